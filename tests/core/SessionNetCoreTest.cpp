// NetCore and the administrator login against a loopback receiver that plays
// the cloud console, the account web service and the crash-report endpoint
// (the stand-in file service does not serve those).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "TempHome.h"
#include "session/GLobalData.h"
#include "session/NetCore.h"
#include "session/SessionSupport.h"
#include "session/UserContext.h"

namespace {

struct Seen {
  std::mutex mu;
  httplib::Headers headers;
  std::string body;
  std::string file_name;
  std::string file_content;
  bool has_file = false;
  httplib::Params params;
};

class Receiver {
 public:
  Receiver() {
    server_.Post("/crash", [this](const httplib::Request& req, httplib::Response& res) {
      Keep(req);
      res.set_content("ok", "text/plain");
    });
    server_.Post("/i/captcha/app/captchas", [this](const httplib::Request& req, httplib::Response& res) {
      Keep(req);
      res.status = captcha_status;
      res.set_content(captcha_answer, "application/json");
    });
    server_.Get(R"(/i/captcha/app/images/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      if (req.matches[1] == "missing") {
        res.status = 404;
        return;
      }
      res.set_content(std::string("\x89PNG-captcha-") + std::string(req.matches[1]), "image/png");
    });
    server_.Post("/i/passport/app/login_tokens", [this](const httplib::Request& req, httplib::Response& res) {
      Keep(req);
      res.status = login_status;
      res.set_content(login_answer, "application/json");
    });
    server_.Post("/account/vrcloudlogin", [this](const httplib::Request& req, httplib::Response& res) {
      Keep(req);
      res.set_content(account_answer, "application/json");
    });
    server_.Post("/account/basicinfo", [this](const httplib::Request& req, httplib::Response& res) {
      Keep(req);
      res.set_content(account_answer, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; port_ > 0 && !server_.is_running() && i < 400; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  Seen seen;
  int captcha_status = 201;
  std::string captcha_answer;
  int login_status = 201;
  std::string login_answer;
  std::string account_answer;

 private:
  void Keep(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(seen.mu);
    seen.headers = req.headers;
    seen.body = req.body;
    seen.params = req.params;
    seen.has_file = req.has_file("FileCont");
    if (seen.has_file) {
      auto f = req.get_file_value("FileCont");
      seen.file_name = f.filename;
      seen.file_content = f.content;
    }
    if (req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") != std::string::npos)
      httplib::detail::parse_query_text(req.body, seen.params);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class NetCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(rx.url("").size(), 0u);
    GLobalData::GetInstance().SetUserAgent("netcore-test;2.0");
    NetCore::SetAccountServiceUrl(rx.url(""));
  }
  std::string Header(const char* name) {
    std::lock_guard<std::mutex> lock(rx.seen.mu);
    auto it = rx.seen.headers.find(name);
    return it == rx.seen.headers.end() ? "<none>" : it->second;
  }

  testsupport::TempHome home;
  Receiver rx;
};

TEST_F(NetCoreTest, CrashFormArrivesWithItsHeadersAndFile) {
  std::string path = home.file("crash report.zip");
  std::string content(300000, 'z');
  content[0] = 'P';
  testsupport::WriteAll(path, content);
  CUserContext::GetInstance().setToken("session-token-1");
  std::atomic<int> ticks{0};
  ErrorNo r = NetCore::UploadForm(
      rx.url("/crash").c_str(), std::wstring(path.begin(), path.end()), 300, [] { return false; },
      [&](VRFILE_UPDOWN::ProgressType, double, double, double) {
        ++ticks;
        return true;
      });
  ASSERT_EQ(r, Err_None);
  EXPECT_EQ(Header("X-Auth-Token"), "session-token-1");
  EXPECT_EQ(Header("User-Agent"), "netcore-test;2.0");
  EXPECT_EQ(Header("Connection"), "Keep-Alive");
  EXPECT_EQ(Header("Content-Type").rfind("multipart/form-data", 0), 0u);
  EXPECT_EQ(Header("Expect"), "<none>");
  EXPECT_EQ(Header("Accept"), "<none>");
  std::lock_guard<std::mutex> lock(rx.seen.mu);
  ASSERT_TRUE(rx.seen.has_file);
  EXPECT_EQ(rx.seen.file_content, content);
  EXPECT_GT(ticks.load(), 0);
}

TEST_F(NetCoreTest, CrashFormCancelAndFailures) {
  std::string path = home.file("dump.zip");
  testsupport::WriteAll(path, std::string(100000, 'd'));
  std::wstring wpath(path.begin(), path.end());
  auto keepGoing = [](VRFILE_UPDOWN::ProgressType, double, double, double) { return true; };
  EXPECT_EQ(NetCore::UploadForm(rx.url("/crash").c_str(), wpath, 60, [] { return true; }, keepGoing),
            Err_UserCancel);
  EXPECT_EQ(NetCore::UploadForm(rx.url("/nowhere").c_str(), wpath, 60, [] { return false; }, keepGoing),
            Err_Curl_ReturnDataErr);  // HTTP 404
  EXPECT_NE(NetCore::UploadForm(rx.url("/crash").c_str(), L"/no/such/file.zip", 60, [] { return false; },
                                keepGoing),
            Err_None);
}

TEST_F(NetCoreTest, CaptchaIdAndPicture) {
  // An id longer than the old 20-byte buffer comes back whole.
  rx.captcha_answer = R"({"id":"captcha-0123456789abcdefghij"})";
  std::string id = "old";
  ASSERT_EQ(NetCore::MakeVrcloudIndifyCode(rx.url("/i/captcha/app/captchas").c_str(), id), Err_None);
  EXPECT_EQ(id, "captcha-0123456789abcdefghij");
  EXPECT_EQ(Header("x-version"), "1");
  EXPECT_EQ(Header("x-request-id"), "netcore-test;2.0");
  EXPECT_EQ(Header("x-vrc-app"), "com.vrcloud.corvanta");
  EXPECT_EQ(Header("Content-Type"), "application/json");

  // A numeric id fills nothing: 0 for HTTP 201, the request's result else.
  rx.captcha_answer = R"({"id":42})";
  id = "old";
  EXPECT_EQ(NetCore::MakeVrcloudIndifyCode(rx.url("/i/captcha/app/captchas").c_str(), id), Err_None);
  EXPECT_EQ(id, "old");
  rx.captcha_status = 500;
  EXPECT_EQ(NetCore::MakeVrcloudIndifyCode(rx.url("/i/captcha/app/captchas").c_str(), id), Err_Curl_ReturnDataErr);

  std::string png = home.file("captcha.png");
  std::wstring wpng(png.begin(), png.end());
  ASSERT_EQ(NetCore::GetVrcloudIndifyPicture(rx.url("/i/captcha/app/images/abc").c_str(), wpng), Err_None);
  EXPECT_EQ(testsupport::ReadAll(png), "\x89PNG-captcha-abc");
  EXPECT_EQ(NetCore::GetVrcloudIndifyPicture("", wpng), Err_ParamError);
  EXPECT_EQ(NetCore::GetVrcloudIndifyPicture(nullptr, wpng), Err_ParamError);
  EXPECT_NE(NetCore::GetVrcloudIndifyPicture(rx.url("/i/captcha/app/images/missing").c_str(), wpng), Err_None);
  EXPECT_EQ(NetCore::GetVrcloudIndifyPicture(rx.url("/i/captcha/app/images/abc").c_str(), L"/no/such/dir/c.png"),
            Err_Failded);
}

TEST_F(NetCoreTest, ConsoleLoginWithSecondFactor) {
  std::string url = rx.url("/i/passport/app/login_tokens");
  // Password step: the console asks for TOTP.
  rx.login_status = 400;
  rx.login_answer = R"({"code":22211,"message":"需要二次验证","data":{"checked_token":"ct-1","auth_method":"mfa.totp"}})";
  VRCloudLoginResultData first;
  EXPECT_EQ(NetCore::LoginVrcloudAdmin(url.c_str(), "root", "pw", "answer", "cap-id", first),
            static_cast<ErrorNo>(22211));
  EXPECT_EQ(first.code, 22211);
  EXPECT_EQ(first.checked_token, "ct-1");
  EXPECT_EQ(first.auth_method, "mfa.totp");
  EXPECT_EQ(first.message, "需要二次验证");
  EXPECT_EQ(first.answer, rx.login_answer);
  {
    Json::Value sent;
    std::lock_guard<std::mutex> lock(rx.seen.mu);
    ASSERT_TRUE(session_support::Parse(rx.seen.body, sent));
    EXPECT_EQ(sent["type"], "root");
    EXPECT_EQ(sent["auth_method"], "password");
    EXPECT_EQ(sent["capid"], "cap-id");
    EXPECT_EQ(sent["capcode"], "answer");
  }

  // TOTP step: both a token and a code: the token wins.
  rx.login_status = 201;
  rx.login_answer = R"({"login_token":"LT-9","code":3,"user":{"id":7,"email":"root@example.test"}})";
  VRCloudLoginResultData second;
  ASSERT_EQ(NetCore::LoginVrcloudByMFA(url.c_str(), "root", "pw", first.checked_token, "123456", second), Err_None);
  EXPECT_EQ(second.login_token, "LT-9");
  EXPECT_EQ(second.user_id, 7);
  EXPECT_EQ(second.email, "root@example.test");
  EXPECT_EQ(second.code, 0);
  {
    Json::Value sent;
    std::lock_guard<std::mutex> lock(rx.seen.mu);
    ASSERT_TRUE(session_support::Parse(rx.seen.body, sent));
    EXPECT_EQ(sent["auth_method"], "mfa.totp");
    EXPECT_EQ(sent["checked_token"], "ct-1");
    EXPECT_EQ(sent["mfa_code"], "123456");
  }

  // A text code and no token: code 5 and the request's own result.
  rx.login_status = 200;
  rx.login_answer = R"({"code":"bad"})";
  VRCloudLoginResultData third;
  EXPECT_EQ(NetCore::LoginVrcloudAdmin(url.c_str(), "root", "pw", "a", "c", third), Err_Server_Unknown);
  EXPECT_EQ(third.code, 5);
}

TEST_F(NetCoreTest, AdminLoginAtTheAccountWebService) {
  CUserContext& s = CUserContext::GetInstance();
  s.Clear();
  rx.account_answer = R"({"code":0,"data":{"token":"admin-session","expires_in":3600,"token_type":"Bearer"}})";
  int64_t now = static_cast<int64_t>(time(nullptr));
  ASSERT_EQ(s.AdminLogin("LT&x=1 +%"), Err_None);
  EXPECT_EQ(s.getToken(), "admin-session");
  EXPECT_GE(static_cast<int64_t>(s.GetTokenexpires()), now + 3600);
  EXPECT_FALSE(s.IsUseFactor());
  EXPECT_FALSE(s.IsRefreshThreadRunning());  // never started by this login
  {
    // The form values arrive URL-encoded and whole.
    std::lock_guard<std::mutex> lock(rx.seen.mu);
    auto token = rx.seen.params.find("token");
    auto agent = rx.seen.params.find("agent");
    ASSERT_NE(token, rx.seen.params.end());
    ASSERT_NE(agent, rx.seen.params.end());
    EXPECT_EQ(token->second, "LT&x=1 +%");
    EXPECT_EQ(agent->second, "netcore-test;2.0");
    EXPECT_EQ(rx.seen.params.count("x"), 0u);
  }

  rx.account_answer = R"({"code":0,"data":{"token":"dual","token_type":"DualFactor"}})";
  ASSERT_EQ(s.AdminLogin("LT"), Err_None);
  EXPECT_TRUE(s.IsUseFactor());
  rx.account_answer = R"({"code":0,"data":{"token":"x","token_type":"dualfactor"}})";
  ASSERT_EQ(s.AdminLogin("LT"), Err_None);
  EXPECT_FALSE(s.IsUseFactor());  // the letter case matters

  rx.account_answer = R"({"code":2003,"data":{}})";
  EXPECT_EQ(s.AdminLogin("LT"), static_cast<ErrorNo>(2003));
  EXPECT_EQ(s.getToken(), "x");
  rx.account_answer = "not json";
  EXPECT_EQ(s.AdminLogin("LT"), Err_Curl_ReturnDataErr);
  NetCore::SetAccountServiceUrl("http://127.0.0.1:1");
  EXPECT_EQ(s.AdminLogin("LT"), Err_Curl_ReturnDataErr);  // nobody answers
}

TEST_F(NetCoreTest, AccountCertification) {
  struct Case {
    const char* answer;
    ErrorNo expected;
  } cases[] = {
      {R"({"code":0,"data":{"type":1}})", Err_None},
      {R"({"code":0,"data":{"type":2}})", Err_None},
      {R"({"code":0,"data":{"type":0}})", Err_Account_Not_Certified},
      {R"({"code":0,"data":{}})", Err_Account_Not_Certified},
      {R"({"data":{"type":3}})", Err_None},
      {R"({"code":77,"data":{"type":3}})", static_cast<ErrorNo>(77)},
      {R"({"code":0,"data":{"type":"1"}})", Err_Parse_ServerResultError},
      {"<html>", Err_Curl_ReturnDataErr},
  };
  for (const Case& c : cases) {
    rx.account_answer = c.answer;
    EXPECT_EQ(NetCore::GetAccountInfoVrcloud("LT"), c.expected) << c.answer;
  }
  std::lock_guard<std::mutex> lock(rx.seen.mu);
  EXPECT_EQ(rx.seen.params.find("token")->second, "LT");
}

TEST_F(NetCoreTest, LoginCorvantaAdminPassesTheTokenOn) {
  rx.account_answer = "{}";
  EXPECT_EQ(NetCore::LoginCorvantaAdmin(rx.url("/account/vrcloudlogin").c_str(), "a b"), Err_None);
  std::lock_guard<std::mutex> lock(rx.seen.mu);
  EXPECT_EQ(rx.seen.params.find("token")->second, "a b");
}

}  // namespace
