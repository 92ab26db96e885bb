// NetCore and the administrator login against the stand-in file service,
// which also plays the crash-report endpoint, the cloud console and the
// account web service. Answers no real server gives (odd ids, malformed
// bodies) are forced through its test hooks; what a request sent on the wire
// is read back from its upload receiver.
#include <atomic>
#include <ctime>

#include <gtest/gtest.h>
#include <json/json.h>

#include "SessionTestSupport.h"
#include "StringHelper.h"
#include "TestData.h"
#include "http/RequestSupport.h"
#include "session/NetCore.h"

namespace {

using testsupport::FileServiceProcess;

constexpr const char* kCaptchas = "/i/captcha/app/captchas";
constexpr const char* kLoginTokens = "/i/passport/app/login_tokens";
constexpr const char* kAccountLogin = "/account/vrcloudlogin";
constexpr const char* kBasicInfo = "/account/basicinfo";
constexpr const char* kAgent = "netcore-test;2.0";

using testsupport::Sha1Hex;

class NetCoreTest : public sessiontest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    GLobalData::GetInstance().SetUserAgent(kAgent);
    NetCore::SetAccountServiceUrl(fs.base_url());
  }
  void TearDown() override {
    NetCore::SetAccountServiceUrl("");
    StandInTest::TearDown();
  }

  std::string Url(const std::string& path) const { return fs.base_url() + path; }

  // A console login token of the seeded account, through captcha and
  // password with its second factor switched off.
  std::string ConsoleLoginToken() {
    EXPECT_TRUE(fs.SetConsoleAccount(testsupport::kConsoleUser, 0));
    std::string capid;
    EXPECT_EQ(NetCore::MakeVrcloudIndifyCode(Url(kCaptchas).c_str(), capid), Err_None);
    VRCloudLoginResultData r;
    EXPECT_EQ(NetCore::LoginVrcloudAdmin(Url(kLoginTokens).c_str(), testsupport::kConsoleUser,
                                         testsupport::kConsolePassword, fs.CaptchaAnswer(capid), capid, r),
              Err_None)
        << r.answer;
    return r.login_token;
  }

  // The last request the upload receiver kept (null when none).
  Json::Value LastUpload() {
    Json::Value got = fs.Uploads();
    return got.isArray() && !got.empty() ? got[got.size() - 1] : Json::Value();
  }
};

TEST_F(NetCoreTest, CrashFormArrivesWithItsHeadersAndFile) {
  std::string path = home.file("crash report.zip");
  std::string content(300000, 'z');
  content[0] = 'P';
  testsupport::WriteAll(path, content);
  std::string token = fs.Login("demo", "demo123");
  ASSERT_FALSE(token.empty());
  CUserContext::GetInstance().setToken(token);
  std::atomic<int> ticks{0};
  ErrorNo r = NetCore::UploadForm(
      Url("/checkup?u=demo&agent=netcore-device").c_str(), std::wstring(path.begin(), path.end()), 300,
      [] { return false; },
      [&](VRFILE_UPDOWN::ProgressType, double, double, double) {
        ++ticks;
        return true;
      });
  ASSERT_EQ(r, Err_None);
  EXPECT_GT(ticks.load(), 0);

  Json::Value got = fs.Uploads();
  ASSERT_EQ(got.size(), 1u) << got.toStyledString();
  const Json::Value& f = got[0];
  EXPECT_EQ(f["field"], "FileCont");
  EXPECT_EQ(f["name"], "crash report.zip");
  EXPECT_EQ(f["size"].asUInt64(), content.size());
  EXPECT_EQ(f["sha1"], Sha1Hex(content));
  EXPECT_EQ(testsupport::ReadAll(f["file"].asString()), content);
  EXPECT_EQ(f["query"]["u"], "demo");
  EXPECT_EQ(f["query"]["agent"], "netcore-device");
  // The session's token went along (the receiver hides its value).
  EXPECT_EQ(f["token"], "valid");
  EXPECT_EQ(f["token_user"], "demo");
  EXPECT_EQ(FileServiceProcess::UploadHeader(f, "User-Agent"), kAgent);
  EXPECT_EQ(FileServiceProcess::UploadHeader(f, "Connection"), "Keep-Alive");
  EXPECT_EQ(FileServiceProcess::UploadHeader(f, "Content-Type").value_or("").rfind("multipart/form-data", 0), 0u);
  EXPECT_EQ(FileServiceProcess::UploadHeader(f, "Expect"), std::nullopt);
  EXPECT_EQ(FileServiceProcess::UploadHeader(f, "Accept"), std::nullopt);
}

TEST_F(NetCoreTest, CrashFormCancelAndFailures) {
  std::string path = home.file("dump.zip");
  testsupport::WriteAll(path, std::string(100000, 'd'));
  std::wstring wpath(path.begin(), path.end());
  auto keepGoing = [](VRFILE_UPDOWN::ProgressType, double, double, double) { return true; };
  std::string url = Url("/checkup?u=demo&agent=netcore-device");
  EXPECT_EQ(NetCore::UploadForm(
                url.c_str(), wpath, 60, [] { return true; }, keepGoing),
            Err_UserCancel);
  // A bare HTTP 404, and the service's own 404 answer with its code.
  ASSERT_TRUE(fs.ForceStatus("/checkup", 404));
  EXPECT_EQ(NetCore::UploadForm(
                url.c_str(), wpath, 60, [] { return false; }, keepGoing),
            Err_Curl_ReturnDataErr);
  EXPECT_EQ(NetCore::UploadForm(
                Url("/nowhere").c_str(), wpath, 60, [] { return false; }, keepGoing),
            static_cast<ErrorNo>(404));
  EXPECT_NE(NetCore::UploadForm(
                url.c_str(), L"/no/such/file.zip", 60, [] { return false; }, keepGoing),
            Err_None);
  EXPECT_EQ(fs.Uploads().size(), 0u);  // nothing arrived whole
}

TEST_F(NetCoreTest, CaptchaIdAndPicture) {
  std::string id = "old";
  ASSERT_EQ(NetCore::MakeVrcloudIndifyCode(Url(kCaptchas).c_str(), id), Err_None);
  EXPECT_EQ(id.size(), 16u);

  // The console headers, as the upload receiver saw them.
  std::string kept = "kept";
  NetCore::MakeVrcloudIndifyCode(Url("/upload/raw?name=captcha-request").c_str(), kept);
  EXPECT_EQ(kept, "kept");
  Json::Value sent = LastUpload();
  EXPECT_EQ(FileServiceProcess::UploadHeader(sent, "x-version"), "1");
  EXPECT_EQ(FileServiceProcess::UploadHeader(sent, "x-request-id"), kAgent);
  EXPECT_EQ(FileServiceProcess::UploadHeader(sent, "x-vrc-app"), "com.vrcloud.corvanta");
  EXPECT_EQ(FileServiceProcess::UploadHeader(sent, "Content-Type"), "application/json");

  // An id longer than the old 20-byte buffer comes back whole.
  ASSERT_TRUE(fs.ForceStatusBody(kCaptchas, 201, R"({"id":"captcha-0123456789abcdefghij"})"));
  std::string longId = "old";
  ASSERT_EQ(NetCore::MakeVrcloudIndifyCode(Url(kCaptchas).c_str(), longId), Err_None);
  EXPECT_EQ(longId, "captcha-0123456789abcdefghij");

  // A numeric id fills nothing: 0 for HTTP 201, the request's result else.
  ASSERT_TRUE(fs.ForceStatusBody(kCaptchas, 201, R"({"id":42})"));
  std::string numeric = "old";
  EXPECT_EQ(NetCore::MakeVrcloudIndifyCode(Url(kCaptchas).c_str(), numeric), Err_None);
  EXPECT_EQ(numeric, "old");
  ASSERT_TRUE(fs.ForceStatusBody(kCaptchas, 500, R"({"id":42})"));
  EXPECT_EQ(NetCore::MakeVrcloudIndifyCode(Url(kCaptchas).c_str(), numeric), Err_Curl_ReturnDataErr);

  // The picture of the live captcha, byte for byte.
  std::string png = home.file("captcha.png");
  std::wstring wpng(png.begin(), png.end());
  std::string picture = "/i/captcha/app/images/" + id;
  ASSERT_EQ(NetCore::GetVrcloudIndifyPicture(Url(picture).c_str(), wpng), Err_None);
  std::string served;
  ASSERT_EQ(fs.Request("GET", picture, "", &served), 200);
  EXPECT_EQ(served.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
  EXPECT_EQ(testsupport::ReadAll(png), served);
  EXPECT_EQ(NetCore::GetVrcloudIndifyPicture("", wpng), Err_ParamError);
  EXPECT_EQ(NetCore::GetVrcloudIndifyPicture(nullptr, wpng), Err_ParamError);
  EXPECT_NE(NetCore::GetVrcloudIndifyPicture(Url("/i/captcha/app/images/missing").c_str(), wpng), Err_None);
  EXPECT_EQ(NetCore::GetVrcloudIndifyPicture(Url(picture).c_str(), L"/no/such/dir/c.png"), Err_Failded);
}

// Captcha, picture, password, then the TOTP code: the console's whole road
// with the seeded account (second factor on).
TEST_F(NetCoreTest, ConsoleLoginWithSecondFactor) {
  std::string url = Url(kLoginTokens);
  using testsupport::kConsolePassword;
  using testsupport::kConsoleUser;
  std::string capid;
  ASSERT_EQ(NetCore::MakeVrcloudIndifyCode(Url(kCaptchas).c_str(), capid), Err_None);
  std::string png = home.file("captcha.png");
  ASSERT_EQ(NetCore::GetVrcloudIndifyPicture(Url("/i/captcha/app/images/" + capid).c_str(),
                                             std::wstring(png.begin(), png.end())),
            Err_None);
  std::string digits = fs.CaptchaAnswer(capid);
  ASSERT_EQ(digits.size(), 4u);

  // A wrong answer: the console's code and message (and the captcha is used up).
  VRCloudLoginResultData wrong;
  std::string other = digits == "0000" ? "1111" : "0000";
  EXPECT_EQ(NetCore::LoginVrcloudAdmin(url.c_str(), kConsoleUser, kConsolePassword, other, capid, wrong),
            static_cast<ErrorNo>(21013));
  EXPECT_EQ(wrong.code, 21013);
  EXPECT_EQ(wrong.message, "验证码错误");
  EXPECT_TRUE(wrong.login_token.empty());

  // Password step with a fresh captcha: the console asks for TOTP.
  ASSERT_EQ(NetCore::MakeVrcloudIndifyCode(Url(kCaptchas).c_str(), capid), Err_None);
  VRCloudLoginResultData first;
  EXPECT_EQ(
      NetCore::LoginVrcloudAdmin(url.c_str(), kConsoleUser, kConsolePassword, fs.CaptchaAnswer(capid), capid, first),
      static_cast<ErrorNo>(22211));
  EXPECT_EQ(first.code, 22211);
  EXPECT_FALSE(first.checked_token.empty());
  EXPECT_EQ(first.auth_method, "mfa.totp");
  EXPECT_EQ(first.message, "需要二次验证");
  EXPECT_TRUE(first.login_token.empty());
  {
    Json::Value answer;
    ASSERT_TRUE(request_support::Parse(first.answer, answer)) << first.answer;
    EXPECT_EQ(answer["code"], 22211);
    EXPECT_EQ(answer["data"]["checked_token"], first.checked_token);
  }

  // TOTP step: a wrong code is refused, the right one gives the login token.
  VRCloudLoginResultData refused;
  EXPECT_EQ(
      NetCore::LoginVrcloudByMFA(url.c_str(), kConsoleUser, kConsolePassword, first.checked_token, "abcdef", refused),
      static_cast<ErrorNo>(22212));
  EXPECT_EQ(refused.code, 22212);
  VRCloudLoginResultData second;
  std::string code = FileServiceProcess::TotpCode(testsupport::kConsoleTotpSecret, std::time(nullptr));
  ASSERT_EQ(NetCore::LoginVrcloudByMFA(url.c_str(), kConsoleUser, kConsolePassword, first.checked_token, code, second),
            Err_None)
      << second.answer;
  EXPECT_EQ(second.login_token.rfind("lt-", 0), 0u);
  EXPECT_EQ(second.user_id, 9001);
  EXPECT_EQ(second.email, "console-admin@example.test");
  EXPECT_EQ(second.code, 0);

  // Both a token and a code: the token wins.
  ASSERT_TRUE(fs.ForceStatusBody(kLoginTokens, 201,
                                 R"({"login_token":"LT-9","code":3,"user":{"id":7,"email":"root@example.test"}})"));
  VRCloudLoginResultData both;
  ASSERT_EQ(NetCore::LoginVrcloudByMFA(url.c_str(), kConsoleUser, kConsolePassword, "ct", "123456", both), Err_None);
  EXPECT_EQ(both.login_token, "LT-9");
  EXPECT_EQ(both.user_id, 7);
  EXPECT_EQ(both.email, "root@example.test");
  EXPECT_EQ(both.code, 0);

  // A text code and no token: code 5 and the request's own result.
  ASSERT_TRUE(fs.ForceStatusBody(kLoginTokens, 200, R"({"code":"bad"})"));
  VRCloudLoginResultData third;
  EXPECT_EQ(NetCore::LoginVrcloudAdmin(url.c_str(), kConsoleUser, kConsolePassword, "a", "c", third),
            Err_Server_Unknown);
  EXPECT_EQ(third.code, 5);
}

TEST_F(NetCoreTest, AdminLoginAtTheAccountWebService) {
  CUserContext& s = CUserContext::GetInstance();
  s.Clear();
  std::string lt = ConsoleLoginToken();
  ASSERT_FALSE(lt.empty());
  int64_t now = static_cast<int64_t>(time(nullptr));
  ASSERT_EQ(s.AdminLogin(lt), Err_None);
  // A file-service session of the mapped user, with the service's lifetime.
  std::string session = s.getToken();
  Json::Value who;
  who["token"] = session;
  EXPECT_EQ(fs.Api("/v1/account/info", who)["code"], 0);
  EXPECT_GE(static_cast<int64_t>(s.GetTokenexpires()), now + 7200);
  EXPECT_FALSE(s.IsUseFactor());
  EXPECT_FALSE(s.IsRefreshThreadRunning());  // never started by this login

  // The mapped user has the second factor on: a pending token.
  Json::Value dual;
  dual["action"] = "dual_factor";
  dual["login"] = "demo";
  dual["on"] = 1;
  ASSERT_EQ(fs.Hook(dual)["code"], 0);
  ASSERT_EQ(s.AdminLogin(lt), Err_None);
  EXPECT_TRUE(s.IsUseFactor());
  EXPECT_NE(s.getToken(), session);
  ASSERT_TRUE(fs.ForceStatusBody(kAccountLogin, 200, R"({"code":0,"data":{"token":"x","token_type":"dualfactor"}})"));
  ASSERT_EQ(s.AdminLogin(lt), Err_None);
  EXPECT_FALSE(s.IsUseFactor());  // the letter case matters
  EXPECT_EQ(s.getToken(), "x");

  // An unknown login token, a malformed answer, nobody answering: the
  // session keeps its token.
  EXPECT_EQ(s.AdminLogin("LT&x=1 +%"), static_cast<ErrorNo>(2003));
  EXPECT_EQ(s.getToken(), "x");
  ASSERT_TRUE(fs.ForceStatusBody(kAccountLogin, 200, "not json"));
  EXPECT_EQ(s.AdminLogin(lt), Err_Curl_ReturnDataErr);
  EXPECT_EQ(s.getToken(), "x");
  NetCore::SetAccountServiceUrl("http://127.0.0.1:1");
  EXPECT_EQ(s.AdminLogin(lt), Err_Curl_ReturnDataErr);
  EXPECT_EQ(s.getToken(), "x");

  // The form values go URL-encoded and whole, to the service's path (the
  // upload receiver keeps the body; the path arrives as its query).
  NetCore::SetAccountServiceUrl(Url("/upload/raw?name=login-form&path="));
  s.AdminLogin("LT&x=1 +%");
  Json::Value sent = LastUpload();
  EXPECT_EQ(sent["query"]["path"], kAccountLogin);
  EXPECT_EQ(sent["content_type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(testsupport::ReadAll(sent["file"].asString()), "token=LT%26x%3D1%20%2B%25&agent=netcore-test%3B2.0");
}

TEST_F(NetCoreTest, AccountCertification) {
  std::string lt = ConsoleLoginToken();
  ASSERT_FALSE(lt.empty());
  // The seeded account is certified (type 1); types 2 and 0 set by the hook.
  EXPECT_EQ(NetCore::GetAccountInfoVrcloud(lt), Err_None);
  ASSERT_TRUE(fs.SetConsoleAccount(testsupport::kConsoleUser, -1, 2));
  EXPECT_EQ(NetCore::GetAccountInfoVrcloud(lt), Err_None);
  ASSERT_TRUE(fs.SetConsoleAccount(testsupport::kConsoleUser, -1, 0));
  EXPECT_EQ(NetCore::GetAccountInfoVrcloud(lt), Err_Account_Not_Certified);

  // Answers only a faulty service gives.
  struct Case {
    const char* answer;
    ErrorNo expected;
  } cases[] = {
      {R"({"code":0,"data":{}})", Err_Account_Not_Certified},
      {R"({"data":{"type":3}})", Err_None},
      {R"({"code":77,"data":{"type":3}})", static_cast<ErrorNo>(77)},
      {R"({"code":0,"data":{"type":"1"}})", Err_Parse_ServerResultError},
      {"<html>", Err_Curl_ReturnDataErr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fs.ForceStatusBody(kBasicInfo, 200, c.answer));
    EXPECT_EQ(NetCore::GetAccountInfoVrcloud(lt), c.expected) << c.answer;
  }

  // The service's address from the home's config.ini (a trailing "/" dropped).
  ASSERT_TRUE(fs.SetConsoleAccount(testsupport::kConsoleUser, -1, 1));
  NetCore::SetAccountServiceUrl("");
  testsupport::WriteAll(home.file("config.ini"), "[common]\naccount_service=" + fs.base_url() + "/\n");
  EXPECT_EQ(NetCore::GetAccountServiceUrl(), fs.base_url());
  EXPECT_EQ(NetCore::GetAccountInfoVrcloud(lt), Err_None);
}

TEST_F(NetCoreTest, LoginCorvantaAdminPassesTheTokenOn) {
  std::string lt = ConsoleLoginToken();
  ASSERT_FALSE(lt.empty());
  EXPECT_EQ(NetCore::LoginCorvantaAdmin(Url(kAccountLogin).c_str(), lt), Err_None);
  EXPECT_EQ(NetCore::LoginCorvantaAdmin(Url(kAccountLogin).c_str(), "a b"), static_cast<ErrorNo>(2003));
  EXPECT_EQ(NetCore::LoginCorvantaAdmin(Url("/upload/raw?name=pass-on").c_str(), "a b"), Err_None);
  EXPECT_EQ(testsupport::ReadAll(LastUpload()["file"].asString()), "token=a%20b&agent=netcore-test%3B2.0");
}

}  // namespace
