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
// X11 last: its macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

struct TopWindow {
  Window id = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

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

  // The mapped top-level windows of that size.
  std::vector<TopWindow> Mapped(int w, int h) {
    std::vector<TopWindow> found;
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(x, root, &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
      if (a.width == w && a.height == h) found.push_back({children[i], a.x, a.y, a.width, a.height});
    }
    if (children) XFree(children);
    return found;
  }
  bool WaitMapped(int w, int h, TopWindow& out, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto found = Mapped(w, h);
      if (!found.empty()) {
        out = found.front();
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // A window takes input once the program has drawn it where it stays: it
  // is mapped before its first paint, and until then its controls have no
  // place a click could land on. Drawn: most of it is no longer the black
  // of an unpainted window and it shows more than a few colours; settled:
  // at the same place on two looks in a row. `w` is updated to that place.
  bool WaitDrawn(int width, int height, TopWindow& w, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    TopWindow last{};
    while (std::chrono::steady_clock::now() < end) {
      auto found = Mapped(width, height);
      if (!found.empty()) {
        const TopWindow now = found.front();
        if (now.id == last.id && now.x == last.x && now.y == last.y && Drawn(now)) {
          w = now;
          return true;
        }
        last = now;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool Drawn(const TopWindow& w) {
    // Read from the screen, as the user sees it: parts of the window lie
    // under windows it owns (the file view over the explorer), and a
    // window's own image leaves those parts undefined.
    const int sw = DisplayWidth(x, DefaultScreen(x)), sh = DisplayHeight(x, DefaultScreen(x));
    if (w.x < 0 || w.y < 0 || w.x + w.w > sw || w.y + w.h > sh) return false;
    XImage* image = XGetImage(x, DefaultRootWindow(x), w.x, w.y, w.w, w.h, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    size_t painted = 0;
    std::set<unsigned long> colours;
    for (int row = 0; row < w.h; row += 2)
      for (int col = 0; col < w.w; col += 2) {
        const unsigned long px = XGetPixel(image, col, row) & 0xFFFFFF;
        if (px != 0) ++painted;
        if (colours.size() < 64) colours.insert(px);
      }
    XDestroyImage(image);
    const size_t looked = static_cast<size_t>((w.h + 1) / 2) * static_cast<size_t>((w.w + 1) / 2);
    return painted * 2 > looked && colours.size() >= 8;
  }
  bool WaitGone(int w, int h, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Mapped(w, h).empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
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

  // The server hands input on in the order it came, so a click and the
  // keys after it reach a drawn window in that order without a pause.
  void Click(const TopWindow& w, int rx, int ry) {
    XTestFakeMotionEvent(x, -1, w.x + rx, w.y + ry, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
  }
  void Type(const std::string& text) {
    for (char c : text) {
      const char name[2] = {c, 0};
      const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(name));
      XTestFakeKeyEvent(x, code, True, CurrentTime);
      XTestFakeKeyEvent(x, code, False, CurrentTime);
    }
    XFlush(x);
  }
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
