// The whole program on a private X server against the stand-in: the login is
// typed through the server, the explorer comes up on the company space with
// the welcome page over it (once), the spaces and views switch on clicks,
// the set menu opens with the space usage, closing hides it and a second
// start brings it forward again. A screenshot of the explorer in each
// language is saved beside the test binary (explorer-<language>.png).
#include <gtest/gtest.h>

#include <cairo.h>

#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "PrivateXvfb.h"
#include "TopWindowsOnX.h"
// X11 last: its macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

using topwindows::TopWindow;

class ExplorerOnX : public apptest::AppHomeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(fs.ok()) << fs.error();
    display = xvfb.Start("1280x800x24");
    ASSERT_FALSE(display.empty());
    x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    // A window may go between listing and asking about it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::string lang = std::string(GetParam()) == "english" ? "2" : "0";
    testsupport::WriteAll(home.file("config.ini"),
                          "[common]\nServerAddress=" + fs.base_url() + "\nlast_language=" + lang + "\n");
  }
  void TearDown() override {
    // A stop signal ends the program normally (and its services with it).
    for (auto& p : apps)
      if (p->running()) {
        ::kill(p->pid(), SIGTERM);
        if (p->Wait(20s) == -1) p->Kill();
      }
    apps.clear();
    if (x != nullptr) XCloseDisplay(x);
    xvfb.Stop();
  }

  void Start() {
    apps.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{testsupport::BinPath("CorvantaApp")}));
    ASSERT_TRUE(apps.back()->running());
  }

  std::vector<TopWindow> Mapped(int w, int h) { return topwindows::Mapped(x, w, h); }
  bool WaitMapped(int w, int h, TopWindow& out, std::chrono::milliseconds limit = 30s) {
    return topwindows::WaitMapped(x, w, h, out, limit);
  }
  bool WaitDrawn(int width, int height, TopWindow& w, std::chrono::milliseconds limit = 30s) {
    return topwindows::WaitDrawn(x, width, height, w, limit);
  }
  bool WaitGone(int w, int h, std::chrono::milliseconds limit = 10s) { return topwindows::WaitGone(x, w, h, limit); }
  bool WaitForLog(const std::string& text, size_t count = 1, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Count(text) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  size_t Count(const std::string& text) {
    const std::string all = AllLogs();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  void Click(const TopWindow& w, int rx, int ry) { topwindows::Click(x, w, rx, ry); }
  void Type(const std::string& text) { topwindows::Type(x, text); }
  void Key(const char* keysym) {
    const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(keysym));
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    XFlush(x);
  }
  // The screen's pixels as a PNG beside the test binary.
  void SaveScreen(const std::string& name) {
    const int w = DisplayWidth(x, DefaultScreen(x)), h = DisplayHeight(x, DefaultScreen(x));
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, w, h, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col)
        reinterpret_cast<uint32_t*>(data + row * stride)[col] = static_cast<uint32_t>(XGetPixel(image, col, row));
    cairo_surface_mark_dirty(s);
    const std::string& path = name;  // the test's working folder
    EXPECT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
    cairo_surface_destroy(s);
    XDestroyImage(image);
  }

  testsupport::FileServiceProcess fs;
  testsupport::PrivateXvfb xvfb;
  std::string display;
  Display* x = nullptr;
  std::vector<std::unique_ptr<ChildProcess>> apps;
};

// Sizes of the program's windows (their skins).
constexpr int kLoginW = 600, kLoginH = 400;
constexpr int kExplorerW = 1040, kExplorerH = 680;
constexpr int kWelcomeW = 520, kWelcomeH = 360;

TEST_P(ExplorerOnX, ALoginTypedThroughTheServerBringsUpTheExplorer) {
  Start();
  TopWindow login;
  ASSERT_TRUE(WaitMapped(kLoginW, kLoginH, login)) << AllLogs();
  ASSERT_TRUE(WaitDrawn(kLoginW, kLoginH, login)) << AllLogs();
  Click(login, 280, 177);  // the account
  Type("demo");
  Click(login, 280, 253);  // the password
  Type("demo123");
  Key("Return");

  TopWindow explorer, welcome;
  ASSERT_TRUE(WaitMapped(kExplorerW, kExplorerH, explorer)) << AllLogs();
  EXPECT_TRUE(WaitGone(kLoginW, kLoginH));
  // A new user: the welcome page over it, once.
  ASSERT_TRUE(WaitMapped(kWelcomeW, kWelcomeH, welcome)) << AllLogs();
  // On a loaded machine a page can be mapped before it takes input or
  // still be moving to its place: click "next" again, where the page is
  // now, while it stays up.
  ASSERT_TRUE(WaitDrawn(kWelcomeW, kWelcomeH, welcome)) << AllLogs();
  Click(welcome, 441, 326);  // next
  ASSERT_TRUE(WaitGone(kWelcomeW, kWelcomeH)) << AllLogs();
  // The company space, listed once the daemon holds the session.
  ASSERT_TRUE(WaitForLog("切换到公司文件"));
  ASSERT_TRUE(WaitDrawn(kExplorerW, kExplorerH, explorer));
  SaveScreen(std::string("explorer-") + GetParam() + ".png");

  Click(explorer, 221, 29);  // personal files
  EXPECT_TRUE(WaitForLog("切换到个人文件"));
  Click(explorer, 330, 29);  // transfers
  EXPECT_TRUE(WaitForLog("切换到传输视图"));
  Click(explorer, 110, 29);  // company files
  EXPECT_TRUE(WaitForLog("切换到公司文件", 2));

  // The set menu, with the space usage asked of the file service.
  Click(explorer, 902, 29);
  TopWindow menu;
  EXPECT_TRUE(WaitDrawn(200, 334, menu));
  SaveScreen(std::string("explorer-menu-") + GetParam() + ".png");
  Key("Escape");
  EXPECT_TRUE(WaitGone(200, 334));
  EXPECT_EQ(Count("查询用户空间失败"), 0u) << AllLogs();

  // Closing only hides it; a second start brings it forward again.
  Click(explorer, 1017, 29);
  ASSERT_TRUE(WaitGone(kExplorerW, kExplorerH));
  ChildProcess second({testsupport::BinPath("CorvantaApp")});
  EXPECT_EQ(second.Wait(15s), 0);
  EXPECT_TRUE(WaitMapped(kExplorerW, kExplorerH, explorer, 10s));
  EXPECT_TRUE(Mapped(kWelcomeW, kWelcomeH).empty()) << "the welcome page came again";
}

INSTANTIATE_TEST_SUITE_P(Languages, ExplorerOnX, ::testing::Values("zh-cn", "english"), [](const auto& info) {
  return std::string(info.param) == "english" ? "English" : "SimplifiedChinese";
});

}  // namespace
