// The shipped program under tiling managers, as a user meets it there: i3
// on a private Xvfb (driven through the X server) and sway headless with
// the program under its XWayland (driven through sway's own seat: a virtual
// pointer and a virtual keyboard). A tiling manager tiles every window over
// the screen unless the window says it is a dialog or cannot be resized:
// the forms and dialogs float at their own sizes and show all their
// buttons, their round corners show what lies behind them, the explorer is
// laid out for the tile it gets with its file page where its layout has it,
// and a menu opens at the pointer or under its button wherever the manager
// put its window.
// What the user sees is read from the screen's pixels (sway's own
// screenshot: XWayland's root holds none of it); the snapshots are kept in
// build/tiling-test-shots/<test>/.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "PrivateSway.h"
#include "PrivateXvfb.h"
#include "TilingTree.h"
#include "XDriver.h"
// Last: cairo's header after the program's.
#include <cairo.h>

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TiledWindow;
using testsupport::XWindowInfo;

namespace {

// The skins' sizes and places (see client/skin/common/).
// The login form of a home that names its server (no company field).
constexpr int kLoginW = 600, kLoginH = 400;
constexpr int kAccountFieldX = 282, kAccountFieldY = 178;
constexpr int kWelcomeW = 520, kWelcomeH = 360;
// The settings dialog: its buttons (88 wide, their middles this far up
// from its bottom; Cancel's middle this far from its right edge).
constexpr int kSettingsW = 480, kSettingsH = 200;
constexpr int kSettingsButtonW = 88, kButtonsFromBottom = 29, kCancelFromRight = 68;
// The share-link dialog, before and after its link is made, and its
// "make the link" button (its middle, from the dialog's bottom-right).
constexpr int kShareW = 520, kShareH = 330, kShareDoneH = 250;
constexpr int kMakeLinkFromRight = 79, kMakeLinkY = 264, kMakeLinkW = 110;
// A dialog's close button (×) in its head.
constexpr int kCloseFromRight = 23, kCloseY = 20;
// The explorer: its least size, the title strip's controls from its right
// edge (the set menu's ≡, minimise, maximise, close) at this height.
constexpr int kExplorerMinW = 900, kExplorerMinH = 560;
constexpr int kTitleY = 29;
constexpr int kSetFromRight = 138, kSetButtonBottom = 45;
constexpr int kCompanyTabX = 110, kPersonalTabX = 222;
// A point of the title strip between the tabs and the user's name, where a
// press lands on no control: the strip's handle.
constexpr int kTitleSpareX = 640;
// The file page's rows (from the explorer's top) and the row menu: its
// width, and its share-link item.
constexpr int kFirstRowY = 205, kRowH = 40, kRowX = 102;
constexpr int kRowMenuW = 180, kShareLinkItemY = 371;
// The empty list's menu (a right click before the listing came).
constexpr int kEmptyMenuW = 170, kEmptyMenuH = 164;
// The set menu and its settings item.
constexpr int kSetMenuW = 200, kSetMenuH = 334, kSettingsItemY = 56;
// The forms' head and the primary buttons.
constexpr uint32_t kFormBlue = 0x2F7CF6;
// The file page on the explorer: the explorer's head (the page lies right
// under it), the page's upload button (its top, and a column through it);
// the explorer's status bar below the page, its colour, and the least
// height of its text ("已选中1项", "1 selected").
constexpr int kHeadH = 61, kUploadTop = 70, kUploadX = 48;
constexpr int kStatusH = 32, kStatusTextH = 8;
constexpr uint32_t kStatusBar = 0xF7F9FC;
// The size of a form's corner (its round corners are 6 x 6).
constexpr int kCornerSize = 6;

enum class Tiling { kI3, kSway };

std::string TilingName(const ::testing::TestParamInfo<Tiling>& info) {
  return info.param == Tiling::kSway ? "UnderSway" : "UnderI3";
}

// A screenshot, read back: its pixels row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000;
    return rgb[static_cast<size_t>(y) * width + x] & 0xFFFFFF;
  }
  // The longest run of `colour` on row `y` between x0 and x1.
  int RunOf(uint32_t colour, int y, int x0, int x1) const {
    int best = 0, run = 0;
    for (int x = x0; x < x1; ++x) {
      run = At(x, y) == colour ? run + 1 : 0;
      best = std::max(best, run);
    }
    return best;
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

class UnderTiling : public apptest::AppHomeTest, public ::testing::WithParamInterface<Tiling> {
 protected:
  static constexpr int kScreenW = 1600, kScreenH = 1000;
  bool Sway() const { return GetParam() == Tiling::kSway; }
  const char* ManagerName() const { return Sway() ? "sway" : "i3"; }

  void SetUp() override {
    if (Sway()) {
      if (!testsupport::PrivateSway::Installed())
        GTEST_SKIP() << "sway with Xwayland is not installed (scripts/install-deps.sh)";
      display_ = sway_.Start(kScreenW, kScreenH);
      if (display_.empty()) GTEST_SKIP() << "sway did not start here: " << sway_.why();
    } else {
      if (testsupport::PrivateXvfb::Find().empty() ||
          !testsupport::PrivateXvfb::HasWindowManager(testsupport::PrivateXvfb::Manager::kI3))
        GTEST_SKIP() << "Xvfb and i3 are not installed (scripts/install-deps.sh)";
      display_ = xvfb_.Start(std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24");
      ASSERT_FALSE(display_.empty()) << "the private X server did not start";
      ASSERT_TRUE(xvfb_.StartWindowManager(testsupport::PrivateXvfb::Manager::kI3)) << "i3 did not come up";
    }
    ASSERT_TRUE(fs.ok()) << fs.error();
    x = std::make_unique<testsupport::XDriver>(display_);
    ASSERT_TRUE(x->ok()) << "no connection to " << display_;
    WriteHome();
  }
  void TearDown() override {
    if (app && app->running()) {
      kill(app->pid(), SIGTERM);
      EXPECT_EQ(app->Wait(40s), 0) << "the program did not end normally";
    }
    x.reset();
    sway_.Stop();
    xvfb_.Stop();
  }

  // The home as scripts/run.sh makes it: the stand-in's CA trusted through
  // ca_file; every service on a port of its own; the language asked for.
  void WriteHome(const char* language = "0") {
    std::error_code ignored;
    std::filesystem::copy_file(fs.ca_file(), home.file("ca.pem"), std::filesystem::copy_options::skip_existing,
                               ignored);
    std::string config = "[common]\nlast_language=" + std::string(language) + "\nServerAddress=" + fs.host_slashes() +
                         "\nca_file=ca.pem\naccount_service=" + fs.base_url() + "\nconsole_service=" + fs.base_url() +
                         "\n";
    for (const char* section : {"CorvantaApp", "Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"})
      config += std::string("[") + section + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
    testsupport::WriteAll(home.file("config.ini"), config);
    GetIniAppSettings().ClearCache();
  }

  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return cond();
  }
  bool Logged(const std::string& text, size_t times = 1) {
    const std::string all = AllLogs();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n >= times;
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return WaitFor([&] { return Logged(text); }, limit);
  }

  // The user's input, through the manager's own way in: XTest on i3's X
  // server (real X input), sway's seat under sway.
  void Click(int px, int py) {
    if (Sway())
      EXPECT_TRUE(sway_.Click(px, py)) << sway_.why();
    else
      x->Click(px, py);
  }
  void RightClick(int px, int py) {
    if (Sway())
      EXPECT_TRUE(sway_.RightClick(px, py)) << sway_.why();
    else
      x->RightClick(px, py);
  }
  void MoveTo(int px, int py) {
    if (Sway())
      EXPECT_TRUE(sway_.MoveTo(px, py)) << sway_.why();
    else
      x->MoveTo(px, py);
  }
  void Type(const std::string& text) {
    if (Sway())
      EXPECT_TRUE(sway_.Type(text)) << sway_.why();
    else
      x->Type(text);
  }
  // The left button pressed at a point, the pointer moved by dx, dy with it
  // held at a hand's pace, and released.
  void Drag(int fromX, int fromY, int dx, int dy) {
    auto button = [&](bool press) {
      if (Sway())
        ASSERT_TRUE(sway_.Button(press)) << sway_.why();
      else
        x->Button(press);
    };
    MoveTo(fromX, fromY);
    std::this_thread::sleep_for(100ms);
    ASSERT_NO_FATAL_FAILURE(button(true));
    for (int step = 1; step <= 10; ++step) {
      std::this_thread::sleep_for(30ms);
      MoveTo(fromX + dx * step / 10, fromY + dy * step / 10);
    }
    std::this_thread::sleep_for(100ms);
    ASSERT_NO_FATAL_FAILURE(button(false));
  }
  void Key(const std::string& keysym, bool control = false) {
    if (Sway())
      EXPECT_TRUE(sway_.Key(keysym, control)) << sway_.why();
    else
      x->Key(keysym, control);
  }

  // Whether the X server still shows the program's window `id`.
  bool Shown(unsigned long id) {
    return x
        ->WaitForWindow(
            "CorvantaApp", [&](const auto& w) { return w.id == id; }, 0ms)
        .has_value();
  }
  // Where the manager keeps an X window of the program.
  std::optional<TiledWindow> Managed(unsigned long xid) {
    return Sway() ? sway_.TiledWindowOf(xid) : xvfb_.TiledWindowOf(xid);
  }
  // The screen as the user sees it, saved as <name>-<manager>.png in a
  // folder of the test's own: the checks read it back, and another test
  // running beside this one saves its own screens under the same names.
  std::string Shot(const std::string& name) {
    const std::string dir = std::string(CORVANTA_BIN_DIR) + "/../tiling-test-shots/" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name + "-" + ManagerName() + ".png";
    if (Sway())
      EXPECT_TRUE(sway_.Screenshot(path)) << sway_.why();
    else
      EXPECT_TRUE(x->SaveScreen(path));
    return path;
  }
  // The program's windows the manager keeps, where the X server and the
  // manager have them, for a failure's message.
  std::string ProgramWindows() {
    std::string list;
    for (const auto& w : x->Windows("CorvantaApp")) {
      list += "  0x" + ToHex(w.id) + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + " at " +
              std::to_string(w.x) + "," + std::to_string(w.y) + " \"" + w.title +
              "\": " + testsupport::Describe(Managed(w.id)) + "\n";
    }
    return list;
  }
  static std::string ToHex(unsigned long v) {
    char text[32];
    std::snprintf(text, sizeof text, "%lx", v);
    return text;
  }

  // The program's window that the manager keeps besides `others`, floated
  // at exactly `width` x `height` where the X server has it, and settled
  // there (the same place half a second long: a manager may centre a
  // window it floats once more when the program asks for a place). Its X
  // window, or none (with a failure that says where it is).
  std::optional<XWindowInfo> FloatingAt(int width, int height, const std::string& what,
                                        const std::vector<unsigned long>& others = {},
                                        std::chrono::milliseconds limit = 30s * testsupport::kStartSlowdown) {
    std::optional<XWindowInfo> found;
    std::optional<TiledWindow> kept;
    const bool floats = Settled(
        [&] {
          found.reset();
          for (const auto& w : x->Windows("CorvantaApp")) {
            if (std::find(others.begin(), others.end(), w.id) != others.end()) continue;
            auto managed = Managed(w.id);
            if (!managed) continue;
            found = w;
            kept = managed;
          }
          if (!found || !kept || !kept->floating || kept->contentWidth != width || kept->contentHeight != height ||
              found->width != width || found->height != height || found->x != kept->contentX ||
              found->y != kept->contentY)
            return std::optional<XWindowInfo>();
          return found;
        },
        limit);
    EXPECT_TRUE(floats) << what << " does not float at its own size " << width << "x" << height << " (see "
                        << Shot(what) << "); the manager keeps it " << testsupport::Describe(kept)
                        << "; the program's windows:\n"
                        << ProgramWindows();
    return floats ? found : std::nullopt;
  }
  // Waits until `find` gives a window and the same place for half a second;
  // that window then is in `find`'s last answer.
  bool Settled(const std::function<std::optional<XWindowInfo>()>& find, std::chrono::milliseconds limit) {
    std::optional<XWindowInfo> last;
    int same = 0;
    return WaitFor(
        [&] {
          const auto now = find();
          const bool unchanged = now && last && now->id == last->id && now->x == last->x && now->y == last->y &&
                                 now->width == last->width && now->height == last->height;
          same = unchanged ? same + 1 : 0;
          last = now;
          return same >= 5;
        },
        limit);
  }

  // The form shows on the screen as it paints itself: its blue head across
  // the whole width of its place (neither cut nor stretched), and a blue
  // button (a run of at least `buttonW` pixels) somewhere between the rows
  // `fromY` and `toY` of it. One over the explorer (`overExplorer`) shows
  // the explorer's pixels in its round corners: no black there, which is
  // what shows where a window has no pixels of its own.
  void ExpectDrawnWhole(const XWindowInfo& w, const std::string& what, int fromY, int toY, int buttonW,
                        bool overExplorer = false) {
    std::string shot;
    int head = 0, button = 0, black = 0;
    WaitFor(
        [&] {
          shot = Shot(what);
          const Picture p = ReadPng(shot);
          head = p.RunOf(kFormBlue, w.y + 4, w.x, w.x + w.width);
          button = 0;
          for (int y = w.y + fromY; y < w.y + toY; ++y)
            button = std::max(button, p.RunOf(kFormBlue, y, w.x, w.x + w.width));
          black = overExplorer ? BlackInCorners(p, w) : 0;
          return head >= w.width - 40 && button >= buttonW && black == 0;
        },
        10s);
    EXPECT_GE(head, w.width - 40) << what << ": its blue head runs " << head << " px of its " << w.width << " (see "
                                  << shot << ")";
    EXPECT_GE(button, buttonW) << what << ": no blue button of " << buttonW << " px between its rows " << fromY
                               << " and " << toY << " (see " << shot << ")";
    EXPECT_EQ(black, 0) << what << ": black pixels in its round corners (see " << shot << ")";
  }
  // The pure black pixels in the four corners of a window's place.
  static int BlackInCorners(const Picture& p, const XWindowInfo& w) {
    int black = 0;
    for (const auto& [cx, cy] : {std::pair{w.x, w.y}, std::pair{w.x + w.width - kCornerSize, w.y},
                                 std::pair{w.x, w.y + w.height - kCornerSize},
                                 std::pair{w.x + w.width - kCornerSize, w.y + w.height - kCornerSize}})
      for (int y = cy; y < cy + kCornerSize; ++y)
        for (int x = cx; x < cx + kCornerSize; ++x) black += p.At(x, y) == 0 ? 1 : 0;
    return black;
  }

  // The file page lies on the explorer where the explorer's layout has it,
  // whatever the manager did with the page's own window: its tool bar (the
  // upload button) right under the explorer's head, and below it the
  // explorer's status bar whole, its text ("1 selected") uncut.
  void ExpectPageOnExplorer(const XWindowInfo& e, const std::string& what) {
    std::string shot;
    int uploadTop = -1, statusRun = 0, textRows = 0;
    const int bottom = e.y + e.height;
    WaitFor(
        [&] {
          shot = Shot(what);
          const Picture p = ReadPng(shot);
          uploadTop = -1;
          for (int y = e.y + kHeadH; y < e.y + kHeadH + 60 && uploadTop < 0; ++y)
            if (p.At(e.x + kUploadX, y) == kFormBlue) uploadTop = y - e.y;
          // A row of the status bar above its text, and the rows its dark
          // text lies in.
          statusRun = p.RunOf(kStatusBar, bottom - kStatusH + 2, e.x, e.x + e.width);
          textRows = 0;
          for (int y = bottom - kStatusH; y < bottom; ++y) {
            bool dark = false;
            for (int x = e.x + 8; x < e.x + 200 && !dark; ++x) {
              const uint32_t c = p.At(x, y);
              dark = ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 160;
            }
            textRows += dark ? 1 : 0;
          }
          return uploadTop == kUploadTop && statusRun >= e.width / 2 && textRows >= kStatusTextH;
        },
        10s);
    EXPECT_EQ(uploadTop, kUploadTop) << "the file page's upload button starts " << uploadTop
                                     << " px below the explorer's top, not right under its head (see " << shot << ")\n"
                                     << ProgramWindows();
    EXPECT_GE(statusRun, e.width / 2) << "the explorer's status bar shows " << statusRun << " px of its row "
                                      << kStatusH - 2 << " px above the bottom (see " << shot << ")";
    EXPECT_GE(textRows, kStatusTextH) << "the status bar's text shows in " << textRows << " rows (see " << shot << ")";
  }

  void StartApp() {
    app = std::make_unique<ChildProcess>(std::vector<std::string>{testsupport::BinPath("CorvantaApp")});
    ASSERT_TRUE(app->running());
  }

  // The login form floats at its own size, whole on the screen; the user
  // clicks into its account field and logs in as demo.
  void LogIn() {
    ASSERT_TRUE(x->WaitForWindow(
                     "CorvantaApp", [&](const auto& w) { return !w.title.empty(); }, 60s * testsupport::kStartSlowdown)
                    .has_value())
        << "no login form appeared\n"
        << AllLogs();
    ASSERT_TRUE(WaitForLog("进入消息循环"));
    const auto form = FloatingAt(kLoginW, kLoginH, "login-form");
    ASSERT_TRUE(form.has_value());
    // Its head and its login button, in the lower half.
    ExpectDrawnWhole(*form, "login-form", kLoginH / 2, kLoginH, 300);
    Click(form->x + kAccountFieldX, form->y + kAccountFieldY);
    std::this_thread::sleep_for(500ms);
    Key("a", true);
    Type("demo");
    Key("Tab");
    Type("demo123");
    Key("Return");
    ASSERT_TRUE(WaitForLog("登录成功")) << "no login (see " << Shot("login") << ")\n" << ProgramWindows();
  }
  // The explorer, once the manager tiles it and it fills its tile.
  std::optional<XWindowInfo> Explorer(std::chrono::milliseconds limit = 60s) {
    std::optional<XWindowInfo> explorer;
    Settled(
        [&] {
          explorer.reset();
          for (const auto& w : x->Windows("CorvantaApp")) {
            const auto kept = Managed(w.id);
            if (w.width >= kExplorerMinW && w.height >= kExplorerMinH && kept && !kept->floating &&
                w.x == kept->contentX && w.y == kept->contentY && w.width == kept->contentWidth &&
                w.height == kept->contentHeight)
              explorer = w;
          }
          return explorer;
        },
        limit);
    return explorer;
  }

  testsupport::PrivateSway sway_;
  testsupport::PrivateXvfb xvfb_;
  std::string display_;
  static testsupport::FileServiceOptions OverTls() {
    testsupport::FileServiceOptions o;
    o.tls = true;
    return o;
  }
  testsupport::FileServiceProcess fs{OverTls()};
  std::unique_ptr<testsupport::XDriver> x;
  std::unique_ptr<ChildProcess> app;
};

// A new user's first steps: the login form, the welcome page, the settings
// (from the set menu, ≡) and a file's share-link dialog (from the file's
// menu) each float at their own sizes, whole on the screen (head and
// buttons, round corners that show the explorer behind them), and take the
// user's clicks and keys; the share dialog floats at its next size once its
// link is made. The explorer is tiled and laid out for its tile, its file
// page right under its head and its status bar whole below. The set menu
// opens under its button and the file's menu at the pointer, wherever the
// manager has put the explorer.
TEST_P(UnderTiling, TheFormsAndDialogsFloatWholeAndMenusOpenWhereTheUserClicked) {
  StartApp();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const auto explorer = Explorer();
  ASSERT_TRUE(explorer.has_value()) << "the explorer is not tiled (see " << Shot("explorer") << ")\n"
                                    << ProgramWindows();
  // 1. The welcome page: its head, and its close button in it.
  const auto welcome = FloatingAt(kWelcomeW, kWelcomeH, "welcome-page", {explorer->id});
  ASSERT_TRUE(welcome.has_value());
  ExpectDrawnWhole(*welcome, "welcome-page", 0, 20, kWelcomeW - 40, true);
  Click(welcome->x + welcome->width - 20, welcome->y + 16);
  ASSERT_TRUE(WaitFor([&] { return !Managed(welcome->id); }, 10s))
      << "the welcome page's close button took no click (see " << Shot("welcome-closed") << ")";

  // 2. Settings, from the set menu, which opens right under its button (in
  // the explorer's title strip, inside the window): the dialog's head, its
  // OK and Cancel buttons.
  const int setX = explorer->x + explorer->width - kSetFromRight, setY = explorer->y + kTitleY;
  Click(setX, setY);
  const auto menu = x->WaitForWindow(
      "CorvantaApp", [](const auto& w) { return w.width == kSetMenuW && w.height == kSetMenuH; }, 10s);
  ASSERT_TRUE(menu.has_value()) << "the set menu did not open (see " << Shot("set-menu") << ")";
  std::string shot = Shot("set-menu");
  EXPECT_TRUE(menu->y >= explorer->y + kSetButtonBottom && menu->y <= explorer->y + kSetButtonBottom + 12 &&
              menu->x <= setX && setX <= menu->x + menu->width)
      << "the set menu opened at " << menu->x << "," << menu->y << ", its button's bottom middle is at " << setX << ","
      << explorer->y + kSetButtonBottom << " (see " << shot << ")";
  MoveTo(menu->x + 60, menu->y + kSettingsItemY);
  std::this_thread::sleep_for(300ms);
  Click(menu->x + 60, menu->y + kSettingsItemY);
  const auto settings = FloatingAt(kSettingsW, kSettingsH, "settings", {explorer->id});
  ASSERT_TRUE(settings.has_value());
  ExpectDrawnWhole(*settings, "settings", kSettingsH - 54, kSettingsH, kSettingsButtonW - 4, true);
  Click(settings->x + settings->width - kCancelFromRight, settings->y + settings->height - kButtonsFromBottom);
  EXPECT_TRUE(WaitFor([&] { return !Managed(settings->id); }, 10s))
      << "the settings' Cancel took no click (see " << Shot("settings-cancel") << ")";

  // 3. A file's menu at the pointer, on demo's empty.txt (after the folders
  // Documents and Photos of the personal space).
  Click(explorer->x + kPersonalTabX, explorer->y + kTitleY);
  ASSERT_TRUE(WaitForLog("切换到个人文件")) << "the personal tab took no click (see " << Shot("personal") << ")";
  const int rowX = explorer->x + kRowX, rowY = explorer->y + kFirstRowY + 2 * kRowH;
  auto isRowMenu = [](const auto& w) { return w.width == kRowMenuW && w.height > 400; };
  auto isEmptyListMenu = [](const auto& w) { return w.width == kEmptyMenuW && w.height == kEmptyMenuH; };
  std::optional<XWindowInfo> rowMenu;
  const auto deadline = std::chrono::steady_clock::now() + 60s * testsupport::kStartSlowdown;
  while (!rowMenu && std::chrono::steady_clock::now() < deadline) {
    // The rows are there once the listing came: a click before it meets
    // the empty list, whose menu is closed and gone before the next try (a
    // menu still shown would take the next click). The file's menu opens
    // once the server has said who holds its lock, which a loaded machine
    // holds back: an Escape meanwhile would close it as it opens.
    RightClick(rowX, rowY);
    const auto opened = x->WaitForWindow(
        "CorvantaApp", [&](const auto& w) { return isRowMenu(w) || isEmptyListMenu(w); },
        20s * testsupport::kStartSlowdown);
    if (opened && isRowMenu(*opened)) {
      rowMenu = opened;
      break;
    }
    Key("Escape");
    ASSERT_TRUE(!opened || WaitFor([&] { return !Shown(opened->id); }, 10s))
        << "the empty list's menu stayed open (see " << Shot("empty-list-menu") << ")";
  }
  ASSERT_TRUE(rowMenu.has_value()) << "no menu on the row (see " << Shot("row-menu") << ")";
  shot = Shot("row-menu");
  EXPECT_TRUE(std::abs(rowMenu->x - rowX) <= 1 && std::abs(rowMenu->y - rowY) <= 1)
      << "the row's menu opened at " << rowMenu->x << "," << rowMenu->y << ", the pointer is at " << rowX << "," << rowY
      << " (see " << shot << ")";
  // The file page, with the row selected, on the explorer's tile.
  ExpectPageOnExplorer(*explorer, "file-page");

  // 4. Its share link: the dialog, then its link made. The keys go to the
  // explorer meanwhile, as a compositor gives them to the window it
  // focuses (sway does as the pointer moves): the focus stays with the
  // program's window, so the menu stays open and takes the click.
  x->Focus(explorer->id);
  MoveTo(rowMenu->x + 40, rowMenu->y + kShareLinkItemY);
  std::this_thread::sleep_for(300ms);
  Click(rowMenu->x + 40, rowMenu->y + kShareLinkItemY);
  EXPECT_TRUE(WaitFor([&] { return !Shown(rowMenu->id); }, 20s * testsupport::kStartSlowdown))
      << "the row's menu did not take the click on its share-link item (see " << Shot("row-menu-taken") << ")";
  const auto share = FloatingAt(kShareW, kShareH, "share", {explorer->id});
  ASSERT_TRUE(share.has_value());
  ExpectDrawnWhole(*share, "share", kMakeLinkY - 10, kMakeLinkY + 10, kMakeLinkW - 4, true);
  Click(share->x + share->width - kMakeLinkFromRight, share->y + kMakeLinkY);
  const auto made = FloatingAt(kShareW, kShareDoneH, "share-made", {explorer->id});
  ASSERT_TRUE(made.has_value());
  ExpectDrawnWhole(*made, "share-made", kShareDoneH - 50, kShareDoneH, kMakeLinkW - 4, true);
  Click(made->x + made->width - kCloseFromRight, made->y + kCloseY);
  EXPECT_TRUE(WaitFor([&] { return !Managed(made->id); }, 10s))
      << "the share dialog's close button took no click (see " << Shot("share-closed") << ")";
}

// The explorer draws its own frame, and its title strip is the only handle
// the user has to move it. Tiled, a drag of the strip leaves it in its tile
// (the manager does not move a tiled window) and a click on a tab there is
// taken. Floated by the user (the manager's floating toggle), a drag of the
// strip moves it by the pointer's way, and a click on a tab is taken where
// it went.
TEST_P(UnderTiling, TheExplorerFloatedByTheUserGoesWhereItsTitleStripIsDragged) {
  StartApp();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const auto tiled = Explorer();
  ASSERT_TRUE(tiled.has_value()) << "the explorer is not tiled (see " << Shot("drag-explorer") << ")\n"
                                 << ProgramWindows();
  const auto welcome = FloatingAt(kWelcomeW, kWelcomeH, "drag-welcome-page", {tiled->id});
  ASSERT_TRUE(welcome.has_value());
  Click(welcome->x + welcome->width - 20, welcome->y + 16);
  ASSERT_TRUE(WaitFor([&] { return !Managed(welcome->id); }, 10s))
      << "the welcome page's close button took no click (see " << Shot("drag-welcome-closed") << ")";

  ASSERT_NO_FATAL_FAILURE(Drag(tiled->x + kTitleSpareX, tiled->y + 12, -120, 60));
  const auto stays = Explorer(10s);
  EXPECT_TRUE(stays && stays->x == tiled->x && stays->y == tiled->y)
      << "the tiled explorer left its tile (see " << Shot("drag-tiled") << ")\n"
      << ProgramWindows();
  Click(tiled->x + kPersonalTabX, tiled->y + kTitleY);
  EXPECT_TRUE(WaitFor([&] { return Logged("切换到个人文件"); }, 10s))
      << "the personal tab took no click after a drag of the tiled explorer (see " << Shot("drag-tiled-tab") << ")";

  // The user floats it, as with the manager's floating toggle.
  const std::string floatIt = "[id=" + std::to_string(tiled->id) + "] floating enable";
  if (Sway()) {
    ASSERT_TRUE(sway_.Command(floatIt)) << sway_.why();
  } else {
    ChildProcess i3msg({"/usr/bin/i3-msg", "-s", xvfb_.managerSocket(), floatIt});
    ASSERT_EQ(i3msg.Wait(10s), 0) << "i3 did not float the explorer";
  }
  std::optional<XWindowInfo> floated;
  ASSERT_TRUE(Settled(
      [&] {
        floated.reset();
        const auto kept = Managed(tiled->id);
        for (const auto& w : x->Windows("CorvantaApp"))
          if (w.id == tiled->id && kept && kept->floating && w.x == kept->contentX && w.y == kept->contentY)
            floated = w;
        return floated;
      },
      20s))
      << "the explorer does not float (see " << Shot("drag-floated") << ")\n"
      << ProgramWindows();

  constexpr int kMoveX = 90, kMoveY = -50;
  ASSERT_NO_FATAL_FAILURE(Drag(floated->x + kTitleSpareX, floated->y + 12, kMoveX, kMoveY));
  std::optional<XWindowInfo> moved;
  EXPECT_TRUE(Settled(
      [&] {
        moved.reset();
        const auto kept = Managed(tiled->id);
        for (const auto& w : x->Windows("CorvantaApp"))
          if (w.id == tiled->id && kept && w.x == kept->contentX && w.y == kept->contentY &&
              w.x == floated->x + kMoveX && w.y == floated->y + kMoveY)
            moved = w;
        return moved;
      },
      20s))
      << "the explorer did not go from " << floated->x << "," << floated->y << " by " << kMoveX << "," << kMoveY
      << " (see " << Shot("drag-moved") << ")\n"
      << ProgramWindows();
  ASSERT_TRUE(moved.has_value());
  Click(moved->x + kCompanyTabX, moved->y + kTitleY);
  EXPECT_TRUE(WaitFor([&] { return Logged("切换到公司文件", 2); }, 10s))
      << "the company tab took no click after the drag (see " << Shot("drag-moved-tab") << ")";
}

INSTANTIATE_TEST_SUITE_P(Tiling, UnderTiling, ::testing::Values(Tiling::kI3, Tiling::kSway), TilingName);

}  // namespace
