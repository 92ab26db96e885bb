// The desktop's input method (fcitx5 over XIM, as a user of Chinese runs it)
// on a real X server. With the login form's account box: the input method's
// window (its candidate list) opens at the box's caret, not at a corner of
// the form, follows the caret as the text grows and as the box moves, and
// no typed letter is lost while the caret's place is told. With windows that come and go while keys
// are typed (menus, tooltips): the program never hangs on the input method's
// answers and every letter arrives.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LoginFormTestSupport.h"
#include "TempHome.h"
#include "kernel/Display.h"
// X11 last: its macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include "XTestDisplay.h"

using namespace logintest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFcitx = "/usr/bin/fcitx5";

// Whether an XIM server named `name` has registered on the display (the
// root's XIM_SERVERS names its selection "@server=<name>").
bool XimServerUp(Display* dpy, const std::string& name) {
  const Atom servers = XInternAtom(dpy, "XIM_SERVERS", False);
  const Atom wanted = XInternAtom(dpy, ("@server=" + name).c_str(), False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool up = false;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), servers, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i)
      if (atoms[i] == wanted) up = XGetSelectionOwner(dpy, wanted) != None;
  }
  if (data != nullptr) XFree(data);
  return up;
}

// Whether a window of the class `wmClass` is on the display, shown or not.
bool HasWindowOfClass(Display* dpy, const std::string& wmClass) {
  ::Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  bool found = false;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &rootRet, &parent, &children, &count)) return false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, children[i], &hint)) continue;
    found = hint.res_class != nullptr && wmClass == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Waits for the XIM server `name` to register and to have its own window
// (fcitx5 makes it once every part of it is loaded: a client that connects
// between the two may wait for an answer forever), looked at again at each
// change on the root, while `alive` holds (a tenth of a second at most
// between looks at that).
bool AwaitXimServer(const std::string& display, const std::string& name, const std::function<bool()>& alive) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask | SubstructureNotifyMask);
  XSync(dpy, False);  // listening before the first look: no change is missed
  const auto until = std::chrono::steady_clock::now() + 30s * testsupport::kStartSlowdown;
  bool up = false;
  while (!(up = XimServerUp(dpy, name) && HasWindowOfClass(dpy, name)) && alive() &&
         std::chrono::steady_clock::now() < until) {
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    if (XPending(dpy) == 0) poll(&p, 1, 100);
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
  }
  XCloseDisplay(dpy);
  return up;
}

struct Place {
  int x = 0, y = 0;
};

// The input method's own window, where it shows what is being typed and
// the candidates, when it is on the screen.
std::optional<Place> InputMethodWindow(Display* dpy) {
  XSync(dpy, False);
  ::Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::optional<Place> found;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &rootRet, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, children[i], &hint)) continue;
    const bool fcitx = hint.res_class != nullptr && std::string(hint.res_class) == "fcitx";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes a{};
    if (fcitx && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) found = Place{a.x, a.y};
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Fails the test and ends the process when `progress` stands still for a
// time only a hang reaches: a hung display layer cannot be stopped, and the
// test would otherwise end only by its time limit, saying nothing.
class HangWatch {
 public:
  HangWatch(const std::atomic<int>& progress, std::string what) : progress_(progress), what_(std::move(what)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~HangWatch() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lk(mu_);
    int last = progress_.load();
    while (!cv_.wait_for(lk, 60s * testsupport::kStartSlowdown, [this] { return done_; })) {
      const int now = progress_.load();
      if (now != last) {
        last = now;
        continue;
      }
      ADD_FAILURE() << what_ << " stopped at " << now << ": the program hung";
      std::fflush(stdout);
      std::_Exit(1);
    }
  }

  const std::atomic<int>& progress_;
  const std::string what_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class InputMethodOnX : public LoginFormTest {
 protected:
  static void SetUpTestSuite() {
    if (access(kFcitx, X_OK) != 0) return;
    x_.Start("1024x768x24", [](const std::string& display) {
      // A profile of its own: the default group (the keyboard), nothing of
      // the machine's user.
      std::string dir = testsupport::TempRoot() + "/corvanta-fcitx-XXXXXX";
      if (mkdtemp(dir.data()) == nullptr) return false;
      fcitxHome_ = dir;
      fcitx_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
          "/usr/bin/env", "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/data",
          "DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=", kFcitx,
          "--disable=dbus,wayland,waylandim,notificationitem"});
      const bool up = AwaitXimServer(display, "fcitx", [] { return fcitx_->running(); });
      // The display layer opens the input method the locale's modifiers name.
      setenv("XMODIFIERS", "@im=fcitx", 1);
      return up;
    });
  }
  static void TearDownTestSuite() {
    x_.Stop();
    fcitx_.reset();
    std::error_code ec;
    if (!fcitxHome_.empty()) std::filesystem::remove_all(fcitxHome_, ec);
    unsetenv("XMODIFIERS");
  }
  void SetUp() override {
    if (access(kFcitx, X_OK) != 0) GTEST_SKIP() << "fcitx5 is not installed (scripts/install-deps.sh)";
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(x_.started()) << "no X server with fcitx5 to show the form on";
    LoginFormTest::SetUp();
  }

  void Keys(const std::vector<const char*>& chord) {
    Display* d = x_.probe();
    for (const char* key : chord) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(key)), True, CurrentTime);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(*it)), False, CurrentTime);
    XFlush(d);
  }
  void TypeKeys(const std::string& text) {
    for (char c : text) {
      const char name[2] = {c, 0};
      Keys({name});
    }
  }
  // Whether the server gives the keyboard to the window.
  bool HasKeyboard(HWND h) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_.probe(), &focus, &revert);
    return focus != 0 && focus == display::NativeWindow(h);
  }
  // fcitx5's Unicode input (Ctrl+Alt+Shift+U) opens its window with a
  // candidate list at once; Escape closes it.
  void OpenUnicodeInput() { Keys({"Control_L", "Alt_L", "Shift_L", "u"}); }

  static inline apptest::XTestDisplay x_;
  static inline std::string fcitxHome_;
  static inline std::unique_ptr<testsupport::ChildProcess> fcitx_;
};

TEST_F(InputMethodOnX, TheCandidateWindowOpensAtTheCaretAndFollowsIt) {
  auto* f = new CLoginDlgEx();
  DuiLib::CControlUI* box = nullptr;  // the account box, once the form is made
  RECT form{}, edit{};
  std::optional<Place> first, second;
  RECT caretAtFirst{}, caretAtSecond{};  // the box's caret (in the form) when each was seen
  std::wstring typed;                    // what the box held when last looked at
  bool imOpen = false;                   // and whether the input method's window was open
  When(
      f,
      [f] {
        return f->GetHWND() != nullptr && display::IsShown(f->GetHWND()) && display::TakesInputMethod(f->GetHWND());
      },
      [&] {
        f->GetPaintManager().UpdateLayout();
        box = Find(f, L"edituser");
        x_.ClickOn(box);
        TypeKeys("ab");
      },
      formtest::kDriverHangMs);
  When(
      f, [&] { return box != nullptr && box->GetText() == L"ab"; },
      [&] {
        GetWindowRect(f->GetHWND(), &form);
        edit = box->GetPos();
        OffsetRect(&edit, form.left, form.top);
        OpenUnicodeInput();
      },
      formtest::kDriverHangMs);
  When(
      f,
      [&] {
        GetCaretRect(&caretAtFirst);
        return (first = InputMethodWindow(x_.probe())).has_value();
      },
      [&] {
        Keys({"Escape"});
        // A burst, as a user types: the caret moves, and its place is told,
        // while the later letters are still on their way.
        TypeKeys("cdefghijkl");
      },
      formtest::kDriverHangMs);
  When(
      f,
      [&] {
        typed = box != nullptr ? box->GetText() : L"";
        imOpen = InputMethodWindow(x_.probe()).has_value();
        return typed == L"abcdefghijkl" && !imOpen;
      },
      [&] { OpenUnicodeInput(); }, formtest::kDriverHangMs);
  When(
      f,
      [&] {
        GetCaretRect(&caretAtSecond);
        return first.has_value() && (second = InputMethodWindow(x_.probe())).has_value() && second->x != first->x;
      },
      [&] { Keys({"Escape"}); }, formtest::kDriverHangMs);
  // The form goes once the input method has answered the Escape (its window
  // closed): a form closed while the input method still answers its last
  // key leaves the next form of this process one typed letter short.
  When(
      f, [&] { return !InputMethodWindow(x_.probe()).has_value(); }, [&] { f->EndModal(0); }, formtest::kDriverHangMs);
  const int result = f->DoModal(nullptr, L"login");
  driver_.reset();  // no step left runs on the form, gone with its window
  ASSERT_TRUE(first.has_value()) << "fcitx5 showed no window";
  // Where the user reads it: starting at the caret, a few letters in from
  // the box's left, right under the line being typed, never over its
  // letters (the window's top at the caret's foot, or a little below it).
  const POINT foot{form.left + caretAtFirst.left, form.top + caretAtFirst.bottom};
  const std::string where = "form at " + std::to_string(form.left) + "," + std::to_string(form.top) + ", box " +
                            std::to_string(edit.left) + "," + std::to_string(edit.top) + " to " +
                            std::to_string(edit.right) + "," + std::to_string(edit.bottom) + ", caret's foot " +
                            std::to_string(foot.x) + "," + std::to_string(foot.y) + "; the window at " +
                            std::to_string(first->x) + "," + std::to_string(first->y);
  EXPECT_GT(foot.x, edit.left) << where;
  EXPECT_LT(foot.x, edit.left + (edit.right - edit.left) / 2) << where;
  EXPECT_NEAR(first->x, foot.x, 2) << "not at the caret: " << where;
  EXPECT_GE(first->y, foot.y) << "over the line being typed: " << where;
  EXPECT_LE(first->y, foot.y + 12) << "not right under the line being typed: " << where;
  // Ten letters on, every one of them in the box, it moved right with the
  // caret, on the same line.
  ASSERT_EQ(result, 0) << "the input method's window did not follow the caret (it stayed at " << first->x << ","
                       << first->y << "; the box held \"" << WideToUtf8(typed) << "\", the window "
                       << (imOpen ? "open" : "closed") << ")";
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(second->x, first->x + 30);
  EXPECT_NEAR(second->x, form.left + caretAtSecond.left, 2) << "not at the caret after the letters";
  EXPECT_EQ(second->y, first->y);
}

// Every box is one line, so the caret changes its line only when the box
// itself moves in its window while it keeps the keyboard (here the line
// above it goes): the caret moves up at the same x, and the input method's
// window opens at its new place, not where the box was.
TEST_F(InputMethodOnX, TheCandidateWindowFollowsTheCaretUpWhenTheBoxMoves) {
  auto* f = new CLoginDlgEx();
  DuiLib::CControlUI* box = nullptr;
  RECT form{}, boxBefore{}, boxAfter{};
  RECT before{}, after{};  // the caret (in the form) as each window opened
  std::optional<Place> first, second;
  int steps = 0;      // the steps taken, for a failure's message
  std::wstring held;  // what the box held when last looked at
  When(
      f,
      [f] {
        return f->GetHWND() != nullptr && display::IsShown(f->GetHWND()) && display::TakesInputMethod(f->GetHWND());
      },
      [&] {
        f->GetPaintManager().UpdateLayout();
        box = Find(f, L"edituser");
        x_.ClickOn(box);
        TypeKeys("ab");
        steps = 1;
      },
      formtest::kDriverHangMs);
  When(
      f,
      [&] {
        held = box != nullptr ? box->GetText() : L"";
        return held == L"ab";
      },
      [&] {
        OpenUnicodeInput();
        steps = 2;
      },
      formtest::kDriverHangMs);
  When(
      f,
      [&] {
        GetCaretRect(&before);
        return (first = InputMethodWindow(x_.probe())).has_value();
      },
      [&] {
        Keys({"Escape"});
        GetWindowRect(f->GetHWND(), &form);
        boxBefore = box->GetPos();
        Find(f, L"errortip")->SetVisible(false);
        steps = 3;
      },
      formtest::kDriverHangMs);
  // Laid out and painted at its new place (the layout comes with the paint).
  When(
      f, [&] { return box->GetPos().top < boxBefore.top && !InputMethodWindow(x_.probe()).has_value(); },
      [&] {
        boxAfter = box->GetPos();
        OpenUnicodeInput();
        steps = 4;
      },
      formtest::kDriverHangMs);
  When(
      f,
      [&] {
        GetCaretRect(&after);
        return (second = InputMethodWindow(x_.probe())).has_value();
      },
      // Closed as it is, the input method's window open: no key of the form
      // is then on its way to the input method as it goes (see the first
      // test).
      [&] { f->EndModal(0); }, formtest::kDriverHangMs);
  const int result = f->DoModal(nullptr, L"login");
  driver_.reset();
  ASSERT_EQ(result, 0) << "stopped after step " << steps << " of 4; the box held \"" << WideToUtf8(held)
                       << "\", the window " << (InputMethodWindow(x_.probe()).has_value() ? "open" : "closed");
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_EQ(boxAfter.left, boxBefore.left) << "the box moved sideways";
  const int up = boxBefore.top - boxAfter.top;
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top - up) << "the caret stayed where the box was";
  EXPECT_EQ(second->x, first->x);
  EXPECT_EQ(second->y, first->y - up) << "the box went up " << up << " pixels; the window opened at " << second->x
                                      << "," << second->y << ", first at " << first->x << "," << first->y;
}

std::atomic<int> g_typed{0};

LRESULT CountTyped(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_CHAR) ++g_typed;
  return DefWindowProc(h, msg, w, l);
}

// Each window that comes (a popup, as menus and tooltips are) gets an input
// context and gives it back as it goes, while the keys typed meanwhile pass
// through the input method.
TEST_F(InputMethodOnX, WindowsComeAndGoWhileKeysAreTyped) {
  g_typed = 0;
  HWND typing =
      CreateWindowWithProc(&CountTyped, 0, L"typing", WS_POPUP | WS_VISIBLE, 0, 40, 40, 300, 200, nullptr, nullptr);
  ASSERT_NE(typing, nullptr);
  ASSERT_TRUE(formtest::Pump([&] { return display::IsShown(typing); }, formtest::kDriverHangMs));
  SetForegroundWindow(typing);
  TypeKeys("a");
  ASSERT_TRUE(formtest::Pump([] { return g_typed.load() == 1; }, formtest::kDriverHangMs))
      << "the window never had the keyboard";
  constexpr int kWindows = 300;
  const std::string burst = "bcd";
  std::atomic<int> gone{0};
  {
    HangWatch watch(gone, "windows that came and went");
    for (int i = 0; i < kWindows; ++i) {
      HWND popup = CreateWindowWithProc(&DefWindowProc, 0, L"popup", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW,
                                        400 + i % 50, 300, 80, 40, nullptr, nullptr);
      ASSERT_NE(popup, nullptr);
      ASSERT_TRUE(formtest::Pump([&] { return display::IsShown(popup); }, formtest::kDriverHangMs));
      TypeKeys(burst);
      formtest::Pump(nullptr, 0);
      DestroyWindow(popup);
      ++gone;
    }
  }
  const int all = 1 + kWindows * static_cast<int>(burst.size());
  formtest::Pump([&] { return g_typed.load() >= all; }, formtest::kDriverHangMs);
  EXPECT_EQ(g_typed.load(), all) << "letters lost";
  DestroyWindow(typing);
}

// The letters typed into one window (WM_CHAR), from any thread.
struct Typed {
  std::atomic<HWND> into{nullptr};
  std::mutex mu;
  std::wstring text;

  void Follow(HWND h) {
    std::lock_guard<std::mutex> lk(mu);
    text.clear();
    into = h;
  }
  std::wstring Text() {
    std::lock_guard<std::mutex> lk(mu);
    return text;
  }
};
Typed g_letters;

LRESULT KeepTyped(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_CHAR && h == g_letters.into.load()) {
    std::lock_guard<std::mutex> lk(g_letters.mu);
    g_letters.text.push_back(static_cast<wchar_t>(w));
  }
  return DefWindowProc(h, msg, w, l);
}

// A form closed right after a key went to the input method (here the
// Escape that closes its Unicode input): the input method hands keys of the
// form's context back after the context is gone. The next form still gets
// every letter typed into it, the first one too.
TEST_F(InputMethodOnX, AFormClosedWithKeysOnTheirWayLeavesTheNextFormItsLetters) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HWND first =
        CreateWindowWithProc(&KeepTyped, 0, L"first", WS_POPUP | WS_VISIBLE, 0, 40, 40, 300, 200, nullptr, nullptr);
    // Keys typed before the form's input context is made never reach the
    // input method (the Unicode input would not open).
    ASSERT_TRUE(formtest::Pump([&] { return display::IsShown(first) && display::TakesInputMethod(first); },
                               formtest::kDriverHangMs));
    g_letters.Follow(first);
    SetForegroundWindow(first);
    // The keyboard is the form's once the server says so; a key on its way
    // while the input method learns of the focus may be dropped by it, so
    // the letter is typed again until one arrives.
    ASSERT_TRUE(formtest::Pump([&] { return HasKeyboard(first); }, formtest::kDriverHangMs))
        << "the form never had the keyboard";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(formtest::kDriverHangMs);
    while (g_letters.Text().empty() && std::chrono::steady_clock::now() < until) {
      TypeKeys("x");
      formtest::Pump([] { return !g_letters.Text().empty(); }, 1000);
    }
    ASSERT_EQ(g_letters.Text().substr(0, 1), L"x") << "the form's keys never arrived";
    OpenUnicodeInput();
    std::optional<Place> panel;
    ASSERT_TRUE(
        formtest::Pump([&] { return (panel = InputMethodWindow(x_.probe())).has_value(); }, formtest::kDriverHangMs));
    // Opened for the form's context, by the form; at the screen's corner
    // it would be another context's, one the Escape never reaches.
    ASSERT_GE(panel->x, 40) << "the input method's window opened at " << panel->x << "," << panel->y;
    ASSERT_GE(panel->y, 40) << "the input method's window opened at " << panel->x << "," << panel->y;
    Keys({"Escape"});
    DestroyWindow(first);
    HWND next =
        CreateWindowWithProc(&KeepTyped, 0, L"next", WS_POPUP | WS_VISIBLE, 0, 60, 60, 300, 200, nullptr, nullptr);
    g_letters.Follow(next);
    ASSERT_TRUE(formtest::Pump([&] { return display::IsShown(next); }, formtest::kDriverHangMs));
    SetForegroundWindow(next);
    ASSERT_TRUE(formtest::Pump([&] { return HasKeyboard(next); }, formtest::kDriverHangMs))
        << "the next form never had the keyboard";
    TypeKeys("ab");
    formtest::Pump([] { return g_letters.Text().size() >= 2; }, formtest::kDriverHangMs);
    EXPECT_EQ(WideToUtf8(g_letters.Text()), "ab");
    g_letters.Follow(nullptr);
    DestroyWindow(next);
    ASSERT_TRUE(formtest::Pump([&] { return !InputMethodWindow(x_.probe()).has_value(); }, formtest::kDriverHangMs));
    if (HasFailure()) break;
  }
}

}  // namespace
