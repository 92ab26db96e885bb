// The display layer on a real X server: a private Xvfb started by the test
// shows the paint skin, a click made through the server (XTest) reaches the
// button's "click" notification, typed text reaches the edit, the CLIPBOARD
// selection is ours, the server's screenshot equals the window's PNG, and a
// hidden control leaves the screen. On a server whose window manager is the
// test, a page's menu opens at the pointer while the manager still has the
// page off its place.
#include <gtest/gtest.h>

// X11 after gtest: its macros (None, Bool) would break gtest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PrivateXvfb.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "UiSkinWindow.h"
#include "kernel/Display.h"
#include "ui/UIlib.h"

using namespace DuiLib;
using uitest::kSkins;

namespace {

// Keeps the window's thread busy (see SkinWindow::whileBusy).
constexpr UINT kBusy = WM_APP + 7;

// The paint skin; the caption bar drags the window, the top-left and
// bottom-right corners size it.
class SkinWindow : public uitest::NoteWindow {
 public:
  explicit SkinWindow(CResourceUI* res) : NoteWindow(res, L"paint.xml") {}
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_PAINT) ++paints;
    if (uMsg == kBusy) {
      // Busy longer than the display waits for a hit test, as a long paint
      // keeps a window's thread on a loaded machine, with input coming in.
      if (whileBusy) whileBusy();
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      return 0;
    }
    if (uMsg == WM_NCHITTEST) {
      ++hitTests;
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(m_hWnd, &pt);
      RECT rc{};
      GetClientRect(m_hWnd, &rc);
      if (pt.x >= rc.right - 4 && pt.y >= rc.bottom - 4) return HTBOTTOMRIGHT;
      if (pt.x < 4 && pt.y < 4) return HTTOPLEFT;
      if (pt.y < 32 && pt.x < rc.right - 40) return HTCAPTION;
      return HTCLIENT;
    }
    return NoteWindow::HandleMessage(uMsg, wParam, lParam);
  }
  int paints = 0;
  int hitTests = 0;
  std::function<void()> whileBusy;
};

using uitest::PumpIdle;
using uitest::PumpUntil;

// One X server and one display connection for the whole suite: the display
// layer connects once per process, so a test program that ran several tests
// would find no display from its second test on. The test that stops the
// display comes last.
class XvfbDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::PrivateXvfb::Find().empty()) {
      skip_ = "Xvfb is not installed (Debian package xvfb); the X display test is skipped";
      return;
    }
    display_ = server_.Start("800x600x24");
    if (display_.empty()) return;
    probe_ = XOpenDisplay(display_.c_str());
    int ev = 0, err = 0, major = 0, minor = 0;
    xtest_ = probe_ != nullptr && XTestQueryExtension(probe_, &ev, &err, &major, &minor);
    started_ = xtest_ && display::Start();
  }
  static void TearDownTestSuite() {
    display::Stop();
    if (probe_ != nullptr) XCloseDisplay(probe_);
    probe_ = nullptr;
    server_.Stop();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_FALSE(display_.empty()) << "Xvfb did not report its display";
    ASSERT_NE(probe_, nullptr);
    ASSERT_TRUE(xtest_);
    ASSERT_TRUE(started_) << "the display layer did not start";
    ASSERT_TRUE(display::IsActive()) << "the display was stopped by an earlier test";
    res_.SetResourcePath(kSkins);
  }
  void TearDown() override {
    if (win_ && win_->GetHWND() != nullptr) DestroyWindow(win_->GetHWND());
    win_.reset();
    PumpIdle(50);
  }
  void Click(int x, int y) {
    XTestFakeMotionEvent(probe_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(probe_, 1, True, CurrentTime);
    XTestFakeButtonEvent(probe_, 1, False, CurrentTime);
    XFlush(probe_);
  }
  // Runs `input` while the window's thread is busy (kBusy), then goes on
  // pumping.
  void WhileBusy(std::function<void()> input) {
    win_->whileBusy = std::move(input);
    PostMessage(win_->GetHWND(), kBusy, 0, 0);
  }
  // Presses at (x0, y0) and lets go at (x1, y1). The press is hit-tested by
  // this (the window's) thread, so it is pumped until it was before the
  // pointer moves on, as a person's hand would give it time to. `busy`: the
  // window's thread is busy when the press comes.
  void Drag(int x0, int y0, int x1, int y1, bool busy = false) {
    const int hits = win_->hitTests;
    auto press = [this, x0, y0] {
      XTestFakeMotionEvent(probe_, -1, x0, y0, CurrentTime);
      XTestFakeButtonEvent(probe_, 1, True, CurrentTime);
      XFlush(probe_);
    };
    if (busy)
      WhileBusy(press);
    else
      press();
    EXPECT_TRUE(PumpUntil([&] { return win_->hitTests > hits; }, 5000))
        << "the press at " << x0 << "," << y0 << " was never hit-tested";
    XTestFakeMotionEvent(probe_, -1, x1, y1, CurrentTime);
    XTestFakeButtonEvent(probe_, 1, False, CurrentTime);
    XFlush(probe_);
  }

  // The opaque pixels of the window at (x, y) on the screen that differ
  // from what its paint manager draws now (by more than rounding).
  int DifferFromItsDrawing(int x, int y) {
    auto own = RenderWindow(win_->pm);
    const int width = own->GetWidth(), height = own->GetHeight();
    XSync(probe_, False);
    XImage* shot = XGetImage(probe_, DefaultRootWindow(probe_), x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (shot == nullptr) return width * height;
    int differ = 0;
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col) {
        const uint32_t screen = static_cast<uint32_t>(XGetPixel(shot, col, row));
        const uint32_t drawn = own->GetPixel(col, row);
        if ((drawn >> 24) != 0xFF) continue;  // the round corners show what lies below
        for (int shift : {0, 8, 16})
          if (std::abs(static_cast<int>((screen >> shift) & 0xFF) - static_cast<int>((drawn >> shift) & 0xFF)) > 2) {
            ++differ;
            break;
          }
      }
    XDestroyImage(shot);
    return differ;
  }

  static inline testsupport::PrivateXvfb server_;
  static inline std::string display_;
  static inline Display* probe_ = nullptr;
  static inline bool xtest_ = false;
  static inline bool started_ = false;
  static inline std::string skip_;
  CResourceUI res_;
  std::unique_ptr<SkinWindow> win_;
};

TEST_F(XvfbDisplay, ShowsClicksTypesAndMatchesItsPng) {
  const int wx = 60, wy = 40;
  win_ = std::make_unique<SkinWindow>(&res_);
  ASSERT_NE(win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, wx, wy, 480, 380), nullptr);
  HWND hwnd = win_->GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(hwnd) && win_->paints > 0; }, 5000));
  Window xid = display::NativeWindow(hwnd);
  ASSERT_NE(xid, 0u);
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(probe_, xid, &attrs));
  EXPECT_EQ(attrs.map_state, IsViewable);
  EXPECT_EQ(attrs.width, 480);

  // A click through the server reaches the button.
  RECT ok = win_->pm.FindControl(L"btnOk")->GetPos();
  Click(wx + (ok.left + ok.right) / 2, wy + (ok.top + ok.bottom) / 2);
  EXPECT_TRUE(PumpUntil([&] { return win_->Saw(L"click:btnOk"); }, 5000));

  // Typing into the edit: the key's text arrives as characters.
  RECT ed = win_->pm.FindControl(L"prompt")->GetPos();
  Click(wx + (ed.left + ed.right) / 2, wy + (ed.top + ed.bottom) / 2);
  XSetInputFocus(probe_, xid, RevertToParent, CurrentTime);
  for (KeySym sym : {XK_x, XK_Y}) {
    KeyCode code = XKeysymToKeycode(probe_, sym);
    bool upper = sym == XK_Y;
    KeyCode shift = XKeysymToKeycode(probe_, XK_Shift_L);
    if (upper) XTestFakeKeyEvent(probe_, shift, True, CurrentTime);
    XTestFakeKeyEvent(probe_, code, True, CurrentTime);
    XTestFakeKeyEvent(probe_, code, False, CurrentTime);
    if (upper) XTestFakeKeyEvent(probe_, shift, False, CurrentTime);
  }
  // A character outside the BMP (a spare key code mapped to it) arrives
  // whole, so the edit's text stays convertible.
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(probe_, &minCode, &maxCode);
  int perCode = 0;
  KeySym* map = XGetKeyboardMapping(probe_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  ASSERT_NE(map, nullptr);
  KeyCode spare = 0;
  for (int code = maxCode; code >= minCode && spare == 0; --code) {
    if (map[(code - minCode) * perCode] == NoSymbol) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  ASSERT_NE(spare, 0);
  KeySym grin = 0x0101F600;  // U+1F600
  XChangeKeyboardMapping(probe_, spare, 1, &grin, 1);
  XSync(probe_, False);
  XTestFakeKeyEvent(probe_, spare, True, CurrentTime);
  XTestFakeKeyEvent(probe_, spare, False, CurrentTime);
  XFlush(probe_);
  CControlUI* edit = win_->pm.FindControl(L"prompt");
  EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == L"xY\U0001F600"; }, 5000)) << WideToUtf8(edit->GetText());
  EXPECT_EQ(WideToUtf8(edit->GetText()), "xY\xF0\x9F\x98\x80");

  // The pointer leaves the buttons alone, then the screen is compared.
  XTestFakeMotionEvent(probe_, -1, wx + 470, wy + 200, CurrentTime);
  XFlush(probe_);
  PumpIdle(300);
  testsupport::TempHome home;
  ASSERT_TRUE(SaveWindowPng(hwnd, home.file("window.png")));
  auto png = CSurfaceUI::LoadPng(home.file("window.png"));
  ASSERT_NE(png, nullptr);
  XSync(probe_, False);
  XImage* shot = XGetImage(probe_, DefaultRootWindow(probe_), wx, wy, 480, 380, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  int differ = 0;
  for (int y = 0; y < 380; ++y) {
    for (int x = 0; x < 480; ++x) {
      uint32_t screen = static_cast<uint32_t>(XGetPixel(shot, x, y)) & 0xFFFFFF;
      uint32_t own = png->GetBits()[y * png->GetStride() / 4 + x] & 0xFFFFFF;  // premultiplied, as shown
      auto close = [](uint32_t a, uint32_t b, int shift) {
        return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) <= 2;
      };
      if (!close(screen, own, 0) || !close(screen, own, 8) || !close(screen, own, 16)) ++differ;
    }
  }
  XDestroyImage(shot);
  EXPECT_LT(differ, 480 * 380 / 1000) << differ << " pixels differ";
  if (const char* keep = std::getenv("CORVANTA_KEEP_PNG")) SaveWindowPng(hwnd, keep);

  // The clipboard text is offered on the CLIPBOARD selection.
  ASSERT_TRUE(SetClipboardText(L"剪贴板 clip"));
  Atom clipboard = XInternAtom(probe_, "CLIPBOARD", False);
  EXPECT_NE(XGetSelectionOwner(probe_, clipboard), static_cast<Window>(None));
  Window requestor = XCreateSimpleWindow(probe_, DefaultRootWindow(probe_), 0, 0, 1, 1, 0, 0, 0);
  Atom utf8 = XInternAtom(probe_, "UTF8_STRING", False), prop = XInternAtom(probe_, "TEST_CLIP", False);
  XConvertSelection(probe_, clipboard, utf8, prop, requestor, CurrentTime);
  XFlush(probe_);
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.empty() && std::chrono::steady_clock::now() < end) {
    XEvent ev;
    if (XCheckTypedWindowEvent(probe_, requestor, SelectionNotify, &ev)) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      if (ev.xselection.property != None &&
          XGetWindowProperty(probe_, requestor, prop, 0, 4096, True, AnyPropertyType, &type, &format, &n, &after,
                             &data) == Success &&
          data != nullptr) {
        got.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
      }
      break;
    }
    usleep(10000);
  }
  EXPECT_EQ(got, "剪贴板 clip");

  // Our own caption drag and size border: the server's pointer moves and
  // sizes the borderless window.
  Drag(wx + 100, wy + 10, wx + 130, wy + 30);
  RECT moved{};
  EXPECT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(hwnd, &moved);
        return moved.left == wx + 30 && moved.top == wy + 20;
      },
      5000))
      << moved.left << "," << moved.top;
  // The X server moves the window a moment after our rectangle changes; press
  // the size border only where the server has it.
  EXPECT_TRUE(PumpUntil(
      [&] {
        XWindowAttributes now{};
        return XGetWindowAttributes(probe_, xid, &now) && now.x == moved.left && now.y == moved.top;
      },
      5000));
  Drag(moved.right - 2, moved.bottom - 2, moved.right + 38, moved.bottom + 18);
  RECT sized{};
  EXPECT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(hwnd, &sized);
        return sized.right - sized.left == 520;
      },
      5000))
      << sized.right - sized.left;
  EXPECT_EQ(sized.bottom - sized.top, 400);
  PumpIdle(200);
  XSync(probe_, False);
  XWindowAttributes after{};
  ASSERT_TRUE(XGetWindowAttributes(probe_, xid, &after));
  EXPECT_EQ(after.x, wx + 30);
  EXPECT_EQ(after.width, 520);

  // The top-left corner moves the left and top edges and leaves the others.
  Drag(sized.left + 1, sized.top + 1, sized.left + 21, sized.top + 11);
  RECT shrunk{};
  EXPECT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(hwnd, &shrunk);
        return shrunk.left == sized.left + 20 && shrunk.top == sized.top + 10;
      },
      5000))
      << shrunk.left << "," << shrunk.top;
  EXPECT_EQ(shrunk.right, sized.right);
  EXPECT_EQ(shrunk.bottom, sized.bottom);

  // Hidden: the X window is unmapped.
  ShowWindow(hwnd, SW_HIDE);
  EXPECT_FALSE(display::IsShown(hwnd));
}

// A window whose thread is busy when the press comes, longer than the
// display waits for its hit test (a long paint on a loaded machine), is
// still moved by its caption and sized by its border, and a click in its
// client area still reaches the button.
TEST_F(XvfbDisplay, ABusyWindowIsStillMovedSizedAndClicked) {
  const int wx = 60, wy = 40;
  win_ = std::make_unique<SkinWindow>(&res_);
  ASSERT_NE(win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, wx, wy, 480, 380), nullptr);
  HWND hwnd = win_->GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(hwnd) && win_->paints > 0; }, 5000));
  Window xid = display::NativeWindow(hwnd);
  ASSERT_NE(xid, 0u);

  RECT ok = win_->pm.FindControl(L"btnOk")->GetPos();
  WhileBusy([&] { Click(wx + (ok.left + ok.right) / 2, wy + (ok.top + ok.bottom) / 2); });
  EXPECT_TRUE(PumpUntil([&] { return win_->Saw(L"click:btnOk"); }, 5000));

  Drag(wx + 100, wy + 10, wx + 130, wy + 30, true);
  RECT moved{};
  EXPECT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(hwnd, &moved);
        return moved.left == wx + 30 && moved.top == wy + 20;
      },
      5000))
      << "moved to " << moved.left << "," << moved.top;
  EXPECT_TRUE(PumpUntil(
      [&] {
        XWindowAttributes now{};
        return XGetWindowAttributes(probe_, xid, &now) && now.x == moved.left && now.y == moved.top;
      },
      5000));

  Drag(moved.right - 2, moved.bottom - 2, moved.right + 38, moved.bottom + 18, true);
  RECT sized{};
  EXPECT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(hwnd, &sized);
        return sized.right - sized.left == 520 && sized.bottom - sized.top == 400;
      },
      5000))
      << "sized to " << sized.right - sized.left << "x" << sized.bottom - sized.top;
  EXPECT_EQ(sized.left, moved.left);
}

// A box made and shown while its owner is still hidden (a result box whose
// window comes up before the window it belongs to): once the owner shows
// too, the box is over it, in the kernel's order and on the server, and
// its X window is transient for the owner's, so a window manager keeps it
// there.
TEST_F(XvfbDisplay, AWindowShownBeforeItsOwnerStaysOverIt) {
  SkinWindow owner(&res_);
  ASSERT_NE(owner.Create(nullptr, L"Owner", WS_POPUP, 0, 40, 40, 480, 380), nullptr);
  SkinWindow box(&res_);
  ASSERT_NE(box.Create(owner.GetHWND(), L"Box", WS_POPUP, 0, 120, 120, 300, 200), nullptr);
  ShowWindow(box.GetHWND(), SW_SHOW);
  ShowWindow(owner.GetHWND(), SW_SHOW);
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(owner.GetHWND()) && display::IsShown(box.GetHWND()); }, 5000));
  PumpIdle(100);

  const std::vector<HWND> top = EnumTopLevelWindows();  // top first
  const auto at = [&](HWND h) { return std::find(top.begin(), top.end(), h) - top.begin(); };
  EXPECT_LT(at(box.GetHWND()), at(owner.GetHWND()));

  const Window ownerX = display::NativeWindow(owner.GetHWND()), boxX = display::NativeWindow(box.GetHWND());
  XSync(probe_, False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(probe_, DefaultRootWindow(probe_), &root, &parent, &children, &count));
  std::vector<Window> stack(children, children + count);  // bottom first
  XFree(children);
  const auto xat = [&](Window w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
  ASSERT_LT(xat(ownerX), static_cast<long>(stack.size()));
  EXPECT_GT(xat(boxX), xat(ownerX)) << "the box lies under its owner";
  Window transientFor = 0;
  EXPECT_TRUE(XGetTransientForHint(probe_, boxX, &transientFor));
  EXPECT_EQ(transientFor, ownerX);

  // Brought to the front later, the owner takes the box along above it.
  BringWindowToTop(owner.GetHWND());
  PumpIdle(100);
  const std::vector<HWND> again = EnumTopLevelWindows();
  EXPECT_LT(std::find(again.begin(), again.end(), box.GetHWND()),
            std::find(again.begin(), again.end(), owner.GetHWND()));
  DestroyWindow(box.GetHWND());
  DestroyWindow(owner.GetHWND());
}

// A window transparent to the pointer (WS_EX_TRANSPARENT, as a form's drop
// shadow is) lies over a window's button, above it on the server: a click
// there through the server reaches the button below.
TEST_F(XvfbDisplay, AClickThroughAWindowTransparentToThePointerReachesTheWindowBelow) {
  const int wx = 60, wy = 40;
  win_ = std::make_unique<SkinWindow>(&res_);
  ASSERT_NE(win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, wx, wy, 480, 380), nullptr);
  HWND hwnd = win_->GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(hwnd) && win_->paints > 0; }, 5000));
  HWND cover =
      CreateWindowWithProc(&DefWindowProc, 0, L"", WS_POPUP, WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                           wx - 4, wy - 4, 488, 388, nullptr, nullptr);
  ASSERT_NE(cover, nullptr);
  ShowWindow(cover, SW_SHOWNOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(cover); }, 5000));
  // Over the window on the server.
  Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XSync(probe_, False);
  ASSERT_TRUE(XQueryTree(probe_, DefaultRootWindow(probe_), &rootRet, &parent, &children, &count));
  int coverAt = -1, windowAt = -1;
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == display::NativeWindow(cover)) coverAt = static_cast<int>(i);
    if (children[i] == display::NativeWindow(hwnd)) windowAt = static_cast<int>(i);
  }
  if (children != nullptr) XFree(children);
  ASSERT_GT(coverAt, windowAt);

  RECT ok = win_->pm.FindControl(L"btnOk")->GetPos();
  Click(wx + (ok.left + ok.right) / 2, wy + (ok.top + ok.bottom) / 2);
  EXPECT_TRUE(PumpUntil([&] { return win_->Saw(L"click:btnOk"); }, 5000)) << "the click stayed with the cover";
  DestroyWindow(cover);
}

// The server's reports of a window only the program places (a page over
// its owner, on a bare server any window) carry the program's own place. A
// page shown before it is laid out has no size, which the server holds as
// 1 x 1: its report of that (here at a restack by another client) gives
// the page no size of its own, and the size the program gives it next is
// the one it keeps, on the screen too, whatever size another client gives
// the server's window later.
TEST_F(XvfbDisplay, TheServersReportOfAPageWithNoSizeLeavesItsSizeToTheProgram) {
  SkinWindow owner(&res_);
  ASSERT_NE(owner.Create(nullptr, L"Owner", WS_POPUP, 0, 40, 40, 480, 380), nullptr);
  SkinWindow page(&res_);
  ASSERT_NE(page.Create(owner.GetHWND(), L"", WS_POPUP, WS_EX_TOOLWINDOW, 60, 100, 0, 0), nullptr);
  ShowWindow(owner.GetHWND(), SW_SHOW);
  ShowWindow(page.GetHWND(), SW_SHOWNOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(owner.GetHWND()) && display::IsShown(page.GetHWND()); }, 5000));
  const Window pageX = display::NativeWindow(page.GetHWND());
  ASSERT_NE(pageX, 0u);
  XLowerWindow(probe_, pageX);
  XSync(probe_, False);
  PumpIdle(300);
  RECT rc{};
  GetWindowRect(page.GetHWND(), &rc);
  EXPECT_TRUE(IsRectEmpty(&rc)) << "the server's 1 x 1 became the page's size: " << rc.right - rc.left << " x "
                                << rc.bottom - rc.top;

  SetWindowPos(page.GetHWND(), nullptr, 60, 100, 360, 240, SWP_NOZORDER | SWP_NOACTIVATE);
  XRaiseWindow(probe_, pageX);
  XSync(probe_, False);
  PumpIdle(300);
  GetWindowRect(page.GetHWND(), &rc);
  EXPECT_EQ(rc.right - rc.left, 360);
  EXPECT_EQ(rc.bottom - rc.top, 240);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(probe_, pageX, &a));
  EXPECT_EQ(a.width, 360);
  EXPECT_EQ(a.height, 240);

  // A size the server reports for a window no manager keeps is never the
  // window's new size, even one newer than the program's: here another
  // client sized the page, and its owner on this bare server.
  struct Case {
    const char* what;
    HWND hwnd;
    int width, height;
  } cases[] = {{"the page", page.GetHWND(), 360, 240}, {"its owner", owner.GetHWND(), 480, 380}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XResizeWindow(probe_, display::NativeWindow(c.hwnd), 500, 300);
    XSync(probe_, False);
    PumpIdle(300);
    GetWindowRect(c.hwnd, &rc);
    EXPECT_EQ(rc.right - rc.left, c.width);
    EXPECT_EQ(rc.bottom - rc.top, c.height);
  }
  DestroyWindow(page.GetHWND());
  DestroyWindow(owner.GetHWND());
}

// The edit box and the clipboard of the X display, with another program
// (the x-drive tool, a client of its own) on the other side: it pastes the
// text another program copied in whichever text form that program offers,
// by Ctrl+V and Shift+Insert, and hands its own text (all of it, or the
// selection) to other programs by Ctrl+C, Ctrl+Insert, Ctrl+X and
// Shift+Delete, in every text form; Ctrl+A selects everything.
TEST_F(XvfbDisplay, TheEditsClipboardKeysReachOtherPrograms) {
  const int wx = 60, wy = 40;
  win_ = std::make_unique<SkinWindow>(&res_);
  ASSERT_NE(win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, wx, wy, 480, 380), nullptr);
  HWND hwnd = win_->GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(hwnd) && win_->paints > 0; }, 5000));
  auto* edit = static_cast<CEditUI*>(win_->pm.FindControl(L"prompt"));
  ASSERT_NE(edit, nullptr);
  RECT ed = edit->GetPos();
  Click(wx + (ed.left + ed.right) / 2, wy + (ed.top + ed.bottom) / 2);
  XSetInputFocus(probe_, display::NativeWindow(hwnd), RevertToParent, CurrentTime);
  ASSERT_TRUE(PumpUntil([&] { return edit->IsFocused(); }, 5000));

  auto key = [&](KeySym sym, bool ctrl, bool shift) {
    const KeyCode c = XKeysymToKeycode(probe_, XK_Control_L), s = XKeysymToKeycode(probe_, XK_Shift_L);
    if (ctrl) XTestFakeKeyEvent(probe_, c, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(probe_, s, True, CurrentTime);
    XTestFakeKeyEvent(probe_, XKeysymToKeycode(probe_, sym), True, CurrentTime);
    XTestFakeKeyEvent(probe_, XKeysymToKeycode(probe_, sym), False, CurrentTime);
    if (shift) XTestFakeKeyEvent(probe_, s, False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(probe_, c, False, CurrentTime);
    XFlush(probe_);
  };
  // Another program copies: it holds the clipboard with these forms until
  // something else takes it.
  std::unique_ptr<testsupport::ChildProcess> other;
  auto otherCopies = [&](const std::vector<std::pair<std::string, std::string>>& forms) {
    std::vector<std::string> argv{testsupport::BinPath("x-drive"), "clip-own", "60"};
    for (const auto& [target, bytes] : forms) {
      argv.push_back(target);
      argv.push_back(bytes);
    }
    other = std::make_unique<testsupport::ChildProcess>(argv);
    std::string line;
    return other->ReadLine(line, std::chrono::seconds(10)) && line == "owned";
  };
  // What another program reads from the clipboard in one form (this
  // process's display thread answers it).
  auto otherReads = [&](const std::string& target) {
    testsupport::ChildProcess reader({testsupport::BinPath("x-drive"), "clip-read", target});
    EXPECT_EQ(reader.Wait(std::chrono::seconds(10)), 0) << "no answer for " << target;
    std::string bytes, line;
    for (bool first = true; reader.ReadLine(line, std::chrono::seconds(1)); first = false)
      bytes += (first ? "" : "\n") + line;
    return bytes;
  };

  struct Paste {
    std::vector<std::pair<std::string, std::string>> forms;
    bool shiftInsert;
    std::wstring before;
    std::wstring pasted;
  } pastes[] = {
      {{{"UTF8_STRING", "http://share.example/l/i/链接"}}, false, L"", L"http://share.example/l/i/链接"},
      {{{"text/plain;charset=utf-8", "naïve ✓"}}, true, L"x", L"xnaïve ✓"},
      {{{"STRING", "caf\xe9"}}, false, L"", L"café"},  // Latin-1
      {{{"UTF8_STRING", "first line\nsecond line\n"}, {"STRING", "other"}}, true, L"", L"first line"},
  };
  for (const Paste& p : pastes) {
    SCOPED_TRACE(p.forms.front().first + " " + p.forms.front().second);
    edit->SetText(p.before);
    win_->notes.clear();
    ASSERT_TRUE(otherCopies(p.forms));
    if (p.shiftInsert)
      key(XK_Insert, false, true);
    else
      key(XK_v, true, false);
    EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == p.pasted; }, 5000)) << WideToUtf8(edit->GetText());
    EXPECT_TRUE(win_->Saw(L"textchanged:prompt"));
  }

  // Copied out: everything after Ctrl+A, in every text form.
  edit->SetText(L"copy me ü 链");
  key(XK_a, true, false);
  key(XK_c, true, false);
  PumpIdle(100);
  EXPECT_EQ(otherReads("UTF8_STRING"), "copy me ü 链");
  EXPECT_EQ(otherReads("text/plain;charset=utf-8"), "copy me ü 链");
  EXPECT_EQ(otherReads("STRING"), "copy me \xfc ?");
  EXPECT_EQ(edit->GetText(), L"copy me ü 链");

  // Ctrl+Insert copies the selection only; Ctrl+X and Shift+Delete cut it.
  struct Out {
    KeySym sym;
    bool ctrl, shift;
    std::wstring left;
  } outs[] = {{XK_Insert, true, false, L"abcdef"}, {XK_x, true, false, L"abc"}, {XK_Delete, false, true, L"abc"}};
  for (const Out& o : outs) {
    edit->SetText(L"abcdef");
    edit->SetSel(3, 6);
    ASSERT_TRUE(otherCopies({{"UTF8_STRING", "old"}}));
    key(o.sym, o.ctrl, o.shift);
    EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == o.left; }, 5000)) << WideToUtf8(edit->GetText());
    PumpIdle(100);
    EXPECT_EQ(otherReads("UTF8_STRING"), "def");
  }

  // A password box gives nothing away; a read-only one copies but takes
  // nothing in.
  edit->SetText(L"secret");
  edit->SetPasswordMode(true);
  ASSERT_TRUE(otherCopies({{"UTF8_STRING", "kept"}}));
  key(XK_a, true, false);
  key(XK_c, true, false);
  key(XK_x, true, false);
  PumpIdle(200);
  EXPECT_EQ(edit->GetText(), L"secret");
  EXPECT_EQ(otherReads("UTF8_STRING"), "kept");
  edit->SetPasswordMode(false);
  edit->SetReadOnly(true);
  key(XK_v, true, false);
  PumpIdle(300);
  EXPECT_EQ(edit->GetText(), L"secret");
  key(XK_a, true, false);
  key(XK_c, true, false);
  PumpIdle(100);
  EXPECT_EQ(otherReads("UTF8_STRING"), "secret");
  edit->SetReadOnly(false);
}

// A control hidden with nothing else in its window changing leaves the
// screen: the window shows what it draws without it (the siblings that take
// its room included), and no longer what it showed before.
TEST_F(XvfbDisplay, AHiddenControlLeavesTheScreen) {
  const int wx = 60, wy = 40;
  for (const wchar_t* name : {L"round", L"btnOk", L"tree", L"progVert"}) {
    SCOPED_TRACE(WideToUtf8(name));
    win_ = std::make_unique<SkinWindow>(&res_);
    ASSERT_NE(win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, wx, wy, 480, 380), nullptr);
    HWND hwnd = win_->GetHWND();
    ASSERT_TRUE(PumpUntil([&] { return display::IsShown(hwnd) && DifferFromItsDrawing(wx, wy) == 0; }, 5000))
        << "the window never showed its drawing";
    CControlUI* control = win_->pm.FindControl(name);
    ASSERT_NE(control, nullptr);
    control->SetVisible(false);
    const int stale = DifferFromItsDrawing(wx, wy);
    EXPECT_GT(stale, 50) << "hiding it changes too little to tell";
    int differ = stale;
    EXPECT_TRUE(PumpUntil([&] { return (differ = DifferFromItsDrawing(wx, wy)) == 0; }, 5000))
        << differ << " pixels still show the window as it was";
    DestroyWindow(hwnd);
    win_.reset();
    PumpIdle(50);
  }
}

TEST_F(XvfbDisplay, StopsWhileAnotherThreadUsesTheDisplay) {
  win_ = std::make_unique<SkinWindow>(&res_);
  ASSERT_NE(win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, 10, 10, 200, 150), nullptr);
  HWND hwnd = win_->GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(hwnd); }, 5000));
  // Another thread keeps putting pixels and asking for the clipboard while
  // the display stops: its calls end or find the display gone, never a
  // freed backend.
  std::vector<uint32_t> pixels(64 * 64, 0xFF336699u);
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  // The first call waits for a clipboard owner (the probe) that never
  // answers, so the display stops in the middle of it.
  Window owner = XCreateSimpleWindow(probe_, DefaultRootWindow(probe_), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(probe_, XInternAtom(probe_, "CLIPBOARD", False), owner, CurrentTime);
  XSync(probe_, False);
  std::atomic<bool> waiting{false};
  bool firstAnswered = true;
  std::thread user([&] {
    waiting.store(true);
    std::string pending;
    firstAnswered = display::GetClipboardText(pending, 1500);
    while (!done.load()) {
      display::Present(hwnd, pixels.data(), 64, 64, 64 * 4);
      display::IsShown(hwnd);
      display::NativeWindow(hwnd);
      std::string text;
      display::GetClipboardText(text, 5);
      calls.fetch_add(1);
    }
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!waiting.load() && std::chrono::steady_clock::now() < end) usleep(1000);
  usleep(100000);
  display::Stop();
  EXPECT_FALSE(display::IsActive());
  EXPECT_FALSE(display::IsShown(hwnd));
  int after = calls.load();
  end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls.load() < after + 5 && std::chrono::steady_clock::now() < end) usleep(1000);
  done.store(true);
  user.join();
  EXPECT_FALSE(firstAnswered);
  EXPECT_GE(calls.load(), after + 5);
}

}  // namespace

namespace {

// A window that opens a context menu anywhere on it: where the menu would
// open (the screen point the window library hands with it) is recorded.
class MenuWindow : public uitest::NoteWindow {
 public:
  explicit MenuWindow(CResourceUI* res) : NoteWindow(res, L"paint.xml") {}
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    const LRESULT r = NoteWindow::HandleMessage(uMsg, wParam, lParam);
    if (uMsg == WM_CREATE)
      if (CControlUI* root = pm.FindControl(L"root")) root->SetContextMenuUsed(true);
    return r;
  }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_MENU) menus.push_back(POINT{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)});
    NoteWindow::Notify(msg);
  }
  std::vector<POINT> menus;  // where each menu would open
};

// The program on a private X server whose window manager is this test. It
// frames an owned window as i3 floats one: off the place the window asked
// for by the frame it would draw round it (2 px of border, 18 of title),
// keeps it over the others, and tells the window so; it moves the window
// where the window asks only when the test lets it.
class UnderATestManager : public ::testing::Test {
 protected:
  static constexpr int kBorder = 2, kTitle = 18;
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the X display test is skipped";
    const std::string display = server_.Start("800x600x24");
    ASSERT_FALSE(display.empty()) << "Xvfb did not report its display";
    wm_ = XOpenDisplay(display.c_str());
    ASSERT_NE(wm_, nullptr) << "no connection to " << display;
    int ev = 0, err = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(wm_, &ev, &err, &major, &minor)) << "the X server has no XTest";
    XSelectInput(wm_, DefaultRootWindow(wm_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(wm_, False);
    ASSERT_TRUE(display::Start()) << "the display did not start on " << display;
    res_.SetResourcePath(kSkins);
  }
  void TearDown() override {
    for (uitest::NoteWindow* w : {static_cast<uitest::NoteWindow*>(page_.get()), owner_.get()})
      if (w != nullptr && w->GetHWND() != nullptr) DestroyWindow(w->GetHWND());
    page_.reset();
    owner_.reset();
    PumpIdle(50);
    display::Stop();
    if (wm_ != nullptr) XCloseDisplay(wm_);
    wm_ = nullptr;
    server_.Stop();
  }
  // Handles what reached the manager: a window mapped is shown, an owned
  // one framed (as a dialog is floated) off its place by the frame; the
  // places the framed window asks for are kept in `held` until Release.
  void Manage() {
    while (XPending(wm_) > 0) {
      XEvent ev{};
      XNextEvent(wm_, &ev);
      if (ev.type == MapRequest) {
        const Window w = ev.xmaprequest.window;
        Window owner = 0;
        XWindowAttributes a{};
        XGetWindowAttributes(wm_, w, &a);
        if (XGetTransientForHint(wm_, w, &owner) == 0 || client_ != 0) {
          XMapWindow(wm_, w);
          continue;
        }
        client_ = w;
        frame_ = XCreateSimpleWindow(wm_, DefaultRootWindow(wm_), a.x, a.y, a.width + 2 * kBorder,
                                     a.height + kTitle + kBorder, 0, 0, 0);
        XSelectInput(wm_, frame_, SubstructureRedirectMask | SubstructureNotifyMask);
        XAddToSaveSet(wm_, client_);
        XReparentWindow(wm_, client_, frame_, kBorder, kTitle);
        XMapWindow(wm_, client_);
        XMapWindow(wm_, frame_);
        Tell(a.x + kBorder, a.y + kTitle, a.width, a.height);
      } else if (ev.type == ConfigureRequest) {
        const XConfigureRequestEvent& r = ev.xconfigurerequest;
        if (r.window == client_ && (r.value_mask & (CWX | CWY)) != 0) {
          held.push_back(r);
        } else if (r.window != client_) {
          // The framed window floats over the others.
          XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
          XConfigureWindow(wm_, r.window, static_cast<unsigned>(r.value_mask & ~(CWSibling | CWStackMode)), &c);
        }
      }
      XFlush(wm_);
    }
  }
  // The manager puts the framed window where it last asked to be.
  void Release() {
    if (held.empty()) return;
    const XConfigureRequestEvent r = held.back();
    held.clear();
    XWindowAttributes a{};
    XGetWindowAttributes(wm_, client_, &a);
    XMoveWindow(wm_, frame_, r.x - kBorder, r.y - kTitle);
    Tell(r.x, r.y, a.width, a.height);
    XFlush(wm_);
  }
  // The manager's word to the framed window of its place on the root.
  void Tell(int x, int y, int width, int height) {
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.display = wm_;
    e.xconfigure.event = client_;
    e.xconfigure.window = client_;
    e.xconfigure.x = x;
    e.xconfigure.y = y;
    e.xconfigure.width = width;
    e.xconfigure.height = height;
    e.xconfigure.above = None;
    XSendEvent(wm_, client_, False, StructureNotifyMask, &e);
  }
  void RightClick(int x, int y) {
    XTestFakeMotionEvent(wm_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(wm_, 3, True, CurrentTime);
    XTestFakeButtonEvent(wm_, 3, False, CurrentTime);
    XFlush(wm_);
  }

  testsupport::PrivateXvfb server_;
  Display* wm_ = nullptr;
  Window client_ = 0, frame_ = 0;
  std::vector<XConfigureRequestEvent> held;
  CResourceUI res_;
  std::unique_ptr<uitest::NoteWindow> owner_;
  std::unique_ptr<MenuWindow> page_;
};

// A page of its owner lies where the program has it: the manager that
// framed it off its place is asked to put it back. A right click that
// comes before the manager did so (a busy manager reads the program's
// answer late) opens the menu at the pointer, and so does one after.
TEST_F(UnderATestManager, APagesMenuOpensAtThePointerBeforeAndAfterTheManagerPutsThePageBack) {
  owner_ = std::make_unique<uitest::NoteWindow>(&res_, L"paint.xml");
  ASSERT_NE(owner_->Create(nullptr, L"Owner", WS_POPUP, 0, 20, 20, 480, 380), nullptr);
  page_ = std::make_unique<MenuWindow>(&res_);
  ASSERT_NE(page_->Create(owner_->GetHWND(), L"", WS_POPUP, 0, 100, 120, 480, 380), nullptr);
  display::MarkPageOfOwner(page_->GetHWND());
  ShowWindow(owner_->GetHWND(), SW_SHOW);
  ShowWindow(page_->GetHWND(), SW_SHOWNOACTIVATE);
  // Framed off its place, the page asks for its place again.
  ASSERT_TRUE(PumpUntil(
      [&] {
        Manage();
        return client_ != 0 && display::IsShown(page_->GetHWND()) && !held.empty();
      },
      10000))
      << "the page was not framed, or did not ask for its place again";
  CControlUI* label = page_->pm.FindControl(L"round");
  ASSERT_NE(label, nullptr);
  const RECT at = label->GetPos();
  RECT rc{};
  GetWindowRect(page_->GetHWND(), &rc);
  EXPECT_EQ(rc.left, 100);
  EXPECT_EQ(rc.top, 120);
  const int px = rc.left + (at.left + at.right) / 2, py = rc.top + (at.top + at.bottom) / 2;
  for (const char* when : {"before the manager put the page back", "after"}) {
    SCOPED_TRACE(when);
    page_->menus.clear();
    RightClick(px, py);
    ASSERT_TRUE(PumpUntil(
        [&] {
          Manage();
          return !page_->menus.empty();
        },
        5000))
        << "no menu on the right click at " << px << "," << py;
    EXPECT_TRUE(page_->menus[0].x == px && page_->menus[0].y == py)
        << "the menu opens at " << page_->menus[0].x << "," << page_->menus[0].y << ", the pointer is at " << px << ","
        << py;
    Release();
  }
}

}  // namespace

namespace {

TEST(SkinSnapshotTool, SavesASkinWithoutADisplay) {
  testsupport::TempHome home;
  std::string out = home.file("paint.png");
  {
    testsupport::ChildProcess tool({testsupport::BinPath("skin-snapshot"), kSkins + "/paint.xml", out, "300x200"});
    ASSERT_TRUE(tool.running());
    ASSERT_EQ(tool.Wait(std::chrono::seconds(20)), 0);
  }
  auto png = CSurfaceUI::LoadPng(out);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->GetWidth(), 300);
  EXPECT_EQ(png->GetHeight(), 200);
  EXPECT_EQ(png->GetPixel(150, 199) & 0xFFFFFF, 0x1E5AC8u);  // the window frame
  // Errors: a missing skin, a bad size.
  testsupport::ChildProcess missing({testsupport::BinPath("skin-snapshot"), kSkins + "/none.xml", out});
  EXPECT_EQ(missing.Wait(std::chrono::seconds(20)), 1);
  testsupport::ChildProcess badSize({testsupport::BinPath("skin-snapshot"), kSkins + "/paint.xml", out, "wide"});
  EXPECT_EQ(badSize.Wait(std::chrono::seconds(20)), 2);
}

}  // namespace
