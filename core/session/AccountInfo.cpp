/*
 * Account-side requests: the user's profile, space usage, the right to create public root folders,
 * the department list and the password change. They share Call, which builds the body, sends it
 * and hands back the parsed answer; the methods then copy the fields they need out of "data". The
 * profile takes two requests in a fixed order, because the staff request sends the xid that the
 * account answer supplies. FetchSessionUser wraps that pair for the user record held in
 * CUserContext.
 */
#include "session/AccountInfo.h"

#include <json/value.h>

#include "JsonArgs.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"

using namespace request_support;
using json_args::lenient::Flag;
using json_args::lenient::Int;
using json_args::lenient::Int64;
using json_args::lenient::Member;
using json_args::lenient::Text;
using json_args::lenient::UInt64;

namespace {

// One JSON API call with the default headers of version "2" and a body with
// the token (and the xid when given). Fills `answer` with the parsed answer.
ErrorNo Call(const char* path, const std::string& token, const uint64_t* xid, int timeoutMs, Json::Value& answer,
             std::string* raw = nullptr, Json::Value extra = Json::Value(Json::objectValue)) {
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  Json::Value body = std::move(extra);
  body["token"] = token;
  // A null xid pointer leaves the key out, so an xid of 0 can still be sent.
  if (xid) body["xid"] = static_cast<Json::UInt64>(*xid);
  std::string url = ApiUrl(path);
  // This early return leaves `answer` and `raw` as the caller passed them.
  if (url.empty()) return Err_ParamError;
  CJsonRequest request(url, headers, body);
  request.setToken(token);
  if (timeoutMs > 0) request.setTimeout(timeoutMs);
  ErrorNo result = request.perform();
  // Both outputs are filled even when the request failed, so the caller must check the result
  // before using them.
  if (raw) *raw = request.getStdResult();
  answer = request.getResult();
  return result;
}

}  // namespace

ErrorNo UserInfoFetch::GetUserInfo(UserInfo& info, const std::string& token, const std::string& unused) {
  Json::Value answer;
  ErrorNo result = Call(server_api::account_info_api, token, nullptr, 20000, answer);
  // `info` is still untouched at this point; the fields change only after the account request
  // succeeded.
  if (result != Err_None) return result;
  const Json::Value& d = Member(answer, "data");
  info.email = Text(d, "email");
  info.user_id = Int(d, "user_id");
  info.token = Text(d, "token");
  info.space_id = Int(d, "space_id");
  info.domain_name = Utf8ToWide(Text(d, "domain_name"));
  info.domain_id = Int(d, "domain_id");
  info.is_superuser = Int(d, "is_superuser");
  info.dept_id = Int(d, "dept_id");
  info.domain_ident = Utf8ToWide(Text(d, "domain_ident"));
  info.staff_name = Utf8ToWide(Text(d, "staff_name"));
  info.xid = UInt64(d, "xid");
  info.user_name = Text(d, "user_name");
  info.device_id = Text(d, "device_id");
  info.cage_home = UInt64(d, "cage_home");
  info.share_home = UInt64(d, "share_home");
  info.super_user = Flag(d, "is_superuser");
  info.super_type = Int(d, "super_type");
  // Must run after info.xid is set above, as that is the id it sends. If this second request
  // fails, its error is returned while the account fields already written stay in `info`.
  return GetStaffInfo(info, token, unused);
}

ErrorNo UserInfoFetch::FetchSessionUser() {
  CUserContext& session = CUserContext::GetInstance();
  // Starts from a copy of the current record, so fields that neither answer covers keep their
  // values when it is stored back.
  UserInfo info = session.getUserInfo();
  const ErrorNo result = GetUserInfo(info, session.getToken(), "");
  session.setUserInfo(info);
  return result;
}

ErrorNo UserInfoFetch::GetStaffInfo(UserInfo& info, const std::string& token, const std::string&) {
  Json::Value answer;
  ErrorNo result = Call(server_api::staff_info_api, token, &info.xid, 20000, answer);
  if (result != Err_None) return result;
  const Json::Value& d = Member(answer, "data");
  info.phone = Text(d, "phone");
  info.full_name = Utf8ToWide(Text(d, "full_name"));
  return Err_None;
}

ErrorNo CUsrSpcaeInfo::GetSpaceInfo(uint64_t& quota, uint64_t& used) {
  // Zeroed first, so a failed call reports 0 and 0. The members m_quota and m_used are not cleared
  // and keep the last successful values.
  quota = 0;
  used = 0;
  Json::Value answer;
  std::string raw;
  ErrorNo result = Call(server_api::space_info_api, m_token, &m_userId, 0, answer, &raw);
  LogTools::LogPrintf("%s接口返回json=%s", server_api::space_info_api, secret::BodyForLog(raw).c_str());
  if (result != Err_None) {
    LogTools::LogPrintf("CUsrSpcaeInfo::GetSpaceInfo出错，返回false,错误代码：%d", static_cast<int>(result));
    return result;
  }
  Json::Value reparsed;
  if (!Parse(raw, reparsed)) {
    LOG_ERROR_LINE_AT("解析Json失败：" + secret::BodyForLog(raw), "Info\\UsrSpcaeInfo", "CUsrSpcaeInfo::GetSpaceInfo");
    return Err_Failded;
  }
  const Json::Value& d = Member(reparsed, "data");
  m_quota = static_cast<uint64_t>(Int64(d, "quota"));
  m_used = static_cast<uint64_t>(Int64(d, "used"));
  quota = m_quota;
  used = m_used;
  return Err_None;
}

ErrorNo RootCreatePermissionFetch::FetchPermisson(uint64_t userId, const std::string& token) {
  // Denied until proven otherwise: a failed request or a blacklist of the wrong type returns with
  // m_enable still false.
  m_enable = false;
  m_answer = Json::Value();
  ErrorNo result = Call(server_api::info_public_root_dir_limit, token, nullptr, 3000, m_answer);
  if (result != Err_None) return result;
  const Json::Value& list = Member(Member(m_answer, "data"), "blacklist");
  // A null blacklist is accepted and blocks nobody; any other value that is not an array is an
  // error.
  if (!list.isNull() && !list.isArray()) return Err_Parse_ServerResultError;
  m_enable = true;
  if (list.isArray()) {
    for (const Json::Value& entry : list) {
      // The integer test keeps an entry with an unreadable xid from matching by way of a fallback
      // value. With a blacklist of [{"xid": 7}], user 7 is refused and user 8 allowed.
      if (entry.isObject() && Member(entry, "xid").isIntegral() && UInt64(entry, "xid") == userId) {
        m_enable = false;
        break;
      }
    }
  }
  return Err_None;
}

ErrorNo GetDeptInfo::GetDeptInfoListRecursively(const std::string& token, const uint64_t& deptId) {
  Json::Value answer;
  ErrorNo result = Call(server_api::info_dept_all_api, token, &deptId, 20000, answer);
  if (result != Err_None) return result;
  const Json::Value& data = Member(answer, "data");
  // No array counts as success with nothing added, so callers cannot tell it from an empty list by
  // the result.
  if (!data.isArray()) return Err_None;
  for (const Json::Value& node : data) {
    ZenloDeptElementInfo e;
    e.parent_xid = UInt64(node, "parent_xid");
    e.xid = UInt64(node, "xid");
    e.name = Text(node, "name");
    e.xtype = Int(node, "xtype");
    // Entries are appended in the order of the answer and m_deptList is not cleared, so a second
    // call on the same object adds to the first one's entries. The tree is given by parent_xid;
    // only this one level of the JSON is walked.
    m_deptList.push_back(std::move(e));
  }
  return Err_None;
}

ErrorNo SetPassWord::Set(const std::string& token, const std::string& oldPwd, const std::string& newPwd,
                         const std::string& confirmPwd) {
  Json::Value extra(Json::objectValue);
  // The three passwords are passed on as given; newPwd and confirmPwd are not compared here.
  extra["oldPwd"] = oldPwd;
  extra["newPwd"] = newPwd;
  extra["confirmPwd"] = confirmPwd;
  Json::Value answer;
  return Call(server_api::account_password_set, token, nullptr, 0, answer, nullptr, std::move(extra));
}
