#pragma once
// System notices (announcements of the service) and company notices
// (broadcasts of the company) as the message window holds them, the calls
// to the operations daemon that fetch, read and delete them, and the page
// file a notice is shown from.
//
// The daemon answers with the file service's reply as it came: {"code": 0,
// "data": ...} on success. Every call here is synchronous on the calling
// thread (the window runs them on background threads) and reports through
// its result; a failure is logged with the answer, bounded, and nothing else.
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RPC_Caller.h"

enum class NoticeKind { System, Company };

struct NoticeInfo {
  int32_t id = 0;
  uint64_t ctime = 0;  // seconds since 1970
  std::wstring title;
  std::wstring text;  // filled by no answer
  std::wstring summary;
  std::wstring issuer;
  bool read = false;

  // One element of an answer's "data": "announce_id" when present and not
  // null, else "broadcast_id"; "status" 1 is read. Values of another type
  // than expected read as 0 or empty.
  static NoticeInfo FromJson(const Json::Value& v);
};
using NoticePtr = std::shared_ptr<NoticeInfo>;

// Sends one request text to the daemon's "invoke"; what became of it.
using DaemonInvoke = std::function<RpcResult(const std::string& request)>;
// The program's service calls (ServiceCalls.h) to the daemon, time-out 60.
DaemonInvoke DefaultDaemonInvoke();

// Result codes of the calls: 0 success, 5 an answer that does not parse or
// cannot be read, else the answer's own "code".
constexpr int kNoticeParseFailure = 5;

struct NoticeFetch {
  int result = 0;
  // Every notice fetched, in the order the pages brought them; on a failure
  // those of the pages before it.
  std::vector<NoticePtr> notices;
  int32_t cursor = 0;  // the highest id seen, at least the cursor started from
  int unread = 0;      // how many of `notices` are unread
};

// Pages "system_notice_unread" / "company_notice_unread" from `cursor` up:
// each page's notices are taken and the cursor moves to the highest id seen,
// until a page brings none, a page does not move the cursor on (its notices
// are repeats and are not taken), a call fails, or kMaxNoticePages pages
// came. System notices get `productName` as their issuer.
constexpr int kMaxNoticePages = 500;
NoticeFetch FetchNotices(NoticeKind kind, int32_t cursor, const std::wstring& productName, const DaemonInvoke& invoke);
// "…_notice_read": the notice's content ("data"."content").
int ReadNotice(NoticeKind kind, int32_t id, std::string& content, const DaemonInvoke& invoke);
// "…_notice_id_list": the ids of notices that have left the user's lists.
int FetchNoticeIds(NoticeKind kind, std::set<int32_t>& ids, const DaemonInvoke& invoke);
// "…_notice_delete": true when the answer's code is 0.
bool DeleteNotice(NoticeKind kind, int32_t id, const DaemonInvoke& invoke);

// The page of a notice's content, UTF-8: a system notice's HTML as the
// service wrote it; a company notice's plain text, escaped, one paragraph a
// line, inside a small HTML document.
std::string NoticePageText(NoticeKind kind, const std::string& content);
// Writes a new page file "<folder>/<GUID>.html" (0600; the folder is made
// 0700 when missing). The file's path, or empty when it cannot be written.
std::string WriteNoticePage(const std::string& folder, NoticeKind kind, const std::string& content);
