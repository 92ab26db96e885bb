// The document preview and the picture viewer on a private Xvfb: WebKitGTK
// draws the stand-in's document page inside the preview window, and both
// windows are worked with real X input.
#include <gtest/gtest.h>

#include <filesystem>

#include "CefWebCtrl.h"
#include "FilePreviewDlg.h"
#include "FormTestSupport.h"
#include "HomeTest.h"
#include "PictureViewDlg.h"
#include "PreviewTestSupport.h"
#include "StringHelper.h"
#include "ThumbnailLoader.h"
#include "web/WebRuntime.h"
#include "web/WebView.h"

// After the window kit: X11's macros.
#include "XPixels.h"
#include "XTestDisplay.h"

using formtest::Pump;
namespace fs = std::filesystem;

namespace {

using testsupport::Pixels;

// The web runtime's thread reads the environment (getenv) while it runs, and
// glibc's setenv may move the environment under such a reader: the suite's
// program home and runtime folder are therefore set once, before that
// thread starts, and given back only after it ended, not per test as a
// HomeTest does (which ended the process with a SIGSEGV in getenv).
class PreviewOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made before any skip: every test's fixture binds `home`.
    home_ = std::make_unique<testsupport::TempHome>();
    runtime_ = std::make_unique<testsupport::RuntimeDir>();
#if defined(__SANITIZE_ADDRESS__)
    // JavaScriptCore is built without RTTI, and when it drops a shared
    // pointer it calls this program's instrumented copy of libstdc++'s
    // release function, whose vptr check then fails on the engine's own
    // object. ThreadSanitizer runs these tests.
    skip_ = "WebKitGTK does not run under AddressSanitizer with UBSan's vptr check";
    return;
#endif
    if (testsupport::PrivateXvfb::Find().empty()) {
      skip_ = "Xvfb is not installed (Debian package xvfb)";
      return;
    }
    unsetenv("CORVANTA_HEADLESS");
    unsetenv("CORVANTA_WEB_BACKEND");
    if (!x_.Start("1024x768x24")) {
      skip_ = "no private X server with XTest";
      return;
    }
#ifndef CORVANTA_HAVE_WEBKIT
    skip_ = "this build has no WebKitGTK (libwebkit2gtk-4.1-dev)";
    return;
#endif
    if (!web::InitializeRuntime(web::Backend::WebKit)) skip_ = "WebKitGTK did not start";
  }
  static void TearDownTestSuite() {
    web::ShutdownRuntime();
    x_.Stop();
    runtime_.reset();
    home_.reset();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(stand_in.ok()) << stand_in.error();
    ASSERT_TRUE(world.Login());
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/english.zip", true));
    DuiLib::CStringResourceUI::Clear();
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
  }
  void TearDown() override {
    formtest::CloseAllForms();
    Pump(nullptr, 50);
  }
  static Pixels Look(HWND wnd, const RECT& r) {
    return testsupport::CountPixels(x_.probe(), display::NativeWindow(wnd), r.left, r.top, r.right - r.left,
                                    r.bottom - r.top);
  }

  static inline std::unique_ptr<testsupport::TempHome> home_;
  static inline std::unique_ptr<testsupport::RuntimeDir> runtime_;
  const testsupport::TempHome& home = *home_;
  testsupport::FileServiceProcess stand_in;
  previewtest::PictureWorld world{stand_in};
  static inline apptest::XTestDisplay x_;
  static inline std::string skip_;
};

TEST_F(PreviewOnX, TheDocumentPageIsDrawnInThePreviewAndTheCloseBoxEndsIt) {
  Json::Value hook;
  hook["action"] = "import";
  hook["parent"] = Json::UInt64(world.home);
  hook["name"] = "plan.txt";
  std::string text;
  for (int i = 0; i < 30; ++i) text += "Line " + std::to_string(i) + ": the plan is shown, never saved.\n";
  hook["content"] = text;
  const Json::Value r = stand_in.Hook(hook);
  ASSERT_EQ(r["code"].asInt(), 0);
  auto item = std::make_shared<CairnInfo>();
  item->xid = r["data"]["xid"].asUInt64();
  item->file_version = r["data"]["file_version"].asInt64();
  item->name = L"plan.txt";

  formtest::Driver driver;
  auto* dlg = new CFilePerviewDlg();
  dlg->SetItem(item);
  dlg->SetToken(world.token);
  std::wstring pageTitle;
  Pixels page;
  bool shown = false;
  driver.PostWhen(
      [&] {
        CCefWebCtrl* ctrl = dlg->GetBrowserControl();
        web::WebViewPtr browser = ctrl != nullptr ? ctrl->GetHandler()->GetBrowser() : nullptr;
        if (browser == nullptr || browser->GetWindowHandle() == nullptr) return false;
        pageTitle = GetWindowTextString(browser->GetWindowHandle());
        RECT rc = ctrl->GetPos();
        page = Look(dlg->GetHWND(), RECT{rc.left + 10, rc.top + 10, rc.left + 500, rc.top + 300});
        shown = pageTitle == L"plan.txt" && page.dark > 100;
        return shown;
      },
      [&] { x_.ClickOn(dlg->FindControl(L"btnclose")); }, 30000, [&] { dlg->EndModal(3); });
  EXPECT_EQ(dlg->DoModal(nullptr, L""), 2);
  EXPECT_TRUE(shown) << "title \"" << WideToUtf8(pageTitle) << "\", dark pixels " << page.dark;
  EXPECT_GT(page.light, page.total / 2);
  EXPECT_EQ(stand_in.Counter("/doc/view"), 1);
}

TEST_F(PreviewOnX, TheViewersArrowAndASlotAreClickedThroughTheServer) {
  const std::string scratch = home.file("scratch");
  fs::create_directories(scratch);
  const std::string cache = home.file("Data/thumbnail_img");
  fs::create_directories(cache);
  auto pictures = world.Pictures(12, scratch, 320, 240);
  ASSERT_EQ(pictures.size(), 12u);
  CThumbnailLoader loader;
  loader.SetFolder(Utf8ToWide(cache));
  ASSERT_TRUE(loader.Start());

  formtest::Driver driver;
  auto* dlg = new CPictureViewDlg(loader);
  dlg->SetPictures(pictures, 0);
  dlg->SetToken(world.token);
  int afterArrow = -1, afterSlot = -1;
  driver.PostWhen([&] { return display::IsShown(dlg->GetHWND()) && dlg->PendingCount() == 0; },
                  [&] { x_.ClickOn(dlg->FindControl(L"btnRight")); });
  driver.PostWhen([&] { return dlg->GetCurrent() == 1; },
                  [&] {
                    afterArrow = dlg->GetCurrent();
                    x_.ClickOn(dlg->GetSlotControl(3));
                  });
  driver.PostWhen([&] { return dlg->GetCurrent() == 3; },
                  [&] {
                    afterSlot = dlg->GetCurrent();
                    x_.ClickOn(dlg->FindControl(L"btnclose"));
                  },
                  5000, [&] { dlg->EndModal(3); });
  EXPECT_EQ(dlg->DoModal(nullptr, L""), 2);
  EXPECT_EQ(afterArrow, 1);
  EXPECT_EQ(afterSlot, 3);
  loader.Stop();
}

}  // namespace
