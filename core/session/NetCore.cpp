/*
 * Sends the uploads, captcha requests and console logins and turns their answers into ErrorNo
 * values. Both console logins build a JSON body, post it and share one reader for the answer. A
 * captcha has to be fetched before the password login, which sends its id and solution; when that
 * login is answered with kConsoleNeedsMfa, the checked_token it returns goes into the second
 * login. The only state kept here is the account service address, guarded by a mutex because it
 * may be set and read on different threads.
 */
#include "session/NetCore.h"

#include <mutex>

#include <json/value.h>

#include "IniFile.h"
#include "JsonArgs.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/HttpRequests.h"
#include "http/JsonRequest.h"
#include "http/RequestSupport.h"
#include "session/UserContext.h"
#include "win32/ProgramHome.h"

using namespace request_support;
using json_args::lenient::Int;
using json_args::lenient::Int64;
using json_args::lenient::Member;
using json_args::lenient::Text;

namespace {

constexpr const char* kDefaultAccountService = "https://account.vrcloud.com";

// Guards g_accountService, which is empty as long as no address has been set.
std::mutex g_accountMutex;
std::string g_accountService;

// The console login answer into the result record: "login_token" wins, then a
// numeric "code", else 5 and the request's own result.
ErrorNo ReadConsoleLogin(const CJsonRequest& request, ErrorNo transfer, bool messageToAnsi,
                         VRCloudLoginResultData& out) {
  // The raw text is stored before parsing, so the caller has it for unreadable answers too. Only
  // answer and code are reset here; the other members keep what the caller passed in unless the
  // answer fills them.
  out.answer = request.getStdResult();
  out.code = 0;
  Json::Value answer;
  // An answer that is no JSON object is replaced by a null value, so the lookups below find
  // nothing and the function ends in its last branch.
  if (!Parse(out.answer, answer) || !answer.isObject()) answer = Json::Value();
  const Json::Value& loginToken = Member(answer, "login_token");
  if (loginToken.isString()) {
    out.login_token = loginToken.asString();
    const Json::Value& user = Member(answer, "user");
    out.user_id = Int(user, "id");
    out.email = Text(user, "email");
    return Err_None;
  }
  const Json::Value& code = Member(answer, "code");
  if (code.isNumeric() || code.isBool()) {
    out.code = Int(answer, "code");
    // The login is not finished: checked_token and auth_method are handed out so that the caller
    // can go on with LoginVrcloudByMFA.
    if (out.code == NetCore::kConsoleNeedsMfa) {
      const Json::Value& data = Member(answer, "data");
      out.checked_token = Text(data, "checked_token");
      out.auth_method = Text(data, "auth_method");
    }
    out.message = Text(answer, "message");
    if (messageToAnsi) out.message = Utf8ToAnsi(out.message);
    return ToErrorNo(out.code);
  }
  out.code = Err_Failded;
  return transfer;
}

// The body of a console login of the root account by `method`; the method's
// own members are added to it.
Json::Value RootLoginBody(const char* method, const std::string& userName, const std::string& password) {
  Json::Value body(Json::objectValue);
  body["type"] = "root";
  body["auth_method"] = method;
  body["username"] = userName;
  body["password"] = password;
  return body;
}

ErrorNo PostConsoleLogin(const char* url, const Json::Value& body, bool messageToAnsi, VRCloudLoginResultData& out) {
  // A null url becomes an empty string first, because a std::string must not be built from a null
  // pointer.
  CJsonRequest request(url ? url : "", NetCore::MakeConsoleHeaders("1"), body);
  ErrorNo transfer = request.perform();
  return ReadConsoleLogin(request, transfer, messageToAnsi, out);
}

}  // namespace

HttpHeaderList build_upload_form_headers(const std::string& /*apiVersion*/, const std::string& token) {
  HttpHeaderList list;
  // HttpHeaderList::Add takes the value first and the header name second.
  list.Add("Keep-Alive", "Connection");
  list.Add(token.c_str(), "X-Auth-Token");
  list.Add(GLobalData::GetInstance().GetUserAgent().c_str(), "User-Agent");
  return list;
}

ErrorNo NetCore::UploadForm(const char* url, const std::wstring& path, unsigned timeoutSeconds,
                            VRFILE_UPDOWN::CancelDelegate cancel, VRFILE_UPDOWN::ProgressDelegate progress) {
  // A local that outlives the upload call, so the pointer from c_str() stays valid while the form
  // is sent.
  HttpHeaderList headers = build_upload_form_headers("", CUserContext::GetInstance().getToken());
  CHttpUpload upload;
  upload.SetUploadSendHeader(headers.c_str());
  // The default API timeout is multiplied by 1000, so 30 becomes 30000. It is separate from
  // timeoutSeconds, which goes to uploadForm as the limit for a slow transfer.
  upload.setTimeout(static_cast<int>(GLobalData::GetInstance().GetDefaultAPITimeOut() * 1000u));
  upload.setCancelDelegate(std::move(cancel));
  upload.setProgressDelegate(std::move(progress));
  return upload.uploadForm(url, path, timeoutSeconds);
}

HttpHeaderList NetCore::MakeConsoleHeaders(const std::string& version) {
  HttpHeaderList list;
  list.Add("application/json", "Content-Type");
  list.Add(version.c_str(), "x-version");
  list.Add(GLobalData::GetInstance().GetUserAgent().c_str(), "x-request-id");
  list.Add("com.vrcloud.corvanta", "x-vrc-app");
  return list;
}

ErrorNo NetCore::MakeVrcloudIndifyCode(const char* url, std::string& captchaId) {
  CJsonRequest request(url ? url : "", MakeConsoleHeaders("1"), Json::Value());
  ErrorNo result = request.perform();
  Json::Value answer;
  // The body is looked at before the transfer result: a string "id" means success whatever
  // perform() returned.
  if (Parse(request.getStdResult(), answer)) {
    const Json::Value& id = Member(answer, "id");
    if (id.isString()) {
      captchaId = id.asString();
      return Err_None;
    }
  }
  // Without an id, HTTP 201 still counts as success, so a caller that needs the id must check
  // captchaId as well as the result.
  return request.getHttpCode() == 201 ? Err_None : result;
}

ErrorNo NetCore::GetVrcloudIndifyPicture(const char* url, const std::wstring& path) {
  // Null and empty are both refused before any request; the log call replaces null because %s
  // needs a real string.
  if (url == nullptr || *url == '\0') {
    LogTools::LogPrintf("下载验证码失败,验证码请求地址为=【%s】", url ? url : "");
    return Err_ParamError;
  }
  CHttpGetRequest request;
  ErrorNo result = request.requestURL(url, 500);
  if (result != Err_None) {
    LogTools::LogPrintf("下载验证码失败,验证码请求地址为=【%s】", url);
    return result;
  }
  if (!request.write_file(path)) {
    LogTools::LogPrintfW(L"保存验证码失败，存储路径为【%s】", path.c_str());
    return Err_Failded;
  }
  LogTools::LogPrintfW(L"保存验证码成功，存储路径为【%s】", path.c_str());
  return Err_None;
}

ErrorNo NetCore::LoginVrcloudAdmin(const char* url, const std::string& userName, const std::string& password,
                                   const std::string& captchaAnswer, const std::string& captchaId,
                                   VRCloudLoginResultData& result) {
  Json::Value body = RootLoginBody("password", userName, password);
  body["capid"] = captchaId;
  body["capcode"] = captchaAnswer;
  // The server's message is converted to the ANSI code page for this login; the second-factor
  // login passes false and keeps it as received.
  return PostConsoleLogin(url, body, true, result);
}

ErrorNo NetCore::LoginVrcloudByMFA(const char* url, const std::string& userName, const std::string& password,
                                   const std::string& checkedToken, const std::string& mfaCode,
                                   VRCloudLoginResultData& result) {
  // The second step sends user name and password again, together with the checked_token of the
  // first answer and the user's one-time code.
  Json::Value body = RootLoginBody("mfa.totp", userName, password);
  body["checked_token"] = checkedToken;
  body["mfa_code"] = mfaCode;
  return PostConsoleLogin(url, body, false, result);
}

ErrorNo NetCore::LoginCorvantaAdmin(const char* url, const std::string& token) {
  CHttpPost request;
  request.setURL(url);
  request.SetPostData(FormField("token", token) + "&" +
                      FormField("agent", StringToUtf8(GLobalData::GetInstance().GetUserAgent())));
  return request.perform();
}

ErrorNo NetCore::GetAccountInfoVrcloud(const std::string& loginToken) {
  CHttpPost request;
  std::string url = GetAccountServiceUrl() + "/account/basicinfo";
  request.setURL(url.c_str());
  request.SetPostData(FormField("token", StringToUtf8(loginToken)));
  request.perform();  // only the answer body counts
  Json::Value answer;
  if (!Parse(request.getRecvData(), answer)) return Err_Curl_ReturnDataErr;
  // The verdict rests on data.type: 1 or 2 gives Err_None, 0 or an absent type gives
  // Err_Account_Not_Certified, and a type that is no number is a parse error. Any other number
  // falls through to the answer's own code, so type 7 with code 12 returns ToErrorNo(12).
  const Json::Value& type = Member(Member(answer, "data"), "type");
  if (type.isNull()) return Err_Account_Not_Certified;
  if (!type.isNumeric()) return Err_Parse_ServerResultError;  // a type that is no number
  int64_t t = Int64(Member(answer, "data"), "type");
  if (t == 1 || t == 2) return Err_None;
  if (t == 0) return Err_Account_Not_Certified;
  return ToErrorNo(Int(answer, "code"));
}

std::string NetCore::GetAccountServiceUrl() {
  {
    // The lock covers only the look at the set address and is released before the file is read.
    // The file value is not cached, so config.ini is read again on each call until an address is
    // set.
    std::lock_guard<std::mutex> lock(g_accountMutex);
    if (!g_accountService.empty()) return g_accountService;
  }
  CIniFile ini;
  std::string value;
  if (ini.Load(win32::ProgramHome() + "config.ini") == 0 && ini.GetValue("common", "account_service", &value) == 0 &&
      !value.empty()) {
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
  }
  return kDefaultAccountService;
}

void NetCore::SetAccountServiceUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_accountMutex);
  // Trailing slashes are cut because callers append paths that start with one, such as
  // "/account/basicinfo". An empty url removes the set address, and GetAccountServiceUrl goes back
  // to config.ini or the default.
  g_accountService = url;
  while (!g_accountService.empty() && g_accountService.back() == '/') g_accountService.pop_back();
}
