#pragma once
// The display layer: shows the top-level windows of the message kernel on an
// X server when one is reachable (DISPLAY set) and turns the server's input
// into window messages. Without a server every call is a cheap no-op and the
// program runs exactly the same, only without output.
//
// Scale
//  - The kernel's rectangles and the points of input messages are in the
//    program's pixels (those of a 96-dpi screen). The server's are the
//    screen's: a window's place and size are multiplied by the desktop's
//    scale (Scale.h) on the way to the server, and every point, area and
//    size it reports is divided back; the pixels handed to Present are the
//    screen's.
//
// Windows
//  - A visible top-level window (not WS_CHILD) gets an X window of the same
//    screen rectangle (at the scale), without
//    decorations: the program draws its own caption
//    and size borders. WS_EX_TOOLWINDOW windows (menus, shadows, popups,
//    pages) are override-redirect, owned windows are transient for their
//    owner; under a manager that keeps every override-redirect window over
//    its own windows (metacity restacks them there, KWin paints them there)
//    an owned tool window that takes activation (a page, not a menu or a
//    shadow) is the manager's, as other owned windows are.
//    WS_EX_LAYERED windows get a 32-bit visual, so per-pixel alpha reaches a
//    compositing server. An owned window without WS_EX_APPWINDOW (a page of
//    the explorer, a box) asks a window manager for no task-bar or pager
//    entry of its own, unless its owner is neither shown nor WS_EX_APPWINDOW.
//  - Each window a manager keeps says what it is: an owned one a dialog of
//    its owner (_NET_WM_WINDOW_TYPE_DIALOG), the others normal windows; one
//    without a sizing frame (WS_THICKFRAME) cannot be resized, its least
//    and largest sizes its own (WM_NORMAL_HINTS), told again before the
//    program sizes it anew. Tiling managers (i3, sway) float such windows
//    at their sizes and tile the others; any size a manager gives a window
//    lays it out anew.
//  - The kernel's window events (show, hide, move, size, z-order, text,
//    destroy) are followed through the kernel's window-event hook. The
//    kernel keeps the order (owned windows above their owner) and the
//    rectangles (a maximised window on the work area) itself, so they hold
//    on a bare server as under a window manager; a window manager's work
//    area (_NET_WORKAREA) is handed to the kernel as it changes. Where a
//    manager puts a window is the kernel's place for it, told by the
//    manager or, for a window it keeps on the root unframed (sway under
//    XWayland), by the server. Under a window manager the override-redirect
//    windows are kept among its frames in the kernel's order (right under
//    the frame of the nearest framed window above them), again whenever it
//    restacks. Not every manager
//    frames the windows it keeps (metacity leaves undecorated ones on the
//    root): the program asks a manager only to raise the windows it keeps,
//    never to put one under an override-redirect window. A window with
//    WS_EX_TRANSPARENT takes no pointer input (an empty input shape).
//  - A minimised window leaves the screen with the windows it owns: under a
//    window manager it is iconified (its task bar can bring it back), on a
//    bare server unmapped. A window manager's iconify and restore, and a
//    map of the minimised window by another client (a task bar on a bare
//    server), become the kernel's minimise and restore; the owned windows
//    come back with their owner, in the kernel's order.
//  - A window shown for the first time on its own thread paints before it
//    is mapped. The last frame presented stays with the server as the
//    window's background, so what the window uncovers shows its pixels at
//    once, whether or not its thread is free to paint.
//  - Exposed parts are invalidated in the kernel; the window thread then gets
//    WM_PAINT and hands its pixels to Present.
//  - A window brought to the front (SetForegroundWindow) comes over every
//    other program's windows and takes the keyboard (or, while a modal
//    dialog of it is open, that dialog does): on a bare server the program
//    raises its windows in the kernel's order and sets the input focus,
//    unless the keys reach the window already; under a window manager it
//    asks the manager to activate the window (_NET_ACTIVE_WINDOW on the
//    user's behalf, with the server's time as _NET_WM_USER_TIME), unless it
//    is the manager's active window with no other program's window over it.
//    A window not yet on the screen, or not yet taken in by the manager,
//    is brought once it is.
//
// Input (posted to the window's thread)
//  - Mouse: WM_MOUSEMOVE, WM_[LRM]BUTTONDOWN/UP, WM_LBUTTONDBLCLK,
//    WM_MOUSEWHEEL (screen co-ordinates), WM_MOUSELEAVE. Disabled windows
//    (a modal form's owner) get no input: the focus that comes to one is
//    handed to its modal dialog as SetForegroundWindow would, and the keys
//    that reach it meanwhile are posted to the dialog.
//  - A left press is first offered as WM_NCHITTEST (sent, short time-out):
//    HTCAPTION and the size borders start a move or size of the window;
//    HTCLIENT posts the press. A window manager that keeps the window and
//    takes _NET_WM_MOVERESIZE runs the move or size itself, as toolkits
//    have it do for windows that draw their own frame (the only way under
//    a Wayland compositor that places windows itself); elsewhere (a bare
//    server), or when the release shows the manager did not take it, the
//    display layer moves or sizes the window. Under XWayland a window the
//    compositor keeps asks where it is after each move, which the
//    compositor need not tell it.
//  - Keys: WM_KEYDOWN/WM_KEYUP (WM_SYSKEYDOWN/UP with Alt) with virtual-key
//    codes, then WM_CHAR per character (a whole code point, as wide strings
//    hold them here) of the text the key produced (input methods included).
//  - Focus: WM_ACTIVATE and WM_NCACTIVATE when the server moves the focus.
//  - The close request of the server becomes WM_CLOSE.
//
//  - Focus changes the server makes only because a grab began or ended
//    (a menu's) are no focus changes and are not passed on.
//
// Window properties: the title as _NET_WM_NAME (UTF-8) and WM_NAME (the
// standard text encoding), WM_CLASS from the program's file name, and
// _NET_WM_ICON from SetProgramIcon.
//
// Clipboard: the CLIPBOARD selection with one or more formats (targets);
// headless, a process-local copy of the same formats.
//
// Drops: every window is XDND-aware; drags over a window with a drop target
// (DragDrop.h) are offered to it, others are refused.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/Message.h"

// Hit-test answers for the sizing borders (WM_NCHITTEST).
enum : LRESULT {
  HTLEFT = 10,
  HTRIGHT = 11,
  HTTOP = 12,
  HTTOPLEFT = 13,
  HTTOPRIGHT = 14,
  HTBOTTOM = 15,
  HTBOTTOMLEFT = 16,
  HTBOTTOMRIGHT = 17,
};

namespace display {

// Connects to the X server named by DISPLAY (once; later calls answer the
// first result until Stop). False when headless: DISPLAY unset or empty,
// CORVANTA_HEADLESS=1, or the server is unreachable. The desktop's scale
// (Scale.h) is read from the server then.
bool Start();
// True after a successful Start and before Stop.
bool IsActive();
// Closes the connection and stops the event thread (tests; the process end
// does this too). Windows already shown stay headless afterwards; a later
// Start connects again, to the server DISPLAY names then.
void Stop();

// True when the window currently has a mapped X window (its pixels are worth
// drawing).
bool IsShown(HWND hwnd);
// True once keys typed into the window pass through the desktop's input
// method: its input context is made, a moment after the window first shows.
// Keys typed before reach the window straight from the server.
bool TakesInputMethod(HWND hwnd);
// Copies a frame to the window: premultiplied ARGB32 pixels in native byte
// order (the Cairo image format), `stride` bytes per row, placed at the
// window's top-left corner. Ignored for windows without an X window.
void Present(HWND hwnd, const uint32_t* pixels, int width, int height, int stride);

// Gives the window round corners: `corner` is the width and height of the
// corner ellipse (a skin's "roundcorner"; 0 for square corners) and
// `painted` the size its frames are painted at, both in the program's
// pixels. The window's shape then leaves out the screen pixels whose
// centres lie outside the rounded rectangle its paint is clipped to, so what
// lies behind shows there, with or without a compositing manager and at any
// scale (a server that cannot blend shows a window's unpainted pixels
// black). Kept for every later frame. Ignored headless. Told while the
// window is created (before it is first shown), it gives the window pixels
// with alpha under XWayland, where the corners are left out by their alpha
// as well: a wlroots compositor (sway) shows an X window's whole buffer,
// whatever its shape.
void SetRoundCorners(HWND hwnd, SIZE corner, SIZE painted);

// Marks a window as a page of its owner: an owned window the program keeps
// over a part of its owner's area, moving with it (the explorer's file,
// transfer and message pages). Under XWayland such a page is drawn inside
// its owner's X window rather than as a window of its own: a Wayland
// compositor places a window it keeps where it likes (weston ignores where
// the program moves it afterwards) and paints an override-redirect one over
// every window, so neither would stay on its owner. On an X server, a
// window manager that keeps such a page and puts it elsewhere (i3 floats it
// off by the frame it would have drawn round it) is asked for the page's
// own place again. Takes effect when the window is first shown: call it
// while the window is created (WM_CREATE).
inline constexpr const char* kPageOfOwnerProp = "Corvanta.PageOfOwner";
inline void MarkPageOfOwner(HWND hwnd) { SetProp(hwnd, kPageOfOwnerProp, reinterpret_cast<HANDLE>(1)); }

// Starts moving (HTCAPTION) or sizing (a border code) the window with the
// pointer, as the default handling of WM_NCLBUTTONDOWN does, from the left
// press that started it (see Input above); it ends with the left button's
// release. False when headless, not a top-level window, or the button is up.
bool BeginMoveSize(HWND hwnd, LRESULT hit);

// Where the pointer is, in screen co-ordinates. False headless.
bool GetPointerPosition(POINT& pt);

// True while a compositing manager owns the screen's _NET_WM_CM_S<screen>
// selection: only then do the translucent pixels of a WS_EX_LAYERED window
// blend with what lies below; without one they show as they are (a drop
// shadow turns into a black frame). False headless.
bool CompositorActive();
// True when a drop shadow shows as one: a translucent override-redirect
// window kept right beneath its form (see the stacking above) blends there,
// under a compositing manager (CompositorActive) that leaves such a window
// where the program stacks it. Under a manager that keeps every
// override-redirect window over its own windows (metacity, KWin) a shadow
// would cover its form: there, false. So too on a Wayland compositor's
// XWayland (GNOME's default session, weston), which paints every
// override-redirect window over the windows it keeps. False headless.
bool ShadowsLieBeneath();

// While a popup (a menu) is open it takes the display's pointer and keyboard:
// presses outside every window of the program arrive at the popup's window
// as presses outside its rectangle (negative or past its size), and keys
// arrive there when no window of the program has the focus. Windows of the
// program still get their own input. False headless or when the server
// refused the grab. ReleasePopupGrab ends it (also when none is held).
bool GrabForPopup(HWND popup);
void ReleasePopupGrab();

// The program's icon: pictures of one or more sizes as straight
// (not premultiplied) ARGB, row by row. Windows shown from now on and those
// already shown carry it as _NET_WM_ICON.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};
void SetProgramIcon(const std::vector<IconImage>& images);

// The X window id of a window (0 when it has none); for tests and tools.
unsigned long NativeWindow(HWND hwnd);

// Clipboard content: target names and their bytes (below).
using ClipboardFormats = std::vector<std::pair<std::string, std::string>>;

// Clipboard text (UTF-8). It is offered as UTF8_STRING,
// "text/plain;charset=utf-8" and STRING (Latin-1), and read from another
// client in the first of these it offers.
bool SetClipboardText(const std::string& utf8);
// Waits at most timeoutMillis for another client's answer (per request);
// false, with `utf8` empty, when no text came. Headless: the process's own
// text ("" when there is none).
bool GetClipboardText(std::string& utf8, int timeoutMillis = 500);
// The text targets, the preferred first; the formats of a text; a text
// target's bytes as UTF-8.
const std::vector<std::string>& ClipboardTextTargets();
ClipboardFormats ClipboardTextFormats(const std::string& utf8);
std::string ClipboardTextFromTarget(const std::string& target, const std::string& bytes);

// Clipboard content in formats of its own: each a target name (a MIME type
// such as "text/uri-list", or a program's own name) and its bytes. The
// program owns the CLIPBOARD selection with exactly these targets (and
// TARGETS) until another client takes it or ClearClipboard; text set by
// SetClipboardText is one such content (its text formats).
// Content larger than the server's request size is refused (false).
bool SetClipboardFormats(const ClipboardFormats& formats);
// The target names the clipboard offers now (TARGETS itself left out);
// false when nobody owns it or the owner did not answer in time.
bool GetClipboardTargets(std::vector<std::string>& names, int timeoutMillis = 500);
// The bytes of one target; false when it is not offered or the owner did
// not answer in time. At most kMaxClipboardData bytes are read.
bool GetClipboardData(const std::string& target, std::string& bytes, int timeoutMillis = 500);
constexpr size_t kMaxClipboardData = size_t(1) << 26;
// Empties the clipboard, whoever filled it.
void ClearClipboard();

}  // namespace display
