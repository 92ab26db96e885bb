// The login tasks against the stand-in file service and its cloud console:
// password, remembered token, administrator with captcha and one-time code.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <vector>

#include "ErrorText.h"
#include "GcContainer.h"
#include "LoginTask.h"
#include "LoginTestSupport.h"
#include "SystemContext.h"

using logintest::Text;

namespace {

struct Outcome {
  int calls = 0;
  int code = -100;
  std::string message;
};

template <class Task>
Outcome RunTask(Task& task) {
  Outcome o;
  task = [&o](ErrorNo& code, const std::string& message) {
    ++o.calls;
    o.code = code;
    o.message = message;
  };
  task.Run();
  return o;
}

class LoginTasks : public logintest::StandInHomeTest {};

}  // namespace

// Wrong passwords count down the attempts left; a success brings the count
// back. The fifth wrong password in a row announces the last attempt used up,
// and after it the file service has locked the account: the next try says
// so (not "0 attempts left" again), whatever the password.
TEST_F(LoginTasks, PasswordLoginAndTheCountdownOfWrongPasswords) {
  UserLoginRetryCounter() = 4;
  const std::string wrong = Text(L"Err_CODE_ACCOUNT_NOT_EXISTS");
  auto suffix = [](int n) {
    return WideToUtf8(FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_ERROR_RETRY_TIMES").c_str(), n));
  };
  auto login = [](const std::string& account, const std::string& password) {
    CLoginTask task("demo", account, password, 0);
    return RunTask(task);
  };
  for (int left : {4, 3}) {
    Outcome o = login("demo", "nope");
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.code, 2003);
    EXPECT_EQ(o.message, wrong + suffix(left));
  }
  Outcome o = login("demo", "demo123");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.message, "");
  EXPECT_FALSE(CUserContext::GetInstance().getToken().empty());
  EXPECT_EQ(UserLoginRetryCounter().load(), 4);
  // The hosts of the server information are set up for what follows.
  EXPECT_FALSE(GLobalData::GetInstance().GetUploadHost().empty());

  for (int left : {4, 3, 2, 1, 0}) {
    Outcome w = login("alice", "nope");
    EXPECT_EQ(w.code, 2003);
    EXPECT_EQ(w.message, wrong + suffix(left));
  }
  for (const char* password : {"nope", "alice123"}) {
    Outcome locked = login("alice", password);
    EXPECT_EQ(locked.code, 2009) << password;
    EXPECT_EQ(locked.message, Text(L"Err_CODE_ACCOUNT_LOCKED")) << password;
  }
  // A server that answers "wrong password" once more after the last attempt
  // gets no second "0 attempts left".
  ASSERT_TRUE(fs.ForceCode("/v1/account/login", 2003));
  Outcome again = login("alice", "nope");
  EXPECT_EQ(again.code, 2003);
  EXPECT_EQ(again.message, wrong);
  // Neither password reaches the log.
  EXPECT_EQ(AllLogs().find("demo123"), std::string::npos);
  EXPECT_EQ(AllLogs().find("nope"), std::string::npos);
}

TEST_F(LoginTasks, AFailedLoginIsTriedOnceMoreWithAnotherTypeOnlyForMailAndPhoneShapes) {
  struct Case {
    std::string account;
    int type;
    int expectedType;
    int64_t requests;
  };
  const std::vector<Case> cases = {
      {"nobody@example.test", 0, 1, 2},  // "@" tried as a name: again as e-mail
      {"13800000000", 2, 0, 2},          // phone: again as a name
      {"nobody", 0, 0, 1},               // a name: not again
      {"nobody@example.test", 1, 1, 1},  // already e-mail: not again
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fs.ResetHooks());
    CLoginTask task("demo", c.account, "wrong", c.type);
    Outcome o = RunTask(task);
    EXPECT_EQ(o.code, 2003) << c.account;
    EXPECT_EQ(task.LoginType(), c.expectedType) << c.account;
    EXPECT_EQ(fs.Counter("/v1/account/login"), c.requests) << c.account;
  }
}

TEST_F(LoginTasks, RememberedTokenLogsInForItsOwnAccountOnly) {
  const std::string token = fs.Login("demo", "demo123");
  ASSERT_FALSE(token.empty());
  {
    CLoginTask task("demo", token, static_cast<uint64_t>(std::time(nullptr) + 3600), 0);
    Outcome o = RunTask(task);
    ASSERT_EQ(o.code, 0) << o.message;
    SystemContext ctx;
    std::string error;
    ASSERT_TRUE(LoadSystemContext(ctx, error)) << error;
    EXPECT_EQ(ctx.account, "demo");
    EXPECT_EQ(ctx.token, CUserContext::GetInstance().getToken());
    EXPECT_NE(ctx.user_id, 0u);
  }
  {
    // Another account's token: the server accepts it, the client does not.
    const std::string other = fs.Login("demo", "demo123");
    CLoginTask task("alice", other, static_cast<uint64_t>(std::time(nullptr) + 3600), 0);
    Outcome o = RunTask(task);
    EXPECT_EQ(o.code, 2001);
    EXPECT_EQ(o.message, "账号信息已过期，需重新登录");
  }
  {
    // An e-mail account is not compared with the user name.
    const std::string other = fs.Login("demo", "demo123");
    CLoginTask task("someone@example.com", other, static_cast<uint64_t>(std::time(nullptr) + 3600), 1);
    EXPECT_EQ(RunTask(task).code, 0);
  }
  {
    // An expired remembered token.
    const std::string old = fs.Login("demo", "demo123");
    ASSERT_TRUE(fs.ExpireToken(old));
    CLoginTask task("demo", old, static_cast<uint64_t>(std::time(nullptr) - 10), 0);
    Outcome o = RunTask(task);
    EXPECT_EQ(o.code, 2001);
    EXPECT_EQ(o.message, "由于长时间未登录，需要手动登录");
  }
  {
    // A web-started login keeps its token out of the log.
    const std::string web = fs.Login("demo", "demo123");
    CLoginTask task("demo", web, 0, "web-agent;2.0");
    EXPECT_EQ(RunTask(task).code, 0);
    EXPECT_EQ(AllLogs().find(web), std::string::npos);
    EXPECT_NE(AllLogs().find("Web登录客户端构造:token:(hidden),agent:web-agent;2.0"), std::string::npos);
  }
}

TEST_F(LoginTasks, WithoutServerInformationNoLoginIsSent) {
  ASSERT_EQ(SetCommonValue(L"ServerApiAddress", L"http://127.0.0.1:1/api"), 0);
  for (bool byToken : {false, true}) {
    std::unique_ptr<CLoginTask> task = byToken ? std::make_unique<CLoginTask>("demo", "t", uint64_t{1}, 0)
                                               : std::make_unique<CLoginTask>("demo", "demo", "demo123", 0);
    Outcome o = RunTask(*task);
    EXPECT_EQ(o.code, 5);
    EXPECT_EQ(o.message, "获取服务地址失败");
  }
  EXPECT_EQ(fs.Counter("/v1/account/login"), 0);
}

TEST_F(LoginTasks, AdministratorWithCaptchaThenOneTimeCode) {
  CIndifyCodeGetTask captcha;
  Outcome c = RunTask(captcha);
  ASSERT_EQ(c.code, 0) << c.message;
  ASSERT_FALSE(captcha.CaptchaId().empty());
  // The picture is in Data/ under a name of ours, not the server's id.
  const std::string picture = WideToUtf8(captcha.PicturePath());
  EXPECT_EQ(picture.rfind(home.file("Data/"), 0), 0u);
  EXPECT_EQ(picture.find(captcha.CaptchaId()), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(picture), 0u);

  const std::string answer = fs.CaptchaAnswer(captcha.CaptchaId());
  AdminLoginTask first(testsupport::kConsoleUser, testsupport::kConsolePassword, answer, captcha.CaptchaId());
  Outcome o = RunTask(first);
  ASSERT_EQ(o.code, 22211) << o.message;
  ASSERT_FALSE(first.Result().checked_token.empty());
  EXPECT_EQ(first.Result().auth_method, "mfa.totp");

  AdminLoginTask wrong(AdminLoginTask::SecondStep{}, testsupport::kConsoleUser, testsupport::kConsolePassword, "000000",
                       first.Result().checked_token);
  Outcome w = RunTask(wrong);
  EXPECT_NE(w.code, 0);
  EXPECT_FALSE(w.message.empty());

  const std::string code =
      testsupport::FileServiceProcess::TotpCode(testsupport::kConsoleTotpSecret, std::time(nullptr));
  AdminLoginTask second(AdminLoginTask::SecondStep{}, testsupport::kConsoleUser, testsupport::kConsolePassword, code,
                        first.Result().checked_token);
  Outcome s = RunTask(second);
  ASSERT_EQ(s.code, 0) << s.message;
  std::string kept;
  ASSERT_TRUE(GetGcContainer()->GetString(GC_ID_ADMIN_LOGIN_TEXT, kept));
  EXPECT_EQ(kept, second.Result().login_token);
  SystemContext ctx;
  std::string error;
  ASSERT_TRUE(LoadSystemContext(ctx, error)) << error;
  EXPECT_EQ(ctx.account, testsupport::kConsoleUser);
  EXPECT_EQ(ctx.domain_id, "demo");
  const std::string logs = AllLogs();
  EXPECT_EQ(logs.find(testsupport::kConsolePassword), std::string::npos);
  EXPECT_EQ(logs.find(code), std::string::npos);
}

TEST_F(LoginTasks, ACaptchaIdThatIsNoPlainShortNameIsRefused) {
  for (const char* body :
       {R"({"id":"../../../escape","expires_in":300})", R"({"id":"abcdefghijklmnopqrstu","expires_in":300})"}) {
    ASSERT_TRUE(fs.ForceStatusBody("/i/captcha/app/captchas", 201, body));
    CIndifyCodeGetTask captcha;
    Outcome o = RunTask(captcha);
    EXPECT_EQ(o.code, 14) << body;
    EXPECT_TRUE(captcha.CaptchaId().empty());
    EXPECT_EQ(fs.Counter("/i/captcha/app/images"), 0);
  }
}
