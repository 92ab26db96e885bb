// The online-edit progress dialog on a private Xvfb: its cancel button
// clicked through the X server, and the close that a window manager sends
// (WM_DELETE_WINDOW, for its close button or Alt+F4); both cancel the
// transfer, and the second one although the dialog is gone at once.
#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <memory>
#include <string>

#include "EditProgressDlg.h"
#include "FormTestSupport.h"
#include "OnlineEditProgress.h"

// Xlib last: its macros clash with the window kit's names.
#include "XTestDisplay.h"

namespace {

class EditProgressOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::PrivateXvfb::Find().empty()) {
      skip_ = "Xvfb is not installed (Debian package xvfb)";
      return;
    }
    unsetenv("CORVANTA_HEADLESS");
    if (!x_.Start("1024x768x24")) skip_ = "no private X server with XTest";
  }
  static void TearDownTestSuite() { x_.Stop(); }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
    DuiLib::CStringResourceUI::Clear();
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
    explorer_ =
        ::CreateWindowWithProc(&::DefWindowProc, 0, L"explorer", WS_POPUP, 0, 100, 50, 800, 600, nullptr, nullptr);
    ::ShowWindow(explorer_, SW_SHOW);
    progress_ = std::make_unique<OnlineEditProgress>(explorer_, cancel_, nullptr);
  }
  void TearDown() override {
    progress_.reset();
    formtest::CloseAllForms();
    if (explorer_ != nullptr) ::DestroyWindow(explorer_);
    formtest::Pump(nullptr, 50);
  }

  void Show() {
    Json::Value d;
    d["bIsUpload"] = true;
    progress_->OnShow(d);
  }
  // A progress notice; the cancel answer as the service would get it.
  bool Update(int percent) {
    Json::Value d;
    d["now"] = percent;
    d["total"] = 100;
    progress_->OnUpdate(d);
    return cancel_.load();
  }
  // Waits until the dialog's window is mapped on the server.
  bool Mapped(CFileEditOnLineProgressDlg* d) {
    return formtest::Pump(
        [&] {
          XWindowAttributes a{};
          return XGetWindowAttributes(x_.probe(), display::NativeWindow(d->GetHWND()), &a) != 0 &&
                 a.map_state == IsViewable;
        },
        5000);
  }

  static inline apptest::XTestDisplay x_;
  static inline std::string skip_;
  HWND explorer_ = nullptr;
  std::atomic<bool> cancel_{false};
  std::unique_ptr<OnlineEditProgress> progress_;
};

TEST_F(EditProgressOnX, TheCancelButtonClickedThroughTheServer) {
  Show();
  CFileEditOnLineProgressDlg* d = progress_->Dialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(Mapped(d));
  EXPECT_FALSE(Update(30));
  d->GetPaintManager().UpdateLayout();
  x_.ClickOn(d->FindControl(L"btnclose"));
  ASSERT_TRUE(formtest::Pump([&] { return d->CancelRequested(); }, 5000));
  EXPECT_EQ(progress_->Dialog(), d);  // it stays until the service ends the transfer
  EXPECT_TRUE(Update(40));
  progress_->OnEnd();
  EXPECT_EQ(progress_->Dialog(), nullptr);
}

TEST_F(EditProgressOnX, TheWindowManagersCloseCancelsTheTransfer) {
  Show();
  CFileEditOnLineProgressDlg* d = progress_->Dialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(Mapped(d));
  EXPECT_FALSE(Update(30));
  std::weak_ptr<void> alive = d->Alive();
  // What a window manager sends for its close button or Alt+F4.
  Display* dpy = x_.probe();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = display::NativeWindow(d->GetHWND());
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, e.xclient.window, False, NoEventMask, &e);
  XFlush(dpy);
  ASSERT_TRUE(formtest::Pump([&] { return alive.expired(); }, 5000));
  EXPECT_EQ(progress_->Dialog(), nullptr);
  EXPECT_TRUE(cancel_.load());
  EXPECT_TRUE(Update(50));  // the service hears it with its next notice
}

}  // namespace
