// The session's login flows (password, remembered token, administrator, dual
// factor, web token), the space query and logout.
#include "session/UserContext.h"

#include <json/value.h>

#include "JsonArgs.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/HttpRequests.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "http/SessionLink.h"
#include "session/AccountInfo.h"
#include "session/NetCore.h"

using namespace request_support;
using json_args::lenient::Int;
using json_args::lenient::Member;
using json_args::lenient::UInt64;

CUserContext& CUserContext::GetInstance() {
  static CUserContext instance;
  return instance;
}

CUserContext::CUserContext() : isInstance(true) {
  // The request layer reaches the session through these links: answers
  // that say "login required", the user's xid for the request headers and
  // the token for the bodies that carry it.
  session_link::SetTokenExpiredHandler([] { CUserContext::GetInstance().PostNeedRelogin(); });
  // The lambdas call GetInstance() only when they run. Calling it in this constructor would
  // re-enter the initialisation of the static instance that is still being built.
  session_link::SetUserXidSource([] {
    CUserContext& self = CUserContext::GetInstance();
    uint64_t xid = 0;
    {
      std::lock_guard<std::mutex> lock(self.sessionMutex);
      xid = self.userInfo.xid;
    }
    // An xid of 0 means no user is known and is passed on as an empty string, not as "0".
    return xid == 0 ? std::string() : std::to_string(xid);
  });
  session_link::SetTokenSource([] { return std::string(CUserContext::GetInstance().getToken()); });
}

CUserContext::CUserContext(const CUserContext& other) { CopyFrom(other); }

CUserContext& CUserContext::operator=(const CUserContext& other) {
  // More than a shortcut: CopyFrom locks the mutexes of both objects, and with one object on both
  // sides it would lock the same mutex twice.
  if (this != &other) CopyFrom(other);
  return *this;
}

// Copies member by member because mutexes and atomics cannot be copied. The refresh worker is left
// out, so a copy has no thread of its own until one is started, and isInstance is left out because
// the links belong to the singleton.
void CUserContext::CopyFrom(const CUserContext& other) {
  domainIdent = other.domainIdent;
  loginTag = other.loginTag;
  userPwd = other.userPwd;
  {
    // scoped_lock takes both mutexes without deadlock, even if another thread copies in the
    // opposite direction at the same time.
    std::scoped_lock lock(sessionMutex, other.sessionMutex);
    token = other.token;
    userInfo = other.userInfo;
  }
  loginType = other.loginType;
  tokenExpires = other.tokenExpires.load();
  {
    std::scoped_lock lock(callbackMutex, other.callbackMutex);
    onTokenWillExpire = other.onTokenWillExpire;
    onTokenExpired = other.onTokenExpired;
  }
  webTokenResult = other.webTokenResult;
  useFactor = other.useFactor;
  qrSceneId = other.qrSceneId;
  tokenGeneration = other.tokenGeneration.load();
  firedGeneration = other.firedGeneration.load();
  refreshLeadSeconds = other.refreshLeadSeconds.load();
  refreshPollMs = other.refreshPollMs.load();
}

CUserContext::~CUserContext() {
  // First, because the refresh thread uses this object's members and must have ended before they
  // are destroyed.
  StopRefreshThread();
  Wipe(userPwd);
  if (isInstance) {
    // Requests made after the session is gone find no session to tell.
    session_link::SetTokenExpiredHandler(nullptr);
    session_link::SetUserXidSource(nullptr);
    session_link::SetTokenSource(nullptr);
  }
}

// Stores what the next Login sends. Login wipes the password, so this has to be called again
// before each further password login.
void CUserContext::setLoginInfo(const std::string& domain, const std::string& tag, const std::string& pwd, int type) {
  domainIdent = domain;
  loginTag = tag;
  Wipe(userPwd);
  userPwd = pwd;
  loginType = type;
}

void CUserContext::setToken(const std::string& value) {
  {
    std::lock_guard<std::mutex> lock(sessionMutex);
    token = value;
  }
  // Counts the new token so that it can be announced again: if generation 4 has fired, this one is
  // 5. The expiry is not changed and no worker is started, so a running worker keeps watching its
  // old generation.
  ++tokenGeneration;
}

std::string CUserContext::getToken() const {
  std::lock_guard<std::mutex> lock(sessionMutex);
  return token;
}

// Returns a copy taken under the lock; changing it does not change the session.
const UserInfo CUserContext::getUserInfo() const {
  std::lock_guard<std::mutex> lock(sessionMutex);
  return userInfo;
}

void CUserContext::setUserInfo(const UserInfo& info) {
  std::lock_guard<std::mutex> lock(sessionMutex);
  userInfo = info;
}

void CUserContext::updateUserInfo(const std::function<void(UserInfo&)>& edit) {
  std::lock_guard<std::mutex> lock(sessionMutex);
  // Runs under sessionMutex, which is not recursive. The edit must not call getToken, setToken,
  // getUserInfo or any other method that takes it, or the thread blocks itself.
  edit(userInfo);
}

std::string CUserContext::getUsrName() const {
  std::lock_guard<std::mutex> lock(sessionMutex);
  return userInfo.user_name;
}

// Checks both members before storing either, so a malformed answer leaves the old token, expiry
// and generation in place. The caller chooses the error to return through malformed. A refresh
// worker copies the expiry and generation at its start, so StartTokenRefreshThread has to come
// after this call.
ErrorNo CUserContext::TakeToken(const Json::Value& data, ErrorNo malformed) {
  const Json::Value& t = Member(data, "token");
  const Json::Value& e = Member(data, "expires_in");
  // A success answer without a token would leave a session that every later
  // request refuses, so it counts as malformed rather than as a login.
  if (!t.isString() || t.asString().empty()) return malformed;
  // An absent expires_in is accepted; one that is negative or no number is not.
  if (!e.isNull() && (!e.isNumeric() || e.asDouble() < 0)) return malformed;
  {
    std::lock_guard<std::mutex> lock(sessionMutex);
    token = t.asString();
  }
  // Turns the lifetime into a point in time: at 1000 with expires_in 7200 the token expires at
  // 8200.
  tokenExpires = static_cast<uint64_t>(NowSeconds()) + UInt64(data, "expires_in");
  ++tokenGeneration;
  return Err_None;
}

// Needs setLoginInfo first. The password is wiped as soon as the body holds it, so an unusable
// host or a failed request uses it up too. The session changes only once TakeToken has accepted
// the answer.
ErrorNo CUserContext::Login(const std::string& apiHost, bool useHttps, std::string& /*message*/) {
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "4");
  Json::Value body(Json::objectValue);
  body["loginType"] = loginType;
  body["loginTag"] = StringToUtf8(loginTag);
  body["userPwd"] = userPwd;
  body["domainIdent"] = domainIdent;
  // The password is not kept beyond this request.
  Wipe(userPwd);

  std::string url = ApiUrl(apiHost, server_api::account_login_api, useHttps);
  if (url.empty()) return Err_ParamError;
  CJsonRequest request(url, headers, body);
  ErrorNo result = request.perform();
  if (result != Err_None) return result;

  const Json::Value& data = Member(request.getResult(), "data");
  ErrorNo taken = TakeToken(data, Err_Parse_ServerResultError);
  if (taken != Err_None) return taken;
  const Json::Value& type = Member(data, "token_type");
  useFactor = type.isString() && type.asString() == "DualFactor";
  // With "DualFactor" the token taken here only serves the second-factor requests;
  // CheckFactorLogin replaces it and starts the refresh thread then.
  if (!useFactor) StartTokenRefreshThread();
  return Err_None;
}

// Resumes an earlier session: the remembered token is stored first because RefresToken reads it
// from the session and sends it to be exchanged for a new one. When the refresh fails, the old
// token stays stored and no refresh thread is started, so the caller must go by the result.
ErrorNo CUserContext::LoginByLastToken(const std::string& lastToken, uint64_t expires, int type,
                                       const std::string& identity) {
  {
    std::lock_guard<std::mutex> lock(sessionMutex);
    token = lastToken;
  }
  tokenExpires = expires;
  loginType = type;
  ++tokenGeneration;
  return RefresToken(identity);
}

ErrorNo CUserContext::AdminLogin(const std::string& loginToken) {
  CHttpPost request;
  std::string url = NetCore::GetAccountServiceUrl() + "/account/vrcloudlogin";
  request.setURL(url.c_str());
  request.SetPostData(FormField("token", loginToken) + "&" +
                      FormField("agent", StringToUtf8(GLobalData::GetInstance().GetUserAgent())));
  request.perform();  // only the answer body counts

  Json::Value answer;
  // The transfer result is ignored, so an answer that is no JSON is the sign of a failed request
  // here; otherwise the answer's own code decides.
  if (!Parse(request.getRecvData(), answer)) return Err_Curl_ReturnDataErr;
  int code = Int(answer, "code");
  if (code != 0) return ToErrorNo(code);
  const Json::Value& data = Member(answer, "data");
  ErrorNo taken = TakeToken(data, Err_Parse_ServerResultError);
  if (taken != Err_None) return taken;
  const Json::Value& type = Member(data, "token_type");
  // Sets the same flag as Login, but this flow starts no refresh thread itself.
  useFactor = type.isString() && type.asString() == "DualFactor";
  return Err_None;
}

namespace {

// A question of the two-factor login: only the session token is sent, with
// 180 s allowed.
CJsonRequest FactorRequest(const char* path, const std::string& token) {
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  Json::Value body(Json::objectValue);
  body["token"] = token;
  CJsonRequest request(ApiUrl(path), headers, body);
  request.setTimeout(180000);
  return request;
}

}  // namespace

// Asks for the scene id of the QR code with the token of the first login step, so a login has to
// come before it. The id is kept in qrSceneId, and the old one stays when the request fails.
ErrorNo CUserContext::GetQRCodeString() {
  LogTools::LogPrintf("CUserContext::GetQRCodeString 开始调用");
  CJsonRequest request = FactorRequest(server_api::account_auth_qrcode, getToken());
  ErrorNo result = request.perform();
  LogTools::LogPrintf("CUserContext::GetQRCodeString 返回：%s", secret::BodyForLog(request.getStdResult()).c_str());
  if (result != Err_None) return result;
  const Json::Value& scene = Member(Member(request.getResult(), "data"), "scene_id");
  // A missing scene_id is accepted and leaves qrSceneId empty; only a value of another type is an
  // error.
  if (!scene.isNull() && !scene.isString()) {
    LogTools::LogPrintf("CUserContext::GetQRCodeString 异常退出:%s", "scene_id is not a string");
    return Err_Failded;
  }
  qrSceneId = scene.isString() ? scene.asString() : std::string();
  return Err_None;
}

// Asks once whether the second factor has been confirmed and does not wait for it. While it has
// not, kFactorLoginWaiting goes back to the caller, who calls again. Once it has, the new token
// replaces that of the first step and the refresh thread starts.
ErrorNo CUserContext::CheckFactorLogin() {
  // A poll that finds the login not yet confirmed is the normal case while
  // the user reaches for the phone: its lines are debug lines.
  const bool debug = LogTools::DebugLogEnabled();
  if (debug) LogTools::WriteWrenkitLog("CUserContext::CheckFactorLogin 开始调用", LogTools::LOG_DEBUG, COMMON_LOG);
  CJsonRequest request = FactorRequest(server_api::account_auth_check, getToken());
  ErrorNo result = request.perform();
  const std::string answer = "CUserContext::CheckFactorLogin 返回：" + secret::BodyForLog(request.getStdResult());
  if (result != kFactorLoginWaiting)
    LogTools::WriteWrenkitLog(answer, LogTools::LOG_WARN, COMMON_LOG);
  else if (debug)
    LogTools::WriteWrenkitLog(answer, LogTools::LOG_DEBUG, COMMON_LOG);
  if (result != Err_None) return result;
  // A malformed answer is reported as Err_Failded here, where Login and RefresToken report a parse
  // error.
  if (TakeToken(Member(request.getResult(), "data"), Err_Failded) != Err_None) {
    LogTools::LogPrintf("CUserContext::CheckFactorLogin 异常退出:%s", "malformed token or expires_in");
    return Err_Failded;
  }
  StartTokenRefreshThread();
  return Err_None;
}

// Uses the same request as RefresToken, but for a token the caller passes in. The result goes to
// webTokenResult; the session's own token, expiry and refresh thread are not touched.
ErrorNo CUserContext::RefresWebToken(const std::string& webToken, const std::string& identity) {
  // The token itself is a secret: the line names the call only.
  LogTools::LogPrintf("CUserContext::RefresWebToken调用:输入Token:%s", webToken.empty() ? "" : "***");
  HttpHeaderList headers;
  makeRefreshRequestHeaders(headers, "2", identity);
  Json::Value body(Json::objectValue);
  body["token"] = webToken;
  body["alternative"] = GLobalData::GetInstance().GetUserAgent();
  CJsonRequest request(ApiUrl(server_api::account_refresh_token_api), headers, body);
  request.setTimeout(20000);
  ErrorNo result = request.perform();
  if (result == Err_None) {
    const Json::Value& t = Member(Member(request.getResult(), "data"), "token");
    // An answer without a token still counts as success and empties webTokenResult; a token of
    // another type is an error and leaves the previous value.
    if (t.isNull() || t.isString())
      webTokenResult = t.isString() ? t.asString() : std::string();
    else
      result = Err_Parse_ServerResultError;
  }
  LogTools::LogPrintf("CUserContext::RefresWebToken调用结束，返回状态：%s", result == Err_None ? "成功" : "失败");
  return result;
}

void CUserContext::getUserSpace(uint64_t& quota, uint64_t& used) {
  quota = 0;
  used = 0;
  CUsrSpcaeInfo space(getUserInfo().xid, getToken());
  // The result is dropped, so for the caller a failed request looks the same as a quota and use of
  // 0.
  space.GetSpaceInfo(quota, used);
}

void CUserContext::Clear() {
  // Stopped before the token is cleared, so that no worker goes on to announce the expiry of a
  // token that is gone.
  StopRefreshThread();
  {
    std::lock_guard<std::mutex> lock(sessionMutex);
    token.clear();
    userInfo.token.clear();
    // Only the token and super_type of the user record are reset; xid, name and the other fields
    // stay until the record is next written.
    userInfo.super_type = 0;
  }
  ++tokenGeneration;
  Wipe(userPwd);
}
