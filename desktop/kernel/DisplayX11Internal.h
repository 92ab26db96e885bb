#pragma once
// What the files of the X11 display layer share (see Display.h): the one
// connection and its state, the lock that keeps it alive for a call, and the
// functions each concern offers the others. Private to DisplayX11*.cpp.
//
//   DisplayX11.cpp          the connection: start, stop, the event thread and
//                           the dispatch of its events, pixels, the icon
//   DisplayX11Windows.cpp   window state: the X window of a kernel window,
//                           shown, hidden, minimised, moved, titled, gone
//   DisplayX11Stacking.cpp  stacking and focus: the kernel's order on the
//                           server, a window manager's frames, the window
//                           the program brings to the front
//   DisplayX11Input.cpp     input: keys, buttons, the pointer, moving and
//                           sizing, a popup's grab
//   DisplayX11Clipboard.cpp the CLIPBOARD selection
//   DisplayX11Drop.cpp      XDND, the drop side
//   DisplayX11Scale.cpp     the program's pixels and the screen's (Scale.h):
//                           every place handed to the server and every
//                           point it reports is converted there
#include "kernel/Display.h"
#include "kernel/DragDrop.h"
#include "kernel/Scale.h"

// After the kernel's headers: X11's macros would clash with names there.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace display::x11 {

// What a window's round-corner shape was made for: corners and painted
// size (the program's pixels), frame size (the screen's).
struct ShapeKey {
  SIZE corners{}, painted{};
  int width = 0, height = 0;
  bool operator==(const ShapeKey& o) const {
    return corners.cx == o.corners.cx && corners.cy == o.corners.cy && painted.cx == o.painted.cx &&
           painted.cy == o.painted.cy && width == o.width && height == o.height;
  }
};

// A window's place on the server: its rectangle at the scale, at least 1 x 1.
struct DeviceRect {
  int x = 0, y = 0;
  unsigned width = 1, height = 1;
};

struct XWin {
  Window xid = 0;
  GC gc = nullptr;
  // The window's input context. Only the event thread makes, uses and
  // destroys it (ServeInputMethod): `icWanted` until it is made. `focused`:
  // the window has the keyboard (the context is focused once made).
  XIC xic = nullptr;
  bool icWanted = false;
  bool focused = false;
  // The input method places its text and candidates at a spot of ours (over
  // the spot): the caret's, once the window has one. `spotPending`: moved,
  // and not yet told.
  bool overTheSpot = false;
  bool spotPending = false;
  XPoint spot{};
  int depth = 24;
  Visual* visual = nullptr;
  bool mapped = false;
  // A window manager put it into a frame of its own. Not every manager
  // frames every window it keeps: metacity leaves an undecorated one on the
  // root, so `managed` (not this) says whether a manager keeps it.
  bool framed = false;
  // Under XWayland, the window on the root that holds it while framed: its
  // moves are the window's, and not every compositor tells the window of
  // them (weston moves the frame alone).
  Window frameWindow = 0;
  // Under XWayland, asks of nothing still to make of the compositor, and
  // when the next is due: weston places a window itself once it shows it,
  // keeps it where it is when the program moves it, and moves it itself
  // when the user drags it, and tells the server the place only when the
  // window next asks for something: so the window asks until its frame's
  // place comes (AskPlaceAgainLocked).
  int placeAsks = 0;
  std::chrono::steady_clock::time_point nextPlaceAsk{};
  // Where the last ask found the window on the root, when that was not
  // where the program has it.
  bool seenPlace = false;
  int seenX = 0, seenY = 0;
  // Under XWayland, a window the compositor keeps on the root unframed
  // (sway, as every wlroots compositor): reads of its place and size on
  // the server still to make since the program last asked for one, and
  // when the next is due. Such a compositor says nothing when it keeps
  // the window where it is (in its tile, or centred where it floats), so
  // the place asked for never comes and the server's is the window's.
  int placeReads = 0;
  std::chrono::steady_clock::time_point nextPlaceRead{};
  // What the last read found, when it was not what the program has.
  bool readSeen = false;
  int readX = 0, readY = 0, readWidth = 0, readHeight = 0;
  // Under XWayland, a page of its owner (MarkPageOfOwner) lies inside the
  // owner's X window, `host`, placed by the program relative to it; no
  // manager sees it, and it moves with its host wherever the compositor
  // puts that.
  HWND host = nullptr;
  // The place last asked of the server for it (relative to its host for a
  // page).
  DeviceRect sent{};
  // A page of its owner (MarkPageOfOwner) that a window manager keeps, on a
  // plain X server: its place is the program's, on its owner, wherever the
  // manager puts it (i3 floats it off by the frame it would have drawn
  // round it). `placeInsists`: the manager's moves still to be answered
  // with the program's place since the program last asked for one; one
  // that keeps its own place after them is followed.
  bool pageOfOwner = false;
  int placeInsists = 0;
  // Of a window that holds pages: the page the keys go to when the window
  // gets them from the compositor (the one last pressed or brought to the
  // front; 0, the window itself). No manager moves the focus between a
  // window and its pages.
  Window keysToPage = 0;
  // No window manager's: a popup, a shadow, a page of the explorer
  // (WS_EX_TOOLWINDOW), placed by the program alone.
  bool overrideRedirect = false;
  // A window manager took it in (framed it, or gave it a WM_STATE): from
  // then on only the manager can bring it to the front, iconify or stack it.
  bool managed = false;
  // A restore asked of the window's thread (a task bar or a second start
  // mapped the minimised window again) and not yet seen through.
  bool restoreAsked = false;
  bool firstPaint = false;  // shown, and mapped once its first frame is there
  // The program asked for it in front with the keyboard (SetForegroundWindow)
  // and that is not done yet: it waits for its map, for a window manager to
  // take it in, or for a server time to ask the manager with.
  bool activateWanted = false;
  // The last frame presented, kept by the server as the window's
  // background: what the window uncovers (a menu that closed over it, a
  // window moved away) is filled from it at once, even while the window's
  // thread is busy, never with a blank area.
  Pixmap frame = 0;
  int frameWidth = 0, frameHeight = 0;
  // Round corners (the ellipse's width and height, in the program's
  // pixels) and the size they were painted at (the program's pixels), left
  // out of the window's shape so that what lies behind shows there;
  // `shaped`: the window has a shape of ours, made for `shapedFor`.
  SIZE corners{}, cornersClient{};
  bool shaped = false;
  ShapeKey shapedFor{};
  RECT rect{};  // the place last asked of the server, in the program's pixels
  // The serial of the request that asked for `rect`: a configure the server
  // reports from before it is history, the place asked for is on its way.
  unsigned long configureSerial = 0;
  // Whether the window manager has the window maximised (_NET_WM_STATE), as
  // last read or asked; `maximisedAsked`: the program asked for a change
  // the manager has not shown yet.
  bool managerMaximised = false;
  bool maximisedAsked = false;
  // Handed to the window manager iconic while hidden (WM_HINTS), and not
  // yet taken in by it.
  bool iconicHint = false;
  bool iconicAsked = false;
};

// A move or size of a window with the pointer, from the press at startX,
// startY (the root's pixels). `manager`: handed to the window manager,
// which moves or sizes the window itself while it holds the pointer; the
// release reaches the window only when it did not take the drag.
struct Tracking {
  HWND hwnd = nullptr;
  LRESULT hit = HTNOWHERE;
  int startX = 0;
  int startY = 0;
  RECT startRect{};
  bool manager = false;
};

struct Backend {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  Visual* argbVisual = nullptr;
  Colormap argbColormap = 0;
  bool shape = false;  // the server has the SHAPE extension (input shapes)
  // The server is a Wayland compositor's XWayland: the compositor, not the X
  // stacking, decides what lies over what.
  bool xwayland = false;
  XIM xim = nullptr;
  // The input method can be told where the caret is (it offers over-the-spot
  // input contexts), with the fonts it asks such a context to name.
  bool imOverTheSpot = false;
  XFontSet imFonts = nullptr;
  // Input contexts of windows that went, for the event thread to destroy.
  std::vector<XIC> icsGone;
  // A context on an unmapped window of its own that keys no context takes
  // are shown to (FilterOrphanKey).
  Window imSinkWindow = 0;
  XIC imSink = nullptr;
  Window selectionWindow = 0;
  // An unmapped window whose property changes tell the server's time (an
  // activation asked of a window manager carries one).
  Window timeWindow = 0;
  Atom wmProtocols = 0, wmDelete = 0, motifHints = 0, clipboard = 0, utf8 = 0, targets = 0, selData = 0, netWmName = 0,
       netWmIcon = 0;
  Atom compositorSelection = 0;    // _NET_WM_CM_S<screen>
  Atom netSupportingWmCheck = 0;   // names the window manager's check window
  Atom gtkFrameExtents = 0;        // the invisible border of a window that draws its own frame
  Atom netWorkArea = 0;            // a window manager's work area (panels left out)
  Atom netClientListStacking = 0;  // the order a window manager keeps its windows in
  Atom netActiveWindow = 0;        // the window a manager has active; the request to activate one
  Atom netWmUserTime = 0;          // when the user last asked something of a window
  Atom netSupported = 0;           // the EWMH requests and states a window manager takes
  Atom netWmMoveResize = 0;        // a move or size a window manager runs with the pointer
  Atom timeProbe = 0;              // the property changed on timeWindow
  Atom wmState = 0;                // ICCCM: the state a window manager gives a window
  // EWMH window state: no task-bar or pager entry of the window's own; a
  // window's maximised state.
  Atom netWmState = 0, netWmStateSkipTaskbar = 0, netWmStateSkipPager = 0, netWmStateMaxVert = 0, netWmStateMaxHorz = 0;
  // EWMH window types: what a window is (a tiling manager tiles a normal
  // window and floats a dialog).
  Atom netWmWindowType = 0, netWmWindowTypeNormal = 0, netWmWindowTypeDialog = 0;
  // XDND: the drop side only.
  Atom xdndAware = 0, xdndEnter = 0, xdndPosition = 0, xdndStatus = 0, xdndLeave = 0, xdndDrop = 0, xdndFinished = 0,
       xdndSelection = 0, xdndTypeList = 0, xdndActionCopy = 0, xdndActionMove = 0, uriList = 0, xdndData = 0;
  std::string resName;  // WM_CLASS: the program's file name

  std::mutex mu;  // guards the maps, tracking and clipboard state below
  std::map<HWND, XWin> windows;
  std::map<Window, HWND> byXid;
  Tracking track;
  // What we offer while we own CLIPBOARD: each target and its bytes.
  std::vector<std::pair<Atom, std::string>> clipFormats;
  bool clipOwned = false;
  std::condition_variable clipCv;
  bool clipWaiting = false;
  bool clipDone = false;
  bool clipOk = false;
  std::string clipResult;       // a format-8 answer
  std::vector<Atom> clipAtoms;  // a TARGETS answer

  // Double clicks.
  HWND lastClickWnd = nullptr;
  Time lastClickTime = 0;
  int lastClickX = 0, lastClickY = 0;
  HWND pointerWnd = nullptr;
  Window popupGrab = 0;  // the popup holding the grab
  // The last left press on a window of ours, where on the root: a move or
  // size the window starts from it is handed on from there.
  HWND pressWnd = nullptr;
  int pressRootX = 0, pressRootY = 0;

  // The drag passing over one of our windows (event thread only).
  struct Drag {
    Window source = 0;
    Window target = 0;
    HWND hwnd = nullptr;
    DragData data;
    POINT point{-1, -1};
    DWORD effect = DROPEFFECT_NONE;
    bool dropping = false;
  } drag;

  std::thread events;
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};
  WINDOW_EVENT_HOOK previousHook = nullptr;
  DISPLAY_PRESS_HANDLER previousPressHandler = nullptr;
};

// A window whose paint has round corners (SetRoundCorners), told while it
// was created.
inline constexpr const char* kRoundCornersProp = "Corvanta.RoundCorners";

extern std::atomic<Backend*> g_backend;
// Callers on window threads hold this shared while they use the backend;
// Stop takes it exclusively before it frees the backend.
extern std::shared_mutex g_lifeMu;
// True on the event thread.
extern thread_local bool t_eventThread;

// A call on another thread that waits for the server's answer (or for room
// to write) reads whatever events came before it off the connection into
// Xlib's queue, where the event thread, asleep until the connection has
// something to read, would not see them: such a call wakes it.
void WakeForQueuedEvents(Backend* b);

// The backend for the length of one call on a window thread (null headless
// or after Stop). The lock is taken before the pointer is read. At its end
// the event thread is woken for events the call may have queued.
struct BackendUse {
  std::shared_lock<std::shared_mutex> life{g_lifeMu};
  Backend* b = g_backend.load();
  ~BackendUse() {
    if (life.owns_lock()) WakeForQueuedEvents(b);
  }
  // Done with the backend before the end of the scope.
  void Release() {
    WakeForQueuedEvents(b);
    life.unlock();
  }
};

bool IsTopLevel(HWND h);
// The window manager's name (_NET_WM_NAME of its EWMH check window); empty
// without one.
std::string ManagerName(Backend& b);
// A window manager runs and lists `hint` in _NET_SUPPORTED.
bool ManagerSupports(Backend& b, Atom hint);
// Wakes the event thread (from another thread) to make what became due.
void WakeEventThread(Backend& b);
// The manager keeps every override-redirect window over the windows it
// keeps, whatever the program's stacking: metacity restacks it there, KWin
// paints it there.
bool ManagerKeepsOverrideRedirectOnTop(Backend& b);
// The server is a Wayland compositor's XWayland.
bool IsXwayland(Display* dpy, Window root);
// The kernel window of an X window of ours (null for any other).
HWND WindowOf(Backend& b, Window xid);
// The X window of a kernel window (0 when it has none, or, with
// `mappedOnly`, when it is not on the screen). Takes b.mu.
Window XidOf(Backend& b, HWND h, bool mappedOnly = false);
// Where the pointer is on the root, which buttons are down, and the child
// of `over` it is in (None when in none); false when it is on another screen.
bool QueryPointer(Backend& b, Window over, int& rootX, int& rootY, unsigned& mask, Window* child = nullptr);

// ---- the program's pixels and the screen's (DisplayX11Scale.cpp)
DeviceRect ToDeviceRect(const RECT& rc);
// The rectangle of a place the server reports, its size the least whose
// screen size covers the reported one; a place ToDeviceRect made comes back
// as the rectangle it was made of.
RECT FromDeviceRect(int x, int y, int width, int height);
// A point of the X window of `h` (relative to it), in the program's pixels
// of the window.
POINT ClientPoint(HWND h, int x, int y);
// The program's pixels of the window `h` that an area of its X window
// touches.
RECT ClientArea(HWND h, int x, int y, int width, int height);
// A point of the root window, in the program's pixels of the screen.
POINT RootPoint(int x, int y);
// A distance on the screen in the program's pixels (the pointer's way).
int ProgramLength(int device);
// An area of the screen (a work area) in the program's pixels, inwards.
RECT ProgramArea(int x, int y, int width, int height);
// A point of a window in the program's pixels, on the screen's: where the
// window library draws that pixel (the input method's spot).
POINT DevicePoint(int x, int y);

// ---- window state (DisplayX11Windows.cpp)
// The kernel's window-event hook.
void OnWindowEvent(HWND h, int ev);
// Creates the X window of a top-level window (caller holds b.mu).
XWin& EnsureWindowLocked(Backend& b, HWND h);
void DestroyLocked(Backend& b, HWND h);
// The pages of `host` go where their kernel windows are, relative to the
// host's place now (the caller holds b.mu): the kernel moves a page when its
// host moves, and the host's place may reach the server before or after.
void PlacePagesLocked(Backend& b, HWND host);
void SetIconLocked(Backend& b, Window xid);
// The work area a window manager publishes, handed to the kernel.
void ReadWorkArea(Backend& b);
// A window manager iconified or restored a window of ours (WM_STATE).
void FollowManagerState(Backend& b, Window xid);
// Another client mapped a window of ours (a task bar on a bare server).
void OnMapNotify(Backend& b, const XMapEvent& e);
// A window manager moved or sized a window of ours.
void OnConfigureNotify(Backend& b, const XConfigureEvent& e);
// A window manager maximised or restored a window of ours (_NET_WM_STATE).
void FollowManagerMaximised(Backend& b, Window xid);
// Tells the window manager whether the program has the window maximised,
// when that changed (the caller holds b.mu).
void SyncManagerMaximisedLocked(Backend& b, XWin& w, HWND h);

// ---- stacking and focus (DisplayX11Stacking.cpp)
// Whether a window manager runs on the screen.
bool ManagerRuns(Backend& b);
// Whether a window manager keeps the window (it stacks it, not the program):
// one it took in, and while a manager runs any window not override-redirect
// (one it has not taken in yet is on its way to it).
bool KeptByManager(const XWin& w, bool managerRuns);
// A window manager took a window of ours in (framed it, or gave it a
// WM_STATE without a frame): what waited for that is done now (the caller
// holds b.mu).
void TakenInLocked(Backend& b, XWin& w, HWND h);
// Puts the mapped X windows in the kernel's order (the caller holds b.mu).
void Restack(Backend& b);
// Under a window manager: the override-redirect windows among the frames,
// in the kernel's order (the caller holds b.mu).
void PlaceOverrideRedirectLocked(Backend& b);
// A window manager restacked its windows (_NET_CLIENT_LIST_STACKING).
void OnManagerStacking(Backend& b);
// The X window that takes the keyboard when `h` comes to the front: its own,
// or while it is disabled (a modal dialog of it is open) that of the topmost
// shown, enabled window it owns (the caller holds b.mu).
Window KeyboardWindowLocked(Backend& b, HWND h, const XWin& w);
// The window was asked to the front with the keyboard (the caller holds
// b.mu); done now or once it can be (ActivateWantedLocked).
void RequestForegroundLocked(Backend& b, HWND h);
// Carries out a wanted activation when the window is on the screen and, under
// a window manager, taken in by it (the caller holds b.mu).
void ActivateWantedLocked(Backend& b, XWin& w, HWND h);
// The server's time arrived (a change on timeWindow): the activations that
// wait for a window manager are asked of it now.
void OnServerTime(Backend& b, Time time);
// A window manager framed a window of ours, or gave it back.
void OnReparentNotify(Backend& b, const XReparentEvent& e);
// Makes the asks of nothing that are due (see XWin::placeAsks); the
// milliseconds until the next, -1 when none is left.
int AskPlacesDue(Backend& b);
// Under XWayland, a window the compositor keeps (framed) asks anew until
// its place is known (the caller holds b.mu): after a move the program
// asked for, which the compositor may not make, and after one it handed to
// the compositor, which tells the window nothing of it.
void AskPlaceAgainLocked(Backend& b, XWin& w);
// Makes the reads of unframed windows' places that are due (see
// XWin::placeReads); the milliseconds until the next, -1 when none is left.
int ReadPlacesDue(Backend& b);
void OnFocusChange(Backend& b, const XFocusChangeEvent& e);
// A press on a window that holds pages, or on one of its pages: the keys go
// to the one pressed (the caller holds b.mu).
void FocusPressedLocked(Backend& b, HWND h);
// The mapped page of `h` under a point of the screen (the program's
// pixels), or `h` itself: a drag over a window offered to the window it
// holds there.
HWND PageAt(Backend& b, HWND h, POINT pt);

// ---- input (DisplayX11Input.cpp)
void OnButton(Backend& b, const XButtonEvent& e, bool press);
// A left press handed to the window's thread (WM_DISPLAY_PRESS), placed
// there: a move or size, or the press the window would have had.
BOOL PlaceDeferredPress(MSG* msg);
// The pointer entered or left a window of ours.
void OnCrossing(Backend& b, const XCrossingEvent& e);
// Takes the motions that directly follow off the queue first.
void OnMotion(Backend& b, XEvent& ev);
void OnKey(Backend& b, XKeyEvent& e, bool press);
// Event thread: a key no input context took (XFilterEvent said no) whose
// window has no context left; see DisplayX11Input.cpp.
void FilterOrphanKey(Backend& b, const XEvent& ev);
bool StartTracking(Backend& b, HWND h, LRESULT hit, int rootX, int rootY, Window xid);
// The input method of the locale (XMODIFIERS), when there is one; Start.
void OpenInputMethod(Backend& b);
// Stop, once the event thread has ended.
void CloseInputMethod(Backend& b);
// A new X window wants an input context; one that goes hands its context
// over to be destroyed (the caller holds b.mu).
void WantInputContextLocked(Backend& b, XWin& w);
void DropInputContextLocked(Backend& b, XWin& w);
// The caret came or moved in `h` (WE_CARET): its place is to be told to the
// input method of its top-level window (the caller holds b.mu).
void FollowCaretLocked(Backend& b, HWND h);
// Event thread, before it sleeps: makes and destroys the input contexts
// and tells the caret places that moved. Each of these waits for the input
// method's answer, and only the thread that reads the connection's events
// may wait so: another reader would take the answer first and leave the
// waiting thread hung. True when it talked to the input method: what came
// meanwhile is in Xlib's queue, to be drained before the thread sleeps.
bool ServeInputMethod(Backend& b);
// Event thread: the focus came to or left a window.
void FocusInputContextLocked(XWin& w, bool in);

// ---- clipboard (DisplayX11Clipboard.cpp)
void AnswerSelectionRequest(Backend& b, const XSelectionRequestEvent& r);
void ReadSelection(Backend& b, const XSelectionEvent& e);

// ---- drops (DisplayX11Drop.cpp)
bool IsXdndMessage(Backend& b, Atom type);
void HandleXdnd(Backend& b, const XClientMessageEvent& e, HWND h);
// The dropped data arrived (or the source could not give it).
void ReadDroppedData(Backend& b, const XSelectionEvent& e);

}  // namespace display::x11
