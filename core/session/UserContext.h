#pragma once
// The user session of one process: the login form, the session token and its
// expiry, the logged-in user's record, the dual-factor state, the result of a
// web-token exchange, the two relogin callbacks and the token-refresh thread.
//
// The interface program logs in through this class; the service programs only
// set the token they are handed. Every request runs synchronously on the
// calling thread. The token and the user record are handed out as copies. The refresh thread is owned here: Clear, a
// restart and the destructor stop it (it wakes at once) and join it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/ErrorNo.h"

namespace Json {
class Value;
}

// The logged-in user, filled by UserInfoFetch.
struct UserInfo {
  std::string email;
  std::string reserved1;  // neither filled nor read by the library
  std::string reserved2;  // neither filled nor read by the library
  int32_t user_id = 0;
  std::string token;
  int32_t space_id = 0;
  std::wstring domain_name;
  int32_t domain_id = 0;
  int32_t is_superuser = 0;
  int32_t dept_id = 0;
  std::wstring domain_ident;
  std::wstring staff_name;
  uint64_t xid = 0;
  std::string user_name;
  std::string device_id;
  uint64_t cage_home = 0;
  uint64_t share_home = 0;
  std::string phone;
  std::wstring full_name;
  bool super_user = false;
  int32_t super_type = 0;
};

class CUserContext {
 public:
  static CUserContext& GetInstance();

  // Copies every field and the callbacks; a copy owns no refresh thread.
  CUserContext(const CUserContext& other);
  CUserContext& operator=(const CUserContext& other);
  // Stops and joins the refresh thread.
  ~CUserContext();

  // ---- login -------------------------------------------------------------
  // Keeps the login form for the next Login. The password is dropped (and
  // overwritten) as soon as Login has sent it, whatever the answer.
  void setLoginInfo(const std::string& domainIdent, const std::string& loginTag, const std::string& userPwd,
                    int loginType);
  // Password login against `apiHost` ("//host[:port]/api"; a host without
  // "//" is normalised, an explicit "http://" or "https://" decides the
  // scheme). `message` is left as it is. Starts the refresh thread unless the
  // answer asks for a second factor (IsUseFactor()).
  ErrorNo Login(const std::string& apiHost, bool useHttps, std::string& message);
  // Restores a remembered session: keeps token, expiry and type, then
  // RefresToken(identity).
  ErrorNo LoginByLastToken(const std::string& token, uint64_t expires, int loginType, const std::string& identity);
  // Login with the console's login token at the account web service
  // (NetCore::GetAccountServiceUrl() + "/account/vrcloudlogin"). 3 when the
  // answer is not JSON. Never starts the refresh thread.
  ErrorNo AdminLogin(const std::string& loginToken);
  // Dual factor: the QR scene of the pending login, then its check, which
  // takes the session token and starts the refresh thread. A malformed
  // answer gives 5; kFactorLoginWaiting while the login is not confirmed.
  static constexpr ErrorNo kFactorLoginWaiting = static_cast<ErrorNo>(2020);
  ErrorNo GetQRCodeString();
  ErrorNo CheckFactorLogin();
  // Exchanges a web token; the result is read with GetWebTokenChangeResult.
  ErrorNo RefresWebToken(const std::string& webToken, const std::string& identity);
  // Quota and use of the user's space; both 0 when the request fails.
  void getUserSpace(uint64_t& quota, uint64_t& used);
  // Logout: stops and joins the refresh thread (promptly), empties the token
  // and the record's token and sets the record's super_type to 0.
  void Clear();

  // The token and the user record are read on any thread while a login, a
  // refresh or a hand-over replaces them on another: readers get copies
  // taken under the session's lock, writers replace whole values under it.
  void setToken(const std::string& token);
  std::string getToken() const;
  // A const copy, so that an assignment to it does not compile as if it
  // changed the session.
  const UserInfo getUserInfo() const;
  void setUserInfo(const UserInfo& info);
  // Changes the record in place under the lock (`edit` must not call back
  // into the session).
  void updateUserInfo(const std::function<void(UserInfo&)>& edit);
  std::string getUsrName() const;
  uint64_t GetTokenexpires() const { return tokenExpires.load(); }
  int GetLoginType() const { return loginType; }
  bool IsUseFactor() const { return useFactor; }
  const std::string& GetQRCode() const { return qrSceneId; }
  const std::string& GetWebTokenChangeResult() const { return webTokenResult; }

  // ---- token refresh and relogin ------------------------------------------
  // New token and expiry for the current token; restarts the refresh thread.
  ErrorNo RefresToken(const std::string& identity);
  // (Re)starts the refresh thread for the current expiry. The will-expire
  // callback fires at most once per token, however often the thread restarts.
  void StartTokenRefreshThread();
  void SetProHandleTokenWillExpires(std::function<void()> callback);
  void SetTokenTokenExpireCallBack(std::function<void()> callback);
  // Calls the token-expired callback when one is registered.
  void PostNeedRelogin();

  // How long before the expiry the will-expire callback fires (300 s) and how
  // often the thread looks at the clock (2000 ms). Taken by threads started
  // afterwards.
  void SetTokenRefreshTiming(int64_t leadSeconds, std::chrono::milliseconds pollInterval);
  // True while a refresh thread is running (not yet ended by itself).
  bool IsRefreshThreadRunning() const;

 private:
  CUserContext();

  struct RefreshWorker;

  // Keeps the token and the expiry (now + "expires_in") of an answer's
  // "data"; `malformed` (returned as is) when the token is not a string or
  // "expires_in" is negative or not a number, leaving the session as it was.
  ErrorNo TakeToken(const Json::Value& data, ErrorNo malformed);
  void ThreadFunCheckToken(const std::shared_ptr<RefreshWorker>& worker);
  // Asks the running thread to stop and joins it, and every thread retired
  // earlier (one that was stopped or replaced from its own callback and could
  // not join itself; it ends right after).
  void StopRefreshThread();
  void RetireOrJoin(const std::shared_ptr<RefreshWorker>& worker);
  void CopyFrom(const CUserContext& other);

  std::string domainIdent;
  std::string loginTag;
  std::string userPwd;
  mutable std::mutex sessionMutex;  // guards token and userInfo
  std::string token;
  int loginType = 0;
  UserInfo userInfo;
  std::atomic<uint64_t> tokenExpires{0};
  std::function<void()> onTokenWillExpire;
  std::function<void()> onTokenExpired;
  std::shared_ptr<RefreshWorker> refreshThread;
  std::string webTokenResult;
  bool useFactor = false;
  std::string qrSceneId;

  // Each new token gets a new generation; the thread fires once per
  // generation.
  std::atomic<uint64_t> tokenGeneration{0};
  std::atomic<uint64_t> firedGeneration{~uint64_t{0}};
  std::atomic<int64_t> refreshLeadSeconds{300};
  std::atomic<int64_t> refreshPollMs{2000};
  mutable std::mutex callbackMutex;  // guards the two callbacks
  mutable std::mutex threadMutex;    // guards refreshThread and retiredThreads
  std::vector<std::shared_ptr<RefreshWorker>> retiredThreads;
  bool isInstance = false;  // the singleton, not a copy
};
