/*
 * Turns notice operations into daemon requests and their answers into notices, ids, page text or a
 * plain result code. A request passes through one path: the kind picks a row of call names and log
 * formats, a JSON envelope is built and sent through the caller's DaemonInvoke, and ReadAnswer
 * reduces the reply to 0 with data or to a failure code that is already logged. Paging is built on
 * top of that path. Nothing here keeps state between calls: the cursor goes in as an argument and
 * comes back in the result. Page files are written separately, from content the caller already
 * holds.
 */
#include "NoticeData.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "JsonArgs.h"
#include "LogTools.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "SecretRedact.h"
#include "ServiceCalls.h"
#include "StringHelper.h"
#include "Tools.h"
#include "win32/JsonText.h"
#include "win32/ProgramHome.h"

namespace {

// The log lines of one call: answer that does not parse, code not 0, answer
// that cannot be read.
struct CallLogs {
  const char* parse;
  const char* code;
  const char* exception;
};

// One row per notice kind, so that the functions below hold no branches on the request names. The
// rows are filled by position: a member added or moved here must be moved in both tables too. The
// log strings serve as printf formats and take exactly one string argument each.
struct KindCalls {
  const char* unread;
  const char* read;
  const char* remove;
  const char* idList;
  const char* idKey;  // the id member of read and delete requests
  CallLogs unreadLogs, readLogs, idLogs, removeLogs;
  const char* removeAnswerLog;
};

const KindCalls kSystemCalls{"system_notice_unread",
                             "system_notice_read",
                             "system_notice_delete",
                             "system_notice_id_list",
                             "announceId",
                             {"获取系统公告解析失败：%s", "获取系统公告返回值错误：%s", "获取系统公告解析异常：%s"},
                             {"获取系统公告内容：%s", "获取系统公告内容返回值错误：%s", "获取系统公告内容解析异常：%s"},
                             {"解析系统公告ID：%s", "获取系统公告ID返回值错误：%s", "获取系统公告ID内容解析异常：%s"},
                             {"删除系统公告解析失败：%s", "删除系统公告返回值错误：%s", "获取系统公告解析异常：%s"},
                             "删除系统公告列表返回数据：%s"};
const KindCalls kCompanyCalls{
    "company_notice_unread",
    "company_notice_read",
    "company_notice_delete",
    "company_notice_id_list",
    "broadcastId",
    {"获取公司公告解析失败：%s", "获取公司公告返回值错误：%s", "获取公司公告解析异常：%s"},
    {"获取企业公告内容：%s", "获取企业公告内容返回值错误：%s", "获取企业公告内容解析异常：%s"},
    {"解析企业公告ID：%s", "获取企业公告ID返回值错误：%s", "获取企业公告ID内容解析异常：%s"},
    {"删除企业公告解析失败：%s", "删除企业公告返回值错误：%s", "获取企业公告解析异常：%s"},
    "删除企业公告列表返回数据：%s"};

const KindCalls& CallsOf(NoticeKind kind) { return kind == NoticeKind::System ? kSystemCalls : kCompanyCalls; }

// Wraps the function name and its input in the call envelope and returns it as JSON text, the form
// DaemonInvoke takes.
std::string Request(const char* func, const Json::Value& data) {
  RPC_COMMON_CALL call;
  call.func = func;
  call.m_InputData = data;
  return call.ToJsonString();
}

Json::Value IdData(const KindCalls& calls, int32_t id) {
  Json::Value data(Json::objectValue);
  data[calls.idKey] = id;
  return data;
}

// Calling an empty std::function would throw, so a missing invoke is turned into a failed result
// and follows the same path as a daemon that gave no answer.
RpcResult Send(const DaemonInvoke& invoke, const std::string& request) {
  return invoke ? invoke(request) : RpcResult::Failed(RpcKind::kAbsent);
}

// Reads an answer's envelope: 0 with `data` set, or the failure's result,
// logged. No answer at all reads as one that cannot be parsed.
int ReadAnswer(const RpcResult& answer, const CallLogs& logs, Json::Value& data) {
  // Prepared once for the three failure logs below; the raw answer text itself is not logged.
  const std::string shown = secret::BodyForLog(answer.text);
  const Json::Value& root = answer.root;
  // The object check must come before the member lookups: jsoncpp does not allow looking up a
  // named member in an array, a number or a text.
  if (!answer.answered() || !root.isObject()) {
    LogTools::LogPrintf(logs.parse, shown.c_str());
    return kNoticeParseFailure;
  }
  const Json::Value& code = root["code"];
  // asInt() throws on a text, so the type is settled first. A missing code reads as null, passes
  // here and becomes 0 below: {"data": []} therefore counts as success.
  if (!code.isNull() && !code.isInt()) {
    LogTools::LogPrintf(logs.exception, shown.c_str());
    return kNoticeParseFailure;
  }
  if (code.asInt() != 0) {
    LogTools::LogPrintf(logs.code, shown.c_str());
    return code.asInt();
  }
  data = root["data"];
  return 0;
}

int Call(const DaemonInvoke& invoke, const std::string& request, const CallLogs& logs, Json::Value& data) {
  return ReadAnswer(Send(invoke, request), logs, data);
}

std::wstring TextOf(const Json::Value& v, const char* key) { return Utf8ToWide(json_args::lenient::Text(v, key)); }

}  // namespace

NoticeInfo NoticeInfo::FromJson(const Json::Value& v) {
  NoticeInfo n;
  // An element that is no object yields a default notice with id 0 and unread, not an error, so
  // one odd element does not cost the rest of its page.
  if (!v.isObject()) return n;
  // A company notice is numbered by "announce_id", a system one by "broadcast_id".
  n.id = json_args::lenient::Int(
      v, json_args::lenient::Member(v, "announce_id").isNull() ? "broadcast_id" : "announce_id");
  n.ctime = json_args::lenient::UInt64(v, "ctime");
  n.title = TextOf(v, "title");
  n.summary = TextOf(v, "summary");
  n.issuer = TextOf(v, "issuer");
  // Only status 1 means read; a missing status, or one of another type, leaves the notice unread,
  // and FetchNotices counts it so.
  n.read = json_args::lenient::Int(v, "status") == 1;
  return n;
}

DaemonInvoke DefaultDaemonInvoke() {
  return [](const std::string& request) { return DefaultServiceCalls().Invoke(ClientService::Daemon, request, 60); };
}

// Asks page after page, each time with the highest id so far. Example: from cursor 10 a page with
// ids 12 and 11 moves the cursor to 12, the next request asks from 12, and an empty page ends the
// loop with result 0. When a later page fails, result holds its code while the notices, the cursor
// and the unread count of the earlier pages stay valid together.
NoticeFetch FetchNotices(NoticeKind kind, int32_t cursor, const std::wstring& productName, const DaemonInvoke& invoke) {
  const KindCalls& calls = CallsOf(kind);
  NoticeFetch fetch;
  fetch.cursor = cursor;
  for (int pages = 0;; ++pages) {
    // Tested before the request, so at most kMaxNoticePages requests go out. Stopping here leaves
    // result at 0; the cursor returned lets a later call go on from that point.
    if (pages == kMaxNoticePages) {
      LogTools::LogPrintf("公告分页超过%d页，停止获取：cursor=%d", kMaxNoticePages, fetch.cursor);
      return fetch;
    }
    Json::Value data(Json::objectValue);
    data["cursor"] = fetch.cursor;
    Json::Value page;
    fetch.result = Call(invoke, Request(calls.unread, data), calls.unreadLogs, page);
    if (fetch.result != 0) return fetch;
    if (!page.isArray() || page.empty()) return fetch;
    // The page is held apart until its highest id is known. Adding straight to fetch.notices would
    // put a repeated page into the list before the check below could turn it away.
    std::vector<NoticePtr> taken;
    int32_t highest = fetch.cursor;
    for (const Json::Value& element : page) {
      auto notice = std::make_shared<NoticeInfo>(NoticeInfo::FromJson(element));
      if (kind == NoticeKind::System) notice->issuer = productName;
      // Starts from the old cursor and takes the maximum, so the order of ids within a page does
      // not matter and the cursor cannot move back.
      highest = std::max(highest, notice->id);
      taken.push_back(std::move(notice));
    }
    // A page that brings nothing above the cursor would come back for ever.
    if (highest <= fetch.cursor) {
      LogTools::LogPrintf("公告分页未前进，停止获取：cursor=%d", fetch.cursor);
      return fetch;
    }
    // From here the page counts: cursor, notices and unread change together, so unread stays the
    // number of unread entries in fetch.notices.
    fetch.cursor = highest;
    for (auto& n : taken) {
      if (!n->read) ++fetch.unread;
      fetch.notices.push_back(std::move(n));
    }
  }
}

// content is written only on success. A missing or null content gives an empty text and still
// returns 0; a number or an object there is a parse failure, and so is no text at all for the
// caller.
int ReadNotice(NoticeKind kind, int32_t id, std::string& content, const DaemonInvoke& invoke) {
  const KindCalls& calls = CallsOf(kind);
  Json::Value data;
  const int r = Call(invoke, Request(calls.read, IdData(calls, id)), calls.readLogs, data);
  if (r != 0) return r;
  const Json::Value& text = data.isObject() ? data["content"] : Json::Value::nullSingleton();
  if (!text.isString() && !text.isNull()) {
    LogTools::LogPrintf(calls.readLogs.exception, "content is not a text");
    return kNoticeParseFailure;
  }
  content = text.isString() ? text.asString() : std::string();
  return 0;
}

// Adds to ids without clearing it first. Elements that are not integers are skipped, and data that
// is no array adds nothing yet still returns 0, so an empty set does not tell the two cases apart.
int FetchNoticeIds(NoticeKind kind, std::set<int32_t>& ids, const DaemonInvoke& invoke) {
  const KindCalls& calls = CallsOf(kind);
  Json::Value data;
  const int r = Call(invoke, Request(calls.idList, Json::Value()), calls.idLogs, data);
  if (r != 0) return r;
  if (data.isArray())
    for (const Json::Value& id : data)
      if (id.isInt()) ids.insert(id.asInt());
  return 0;
}

// Uses Send and ReadAnswer apart instead of Call, because the answer is logged here whatever its
// outcome, before it is judged.
bool DeleteNotice(NoticeKind kind, int32_t id, const DaemonInvoke& invoke) {
  const KindCalls& calls = CallsOf(kind);
  const RpcResult answer = Send(invoke, Request(calls.remove, IdData(calls, id)));
  LogTools::LogPrintf(calls.removeAnswerLog, secret::BodyForLog(answer.text).c_str());
  Json::Value data;
  return ReadAnswer(answer, calls.removeLogs, data) == 0;
}

// Company text becomes one paragraph per line: "a\nb" gives <p>a</p><p>b</p>, and empty content
// gives one empty paragraph. Each piece is escaped before the tags are joined in; escaping the
// finished body would turn the tags into visible text.
std::string NoticePageText(NoticeKind kind, const std::string& content) {
  if (kind == NoticeKind::System) return content;
  std::string body;
  size_t start = 0;
  for (;;) {
    const size_t lf = content.find('\n', start);
    body +=
        HtmlEscape(std::string_view(content).substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    body += "</p><p>";
    start = lf + 1;
  }
  return "<!DOCTYPE html><html lang=\"zh\"><head><meta charset=\"utf-8\"><meta http-equiv=\"X-UA-Compatible\" "
         "content=\"IE = edge\" /></head><body><p>" +
         body + "</p></body></html>";
}

// A fresh GUID per call gives each page its own file, so a page still open in a view is not
// overwritten. Files from earlier calls are not removed here.
std::string WriteNoticePage(const std::string& folder, NoticeKind kind, const std::string& content) {
  const std::wstring guid = Tools::CreateGuidStringW();
  if (guid.empty() || !win32::MakeDirs(folder, 0700)) {
    LogTools::LogPrintf("CNoticeViewUI::GetWebFile 创建html文件失败:%d", errno);
    return {};
  }
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += WideToUtf8(guid) + ".html";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogTools::LogPrintf("CNoticeViewUI::GetWebFile 创建html文件失败:%d", errno);
    return {};
  }
  const std::string page = NoticePageText(kind, content);
  size_t done = 0;
  // write() may take only part of the data, so the loop goes on from done. EINTR means nothing was
  // written and the call is repeated; any other error, or a return of 0, ends the loop short of
  // the full size.
  while (done < page.size()) {
    const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // A short file is deleted, so a returned path names a file that took the whole page. An empty
  // page skips the loop and passes this test with 0 equal to 0.
  if (done != page.size()) {
    LogTools::LogPrintf("CNoticeViewUI::GetWebFile 写html文件失败");
    ::unlink(path.c_str());
    return {};
  }
  return path;
}
