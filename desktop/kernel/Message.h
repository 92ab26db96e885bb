#pragma once
// The message kernel: window handles owned by threads, one message queue per
// thread, posted and sent messages, timers, window properties and the window
// state (owner, parent, enable, show, z-order, rectangles) that the window
// library and the interface program rely on.
//
// The names and numbers are the familiar Win32 ones so that window code reads
// as it always has; they live in the global namespace. No system header
// declares them on Linux. TRUE/FALSE are defined only when nobody else did.
//
// Threads and queues
//  - A thread gets its queue on its first call that needs one (creating a
//    window, GetMessage/PeekMessage, SendMessage, SetTimer without window).
//    PostThreadMessage to a thread without a queue fails.
//  - A window belongs to the thread that created it. Its procedure only ever
//    runs on that thread.
//  - When a thread ends, its windows are unregistered (procedures are not
//    called any more), messages still queued for it are dropped (their release
//    functions run) and senders waiting on it get a failure.
//
// Sent messages
//  - SendMessage on the window's own thread calls the procedure at once.
//  - From another thread the message is queued for the window's thread and
//    handled by whichever message call that thread makes next: GetMessage,
//    PeekMessage, WaitMessage, or a SendMessage of its own that is waiting.
//    Nested modal loops built on GetMessage/PeekMessage therefore answer sent
//    messages too. The sender waits at most the default send time-out
//    (SetDefaultSendTimeout); while it waits, messages sent to the sender's
//    own thread are handled, so two threads sending to each other never lock.
//  - SendMessageTimeout and SendOwnedMessageTimeout give the time-out
//    explicitly. When a send fails or times out before the procedure took the
//    message, the message is withdrawn and never delivered later; its release
//    function (the Owned forms) frees the payload. When the procedure took it
//    but has not answered in time, the send still answers 0 (ERROR_TIMEOUT)
//    and the payload is the procedure's, as for any delivered message.
//  - Notifications of state changes (WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
//    WM_ENABLE, focus) are sent when the change is made on the window's own
//    thread and posted when it is made from another thread.
//
// Retrieval order: sent messages, posted messages, WM_QUIT (once no posted
// message is left), WM_PAINT for invalidated windows, WM_TIMER.
//
// WM_QUIT
//  - PostQuitMessage marks the calling thread's queue; a WM_QUIT posted with
//    PostThreadMessage counts the same. GetMessage answers FALSE for it and,
//    like PeekMessage with PM_REMOVE, takes it out; PM_NOREMOVE peeks and the
//    waits leave it in place, code and all.
//  - A modal loop (a GetMessage loop run inside a handler, as a dialog runs)
//    that gets WM_QUIT ends and posts it again with PostQuitMessage(code), so
//    every loop outside it ends too, with the same code.
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------- basic types
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint16_t ATOM;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void* HANDLE;
typedef void* HMENU;
typedef void* HINSTANCE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A window handle: an opaque value, never dereferenced. A handle is not
// reused within a process, so a stale handle is simply "not a window".
struct HWND__;
typedef HWND__* HWND;

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // milliseconds of the steady clock when the message was queued
  POINT pt;
};

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
// Frees the payload of a posted or sent message that is dropped undelivered.
typedef void (*LPARAM_RELEASE)(WPARAM, LPARAM);

// ---------------------------------------------------------------- word helpers
inline constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr LPARAM MAKELPARAM(unsigned lo, unsigned hi) {
  return static_cast<LPARAM>(static_cast<DWORD>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
inline constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi) {
  return static_cast<WPARAM>(static_cast<DWORD>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
inline constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<short>(LOWORD(static_cast<uintptr_t>(v))); }
inline constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<short>(HIWORD(static_cast<uintptr_t>(v))); }
inline constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM v) { return static_cast<short>(HIWORD(v)); }
inline constexpr unsigned GET_KEYSTATE_WPARAM(WPARAM v) { return LOWORD(v); }

// ---------------------------------------------------------------- messages
enum : UINT {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_ENABLE = 0x000A,
  WM_SETTEXT = 0x000C,
  WM_GETTEXT = 0x000D,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUIT = 0x0012,
  WM_ERASEBKGND = 0x0014,
  WM_SHOWWINDOW = 0x0018,
  WM_ACTIVATEAPP = 0x001C,
  WM_SETCURSOR = 0x0020,
  WM_MOUSEACTIVATE = 0x0021,
  WM_GETMINMAXINFO = 0x0024,
  WM_WINDOWPOSCHANGING = 0x0046,
  WM_WINDOWPOSCHANGED = 0x0047,
  WM_COPYDATA = 0x004A,
  WM_NOTIFY = 0x004E,
  WM_CONTEXTMENU = 0x007B,
  WM_GETICON = 0x007F,
  WM_SETICON = 0x0080,
  WM_NCCREATE = 0x0081,
  WM_NCDESTROY = 0x0082,
  WM_NCCALCSIZE = 0x0083,
  WM_NCHITTEST = 0x0084,
  WM_NCACTIVATE = 0x0086,
  WM_NCLBUTTONDOWN = 0x00A1,
  WM_NCLBUTTONDBLCLK = 0x00A3,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_SYSCHAR = 0x0106,
  WM_IME_COMPOSITION = 0x010F,
  WM_INITDIALOG = 0x0110,
  WM_COMMAND = 0x0111,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_HSCROLL = 0x0114,
  WM_VSCROLL = 0x0115,
  WM_MENUCOMMAND = 0x0126,
  WM_CTLCOLOREDIT = 0x0133,
  WM_CTLCOLORSTATIC = 0x0138,
  WM_MOUSEFIRST = 0x0200,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MBUTTONDBLCLK = 0x0209,
  WM_MOUSEWHEEL = 0x020A,
  WM_MOUSEHWHEEL = 0x020E,
  WM_MOUSELAST = 0x020E,
  WM_CAPTURECHANGED = 0x0215,
  WM_DROPFILES = 0x0233,
  WM_MOUSEHOVER = 0x02A1,
  WM_MOUSELEAVE = 0x02A3,
  WM_HOTKEY = 0x0312,
  WM_USER = 0x0400,
  WM_APP = 0x8000,
};
// RegisterWindowMessage hands out numbers from this range.
enum : UINT { WM_REGISTERED_FIRST = 0xC000, WM_REGISTERED_LAST = 0xFFFF };

// WM_SIZE wParam
enum : WPARAM { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
// WM_ACTIVATE wParam
enum : WPARAM { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };
// Mouse-message key state (wParam)
enum : WPARAM {
  MK_LBUTTON = 0x0001,
  MK_RBUTTON = 0x0002,
  MK_SHIFT = 0x0004,
  MK_CONTROL = 0x0008,
  MK_MBUTTON = 0x0010,
};
enum : int { WHEEL_DELTA = 120 };
// WM_SYSCOMMAND
enum : WPARAM {
  SC_SIZE = 0xF000,
  SC_MOVE = 0xF010,
  SC_MINIMIZE = 0xF020,
  SC_MAXIMIZE = 0xF030,
  SC_CLOSE = 0xF060,
  SC_RESTORE = 0xF120,
};
// WM_NCHITTEST answers
enum : LRESULT { HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2 };

// Virtual-key codes (wParam of WM_KEYDOWN/WM_KEYUP). Letters and digits are
// their upper-case ASCII codes.
enum : WPARAM {
  VK_LBUTTON = 0x01,
  VK_RBUTTON = 0x02,
  VK_MBUTTON = 0x04,
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_F1 = 0x70,
  VK_F2 = 0x71,
  VK_F5 = 0x74,
};

// ---------------------------------------------------------------- windows
// Styles. WS_CHILD makes the "parent" argument of creation the parent;
// otherwise it is the owner.
enum : DWORD {
  WS_OVERLAPPED = 0x00000000,
  WS_POPUP = 0x80000000,
  WS_CHILD = 0x40000000,
  WS_MINIMIZE = 0x20000000,
  WS_VISIBLE = 0x10000000,
  WS_DISABLED = 0x08000000,
  WS_CLIPSIBLINGS = 0x04000000,
  WS_CLIPCHILDREN = 0x02000000,
  WS_MAXIMIZE = 0x01000000,
  WS_CAPTION = 0x00C00000,
  WS_BORDER = 0x00800000,
  WS_SYSMENU = 0x00080000,
  WS_THICKFRAME = 0x00040000,
  WS_MINIMIZEBOX = 0x00020000,
  WS_MAXIMIZEBOX = 0x00010000,
  WS_OVERLAPPEDWINDOW = 0x00CF0000,
};
enum : DWORD {
  WS_EX_TOPMOST = 0x00000008,
  WS_EX_ACCEPTFILES = 0x00000010,
  // Takes no pointer input: presses and motion reach what lies below it
  // (a drop shadow around its form).
  WS_EX_TRANSPARENT = 0x00000020,
  WS_EX_TOOLWINDOW = 0x00000080,
  WS_EX_LAYERED = 0x00080000,
  WS_EX_APPWINDOW = 0x00040000,
  // Never activated: a menu, a drop-down list.
  WS_EX_NOACTIVATE = 0x08000000,
};
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

struct CREATESTRUCT {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;  // parent (WS_CHILD) or owner
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  const wchar_t* lpszName;
  const wchar_t* lpszClass;
  DWORD dwExStyle;
};

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  const wchar_t* lpszClassName;
};
enum : UINT { CS_DBLCLKS = 0x0008 };

// Registers a window class for CreateWindowEx; 0 when the name is taken or
// the class has no procedure.
ATOM RegisterClass(const WNDCLASS* wc);
BOOL UnregisterClass(const wchar_t* className, HINSTANCE instance);

// Creates a window owned by the calling thread. Sends WM_NCCREATE then
// WM_CREATE (lParam: CREATESTRUCT*); a FALSE answer to the first or -1 to the
// second destroys it again and gives NULL. CW_USEDEFAULT positions become 0
// and sizes become 0. WS_VISIBLE shows it after WM_CREATE.
HWND CreateWindowEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parentOrOwner, HMENU menu, HINSTANCE instance, void* param);
// The same without a class: the procedure and the user data
// (GWLP_USERDATA) are given directly.
HWND CreateWindowWithProc(WNDPROC proc, LONG_PTR userData, const wchar_t* windowName, DWORD style, DWORD exStyle, int x,
                          int y, int width, int height, HWND parentOrOwner, void* param);

// Destroys the window, its child windows and the windows it owns: hides it,
// sends WM_DESTROY then WM_NCDESTROY, then unregisters the handle. Posted
// messages still queued for it are dropped. Only the owning thread may
// destroy a window (FALSE otherwise).
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

enum : int {
  GWLP_WNDPROC = -4,
  GWLP_HINSTANCE = -6,
  GWLP_ID = -12,
  GWL_STYLE = -16,
  GWL_EXSTYLE = -20,
  GWLP_USERDATA = -21,
};
// Returns the previous value. GWL_STYLE/GWL_EXSTYLE store the bits only.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);

BOOL SetWindowText(HWND hwnd, const wchar_t* text);
std::wstring GetWindowTextString(HWND hwnd);
std::wstring GetClassNameString(HWND hwnd);

// The thread id of the window's thread (process id through `processId`).
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// This process's own thread numbering (small, stable, never 0).
DWORD GetCurrentThreadId();

// ---------------------------------------------------------------- queue calls
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As PostMessage; when the message is dropped undelivered (no such window,
// window destroyed or its thread ended before dispatch), `release` runs with
// the message's wParam and lParam, also when the post itself fails.
BOOL PostOwnedMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LPARAM_RELEASE release);
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Cross-thread sends wait this long (milliseconds) when no time-out is given;
// 30000 unless changed.
void SetDefaultSendTimeout(DWORD millis);
DWORD GetDefaultSendTimeout();
// 0 when the send failed (win32::GetLastError(): ERROR_INVALID_HANDLE or
// ERROR_TIMEOUT, from win32/Win32Error.h).
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
enum : UINT { SMTO_NORMAL = 0x0000, SMTO_BLOCK = 0x0001, SMTO_ABORTIFHUNG = 0x0002 };
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
// Non-zero when the procedure answered, its answer in *result (may be NULL).
// 0 on failure (GetLastError: ERROR_INVALID_HANDLE or ERROR_TIMEOUT).
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMillis,
                           ULONG_PTR* result);
// As SendMessageTimeout; when the message is withdrawn undelivered, `release`
// frees its payload (wParam, lParam) before this returns.
LRESULT SendOwnedMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMillis,
                                LPARAM_RELEASE release, ULONG_PTR* result);
// Inside a procedure handling a message sent from another thread: answers the
// sender now; the procedure goes on. FALSE when there is no such sender.
BOOL ReplyMessage(LRESULT result);
// TRUE inside a procedure handling a message sent from another thread.
BOOL InSendMessage();

enum : UINT { PM_NOREMOVE = 0x0000, PM_REMOVE = 0x0001, PM_NOYIELD = 0x0002 };
// Waits for the next message for the thread (hwnd NULL: any window of the
// thread and thread messages; else that window and its children). Messages
// sent from other threads are handled while waiting. FALSE for WM_QUIT,
// -1 for a bad window handle.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// As GetMessage without waiting; FALSE when nothing is there.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Returns when a message is there (handling sent ones meanwhile).
BOOL WaitMessage();
// As WaitMessage with a time-out; FALSE when it elapsed.
BOOL WaitMessageTimeout(DWORD millis);
// Characters arrive as WM_CHAR from the input layer itself, so this only
// answers whether the message was a key message.
BOOL TranslateMessage(const MSG* msg);
// Calls the window's procedure (or the TIMERPROC of a WM_TIMER). Answers its
// result; 0 for thread messages and stale handles.
LRESULT DispatchMessage(const MSG* msg);
// Milliseconds of the steady clock, the clock of MSG::time; it wraps after
// 49.7 days, so compare times by their difference.
DWORD GetTickCount();
// The clock of MSG::time (GetTickCount).
DWORD GetMessageTime();

// The same number for the same name (case-insensitive) within the process,
// from WM_REGISTERED_FIRST up; 0 for an empty name or when all are used.
UINT RegisterWindowMessage(const wchar_t* name);
UINT RegisterWindowMessage(const char* name);
// Clipboard formats draw from the same table of names and numbers.
UINT RegisterClipboardFormat(const wchar_t* name);

// ---------------------------------------------------------------- timers
// With a window: WM_TIMER (wParam the id, lParam the TIMERPROC) to the
// window's thread every `elapse` ms, at most one pending; an existing id of
// the window is replaced. Without a window: a new id for the calling thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMillis, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---------------------------------------------------------------- properties
// Process-wide values attached to a window under a name (case-sensitive).
BOOL SetProp(HWND hwnd, const wchar_t* name, HANDLE data);
HANDLE GetProp(HWND hwnd, const wchar_t* name);
HANDLE RemoveProp(HWND hwnd, const wchar_t* name);
BOOL SetProp(HWND hwnd, const char* name, HANDLE data);
HANDLE GetProp(HWND hwnd, const char* name);
HANDLE RemoveProp(HWND hwnd, const char* name);

// ---------------------------------------------------------------- state
// Enable: sends WM_ENABLE when the state changes; answers whether the
// window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

enum : int {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_NORMAL = 1,
  SW_SHOWMINIMIZED = 2,
  SW_SHOWMAXIMIZED = 3,
  SW_MAXIMIZE = 3,
  SW_SHOWNOACTIVATE = 4,
  SW_SHOW = 5,
  SW_MINIMIZE = 6,
  SW_SHOWMINNOACTIVE = 7,
  SW_SHOWNA = 8,
  SW_RESTORE = 9,
  SW_SHOWDEFAULT = 10,
};
// Sends WM_SHOWWINDOW when visibility changes (and WM_SIZE for maximise,
// minimise, restore). Answers whether it was visible before.
BOOL ShowWindow(HWND hwnd, int cmd);
// Visible itself and every ancestor visible.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);

// Rectangles. A window has no frame: its client area is the whole window.
// Top-level windows are placed in screen co-ordinates, children relative to
// their parent's client area. Moves and sizes send WM_WINDOWPOSCHANGED,
// WM_MOVE and WM_SIZE (only what changed).
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL ScreenToClient(HWND hwnd, POINT* pt);

inline HWND const HWND_TOP = reinterpret_cast<HWND>(0);
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
enum : UINT {
  SWP_NOSIZE = 0x0001,
  SWP_NOMOVE = 0x0002,
  SWP_NOZORDER = 0x0004,
  SWP_NOREDRAW = 0x0008,
  SWP_NOACTIVATE = 0x0010,
  SWP_FRAMECHANGED = 0x0020,
  SWP_SHOWWINDOW = 0x0040,
  SWP_HIDEWINDOW = 0x0080,
  SWP_NOOWNERZORDER = 0x0200,
};
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
// Moves, sizes, shows/hides and re-orders among siblings. Topmost windows
// without an owner stay above the others; an owned window, topmost or not,
// stays above its owner, and the one shown or raised last comes over those
// of the same rank. Inserting after a window puts it just below that one.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL BringWindowToTop(HWND hwnd);

// Relations.
enum : UINT {
  GW_HWNDFIRST = 0,
  GW_HWNDLAST = 1,
  GW_HWNDNEXT = 2,  // next lower in z-order
  GW_HWNDPREV = 3,  // next higher in z-order
  GW_OWNER = 4,
  GW_CHILD = 5,  // topmost child
};
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetParent(HWND hwnd);  // the parent of a child, else the owner
HWND SetParent(HWND child, HWND newParent);
enum : UINT { GA_PARENT = 1, GA_ROOT = 2, GA_ROOTOWNER = 3 };
HWND GetAncestor(HWND hwnd, UINT flags);
BOOL IsChild(HWND parent, HWND hwnd);
// Top-level windows from top to bottom of the z-order.
std::vector<HWND> EnumTopLevelWindows();
// Children of a window from top to bottom.
std::vector<HWND> EnumChildWindowsList(HWND parent);

// Focus, activation and capture (process-wide; the last window of the calling
// thread that took them). SetFocus sends WM_KILLFOCUS to the old window and
// WM_SETFOCUS to the new one; SetCapture/ReleaseCapture send
// WM_CAPTURECHANGED to the window that loses it. SetForegroundWindow brings
// the top-level window to the top and activates it; the display then brings
// it over other programs' windows with the keyboard (WE_FOREGROUND).
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// The caret: one for the process (as the focus is), in a window's client
// area. The desktop's input method is told where it is (WE_CARET), so its
// candidate list opens at the text being typed. The bitmap is not used:
// controls draw their own caret. DestroyCaret takes it away (also when the
// window that has it is not the caller's).
BOOL CreateCaret(HWND hwnd, HANDLE bitmap, int width, int height);
BOOL DestroyCaret();
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* pt);
// The window with the caret (null when there is none) and the caret's
// rectangle in its client area.
HWND GetCaretRect(RECT* rect);

// ---------------------------------------------------------------- painting
// Marks part of the window (NULL: all of it) as needing paint; the window's
// thread then gets one WM_PAINT when nothing else is queued. Retrieving the
// WM_PAINT validates the window; GetUpdateRect then gives the area that was
// invalid, until the next WM_PAINT.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Sends WM_PAINT at once when the window is invalid (owning thread only).
BOOL UpdateWindow(HWND hwnd);

// ---------------------------------------------------------------- data messages
struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  void* lpData;
};

// Files dropped on a window travel with WM_DROPFILES (wParam: the HDROP).
// The receiver reads them with DragQueryFile and frees the list with
// DragFinish; the input layer makes the list with CreateDropFiles.
struct HDROP__;
typedef HDROP__* HDROP;
HDROP CreateDropFiles(const std::vector<std::wstring>& paths, POINT pt);
// index 0xFFFFFFFF: the number of files. Otherwise copies the path (at most
// `bufChars` - 1 characters and a terminator) and answers its length; with a
// NULL buffer answers the length only.
UINT DragQueryFile(HDROP drop, UINT index, wchar_t* buffer, UINT bufChars);
BOOL DragQueryPoint(HDROP drop, POINT* pt);
void DragFinish(HDROP drop);
// Releases the HDROP of a WM_DROPFILES message that was never delivered.
void ReleaseDropFilesMessage(WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------- rectangles
BOOL SetRect(RECT* r, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* r);
BOOL IsRectEmpty(const RECT* r);
BOOL PtInRect(const RECT* r, POINT pt);
BOOL OffsetRect(RECT* r, int dx, int dy);
BOOL InflateRect(RECT* r, int dx, int dy);
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
BOOL EqualRect(const RECT* a, const RECT* b);

// ---------------------------------------------------------------- screen
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXDOUBLECLK = 36, SM_CYDOUBLECLK = 37 };
int GetSystemMetrics(int index);
// The display layer tells the kernel the screen size (1920x1080 until then).
void SetScreenSize(int width, int height);

// ---------------------------------------------------------------- display hook
// The display layer learns of window changes through one process-wide hook,
// called on the thread that made the change, after it was made, without any
// kernel lock held.
enum WindowEvent : int {
  WE_CREATED = 1,
  WE_DESTROYED,
  WE_SHOWN,
  WE_HIDDEN,
  WE_MOVED,  // position or size
  WE_ZORDER,
  WE_ENABLED,
  WE_DISABLED,
  WE_TEXT,
  WE_INVALIDATED,
  WE_STATE,       // minimised, maximised or restored
  WE_FOREGROUND,  // asked to the front, with the keyboard (SetForegroundWindow)
  WE_CARET,       // the caret came, moved or went (fired for its window)
};
typedef void (*WINDOW_EVENT_HOOK)(HWND hwnd, int event);
// Returns the previous hook.
WINDOW_EVENT_HOOK SetWindowEventHook(WINDOW_EVENT_HOOK hook);

// A left press the display could not hit-test in time (the window's thread
// was busy past the short wait for its WM_NCHITTEST answer) is posted to the
// window as WM_DISPLAY_PRESS, in queue order before the input that followed
// it. No window procedure sees it: DispatchMessage hands it, on the window's
// thread, to the display's press handler, which hit-tests it there and
// either starts the move or size the press began (FALSE) or turns `msg` into
// the mouse message the procedure gets in its place (TRUE).
enum : UINT { WM_DISPLAY_PRESS = 0x03F0 };
typedef BOOL (*DISPLAY_PRESS_HANDLER)(MSG* msg);
// Returns the previous handler. Without one such a press is dropped.
DISPLAY_PRESS_HANDLER SetDisplayPressHandler(DISPLAY_PRESS_HANDLER handler);
