// The login form headless against the stand-in: each mode logs in, errors
// show in "errortip", a remembered token logs in by itself, and a
// "DualFactor" answer is finished through the QR view and its guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include "AppSettings.h"
#include "ErrorText.h"
#include "ImageUI.h"
#include "KerberosRealm.h"
#include "LoginFormTestSupport.h"
#include "SquidProxy.h"
#include "StringHelper.h"
#include "SystemContext.h"
#include "TextFitCheck.h"
#include "UserItem.h"
#include "WebTokenCache.h"
#include "ui/UISurface.h"

using namespace logintest;

namespace {

class LoginForm : public LoginFormTest {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    LoginFormTest::SetUp();
  }
  // Types the user login of the seeded user and presses the button.
  static void TypeUserLogin(CLoginDlgEx* f, const std::wstring& password) {
    Type(f, L"edituser", L"demo");
    Type(f, L"editpwd", password);
    Type(f, L"editdomain", L"demo");
    Click(f, L"btnlogin");
  }
  static bool Enabled(CLoginDlgEx* f) { return Find(f, L"btnlogin")->IsEnabled(); }
  // In each language a user login ends with `expected()` (words of the
  // language loaded) in the error tip, in full; the form is saved as
  // login-<language>-<shot>.png.
  void ExpectEachLanguageSays(const std::function<std::wstring()>& expected, const std::string& shot) {
    for (const std::string language : {"zh-cn", "english"}) {
      SCOPED_TRACE(language);
      ASSERT_TRUE(DuiLib::CResourceUI::Default().SetResourceZipFile(
          std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
      LoadStrings(language);
      const std::wstring text = expected();
      auto* f = new CLoginDlgEx();
      std::vector<std::string> problems;
      driver_->Post([&] { TypeUserLogin(f, L"demo123"); });
      When(
          f, [&] { return Enabled(f) && !TextOf(f, L"errortip").empty(); },
          [&] {
            EXPECT_EQ(WideToUtf8(TextOf(f, L"errortip")), WideToUtf8(text));
            textfit::Checker checker(f->GetPaintManager(), language + " " + shot, language == "zh-cn");
            checker.CheckForm();
            problems = checker.problems();
            DuiLib::SaveWindowPng(f->GetPaintManager(),
                                  std::string(CORVANTA_BIN_DIR) + "/../login-" + language + "-" + shot + ".png");
            f->EndModal(3);
          },
          30000);
      EXPECT_EQ(f->DoModal(nullptr, L"login"), 3);
      std::string all;
      for (const auto& p : problems) all += "  " + p + "\n";
      EXPECT_TRUE(problems.empty()) << all;
    }
  }
  // How far the logo with the title's text beside it (the logo alone while
  // the title is hidden) sits from the middle of the form.
  static int HeaderOffCentre(CLoginDlgEx* f) {
    f->GetPaintManager().UpdateLayout();
    const RECT logo = Find(f, L"logo")->GetPos();
    auto* title = static_cast<DuiLib::CLabelUI*>(Find(f, L"titleversion"));
    const int right = title->IsVisible() ? title->GetPos().left + title->MeasureText(9999).cx : logo.right;
    RECT client{};
    ::GetClientRect(f->GetHWND(), &client);
    return (logo.left + right) / 2 - (client.right - client.left) / 2;
  }
};

}  // namespace

TEST_F(LoginForm, AWrongPasswordShowsItsTextThenTheRightOneLogsIn) {
  auto* f = new CLoginDlgEx();
  const std::wstring wrong = DuiLib::CStringResourceUI::GetString(L"Err_CODE_ACCOUNT_NOT_EXISTS");
  bool sawRunning = false;
  driver_->Post([&] {
    // Empty domain first: no task starts.
    Type(f, L"edituser", L"demo");
    Type(f, L"editpwd", L"x");
    Click(f, L"btnlogin");
    EXPECT_EQ(TextOf(f, L"errortip"), DuiLib::CStringResourceUI::GetString(L"STR_LOGIN_DOMAIN_EMPTY"));
    TypeUserLogin(f, L"wrong-password");
    sawRunning = !Enabled(f) && TextOf(f, L"btnlogin") == DuiLib::CStringResourceUI::GetString(L"STR_LOGIN_RUNNING");
  });
  When(
      f, [&] { return Enabled(f) && TextOf(f, L"errortip").rfind(wrong, 0) == 0; },
      [&] {
        Find(f, L"chkauto")->SetVisible(true);
        static_cast<DuiLib::CCheckBoxUI*>(Find(f, L"chkauto"))->SetCheck(true, false);
        TypeUserLogin(f, L"demo123");
      });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 1);
  EXPECT_TRUE(sawRunning);
  EXPECT_EQ(GetLastUser(), L"demo");
  EXPECT_EQ(GetCommonValue(L"AutoLogin"), L"1");
  EXPECT_EQ(GetCommonValue(L"last_used_dns"), L"demo");
  EXPECT_FALSE(CUserContext::GetInstance().getToken().empty());
  SystemContext ctx;
  std::string error;
  ASSERT_TRUE(LoadSystemContext(ctx, error)) << error;
  EXPECT_EQ(ctx.account, "demo");
  EXPECT_EQ(ctx.domain_id, "demo");
}

TEST_F(LoginForm, ARememberedTokenLogsInByItselfAndAnExpiredOneAsksForThePassword) {
  SetLastUser(L"demo", GetIniAppSettings());
  ASSERT_EQ(SetCommonValue(L"AutoLogin", L"1"), 0);
  const std::string token = fs.Login("demo", "demo123");
  ASSERT_EQ(SetUserToken(L"demo", Utf8ToWide(Base64Encode(token))), 0);
  ASSERT_EQ(SetUserTokenExpireTime(L"demo", std::to_wstring(std::time(nullptr) + 3600)), 0);
  // Never kept in the clear.
  EXPECT_EQ(testsupport::ReadAll(ConfigFolder() + "registry.json").find(Base64Encode(token)), std::string::npos);
  {
    auto* f = new CLoginDlgEx();
    EXPECT_EQ(f->DoModal(nullptr, L"login"), 1);
  }
  // The same token, expired at the server: the text, and the form waits.
  ASSERT_TRUE(fs.ExpireToken(token));
  CUserContext::GetInstance().Clear();
  auto* f = new CLoginDlgEx();
  bool checked = false;
  When(
      f, [&] { return Enabled(f) && !TextOf(f, L"errortip").empty(); },
      [&] {
        EXPECT_EQ(WideToUtf8(TextOf(f, L"errortip")), "由于长时间未登录，需要手动登录");
        checked = static_cast<DuiLib::CCheckBoxUI*>(Find(f, L"chkauto"))->GetCheck();
        f->EndModal(7);
      });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 7);
  EXPECT_TRUE(checked);
  // A caller that does not allow it: the token is not used.
  {
    ASSERT_EQ(SetUserToken(L"demo", Utf8ToWide(Base64Encode(fs.Login("demo", "demo123")))), 0);
    auto* g = new CLoginDlgEx();
    g->SetAutoLoginAllowed(false);
    When(
        g, [] { return true; },
        [&] {
          EXPECT_TRUE(Enabled(g));
          EXPECT_EQ(TextOf(g, L"editpwd"), L"");
          g->EndModal(8);
        });
    EXPECT_EQ(g->DoModal(nullptr, L"login"), 8);
  }
}

// A web start names no user (the controller hands the form only the token):
// the token's own user is logged in and remembered, whoever was remembered.
TEST_F(LoginForm, AWebStartLoginLeavesItsSessionInTheWebTokenCache) {
  ClearCachedWebTokens();
  const std::string web = fs.Login("demo", "demo123");
  ASSERT_FALSE(web.empty());
  SetLastUser(L"alice", GetIniAppSettings());
  auto* f = new CLoginDlgEx();
  f->SetWebStart(L"", web, "web-agent;1.0");
  // Should the form stay open with an error instead, its text is the failure.
  std::wstring tip;
  auto open = [] { return static_cast<CLoginDlgEx*>(CFormUI::FindFormByName(L"LoginDlgEx")); };
  driver_->PostWhen([&] { return open() != nullptr && Find(open(), L"btnlogin")->IsEnabled(); },
                    [&] {
                      tip = TextOf(open(), L"errortip");
                      open()->EndModal(-98);
                    },
                    20000);
  ASSERT_EQ(f->DoModal(nullptr, L"login"), 1) << WideToUtf8(tip);
  EXPECT_EQ(CUserContext::GetInstance().getUsrName(), "demo");
  EXPECT_EQ(GetLastUser(), L"demo");
  SystemContext ctx;
  std::string error;
  ASSERT_TRUE(LoadSystemContext(ctx, error)) << error;
  EXPECT_EQ(ctx.account, "demo");
  const std::string session = CUserContext::GetInstance().getToken();
  ASSERT_FALSE(session.empty());
  // Answered from the cache, not exchanged again.
  ASSERT_TRUE(fs.ForceCode("/v1/account/auth/refresh_token", 5000, -1));
  EXPECT_EQ(GetCachedWebToken(web, "device-1"), session);
  ClearCachedWebTokens();
}

TEST_F(LoginForm, AdministratorWithCaptchaAndTheOneTimeCodeStep) {
  auto* f = new CLoginDlgEx();
  std::wstring firstPicture;
  driver_->Post([&] {
    Click(f, L"switch_login_type");
    EXPECT_EQ(f->Mode(), 1);
    EXPECT_TRUE(Find(f, L"IndifyCode_part")->IsVisible());
    EXPECT_FALSE(Find(f, L"domain_part")->IsVisible());
  });
  When(
      f, [&] { return !f->CaptchaId().empty(); },
      [&] {
        firstPicture = f->CaptchaPicture();
        EXPECT_TRUE(static_cast<CImageUI*>(Find(f, L"indifyCodePic"))->HasImage());
        // Two characters are refused before any request.
        Type(f, L"edituser", Utf8ToWide(testsupport::kConsoleUser));
        Type(f, L"editpwd", Utf8ToWide(testsupport::kConsolePassword));
        Type(f, L"indifyCodeEdit", L"12");
        Click(f, L"btnlogin");
        EXPECT_EQ(TextOf(f, L"errortip"), DuiLib::CStringResourceUI::GetString(L"STR_INDIFY_CODE_ERROR"));
        // A click on the picture fetches another one.
        ::PostMessage(f->GetHWND(), WM_UM_IMAGE_CLICKED, 0, 0);
      });
  std::string secondId;
  When(
      f, [&] { return !f->CaptchaPicture().empty() && f->CaptchaPicture() != firstPicture; },
      [&] {
        EXPECT_FALSE(std::filesystem::exists(WideToUtf8(firstPicture)));  // the old picture is gone
        secondId = f->CaptchaId();
        Type(f, L"indifyCodeEdit", Utf8ToWide(fs.CaptchaAnswer(secondId)));
        Click(f, L"btnlogin");
      });
  When(
      f, [&] { return f->Mode() == 2 && Enabled(f); },
      [&] {
        EXPECT_FALSE(Find(f, L"IndifyCode_part")->IsVisible());
        EXPECT_TRUE(static_cast<DuiLib::CEditUI*>(Find(f, L"edituser"))->IsReadOnly());
        const std::string code =
            testsupport::FileServiceProcess::TotpCode(testsupport::kConsoleTotpSecret, std::time(nullptr));
        Type(f, L"editpwd", Utf8ToWide(code));
        Click(f, L"btnlogin");
      });
  const std::wstring lastUserBefore = GetLastUser();
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 1);
  EXPECT_EQ(GetCommonValue(L"AutoLogin"), L"0");
  EXPECT_EQ(WideToUtf8(GetCommonValue(L"Last_Admin")), testsupport::kConsoleUser);
  EXPECT_EQ(GetLastUser(), lastUserBefore);
  const std::string logs = AllLogs();
  EXPECT_EQ(logs.find(testsupport::kConsolePassword), std::string::npos);
}

TEST_F(LoginForm, ADualFactorAnswerIsFinishedThroughTheQrView) {
  ASSERT_TRUE(DualFactor("demo", true));
  auto* f = new CLoginDlgEx();
  std::string scene;
  driver_->Post([&] { TypeUserLogin(f, L"demo123"); });
  When(
      f, [&] { return f->IsFactorView() && static_cast<CImageUI*>(Find(f, L"QRCodePic"))->HasImage(); },
      [&] {
        EXPECT_FALSE(Find(f, L"input_part")->IsVisible());
        EXPECT_TRUE(Find(f, L"btnback")->IsVisible());
        EXPECT_FALSE(Find(f, L"RESET_IP")->IsVisible());
        EXPECT_LE(std::abs(HeaderOffCentre(f)), 2);
        const std::wstring picture = static_cast<CImageUI*>(Find(f, L"QRCodePic"))->GetImagePath();
        EXPECT_EQ(WideToUtf8(picture).rfind(home.file("Data/QRCode/"), 0), 0u);
        scene = CUserContext::GetInstance().GetQRCode();
        // The picture carries the scene id (read back by zbarimg when present).
        if (std::system("command -v zbarimg >/dev/null 2>&1") == 0) {
          const std::string cmd = "zbarimg --quiet --raw '" + WideToUtf8(picture) + "'";
          std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), &pclose);
          char buf[256] = {0};
          ASSERT_NE(fgets(buf, sizeof buf, p.get()), nullptr);
          EXPECT_EQ(std::string(buf), scene + "\n");
        }
        f->GetPaintManager().UpdateLayout();
        EXPECT_TRUE(DuiLib::SaveWindowPng(f->GetPaintManager(), std::string(CORVANTA_BIN_DIR) + "/../login-qr.png"));
        // The guard keeps polling until the scene is approved.
        EXPECT_TRUE(ApproveScene(scene));
      });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 1);
  EXPECT_FALSE(scene.empty());
  EXPECT_GE(fs.Counter("/v1/account/dual/factor/polling/auth/check"), 1);
  SystemContext ctx;
  std::string error;
  ASSERT_TRUE(LoadSystemContext(ctx, error)) << error;
  EXPECT_EQ(ctx.token, CUserContext::GetInstance().getToken());
}

TEST_F(LoginForm, ClosingTheQrViewDoesNotWaitForThePollAndDropsItsAnswer) {
  ASSERT_TRUE(DualFactor("demo", true));
  // Every poll takes 3 s at the stand-in.
  ASSERT_TRUE(fs.Delay("/v1/account/dual/factor/polling/auth/check", 3000, -1));
  auto* f = new CLoginDlgEx();
  std::chrono::steady_clock::time_point closed;
  driver_->Post([&] { TypeUserLogin(f, L"demo123"); });
  When(
      f, [&] { return f->IsFactorView() && fs.Counter("/v1/account/dual/factor/polling/auth/check") >= 1; },
      [&] {
        closed = std::chrono::steady_clock::now();
        f->Close();
      });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 2);
  formtest::Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_TRUE(CFormUI::GetFormList().empty());
  // The form went while the poll was still under way.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  JoinWork();
  // Its answer, when it came, changed nothing on a form that is gone.
  formtest::Pump(nullptr, 50);
  EXPECT_TRUE(CFormUI::GetFormList().empty());
}

TEST_F(LoginForm, SnapshotOfTheUserLogin) {
  ASSERT_EQ(SetCommonValue(L"last_used_dns", L"demo"), 0);
  SetLastUser(L"demo", GetIniAppSettings());
  auto* f = new CLoginDlgEx();
  std::string path = std::string(CORVANTA_BIN_DIR) + "/../login-form.png";
  bool saved = false;
  driver_->Post([&] {
    f->GetPaintManager().UpdateLayout();
    saved = DuiLib::SaveWindowPng(f->GetPaintManager(), path);
    f->EndModal(3);
  });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 3);
  EXPECT_TRUE(saved);

  // With a default company the domain row goes and the form is 600 x 400.
  ASSERT_EQ(SetCommonValue(L"default_domain", L"true"), 0);
  ASSERT_EQ(SetCommonValue(L"domain_name", L"demo"), 0);
  auto* g = new CLoginDlgEx();
  driver_->Post([&] {
    EXPECT_TRUE(g->IsDefaultDomain());
    EXPECT_FALSE(Find(g, L"domain_part")->IsVisible());
    RECT rc{};
    ::GetClientRect(g->GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 600);
    EXPECT_EQ(rc.bottom - rc.top, 400);
    g->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(g->GetPaintManager(),
                                      std::string(CORVANTA_BIN_DIR) + "/../login-form-default-domain.png"));
    // The hidden domain field is not asked for; the company sent is the default.
    Type(g, L"edituser", L"demo");
    Type(g, L"editpwd", L"demo123");
    Type(g, L"editdomain", L"");
    Click(g, L"btnlogin");
  });
  EXPECT_EQ(g->DoModal(nullptr, L"login"), 1);
}

TEST_F(LoginForm, RememberedRowsTheirDeleteButtonAndTheirSelection) {
  SetLastUser(L"alice", GetIniAppSettings());
  SetLastUser(L"demo", GetIniAppSettings());
  auto* f = new CLoginDlgEx();
  driver_->Post([&] {
    auto* combo = static_cast<DuiLib::CComboUI*>(Find(f, L"combouser"));
    ASSERT_EQ(combo->GetCount(), 2);
    EXPECT_TRUE(combo->IsEnabled());
    auto* row = dynamic_cast<CUserItem*>(combo->GetItemAt(0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetText(), L"demo");  // the last user first
    ASSERT_NE(row->DeleteButton(), nullptr);
    row->SetPos({0, 0, 200, 30});
    DuiLib::TEventUI ev{};
    ev.Type = DuiLib::UIEVENT_MOUSEENTER;
    row->DoEvent(ev);
    EXPECT_TRUE(row->DeleteButton()->IsVisible());
    EXPECT_TRUE(row->IsHot());
    row->SetPos({0, 0, 200, 30});  // lays the shown button out
    // Onto the delete button: the row stays hot.
    RECT del = row->DeleteButton()->GetPos();
    ev.Type = DuiLib::UIEVENT_MOUSELEAVE;
    ev.ptMouse = {(del.left + del.right) / 2, (del.top + del.bottom) / 2};
    row->DoEvent(ev);
    EXPECT_TRUE(row->DeleteButton()->IsVisible());
    EXPECT_TRUE(row->IsHot());
    ev.ptMouse = {-10, -10};
    row->DoEvent(ev);
    EXPECT_FALSE(row->DeleteButton()->IsVisible());
    EXPECT_FALSE(row->IsHot());
    // Choosing a row puts its name into the account field.
    combo->SelectItem(1);
    EXPECT_EQ(TextOf(f, L"edituser"), L"alice");
    EXPECT_EQ(combo->GetCurSel(), -1);
    f->EndModal(4);
  });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 4);
}

TEST_F(LoginForm, ChangingTheServerWhileALoginRunsDropsItsLateAnswer) {
  ASSERT_TRUE(fs.Delay("/v1/account/login", 800));
  auto* f = new CLoginDlgEx();
  driver_->Post([&] {
    TypeUserLogin(f, L"demo123");
    Click(f, L"RESET_IP");
  });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), -1);
  formtest::Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
  JoinWork();  // the login ends after the form
  formtest::Pump(nullptr, 50);
  EXPECT_TRUE(CFormUI::GetFormList().empty());
}

// With a remembered account the account drop-down is enabled, yet Tab from
// the account goes straight to the password, so what is typed next lands
// there; then the auto-login box, the login button and the links, in both
// layouts of the form.
TEST_F(LoginForm, TabGoesFromTheAccountToThePasswordThenTheBoxTheButtonAndTheLinks) {
  SetLastUser(L"demo", GetIniAppSettings());
  struct Case {
    bool defaultDomain;
    std::vector<std::wstring> chain;
  };
  const std::vector<Case> cases = {
      {false,
       {L"edituser", L"editpwd", L"editdomain", L"chkauto", L"btnlogin", L"forgetPwd", L"switch_login_type",
        L"RESET_IP", L"btnclose", L"edituser"}},
      {true,
       {L"edituser", L"editpwd", L"chkauto", L"btnlogin", L"forgetPwd", L"switch_login_type", L"RESET_IP", L"btnclose",
        L"edituser"}},
  };
  SetCommonValue(L"domain_name", L"demo");
  for (const Case& c : cases) {
    SetCommonValue(L"default_domain", c.defaultDomain ? L"true" : L"false");
    auto* f = new CLoginDlgEx();
    std::vector<std::wstring> chain;
    std::wstring password;
    auto focused = [f] {
      DuiLib::CControlUI* c = f->GetPaintManager().GetFocus();
      return c != nullptr ? std::wstring(c->GetName()) : std::wstring(L"-");
    };
    driver_->Post([&] {
      EXPECT_TRUE(Find(f, L"combouser")->IsEnabled());
      Find(f, L"edituser")->SetFocus();
      // Tab and the keys after it go through the form's own loop, as typed.
      ::PostMessage(f->GetHWND(), WM_KEYDOWN, VK_TAB, 0);
      for (wchar_t ch : std::wstring(L"pw")) ::PostMessage(f->GetHWND(), WM_CHAR, ch, 0);
    });
    driver_->Post([&] {
      password = TextOf(f, L"editpwd");
      Find(f, L"edituser")->SetFocus();
    });
    for (size_t i = 0; i < c.chain.size(); ++i) {
      driver_->Post([&] {
        chain.push_back(focused());
        ::PostMessage(f->GetHWND(), WM_KEYDOWN, VK_TAB, 0);
      });
    }
    driver_->Post([f] { f->EndModal(3); });
    EXPECT_EQ(f->DoModal(nullptr, L"login"), 3);
    EXPECT_EQ(password, L"pw") << "default domain " << c.defaultDomain;
    EXPECT_EQ(chain, c.chain) << "default domain " << c.defaultDomain;
  }
}

// The remembered accounts drop under the whole account field, each name in
// full, and the row under the pointer is drawn highlighted with its name
// still readable (white on the highlight, never white on white).
TEST_F(LoginForm, TheAccountListDropsUnderTheWholeFieldAndItsHotRowStaysReadable) {
  SetLastUser(L"demo@a-rather-long-company-name.com", GetIniAppSettings());
  SetLastUser(L"demo", GetIniAppSettings());
  auto* f = new CLoginDlgEx();
  RECT drop{}, field{}, combo{}, window{};
  int nameWidth = 0;
  uint32_t hotBack = 0;
  int lightPixels = 0;
  DuiLib::CComboUI* list = nullptr;
  driver_->Post([&] {
    f->GetPaintManager().UpdateLayout();
    ::GetWindowRect(f->GetHWND(), &window);
    field = Find(f, L"edituser")->GetPos();
    combo = Find(f, L"combouser")->GetPos();
    list = static_cast<DuiLib::CComboUI*>(Find(f, L"combouser"));
    Click(f, L"combouser");  // runs the drop box until a later step closes it
  });
  When(
      f, [&] { return list != nullptr && list->GetDropWindow() != nullptr; },
      [&] {
        ::GetWindowRect(list->GetDropWindow(), &drop);
        DuiLib::CControlUI* row = list->GetItemAt(0);
        auto* name = static_cast<DuiLib::CContainerUI*>(row)->FindSubControl(L"item_user");
        nameWidth =
            DuiLib::CRenderEngine::GetTextSize(row->GetManager(), name->GetText(), -1, DuiLib::DT_SINGLELINE).cx;
        RECT rc = row->GetPos();
        ::SendMessage(list->GetDropWindow(), WM_MOUSEMOVE, 0,
                      MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2));
        auto surface = DuiLib::RenderWindow(*row->GetManager());
        hotBack = surface->GetPixel(rc.left + 3, (rc.top + rc.bottom) / 2);
        RECT text = name->GetPos();
        // Light strokes of the name on the highlight.
        for (int x = text.left; x < text.right; ++x)
          for (int y = text.top; y < text.bottom; ++y) {
            const uint32_t p = surface->GetPixel(x, y);
            if (((p >> 16) & 0xFF) > 0xE0 && ((p >> 8) & 0xFF) > 0xE0 && (p & 0xFF) > 0xE0) ++lightPixels;
          }
        ::PostMessage(list->GetDropWindow(), WM_KEYDOWN, VK_ESCAPE, 0);
      });
  When(
      f, [&] { return list->GetDropWindow() == nullptr; }, [f] { f->EndModal(3); });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 3);
  EXPECT_EQ(drop.left, window.left + field.left);  // under the whole field ...
  EXPECT_EQ(drop.right, window.left + combo.right);
  EXPECT_GT(drop.right - drop.left, nameWidth + 8);  // ... and every name in full
  EXPECT_NE(hotBack & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_GT(lightPixels, 10);
}

// Each mode of the form in both languages, with the texts the form sets
// itself: every text fits, is resolved, and (in English) is English.
TEST_F(LoginForm, EveryModeReadsInFullInBothLanguages) {
  for (const std::string language : {"zh-cn", "english"}) {
    ASSERT_TRUE(DuiLib::CResourceUI::Default().SetResourceZipFile(
        std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
    LoadStrings(language);
    auto* f = new CLoginDlgEx();
    std::vector<std::string> problems;
    auto check = [&](const std::string& mode) {
      textfit::Checker checker(f->GetPaintManager(), language + " " + mode, language == "zh-cn");
      checker.CheckForm();
      checker.CheckTitlesLevel();
      problems.insert(problems.end(), checker.problems().begin(), checker.problems().end());
      if (std::abs(HeaderOffCentre(f)) > 2)
        problems.push_back(mode + ": the logo and title sit " + std::to_string(HeaderOffCentre(f)) +
                           " px off the middle");
      std::string file = mode;
      std::replace(file.begin(), file.end(), ' ', '-');
      DuiLib::SaveWindowPng(f->GetPaintManager(),
                            std::string(CORVANTA_BIN_DIR) + "/../login-" + language + "-" + file + ".png");
    };
    driver_->Post([&] {
      check("user login");
      Click(f, L"switch_login_type");
      // Checking the user login left the captcha field of this mode alone.
      EXPECT_TRUE(Find(f, L"indifyCodeEdit")->IsVisible());
      check("administrator login");
      ::PostMessage(f->GetHWND(), CLoginDlgEx::WM_UM_LOGIN_NEED_MFA, 0, 0);
    });
    When(
        f, [&] { return f->Mode() == 2; },
        [&] {
          check("one-time code");
          f->EndModal(3);
        });
    EXPECT_EQ(f->DoModal(nullptr, L"login"), 3);
    std::string all;
    for (const auto& p : problems) all += "  " + p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
  }
}

// A server whose certificate the program cannot trust (as behind a proxy
// that inspects TLS with an authority of its own): the login ends at once
// and the form says so, naming the host and why, in full in either
// language; nothing reaches the server.
TEST_F(LoginForm, AnUntrustedCertificateIsSaidWithItsHostAndWhy) {
  testsupport::FileServiceOptions options;
  options.tls = true;
  testsupport::FileServiceProcess tls(options);
  ASSERT_TRUE(tls.ok()) << tls.error();
  ASSERT_EQ(SetCommonValue(L"ServerApiAddress", Utf8ToWide(tls.api_host())), 0);
  GLobalData::GetInstance().SetUseHttps(true);
  const std::wstring host = L"127.0.0.1:" + std::to_wstring(tls.port());
  ExpectEachLanguageSays(
      [&] {
        return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CERT_UNTRUSTED_FMT").c_str(), host.c_str(),
                             DuiLib::CStringResourceUI::GetString(L"STR_CERT_WHY_ISSUER").c_str());
      },
      "untrusted");
  EXPECT_TRUE(CUserContext::GetInstance().getToken().empty());
  EXPECT_EQ(tls.Counter("/v2/server/info"), 0);
  EXPECT_EQ(tls.Counter("/v1/account/login"), 0);
}

// A gateway in front of the server answers the login with a maintenance
// page of its own (200, HTML) over HTTPS checked for the server's name: the
// page is the server's answer, not a network's in between, and the form
// says that the server is not answering normally, in full in either
// language. Over plain HTTP, where anyone between could have sent it, the
// same page stays an answer that cannot be read.
TEST_F(LoginForm, AMaintenancePageOverVerifiedTlsIsSaidAsTheServerNotAnswering) {
  const std::string kPage = "<!DOCTYPE html><html><head><title>Maintenance</title></head><body>Back soon</body></html>";
  testsupport::FileServiceOptions options;
  options.tls = true;
  testsupport::FileServiceProcess tls(options);
  ASSERT_TRUE(tls.ok()) << tls.error();
  ASSERT_EQ(SetCommonValue(L"ServerApiAddress", Utf8ToWide(tls.api_host())), 0);
  GLobalData::GetInstance().SetUseHttps(true);
  GLobalData::GetInstance().SetCaFile(tls.ca_file());
  ASSERT_TRUE(tls.ForceStatusBody("/v1/account/login", 200, kPage, -1));
  ExpectEachLanguageSays([] { return DuiLib::CStringResourceUI::GetString(L"STR_SERVER_PAGE"); }, "maintenance");
  GLobalData::GetInstance().SetCaFile("");
  EXPECT_TRUE(CUserContext::GetInstance().getToken().empty());

  ASSERT_EQ(SetCommonValue(L"ServerApiAddress", Utf8ToWide(fs.api_host())), 0);
  GLobalData::GetInstance().Reset();  // the hosts of the first server go
  GLobalData::GetInstance().SetUseHttps(false);
  GLobalData::GetInstance().SetUserAgent("login-test;1.0");
  ASSERT_TRUE(fs.ForceStatusBody("/v1/account/login", 200, kPage, -1));
  ExpectEachLanguageSays([] { return DuiLib::CStringResourceUI::GetString(L"Err_CODE_Server_Unknown"); },
                         "page-over-http");
}

// The computer's clock two days behind the server's certificate (one of the
// trusted CA whose validity begins two days from now): the login ends at
// once and the form says that the certificate is not valid yet and that
// the computer's clock may be wrong, with the computer's date, in full in
// either language.
TEST_F(LoginForm, ACertificateNotValidYetSaysTheClockMayBeWrongWithItsDate) {
  constexpr long kDay = 24 * 3600;
  const std::string certs = home.file("future-certs");
  ASSERT_TRUE(testsupport::FileServiceProcess::MakeTestCerts(certs));
  ASSERT_TRUE(testsupport::FileServiceProcess::MakeServerCert(certs, "future", 9, "IP:127.0.0.1,DNS:localhost",
                                                              2 * kDay, 30 * kDay));
  testsupport::FileServiceOptions options;
  options.extra_args = {"--tls", certs + "/future.pem", certs + "/future.key"};
  testsupport::FileServiceProcess tls(options);
  ASSERT_TRUE(tls.ok()) << tls.error();
  ASSERT_EQ(SetCommonValue(L"ServerApiAddress", Utf8ToWide(tls.api_host())), 0);
  GLobalData::GetInstance().SetUseHttps(true);
  GLobalData::GetInstance().SetCaFile(certs + "/ca.pem");
  const std::wstring host = L"127.0.0.1:" + std::to_wstring(tls.port());
  const time_t now = std::time(nullptr);
  struct tm local {};
  char today[16] = {0};
  ASSERT_TRUE(localtime_r(&now, &local) != nullptr && std::strftime(today, sizeof today, "%Y-%m-%d", &local) > 0);
  ExpectEachLanguageSays(
      [&] {
        const std::wstring why = FormatStringW(
            DuiLib::CStringResourceUI::GetString(L"STR_CERT_WHY_NOT_YET_VALID_FMT").c_str(), Utf8ToWide(today).c_str());
        return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CERT_UNTRUSTED_FMT").c_str(), host.c_str(),
                             why.c_str());
      },
      "not-yet-valid");
  GLobalData::GetInstance().SetCaFile("");
  EXPECT_TRUE(CUserContext::GetInstance().getToken().empty());
  EXPECT_EQ(tls.Counter("/v1/account/login"), 0);
}

// A company proxy that asks for Digest (Debian's squid), met through
// https_proxy: with a wrong password the login ends at once and the form
// says the proxy's user or password is wrong, in full in either language;
// with the right one the login passes through it, and no request ever
// carried the password in clear.
TEST_F(LoginForm, AProxyAskingForDigestIsAnsweredAndAWrongPasswordIsSaidAsSuch) {
  const std::string user = "alice", password = "proxy-pass-7Qz";
  testsupport::SquidProxy proxy(testsupport::SquidProxy::kDigest, user, password);
  if (!proxy.ok()) GTEST_SKIP() << proxy.why();
  testsupport::FileServiceOptions options;
  options.tls = true;
  testsupport::FileServiceProcess tls(options);
  ASSERT_TRUE(tls.ok()) << tls.error();
  ASSERT_EQ(SetCommonValue(L"ServerApiAddress", Utf8ToWide(tls.api_host())), 0);
  GLobalData::GetInstance().SetUseHttps(true);
  GLobalData::GetInstance().SetCaFile(tls.ca_file());
  ::setenv("https_proxy", proxy.url(user, password + "x").c_str(), 1);
  ExpectEachLanguageSays(
      [] {
        return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_PROXY_WRONG_CREDENTIALS_FMT").c_str(), 407);
      },
      "proxy-credentials");
  EXPECT_TRUE(CUserContext::GetInstance().getToken().empty());
  // The test's own calls to the stand-in go straight to it.
  ::unsetenv("https_proxy");
  EXPECT_EQ(tls.Counter("/v1/account/login"), 0);
  ::setenv("https_proxy", proxy.url(user, password).c_str(), 1);
  auto* f = new CLoginDlgEx();
  driver_->Post([&] { TypeUserLogin(f, L"demo123"); });
  // A login that fails says so and the form stays: it is ended then. The
  // session's token is asked first: once the form closed on success, only
  // the token is looked at.
  std::wstring failed;
  auto loggedIn = [] { return !CUserContext::GetInstance().getToken().empty(); };
  When(
      f, [&] { return loggedIn() || (Enabled(f) && !TextOf(f, L"errortip").empty()); },
      [&] {
        if (loggedIn()) return;
        failed = TextOf(f, L"errortip");
        f->EndModal(3);
      },
      30000);
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 1) << WideToUtf8(failed);
  ::unsetenv("https_proxy");
  GLobalData::GetInstance().SetCaFile("");
  EXPECT_FALSE(CUserContext::GetInstance().getToken().empty());
  EXPECT_EQ(tls.Counter("/v1/account/login"), 1);
  EXPECT_TRUE(proxy.WaitForRequest(" 200 \"Digest username=", std::chrono::seconds(20)));
  std::string all;
  for (const std::string& line : proxy.Requests()) all += line + "\n";
  EXPECT_EQ(all.find("Basic"), std::string::npos) << "the proxy password went in clear:\n" << all;
}

// A company proxy that signs users in by Kerberos only (squid's
// negotiate_kerberos_auth, a KDC of the test's own), named in https_proxy
// with no user: without a ticket the login ends at once and the form says,
// in full in either language, that the proxy wants a Kerberos sign-in and
// there is no ticket; after a kinit the login passes through it with the
// ticket.
TEST_F(LoginForm, AKerberosProxyWithoutATicketIsSaidAsSuchAndATicketSignsIn) {
  testsupport::KerberosRealm realm;
  if (!realm.ok()) GTEST_SKIP() << realm.why();
  testsupport::SquidProxy proxy(testsupport::SquidProxy::kNegotiate, "", "", &realm);
  if (!proxy.ok()) GTEST_SKIP() << proxy.why();
  testsupport::FileServiceOptions options;
  options.tls = true;
  testsupport::FileServiceProcess tls(options);
  ASSERT_TRUE(tls.ok()) << tls.error();
  ASSERT_EQ(SetCommonValue(L"ServerApiAddress", Utf8ToWide(tls.api_host())), 0);
  GLobalData::GetInstance().SetUseHttps(true);
  GLobalData::GetInstance().SetCaFile(tls.ca_file());
  const std::string cache = realm.Cache("user-cache");
  // Set for this test only, however it ends.
  struct Environment {
    Environment(const std::string& config, const std::string& cache, const std::string& proxy) {
      ::setenv("KRB5_CONFIG", config.c_str(), 1);
      ::setenv("KRB5CCNAME", cache.c_str(), 1);
      ::setenv("https_proxy", proxy.c_str(), 1);
    }
    ~Environment() {
      for (const char* name : {"https_proxy", "KRB5CCNAME", "KRB5_CONFIG"}) ::unsetenv(name);
    }
  };
  std::optional<Environment> environment(std::in_place, realm.config(), cache, proxy.url("", ""));
  ExpectEachLanguageSays(
      [] { return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_PROXY_NO_TICKET_FMT").c_str(), 407); },
      "proxy-kerberos");
  EXPECT_TRUE(CUserContext::GetInstance().getToken().empty());
  // The test's own call to the stand-in goes straight to it.
  environment.reset();
  EXPECT_EQ(tls.Counter("/v1/account/login"), 0);
  environment.emplace(realm.config(), cache, proxy.url("", ""));
  std::string why;
  ASSERT_TRUE(realm.Kinit(cache, std::chrono::hours(1), &why)) << why;
  auto* f = new CLoginDlgEx();
  driver_->Post([&] { TypeUserLogin(f, L"demo123"); });
  std::wstring failed;
  auto loggedIn = [] { return !CUserContext::GetInstance().getToken().empty(); };
  When(
      f, [&] { return loggedIn() || (Enabled(f) && !TextOf(f, L"errortip").empty()); },
      [&] {
        if (loggedIn()) return;
        failed = TextOf(f, L"errortip");
        f->EndModal(3);
      },
      30000);
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 1) << WideToUtf8(failed);
  environment.reset();
  GLobalData::GetInstance().SetCaFile("");
  EXPECT_FALSE(CUserContext::GetInstance().getToken().empty());
  EXPECT_EQ(tls.Counter("/v1/account/login"), 1);
  EXPECT_TRUE(proxy.WaitForRequest(" 200 \"Negotiate ", std::chrono::seconds(20)));
}

// A CA file the settings name that cannot be used: the login ends at once
// and the form names the file and why, in full in either language; nothing
// reaches the server.
TEST_F(LoginForm, AnUnusableCaFileIsSaidWithTheFileAndWhy) {
  testsupport::FileServiceOptions options;
  options.tls = true;
  testsupport::FileServiceProcess tls(options);
  ASSERT_TRUE(tls.ok()) << tls.error();
  ASSERT_EQ(SetCommonValue(L"ServerApiAddress", Utf8ToWide(tls.api_host())), 0);
  GLobalData::GetInstance().SetUseHttps(true);
  const std::string file = home.file("company-ca.pem");
  testsupport::WriteAll(file, "");
  GLobalData::GetInstance().SetCaFile(file);
  ExpectEachLanguageSays(
      [&] {
        return FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CA_FILE_UNUSABLE_WHY_FMT").c_str(),
                             Utf8ToWide(file).c_str(),
                             DuiLib::CStringResourceUI::GetString(L"STR_CA_FILE_WHY_EMPTY").c_str());
      },
      "ca-file");
  GLobalData::GetInstance().SetCaFile("");
  EXPECT_TRUE(CUserContext::GetInstance().getToken().empty());
  EXPECT_EQ(tls.Counter("/v2/server/info"), 0);
  EXPECT_EQ(tls.Counter("/v1/account/login"), 0);
}

// The administrator as a new user meets the form: the e-mail address the
// field asks for; each failure says what went wrong and comes with a fresh
// captcha (the console uses one up with every attempt); a wrong one-time
// code keeps the second step and says so.
TEST_F(LoginForm, AdministratorFailuresSayWhatWentWrongAndEveryUsedCaptchaIsReplaced) {
  const std::wstring email = L"console-admin@example.test";
  auto* f = new CLoginDlgEx();
  auto text = [](const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); };
  std::string used;
  std::vector<std::wstring> tips;
  driver_->Post([&] {
    Click(f, L"switch_login_type");
    EXPECT_EQ(static_cast<DuiLib::CEditUI*>(Find(f, L"edituser"))->GetPromptText(), text(L"STR_PROMPT_INPUT_EMAIL"));
  });
  auto attempt = [&](const std::wstring& password, bool rightAnswer) {
    used = f->CaptchaId();
    const std::string answer = fs.CaptchaAnswer(used);
    Type(f, L"edituser", email);
    Type(f, L"editpwd", password);
    Type(f, L"indifyCodeEdit", Utf8ToWide(rightAnswer ? answer : (answer == "1234" ? "4321" : "1234")));
    Click(f, L"btnlogin");
  };
  auto answered = [&] { return Enabled(f) && !f->CaptchaId().empty() && f->CaptchaId() != used; };
  When(
      f, [&] { return !f->CaptchaId().empty(); }, [&] { attempt(Utf8ToWide(testsupport::kConsolePassword), false); });
  When(f, answered, [&] {
    tips.push_back(TextOf(f, L"errortip"));
    attempt(L"not-the-password", true);
  });
  When(f, answered, [&] {
    tips.push_back(TextOf(f, L"errortip"));
    attempt(Utf8ToWide(testsupport::kConsolePassword), true);
  });
  When(
      f, [&] { return f->Mode() == 2 && Enabled(f); },
      [&] {
        const std::string now =
            testsupport::FileServiceProcess::TotpCode(testsupport::kConsoleTotpSecret, std::time(nullptr));
        Type(f, L"editpwd", now == "000000" ? L"111111" : L"000000");
        Click(f, L"btnlogin");
      });
  When(
      f, [&] { return f->Mode() == 2 && Enabled(f) && !TextOf(f, L"errortip").empty(); },
      [&] {
        tips.push_back(TextOf(f, L"errortip"));
        Type(
            f, L"editpwd",
            Utf8ToWide(testsupport::FileServiceProcess::TotpCode(testsupport::kConsoleTotpSecret, std::time(nullptr))));
        Click(f, L"btnlogin");
      });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 1);
  EXPECT_EQ(tips, (std::vector<std::wstring>{text(L"Err_CODE_Err_ERROR_INDIFY_CDOE"), text(L"Err_CODE_ACCOUNT_PWD_ERR"),
                                             text(L"Err_CODE_Err_MFA_CODE_WRONG")}));
  EXPECT_EQ(GetCommonValue(L"Last_Admin"), email);
}

// While the user reaches for the phone the form asks about once a second
// (the stand-in answers each poll at once), and a waiting poll is no error
// in the log.
TEST_F(LoginForm, TheQrViewPollsAboutOnceASecondAndAWaitingPollIsNoError) {
  ASSERT_TRUE(DualFactor("demo", true));
  const std::string check = "/v1/account/dual/factor/polling/auth/check";
  auto* f = new CLoginDlgEx();
  int64_t first = 0, later = 0;
  std::string scene;
  std::chrono::steady_clock::time_point start;
  driver_->Post([&] { TypeUserLogin(f, L"demo123"); });
  When(
      f, [&] { return f->IsFactorView() && fs.Counter(check) >= 1; },
      [&] {
        first = fs.Counter(check);
        start = std::chrono::steady_clock::now();
      });
  When(
      f, [&] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(3500); },
      [&] {
        later = fs.Counter(check);
        scene = CUserContext::GetInstance().GetQRCode();
        EXPECT_TRUE(ApproveScene(scene));
      });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 1);
  // 3.5 s: three or four more polls, not thirty.
  EXPECT_GE(later - first, 2);
  EXPECT_LE(later - first, 5);
  const std::string logs = AllLogs();
  EXPECT_EQ(logs.find("接口返回数据错误"), std::string::npos);
  EXPECT_EQ(logs.find("waiting for the second factor"), std::string::npos);
}
