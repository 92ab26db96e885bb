// The whole program on a private X server whose desktop asks for more
// pixels: Xft.dpi in the X resources, as GNOME, KDE and Xfce set it for 150%
// and 200%. The login form and the explorer open at that many times their
// sizes, the text on them is that many times as tall, clicks in the screen's
// pixels land on the controls under them (the login is typed and its button
// pressed through the server), and the explorer looks like the one of a
// 96-dpi desktop scaled up. An explicit scale in config.ini overrides the
// desktop's. The screenshots are saved beside the test binary
// (scale-<dpi>-*.png) for a look.
#include <gtest/gtest.h>

#include <cairo.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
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

// Sizes and places of the program's windows on a 96-dpi desktop (their skins).
constexpr int kLoginW = 600, kLoginH = 400;
constexpr int kExplorerW = 1040, kExplorerH = 680;
constexpr int kWelcomeW = 520, kWelcomeH = 360;
struct Spot {
  int x, y;
};
constexpr Spot kAccountField{280, 177}, kPasswordField{280, 253}, kWelcomeNext{441, 326};
constexpr uint32_t kLoginButtonBlue = 0x2F7CF6;

// Pixels read from the screen: 0xRRGGBB, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
  bool Save(const std::string& path) const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) reinterpret_cast<uint32_t*>(data + y * stride)[x] = at(x, y);
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
  }
  bool operator==(const Picture& o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

// `big` brought down to `width` x `height` by averaging the screen pixels
// that each pixel covers (with their share of it at a fractional scale).
Picture Shrink(const Picture& big, int width, int height) {
  Picture out{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  const double fx = static_cast<double>(big.width) / width, fy = static_cast<double>(big.height) / height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double sum[3] = {0, 0, 0}, weight = 0;
      const double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
      for (int by = static_cast<int>(y0); by < std::min<int>(big.height, static_cast<int>(std::ceil(y1))); ++by)
        for (int bx = static_cast<int>(x0); bx < std::min<int>(big.width, static_cast<int>(std::ceil(x1))); ++bx) {
          const double w = (std::min<double>(bx + 1, x1) - std::max<double>(bx, x0)) *
                           (std::min<double>(by + 1, y1) - std::max<double>(by, y0));
          const uint32_t p = big.at(bx, by);
          for (int c = 0; c < 3; ++c) sum[c] += w * ((p >> (16 - 8 * c)) & 0xFF);
          weight += w;
        }
      uint32_t p = 0;
      for (int c = 0; c < 3; ++c) p |= static_cast<uint32_t>(std::lround(sum[c] / weight)) << (16 - 8 * c);
      out.rgb[static_cast<size_t>(y) * width + x] = p;
    }
  return out;
}

int ChannelDistance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return most;
}

// The login button in a picture of the login form: the rows of the lower
// half that are blue for a third of the width or more (the links in the
// same blue are narrower), the span of that blue, and the rows of the white
// text on it.
struct ButtonLook {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int textRows = 0;
  bool found() const { return right > left && bottom > top; }
};

ButtonLook FindLoginButton(const Picture& form) {
  ButtonLook b{form.width, form.height, 0, 0, 0};
  for (int y = form.height / 2; y < form.height; ++y) {
    int blue = 0, first = form.width, last = 0;
    for (int x = 0; x < form.width; ++x)
      if (form.at(x, y) == kLoginButtonBlue) {
        ++blue;
        first = std::min(first, x);
        last = x;
      }
    if (blue * 3 < form.width) continue;
    b.left = std::min(b.left, first);
    b.right = std::max(b.right, last + 1);
    b.top = std::min(b.top, y);
    b.bottom = std::max(b.bottom, y + 1);
  }
  if (!b.found()) return ButtonLook{};
  // The middle half of its width: its round corners show the form's white.
  const int quarter = (b.right - b.left) / 4;
  int first = -1, last = -1;
  for (int y = b.top; y < b.bottom; ++y)
    for (int x = b.left + quarter; x < b.right - quarter; ++x) {
      const uint32_t p = form.at(x, y);
      // At least half covered by the white text: red half-way from the
      // button's to white.
      if (((p >> 16) & 0xFF) >= ((kLoginButtonBlue >> 16) + 0xFF) / 2) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  b.textRows = first < 0 ? 0 : last - first + 1;
  return b;
}

using topwindows::TopWindow;

class ScaledProgramOnX : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(fs.ok()) << fs.error();
  }
  void TearDown() override { EndRun(); }

  // What one run of the program showed.
  struct Shots {
    Picture login, explorer;
    ButtonLook button;
  };

  // A private X server of 2560 x 1600 whose X resources say `resources`
  // (nothing when empty), and the program on it with `config` added to its
  // settings.
  void BeginRun(const std::string& resources, const std::string& config = "") {
    display = xvfb.Start("2560x1600x24");
    ASSERT_FALSE(display.empty());
    x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // What xrdb does: the resources are the text of RESOURCE_MANAGER on the
    // first screen's root window.
    if (!resources.empty())
      XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(x, False);
    // A first start each run: no account or welcome page remembered, and
    // logs of this run alone.
    std::error_code ec;
    std::filesystem::remove_all(home.file("LogWrenkit"), ec);
    testsupport::WriteAll(home.file("config.ini"),
                          "[common]\nServerAddress=" + fs.base_url() + "\nlast_language=0\n" + config);
    app = std::make_unique<ChildProcess>(std::vector<std::string>{testsupport::BinPath("CorvantaApp")});
    ASSERT_TRUE(app->running());
  }
  void EndRun() {
    // A stop signal ends the program normally (and its services with it).
    if (app != nullptr && app->running()) {
      ::kill(app->pid(), SIGTERM);
      if (app->Wait(20s) == -1) app->Kill();
    }
    app.reset();
    if (x != nullptr) XCloseDisplay(x);
    x = nullptr;
    xvfb.Stop();
  }

  // The program at `scale` (its desktop's resources say so): the login
  // typed and its button clicked in the screen's pixels, the welcome page
  // passed, the explorer on the company space. Pictures of the login form
  // and the explorer.
  void RunThrough(const std::string& resources, double scale, const std::string& tag, Shots& shots) {
    auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    BeginRun(resources);
    if (HasFatalFailure()) return;
    TopWindow login;
    ASSERT_TRUE(WaitDrawn(px(kLoginW), px(kLoginH), login))
        << "no login form of " << px(kLoginW) << " x " << px(kLoginH) << " came; windows: " << Listing() << AllLogs();
    // Nothing under the pointer: no control shows its hover look.
    XTestFakeMotionEvent(x, -1, 2559, 1599, CurrentTime);
    XFlush(x);
    shots.login = Settled(login);
    EXPECT_TRUE(shots.login.Save("scale-" + tag + "-login.png"));
    shots.button = FindLoginButton(shots.login);
    ASSERT_TRUE(shots.button.found()) << "no login button in scale-" << tag << "-login.png";
    Click(login, px(kAccountField.x), px(kAccountField.y));
    Type("demo");
    Click(login, px(kPasswordField.x), px(kPasswordField.y));
    Type("demo123");
    // The button's middle, where the screen shows it.
    Click(login, (shots.button.left + shots.button.right) / 2, (shots.button.top + shots.button.bottom) / 2);

    TopWindow explorer, welcome;
    ASSERT_TRUE(WaitMapped(px(kExplorerW), px(kExplorerH), explorer))
        << "no explorer of " << px(kExplorerW) << " x " << px(kExplorerH) << "; windows: " << Listing() << AllLogs();
    ASSERT_TRUE(WaitDrawn(px(kWelcomeW), px(kWelcomeH), welcome)) << Listing() << AllLogs();
    Click(welcome, px(kWelcomeNext.x), px(kWelcomeNext.y));
    ASSERT_TRUE(WaitGone(px(kWelcomeW), px(kWelcomeH))) << "the welcome page's button was missed";
    ASSERT_TRUE(WaitForLog("切换到公司文件")) << AllLogs();
    ASSERT_TRUE(WaitDrawn(px(kExplorerW), px(kExplorerH), explorer));
    // Nothing under the pointer: no control shows its hover look.
    XTestFakeMotionEvent(x, -1, 2559, 1599, CurrentTime);
    XFlush(x);
    shots.explorer = Settled(explorer);
    EXPECT_TRUE(shots.explorer.Save("scale-" + tag + "-explorer.png"));
  }

  // The 96-dpi pictures every scale is held against, made once per process.
  const Shots& At96Dpi() {
    static std::optional<Shots> shots;
    if (!shots) {
      Shots made;
      RunThrough("", 1.0, "96", made);
      EndRun();
      if (HasFatalFailure()) return Empty();
      shots = std::move(made);
    }
    return *shots;
  }
  static const Shots& Empty() {
    static const Shots none;
    return none;
  }

  std::string Listing() {
    std::string all;
    for (const TopWindow& t : topwindows::AllMapped(x))
      all +=
          std::to_string(t.w) + "x" + std::to_string(t.h) + "+" + std::to_string(t.x) + "+" + std::to_string(t.y) + " ";
    return all + "\n";
  }
  bool WaitMapped(int w, int h, TopWindow& out, std::chrono::milliseconds limit = 30s) {
    return topwindows::WaitMapped(x, w, h, out, limit);
  }
  bool WaitDrawn(int width, int height, TopWindow& w, std::chrono::milliseconds limit = 30s) {
    return topwindows::WaitDrawn(x, width, height, w, limit);
  }
  bool WaitGone(int w, int h, std::chrono::milliseconds limit = 10s) { return topwindows::WaitGone(x, w, h, limit); }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (AllLogs().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The window's place on the screen, as the user sees it (the explorer's
  // pages lie over it).
  Picture Capture(const TopWindow& w) {
    Picture p;
    const int sw = DisplayWidth(x, DefaultScreen(x)), sh = DisplayHeight(x, DefaultScreen(x));
    if (w.x < 0 || w.y < 0 || w.x + w.w > sw || w.y + w.h > sh) return p;
    XImage* image = XGetImage(x, DefaultRootWindow(x), w.x, w.y, w.w, w.h, AllPlanes, ZPixmap);
    if (image == nullptr) return p;
    p.width = w.w;
    p.height = w.h;
    p.rgb.resize(static_cast<size_t>(w.w) * w.h);
    for (int row = 0; row < w.h; ++row)
      for (int col = 0; col < w.w; ++col)
        p.rgb[static_cast<size_t>(row) * w.w + col] = static_cast<uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF);
    XDestroyImage(image);
    return p;
  }
  // The window once its pictures stopped changing (icons of the listing
  // arrive after it): the same on two looks half a second apart.
  Picture Settled(const TopWindow& w, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Picture last = Capture(w);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(500ms);
      Picture now = Capture(w);
      if (now == last) return now;
      last = std::move(now);
    }
    return last;
  }
  void Click(const TopWindow& w, int rx, int ry) { topwindows::Click(x, w, rx, ry); }
  void Type(const std::string& text) { topwindows::Type(x, text); }

  testsupport::FileServiceProcess fs;
  testsupport::PrivateXvfb xvfb;
  std::string display;
  Display* x = nullptr;
  std::unique_ptr<ChildProcess> app;
};

class ScaledDesktop : public ScaledProgramOnX, public ::testing::WithParamInterface<int> {};

TEST_P(ScaledDesktop, FormsOpenLargerTheirTextGrowsClicksLandAndTheExplorerIsThe96DpiOneScaledUp) {
  const int dpi = GetParam();
  const double scale = dpi / 96.0;
  const Shots& base = At96Dpi();
  ASSERT_FALSE(HasFatalFailure()) << "the program at 96 dpi did not come up";
  Shots scaled;
  RunThrough("Xcursor.size:\t24\nXft.dpi:\t" + std::to_string(dpi) + "\n", scale, std::to_string(dpi), scaled);
  ASSERT_FALSE(HasFatalFailure());

  // The text on the login button: as many times as tall as at 96 dpi
  // (within a pixel of rounding either way), and the button as large.
  ASSERT_GT(base.button.textRows, 6);
  EXPECT_NEAR(scaled.button.textRows, base.button.textRows * scale, 2.0)
      << "text rows at 96 dpi " << base.button.textRows << ", at " << dpi << " dpi " << scaled.button.textRows;
  EXPECT_NEAR(scaled.button.bottom - scaled.button.top, (base.button.bottom - base.button.top) * scale, 2.0);

  // The explorer, brought down to its 96-dpi size, is the 96-dpi one: text
  // and pictures drawn from more pixels differ a little at their edges only.
  const Picture down = Shrink(scaled.explorer, base.explorer.width, base.explorer.height);
  EXPECT_TRUE(down.Save("scale-" + std::to_string(dpi) + "-explorer-shrunk.png"));
  size_t far = 0;
  double total = 0;
  Picture diff{down.width, down.height, std::vector<uint32_t>(down.rgb.size())};
  for (size_t i = 0; i < down.rgb.size(); ++i) {
    const int d = ChannelDistance(down.rgb[i], base.explorer.rgb[i]);
    total += d;
    if (d > 96) ++far;
    diff.rgb[i] = static_cast<uint32_t>(std::min(255, d * 2)) * 0x010101u;
  }
  EXPECT_TRUE(diff.Save("scale-" + std::to_string(dpi) + "-explorer-difference.png"));
  const double mean = total / static_cast<double>(down.rgb.size());
  EXPECT_LT(mean, 4.0) << "mean difference per pixel";
  EXPECT_LT(static_cast<double>(far) / static_cast<double>(down.rgb.size()), 0.01)
      << far << " pixels far from the 96-dpi explorer's (scale-" << dpi << "-explorer-difference.png)";
}

INSTANTIATE_TEST_SUITE_P(Dpi, ScaledDesktop, ::testing::Values(144, 192),
                         [](const auto& info) { return "Dpi" + std::to_string(info.param); });

TEST_F(ScaledProgramOnX, AScaleInTheSettingsOverridesTheDesktops) {
  struct Case {
    const char* resources;
    const char* setting;
    int width, height;
  };
  const Case cases[] = {
      {"Xft.dpi:\t192\n", "ui_scale=1\n", kLoginW, kLoginH},
      {"", "ui_scale=1.5\n", kLoginW * 3 / 2, kLoginH * 3 / 2},
  };
  for (const Case& c : cases) {
    BeginRun(c.resources, c.setting);
    ASSERT_FALSE(HasFatalFailure());
    TopWindow login;
    EXPECT_TRUE(WaitMapped(c.width, c.height, login))
        << c.setting << "with resources \"" << c.resources << "\": windows " << Listing();
    EndRun();
  }
}

// The program's icon in a real XEmbed tray (trayer, as tall as a panel of a
// 200% desktop), started once the program is up. trayer gives each icon the
// width it asks for and the panel's height: the icon asks at the desktop's
// scale (22 pixels of the program's, 44 of the screen's), so it docks as
// wide as at 96 dpi times two and shows the logo at that size, not a
// 96-dpi icon in a strip of the panel.
TEST_F(ScaledProgramOnX, TheTrayIconDocksInARealTrayAtTheDesktopsScale) {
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
  constexpr int kDpi = 192, kIcon = 22 * kDpi / 96;
  BeginRun("Xft.dpi:\t" + std::to_string(kDpi) + "\n");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForLog("桌面没有系统托盘")) << AllLogs();
  ChildProcess tray({trayProgram, "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                     std::to_string(24 * kDpi / 96)});
  std::optional<topwindows::DockedIcon> icon;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!(icon = topwindows::FindDockedIcon(x, "CorvantaApp")) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(icon.has_value()) << "no icon of the program in trayer's tray; windows: " << Listing() << AllLogs();
  EXPECT_NE(icon->holder, "CorvantaApp") << "the icon is not in the tray's window";
  EXPECT_EQ(icon->width, kIcon) << "the icon's width in the tray at " << kDpi << " dpi";
  EXPECT_GE(icon->height, kIcon) << "the icon's height in the tray at " << kDpi << " dpi";
  // The logo's colours over most of its place, once drawn.
  TopWindow place{icon->id, icon->x, icon->y, icon->width, icon->height};
  std::set<uint32_t> colours;
  const auto drawnBy = std::chrono::steady_clock::now() + 10s;
  do {
    const Picture p = Capture(place);
    colours = std::set<uint32_t>(p.rgb.begin(), p.rgb.end());
    if (colours.size() >= 6) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < drawnBy);
  EXPECT_GE(colours.size(), 6u) << "the icon shows " << colours.size() << " colours";
}

}  // namespace
