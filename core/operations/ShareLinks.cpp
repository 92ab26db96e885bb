/*
 * Reads and grants folder roles, creates out links and inside links, and resolves links back to
 * item ids. Requests about a known item go through the local Send, which adds token and xid to the
 * extra keys. Link checks start from a text instead, so they cut out the code behind a marker and
 * go through VerifyLink, which reads the item id from the answer. Both helpers end in
 * op_frame::Send, and results are stored in the objects only after a successful answer.
 */
#include "operations/ShareLinks.h"

#include <regex>

#include <json/writer.h>

#include "JsonArgs.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "operations/OperationFrame.h"

using json_args::lenient::Member;
using json_args::lenient::Text;

namespace {

// A timeoutMs of 0 keeps the default time-out; the two member-list reads use that.
op_frame::Answer Send(const char* path, const std::string& token, uint64_t xid, int timeoutMs,
                      Json::Value extra = Json::Value(Json::objectValue)) {
  op_frame::Request r;
  r.path = path;
  // The extra keys go in first, so token and xid win should `extra` hold the same names.
  r.body = std::move(extra);
  r.body["token"] = token;
  r.body["xid"] = static_cast<Json::UInt64>(xid);
  r.token = token;
  r.timeoutMs = timeoutMs;
  return op_frame::Send(r);
}

// The indented text the share dialogs read: jsoncpp's styled writer (three
// spaces of indent, short arrays on one line up to column 74).
std::string StyledText(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

// Both limits are in milliseconds: 20 seconds for role grants, 180 seconds for creating and
// verifying links.
constexpr int kGrantTimeoutMs = 20000;
constexpr int kLinkTimeoutMs = 180000;

}  // namespace

// ---- share members and roles ----

ErrorNo ShareDirMemberInfo::GetDirShareMemberListInfo(const std::string& token, const uint64_t& xid) {
  op_frame::Answer a = Send(server_api::info_cairn_dir_share_role_list_api, token, xid, 0);
  if (a.result == Err_None) m_memberList = Member(a.parsed, "data");
  return a.result;
}

ErrorNo ShareDirMemberInfo::SetShareDirMembersRole(const std::string& token, uint64_t xid, const Json::Value& perm) {
  Json::Value extra(Json::objectValue);
  extra["perm"] = perm;
  return Send(server_api::folder_share_set_role_api, token, xid, kGrantTimeoutMs, std::move(extra)).result;
}

ErrorNo ShareDirMemberInfo::SetDirShareMembersRoleDeep(const std::string& token, uint64_t xid,
                                                       const Json::Value& perm) {
  Json::Value extra(Json::objectValue);
  extra["perm"] = perm;
  return Send(server_api::folder_share_set_role_deep_api, token, xid, kGrantTimeoutMs, std::move(extra)).result;
}

ErrorNo ShareMemberFetch::GetDirShareRoleListInfo(uint64_t xid, const std::string& token) {
  // Emptied before the request, so a failure cannot leave another folder's list on show.
  m_roleListText.clear();
  op_frame::Answer a = Send(server_api::info_cairn_dir_share_role_list_api, token, xid, 0);
  if (a.result == Err_None) m_roleListText = StyledText(Member(a.parsed, "data"));
  return a.result;
}

// ---- links ----

ErrorNo CPublishFileLink::MakeFileOutLink(const std::string& token, uint64_t xid, const std::string& password,
                                          uint64_t lifeDays, int32_t maxCount) {
  Json::Value extra(Json::objectValue);
  extra["password"] = password;
  // Days to seconds: 7 days go out as 604800. The multiplication is done in 64 bits.
  extra["age"] = static_cast<Json::UInt64>(lifeDays * 86400u);
  // 0 is sent as a limit of 0; only a negative value leaves the key out.
  if (maxCount >= 0) extra["maxCount"] = maxCount;
  op_frame::Answer a = Send(server_api::make_file_outLink, token, xid, kLinkTimeoutMs, std::move(extra));
  if (a.result == Err_None) link = Text(Member(a.parsed, "data"), "link");
  return a.result;
}

ErrorNo CPublishFileLink::MakeFileInnerLink(const std::string& token, uint64_t xid) {
  op_frame::Answer a = Send(server_api::make_file_InnerLink, token, xid, kLinkTimeoutMs);
  if (a.result == Err_None) inside_link = Text(Member(a.parsed, "data"), "inside_link");
  return a.result;
}

bool CVerifyFileLink::IsWebLink(const std::string& text) {
  static const std::regex web("(https?|ftp|file)://[-A-Za-z0-9+&@#/%?=~_|!:,.;]+[-A-Za-z0-9+&@#/%=~_|]",
                              std::regex::ECMAScript);
  return std::regex_match(text, web);
}

namespace {

// Sends one link verification; on code 0 reads data[key] as the item id.
bool VerifyLink(const char* path, Json::Value body, const char* key, int64_t& id) {
  op_frame::Request r;
  r.path = path;
  r.body = std::move(body);
  // Read from r.body, because the parameter was moved from just above.
  r.token = r.body["token"].asString();
  r.timeoutMs = kLinkTimeoutMs;
  op_frame::Answer a = op_frame::Send(r);
  if (a.result != Err_None) return false;
  // Three outcomes: a null value returns false and leaves the id as it was; a value that is no
  // integer, or is above the signed 64-bit maximum, sets the id to 0 and returns false; anything
  // else is stored and returns true.
  const Json::Value& v = Member(Member(a.parsed, "data"), key);
  if (v.isNull()) return false;
  if (!v.isIntegral() || (v.isUInt64() && !v.isInt64())) {
    id = 0;
    return false;
  }
  id = v.asInt64();
  return true;
}

}  // namespace

bool CVerifyFileLink::IsInnerLink(const std::string& text) {
  static const std::string marker = "/l/i/";
  // Unlike IsOutLink, this does not ask for a web address: the marker may stand anywhere, and
  // everything behind its first occurrence is sent as the code.
  size_t at = text.find(marker);
  if (at == std::string::npos) return false;
  Json::Value body(Json::objectValue);
  body["token"] = m_token;
  body["insidelink"] = text.substr(at + marker.size());
  return VerifyLink(server_api::make_file_InnerLink_verify, std::move(body), "inside_link_xid", m_innerXid);
}

bool CVerifyFileLink::IsOutLink(const std::string& text, const std::string& password) {
  static const std::string marker = "/l/s/";
  // The two local tests come first, so ordinary text costs no request and its password is not
  // sent.
  if (!IsWebLink(text)) return false;
  size_t at = text.find(marker);
  if (at == std::string::npos) return false;
  Json::Value body(Json::objectValue);
  body["token"] = m_token;
  body["link"] = text.substr(at + marker.size());
  body["password"] = password;
  return VerifyLink(server_api::make_file_outLink_verify, std::move(body), "link", m_outXid);
}
