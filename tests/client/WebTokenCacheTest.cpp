// The web-token cache against the stand-in: an exchange is made once per web
// token and answered from the cache afterwards, a failed exchange is tried
// again, and callers on many threads at once share one exchange.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FileServiceProcess.h"
#include "TempHome.h"
#include "WebTokenCache.h"
#include "context/GLobalData.h"
#include "session/UserContext.h"

namespace {

constexpr char kExchange[] = "/v1/account/auth/refresh_token";

class WebTokenCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs.ok()) << fs.error();
    GLobalData& g = GLobalData::GetInstance();
    g.Reset();
    g.SetUseHttps(false);
    g.SetApiAddress(fs.api_host());
    g.SetUserAgent("web-token-test;1.0");
    CUserContext& s = CUserContext::GetInstance();
    s.setLoginInfo("demo", "demo", "demo123", 1);
    std::string message;
    ASSERT_EQ(s.Login(fs.api_host(), false, message), Err_None);
    ClearCachedWebTokens();
    ASSERT_TRUE(fs.ResetHooks());
  }
  void TearDown() override {
    CUserContext::GetInstance().Clear();
    ClearCachedWebTokens();
  }
  testsupport::TempHome home;
  testsupport::FileServiceProcess fs;
};

TEST_F(WebTokenCacheTest, OneExchangePerWebTokenAndAFailureIsTriedAgain) {
  const std::string web = fs.Login("demo", "demo123");
  ASSERT_FALSE(web.empty());

  ASSERT_TRUE(fs.ForceCode(kExchange, 5000, 1));
  EXPECT_EQ(GetCachedWebToken(web, "device-1"), "");
  EXPECT_EQ(fs.Counter(kExchange), 1);

  const std::string token = GetCachedWebToken(web, "device-1");
  ASSERT_FALSE(token.empty());
  EXPECT_NE(token, web);
  EXPECT_EQ(fs.Counter(kExchange), 2);

  // The server would refuse it now; the cache still answers, without asking.
  ASSERT_TRUE(fs.ExpireToken(web));
  EXPECT_EQ(GetCachedWebToken(web, "device-1"), token);
  EXPECT_EQ(fs.Counter(kExchange), 2);

  // An entry set by the login form is used as it stands.
  SetCachedWebToken("web-login-token", "session-of-web-login");
  EXPECT_EQ(GetCachedWebToken("web-login-token", "device-1"), "session-of-web-login");
  SetCachedWebToken("web-login-token", "replaced");
  EXPECT_EQ(GetCachedWebToken("web-login-token", "device-1"), "replaced");
  EXPECT_EQ(fs.Counter(kExchange), 2);
}

TEST_F(WebTokenCacheTest, CallersOnManyThreadsShareOneExchange) {
  const std::string web = fs.Login("alice", "alice123");
  ASSERT_FALSE(web.empty());
  ASSERT_TRUE(fs.Delay(kExchange, 200, 1));  // the first exchange is still running when the others ask
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = GetCachedWebToken(web, "device-1"); });
  for (auto& t : threads) t.join();
  ASSERT_FALSE(got[0].empty());
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(fs.Counter(kExchange), 1);
}

}  // namespace
