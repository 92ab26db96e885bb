/*
 * Asks the JSON API about folders, items and versions and turns the answers into records or hands
 * on their text. Each call fills an op_frame::Request, passes it to op_frame::Send and gets back a
 * result code, the raw text and the parsed JSON. The listing and history calls return early on a
 * failed result and decode "data" only after that. The detail and ancestor fetches share GetInfo,
 * which decodes nothing and leaves the text to the caller.
 */
#include "operations/FolderInfo.h"

#include "JsonArgs.h"
#include "LogTools.h"
#include "context/GLobalData.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "operations/OperationFrame.h"

using json_args::lenient::Int;
using json_args::lenient::Int64;
using json_args::lenient::Member;
using json_args::lenient::Text;
using json_args::lenient::UInt64;

// ---- folder listing ----

ErrorNo DirListFetch::GetDirList(uint64_t pid, bool isShare) {
  m_list.clear();
  op_frame::Request r;
  r.path = isShare ? server_api::cairn_dir_share_dir_list_api : server_api::cairn_dir_cage_dir_list_api;
  r.body["xid"] = static_cast<Json::UInt64>(pid);
  r.body["token"] = op_frame::SessionToken();
  r.cancel = m_cancel;
  op_frame::Answer a = op_frame::Send(r);
  // Text and parsed answer are stored ahead of the result check, so GetResultJson also shows what
  // a refused call answered.
  m_text = a.text;
  m_answer = a.parsed;
  if (a.result != Err_None) return a.result;
  // A copy, because ParseDirList takes a reference it could modify and m_answer has to stay whole
  // for GetResultJson.
  Json::Value data = Member(m_answer, "data");
  bool more = false;
  return ParseDirList(data, more);
}

ErrorNo DirListFetch::ParseDirList(Json::Value& data, bool& more) {
  // The service answers the whole list at once.
  more = false;
  // A "data" that is missing or no array counts as a folder without subfolders;
  // DecodeFileHistoryList treats the same shape as a failure.
  if (!data.isArray()) return Err_None;
  for (const Json::Value& e : data) {
    if (!e.isObject()) continue;
    // Role 0: the user may not see into the folder.
    const Json::Value& role = e["role"];
    // Only a role that is present and reads as 0 hides the folder. {"xid":5} is listed,
    // {"xid":5,"role":0} is not; without the null test the first would be dropped too.
    if (!role.isNull() && Int(e, "role") == 0) continue;
    DIR_ITEM d;
    d.xid = UInt64(e, "xid");
    d.user_xid = UInt64(e, "user_xid");
    d.parent_xid = UInt64(e, "parent_xid");
    d.is_share = Int(e, "is_share");
    d.name = Text(e, "name");
    d.type = Int(e, "type");
    d.size = UInt64(e, "size");
    d.file_version = Int64(e, "file_version");
    d.op_version = UInt64(e, "op_version");
    d.status = Int(e, "status");
    d.ctime = UInt64(e, "ctime");
    d.mtime = UInt64(e, "mtime");
    m_list.push_back(std::move(d));
  }
  return Err_None;
}

// ---- item details and ancestors ----

const std::string& ItemTextFetch::GetInfo(ErrorNo& result) {
  op_frame::Request r;
  r.path = m_api;
  r.fullHeaders = m_fullHeaders;
  r.body["token"] = m_token;
  r.body["xid"] = static_cast<Json::UInt64>(m_xid);
  r.token = m_token;
  op_frame::Answer a = op_frame::Send(r);
  result = a.result;
  // Kept whatever the result is, so the caller can read the text of a refusal. The returned
  // reference points at this member: the next GetInfo on the same object overwrites it.
  m_answer = a.text;
  if (GLobalData::GetInstance().EnableDebugLog())
    LogTools::LogPrintf("CFileInfoFetch::GetInfo返回json=【%s】", op_frame::AnswerForLog(m_answer).c_str());
  return m_answer;
}

// The two fetches differ only in path and header flag. The base keeps the path as a bare pointer,
// so its text must outlive the object.
CFileInfoFetch::CFileInfoFetch(uint64_t xid, const std::string& token)
    : ItemTextFetch(server_api::info_cairn_info_api, true, xid, token) {}

CFileAncestorInfoFetch::CFileAncestorInfoFetch(uint64_t xid, const std::string& token)
    : ItemTextFetch(server_api::ancestor_list_api, false, xid, token) {}

// ---- version history ----

bool FileHistoryItemInfo::isEqual(const FileHistoryItemInfo& o) const {
  // All five fields count: two entries of the same version with different remarks are unequal.
  return file_version == o.file_version && ctime == o.ctime && size == o.size && who == o.who && remark == o.remark;
}

ErrorNo CFileHistoryInfoFetch::GetFileHistoryListInfo(const std::string& token, const std::string& /*key*/,
                                                      const uint64_t& xid) {
  op_frame::Request r;
  r.path = server_api::info_cairn_history_list_api;
  r.body["xid"] = static_cast<Json::UInt64>(xid);
  r.body["token"] = token;
  r.token = token;
  op_frame::Answer a = op_frame::Send(r);
  if (a.result != Err_None) return a.result;
  m_historyList.clear();
  if (!DecodeFileHistoryList(Member(a.parsed, "data"), m_historyList)) return Err_Curl_ReturnDataErr;
  return Err_None;
}

// Appends to `list` without emptying it; that is left to the caller.
bool CFileHistoryInfoFetch::DecodeFileHistoryList(const Json::Value& data, std::vector<FileHistoryItemInfo>& list) {
  // An empty list is a file without versions to show, not a failure.
  if (!data.isArray()) return false;
  for (const Json::Value& e : data) {
    FileHistoryItemInfo h;
    h.file_version = UInt64(e, "file_version");
    h.ctime = Int64(e, "ctime");
    h.size = UInt64(e, "size");
    h.who = Text(e, "who");
    h.remark = Text(e, "remark");
    list.push_back(std::move(h));
  }
  return true;
}

ErrorNo CFileHistoryInfoFetch::SetRemarkToFileHistory(const std::string& token, const uint64_t& xid, int64_t version,
                                                      const std::string& remark) {
  op_frame::Request r;
  r.path = server_api::cairn_history_comment_api;
  r.body["xid"] = static_cast<Json::UInt64>(xid);
  r.body["token"] = token;
  // The version travels as "fileVer" here, though the history list names it "file_version".
  // m_historyList is not touched, so it shows the old remark until the list is fetched again.
  r.body["fileVer"] = static_cast<Json::Int64>(version);
  r.body["remark"] = remark;
  r.token = token;
  return op_frame::Send(r).result;
}
