// The program's web windows on the recording back-end (headless): the
// browser control and its handler, the web panels with their host object,
// the web client opener and the welcome page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "AppGlobals.h"
#include "AppTestSupport.h"
#include "CefWebCtrl.h"
#include "FormTestSupport.h"
#include "LogTools.h"
#include "OpenWebPageTask.h"
#include "StringHelper.h"
#include "TestData.h"
#include "WebPanels.h"
#include "WelcomePageDlg.h"
#include "context/GLobalData.h"
#include "session/UserContext.h"
#include "web/WebRuntime.h"
#include "web/WebView.h"

using formtest::Pump;
using testsupport::ReadAll;

namespace {

// The skin files are read unpacked from the source tree. SetUp points the shared resource object
// here before each test; the snapshot test at the end then changes over to the packed archive.
const std::string kSkinFolder = std::string(CORVANTA_SOURCE_DIR) + "/client/skin/common";

// Handles nothing itself, so whatever a test sees happen to a browser or panel comes from the code
// under test and not from the window beneath it.
LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(hwnd, msg, wParam, lParam); }

// The recording runtime starts once for the suite, while the host window is made anew for each
// test. The records of the back-end are shared by the whole process, so each test leaves them
// cleared; otherwise a check that no view exists yet would meet the views of an earlier test.
class WebWindowsTest : public apptest::AppHomeTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(web::InitializeRuntime(web::Backend::Recording)); }
  static void TearDownTestSuite() { web::ShutdownRuntime(); }
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    DuiLib::CResourceUI::Default().SetResourcePath(kSkinFolder);
    // A bare popup has no frame or caption, so its client area starts at its own screen origin,
    // 100,100. The position checks count on this when they add 100 to a control's layout.
    host_ = CreateWindowWithProc(&HostProc, 0, L"host", WS_POPUP | WS_VISIBLE, 0, 100, 100, 600, 400, nullptr, nullptr);
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    // The order matters: forms go first, then the host if a test has not destroyed it already,
    // then a short run of the message loop lets the pending closing work finish. Only after that
    // are the records cleared, so late closing cannot touch what the next test reads.
    formtest::CloseAllForms();
    if (IsWindow(host_)) DestroyWindow(host_);
    Pump(nullptr, 20);
    web::recording::Clear();
  }
  // Gives screen co-ordinates, whereas controls are laid out relative to their window.
  // Expectations therefore always add the origin of the owning window.
  static RECT WindowRectOf(HWND wnd) {
    RECT r{};
    GetWindowRect(wnd, &r);
    return r;
  }
  HWND host_ = nullptr;
};

// ---------------------------------------------------------------- browser control

TEST_F(WebWindowsTest, TheBrowserTakesTheLatestLayoutAndVisibilityAndFollowsTheControl) {
  CCefWebCtrl ctrl(host_, L"https://preview.test/doc?id=1");
  ASSERT_TRUE(ctrl.IsBrowserRequested());
  // Laid out and hidden before the browser exists.
  ctrl.SetPos(RECT{20, 50, 320, 250});
  // Hiding falls between two layouts to show that the later one replaces the place without undoing
  // the hidden state. The second rectangle is 430-30=400 by 360-60=300; a browser that kept the
  // first would be 300 by 200.
  ctrl.SetVisible(false);
  ctrl.SetPos(RECT{30, 60, 430, 360});
  // No messages have run since the constructor, so the request is made but the browser cannot be
  // there yet. This proves that the calls above really came before its creation.
  EXPECT_EQ(ctrl.GetHandler()->GetBrowser(), nullptr);
  ASSERT_TRUE(Pump([&] { return ctrl.GetHandler()->GetBrowser() != nullptr; }, 2000));
  web::WebViewPtr browser = ctrl.GetHandler()->GetBrowser();
  HWND wnd = browser->GetWindowHandle();
  RECT r = WindowRectOf(wnd);
  EXPECT_EQ(r.left, 100 + 30);  // the host's screen origin + the latest layout
  EXPECT_EQ(r.top, 100 + 60);
  EXPECT_EQ(r.right - r.left, 400);
  EXPECT_EQ(r.bottom - r.top, 300);
  EXPECT_FALSE(IsWindowVisible(wnd));

  // Once it exists, the browser window follows the control at once.
  ctrl.SetVisible(true);
  EXPECT_TRUE(IsWindowVisible(wnd));
  // In screen terms the left edge is 100+0=100 and the height 140-40=100. No messages are run
  // before the check, so the move has to happen inside SetPos itself.
  ctrl.SetPos(RECT{0, 40, 200, 140});
  r = WindowRectOf(wnd);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.bottom - r.top, 100);
  ctrl.SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(wnd));
  // Hidden with a hidden parent (a tab that is switched away) too.
  ctrl.SetVisible(true);
  // The control was shown again just before; without that step the window would still be hidden
  // from the earlier SetVisible(false) and this check would prove nothing.
  ctrl.SetInternVisible(false);
  EXPECT_FALSE(IsWindowVisible(wnd));

  web::recording::ViewRecord rec;
  ASSERT_TRUE(web::recording::FindView(browser->GetId(), rec));
  EXPECT_EQ(rec.navigations.front(), "https://preview.test/doc?id=1");
  // The control is a local object, so its browsers are closed and counted down to zero before it
  // leaves scope. Closing completes through the message loop, hence the wait.
  ctrl.GetHandler()->CloseAllBrowsers(true);
  ASSERT_TRUE(Pump([&] { return ctrl.GetHandler()->GetBrowserCount() == 0; }, 2000));
}

TEST_F(WebWindowsTest, ABrowserNeverLaidOutTakesTheHandlersInitialPlace) {
  CCefWebCtrl ctrl(host_, L"about:blank");
  // Nothing laid out: the handler's own initial place is used.
  ASSERT_TRUE(Pump([&] { return ctrl.GetHandler()->GetBrowser() != nullptr; }, 2000));
  HWND wnd = ctrl.GetHandler()->GetBrowser()->GetWindowHandle();
  RECT r = WindowRectOf(wnd);
  // SetPos was never called, so the 500 by 500 size and the visible state can only come from the
  // handler's defaults.
  EXPECT_EQ(r.right - r.left, 500);
  EXPECT_EQ(r.bottom - r.top, 500);
  EXPECT_TRUE(IsWindowVisible(wnd));
  ctrl.GetHandler()->CloseAllBrowsers(true);
  Pump([&] { return ctrl.GetHandler()->GetBrowserCount() == 0; }, 2000);
}

TEST_F(WebWindowsTest, AFailedLoadShowsAnEscapedErrorPageAndAnAbortedOneNothing) {
  CCefWebCtrl ctrl(host_, L"https://preview.test/a");
  ASSERT_TRUE(Pump([&] { return ctrl.GetHandler()->GetBrowser() != nullptr; }, 2000));
  const int id = ctrl.GetHandler()->GetBrowser()->GetId();

  // The aborted load is sent first on purpose: had it produced a page, that page would come before
  // the expected one and both the count and the first entry would be wrong.
  ASSERT_TRUE(web::recording::SimulateLoadError(id, -3, "aborted", "https://preview.test/a"));
  ASSERT_TRUE(web::recording::SimulateLoadError(id, -105, "Name <not> resolved",
                                                "https://x.test/\"><script>alert(1)</script>"));
  web::recording::ViewRecord rec;
  ASSERT_TRUE(Pump([&] { return web::recording::FindView(id, rec) && !rec.strings.empty(); }, 2000));
  // The wait above ends with the first page. This extra time lets an unwanted second one arrive,
  // and the record is then fetched again because rec holds what was found at the earlier moment.
  Pump(nullptr, 30);
  ASSERT_TRUE(web::recording::FindView(id, rec));
  ASSERT_EQ(rec.strings.size(), 1u);  // the aborted load showed nothing
  // Address and error text are both escaped before they go into the markup: a double quote becomes
  // &quot; and angle brackets become &lt; and &gt;. The error code follows in brackets.
  EXPECT_EQ(rec.strings[0],
            "<html><body bgcolor=\"white\"><h2>Failed to load URL "
            "https://x.test/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt; with error Name &lt;not&gt; resolved "
            "(-105).</h2></body></html>");
  // Shown under the failed address.
  EXPECT_EQ(ctrl.GetHandler()->GetBrowser()->GetURL(), "https://x.test/\"><script>alert(1)</script>");

  // The session token in a preview address is never shown on the page.
  ASSERT_TRUE(web::recording::SimulateLoadError(id, -105, "Name not resolved",
                                                "https://x.test/doc/view?token=S3CRET-T0KEN&xid=5"));
  ASSERT_TRUE(Pump([&] { return web::recording::FindView(id, rec) && rec.strings.size() == 2; }, 2000));
  EXPECT_EQ(rec.strings[1].find("S3CRET"), std::string::npos) << rec.strings[1];
  // Only the token's value is replaced by ***; its name and the xid parameter stay readable. The &
  // between them appears as &amp; because the masked address is still escaped for the page.
  EXPECT_NE(rec.strings[1].find("https://x.test/doc/view?token=***&amp;xid=5"), std::string::npos) << rec.strings[1];

  // The page title becomes the browser window's text.
  ASSERT_TRUE(web::recording::SimulateTitle(id, "季度报告.docx"));
  HWND wnd = ctrl.GetHandler()->GetBrowser()->GetWindowHandle();
  ASSERT_TRUE(Pump([&] { return GetWindowTextString(wnd) == L"季度报告.docx"; }, 2000));
  ctrl.GetHandler()->CloseAllBrowsers(true);
  Pump([&] { return ctrl.GetHandler()->GetBrowserCount() == 0; }, 2000);
}

TEST_F(WebWindowsTest, CloseAllBrowsersFromAnotherThreadClosesThemOnTheWindowThread) {
  CCefWebCtrl ctrl(host_, L"about:blank");
  auto handler = ctrl.GetHandler();
  // A second browser of the same handler (as a page opening one would).
  web::WebViewOptions o;
  o.parent = host_;
  o.rect = RECT{0, 0, 10, 10};
  ASSERT_TRUE(web::CreateWebView(o, handler));
  ASSERT_TRUE(Pump([&] { return handler->GetBrowserCount() == 2; }, 2000));
  // The browser and its window handle are taken now, because the handler returns no browser once
  // all are closed, and the handle is needed to check that the window is gone.
  web::WebViewPtr first = handler->GetBrowser();
  HWND firstWnd = first->GetWindowHandle();

  // The thread is joined at once and no messages run in between, so a count that is still 2 shows
  // the call only handed the work over. The browsers close when the window thread next runs its
  // loop.
  std::thread([handler] { handler->CloseAllBrowsers(false); }).join();
  EXPECT_EQ(handler->GetBrowserCount(), 2u);  // nothing closed off the window thread
  ASSERT_TRUE(Pump([&] { return handler->GetBrowserCount() == 0; }, 2000));
  EXPECT_TRUE(handler->IsClosing());
  EXPECT_EQ(handler->GetBrowser(), nullptr);
  EXPECT_FALSE(IsWindow(firstWnd));
}

// ---------------------------------------------------------------- web panels

// A window with the two web containers in its skin.
class HostForm : public CFormUI, public DuiLib::IDialogBuilderCallback {
 public:
  DuiLib::CDuiString GetFormName() const override { return L"WebHost"; }
  DuiLib::CDuiString GetSkinFile() const override {
    // With a 500 by 400 window, the 50 high strip and the 40 wide spacer put "webctrl" at 40,50
    // with width 200. "webview" has no width and takes the remaining 260. The offsets keep a panel
    // placed at the window's corner from passing by chance.
    return L"<Window size=\"500,400\"><VerticalLayout name=\"root\">"
           L"<Control height=\"50\"/>"
           L"<HorizontalLayout><Control width=\"40\"/><WebCtrlContainer name=\"webctrl\" width=\"200\"/>"
           L"<WebViewContainer name=\"webview\"/></HorizontalLayout>"
           L"</VerticalLayout></Window>";
  }
  DuiLib::IDialogBuilderCallback* GetDialogBuilderCallback() override { return this; }
  // The skin builder asks here for tags it has no control of its own for. A null result means the
  // class is unknown here as well; a returned control becomes part of the form's control tree.
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR cls) override {
    std::wstring c = cls;
    if (c == L"WebCtrlContainer") return new CWebCtrlContainer();
    if (c == L"WebViewContainer") return new CWebViewContainer();
    return nullptr;
  }
};

TEST_F(WebWindowsTest, APanelIsATopmostPopupOverItsContainerAndMovesWithTheWindow) {
  // Set before the form is created, since the view panel starts loading in the background without
  // any further call from the test.
  SetCommonValue(L"software_center_url", L"https://apps.example.test/center");
  auto* form = new HostForm();
  ASSERT_NE(form->Create(nullptr, L"host", WS_POPUP | WS_VISIBLE, 0, 50, 60, 500, 400), nullptr);
  // Forces the layout now, so the container's position is final before it is compared with the
  // panel's window.
  form->GetPaintManager().UpdateLayout();
  auto* container = form->FindControl<CWebCtrlContainer>(L"webctrl");
  ASSERT_NE(container, nullptr);
  EXPECT_STREQ(container->GetClass(), L"WebCtrlContainer");
  CWebPanelUI* panel = container->GetPanel();
  ASSERT_NE(panel, nullptr);
  HWND pw = panel->GetHWND();
  // For a popup GetParent returns the owner, not a parent in the child-window sense, which is why
  // it agrees with the style checks below.
  EXPECT_EQ(GetParent(pw), form->GetHWND());  // owned by the container's window
  const LONG_PTR style = GetWindowLongPtr(pw, GWL_STYLE), ex = GetWindowLongPtr(pw, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CHILD);
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_FALSE(ex & WS_EX_APPWINDOW);
  ASSERT_NE(panel->GetBrowser(), nullptr);
  EXPECT_EQ(panel->GetBrowser()->GetName(), L"WebCtrl");

  RECT r = WindowRectOf(pw);
  // The position is relative to the form, so it stays the same when the form moves. With left 40
  // and top 50 the panel is expected at 90,110 now and at 190,140 after the move.
  const RECT& pos = container->GetPos();
  EXPECT_EQ(r.left, 50 + pos.left);
  EXPECT_EQ(r.top, 60 + pos.top);
  EXPECT_EQ(r.right - r.left, 200);

  // The window moves: the panel follows.
  SetWindowPos(form->GetHWND(), nullptr, 150, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Pump(nullptr, 20);
  r = WindowRectOf(pw);
  EXPECT_EQ(r.left, 150 + pos.left);
  EXPECT_EQ(r.top, 90 + pos.top);

  // The view panel loads the software-centre page in the background.
  auto* viewContainer = form->FindControl<CWebViewContainer>(L"webview");
  ASSERT_NE(viewContainer, nullptr);
  ASSERT_NE(viewContainer->GetPanel(), nullptr);
  EXPECT_FALSE(IsWindowVisible(viewContainer->GetPanel()->GetHWND()));
  CWebBrowserUI* browser = viewContainer->GetPanel()->GetBrowser();
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(Pump([&] { return browser->GetView() != nullptr; }, 2000));
  web::recording::ViewRecord rec;
  ASSERT_TRUE(Pump(
      [&] {
        // The last navigation is compared, so the test does not depend on whether the view opened
        // with some other page first.
        return web::recording::FindView(browser->GetView()->GetId(), rec) &&
               rec.navigations.back() == "https://apps.example.test/center";
      },
      2000));
  EXPECT_FALSE(rec.options.contextMenu);
  EXPECT_FALSE(rec.options.downloads);

  // The button of the view panel calls the page's script.
  viewContainer->GetPanel()->GetPaintManager().SendNotify(viewContainer->GetPanel()->FindControl(L"TestInvokejsBtn"),
                                                          L"click");
  ASSERT_TRUE(web::recording::FindView(browser->GetView()->GetId(), rec));
  ASSERT_FALSE(rec.scripts.empty());
  EXPECT_EQ(rec.scripts.back(), "FunForCpp(\"Hello word!\");");
}

TEST_F(WebWindowsTest, OnlyInvokeCppOfTheHostObjectSucceeds) {
  CWebBrowserHost host;
  CWebBrowserHost::DISPID id = 0;
  // The lookup ignores case: "invokecpp" here and "InvokeCPP" further down both find the method
  // that the view is given as "InvokeCpp". The id it returns, 1, is the one Invoke accepts.
  EXPECT_EQ(host.GetIDsOfNames("invokecpp", id), CWebBrowserHost::kOk);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(host.GetIDsOfNames("OpenFile", id), CWebBrowserHost::kFail);
  EXPECT_EQ(host.Invoke(1, {}), CWebBrowserHost::kOk);
  EXPECT_EQ(host.Invoke(2, {}), CWebBrowserHost::kInvalidArg);
  EXPECT_EQ(host.GetHostInfoFlags(), 0x42004u);

  // Through a page of a panel: the call comes back to the panel's host. The
  // page (and with it the web runtime) is made only once its panel shows.
  auto* form = new HostForm();
  ASSERT_NE(form->Create(nullptr, L"host", WS_POPUP | WS_VISIBLE, 0, 0, 0, 500, 400), nullptr);
  CWebPanelUI* panel = form->FindControl<CWebCtrlContainer>(L"webctrl")->GetPanel();
  CWebBrowserUI* browser = panel->GetBrowser();
  Pump(nullptr, 50);
  EXPECT_EQ(browser->GetView(), nullptr);
  // This covers the whole form, not only this panel. The test sets no software_center_url, unlike
  // the one before it.
  EXPECT_TRUE(web::recording::Views().empty());
  ::ShowWindow(panel->GetHWND(), SW_SHOWNOACTIVATE);
  ASSERT_TRUE(Pump([&] { return browser->GetView() != nullptr; }, 2000));
  web::recording::ViewRecord rec;
  ASSERT_TRUE(web::recording::FindView(browser->GetView()->GetId(), rec));
  EXPECT_EQ(rec.options.externalMethods, std::vector<std::string>{"InvokeCpp"});
  ASSERT_TRUE(web::recording::SimulateExternalCall(browser->GetView()->GetId(), "InvokeCPP", {"x"}));
  ASSERT_TRUE(Pump([&] { return panel->GetHost().GetInvokeCount() == 1; }, 2000));
  EXPECT_EQ(panel->GetHost().GetLastCallResult(), CWebBrowserHost::kOk);
  ASSERT_TRUE(web::recording::SimulateExternalCall(browser->GetView()->GetId(), "DeleteAll", {}));
  // The previous call left kOk, so the change to kFail shows that this call has arrived. Only then
  // does the unchanged count of 1 prove that an unknown name is refused without being counted as
  // an invocation.
  ASSERT_TRUE(Pump([&] { return panel->GetHost().GetLastCallResult() == CWebBrowserHost::kFail; }, 2000));
  EXPECT_EQ(panel->GetHost().GetInvokeCount(), 1);
}

// ---------------------------------------------------------------- web client opener

TEST_F(WebWindowsTest, TheSignOnAddressOfEachPageKind) {
  // A site starting with "//" gets its scheme from the https flag; one that names its scheme keeps
  // it whatever the flag says. Token and agent are percent-encoded with lower-case digits, the dot
  // included: "t+=" becomes t%2b%3d and "1.0" becomes 1%2e0. Kinds 1 and 2 add /feedback and
  // /archive, kind 0 adds nothing.
  struct Case {
    int kind;
    std::string token, agent, site;
    bool https;
    std::string want;
  } cases[] = {
      {0, "a b", "x/1", "//web.test", true, "https://web.test/account/sso/a%20b/x%2f1"},
      {1, "t", "ag", "//web.test", false, "http://web.test/account/sso/t/ag/feedback"},
      {2, "t", "ag", "//web.test", true, "https://web.test/account/sso/t/ag/archive"},
      {2, "", "ag", "//web.test", true, "https://web.test"},  // no token: the bare site
      {1, "t", "ag", "http://web.test", true, "http://web.test/account/sso/t/ag/feedback"},
      {0, "t+=", "vornhold;1.0", "https://web.test", false, "https://web.test/account/sso/t%2b%3d/vornhold%3b1%2e0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(COpenWebPageTask::BuildAddress(c.kind, c.token, c.agent, c.site, c.https), c.want) << c.kind << c.token;
}

TEST_F(WebWindowsTest, TheOpenerGetsTheAddressAndTheLogNeverTheToken) {
  LogTools::InitLog(L"web_test.log", L"", COMMON_LOG);
  const std::string opened = home.file("opened.txt"), opener = home.file("opener.sh");
  // The script appends its first argument and then a line break to the file. The break comes last,
  // so the wait further down can take it as the sign that the whole address has been written.
  testsupport::WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
  ::chmod(opener.c_str(), 0755);
  ::setenv("CORVANTA_OPENER", opener.c_str(), 1);
  SetCommonValue(L"web_site", L"//web.example.test");
  GLobalData::GetInstance().SetUseHttps(true);
  GLobalData::GetInstance().SetUserAgent("vornhold-nimbra-pc;dev;1.0");
  CUserContext::GetInstance().setToken("SeCrEt-token-4711");

  COpenWebPageTask task(COpenWebPageTask::kArchive);
  EXPECT_EQ(task.GetTaskDesc(), L"打开网页事件");
  EXPECT_EQ(task.Run(), 1);
  ASSERT_TRUE(Pump([&] { return ReadAll(opened).find('\n') != std::string::npos; }, 5000));
  EXPECT_EQ(ReadAll(opened),
            "https://web.example.test/account/sso/SeCrEt-token-4711/vornhold-nimbra-pc%3bdev%3b1%2e0/archive\n");
  // The address passed to the opener must carry the real token, while the log line for the same
  // address has *** in its place. Both are checked, so masking cannot leak into the address that
  // is opened.
  const std::string log = ReadAll(home.file("LogWrenkit/web_test.log"));
  EXPECT_NE(log.find("打开网页：https://web.example.test/account/sso/***/"), std::string::npos) << log;
  EXPECT_EQ(log.find("SeCrEt-token-4711"), std::string::npos) << log;
  // The user context and the environment belong to the whole process and would otherwise carry
  // this token and opener into later tests.
  CUserContext::GetInstance().setToken("");
  ::unsetenv("CORVANTA_OPENER");
}

// ---------------------------------------------------------------- welcome page

TEST_F(WebWindowsTest, TheWelcomePageRecordsItselfPerUserAndEndsAsItsButtonsSay) {
  CUserContext::GetInstance().updateUserInfo([](UserInfo& user) {
    user.domain_ident = L"demo";
    // The largest 64-bit unsigned value: a key built through a signed number would end in -1
    // instead of the full digits.
    user.xid = 18446744073709551615ull;
  });
  const std::wstring key = CWelcomePageDlg::CurrentWelcomeKey();
  EXPECT_EQ(key, L"welcome_demo_18446744073709551615");
  EXPECT_NE(CWelcomePageDlg::MakeWelcomeKey(L"demo", 7), CWelcomePageDlg::MakeWelcomeKey(L"demo", 8));
  EXPECT_NE(CWelcomePageDlg::MakeWelcomeKey(L"demo", 7), CWelcomePageDlg::MakeWelcomeKey(L"acme", 7));

  // The explorer (window id 3) to centre over, the controller (id 0) to get
  // the "add colleagues" command.
  HWND explorer =
      CreateWindowWithProc(&HostProc, 0, L"explorer", WS_POPUP | WS_VISIBLE, 0, 200, 100, 900, 700, nullptr, nullptr);
  // The controller window keeps a raw pointer to this vector, so it must outlive that window,
  // which is destroyed at the end of the test.
  std::vector<WPARAM> commands;
  struct Controller {
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
      // A window procedure is a plain function and cannot capture, so the vector is reached
      // through the window's user data. It is used only for WM_COMMAND, so messages that arrive
      // before the pointer is stored do no harm.
      auto* seen = reinterpret_cast<std::vector<WPARAM>*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
      if (msg == WM_COMMAND) seen->push_back(wParam);
      return DefWindowProc(hwnd, msg, wParam, lParam);
    }
  };
  HWND controller = CreateWindowWithProc(&Controller::Proc, reinterpret_cast<LONG_PTR>(&commands), L"ctl", WS_POPUP, 0,
                                         0, 0, 1, 1, nullptr, nullptr);
  GetWindowRegistry().Register(3, explorer);
  GetWindowRegistry().Register(0, controller);

  struct Step {
    const wchar_t* button;
    int result;  // 0: the page stays open
  } steps[] = {{L"btnclose", 1}, {L"btnNext", 2}, {nullptr, 2} /* Escape */};
  for (const auto& step : steps) {
    // Reset in each round, so the "1" read while the page is open must have been written by this
    // page and not left by the round before.
    GetIniAppSettings().SetItem(L"common", key, L"0");
    auto* page = new CWelcomePageDlg();
    formtest::Driver driver;
    // Must be set up before DoModal, which blocks; the checks then run inside its message loop. If
    // the page does not show within 5000 ms it is ended with -5, which matches none of the
    // expected results, so the test fails instead of hanging.
    driver.PostWhen([&] { return page->GetHWND() != nullptr && IsWindowVisible(page->GetHWND()); },
                    [&] {
                      // Written as soon as the page is set up.
                      EXPECT_EQ(GetIniAppSettings().GetItem(L"common", key, L"", 16), L"1");
                      RECT r = WindowRectOf(page->GetHWND());
                      // The explorer spans 200 to 1100 across and 100 to 800 down, so its middle
                      // is 650,450. Comparing middles keeps the check independent of the page's
                      // own size.
                      EXPECT_EQ((r.left + r.right) / 2, 200 + 450);
                      EXPECT_EQ((r.top + r.bottom) / 2, 100 + 350);
                      const LONG_PTR ex = GetWindowLongPtr(page->GetHWND(), GWL_EXSTYLE);
                      EXPECT_TRUE(ex & WS_EX_TOPMOST);
                      EXPECT_FALSE(ex & WS_EX_APPWINDOW);
                      // "Add colleagues" leaves the page open and asks the controller.
                      page->GetPaintManager().SendNotify(page->FindControl(L"btnAddUser"), L"click");
                      // A button is clicked by a direct notification to the page, whereas Escape
                      // is posted as a key message and so passes through the modal loop like real
                      // input.
                      if (step.button != nullptr)
                        page->GetPaintManager().SendNotify(page->FindControl(step.button), L"click");
                      else
                        PostMessage(page->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
                    },
                    5000, [&] { page->EndModal(-5); });
    EXPECT_EQ(page->DoModal(nullptr, L"welcome"), step.result);
  }
  Pump([&] { return commands.size() == 3; }, 2000);
  // One command for each of the three rounds, whichever way the page was ended. An extra or
  // missing one fails here, which is why the result of the wait above is not checked.
  EXPECT_EQ(commands, (std::vector<WPARAM>{1116, 1116, 1116}));
  // The entries are removed before the windows are destroyed, so the registry never holds the
  // handle of a dead window.
  GetWindowRegistry().Unregister(3, explorer);
  GetWindowRegistry().Unregister(0, controller);
  DestroyWindow(explorer);
  DestroyWindow(controller);
  CUserContext::GetInstance().setUserInfo(UserInfo());
}

TEST_F(WebWindowsTest, SnapshotOfTheWelcomePage) {
  // As the program shows it: the packed skin and the language's texts.
  ASSERT_TRUE(
      DuiLib::CResourceUI::Default().SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
  // Cleared first, so the texts checked below can come only from the file loaded next.
  DuiLib::CStringResourceUI::Clear();
  DuiLib::CStringResourceUI::LoadFromString(
      ReadAll(std::string(CORVANTA_SOURCE_DIR) + "/client/skin/zh-cn/strings.xml"));
  auto* page = new CWelcomePageDlg();
  const std::string path = std::string(CORVANTA_BIN_DIR) + "/../welcome-page.png";
  bool saved = false;
  formtest::Driver driver;
  driver.PostWhen([&] { return page->GetHWND() != nullptr; },
                  [&] {
                    RECT rc{};
                    ::GetClientRect(page->GetHWND(), &rc);
                    EXPECT_EQ(rc.right - rc.left, 520);
                    EXPECT_EQ(rc.bottom - rc.top, 360);
                    EXPECT_EQ(page->FindControl(L"btnNext")->GetText(), L"下一步");
                    EXPECT_EQ(page->FindControl(L"btnAddUser")->GetText(), L"添加同事");
                    // The controls need their final places before the picture is made, and it is
                    // saved while the page is still open. saved starts as false, so a driver that
                    // never got this far fails the test.
                    page->GetPaintManager().UpdateLayout();
                    saved = DuiLib::SaveWindowPng(page->GetPaintManager(), path);
                    // The page's own buttons end it with 1 or 2, so a result of 3 shows that this
                    // call closed it.
                    page->EndModal(3);
                  });
  EXPECT_EQ(page->DoModal(nullptr, L"welcome"), 3);
  EXPECT_TRUE(saved);
  // The archive and the texts are shared by the process; both are released so that later forms do
  // not pick them up.
  DuiLib::CResourceUI::Default().CloseZip();
  DuiLib::CStringResourceUI::Clear();
}

}  // namespace
