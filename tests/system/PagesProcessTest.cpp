// The explorer's pages (the file windows and the transfer window it hosts
// over its own area) as a user meets them in the shipped program: after each
// of the paths below the page is on the screen where the explorer leaves its
// place for it, read from the screen's pixels, not a white area of the
// explorer. Each path runs on a bare X server (no window manager, as
// scripts/run.sh runs without a display) and under two window managers: a
// small one (openbox) and GNOME's metacity with its compositor.
// Everything is driven through the X server: clicks, keys, the clipboard,
// and a second start of the program with a web page's download request.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "PrivateWayland.h"
#include "PrivateXvfb.h"
#include "RpcEnvelope.h"
#include "TestData.h"
#include "TestSystemTray.h"
#include "TopWindowsOnX.h"
#include "XDriver.h"
#include "kernel/Display.h"
// X11 last: its macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include "XPixels.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadAll;
using testsupport::WriteAll;
using testsupport::XWindowInfo;

namespace {

// The explorer's skin: its size, the height of its title bar (with the line
// below it) and of its status bar (with the line above it); the pages take
// the rest, inside its 1-pixel border.
constexpr int kExplorerW = 1040, kExplorerH = 680;
constexpr int kTitleH = 61, kStatusH = 33;
// Title-bar controls, from the explorer's left edge (restored size) or right
// edge (any size), at this height.
constexpr int kTitleY = 29;
constexpr int kCompanyTabX = 110, kPersonalTabX = 222, kTransferTabX = 330;
constexpr int kSetFromRight = 138, kMinFromRight = 92, kMaxFromRight = 62;
// The login form, its account field, and the welcome page of a first login
// with its close button (20 px left of its right edge, 16 px below its top).
constexpr int kLoginW = 600;
constexpr int kAccountFieldX = 282, kAccountFieldY = 178;
constexpr int kWelcomeW = 520, kWelcomeH = 360;
// The file window: its upload button, the rows of the list (40 px each, the
// first at this height), a point of its empty area; its row menu (180 wide)
// with Download and "download to" as its second and third items.
constexpr int kUploadX = 54, kUploadY = 84;
constexpr int kFirstRowY = 205, kRowH = 40, kRowX = 102;
// The clipboard target the program offers for rows it copied.
constexpr const char* kItemTarget = "CF_PLOVANEFILEINFO";
constexpr int kRowMenuW = 180, kDownloadItemY = 45, kDownloadToItemY = 73, kHistoryItemY = 393;
// The empty list's menu (a right click before the listing came).
constexpr int kEmptyMenuW = 170, kEmptyMenuH = 164;
// The version history dialog.
constexpr int kHistoryW = 660, kHistoryH = 460;
// The mean brightness of the login form's body as it paints it (white, its
// fields' grey frames and texts): a shadow over it takes it down to ~200.
constexpr unsigned kUndimmedBody = 240;
// The set menu (200 x 334) and its switch-account item.
constexpr int kSetMenuW = 200, kSetMenuH = 334, kSettingsItemY = 56, kCheckUpdateItemY = 84, kSwitchAccountY = 289,
              kExitY = 317;
// The message tab; a point of the title bar between the tabs and the user's
// name, where a click lands on no control.
constexpr int kMessageTabX = 474, kTitleBarSpareX = 640;
// The settings dialog and the colour of its title bar.
constexpr int kSettingsW = 480, kSettingsH = 200;
constexpr unsigned long kDialogTitleColour = 0x2F7CF6;
// A page shows far more colours than this (its text is smoothed); the white
// area of the explorer under it shows one.
constexpr size_t kPageColours = 40;

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// The root's mapped children, top first, each with its place, whether it is
// override-redirect and the title of the window in it (a frame's client):
// what a failure says of a page that is not where it belongs.
std::string RootStacking(Display* dpy) {
  const ::Window root = DefaultRootWindow(dpy);
  auto titleOf = [&](::Window w) {
    for (int depth = 0; depth < 3 && w != 0; ++depth) {
      char* name = nullptr;
      if (XFetchName(dpy, w, &name) && name != nullptr) {
        std::string title = name;
        XFree(name);
        return title;
      }
      ::Window rootRet = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy, w, &rootRet, &parent, &children, &count)) return std::string();
      w = count > 0 ? children[0] : 0;
      if (children != nullptr) XFree(children);
    }
    return std::string();
  };
  ::Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, root, &rootRet, &parent, &children, &count)) return "(no tree)";
  std::string report;
  for (unsigned i = count; i-- > 0;) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    char line[160];
    std::snprintf(line, sizeof line, "  0x%lx %dx%d+%d+%d%s ", children[i], a.width, a.height, a.x, a.y,
                  a.override_redirect ? " override-redirect" : "");
    report += line + titleOf(children[i]) + "\n";
  }
  if (children != nullptr) XFree(children);
  return report;
}

// The desktops each path runs on: a bare X server, and two window managers
// that keep the program's windows differently (openbox frames each one;
// metacity leaves undecorated windows on the root and composites).
// The Wayland compositors (GNOME Shell, weston) run the program as an X
// client of their XWayland.
enum class Desktop { kBare, kOpenbox, kMetacity, kGnomeShell, kWeston };
using Manager = testsupport::PrivateXvfb::Manager;
using Wayland = testsupport::PrivateWayland::Compositor;

std::string DesktopName(const ::testing::TestParamInfo<Desktop>& info) {
  switch (info.param) {
    case Desktop::kOpenbox:
      return "UnderOpenbox";
    case Desktop::kMetacity:
      return "UnderMetacity";
    case Desktop::kGnomeShell:
      return "UnderGnomeShell";
    case Desktop::kWeston:
      return "UnderWeston";
    default:
      return "OnABareServer";
  }
}
void PrintTo(Desktop desktop, std::ostream* os) { *os << DesktopName(::testing::TestParamInfo<Desktop>(desktop, 0)); }

int StackingPlace(Display* dpy, ::Window w);

class PagesOnX : public apptest::AppHomeTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  bool UnderWindowManager() const { return GetParam() != Desktop::kBare; }
  // A length of the program's skins on the screen, at the desktop's scale
  // the test gives the program (1 unless it says otherwise).
  int Px(int v) const { return static_cast<int>(std::lround(v * scale_)); }
  Manager WindowManager() const { return GetParam() == Desktop::kMetacity ? Manager::kMetacity : Manager::kOpenbox; }
  const char* ManagerName() const {
    if (GetParam() == Desktop::kGnomeShell || GetParam() == Desktop::kWeston)
      return testsupport::PrivateWayland::Name(GetParam() == Desktop::kWeston ? Wayland::kWeston
                                                                              : Wayland::kGnomeShell);
    return testsupport::PrivateXvfb::ManagerName(WindowManager());
  }

  // One X server for the suite (the test's own connection to it, which
  // fills the clipboard, is made once per process); the window manager runs
  // for the tests under it.
  static void SetUpTestSuite() { display_ = xvfb_.Start("1280x800x24"); }
  static void TearDownTestSuite() {
    display::Stop();
    xvfb_.Stop();
  }

  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    if (UnderWindowManager() && !testsupport::PrivateXvfb::HasWindowManager(WindowManager()))
      GTEST_SKIP() << ManagerName() << " is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(fs.ok()) << fs.error();
    ASSERT_FALSE(display_.empty()) << "the private X server did not start";
    if (UnderWindowManager()) {
      ASSERT_TRUE(xvfb_.StartWindowManager(WindowManager())) << ManagerName() << " did not come up";
    }
    x = std::make_unique<testsupport::XDriver>(display_);
    ASSERT_TRUE(x->ok()) << "no XTest on " << display_;
    WriteHome();
  }

  // The home as scripts/run.sh makes it: the stand-in's CA trusted through
  // ca_file; every service on a port of its own.
  void WriteHome() {
    std::filesystem::copy_file(fs.ca_file(), home.file("ca.pem"));
    std::string config = "[common]\nServerAddress=" + fs.host_slashes() +
                         "\nca_file=ca.pem\naccount_service=" + fs.base_url() + "\nconsole_service=" + fs.base_url() +
                         "\n";
    for (const char* section : {"CorvantaApp", "Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"})
      config += std::string("[") + section + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
    WriteAll(home.file("config.ini"), config);
    GetIniAppSettings().ClearCache();
  }

  void TearDown() override {
    if (app && app->running()) {
      kill(app->pid(), SIGTERM);
      EXPECT_EQ(app->Wait(40s), 0) << "the program did not end normally";
    }
    x.reset();
    xvfb_.StopWindowManager();
  }

  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return cond();
  }
  size_t Count(const std::string& text) const {
    const std::string all = AllLogs();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  bool WaitForLog(const std::string& text, size_t times = 1, std::chrono::milliseconds limit = 30s) {
    return WaitFor([&] { return Count(text) >= times; }, limit);
  }

  void StartApp() {
    app = std::make_unique<ChildProcess>(std::vector<std::string>{testsupport::BinPath("CorvantaApp")});
    ASSERT_TRUE(app->running());
  }
  // The login form as the user fills it (the field keeps the last user's
  // name, so it is replaced), and the `times`-th login of this home.
  void LogIn(size_t times = 1) {
    const auto form = x->WaitForWindow(
        "CorvantaApp", [&](const auto& w) { return w.width == Px(kLoginW) && !w.title.empty(); },
        60s * testsupport::kStartSlowdown);
    ASSERT_TRUE(form.has_value()) << "no login form appeared\n" << AllLogs();
    ASSERT_TRUE(WaitForLog("进入消息循环"));
    ASSERT_NO_FATAL_FAILURE(ReadyForInput(*form, form->x + Px(kAccountFieldX), form->y + Px(kAccountFieldY)));
    auto typeLogin = [&] {
      ClickToType(*form, Px(kAccountFieldX), Px(kAccountFieldY));
      x->Key("a", true);
      x->Type("demo");
      x->Key("Tab");
      x->Type("demo123");
      x->Key("Return");
    };
    typeLogin();
    if (GetParam() == Desktop::kWeston && !WaitForLog("登录成功", times)) {
      // XTest's keys reach XWayland beside weston's own keyboard, and now
      // and then some are lost around weston's focus change for the click:
      // once the form showed Return's "密码格式不正确" with both fields
      // empty, as if the letters had come with Ctrl still down; once no key
      // reached the program at all. The user's keys come through weston,
      // so the test types once more, with Ctrl pressed and let go first.
      std::cerr << "the login typed through weston did not log in; typed again (see "
                << Shot("login-" + std::to_string(times) + "-first-try") << ")\n";
      x->Key("Control_L");
      typeLogin();
    }
    ASSERT_TRUE(WaitForLog("登录成功", times)) << "no login (see " << Shot("login-" + std::to_string(times)) << ")";
  }
  // A click into a window that the keys typed next go to. A window manager
  // holds a click (its pointer grab) until it has focused the window, then
  // lets it through; keys are not held, so keys typed at once would reach
  // the window before the click that puts the caret where they belong.
  void ClickToType(const XWindowInfo& w, int rx, int ry) {
    EXPECT_TRUE(x->Click(w.x + rx, w.y + ry)) << "the pointer did not come to " << w.x + rx << "," << w.y + ry
                                              << " before the click (see " << Shot("click-to-type") << ")";
    if (!UnderWindowManager()) return;
    auto* dpy = static_cast<Display*>(x->display());
    ::Window focus = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
          int revert = 0;
          XGetInputFocus(dpy, &focus, &revert);
          // A compositor with no keyboard of its own (headless weston) gives
          // XWayland's windows no focus: the keys go where the pointer is.
          if (focus == PointerRoot) {
            ::Window rootRet = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &rootRet, &child, &rx, &ry, &wx, &wy, &mask) ||
                child == 0 || StackingPlace(dpy, child) != StackingPlace(dpy, w.id))
              return false;
          } else if (focus != w.id) {
            return false;
          }
          // Nobody holds the pointer any more: the click went through.
          if (XGrabPointer(dpy, DefaultRootWindow(dpy), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime) != GrabSuccess)
            return false;
          XUngrabPointer(dpy, CurrentTime);
          XSync(dpy, False);
          return true;
        },
        5s))
        << "the window manager did not give the clicked window (0x" << std::hex << w.id << ") the keyboard (0x" << focus
        << std::dec << " has it)";
  }
  // Opens the explorer's set menu and picks the item at `itemY` of it; the
  // menu as it was shown, none when it did not open.
  std::optional<XWindowInfo> PickFromSetMenu(const XWindowInfo& explorer, int itemY) {
    x->Click(explorer.x + explorer.width - kSetFromRight, explorer.y + kTitleY);
    const auto menu = x->WaitForWindow(
        "CorvantaApp", [](const auto& w) { return w.width == kSetMenuW && w.height == kSetMenuH; }, 10s);
    if (!menu) return menu;
    std::this_thread::sleep_for(500ms);
    x->Click(menu->x + 60, menu->y + itemY);
    return menu;
  }
  // The page the explorer shows: the program's window on its page area, a
  // window of its own or one drawn inside the explorer's (XWayland).
  std::optional<XWindowInfo> PageWindow(const XWindowInfo& explorer, std::chrono::milliseconds limit = 5s) {
    const Area area = PageArea(explorer);
    auto isPage = [&](const XWindowInfo& w) {
      return w.id != explorer.id && w.y == area.y && w.height == area.height && w.width >= area.width;
    };
    std::optional<XWindowInfo> page;
    WaitFor(
        [&] {
          page = x->WaitForWindow("CorvantaApp", isPage, 0ms);
          for (const auto& w : x->Inside(explorer.id, "CorvantaApp"))
            if (!page && isPage(w)) page = w;
          return page.has_value();
        },
        limit);
    return page;
  }
  // A window the X server maps is on the screen: at once on an X server; a
  // compositor shows it some time later.
  virtual bool OnScreen(const XWindowInfo&) { return true; }
  // A window just shown takes the user's input at a point of it: on an X
  // server once it has painted.
  virtual void ReadyForInput(const XWindowInfo&, int, int) { std::this_thread::sleep_for(700ms); }
  // The user's pointer: XTest on the server the test drives.
  virtual void PointerTo(int atX, int atY) { x->MoveTo(atX, atY); }
  virtual void PointerButton(bool press) { x->Button(press); }
  // The left button pressed at a point, the pointer moved by dx, dy with it
  // held at a hand's pace, and released.
  void PointerDrag(int fromX, int fromY, int dx, int dy) {
    ASSERT_NO_FATAL_FAILURE(PointerTo(fromX, fromY));
    EXPECT_TRUE(x->PointerCameTo(fromX, fromY)) << "the pointer did not come to " << fromX << "," << fromY;
    std::this_thread::sleep_for(100ms);
    ASSERT_NO_FATAL_FAILURE(PointerButton(true));
    for (int step = 1; step <= 10; ++step) {
      std::this_thread::sleep_for(30ms);
      ASSERT_NO_FATAL_FAILURE(PointerTo(fromX + dx * step / 10, fromY + dy * step / 10));
    }
    std::this_thread::sleep_for(100ms);
    ASSERT_NO_FATAL_FAILURE(PointerButton(false));
  }
  void PointerClick(int atX, int atY) {
    ASSERT_NO_FATAL_FAILURE(PointerTo(atX, atY));
    EXPECT_TRUE(x->PointerCameTo(atX, atY)) << "the pointer did not come to " << atX << "," << atY;
    ASSERT_NO_FATAL_FAILURE(PointerButton(true));
    ASSERT_NO_FATAL_FAILURE(PointerButton(false));
  }
  std::optional<XWindowInfo> Explorer(std::chrono::milliseconds limit = 60s) {
    return x->WaitForWindow(
        "CorvantaApp", [](const auto& w) { return !w.title.empty() && w.width >= 900 && w.height >= 560; }, limit);
  }
  void CloseWelcomePage() {
    auto isWelcome = [&](const auto& w) { return w.width == Px(kWelcomeW) && w.height == Px(kWelcomeH); };
    const auto page = x->WaitForWindow("CorvantaApp", isWelcome, 15s);
    ASSERT_TRUE(page.has_value()) << "no welcome page at the first login";
    std::this_thread::sleep_for(500ms);
    if (beforeWelcomeCloses_) beforeWelcomeCloses_(*page);
    x->Click(page->x + page->width - Px(20), page->y + Px(16));
    ASSERT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isWelcome, 0ms); }, 10s));
  }
  // Logged in, the explorer up and the welcome page closed.
  XWindowInfo UpAndLoggedIn() {
    StartApp();
    LogIn();
    const auto explorer = Explorer();
    EXPECT_TRUE(explorer.has_value()) << AllLogs();
    if (!explorer) return XWindowInfo{};
    CloseWelcomePage();
    return *explorer;
  }

  // Where the explorer leaves its place to the page it shows.
  Area PageArea(const XWindowInfo& explorer) const {
    return Area{explorer.x + Px(1), explorer.y + Px(kTitleH), explorer.width - 2 * Px(1),
                explorer.height - Px(kTitleH) - Px(kStatusH)};
  }
  // The colours on the screen in an area, as the user sees it (up to 1000).
  size_t Colours(const Area& a) {
    auto* dpy = static_cast<Display*>(x->display());
    XSync(dpy, False);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), a.x, a.y, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::set<unsigned long> colours;
    for (int row = 0; row < a.height && colours.size() < 1000; ++row)
      for (int col = 0; col < a.width; ++col) colours.insert(XGetPixel(image, col, row) & 0xFFFFFF);
    XDestroyImage(image);
    return colours.size();
  }
  // The clearly red pixels of an area of the screen (the badge's mark).
  size_t RedPixels(const Area& a) {
    auto* dpy = static_cast<Display*>(x->display());
    XSync(dpy, False);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), a.x, a.y, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    size_t red = 0;
    for (int row = 0; row < a.height; ++row)
      for (int col = 0; col < a.width; ++col) {
        const unsigned long p = XGetPixel(image, col, row);
        const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (r > 180 && g < 110 && b < 110) ++red;
      }
    XDestroyImage(image);
    return red;
  }
  // The share of black pixels in an area of the screen, in percent: what
  // the server shows where a window has no pixels.
  size_t BlackPercent(const Area& a) {
    auto* dpy = static_cast<Display*>(x->display());
    XSync(dpy, False);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), a.x, a.y, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 100;
    size_t black = 0;
    for (int row = 0; row < a.height; ++row)
      for (int col = 0; col < a.width; ++col)
        if ((XGetPixel(image, col, row) & 0xFFFFFF) == 0) ++black;
    XDestroyImage(image);
    return black * 100 / (static_cast<size_t>(a.width) * static_cast<size_t>(a.height));
  }
  // The sum of the last upload and download counts the transfer service
  // sent ("taskCountChanged"), read from the program's log of the calls it
  // took.
  int LastSentCount() const {
    const std::string all = AllLogs();
    int counts[2] = {0, 0};
    size_t at = 0;
    while ((at = all.find("taskCountChanged", at)) != std::string::npos) {
      const size_t start = all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at) + 1;
      const size_t end = all.find('\n', at);
      const std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
      at = end;
      // A member's number: the digits after its name (the call's data may
      // come as a JSON text inside the call, its quotes escaped).
      auto number = [&](const std::string& name) {
        const size_t key = line.find(name);
        if (key == std::string::npos) return -1;
        const size_t digit = line.find_first_of("0123456789", key + name.size());
        return digit == std::string::npos ? -1 : std::atoi(line.c_str() + digit);
      };
      const int type = number("type"), count = number("count");
      if (count >= 0) counts[type == 1 ? 1 : 0] = count;
      if (end == std::string::npos) break;
    }
    return counts[0] + counts[1];
  }
  // The log lines of the counts sent (for a failure's message).
  std::string CountLines() const {
    const std::string all = AllLogs();
    std::string lines;
    for (size_t at = all.find("taskCountChanged"); at != std::string::npos; at = all.find("taskCountChanged", at + 1)) {
      const size_t start = all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at) + 1;
      lines += all.substr(start, std::min<size_t>(300, all.find('\n', at) - start)) + "\n";
    }
    return lines;
  }
  // The screen saved as <name>-<desktop>.png in a folder of the test's
  // own: some checks read it back, and another test running beside this
  // one saves its own screens under the same names.
  static std::string ShotFolder() {
    return std::string(CORVANTA_BIN_DIR) + "/../pages-test-shots/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  virtual std::string Shot(const std::string& name) {
    const std::string dir = ShotFolder();
    std::filesystem::create_directories(dir);
    const std::string path =
        dir + "/" + name + (UnderWindowManager() ? std::string("-") + ManagerName() : std::string("-bare")) + ".png";
    EXPECT_TRUE(x->SaveScreen(path));
    return path;
  }
  // The page is on the screen in the explorer's page area: it comes within
  // a few seconds and is still there a moment later (a layout that follows
  // a switch must not put it under the explorer again).
  void ExpectPageInFront(const XWindowInfo& explorer, const std::string& what) {
    const Area area = PageArea(explorer);
    size_t seen = 0;
    const bool came = WaitFor([&] { return (seen = Colours(area)) >= kPageColours; }, 8s);
    std::this_thread::sleep_for(1500ms);
    const size_t later = Colours(area);
    const std::string shot = Shot(what);
    EXPECT_TRUE(came) << what << ": the page area shows " << seen << " colours (see " << shot
                      << "); the root's windows, top first:\n"
                      << RootStacking(static_cast<Display*>(x->display()));
    EXPECT_GE(later, kPageColours) << what << ": the page went under the explorer (" << later << " colours; see "
                                   << shot << ")";
  }

  // demo's personal root on the stand-in and its items by name.
  std::string Token() { return fs.Login("demo", "demo123"); }
  Json::Value Account(const std::string& token) {
    Json::Value who;
    who["token"] = token;
    return fs.Api("/v1/account/info", who)["data"];
  }
  std::set<std::string> PersonalNames(const std::string& token, uint64_t root) {
    Json::Value body;
    body["token"] = token;
    body["xid"] = Json::UInt64(root);
    body["pageMax"] = 1000;
    body["pageIdx"] = 0;
    const Json::Value answer = fs.Api("/v1/cairn/dir/cage/page/list", body);
    std::set<std::string> names;
    for (const auto& item : answer["data"]) names.insert(item["name"].asString());
    return names;
  }
  // Whether the X server still shows the window `id`.
  bool Shown(unsigned long id) {
    return x
        ->WaitForWindow(
            "CorvantaApp", [&](const auto& w) { return w.id == id; }, 0ms)
        .has_value();
  }
  // Right-clicks a row of the file window and picks an item of the menu
  // that opens at the pointer (`sub`: then an item of its submenu, which
  // opens to the right of the item), and waits until the menu has taken
  // the pick and left the screen: a right click on a menu still shown
  // would be that menu's. The row is there once the listing came: a click
  // before it meets the empty list, whose menu is closed and gone before
  // the next try. A file's menu opens once the server has said who holds
  // its lock, which a loaded machine holds back.
  void PickFromRowMenu(const XWindowInfo& explorer, int rowY, int itemY, std::optional<int> subY = std::nullopt) {
    auto isRowMenu = [&](const auto& w) { return w.width == Px(kRowMenuW) && w.height > Px(400); };
    auto isEmptyListMenu = [&](const auto& w) {
      return w.width == Px(kEmptyMenuW) && std::abs(w.height - Px(kEmptyMenuH)) <= 1;
    };
    std::optional<XWindowInfo> menu;
    const auto deadline = std::chrono::steady_clock::now() + 60s * testsupport::kStartSlowdown;
    while (!menu && std::chrono::steady_clock::now() < deadline) {
      x->RightClick(explorer.x + Px(kRowX), explorer.y + Px(rowY));
      const auto opened = x->WaitForWindow(
          "CorvantaApp", [&](const auto& w) { return isRowMenu(w) || isEmptyListMenu(w); },
          20s * testsupport::kStartSlowdown);
      if (opened && isRowMenu(*opened)) {
        menu = opened;
        break;
      }
      x->Key("Escape");
      ASSERT_TRUE(!opened || WaitFor([&] { return !Shown(opened->id); }, 10s)) << "the empty list's menu stayed open";
    }
    ASSERT_TRUE(menu.has_value()) << "no context menu on the row";
    ASSERT_TRUE(OnScreen(*menu)) << "the menu is not on the screen (see " << Shot("row-menu-shown") << ")";
    // A compositor shows the menu some time after the X server maps it; a
    // click before it lies under the pointer there goes to the list below.
    const int itemX = menu->x + Px(40), atItemY = menu->y + Px(itemY);
    ASSERT_TRUE(x->PointerCameInto(menu->id, itemX, atItemY))
        << "the pointer did not come into the menu at " << itemX << "," << atItemY << " (see "
        << Shot("row-menu-pointer") << ")";
    auto taken = [&] {
      EXPECT_TRUE(WaitFor([&] { return !Shown(menu->id); }, 20s * testsupport::kStartSlowdown))
          << "the menu did not take the click on its item (see " << Shot("row-menu-taken") << ")";
    };
    if (!subY) {
      x->Click(itemX, atItemY);
      taken();
      return;
    }
    const auto sub = x->WaitForWindow(
        "CorvantaApp", [&](const auto& w) { return w.id != menu->id && w.x >= menu->x + Px(kRowMenuW - 8); }, 5s);
    ASSERT_TRUE(sub.has_value()) << "the submenu did not open";
    ASSERT_TRUE(OnScreen(*sub)) << "the submenu is not on the screen (see " << Shot("row-submenu-shown") << ")";
    // Into the submenu along the item's row, then down to its item.
    ASSERT_TRUE(x->PointerCameInto(sub->id, sub->x + Px(40), atItemY))
        << "the pointer did not come into the submenu (see " << Shot("row-submenu-pointer") << ")";
    ASSERT_TRUE(x->PointerCameInto(sub->id, sub->x + Px(40), sub->y + Px(*subY)))
        << "the pointer did not come to the submenu's item (see " << Shot("row-submenu-pointer") << ")";
    x->Click(sub->x + Px(40), sub->y + Px(*subY));
    taken();
  }

  static inline testsupport::PrivateXvfb xvfb_;
  static inline std::string display_;
  static testsupport::FileServiceOptions OverTls() {
    testsupport::FileServiceOptions o;
    o.tls = true;
    return o;
  }
  testsupport::FileServiceProcess fs{OverTls()};
  std::unique_ptr<testsupport::XDriver> x;
  std::unique_ptr<ChildProcess> app;
  double scale_ = 1;
  // Looks at the welcome page once it is drawn, before its close button.
  std::function<void(const XWindowInfo&)> beforeWelcomeCloses_;
};

// The share, in percent, of an area of the screen that shows exactly `rgb`.
size_t ShareOfColour(Display* dpy, const Area& a, unsigned long rgb) {
  XSync(dpy, False);
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), a.x, a.y, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  size_t same = 0;
  for (int row = 0; row < a.height; ++row)
    for (int col = 0; col < a.width; ++col)
      if ((XGetPixel(image, col, row) & 0xFFFFFF) == rgb) ++same;
  XDestroyImage(image);
  return same * 100 / (static_cast<size_t>(a.width) * static_cast<size_t>(a.height));
}

// The window on the root that holds `w` (itself on a bare server, its frame
// under a window manager), and its place in the root's stacking order
// (higher is nearer the top; -1 when not found).
int StackingPlace(Display* dpy, ::Window w) {
  const ::Window root = DefaultRootWindow(dpy);
  for (int depth = 0; depth < 8; ++depth) {
    ::Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, w, &rootRet, &parent, &children, &count)) return -1;
    if (children != nullptr) XFree(children);
    if (parent == root) break;
    w = parent;
  }
  ::Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, root, &rootRet, &parent, &children, &count)) return -1;
  int place = -1;
  for (unsigned i = 0; i < count; ++i)
    if (children[i] == w) place = static_cast<int>(i);
  if (children != nullptr) XFree(children);
  return place;
}

// True when `lower` lies right under the window on the root that holds
// `upper` (its frame under a window manager): between them in the root's
// stacking only shown override-redirect windows of the program (a shadow).
// `between` says what lies between otherwise, or that `lower` is above.
bool RightUnder(Display* dpy, ::Window lower, ::Window upper, std::string& between) {
  const int low = StackingPlace(dpy, lower), high = StackingPlace(dpy, upper);
  between.clear();
  if (low < 0 || high < 0 || low >= high) {
    between = "it lies at " + std::to_string(low) + ", the window over it at " + std::to_string(high);
    return false;
  }
  ::Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &rootRet, &parent, &children, &count)) return false;
  for (int i = low + 1; i < high && i < static_cast<int>(count); ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    XClassHint hint{};
    bool ours = false;
    if (XGetClassHint(dpy, children[i], &hint)) {
      ours = hint.res_class != nullptr && std::string(hint.res_class) == "CorvantaApp";
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (ours && a.override_redirect) continue;
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx ", children[i]);
    between += id;
  }
  if (children != nullptr) XFree(children);
  return between.empty();
}

::Window FocusedWindow(Display* dpy) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  return focus;
}

// ICCCM: the state a window manager gives a window (WM_STATE: 1 normal, 3
// iconic); -1 when it gives none.
long WmState(Display* dpy, ::Window w) {
  const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long state = -1;
  if (XGetWindowProperty(dpy, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count >= 1) state = reinterpret_cast<const long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  return state;
}

// EWMH: whether the window manager's _NET_WM_STATE of a window holds `name`.
bool HasNetWmState(Display* dpy, ::Window w, const char* name) {
  const Atom wanted = XInternAtom(dpy, name, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool has = false;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    for (unsigned long i = 0; i < count && format == 32; ++i)
      has = has || reinterpret_cast<const unsigned long*>(data)[i] == wanted;
  }
  if (data != nullptr) XFree(data);
  return has;
}

// The windows a window manager keeps (EWMH _NET_CLIENT_LIST): what task
// bars list.
std::set<::Window> ClientList(Display* dpy) {
  std::set<::Window> kept;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False), 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
    kept.insert(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return kept;
}

// What a task bar or a pager asks of the window manager about a window
// (EWMH: a client message to the root, from a pager).
void AskManager(Display* dpy, ::Window w, const char* type, std::vector<long> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, type, False);
  e.xclient.format = 32;
  for (size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(dpy, False);
}

// Another program's window over `over` (20 px beyond it on each side), of
// one colour, without a manager's frame (one that frames it would put its
// title bar where the explorer's is). Under a manager the user brings it to
// the front, as a manager that keeps a new window from taking the focus
// maps it under the focused one. Gone with the object.
struct OtherProgramsWindow {
  static constexpr unsigned long kColour = 0xC000C0;
  OtherProgramsWindow(Display* display, const XWindowInfo& over, bool underManager) : dpy(display) {
    const int margin = 20;
    XSizeHints place{};
    place.flags = USPosition | USSize;
    place.x = over.x - margin;
    place.y = over.y - margin;
    place.width = over.width + 2 * margin;
    place.height = over.height + 2 * margin;
    w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), place.x, place.y, static_cast<unsigned>(place.width),
                            static_cast<unsigned>(place.height), 0, 0, kColour);
    XSetWMNormalHints(dpy, w, &place);
    long undecorated[5] = {2, 0, 0, 0, 0};
    const Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, w, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(undecorated), 5);
    XStoreName(dpy, w, "another program");
    XMapRaised(dpy, w);
    XSync(dpy, False);
    shown = !underManager;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!shown && std::chrono::steady_clock::now() < until) {
      shown = WmState(dpy, w) == NormalState;
      if (!shown) std::this_thread::sleep_for(50ms);
    }
    if (shown && underManager) AskManager(dpy, w, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
  }
  ~OtherProgramsWindow() {
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
  }
  Display* dpy;
  ::Window w = 0;
  bool shown = false;
};

// Another program's window covers the explorer; the user starts the program
// again (from a menu, a launcher): the explorer comes over that window, and
// the keyboard is its own.
TEST_P(PagesOnX, ASecondStartBringsTheCoveredExplorerToTheFrontWithTheKeyboard) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  ExpectPageInFront(explorer, "second-start-0-company");
  auto* dpy = static_cast<Display*>(x->display());
  const OtherProgramsWindow other(dpy, explorer, UnderWindowManager());
  ASSERT_TRUE(other.shown) << "the manager did not take the other program's window in";
  const ::Window cover = other.w;
  constexpr unsigned long kCoverColour = OtherProgramsWindow::kColour;
  // The explorer's title bar, where its tabs are.
  const Area titleBar{explorer.x + 100, explorer.y + 10, 300, 40};
  ASSERT_TRUE(WaitFor([&] { return ShareOfColour(dpy, titleBar, kCoverColour) > 95; }, 10s))
      << "the other program's window did not come over the explorer (see " << Shot("second-start-1-covered") << ")";
  if (UnderWindowManager()) {
    ASSERT_TRUE(WaitFor([&] { return FocusedWindow(dpy) == cover; }, 10s)) << "the manager did not focus the cover";
  }

  ChildProcess second({testsupport::BinPath("CorvantaApp")});
  EXPECT_EQ(second.Wait(15s), 0);
  ASSERT_TRUE(WaitForLog("收到激活请求，显示主界面")) << AllLogs();
  size_t covered = 100;
  const bool front = WaitFor([&] { return (covered = ShareOfColour(dpy, titleBar, kCoverColour)) == 0; }, 10s);
  const std::string shot = Shot("second-start-2-in-front");
  EXPECT_TRUE(front) << covered << "% of the explorer's title bar is still covered (see " << shot << ")";
  EXPECT_GT(StackingPlace(dpy, explorer.id), StackingPlace(dpy, cover)) << "the explorer is under the other window";
  ::Window focus = 0;
  EXPECT_TRUE(WaitFor([&] { return (focus = FocusedWindow(dpy)) == explorer.id; }, 5s))
      << "the keyboard went to window 0x" << std::hex << focus << ", not to the explorer 0x" << explorer.id;
  // Its page came over the other window with it, not only its frame.
  ExpectPageInFront(explorer, "second-start-3-page");
}

// The message centre is shown; the user opens the settings from the set
// menu: the dialog comes up over the message page with the keyboard (Escape
// closes it), and keeps the keyboard after a click on the explorer, which
// is disabled while the dialog is open.
TEST_P(PagesOnX, TheSettingsOpenedFromTheMessageCentreAreOnTopWithTheKeyboard) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  auto* dpy = static_cast<Display*>(x->display());
  x->Click(explorer.x + kMessageTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到消息视图")) << AllLogs();
  ExpectPageInFront(explorer, "settings-0-messages");
  const auto page = PageWindow(explorer);
  ASSERT_TRUE(page.has_value()) << "no message page on the explorer";

  const auto menu = PickFromSetMenu(explorer, kSettingsItemY);
  ASSERT_TRUE(menu.has_value()) << "the set menu did not open";
  auto isSettings = [](const auto& w) { return w.width == kSettingsW && w.height == kSettingsH; };
  const auto dialog = x->WaitForWindow("CorvantaApp", isSettings, 10s);
  ASSERT_TRUE(dialog.has_value()) << "no settings dialog\n" << AllLogs();
  // Its blue title bar is on the screen, left of its close button.
  const Area titleBar{dialog->x + 2, dialog->y + 2, kSettingsW - 60, 36};
  size_t blue = 0;
  const bool seen = WaitFor([&] { return (blue = ShareOfColour(dpy, titleBar, kDialogTitleColour)) > 60; }, 10s);
  const std::string shot = Shot("settings-1-open");
  EXPECT_TRUE(seen) << blue << "% of the dialog's title bar shows on the screen (see " << shot << ")";
  // The page lies right under the dialog's frame: only the program's own
  // override-redirect windows (the dialog's shadow) between them.
  std::string between;
  EXPECT_TRUE(RightUnder(dpy, page->id, dialog->id, between))
      << "the message page is not right under the dialog: " << between << "\nthe root's windows, top first:\n"
      << RootStacking(dpy);
  ::Window focus = 0;
  EXPECT_TRUE(WaitFor([&] { return (focus = FocusedWindow(dpy)) == dialog->id; }, 5s))
      << "the keyboard went to window 0x" << std::hex << focus << ", not to the dialog 0x" << dialog->id;

  // A click on the explorer's title bar, beside its tabs: the focus comes
  // back to the dialog.
  x->Click(explorer.x + kTitleBarSpareX, explorer.y + 10);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(WaitFor([&] { return (focus = FocusedWindow(dpy)) == dialog->id; }, 5s))
      << "after a click on the explorer the keyboard went to window 0x" << std::hex << focus << ", not to the dialog 0x"
      << dialog->id << " (see " << Shot("settings-2-after-click") << ")";
  // Another program's window comes over the explorer and its dialog; the
  // user starts the program again: the manager brings the dialog back over
  // that window, and the page goes right under the dialog's frame again.
  if (UnderWindowManager()) {
    const OtherProgramsWindow other(dpy, explorer, true);
    ASSERT_TRUE(other.shown) << "the manager did not take the other program's window in";
    ASSERT_TRUE(WaitFor([&] { return ShareOfColour(dpy, titleBar, OtherProgramsWindow::kColour) > 95; }, 10s))
        << "the other program's window did not come over the dialog (see " << Shot("settings-3-covered") << ")";
    ChildProcess second({testsupport::BinPath("CorvantaApp")});
    EXPECT_EQ(second.Wait(15s), 0);
    size_t shown = 0;
    EXPECT_TRUE(WaitFor([&] { return (shown = ShareOfColour(dpy, titleBar, kDialogTitleColour)) > 60; }, 10s))
        << shown << "% of the dialog's title bar shows after the second start (see " << Shot("settings-4-back") << ")";
    EXPECT_TRUE(WaitFor([&] { return RightUnder(dpy, page->id, dialog->id, between); }, 5s))
        << "after the second start the message page is not right under the dialog: " << between
        << "\nthe root's windows, top first:\n"
        << RootStacking(dpy);
  }
  // Keys typed while the focus is still on the explorer (a manager moves it
  // there on the click before it comes back) are the dialog's: Escape, as
  // the server hands it to the explorer then, closes the dialog.
  for (int type : {KeyPress, KeyRelease}) {
    XEvent key{};
    key.xkey.type = type;
    key.xkey.display = dpy;
    key.xkey.window = explorer.id;
    key.xkey.root = DefaultRootWindow(dpy);
    key.xkey.time = CurrentTime;
    key.xkey.same_screen = True;
    key.xkey.keycode = XKeysymToKeycode(dpy, XStringToKeysym("Escape"));
    XSendEvent(dpy, explorer.id, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &key);
  }
  XSync(dpy, False);
  EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isSettings, 0ms); }, 10s))
      << "Escape that reached the explorer did not close the dialog (see " << Shot("settings-3-escape") << ")";
}

// The atoms a window lists in one of its ATOM properties, by name.
std::set<std::string> AtomNames(Display* dpy, ::Window w, const char* property) {
  std::set<std::string> names;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const unsigned long* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(dpy, atoms[i]);
      if (name != nullptr) names.insert(name);
      XFree(name);
    }
  }
  if (data != nullptr) XFree(data);
  return names;
}

// The mean of the red, green and blue values of an area of the screen.
unsigned MeanBrightness(Display* dpy, const Area& a) {
  XSync(dpy, False);
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), a.x, a.y, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  unsigned long long sum = 0;
  for (int row = 0; row < a.height; ++row)
    for (int col = 0; col < a.width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    }
  XDestroyImage(image);
  return static_cast<unsigned>(sum / (3ull * static_cast<unsigned long long>(a.width) * a.height));
}

// The login form as the desktop shows it. Where a compositing manager
// leaves the program's override-redirect windows where the program stacks
// them (openbox with xcompmgr beside it) the form has its shadow, right
// under it. Where none composites (a bare server), or the manager keeps
// every such window over its own (metacity), none is shown: it would be a
// black frame, or lie over the form. Either way the form's pixels are its
// own, never dimmed, and a click into its account field and the keys typed
// next log in.
TEST_P(PagesOnX, TheLoginFormLiesOverItsShadowAndTakesThePointerAndTheKeys) {
  auto* dpy = static_cast<Display*>(x->display());
  bool shadowed = false;
  if (GetParam() == Desktop::kOpenbox && testsupport::PrivateXvfb::HasCompositor()) {
    ASSERT_TRUE(xvfb_.StartCompositor()) << "xcompmgr did not come up";
    shadowed = true;
  }
  if (GetParam() == Desktop::kMetacity) {
    ASSERT_NE(XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)), 0u)
        << "metacity runs without its compositor";
  }
  StartApp();
  const auto form = x->WaitForWindow(
      "CorvantaApp", [](const auto& w) { return w.width == kLoginW && !w.title.empty(); },
      60s * testsupport::kStartSlowdown);
  ASSERT_TRUE(form.has_value()) << "no login form appeared\n" << AllLogs();
  ASSERT_TRUE(WaitForLog("进入消息循环"));
  // The shadow: the program's window 4 px larger than the form on each side.
  auto isShadow = [&](const XWindowInfo& w) {
    return w.id != form->id && w.x == form->x - 4 && w.y == form->y - 4 && w.width == form->width + 8 &&
           w.height == form->height + 8;
  };
  const auto shadow = x->WaitForWindow("CorvantaApp", isShadow, shadowed ? 10s : 1s);
  EXPECT_EQ(shadow.has_value(), shadowed)
      << (shadowed ? "no shadow under the compositor" : "a shadow is shown") << "; the root's windows, top first:\n"
      << RootStacking(dpy);
  // The body below the form's blue head.
  const Area body{form->x + 20, form->y + 140, form->width - 40, form->height - 160};
  unsigned mean = 0;
  const bool undimmed = WaitFor([&] { return (mean = MeanBrightness(dpy, body)) >= kUndimmedBody; }, 5s);
  // And still a moment later: a manager that restacks the shadow does so
  // once the form is on the screen.
  std::this_thread::sleep_for(1s);
  const unsigned later = MeanBrightness(dpy, body);
  const std::string shot = Shot("login-form");
  EXPECT_TRUE(undimmed && later >= kUndimmedBody) << "the form's body shows a mean brightness of " << mean << ", then "
                                                  << later << " (see " << shot << "); the root's windows, top first:\n"
                                                  << RootStacking(dpy);
  if (shadow) {
    std::string between;
    EXPECT_TRUE(RightUnder(dpy, shadow->id, form->id, between))
        << "the shadow is not right under its form: " << between << "\nthe root's windows, top first:\n"
        << RootStacking(dpy);
  }
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_TRUE(Explorer().has_value()) << AllLogs();
}

// A file's version history, opened from its row's menu: it comes up owned
// by the explorer (transient for it: a task bar gives it no entry of its
// own) and modal over it. A click on the explorer's tabs changes nothing
// while it is open, and the keyboard stays with it; once it is closed, the
// tabs work again.
TEST_P(PagesOnX, TheVersionHistoryIsOwnedByTheExplorerAndModalOverIt) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  auto* dpy = static_cast<Display*>(x->display());
  x->Click(explorer.x + kPersonalTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到个人文件"));
  ExpectPageInFront(explorer, "history-0-personal");
  // The folders first (Documents, Photos), then empty.txt.
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, kFirstRowY + 2 * kRowH, kHistoryItemY));
  auto isHistory = [](const auto& w) { return w.width == kHistoryW && w.height == kHistoryH; };
  const auto dialog = x->WaitForWindow("CorvantaApp", isHistory, 15s);
  ASSERT_TRUE(dialog.has_value()) << "no version history (see " << Shot("history-1-none") << ")\n" << AllLogs();
  ::Window owner = 0;
  XGetTransientForHint(dpy, dialog->id, &owner);
  EXPECT_EQ(owner, explorer.id) << "the history is transient for window 0x" << std::hex << owner
                                << ", not for the explorer 0x" << explorer.id;
  std::this_thread::sleep_for(700ms);  // painted
  const size_t switches = Count("切换到公司文件");
  x->Click(explorer.x + kCompanyTabX, explorer.y + kTitleY);
  ::Window focus = 0;
  EXPECT_TRUE(WaitFor([&] { return (focus = FocusedWindow(dpy)) == dialog->id; }, 5s))
      << "after a click on the explorer the keyboard went to window 0x" << std::hex << focus
      << ", not to the history 0x" << dialog->id;
  std::this_thread::sleep_for(1s);  // what the click would have done
  EXPECT_EQ(Count("切换到公司文件"), switches)
      << "the explorer took a click while the history was open (see " << Shot("history-2-click") << ")";
  x->Key("Escape");
  ASSERT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isHistory, 0ms); }, 10s))
      << "Escape did not close the history (see " << Shot("history-3-escape") << ")";
  x->Click(explorer.x + kCompanyTabX, explorer.y + kTitleY);
  EXPECT_TRUE(WaitForLog("切换到公司文件", switches + 1, 10s)) << "the explorer stayed disabled";
}

// The explorer's pages are parts of it: no file page the user visited, nor
// the welcome page of a first login, has a task-bar entry of its own. A task
// bar lists the windows a manager keeps (_NET_CLIENT_LIST; on a bare server,
// those that are not override-redirect, as a manager would keep them) less
// those that ask for none (_NET_WM_STATE_SKIP_TASKBAR) or whose type it
// leaves out; of the program's, that leaves the explorer alone.
TEST_P(PagesOnX, NoPageOfTheExplorerHasATaskBarEntryOfItsOwn) {
  auto* dpy = static_cast<Display*>(x->display());
  auto where = [](const XWindowInfo& w) {
    char id[32];
    std::snprintf(id, sizeof(id), "0x%lx", w.id);
    return std::string(id) + " " + std::to_string(w.width) + "x" + std::to_string(w.height);
  };
  auto entries = [&] {
    std::set<::Window> kept;
    if (UnderWindowManager()) {
      kept = ClientList(dpy);
    } else {
      for (const auto& w : x->Windows()) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy, w.id, &a) && !a.override_redirect) kept.insert(w.id);
      }
    }
    const std::set<std::string> listed{"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG"};
    std::string shown;
    for (::Window w : kept) {
      XClassHint hint{};
      if (!XGetClassHint(dpy, w, &hint)) continue;
      const bool ours = hint.res_class != nullptr && std::string(hint.res_class) == "CorvantaApp";
      XFree(hint.res_name);
      XFree(hint.res_class);
      if (!ours || AtomNames(dpy, w, "_NET_WM_STATE").count("_NET_WM_STATE_SKIP_TASKBAR") != 0) continue;
      const std::set<std::string> types = AtomNames(dpy, w, "_NET_WM_WINDOW_TYPE");
      if (!types.empty() && std::none_of(types.begin(), types.end(), [&](const auto& t) { return listed.count(t); }))
        continue;
      XWindowAttributes a{};
      XGetWindowAttributes(dpy, w, &a);
      XWindowInfo info;
      info.id = w;
      info.width = a.width;
      info.height = a.height;
      shown += std::string(shown.empty() ? "" : ", ") + where(info);
    }
    return shown;
  };
  StartApp();
  LogIn();
  const auto explorer = Explorer();
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  const std::string explorerOnly = where(*explorer);
  const auto welcome = x->WaitForWindow(
      "CorvantaApp", [](const auto& w) { return w.width == kWelcomeW && w.height == kWelcomeH; }, 15s);
  ASSERT_TRUE(welcome.has_value()) << "no welcome page at the first login";
  std::string shown;
  EXPECT_TRUE(WaitFor([&] { return (shown = entries()) == explorerOnly; }, 5s))
      << "with the welcome page: task-bar entries " << shown << "; the explorer is " << explorerOnly;
  CloseWelcomePage();
  // The company files, the personal files, the company files again: each
  // file page mapped anew.
  for (const auto& [tabX, log, times] :
       {std::tuple{kPersonalTabX, "切换到个人文件", 1}, std::tuple{kCompanyTabX, "切换到公司文件", 2},
        std::tuple{kPersonalTabX, "切换到个人文件", 2}}) {
    x->Click(explorer->x + tabX, explorer->y + kTitleY);
    ASSERT_TRUE(WaitForLog(log, times));
    ExpectPageInFront(*explorer, std::string("task-bar-") + (tabX == kPersonalTabX ? "personal-" : "company-") +
                                     std::to_string(times));
    EXPECT_TRUE(WaitFor([&] { return (shown = entries()) == explorerOnly; }, 5s))
        << log << " (" << times << "): task-bar entries " << shown << "; the explorer is " << explorerOnly;
  }
  // A box of the program's hidden controller (the answer of an update
  // check) has no shown owner to be reached through: it keeps its entry.
  const auto menu = PickFromSetMenu(*explorer, kCheckUpdateItemY);
  ASSERT_TRUE(menu.has_value()) << "the set menu did not open";
  const auto box = x->WaitForWindow(
      "CorvantaApp", [&](const auto& w) { return w.id != explorer->id && w.width >= 300 && w.width < 800; }, 15s);
  ASSERT_TRUE(box.has_value()) << "no answer to the update check\n" << AllLogs();
  EXPECT_TRUE(WaitFor([&] { return (shown = entries()).find(where(*box)) != std::string::npos; }, 5s))
      << "the controller's box " << where(*box) << " has no task-bar entry: " << shown;
  x->Key("Return");
}

// The user opens the open-link dialog from the company files' tool bar and
// pastes a link at once, without a click into the dialog first: the text is
// in its link box.
TEST_P(PagesOnX, AFreshOpenLinkDialogTakesTheFirstPasteIntoItsLinkBox) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  ExpectPageInFront(explorer, "open-link-0-company");
  // A link of another server: the explorer's clipboard watch leaves it alone.
  ASSERT_TRUE(display::Start()) << "the test fills the clipboard through the X server";
  ASSERT_TRUE(display::SetClipboardText("https://elsewhere.example.com/l/i/pasted-link"));
  // The tool bar's open-link button, after upload, download, new folder and
  // delete (the page lies inside the explorer's 1-pixel border).
  x->Click(explorer.x + 1 + 432, explorer.y + kUploadY);
  const auto dialog = x->WaitForWindow(
      "CorvantaApp", [](const auto& w) { return w.width == 480 && w.height == 216; }, 10s);
  ASSERT_TRUE(dialog.has_value()) << "no open-link dialog\n" << AllLogs();
  ASSERT_TRUE(WaitForLog("OpenLinkDlg::OnInit 结束"));
  std::this_thread::sleep_for(700ms);  // the dialog takes input once it has painted
  x->Key("v", true);
  auto* dpy = static_cast<Display*>(x->display());
  // The link box, inside its border.
  testsupport::Pixels box;
  const bool pasted = WaitFor(
      [&] {
        XSync(dpy, False);
        box = testsupport::CountPixels(dpy, dialog->id, 32, 92, 410, 26);
        return box.dark > 150;
      },
      10s);
  const std::string shot = Shot("open-link-1-pasted");
  EXPECT_TRUE(pasted) << "the link box shows " << box.dark << " dark pixels: the paste did not reach it (see " << shot
                      << ")";
  x->Click(dialog->x + 480 - 23, dialog->y + 20);  // the close button
  EXPECT_TRUE(WaitFor(
      [&] {
        return !x->WaitForWindow(
            "CorvantaApp", [](const auto& w) { return w.width == 480 && w.height == 216; }, 0ms);
      },
      10s));
}

// The program's runtime folder is a link to a folder elsewhere: a user who
// started the program from a menu sees a box that names the folder, in the
// program's language, and the program stops once it is closed, having put
// nothing into that folder.
TEST_P(PagesOnX, ARefusedRuntimeFolderIsNamedInTheProgramsBox) {
  const std::string elsewhere = runtime.path() + "/elsewhere";
  const std::string folder = runtime.path() + "/corvanta";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
  const std::string config = ReadAll(home.file("config.ini"));
  struct Language {
    const char* name;
    const char* setting;
    const char* title;
    const char* lead;
  } languages[] = {
      {"zh-cn", "", "Corvanta云盘", "运行文件夹 "},
      {"english", "last_language=2\n", "Corvanta Drive", "The runtime folder "},
  };
  for (const Language& language : languages) {
    SCOPED_TRACE(language.name);
    std::string withLanguage = config;
    withLanguage.insert(withLanguage.find("[common]\n") + 9, language.setting);
    WriteAll(home.file("config.ini"), withLanguage);
    StartApp();
    const auto box = x->WaitForWindow(
        "CorvantaApp", [&](const auto& w) { return w.title == language.title; }, 30s * testsupport::kStartSlowdown);
    ASSERT_TRUE(box.has_value()) << "no box\n" << AllLogs();
    ASSERT_TRUE(WaitForLog(std::string(language.lead) + folder)) << AllLogs();
    std::this_thread::sleep_for(700ms);  // painted
    const std::string png = Shot(std::string("runtime-folder-") + language.name);
    EXPECT_TRUE(x->SaveWindow(*box, png.substr(0, png.size() - 4) + "-box.png"));
    auto* dpy = static_cast<Display*>(x->display());
    // Its words (dark pixels) below the title bar, above the button.
    EXPECT_GT(testsupport::CountPixels(dpy, box->id, 60, 50, box->width - 80, box->height - 110).dark, 150)
        << "the box shows no message (see " << png << ")";
    EXPECT_TRUE(app->running()) << "the program stopped before the user read the box";
    // OK has the keyboard.
    x->Key("Return");
    EXPECT_EQ(app->Wait(20s), 1) << AllLogs();
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// A web page asks the running program for a download: the user says yes in
// the box, the explorer switches to its transfer list, and the list stays on
// the screen while the file comes and after.
TEST_P(PagesOnX, TheTransferListStaysInFrontAfterAWebStartedDownload) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  ExpectPageInFront(explorer, "web-download-0-company");
  const std::string token = Token();
  const Json::Value info = Account(token);
  const std::string bytes = testsupport::Bytes(2 << 20, 5);
  WriteAll(home.file("import.bin"), bytes);
  Json::Value hook;
  hook["action"] = "import";
  hook["parent"] = info["cage_home"];
  hook["name"] = "web.bin";
  hook["local_path"] = home.file("import.bin");
  const Json::Value imported = fs.Hook(hook);
  ASSERT_EQ(imported["code"].asInt(), 0) << imported.toStyledString();

  Json::Value web;
  web["token"] = token;
  web["agent"] = "web";
  web["type"] = 1;
  web["file"]["xid"] = imported["data"]["xid"];
  web["file"]["name"] = "web.bin";
  web["file"]["file_version"] = imported["data"]["file_version"];
  web["file"]["xsize"] = Json::UInt64(bytes.size());
  web["file"]["parent_xid"] = info["cage_home"];
  web["file"]["user_xid"] = info["xid"];
  web["file"]["domain_id"] = info["domain_id"];
  ChildProcess second({testsupport::BinPath("CorvantaApp"), "-web_large:" + rpc_envelope::WriteLine(web)});
  EXPECT_EQ(second.Wait(15s), 0);
  // The program asks first; Yes is the first of its two buttons.
  const auto box = x->WaitForWindow(
      "CorvantaApp",
      [&](const auto& w) { return w.id != explorer.id && w.width >= 380 && w.width < 800 && w.height >= 190; }, 15s);
  ASSERT_TRUE(box.has_value()) << "no question about the web download\n" << AllLogs();
  std::this_thread::sleep_for(700ms);
  x->Click(box->x + box->width - 141, box->y + box->height - 26);
  ASSERT_TRUE(WaitForLog("开始下载Web大文件")) << AllLogs();
  ASSERT_TRUE(WaitForLog("切换到传输视图"));
  ExpectPageInFront(explorer, "web-download-1-transfers");
  const std::string target = DownloadFolder() + "/web.bin";
  EXPECT_TRUE(WaitFor([&] { return ReadAll(target) == bytes; }, 30s)) << "the file did not come";
  ExpectPageInFront(explorer, "web-download-2-finished");
}

// The transfer list is shown; the user switches the account from the set
// menu and logs in again: the list is on the screen again, not a white area.
TEST_P(PagesOnX, TheTransferListStaysInFrontAfterSwitchingTheAccount) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  x->Click(explorer.x + kTransferTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到传输视图"));
  ExpectPageInFront(explorer, "switch-account-0-transfers");

  const auto menu = PickFromSetMenu(explorer, kSwitchAccountY);
  ASSERT_TRUE(menu.has_value()) << "the set menu did not open";
  ASSERT_TRUE(WaitFor([&] { return !Explorer(0ms); }, 15s)) << "the explorer stayed";
  ASSERT_NO_FATAL_FAILURE(LogIn(2));
  const auto again = Explorer();
  ASSERT_TRUE(again.has_value()) << AllLogs();
  ExpectPageInFront(*again, "switch-account-1-logged-in-again");
  x->Click(again->x + kTransferTabX, again->y + kTitleY);
  ExpectPageInFront(*again, "switch-account-2-transfers-again");
}

// In the personal space the user uploads a file with the picker, pastes a
// file copied in a file manager, downloads a file and downloads one to a
// chosen folder: after each the file list is on the screen.
TEST_P(PagesOnX, TheFileListStaysInFrontAfterUploadsAndDownloads) {
  const std::string folder = home.file("typed");
  std::filesystem::create_directories(folder);
  WriteAll(folder + "/picked.txt", testsupport::Bytes(4000, 7));
  WriteAll(folder + "/pasted.txt", testsupport::Bytes(5000, 8));
  const std::string chosen = home.file("chosen");
  std::filesystem::create_directories(chosen);
  // The folder chooser prints the folder the user picked.
  const std::string chooser = home.file("chooser.sh");
  WriteAll(chooser, "#!/bin/sh\nsleep 1\nprintf '%s\\n' '" + chosen + "'\n");
  std::filesystem::permissions(chooser, std::filesystem::perms::owner_all);
  struct Env {
    std::string name, old;
    bool had;
    Env(const char* n, const std::string& to) : name(n), had(std::getenv(n) != nullptr) {
      if (had) old = std::getenv(n);
      ::setenv(n, to.c_str(), 1);
    }
    ~Env() { had ? ::setenv(name.c_str(), old.c_str(), 1) : ::unsetenv(name.c_str()); }
  } homeFolder("HOME", home.path()), chooserProgram("CORVANTA_FOLDER_CHOOSER", chooser);
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  const std::string token = Token();
  const uint64_t root = Account(token)["cage_home"].asUInt64();

  x->Click(explorer.x + kPersonalTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到个人文件"));
  ExpectPageInFront(explorer, "files-0-personal");

  // 1. The upload picker: a folder typed into its path box, a file's name
  // into its name box.
  x->Click(explorer.x + kUploadX, explorer.y + kUploadY);
  const auto picker = x->WaitForWindow(
      "CorvantaApp", [](const auto& w) { return w.width == 640 && w.height == 460; }, 10s);
  ASSERT_TRUE(picker.has_value()) << "no upload picker\n" << AllLogs();
  std::this_thread::sleep_for(500ms);
  ClickToType(*picker, 328, 71);
  x->Key("a", true);
  x->Type("~/typed");
  x->Key("Return");
  std::this_thread::sleep_for(500ms);
  ClickToType(*picker, 328, 391);
  x->Type("picked.txt");
  x->Key("Return");
  EXPECT_TRUE(WaitFor([&] { return PersonalNames(token, root).count("picked.txt") == 1; }, 60s))
      << "the picked file was not uploaded";
  ExpectPageInFront(explorer, "files-1-after-upload");

  // 2. A file copied in a file manager, pasted into the list.
  ASSERT_TRUE(display::Start()) << "the test fills the clipboard through the X server";
  ASSERT_TRUE(display::SetClipboardFormats({{"text/uri-list", "file://" + folder + "/pasted.txt\r\n"}}));
  const auto page = PageWindow(explorer);
  ASSERT_TRUE(page.has_value()) << "no file window on the explorer";
  ClickToType(*page, 600, 560 - kTitleH);  // the list's empty area
  std::this_thread::sleep_for(300ms);
  x->Key("v", true);
  EXPECT_TRUE(WaitFor([&] { return PersonalNames(token, root).count("pasted.txt") == 1; }, 60s))
      << "the pasted file was not uploaded\n"
      << AllLogs();
  ExpectPageInFront(explorer, "files-2-after-paste");

  // 3. Download from the row menu: the folders come first (Documents,
  // Photos), then the files by name.
  const int emptyTxtRow = kFirstRowY + 2 * kRowH;
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, emptyTxtRow, kDownloadItemY));
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(DownloadFolder() + "/empty.txt"); }, 30s))
      << "the download did not come\n"
      << AllLogs();
  ExpectPageInFront(explorer, "files-3-after-download");

  // 4. Download to a folder the chooser gives.
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, emptyTxtRow, kDownloadToItemY, 45));
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(chosen + "/empty.txt"); }, 30s))
      << "the download to the chosen folder did not come\n"
      << AllLogs();
  ExpectPageInFront(explorer, "files-4-after-download-to");
}

// Right after the welcome page closed, a double click on the company
// space's tab: the company file window stays on the screen.
TEST_P(PagesOnX, TheCompanyFilesStayInFrontAfterTheWelcomePageAndADoubleClickOnTheSpace) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  x->Click(explorer.x + kCompanyTabX, explorer.y + kTitleY);
  x->Click(explorer.x + kCompanyTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到公司文件"));
  ExpectPageInFront(explorer, "welcome-then-company");
}

// The maximise button makes the explorer cover the screen with its page in
// front; the restore button brings back its size and place.
TEST_P(PagesOnX, MaximiseCoversTheScreenAndRestoreGoesBack) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  ASSERT_EQ(explorer.width, kExplorerW);
  ExpectPageInFront(explorer, "maximise-0-restored");
  std::this_thread::sleep_for(500ms);
  x->Click(explorer.x + explorer.width - kMaxFromRight, explorer.y + kTitleY);
  std::optional<XWindowInfo> big;
  EXPECT_TRUE(WaitFor(
      [&] {
        big = Explorer(0ms);
        return big && big->x == 0 && big->y == 0 && big->width == 1280 && big->height == 800;
      },
      10s))
      << "the explorer is at " << (big ? big->x : -1) << "," << (big ? big->y : -1) << " sized "
      << (big ? big->width : 0) << "x" << (big ? big->height : 0);
  ASSERT_TRUE(big.has_value());
  ExpectPageInFront(*big, "maximise-1-maximised");
  // The page fills the larger area: its right part is drawn too.
  const Area area = PageArea(*big);
  EXPECT_GE(Colours(Area{area.x + kExplorerW, area.y, area.width - kExplorerW, area.height / 3}), 2u)
      << "the page did not grow with the explorer";

  // The restore button is where the maximise button was, from the right.
  x->Click(big->x + big->width - kMaxFromRight, big->y + kTitleY);
  std::optional<XWindowInfo> back;
  EXPECT_TRUE(WaitFor(
      [&] {
        back = Explorer(0ms);
        return back && back->width == kExplorerW && back->height == kExplorerH;
      },
      10s));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->x, explorer.x);
  EXPECT_EQ(back->y, explorer.y);
  ExpectPageInFront(*back, "maximise-2-restored-again");
}

// The user drags the explorer by its title strip (the program draws its own
// frame, and the strip is its only handle), then by its bottom right corner.
// The window manager moves and sizes it, as it does every window it keeps
// (on a bare server the program does): the explorer goes by the pointer's
// way, its page lies inside it there and a click on a tab is taken where it
// went; after the corner's drag it has the size the pointer gave it and the
// page fills the new room.
TEST_P(PagesOnX, ADragOfTheTitleStripMovesTheExplorerAndOneOfItsCornersSizesIt) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  constexpr int kMoveX = -90, kMoveY = 50;
  ASSERT_NO_FATAL_FAILURE(PointerDrag(explorer.x + explorer.width / 2 + 60, explorer.y + 12, kMoveX, kMoveY));
  std::optional<XWindowInfo> moved;
  EXPECT_TRUE(WaitFor(
      [&] {
        moved = Explorer(0ms);
        return moved && moved->x == explorer.x + kMoveX && moved->y == explorer.y + kMoveY;
      },
      10s))
      << "the explorer did not go from " << explorer.x << "," << explorer.y << " by " << kMoveX << "," << kMoveY
      << ": it is at " << (moved ? moved->x : -1) << "," << (moved ? moved->y : -1) << " (see " << Shot("drag-1-moved")
      << ")";
  ASSERT_TRUE(moved.has_value());
  ExpectPageInFront(*moved, "drag-1-moved");
  ASSERT_NO_FATAL_FAILURE(PointerClick(moved->x + kPersonalTabX, moved->y + kTitleY));
  EXPECT_TRUE(WaitForLog("切换到个人文件"))
      << "the personal tab took no click after the drag (see " << Shot("drag-2-tab") << ")";

  constexpr int kSizeX = -70, kSizeY = -50;
  ASSERT_NO_FATAL_FAILURE(PointerDrag(moved->x + moved->width - 3, moved->y + moved->height - 3, kSizeX, kSizeY));
  std::optional<XWindowInfo> sized;
  EXPECT_TRUE(WaitFor(
      [&] {
        sized = Explorer(0ms);
        return sized && sized->x == moved->x && sized->y == moved->y && sized->width == moved->width + kSizeX &&
               sized->height == moved->height + kSizeY;
      },
      10s))
      << "the corner's drag by " << kSizeX << "," << kSizeY << " left the explorer " << (sized ? sized->width : 0)
      << "x" << (sized ? sized->height : 0) << " at " << (sized ? sized->x : -1) << "," << (sized ? sized->y : -1)
      << " (see " << Shot("drag-3-sized") << ")";
  ASSERT_TRUE(sized.has_value());
  const auto page = PageWindow(*sized, 10s);
  EXPECT_TRUE(page && page->x >= sized->x && page->x + page->width <= sized->x + sized->width)
      << "no page fills the sized explorer's page area: " << (page ? page->width : 0) << " wide at "
      << (page ? page->x : -1) << " (see " << Shot("drag-3-sized") << ")";
  ExpectPageInFront(*sized, "drag-3-sized");
}

// The window manager sizes the explorer: its maximise (a task bar's menu),
// the restore button the explorer shows then, a size it gives by itself (a
// tiling key, a drag of its border), and its own restore. After each the
// explorer is laid out at the new size: its page fills the page area, and
// nothing of the old frame is repeated across the new room.
TEST_P(PagesOnX, TheWindowManagersSizesLayTheExplorerOutAgain) {
  if (!UnderWindowManager()) GTEST_SKIP() << "the sizes come from a window manager";
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  ASSERT_EQ(explorer.width, kExplorerW);
  ExpectPageInFront(explorer, "manager-size-0-restored");
  auto* dpy = static_cast<Display*>(x->display());
  const long maxVert = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  const long maxHorz = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  // The explorer at a size, its page filling the page area at that size.
  auto expectLaidOut = [&](int width, int height, const std::string& what) {
    std::optional<XWindowInfo> now;
    EXPECT_TRUE(WaitFor(
        [&] {
          now = Explorer(0ms);
          return now && now->width == width && now->height == height;
        },
        10s))
        << what << ": the explorer is " << (now ? now->width : 0) << "x" << (now ? now->height : 0) << " (see "
        << Shot(what) << ")";
    if (!now) return now;
    // The page spans the explorer's width.
    std::optional<XWindowInfo> page;
    EXPECT_TRUE(WaitFor(
        [&] {
          page = PageWindow(*now);
          return page && page->x == now->x && page->width == now->width;
        },
        10s))
        << what << ": the page is " << (page ? page->width : 0) << " wide at " << (page ? page->x : 0)
        << ", the explorer " << now->width << " at " << now->x << " (see " << Shot(what) << ")";
    ExpectPageInFront(*now, what);
    return now;
  };
  // The title bar's left part (the logo, the space tabs) drawn again right
  // of where the old frame ended: the frame was tiled, not laid out.
  auto titleRepeated = [&](const XWindowInfo& w) {
    XSync(dpy, False);
    XImage* left = XGetImage(dpy, w.id, 0, 0, 200, kTitleH, AllPlanes, ZPixmap);
    XImage* right = XGetImage(dpy, w.id, kExplorerW, 0, 200, kTitleH, AllPlanes, ZPixmap);
    bool same = left != nullptr && right != nullptr;
    for (int row = 0; same && row < kTitleH; ++row)
      for (int col = 0; same && col < 200; ++col) same = XGetPixel(left, col, row) == XGetPixel(right, col, row);
    if (left != nullptr) XDestroyImage(left);
    if (right != nullptr) XDestroyImage(right);
    return same;
  };

  // 1. Maximised from the task bar's menu: the screen, the page across it.
  AskManager(dpy, explorer.id, "_NET_WM_STATE", {1, maxVert, maxHorz, 2});
  const auto big = expectLaidOut(1280, 800, "manager-size-1-maximised");
  ASSERT_TRUE(big.has_value());
  EXPECT_FALSE(titleRepeated(*big)) << "the title bar is drawn twice (see " << Shot("manager-size-1-maximised") << ")";

  // 2. The explorer's restore button stands where its maximise button was,
  // and puts the window back where it was, the manager told so.
  std::this_thread::sleep_for(500ms);
  x->Click(big->x + big->width - kMaxFromRight, big->y + kTitleY);
  const auto back = expectLaidOut(kExplorerW, kExplorerH, "manager-size-2-restore-button");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->x, explorer.x);
  EXPECT_EQ(back->y, explorer.y);
  EXPECT_TRUE(WaitFor([&] { return !HasNetWmState(dpy, explorer.id, "_NET_WM_STATE_MAXIMIZED_VERT"); }, 5s))
      << "the window manager still has the explorer maximised";

  // 3. A size the manager gives by itself (a tiling key, a drag of the
  // border): _NET_MOVERESIZE_WINDOW with a width and a height.
  AskManager(dpy, explorer.id, "_NET_MOVERESIZE_WINDOW", {(0xC << 8) | (2 << 12), 0, 0, 1120, 720});
  ASSERT_TRUE(expectLaidOut(1120, 720, "manager-size-3-sized").has_value());

  // 4. Maximised and restored by the manager: back to that size.
  AskManager(dpy, explorer.id, "_NET_WM_STATE", {1, maxVert, maxHorz, 2});
  ASSERT_TRUE(expectLaidOut(1280, 800, "manager-size-4-maximised-again").has_value());
  AskManager(dpy, explorer.id, "_NET_WM_STATE", {0, maxVert, maxHorz, 2});
  ASSERT_TRUE(expectLaidOut(1120, 720, "manager-size-5-restored-by-manager").has_value());
}

// The desktop's tray as it comes and goes, the explorer closed each time by
// the window manager (or its own close button on a bare server): with no
// tray at all a close minimises the explorer, and the task bar brings it
// back; a system tray (XEmbed) that starts takes the program's icon, whose
// pixels it shows; a close then hides the explorer, and a click on the icon
// shows it again, its page in front; a right click opens the tray menu; the
// tray that goes while the explorer is hidden leaves it minimised, not
// unreachable.
TEST_P(PagesOnX, TheExplorerStaysReachableWithTheDesktopsTrayOrWithout) {
  // No session bus: no StatusNotifierItem host, whatever the machine has.
  const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> savedBus = bus ? std::make_optional<std::string>(bus) : std::nullopt;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  struct RestoreBus {
    const std::optional<std::string>& value;
    ~RestoreBus() {
      if (value) setenv("DBUS_SESSION_BUS_ADDRESS", value->c_str(), 1);
    }
  } restoreBus{savedBus};
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  ExpectPageInFront(explorer, "tray-0-no-tray");
  auto* dpy = static_cast<Display*>(x->display());
  // The manager's close (a click on its title bar's ✕, Alt+F4), or the
  // explorer's own close button where no manager runs.
  auto close = [&] {
    std::this_thread::sleep_for(500ms);
    if (UnderWindowManager())
      AskManager(dpy, explorer.id, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
    else
      x->Click(explorer.x + explorer.width - 32, explorer.y + kTitleY);
  };
  auto fromTaskBar = [&] { AskManager(dpy, explorer.id, "_NET_ACTIVE_WINDOW", {2, CurrentTime}); };
  auto expectMinimised = [&](const std::string& what) {
    long state = -1;
    const bool iconic = WaitFor([&] { return (state = WmState(dpy, explorer.id)) == IconicState; }, 10s);
    const std::string shot = Shot(what);
    EXPECT_TRUE(iconic) << what << ": the explorer's WM_STATE is " << state << ", not iconic (see " << shot << ")";
    EXPECT_TRUE(HasNetWmState(dpy, explorer.id, "_NET_WM_STATE_HIDDEN")) << what;
    EXPECT_FALSE(Explorer(0ms).has_value()) << what << ": the explorer is still on the screen";
    // A task bar lists it still.
    EXPECT_TRUE(ClientList(dpy).count(explorer.id) != 0) << what << ": the manager lets the explorer go";
  };
  auto expectBack = [&](const std::string& what) {
    const auto again = Explorer(10s);
    ASSERT_TRUE(again.has_value()) << what << ": the explorer did not come back (see " << Shot(what) << ")\n"
                                   << AllLogs();
    ExpectPageInFront(*again, what);
  };

  // 1. No tray: the close minimises, the task bar restores.
  EXPECT_TRUE(WaitForLog("桌面没有系统托盘")) << AllLogs();
  if (UnderWindowManager()) {
    close();
    expectMinimised("tray-1-closed-without-tray");
    fromTaskBar();
    expectBack("tray-2-back-from-task-bar");
  }

  // 2. A tray starts: the icon docks in it, and it shows the icon's pixels.
  testsupport::TestSystemTray tray;
  ASSERT_TRUE(tray.Start(display_)) << "the test tray did not start";
  std::vector<unsigned long> icons;
  ASSERT_TRUE(WaitFor([&] { return !(icons = tray.Icons()).empty(); }, 10s)) << "no icon docked\n" << AllLogs();
  ASSERT_EQ(icons.size(), 1u);
  const ::Window icon = icons[0];
  XWindowAttributes at{};
  ::Window child = 0;
  int iconX = 0, iconY = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        XSync(dpy, False);
        return XGetWindowAttributes(dpy, icon, &at) != 0 && at.map_state == IsViewable &&
               at.width == testsupport::TestSystemTray::kCell;
      },
      10s))
      << "the docked icon is not shown";
  XTranslateCoordinates(dpy, icon, DefaultRootWindow(dpy), 0, 0, &iconX, &iconY, &child);
  // The logo's own colours where the strip showed only its one colour.
  size_t drawn = 0;
  const bool painted = WaitFor(
      [&] {
        XSync(dpy, False);
        XImage* image = XGetImage(dpy, icon, 0, 0, at.width, at.height, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        drawn = 0;
        for (int row = 0; row < at.height; ++row)
          for (int col = 0; col < at.width; ++col)
            if ((XGetPixel(image, col, row) & 0xFFFFFF) != testsupport::TestSystemTray::kColour) ++drawn;
        XDestroyImage(image);
        return drawn > static_cast<size_t>(at.width * at.height / 4);
      },
      10s);
  const std::string iconShot = Shot("tray-3-icon-docked");
  EXPECT_TRUE(
      x->SaveWindow(XWindowInfo{tray.Window(), "", "", testsupport::TestSystemTray::kX, testsupport::TestSystemTray::kY,
                                testsupport::TestSystemTray::kWidth, testsupport::TestSystemTray::kHeight, true},
                    iconShot.substr(0, iconShot.size() - 4) + "-strip.png"));
  EXPECT_TRUE(painted) << "the icon shows " << drawn << " pixels of its own (see " << iconShot << ")";

  // 3. With the icon there, a close hides the explorer; a click on the icon
  // shows it again.
  close();
  EXPECT_TRUE(WaitFor([&] { return !Explorer(0ms) && WmState(dpy, explorer.id) != IconicState; }, 10s))
      << "the explorer did not go (see " << Shot("tray-4-closed-with-tray") << ")";
  x->Click(iconX + at.width / 2, iconY + at.height / 2);
  expectBack("tray-5-back-from-icon");

  // 4. A right click on the icon opens the tray menu at the pointer.
  x->RightClick(iconX + at.width / 2, iconY + at.height / 2);
  const auto menu = x->WaitForWindow(
      "CorvantaApp",
      [&](const auto& w) {
        return w.width <= 300 && w.height > 100 && w.x >= iconX - 8 && w.x <= iconX + at.width && w.y >= iconY &&
               w.y <= iconY + 2 * at.height;
      },
      10s);
  const std::string menuShot = Shot("tray-6-menu");
  EXPECT_TRUE(menu.has_value()) << "no tray menu at the icon (see " << menuShot << ")";
  // Its first item shows the main window, and the menu closes.
  if (menu) {
    std::this_thread::sleep_for(500ms);
    x->Click(menu->x + 40, menu->y + 12);
    EXPECT_TRUE(WaitFor(
        [&] {
          return !x->WaitForWindow(
              "CorvantaApp", [&](const auto& w) { return w.id == menu->id; }, 0ms);
        },
        10s));
  }

  // 5. The explorer hidden again, the tray goes: the explorer comes back
  // minimised where a task bar can reach it, and from there to the screen.
  if (UnderWindowManager()) {
    close();
    ASSERT_TRUE(WaitFor([&] { return !Explorer(0ms); }, 10s));
    tray.Stop();
    expectMinimised("tray-7-tray-gone");
    fromTaskBar();
    expectBack("tray-8-back-after-tray-gone");
    // And a close minimises again.
    close();
    expectMinimised("tray-9-closed-after-tray-gone");
  }
}

// The program's icon in a real XEmbed tray (trayer, as beside openbox or
// metacity), which embeds each icon in a socket window of its own (not the
// window that owns the tray's selection) and sizes it as it asks: there
// before the program starts under openbox, started once the program is up
// on a bare server. The icon docks there showing the logo; with it there
// the explorer's close hides the explorer, a click on the icon brings it
// back, and a right click opens the tray menu at it.
TEST_P(PagesOnX, TheIconDocksInARealTrayAndItsClicksReachTheProgram) {
  const std::string trayProgram = "/usr/bin/trayer";
  if (access(trayProgram.c_str(), X_OK) != 0)
    GTEST_SKIP() << trayProgram << " is not installed (scripts/install-deps.sh)";
  // No session bus: no StatusNotifierItem host, whatever the machine has.
  const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> savedBus = bus ? std::make_optional<std::string>(bus) : std::nullopt;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  struct RestoreBus {
    const std::optional<std::string>& value;
    ~RestoreBus() {
      if (value) setenv("DBUS_SESSION_BUS_ADDRESS", value->c_str(), 1);
    }
  } restoreBus{savedBus};
  auto* dpy = static_cast<Display*>(x->display());
  const Atom selection = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
  std::unique_ptr<ChildProcess> tray;
  auto startTray = [&] {
    tray = std::make_unique<ChildProcess>(std::vector<std::string>{trayProgram, "--edge", "bottom", "--align", "right",
                                                                   "--widthtype", "request", "--height", "24"});
    ASSERT_TRUE(WaitFor([&] { return XGetSelectionOwner(dpy, selection) != None; }, 20s))
        << "trayer did not take the tray's selection";
  };
  if (UnderWindowManager()) {
    ASSERT_NO_FATAL_FAILURE(startTray());
  }
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  if (!UnderWindowManager()) {
    ASSERT_NO_FATAL_FAILURE(startTray());
  }

  std::optional<topwindows::DockedIcon> icon;
  ASSERT_TRUE(WaitFor(
      [&] { return (icon = topwindows::FindDockedIcon(dpy, "CorvantaApp")).has_value() && icon->width >= 16; }, 20s))
      << "no icon of the program in trayer's tray"
      << (icon ? " (one of " + std::to_string(icon->width) + "x" + std::to_string(icon->height) + ")" : "") << " (see "
      << Shot("real-tray-1-no-icon") << ")\n"
      << AllLogs();
  EXPECT_NE(icon->holder, "CorvantaApp") << "the icon is not in the tray's window";
  EXPECT_GE(icon->height, 16);
  // The logo's colours (its edges blend), not a blank square.
  size_t colours = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        return (colours = Colours(Area{icon->x, icon->y, icon->width, icon->height})) >= 6;
      },
      10s))
      << "the icon shows " << colours << " colours (see " << Shot("real-tray-2-icon") << ")";

  // The explorer closed (the manager's close, or its own button on a bare
  // server) goes off the screen; the icon brings it back.
  std::this_thread::sleep_for(500ms);
  const auto now = Explorer(5s);
  ASSERT_TRUE(now.has_value());
  if (UnderWindowManager())
    AskManager(dpy, now->id, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
  else
    x->Click(now->x + now->width - 32, now->y + kTitleY);
  ASSERT_TRUE(WaitFor([&] { return !Explorer(0ms); }, 10s))
      << "the explorer did not go (see " << Shot("real-tray-3-closed") << ")";
  x->Click(icon->x + icon->width / 2, icon->y + icon->height / 2);
  const auto back = Explorer(10s);
  ASSERT_TRUE(back.has_value()) << "a click on the icon did not bring the explorer back (see "
                                << Shot("real-tray-4-clicked") << ")\n"
                                << AllLogs();
  ExpectPageInFront(*back, "real-tray-5-back");

  // A right click opens the tray menu at the icon (above it: the tray is at
  // the foot of the screen).
  x->RightClick(icon->x + icon->width / 2, icon->y + icon->height / 2);
  const auto menu = x->WaitForWindow(
      "CorvantaApp",
      [&](const auto& w) {
        return w.width <= 300 && w.height > 100 && w.x >= icon->x - 300 && w.x <= icon->x + icon->width &&
               w.y + w.height >= icon->y - 8 && w.y <= icon->y + icon->height;
      },
      10s);
  const std::string menuShot = Shot("real-tray-6-menu");
  EXPECT_TRUE(menu.has_value()) << "no tray menu at the icon (see " << menuShot << ")";
  x->Key("Escape");
}

// The minimise button takes the explorer and the page it shows off the
// screen together; each way back (a task bar's request, a second start of
// the program, the tray's click, which takes the second start's path) brings
// both back with the page in front, the file list and the transfer list
// alike.
TEST_P(PagesOnX, MinimiseTakesThePageAlongAndEachRestoreBringsItBack) {
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  ExpectPageInFront(explorer, "minimise-0-company");
  auto* dpy = static_cast<Display*>(x->display());
  const Area area = PageArea(explorer);
  auto minimise = [&](const std::string& what) {
    std::this_thread::sleep_for(500ms);
    x->Click(explorer.x + explorer.width - kMinFromRight, explorer.y + kTitleY);
    const bool gone = WaitFor([&] { return !Explorer(0ms) && x->Windows("CorvantaApp").empty(); }, 10s);
    std::string left;
    for (const auto& w : x->Windows("CorvantaApp"))
      left += " " + std::to_string(w.width) + "x" + std::to_string(w.height);
    const std::string shot = Shot(what);
    EXPECT_TRUE(gone) << what << ": windows left on the screen:" << left << " (see " << shot
                      << "); the root's windows, top first:\n"
                      << RootStacking(dpy);
    EXPECT_LT(Colours(area), kPageColours) << what << ": the page stayed on the screen (see " << shot << ")";
  };
  // A task bar asks the window manager to activate the window; on a bare
  // server it maps the window itself.
  auto fromTaskBar = [&] {
    if (UnderWindowManager()) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = explorer.id;
      e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;  // from a pager
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
      XMapWindow(dpy, explorer.id);
    }
    XSync(dpy, False);
  };
  auto secondStart = [&] {
    ChildProcess second({testsupport::BinPath("CorvantaApp")});
    EXPECT_EQ(second.Wait(15s), 0);
  };
  auto restored = [&](const std::string& what) {
    const auto back = Explorer(10s);
    ASSERT_TRUE(back.has_value()) << what << ": the explorer did not come back (see " << Shot(what) << ")";
    ExpectPageInFront(*back, what);
  };

  minimise("minimise-1-company-minimised");
  fromTaskBar();
  restored("minimise-2-company-from-task-bar");

  x->Click(explorer.x + kTransferTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到传输视图"));
  ExpectPageInFront(explorer, "minimise-3-transfers");
  minimise("minimise-4-transfers-minimised");
  secondStart();
  restored("minimise-5-transfers-from-second-start");

  minimise("minimise-6-transfers-minimised-again");
  fromTaskBar();
  restored("minimise-7-transfers-from-task-bar");
}

// The transfer badge beside the transfer tab says how many tasks the
// transfer service last counted: its red mark is there while that count is
// above 0 and gone once a count of 0 came, whichever way the last task
// ended (it finished, was paused, was deleted, all were cancelled), on the
// file list and on the transfer list.
TEST_P(PagesOnX, TheTransferBadgeShowsTheCountLastSentAfterEachWayATaskEnds) {
  const std::string token = Token();
  const Json::Value info = Account(token);
  // A file of three blocks that each come 1.5 s late: a download runs long
  // enough to be seen and acted on.
  Json::Value big;
  big["action"] = "import";
  big["parent"] = info["cage_home"];
  big["name"] = "big.bin";
  big["content"] = testsupport::Bytes(9 << 20, 3);
  ASSERT_EQ(fs.Hook(big)["code"].asInt(), 0);
  Json::Value slow;
  slow["action"] = "delay";
  slow["path"] = "/block/download";
  slow["ms"] = 1500;
  slow["times"] = -1;
  ASSERT_EQ(fs.Hook(slow)["code"].asInt(), 0);

  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  x->Click(explorer.x + kPersonalTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到个人文件"));
  ExpectPageInFront(explorer, "badge-0-personal");
  // The folders first (Documents, Photos), then big.bin.
  const int bigRowY = kFirstRowY + 2 * kRowH;
  const Area page = PageArea(explorer);
  // The transfer page: its download tool bar's "all" buttons, and the
  // buttons of its first line, from the page's right edge.
  const int toolBarY = page.y + 63, firstLineY = page.y + 114;
  const int pauseAllX = page.x + page.width - 168, cancelAllX = page.x + page.width - 64;
  const int runAllX = page.x + page.width - 272;
  // (The lines leave the scroll bar's room at their right, bar or not.)
  const int linePauseX = page.x + page.width - 100, lineDeleteX = page.x + page.width - 70;

  // The badge against the counts the service sent last (the program's own
  // log of the calls it took): the red mark shows exactly while their sum
  // is above 0, and still does a moment later.
  int step = 0;
  auto expectBadge = [&](const std::string& what, bool shown) {
    const std::string name = "badge-" + std::to_string(++step) + "-" + what;
    const bool settled = WaitFor([&] { return (LastSentCount() > 0) == shown; }, 60s);
    ASSERT_TRUE(settled) << what << ": the service's last count is " << LastSentCount() << "\n" << CountLines();
    const Area badge{explorer.x + kTransferTabX - 70, explorer.y + 12, 180, 36};
    size_t red = 0;
    const bool came = WaitFor([&] { return ((red = RedPixels(badge)) > 20) == shown; }, 10s);
    std::this_thread::sleep_for(1000ms);
    const size_t later = RedPixels(badge);
    const std::string shot = Shot(name);
    EXPECT_TRUE(came && (later > 20) == shown)
        << what << ": the last count sent is " << LastSentCount() << " but the badge shows "
        << (red > 20 ? "a count" : "none") << " (" << red << " red pixels, " << later << " a moment later; see " << shot
        << ")";
  };

  // 1. A download that finishes.
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, bigRowY, kDownloadItemY));
  expectBadge("downloading", true);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(DownloadFolder() + "/big.bin"); }, 60s))
      << "the download did not finish\n"
      << AllLogs();
  expectBadge("finished", false);

  // From here on each block comes 15 s late: the downloads run until the
  // user ends them.
  Json::Value reset;
  reset["action"] = "reset";
  ASSERT_EQ(fs.Hook(reset)["code"].asInt(), 0);
  slow["ms"] = 15000;
  ASSERT_EQ(fs.Hook(slow)["code"].asInt(), 0);

  // 2. A download paused from its line on the transfer list.
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, bigRowY, kDownloadItemY));
  expectBadge("second-download", true);
  x->Click(explorer.x + kTransferTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到传输视图"));
  ExpectPageInFront(explorer, "badge-transfers");
  std::this_thread::sleep_for(500ms);
  x->Click(linePauseX, firstLineY);
  expectBadge("paused", LastSentCount() > 0);

  // 3. Started again and deleted from its line.
  x->Click(runAllX, toolBarY);
  expectBadge("resumed", true);
  std::this_thread::sleep_for(500ms);
  x->Click(lineDeleteX, firstLineY);
  expectBadge("deleted", false);

  // 4. Two downloads, all cancelled from the tool bar.
  x->Click(explorer.x + kPersonalTabX, explorer.y + kTitleY);
  ExpectPageInFront(explorer, "badge-personal-again");
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, bigRowY, kDownloadItemY));
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, bigRowY, kDownloadItemY));
  expectBadge("two-downloads", true);
  x->Click(explorer.x + kTransferTabX, explorer.y + kTitleY);
  ExpectPageInFront(explorer, "badge-transfers-again");
  std::this_thread::sleep_for(500ms);
  x->Click(cancelAllX, toolBarY);
  expectBadge("all-cancelled", false);
  (void)pauseAllX;
}

// Quit from the set menu while a download runs: the program takes a while
// to end, and all that time the menu's place shows the explorer under it,
// never a black box.
TEST_P(PagesOnX, QuitFromTheMenuDuringADownloadLeavesNoBlackBox) {
  const std::string token = Token();
  Json::Value big;
  big["action"] = "import";
  big["parent"] = Account(token)["cage_home"];
  big["name"] = "big.bin";
  big["content"] = testsupport::Bytes(9 << 20, 4);
  ASSERT_EQ(fs.Hook(big)["code"].asInt(), 0);
  Json::Value slow;
  slow["action"] = "delay";
  slow["path"] = "/block/download";
  slow["ms"] = 15000;
  slow["times"] = -1;
  ASSERT_EQ(fs.Hook(slow)["code"].asInt(), 0);
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  x->Click(explorer.x + kPersonalTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到个人文件"));
  ExpectPageInFront(explorer, "quit-0-personal");
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, kFirstRowY + 2 * kRowH, kDownloadItemY));
  ASSERT_TRUE(WaitFor([&] { return LastSentCount() > 0; }, 30s)) << "the download did not start";

  const auto menu = PickFromSetMenu(explorer, kExitY);
  ASSERT_TRUE(menu.has_value()) << "the set menu did not open";
  // Until the explorer has left the screen: a look counts when the explorer
  // was still there after it.
  const Area place{menu->x, menu->y, menu->width, menu->height};
  size_t worst = 0;
  std::string shot;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    const size_t black = BlackPercent(place);
    if (!Explorer(0ms)) break;
    if (black > worst) {
      worst = black;
      if (worst >= 50 && shot.empty()) shot = Shot("quit-1-black-box");
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(Explorer(0ms)) << "the program did not leave the screen";
  EXPECT_LT(worst, 50u) << "the menu's place went black while the program ended (see " << shot << ")";
  EXPECT_EQ(app->Wait(40s), 0) << "the program did not end normally";
}

INSTANTIATE_TEST_SUITE_P(Desktops, PagesOnX, ::testing::Values(Desktop::kBare, Desktop::kOpenbox, Desktop::kMetacity),
                         DesktopName);

// A small screen, 1024 x 700, on an X server of its own.
class SmallScreenOnX : public PagesOnX {
 protected:
  static void SetUpTestSuite() { display_ = xvfb_.Start("1024x700x24"); }
};

// On the small screen (under the manager with a panel along its bottom edge,
// which the manager leaves out of its work area) the explorer opens within
// the work area, no larger than it, with its page within it; the welcome
// page opens within it too.
TEST_P(SmallScreenOnX, TheExplorerAndTheWelcomePageOpenWithinTheWorkArea) {
  auto* dpy = static_cast<Display*>(x->display());
  const ::Window root = DefaultRootWindow(dpy);
  constexpr int kScreenW = 1024, kScreenH = 700, kPanelH = 30;
  Area work{0, 0, kScreenW, kScreenH};
  struct Panel {
    Display* dpy;
    ::Window w = 0;
    ~Panel() {
      if (w == 0) return;
      XDestroyWindow(dpy, w);
      XSync(dpy, False);
    }
  } panel{dpy};
  auto workArea = [&] {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Area read;
    if (XGetWindowProperty(dpy, root, XInternAtom(dpy, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 4) {
      // Xlib hands 32-bit items over as longs.
      const long* v = reinterpret_cast<const long*>(data);
      read = Area{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
    }
    if (data != nullptr) XFree(data);
    return read;
  };
  if (UnderWindowManager()) {
    // A dock that reserves its height at the bottom, as a desktop's panel.
    panel.w = XCreateSimpleWindow(dpy, root, 0, kScreenH - kPanelH, kScreenW, kPanelH, 0, 0, 0x404040);
    Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(dpy, panel.w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock), 1);
    long strut[12] = {0, 0, 0, kPanelH, 0, 0, 0, 0, 0, 0, 0, kScreenW - 1};
    XChangeProperty(dpy, panel.w, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(dpy, panel.w, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 4);
    XSizeHints place{};
    place.flags = USPosition | USSize;
    place.y = kScreenH - kPanelH;
    place.width = kScreenW;
    place.height = kPanelH;
    XSetWMNormalHints(dpy, panel.w, &place);
    // A manager that has just come up may have let a map request go (it
    // reads the windows already there first): the panel asks again.
    ASSERT_TRUE(WaitFor(
        [&] {
          XWindowAttributes a{};
          if (XGetWindowAttributes(dpy, panel.w, &a) && a.map_state == IsUnmapped) XMapWindow(dpy, panel.w);
          XSync(dpy, False);
          return (work = workArea()).height == kScreenH - kPanelH;
        },
        10s))
        << "the manager's work area did not leave the panel out: " << work.width << "x" << work.height;
  }
  auto within = [&](const XWindowInfo& w) {
    return w.x >= work.x && w.y >= work.y && w.x + w.width <= work.x + work.width &&
           w.y + w.height <= work.y + work.height;
  };
  auto where = [](const XWindowInfo& w) {
    return std::to_string(w.width) + "x" + std::to_string(w.height) + " at " + std::to_string(w.x) + "," +
           std::to_string(w.y);
  };
  const std::string area = std::to_string(work.width) + "x" + std::to_string(work.height) + " at " +
                           std::to_string(work.x) + "," + std::to_string(work.y);

  StartApp();
  LogIn();
  const auto explorer = Explorer();
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  const auto welcome = x->WaitForWindow(
      "CorvantaApp", [](const auto& w) { return w.width == kWelcomeW && w.height == kWelcomeH; }, 15s);
  ASSERT_TRUE(welcome.has_value()) << "no welcome page at the first login";
  EXPECT_TRUE(within(*welcome)) << "the welcome page is " << where(*welcome) << ", the work area " << area;
  CloseWelcomePage();
  ExpectPageInFront(*explorer, "small-screen-company");
  const std::string shot = Shot("small-screen-company");
  EXPECT_TRUE(within(*explorer)) << "the explorer is " << where(*explorer) << ", the work area " << area << " (see "
                                 << shot << ")";
  // Its page lies on it, as wide as it.
  const auto page = PageWindow(*explorer);
  ASSERT_TRUE(page.has_value()) << "no file page on the explorer (see " << shot << ")";
  EXPECT_TRUE(page->x == explorer->x && page->width == explorer->width)
      << "the page is " << where(*page) << ", the explorer " << where(*explorer) << " (see " << shot << ")";
}

INSTANTIATE_TEST_SUITE_P(Desktops, SmallScreenOnX,
                         ::testing::Values(Desktop::kBare, Desktop::kOpenbox, Desktop::kMetacity), DesktopName);

// A compositor's screenshot, read back: its pixels row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  // The part of an area that lies on the picture.
  Area Clip(const Area& a) const {
    const int left = std::max(a.x, 0), top = std::max(a.y, 0);
    const int right = std::min(a.x + a.width, width), bottom = std::min(a.y + a.height, height);
    return Area{left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
  }
};
Picture ReadPng(const std::string& path) {
  Picture p;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int row = 0; row < p.height; ++row) {
      const auto* line = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(row) * stride);
      p.rgb.insert(p.rgb.end(), line, line + p.width);
    }
  }
  cairo_surface_destroy(s);
  return p;
}
// The mean of the red, green and blue values of an area of a picture.
unsigned MeanBrightness(const Picture& p, const Area& area) {
  const Area a = p.Clip(area);
  if (a.width == 0 || a.height == 0) return 0;
  unsigned long long sum = 0;
  for (int row = a.y; row < a.y + a.height; ++row)
    for (int col = a.x; col < a.x + a.width; ++col) {
      const uint32_t px = p.rgb[static_cast<size_t>(row) * p.width + col];
      sum += ((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF);
    }
  return static_cast<unsigned>(sum / (3ull * static_cast<unsigned long long>(a.width) * a.height));
}
// The colours of an area of a picture (up to 1000).
size_t ColoursIn(const Picture& p, const Area& area) {
  const Area a = p.Clip(area);
  std::set<uint32_t> colours;
  for (int row = a.y; row < a.y + a.height && colours.size() < 1000; ++row)
    for (int col = a.x; col < a.x + a.width; ++col)
      colours.insert(p.rgb[static_cast<size_t>(row) * p.width + col] & 0xFFFFFF);
  return colours.size();
}

// The share, in percent, of an area's pixels that are clearly blue (the
// welcome page's head).
unsigned BluePercent(const Picture& p, const Area& area) {
  const Area a = p.Clip(area);
  if (a.width <= 0 || a.height <= 0) return 0;
  unsigned long long blue = 0;
  for (int row = a.y; row < a.y + a.height; ++row)
    for (int col = a.x; col < a.x + a.width; ++col) {
      const uint32_t c = p.rgb[static_cast<size_t>(row) * p.width + col];
      const int r = (c >> 16) & 0xFF, b = c & 0xFF;
      blue += b > r + 100 ? 1 : 0;
    }
  return static_cast<unsigned>(100 * blue / (static_cast<unsigned long long>(a.width) * a.height));
}

// The program in a Wayland session: an X client of the compositor's
// XWayland, as in GNOME's default session, and under weston. Each test
// starts its compositor on a screen of its own (GNOME Shell headless,
// weston on an X server of its own whose input is weston's seat). What the
// user sees is read from the compositor's own screenshot: XWayland's root
// window holds none of it.
class PagesUnderWayland : public PagesOnX {
 protected:
  static constexpr int kScreenW = 1600, kScreenH = 1000;
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}
  Wayland Compositor() const { return GetParam() == Desktop::kWeston ? Wayland::kWeston : Wayland::kGnomeShell; }

  void SetUp() override {
    if (!testsupport::PrivateWayland::Installed(Compositor()))
      GTEST_SKIP() << ManagerName() << " with Xwayland and dbus-daemon is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(fs.ok()) << fs.error();
    xdisplay_ = wayland_.Start(Compositor(), kScreenW, kScreenH);
    if (xdisplay_.empty()) GTEST_SKIP() << ManagerName() << " did not start here: " << wayland_.why();
    x = std::make_unique<testsupport::XDriver>(xdisplay_);
    ASSERT_TRUE(x->ok()) << "no XTest on XWayland " << xdisplay_;
    // Where the compositor has a seat of its own on an X server, the user's
    // input goes there.
    if (!wayland_.seatDisplay().empty()) {
      ASSERT_TRUE(x->InputThrough(wayland_.seatDisplay())) << "no XTest on " << wayland_.seatDisplay();
    }
    WriteHome();
  }
  void TearDown() override {
    PagesOnX::TearDown();
    wayland_.Stop();
  }
  // The pointer and its left button on the compositor's own seat: a move
  // of a window needs a button the compositor saw pressed. (After such a
  // drag XWayland holds the seat's button pressed, as the compositor kept
  // its release, and takes no XTest press until the seat's next one.)
  void PointerTo(int atX, int atY) override { ASSERT_TRUE(wayland_.SeatMoveTo(atX, atY)) << wayland_.why(); }
  void PointerButton(bool press) override { ASSERT_TRUE(wayland_.SeatButton(press)) << wayland_.why(); }
  std::string Shot(const std::string& name) override {
    const std::string dir = ShotFolder();
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name + "-" + ManagerName() + ".png";
    EXPECT_TRUE(wayland_.Screenshot(path)) << wayland_.why();
    return path;
  }
  // The compositor's screenshot shows the window's own pixels (as the X
  // server has them) where the window is: nine in ten of them alike.
  bool OnScreen(const XWindowInfo& w) override {
    auto* dpy = static_cast<Display*>(x->display());
    return WaitFor(
        [&] {
          XSync(dpy, False);
          XImage* image = XGetImage(dpy, w.id, 0, 0, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height),
                                    AllPlanes, ZPixmap);
          if (image == nullptr) return false;
          const Picture shot = ReadPng(Shot("on-screen"));
          size_t alike = 0;
          for (int row = 0; row < w.height; ++row)
            for (int col = 0; col < w.width; ++col) {
              const int sx = w.x + col, sy = w.y + row;
              if (sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height) continue;
              if ((shot.rgb[static_cast<size_t>(sy) * shot.width + sx] & 0xFFFFFF) ==
                  (XGetPixel(image, col, row) & 0xFFFFFF))
                ++alike;
            }
          XDestroyImage(image);
          return alike * 10 >= static_cast<size_t>(w.width) * static_cast<size_t>(w.height) * 9;
        },
        10s);
  }
  // Under a compositor a window takes a click once the compositor shows it
  // and has put the pointer into it; a busy compositor may miss the
  // pointer's move (it stays where it was), so it is moved there again.
  void ReadyForInput(const XWindowInfo& w, int atX, int atY) override {
    ASSERT_TRUE(OnScreen(w)) << "the compositor does not show the window " << Where(w) << " (see " << Shot("not-shown")
                             << ")";
    bool came = false;
    for (int attempt = 0; attempt < 3 && !came; ++attempt) came = x->PointerCameInto(w.id, atX, atY);
    ASSERT_TRUE(came) << "the pointer did not come into the window " << Where(w) << " at " << atX << "," << atY
                      << " (see " << Shot("pointer-not-in") << ")";
  }
  // The pixels of a strip of a window (its `y`..`y + height` on the
  // screen, all its width) as the X server has them: what the program drew.
  std::vector<uint32_t> Strip(const XWindowInfo& w, int y, int height) {
    auto* dpy = static_cast<Display*>(x->display());
    XSync(dpy, False);
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(dpy, w.id, 0, y - w.y, static_cast<unsigned>(w.width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < w.width; ++col)
        pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
  }
  // Where the program's windows are (a compositor may move a window after
  // it showed it), for a failure's message.
  static std::string Where(const std::optional<XWindowInfo>& w) {
    if (!w) return "(none)";
    return std::to_string(w->width) + "x" + std::to_string(w->height) + " at " + std::to_string(w->x) + "," +
           std::to_string(w->y);
  }
  // The explorer's file page lies on the explorer, as wide as its body and
  // 61 px under its top, where the X server says and in the compositor's
  // screenshot: it shows the page's many colours there.
  void ExpectPageOnExplorer(const std::string& what) {
    std::optional<XWindowInfo> explorer, page;
    const bool placed = WaitFor(
        [&] {
          explorer = Explorer(0ms);
          if (!explorer) return false;
          const Area area = PageArea(*explorer);
          auto isPage = [&](const auto& w) {
            return w.id != explorer->id && w.height == area.height && w.width >= area.width;
          };
          page = x->WaitForWindow("CorvantaApp", isPage, 0ms);
          for (const auto& w : x->Inside(explorer->id, "CorvantaApp"))
            if (!page && isPage(w)) page = w;
          return page && page->y == explorer->y + kTitleH && page->x >= explorer->x &&
                 page->x + page->width <= explorer->x + explorer->width;
        },
        10s);
    std::string shot = Shot(what);
    EXPECT_TRUE(placed) << what << ": the file page is " << Where(page) << ", the explorer " << Where(explorer)
                        << " (see " << shot << "); the program's windows:\n"
                        << ProgramWindows();
    if (!explorer) return;
    // The compositor shows a window's new picture a moment after XWayland
    // has it.
    size_t colours = 0;
    WaitFor(
        [&] {
          shot = Shot(what);
          return (colours = ColoursIn(ReadPng(shot), PageArea(*explorer))) >= kPageColours;
        },
        8s);
    EXPECT_GE(colours, kPageColours) << what << ": the explorer's body shows " << colours << " colours (see " << shot
                                     << ")";
  }
  // The program's windows where the X server has them, bottom first.
  std::string ProgramWindows() {
    std::string list;
    for (const auto& w : x->Windows())
      list += "  " + Where(w) + " \"" + w.title + "\" " + w.res_class + (w.viewable ? "" : " (unviewable)") + "\n";
    return list;
  }
  // The body below the login form's blue head, where the form is now.
  Area LoginFormBody() {
    const auto form = x->WaitForWindow(
        "CorvantaApp", [](const auto& w) { return w.width == kLoginW && !w.title.empty(); }, 0ms);
    if (!form) return Area{};
    return Area{form->x + 20, form->y + 140, form->width - 40, form->height - 160};
  }
  // Waits for the login form and for its body to show a mean brightness of
  // at least `least` in the compositor's screenshot (a compositor shows a
  // window some time after XWayland maps it): the brightness last read and
  // its screenshot.
  void LoginFormOnScreen(unsigned least, unsigned& mean, std::string& shot) {
    const auto form = x->WaitForWindow(
        "CorvantaApp", [](const auto& w) { return w.width == kLoginW && !w.title.empty(); },
        60s * testsupport::kStartSlowdown);
    ASSERT_TRUE(form.has_value()) << "no login form appeared\n" << AllLogs();
    ASSERT_TRUE(WaitForLog("进入消息循环"));
    WaitFor(
        [&] {
          shot = Shot("login-form");
          return (mean = MeanBrightness(ReadPng(shot), LoginFormBody())) >= least;
        },
        8s);
  }

  // The program started and logged in by the user once its login form is
  // on the compositor's screen (shadowed or not), up to the explorer.
  void LogInOnScreen() {
    StartApp();
    unsigned mean = 0;
    std::string shot;
    constexpr unsigned kPainted = 100;
    ASSERT_NO_FATAL_FAILURE(LoginFormOnScreen(kPainted, mean, shot));
    ASSERT_GE(mean, kPainted) << "the login form is not on the screen (see " << shot << ")";
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_TRUE(Explorer().has_value()) << AllLogs();
  }

  testsupport::PrivateWayland wayland_;
  std::string xdisplay_;
};

// The login form as a Wayland session shows it. The compositor paints the
// program's override-redirect windows over every window it keeps, whatever
// their X stacking, so a drop shadow would lie over its form: none is
// shown, and the form's body in the compositor's screenshot shows its own
// pixels, never dimmed. A click into its account field and the keys typed
// next log in, and the explorer comes up.
TEST_P(PagesUnderWayland, TheLoginFormIsUndimmedOnTheScreenAndALogInReachesTheExplorer) {
  StartApp();
  unsigned mean = 0;
  std::string shot;
  ASSERT_NO_FATAL_FAILURE(LoginFormOnScreen(kUndimmedBody, mean, shot));
  const bool undimmed = mean >= kUndimmedBody;
  // And still a moment later: a shadow is restacked once the form is shown.
  std::this_thread::sleep_for(1s);
  const std::string later = Shot("login-form-later");
  const unsigned laterMean = MeanBrightness(ReadPng(later), LoginFormBody());
  EXPECT_TRUE(undimmed && laterMean >= kUndimmedBody)
      << "the form's body shows a mean brightness of " << mean << " (see " << shot << "), then " << laterMean
      << " (see " << later << "); the program's windows:\n"
      << ProgramWindows();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_TRUE(Explorer().has_value()) << AllLogs();
}

// Where the compositor places a window itself (the welcome page, over the
// explorer), the program knows that place: weston tells it only when the
// window next asks for something, and the program asks. The welcome page's
// blue head shows where the X server has it, and a click on its close
// button there closes it.
TEST_P(PagesUnderWayland, TheWelcomePageLiesWhereTheProgramHasItAndItsCloseButtonTakesAClick) {
  ASSERT_NO_FATAL_FAILURE(LogInOnScreen());
  std::optional<XWindowInfo> page;
  std::string shot;
  unsigned blue = 0;
  constexpr unsigned kBlueHead = 80;
  WaitFor(
      [&] {
        page = x->WaitForWindow(
            "CorvantaApp", [](const auto& w) { return w.width == kWelcomeW && w.height == kWelcomeH; }, 0ms);
        if (!page) return false;
        shot = Shot("welcome-page");
        return (blue = BluePercent(ReadPng(shot), Area{page->x + 40, page->y + 40, page->width - 80, 60})) >= kBlueHead;
      },
      15s);
  ASSERT_TRUE(page.has_value()) << "no welcome page at the first login";
  EXPECT_GE(blue, kBlueHead) << "the welcome page's head, where the X server has it (" << Where(page) << "), is "
                             << blue << " % blue (see " << shot << "); the program's windows:\n"
                             << ProgramWindows();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
}

// The explorer's file page (a window of the program's own placing, over the
// explorer) follows the explorer wherever the compositor puts it, also
// where the compositor places a new window itself and tells its place only
// later (weston): after the log-in, and after the welcome page of the first
// login is closed, the page lies inside the explorer, 61 px under its top.
TEST_P(PagesUnderWayland, TheFilePageLiesInsideTheExplorerAfterTheLogInAndAfterTheWelcomePage) {
  ASSERT_NO_FATAL_FAILURE(LogInOnScreen());
  ExpectPageOnExplorer("after-login");
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  ExpectPageOnExplorer("after-welcome");
}

// The user works in the file page under the compositor as on any desktop:
// a right click on a row opens the row's menu there and its Download lands
// the file; after the keys went elsewhere (another page shown, then this one
// again) a click on a row gives them back, and F2 and a name typed rename
// it; a file dropped from a file manager onto the page is uploaded into the
// folder it shows, and one dropped beside the page (on the title strip) is
// refused.
// Then the user drags the explorer by its title strip through the
// compositor's own seat: the compositor moves it, the page lies inside it
// there and a click on a tab is taken where it went; the transfer and
// message pages lie inside the explorer too.
TEST_P(PagesUnderWayland, TheFilePageTakesTheUsersClicksKeysAndDropsAndFollowsTheExplorer) {
  ASSERT_NO_FATAL_FAILURE(LogInOnScreen());
  ExpectPageOnExplorer("user-0-login");
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  const XWindowInfo explorer = *Explorer();
  const std::string token = Token();
  const uint64_t root = Account(token)["cage_home"].asUInt64();
  x->Click(explorer.x + kPersonalTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到个人文件")) << "the personal tab took no click (see " << Shot("user-1-personal") << ")";
  ExpectPageOnExplorer("user-1-personal");

  // 1. The row menu of empty.txt (after the folders Documents and Photos).
  const int emptyTxtRow = kFirstRowY + 2 * kRowH;
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, emptyTxtRow, kDownloadItemY));
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(DownloadFolder() + "/empty.txt"); }, 30s))
      << "the row menu's download did not come (see " << Shot("user-1-download") << ")\n"
      << AllLogs();

  // 2. The keys go elsewhere: the transfer list is shown, then the personal
  // files again (the page the menu gave the keys went off the screen). A
  // click on the row gives the page the keys back: F2 and a new name typed
  // rename it, with the pointer resting on the title strip meanwhile. (Not
  // the clipboard: weston 10 ends when an X client takes it.)
  x->Click(explorer.x + kTransferTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到传输视图")) << "(see " << Shot("user-2-transfers") << ")";
  x->Click(explorer.x + kPersonalTabX, explorer.y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到个人文件", 2)) << "(see " << Shot("user-2-personal") << ")";
  ExpectPageOnExplorer("user-2-personal");
  // The row is drawn as the click left it: the program has painted it
  // after the pointer went off it to the title strip (it may have been
  // selected already by the menu's right click), alike twice in a row. Then
  // F2 shows the edit box on it.
  const auto page = PageWindow(explorer);
  ASSERT_TRUE(page.has_value()) << "no file page (see " << Shot("user-2-page") << ")";
  const int rowTop = explorer.y + emptyTxtRow - kRowH / 2;
  ASSERT_TRUE(x->Click(explorer.x + kRowX, explorer.y + emptyTxtRow))
      << "the pointer did not come to the row (see " << Shot("user-2-row") << ")";
  x->MoveTo(explorer.x + kTitleBarSpareX, explorer.y + kTitleY);
  ASSERT_TRUE(x->PointerCameTo(explorer.x + kTitleBarSpareX, explorer.y + kTitleY))
      << "the pointer did not come to the title strip (see " << Shot("user-2-title") << ")";
  std::vector<uint32_t> selected, before;
  ::Window focus = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        before = std::exchange(selected, Strip(*page, rowTop, kRowH));
        int revert = 0;
        XGetInputFocus(static_cast<Display*>(x->display()), &focus, &revert);
        return !selected.empty() && selected == before && focus == page->id;
      },
      10s))
      << "the clicked row is never drawn alike twice with the keys on its page (the keys are at 0x" << std::hex << focus
      << ", the page is 0x" << page->id << ", the explorer 0x" << explorer.id << std::dec << "; see "
      << Shot("user-2-selected") << ")";
  x->Key("F2");
  ASSERT_TRUE(WaitFor([&] { return Strip(*page, rowTop, kRowH) != selected; }, 10s))
      << "F2 showed no edit box on the row (see " << Shot("user-2-edit") << ")";
  x->Key("a", true);
  x->Type("renamed.txt");
  x->Key("Return");
  EXPECT_TRUE(WaitFor([&] { return PersonalNames(token, root).count("renamed.txt") == 1; }, 20s))
      << "F2 and the name typed did not rename the clicked row (see " << Shot("user-2-rename") << ")\n"
      << AllLogs();

  // 3. A file dropped onto the explorer's title strip, outside the page:
  // the explorer refuses it. Then a file dropped onto the page: it is
  // uploaded into the folder the page shows, the other one is not.
  const std::string local = home.file("local/dropped.txt"), offPage = home.file("local/off-page.txt");
  std::filesystem::create_directories(std::filesystem::path(local).parent_path());
  WriteAll(local, "dropped from a file manager\n");
  WriteAll(offPage, "dropped beside the page\n");
  const auto offPageDrag =
      x->DragUris(explorer.id, explorer.x + kTitleBarSpareX, explorer.y + kTitleY, "file://" + offPage + "\r\n");
  EXPECT_TRUE(offPageDrag.statusSeen && !offPageDrag.accepted)
      << "a drop on the title strip was " << (offPageDrag.accepted ? "taken" : "not answered") << " (see "
      << Shot("user-3-off-page") << ")";
  const Area area = PageArea(explorer);
  ASSERT_TRUE(x->DropFiles(area.x + area.width / 2, area.y + area.height - 60, {local}))
      << "the page did not take the drop (see " << Shot("user-3-drop") << ")\n"
      << AllLogs();
  EXPECT_TRUE(WaitFor([&] { return PersonalNames(token, root).count("dropped.txt") == 1; }, 60s))
      << "the dropped file was not uploaded\n"
      << AllLogs();
  EXPECT_EQ(PersonalNames(token, root).count("off-page.txt"), 0u) << "the file dropped beside the page was uploaded";

  // 4. The explorer dragged by its title strip: the compositor moves it by
  // the pointer's way, the page lies inside it there, and a click on a tab
  // is taken where it went.
  constexpr int kDragX = 150, kDragY = 80;
  ASSERT_NO_FATAL_FAILURE(PointerDrag(explorer.x + explorer.width / 2 + 60, explorer.y + 12, kDragX, kDragY));
  std::optional<XWindowInfo> moved;
  EXPECT_TRUE(WaitFor(
      [&] {
        moved = Explorer(0ms);
        return moved && moved->x == explorer.x + kDragX && moved->y == explorer.y + kDragY;
      },
      10s))
      << "the explorer did not go from " << Where(explorer) << " by " << kDragX << "," << kDragY << ": it is "
      << Where(moved) << " (see " << Shot("user-4-moved") << ")";
  ASSERT_TRUE(moved.has_value());
  ExpectPageOnExplorer("user-4-moved");
  ASSERT_NO_FATAL_FAILURE(PointerClick(moved->x + kCompanyTabX, moved->y + kTitleY));
  EXPECT_TRUE(WaitForLog("切换到公司文件", 2))
      << "the company tab took no click after the drag (see " << Shot("user-4-tab") << ")";

  // 5. The transfer and message pages lie inside the explorer too.
  ASSERT_NO_FATAL_FAILURE(PointerClick(moved->x + kTransferTabX, moved->y + kTitleY));
  ASSERT_TRUE(WaitForLog("切换到传输视图")) << "(see " << Shot("user-5-transfers") << ")";
  ExpectPageOnExplorer("user-5-transfers");
  ASSERT_NO_FATAL_FAILURE(PointerClick(moved->x + kMessageTabX, moved->y + kTitleY));
  ASSERT_TRUE(WaitForLog("切换到消息视图")) << "(see " << Shot("user-6-messages") << ")";
  ExpectPageOnExplorer("user-6-messages");
}

INSTANTIATE_TEST_SUITE_P(Wayland, PagesUnderWayland, ::testing::Values(Desktop::kGnomeShell, Desktop::kWeston),
                         DesktopName);

}  // namespace

namespace {

// A laptop's screen, 1366 x 768, on an X server of its own, its desktop at
// 150 % and 200 % (Xft.dpi in the X resources, as GNOME, KDE and Xfce set
// it): the explorer is bigger than the screen there, and the window manager
// (or the program) fits it to the work area.
class ScaledSmallScreenOnX : public PagesOnX {
 protected:
  static void SetUpTestSuite() { display_ = xvfb_.Start("1366x768x24"); }
  static void TearDownTestSuite() {
    SetResources("");
    PagesOnX::TearDownTestSuite();
  }
  // The desktop's X resources, as xrdb leaves them on the root window.
  static void SetResources(const std::string& text) {
    Display* dpy = XOpenDisplay(display_.c_str());
    if (dpy == nullptr) return;
    if (text.empty())
      XDeleteProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER);
    else
      XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XCloseDisplay(dpy);
  }
  // The run of pixels of `colour` on the screen's row `y` through `x`, as
  // [left, right); empty when the pixel at `x` is not of it.
  std::pair<int, int> RunThrough(int x0, int y, unsigned long colour) {
    auto* dpy = static_cast<Display*>(x->display());
    const int width = DisplayWidth(dpy, DefaultScreen(dpy));
    if (x0 < 0 || x0 >= width) return {x0, x0};
    XSync(dpy, False);
    XImage* row = XGetImage(dpy, DefaultRootWindow(dpy), 0, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
    if (row == nullptr) return {x0, x0};
    auto is = [&](int at) { return (XGetPixel(row, at, 0) & 0xFFFFFF) == colour; };
    int left = x0, right = x0;
    if (is(x0)) {
      while (left > 0 && is(left - 1)) --left;
      while (right < width && is(right)) ++right;
    }
    XDestroyImage(row);
    return {left, right};
  }
  // The pure black pixels in the four corners (`size` square) of a window
  // on the screen: what a server that cannot blend shows where the window
  // has no pixels.
  int BlackInCorners(const XWindowInfo& w, int size) {
    auto* dpy = static_cast<Display*>(x->display());
    XSync(dpy, False);
    int black = 0;
    for (const auto& [cx, cy] :
         {std::pair{w.x, w.y}, std::pair{w.x + w.width - size, w.y}, std::pair{w.x, w.y + w.height - size},
          std::pair{w.x + w.width - size, w.y + w.height - size}}) {
      XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), cx, cy, static_cast<unsigned>(size),
                                static_cast<unsigned>(size), AllPlanes, ZPixmap);
      if (image == nullptr) return -1;
      for (int row = 0; row < size; ++row)
        for (int col = 0; col < size; ++col)
          if ((XGetPixel(image, col, row) & 0xFFFFFF) == 0) ++black;
      XDestroyImage(image);
    }
    return black;
  }
};

// The explorer cut down to the screen is laid out for the size it got: its
// title strip keeps the set menu (≡) and the window buttons inside the
// window, where the pointer lights them up and a click is taken (the set
// menu opens; the close button takes the explorer off the screen), in both
// languages. The welcome page's round corners show what lies behind them,
// not black. Snapshots: pages-test-shots/<test>/small-scaled-<dpi>-<language>-*.png.
TEST_P(ScaledSmallScreenOnX, TheExplorersTitleStripFitsTheWindowTheManagerGaveIt) {
  const std::string config = ReadAll(home.file("config.ini"));
  // The buttons' lit colours (the close button's its own); the middle of
  // the close button from the explorer's right edge, the buttons' width and
  // their top in the title strip.
  constexpr unsigned long kButtonLit = 0xE6EBF1, kCloseLit = 0xFBE3E4;
  constexpr int kCloseFromRight = 24, kButtonW = 30, kButtonTop = 15;
  // The file page's view switch: the tool bar's last button, and its lit
  // colour.
  constexpr int kViewFromRight = 27, kToolButtonTop = 9;
  constexpr unsigned long kViewLit = 0xEFF3F8;
  struct Case {
    int dpi;
    const char* language;  // the "last language" setting: 0 Chinese, 2 English
  } cases[] = {{144, "0"}, {192, "0"}, {144, "2"}, {192, "2"}};
  for (const Case& c : cases) {
    const std::string tag = "small-scaled-" + std::to_string(c.dpi) + (std::string(c.language) == "2" ? "-en" : "-zh");
    SCOPED_TRACE(tag);
    scale_ = c.dpi / 96.0;
    SetResources("Xft.dpi:\t" + std::to_string(c.dpi) + "\n");
    // A first start each run: no welcome page seen yet, logs of this run.
    std::error_code ec;
    std::filesystem::remove_all(home.file("LogWrenkit"), ec);
    WriteAll(home.file("config.ini"), "[common]\nlast_language=" + std::string(c.language) + "\n" +
                                          config.substr(config.find("[common]\n") + 9));
    int cornerBlack = -1;
    beforeWelcomeCloses_ = [&](const XWindowInfo& page) {
      std::this_thread::sleep_for(500ms);
      cornerBlack = BlackInCorners(page, Px(6));
      Shot(tag + "-welcome");
    };
    const XWindowInfo explorer = UpAndLoggedIn();
    ASSERT_NE(explorer.id, 0u);
    EXPECT_EQ(cornerBlack, 0) << "black pixels in the welcome page's round corners";
    // Bigger than the screen at this scale: the explorer got less than its
    // own size, and lies on the screen.
    ASSERT_LT(explorer.width, Px(kExplorerW));
    ASSERT_GE(explorer.x, 0);
    ASSERT_LE(explorer.x + explorer.width, 1366);
    ExpectPageInFront(explorer, tag + "-explorer");
    const int right = explorer.x + explorer.width;

    // A button lit under the pointer (its middle `fromRight` left of the
    // window's right edge, its rows from `top`), whole and inside the window.
    auto lit = [&](const XWindowInfo& w, int top, int fromRight, unsigned long colour, const char* what) {
      const int at = w.x + w.width - Px(fromRight);
      x->MoveTo(at, w.y + Px(top + kButtonW / 2));
      std::pair<int, int> run{at, at};
      const int rowY = w.y + Px(top + 3);  // above its picture
      WaitFor([&] { return (run = RunThrough(at, rowY, colour)).second - run.first >= Px(kButtonW) - 2; }, 5s);
      const std::string shot = Shot(tag + "-" + what);
      EXPECT_GE(run.second - run.first, Px(kButtonW) - 2)
          << "no " << what << " button lit under the pointer at " << at << " (see " << shot << ")";
      EXPECT_GE(run.first, w.x) << what;
      EXPECT_LE(run.second, w.x + w.width)
          << what << " runs past the window's right edge " << w.x + w.width << " (see " << shot << ")";
    };
    // The file page's tool bar keeps its last button (the view switch)
    // inside too.
    // (Its place, from the explorer's at this scale, within the rounding.)
    const auto page = x->WaitForWindow(
        "CorvantaApp",
        [&](const auto& w) {
          return w.id != explorer.id && std::abs(w.y - (explorer.y + Px(kTitleH))) <= 2 &&
                 std::abs(w.x - explorer.x) <= 2 && std::abs(w.width - explorer.width) <= 2;
        },
        5s);
    ASSERT_TRUE(page.has_value()) << "no file page on the explorer:\n"
                                  << RootStacking(static_cast<Display*>(x->display()));
    lit(*page, kToolButtonTop, kViewFromRight, kViewLit, "view-switch");
    lit(explorer, kButtonTop, kSetFromRight, kButtonLit, "set");
    x->Click(right - Px(kSetFromRight), explorer.y + Px(kTitleY));
    const auto menu = x->WaitForWindow(
        "CorvantaApp", [&](const auto& w) { return w.width == Px(kSetMenuW) && w.id != explorer.id; }, 10s);
    EXPECT_TRUE(menu.has_value()) << "the set menu did not open (see " << Shot(tag + "-set-menu") << ")";
    if (menu) {
      x->Key("Escape");
      EXPECT_TRUE(WaitFor(
          [&] {
            return !x->WaitForWindow(
                "CorvantaApp", [&](const auto& w) { return w.id == menu->id; }, 0ms);
          },
          10s))
          << "the set menu stayed open";
    }
    lit(explorer, kButtonTop, kCloseFromRight, kCloseLit, "close");
    x->Click(right - Px(kCloseFromRight), explorer.y + Px(kTitleY));
    EXPECT_TRUE(WaitFor([&] { return !Explorer(0ms).has_value(); }, 10s))
        << "the close button's click was not taken (see " << Shot(tag + "-closed") << ")";
    // The program ends before the next run.
    kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->Wait(40s), 0) << "the program did not end normally";
    app.reset();
  }
  scale_ = 1;
  SetResources("");
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScaledSmallScreenOnX, ::testing::Values(Desktop::kOpenbox), DesktopName);

}  // namespace

namespace {

// A 1920 x 1080 screen with the desktop at twice the size (GDK_SCALE=2, as
// the program and the desktop's toolkit both read it), on an X server of
// its own.
class ScaledFullHdScreenOnX : public PagesOnX {
 protected:
  static void SetUpTestSuite() { display_ = xvfb_.Start("1920x1080x24"); }
};

// Download to → Choose a folder… opens the desktop's folder chooser within
// the work area and well short of covering it (a window nearly as large as
// the work area is maximised by GNOME's manager), at the desktop's scale.
TEST_P(ScaledFullHdScreenOnX, TheFolderChooserOfDownloadToFitsTheScreen) {
  constexpr int kScreenW = 1920, kScreenH = 1080;
  setenv("GDK_SCALE", "2", 1);
  struct Unset {
    ~Unset() { unsetenv("GDK_SCALE"); }
  } unset;
  scale_ = 2;
  const XWindowInfo explorer = UpAndLoggedIn();
  ASSERT_NE(explorer.id, 0u);
  ExpectPageInFront(explorer, "full-hd-scaled-explorer");
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(explorer, kFirstRowY, kDownloadToItemY, 45));
  auto chooser = x->WaitForWindow(
      "Corvanta-folder-chooser", [](const auto&) { return true; }, 20s);
  ASSERT_TRUE(chooser.has_value()) << "no folder chooser (see " << Shot("full-hd-scaled-no-chooser") << ")";
  // Its size once shown, settled.
  std::this_thread::sleep_for(1500ms);
  chooser = x->WaitForWindow(
      "Corvanta-folder-chooser", [](const auto&) { return true; }, 5s);
  ASSERT_TRUE(chooser.has_value());
  const std::string shot = Shot("full-hd-scaled-chooser");
  const std::string where = std::to_string(chooser->width) + "x" + std::to_string(chooser->height) + " at " +
                            std::to_string(chooser->x) + "," + std::to_string(chooser->y) + " (see " + shot + ")";
  EXPECT_TRUE(chooser->x >= 0 && chooser->y >= 0 && chooser->x + chooser->width <= kScreenW &&
              chooser->y + chooser->height <= kScreenH)
      << "the chooser is " << where;
  EXPECT_LE(chooser->width, kScreenW * 4 / 5) << "the chooser is " << where;
  EXPECT_LE(chooser->height, kScreenH * 4 / 5) << "the chooser is " << where;
  x->Key("Escape");
  EXPECT_TRUE(WaitFor(
      [&] {
        return !x->WaitForWindow(
            "Corvanta-folder-chooser", [](const auto&) { return true; }, 0ms);
      },
      10s))
      << "Escape did not cancel the chooser";
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScaledFullHdScreenOnX, ::testing::Values(Desktop::kOpenbox), DesktopName);

}  // namespace
