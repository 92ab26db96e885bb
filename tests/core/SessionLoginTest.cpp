// Login flows and token refresh of the session against the stand-in file
// service over real HTTP on 127.0.0.1.
#include <atomic>
#include <chrono>

#include "SessionTestSupport.h"
#include "session/AccountInfo.h"

namespace {

using namespace std::chrono_literals;
using sessiontest::WaitFor;

class SessionLogin : public sessiontest::StandInTest {};

// The session reads the system clock; time() reads the kernel's coarse clock,
// which can still show the previous second for a few milliseconds after the
// precise one has moved on, so bounds on the expiry are read from the clock
// the session uses.
int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(SessionLogin, PasswordLoginTakesTokenAndExpiryAndDropsPassword) {
  CUserContext& s = CUserContext::GetInstance();
  int64_t before = SystemSeconds();
  ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
  EXPECT_FALSE(s.getToken().empty());
  EXPECT_FALSE(s.IsUseFactor());
  // The stand-in's tokens live 7200 s.
  EXPECT_GE(static_cast<int64_t>(s.GetTokenexpires()), before + 7200);
  EXPECT_LE(static_cast<int64_t>(s.GetTokenexpires()), SystemSeconds() + 7200);
  EXPECT_TRUE(s.IsRefreshThreadRunning());

  // The token works for further requests.
  UserInfoFetch fetch;
  EXPECT_EQ(fetch.FetchSessionUser(), Err_None);
  EXPECT_EQ(s.getUsrName(), "demo");

  // The password went with the first login: a second Login without a new
  // form sends none and is refused.
  std::string message = "unchanged";
  EXPECT_EQ(s.Login(fs.api_host(), false, message), static_cast<ErrorNo>(2003));
  EXPECT_EQ(message, "unchanged");
}

TEST_F(SessionLogin, WrongPasswordAndUnreachableHostLeaveTheSessionAlone) {
  CUserContext& s = CUserContext::GetInstance();
  s.setToken("previous");
  EXPECT_EQ(LoginAs("demo", "wrong"), static_cast<ErrorNo>(2003));
  EXPECT_EQ(s.getToken(), "previous");
  EXPECT_FALSE(s.IsRefreshThreadRunning());

  // A host without "//" is normalised rather than glued to the scheme.
  s.setLoginInfo("demo", "alice", "alice123", 1);
  std::string message;
  std::string bare = fs.api_host().substr(2);  // "127.0.0.1:PORT/api"
  EXPECT_EQ(s.Login(bare, false, message), Err_None);
  EXPECT_NE(s.getToken(), "previous");
}

TEST_F(SessionLogin, LoginByLastTokenRefreshesTheRememberedToken) {
  std::string remembered = fs.Login("alice", "alice123");
  ASSERT_FALSE(remembered.empty());
  CUserContext& s = CUserContext::GetInstance();
  ASSERT_EQ(s.LoginByLastToken(remembered, 12345, 2, "device-7"), Err_None);
  EXPECT_NE(s.getToken(), remembered);
  EXPECT_GT(s.GetTokenexpires(), 12345u);
  EXPECT_EQ(s.GetLoginType(), 2);
  EXPECT_TRUE(s.IsRefreshThreadRunning());

  // An expired remembered token: 2001, no thread, the expired callback runs.
  s.Clear();
  std::atomic<int> expired{0};
  s.SetTokenTokenExpireCallBack([&] { ++expired; });
  std::string stale = fs.Login("alice", "alice123");
  ASSERT_TRUE(fs.ExpireToken(stale));
  EXPECT_EQ(s.LoginByLastToken(stale, 999, 1, ""), Err_Login_Required);
  EXPECT_EQ(s.getToken(), stale);
  EXPECT_EQ(s.GetTokenexpires(), 999u);
  EXPECT_EQ(expired.load(), 1);
  EXPECT_FALSE(s.IsRefreshThreadRunning());
}

TEST_F(SessionLogin, DualFactorGoesThroughTheQrPoll) {
  Json::Value on;
  on["action"] = "dual_factor";
  on["login"] = "demo";
  on["on"] = 1;
  ASSERT_EQ(fs.Hook(on)["code"].asInt(), 0);

  CUserContext& s = CUserContext::GetInstance();
  ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
  ASSERT_TRUE(s.IsUseFactor());
  EXPECT_FALSE(s.IsRefreshThreadRunning());
  std::string pending = s.getToken();

  ASSERT_EQ(s.GetQRCodeString(), Err_None);
  ASSERT_FALSE(s.GetQRCode().empty());
  // Not yet approved: the poll reports the server's waiting code.
  EXPECT_EQ(s.CheckFactorLogin(), static_cast<ErrorNo>(2020));
  EXPECT_EQ(s.getToken(), pending);

  Json::Value approve;
  approve["action"] = "approve_scene";
  approve["scene_id"] = s.GetQRCode();
  ASSERT_EQ(fs.Hook(approve)["code"].asInt(), 0);
  ASSERT_EQ(s.CheckFactorLogin(), Err_None);
  EXPECT_NE(s.getToken(), pending);
  EXPECT_TRUE(s.IsUseFactor());  // the check does not change it
  EXPECT_TRUE(s.IsRefreshThreadRunning());
  UserInfoFetch fetch;
  EXPECT_EQ(fetch.FetchSessionUser(), Err_None);
}

TEST_F(SessionLogin, WillExpireFiresOnceLeadSecondsBeforeExpiry) {
  // Tokens that live 302 s: the default lead of 300 s is reached within
  // about two seconds.
  Json::Value ttl;
  ttl["action"] = "token_ttl";
  ttl["seconds"] = 302;
  ASSERT_EQ(fs.Hook(ttl)["code"].asInt(), 0);
  CUserContext& s = CUserContext::GetInstance();
  s.SetTokenRefreshTiming(300, 50ms);
  std::atomic<int> calls{0};
  s.SetProHandleTokenWillExpires([&] { ++calls; });

  ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
  EXPECT_EQ(calls.load(), 0);  // not at once: two seconds are still to go
  ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }, 5s));
  EXPECT_TRUE(WaitFor([&] { return !s.IsRefreshThreadRunning(); }, 1s));

  // Restarting the thread for the same token does not announce it again.
  s.StartTokenRefreshThread();
  s.StartTokenRefreshThread();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls.load(), 1);

  // The refresh the callback asks for brings a new token (long-lived again)
  // and a new thread that stays quiet.
  ttl["seconds"] = 7200;
  ASSERT_EQ(fs.Hook(ttl)["code"].asInt(), 0);
  std::string old = s.getToken();
  ASSERT_EQ(s.RefresToken(""), Err_None);
  EXPECT_NE(s.getToken(), old);
  EXPECT_TRUE(s.IsRefreshThreadRunning());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(SessionLogin, RefreshFromTheCallbackItselfAndLateRegistration) {
  Json::Value ttl;
  ttl["action"] = "token_ttl";
  ttl["seconds"] = 300;  // already inside the lead time
  ASSERT_EQ(fs.Hook(ttl)["code"].asInt(), 0);
  CUserContext& s = CUserContext::GetInstance();
  s.SetTokenRefreshTiming(300, 20ms);
  ASSERT_EQ(LoginAs("alice", "alice123"), Err_None);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(s.IsRefreshThreadRunning());  // nobody to tell yet: it waits

  // Registered late, the callback is called at once; here it refreshes on
  // the refresh thread itself, which must not deadlock.
  std::atomic<int> calls{0};
  std::atomic<int> refreshed{-1};
  s.SetProHandleTokenWillExpires([&] {
    if (++calls == 1) refreshed = s.RefresToken("");
  });
  ASSERT_TRUE(WaitFor([&] { return refreshed.load() != -1; }, 3s));
  EXPECT_EQ(refreshed.load(), 0);
  // The new token is again inside the lead time: announced once more.
  EXPECT_TRUE(WaitFor([&] { return calls.load() == 2; }, 3s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(SessionLogin, LoginRequiredAnswerReachesTheExpiredCallback) {
  CUserContext& s = CUserContext::GetInstance();
  std::atomic<int> expired{0};
  std::thread::id on;
  s.SetTokenTokenExpireCallBack([&] {
    on = std::this_thread::get_id();
    ++expired;
  });
  ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
  ASSERT_TRUE(fs.ExpireToken(s.getToken()));
  uint64_t quota = 1, used = 1;
  CUsrSpcaeInfo space(1, s.getToken());
  EXPECT_EQ(space.GetSpaceInfo(quota, used), Err_Login_Required);
  EXPECT_EQ(expired.load(), 1);
  EXPECT_EQ(on, std::this_thread::get_id());  // on the requesting thread
  EXPECT_EQ(quota, 0u);

  // Callers outside the library report a service's 2001 the same way.
  s.PostNeedRelogin();
  EXPECT_EQ(expired.load(), 2);
  s.SetTokenTokenExpireCallBack(nullptr);
  s.PostNeedRelogin();  // nothing registered: nothing happens
  EXPECT_EQ(expired.load(), 2);
}

TEST_F(SessionLogin, ClearJoinsTheThreadPromptlyAndKeepsTheRest) {
  CUserContext& s = CUserContext::GetInstance();
  std::atomic<int> calls{0};
  s.SetProHandleTokenWillExpires([&] { ++calls; });
  ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
  UserInfoFetch fetch;
  ASSERT_EQ(fetch.FetchSessionUser(), Err_None);
  ASSERT_EQ(s.getUserInfo().super_type, 1);
  ASSERT_TRUE(s.IsRefreshThreadRunning());

  auto start = std::chrono::steady_clock::now();
  s.Clear();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 500ms);  // the 2 s poll is interrupted, not waited out
  EXPECT_FALSE(s.IsRefreshThreadRunning());
  EXPECT_TRUE(s.getToken().empty());
  EXPECT_TRUE(s.getUserInfo().token.empty());
  EXPECT_EQ(s.getUserInfo().super_type, 0);
  EXPECT_EQ(s.getUsrName(), "demo");
  EXPECT_EQ(calls.load(), 0);
  s.Clear();  // twice is harmless
}

TEST_F(SessionLogin, WebTokenExchange) {
  CUserContext& s = CUserContext::GetInstance();
  ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
  std::string session = s.getToken();
  std::string web = fs.Login("demo", "demo123");
  ASSERT_EQ(s.RefresWebToken(web, "device-1"), Err_None);
  std::string exchanged = s.GetWebTokenChangeResult();
  EXPECT_FALSE(exchanged.empty());
  EXPECT_NE(exchanged, web);
  EXPECT_EQ(s.getToken(), session);  // the session token is not touched

  EXPECT_EQ(s.RefresWebToken("no-such-token", "device-1"), Err_Login_Required);
  EXPECT_EQ(s.GetWebTokenChangeResult(), exchanged);
}

TEST_F(SessionLogin, MalformedLoginAnswerIsRefused) {
  // A token that is no string, or no token at all: the session keeps what it had.
  for (const char* body : {R"({"code":0,"data":{"token":17,"expires_in":-5}})",
                           R"({"code":0,"data":{"expires_in":3600}})", R"({"code":0,"data":{"token":""}})"}) {
    Json::Value rule;
    rule["action"] = "force_status";
    rule["path"] = "/v1/account/login";
    rule["status"] = 200;
    rule["body"] = body;
    ASSERT_EQ(fs.Hook(rule)["code"].asInt(), 0);
    CUserContext& s = CUserContext::GetInstance();
    s.setToken("kept");
    EXPECT_EQ(LoginAs("demo", "demo123"), Err_Parse_ServerResultError) << body;
    EXPECT_EQ(s.getToken(), "kept") << body;
    EXPECT_FALSE(s.IsRefreshThreadRunning()) << body;
  }
}

}  // namespace
