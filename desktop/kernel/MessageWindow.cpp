// Window state of the message kernel: enable, show, rectangles, z-order,
// relations, focus and capture, painting.
#include <algorithm>
#include <optional>

#include "kernel/MessageInternal.h"
#include "kernel/Monitor.h"
#include "win32/Win32Error.h"

using namespace msgk;

// ====================================================================== state

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  // The flag changes under the registry lock, while the message and the hook wait until it is
  // released: a window procedure may call back into functions here that take the same
  // non-recursive mutex. The other setters of this file keep to the same order.
  std::shared_ptr<Window> w;
  bool wasDisabled = false;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lk(Reg().mu);
    w = FindLocked(hwnd);
    if (!w) return FALSE;
    wasDisabled = !w->enabled;
    changed = w->enabled != (enable != FALSE);
    w->enabled = enable != FALSE;
    SyncStyleLocked(*w);
  }
  if (changed) {
    Notify(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
    FireHook(hwnd, enable ? WE_ENABLED : WE_DISABLED);
  }
  // Reports the state before the call, not success: TRUE means the window was disabled. A missing
  // window gives FALSE as well.
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  return (w && w->enabled) ? TRUE : FALSE;
}

namespace {

// Where a top-level window goes when it is maximised: the work area of its
// monitor, or what its procedure answers to WM_GETMINMAXINFO (asked only on
// the window's own thread, as a message sent from elsewhere could wait on a
// thread that waits for this one).
RECT MaximizedRect(HWND hwnd, bool ownThread) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  GetMonitorInfo(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  MINMAXINFO info{};
  // The proposed position is relative to the monitor, not to the screen. With a monitor of
  // 0,0,1920,1080 and a work area starting at y 30, the position is 0,30 and the size 1920 by
  // 1050, which the last line turns into 0,30,1920,1080.
  info.ptMaxPosition = POINT{mi.rcWork.left - mi.rcMonitor.left, mi.rcWork.top - mi.rcMonitor.top};
  info.ptMaxSize = POINT{mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
  info.ptMaxTrackSize = POINT{mi.rcMonitor.right - mi.rcMonitor.left, mi.rcMonitor.bottom - mi.rcMonitor.top};
  // The procedure may overwrite the defaults filled in above; on another thread they stand as they
  // are.
  if (ownThread) CallProc(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const LONG left = mi.rcMonitor.left + info.ptMaxPosition.x, top = mi.rcMonitor.top + info.ptMaxPosition.y;
  // At least one pixel each way, so an answer of zero or less cannot produce an empty or inverted
  // rectangle.
  return RECT{left, top, left + std::max<LONG>(info.ptMaxSize.x, 1), top + std::max<LONG>(info.ptMaxSize.y, 1)};
}

}  // namespace

// Works in three steps: a first locked look at the window, the maximised rectangle worked out
// without the lock, then a second locked block that changes state and z-order together. Messages
// and hooks follow from the values saved there, so they describe this call even if a handler
// changes the window again. The answer is whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int cmd) {
  std::shared_ptr<Window> w;
  bool topLevel = false;
  {
    std::lock_guard<std::mutex> lk(Reg().mu);
    w = FindLocked(hwnd);
    if (!w) return FALSE;
    topLevel = !w->parent;
  }
  // Maximising moves a top-level window onto the work area and restoring
  // puts it back where it was: asked before the lock (the procedure may be
  // called).
  std::optional<RECT> maxRect;
  // IsZoomed and MaximizedRect both take the registry lock themselves, so calling them inside
  // either locked block would deadlock.
  if (cmd == SW_SHOWMAXIMIZED && topLevel && !IsZoomed(hwnd)) maxRect = MaximizedRect(hwnd, IsOwnThread(w));
  bool wasVisible = false;
  bool visible = false;
  int sizeState = -1;
  RECT rc{}, before{};
  {
    std::lock_guard<std::mutex> lk(Reg().mu);
    // Looked up again because the lock was free in between; the window may have been destroyed
    // meanwhile, even by its own WM_GETMINMAXINFO handler.
    w = FindLocked(hwnd);
    if (!w) return FALSE;
    wasVisible = w->visible;
    before = w->rect;
    const bool wasMin = w->minimized;
    const bool wasMax = w->maximized;
    switch (cmd) {
      case SW_HIDE:
        w->visible = false;
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        // A maximised window keeps its maximised place for its restore.
        w->visible = true;
        w->minimized = true;
        break;
      case SW_SHOWMAXIMIZED:
        w->visible = true;
        // A window that is both minimised and maximised already has its maximised rectangle, so
        // only the minimised flag is dropped for it. Child windows never get a maxRect and keep
        // their place.
        if (maxRect && !w->maximized) {
          if (!w->minimized) w->normalRect = w->rect;
          w->rect = *maxRect;
        }
        w->minimized = false;
        w->maximized = true;
        break;
      case SW_RESTORE:
        // From minimised back to what it was before; from maximised back to
        // its place before that.
        w->visible = true;
        // Minimised is undone first and alone. A window maximised and then minimised has both
        // flags set: one restore brings back the maximised window, a second one the normal
        // rectangle.
        if (w->minimized) {
          w->minimized = false;
        } else if (w->maximized) {
          w->maximized = false;
          if (!w->parent && !IsRectEmpty(&w->normalRect)) w->rect = w->normalRect;
        }
        break;
      default:
        w->visible = true;
        break;
    }
    visible = w->visible;
    // sizeState stays -1 unless one of the two flags changed, and -1 suppresses both the state
    // part of WM_SIZE and the WE_STATE hook. Minimised wins when both flags are set.
    if (w->minimized != wasMin || w->maximized != wasMax) {
      sizeState = w->minimized ? static_cast<int>(SIZE_MINIMIZED)
                               : (w->maximized ? static_cast<int>(SIZE_MAXIMIZED) : static_cast<int>(SIZE_RESTORED));
    }
    rc = w->rect;
    SyncStyleLocked(*w);
    // Only the step from hidden to visible raises a top-level window; showing a visible one again
    // leaves the z-order alone.
    if (visible && !wasVisible && !w->parent) {
      PlaceAtTopLocked(Reg().topLevel, hwnd);
      // A window shown after the windows it owns (a box made while its
      // owner was still hidden) comes up below them, never over them; and
      // it stays above its own owner (a topmost one included).
      LiftOwnedLocked(hwnd);
      if (w->owner) LiftOwnedLocked(w->owner);
    }
  }
  const bool moved = rc.left != before.left || rc.top != before.top;
  const bool sized =
      (rc.right - rc.left) != (before.right - before.left) || (rc.bottom - rc.top) != (before.bottom - before.top);
  if (visible != wasVisible) {
    Notify(w, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    FireHook(hwnd, visible ? WE_SHOWN : WE_HIDDEN);
    if (visible) InvalidateRect(hwnd, nullptr, TRUE);
  }
  // The message carries the address of a local structure, so it is delivered by a direct call on
  // the window's own thread, which ends before `wp` goes away.
  if ((moved || sized) && IsOwnThread(w)) {
    WINDOWPOS wp{hwnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_NOZORDER};
    CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  }
  if (moved) Notify(w, WM_MOVE, 0, MAKELPARAM(static_cast<unsigned>(rc.left), static_cast<unsigned>(rc.top)));
  // Minimising leaves the rectangle unchanged yet still sends WM_SIZE: a window of 300 by 200 gets
  // SIZE_MINIMIZED with 300 and 200.
  if (sizeState >= 0 || sized) {
    const int state = sizeState >= 0 ? sizeState : static_cast<int>(w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED);
    Notify(w, WM_SIZE, static_cast<WPARAM>(state),
           MAKELPARAM(static_cast<unsigned>(rc.right - rc.left), static_cast<unsigned>(rc.bottom - rc.top)));
  }
  if (moved || sized) {
    FireHook(hwnd, WE_MOVED);
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  if (sizeState >= 0) FireHook(hwnd, WE_STATE);
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) return FALSE;
  // The window's own flag is not enough: a visible child of a hidden parent is not visible. The
  // walk answers TRUE only on reaching a window without a parent, and a parent that can no longer
  // be found counts as hidden.
  while (w) {
    if (!w->visible) return FALSE;
    if (!w->parent) return TRUE;
    w = FindLocked(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  return (w && w->minimized) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  // A minimised window is not maximised, even when its restore maximises it.
  return (w && w->maximized && !w->minimized) ? TRUE : FALSE;
}

namespace {

// Screen position of a window's client origin.
POINT OriginLocked(const std::shared_ptr<Window>& w) {
  POINT p{w->rect.left, w->rect.top};
  auto cur = w;
  int depth = 0;
  while (cur->parent && depth++ < 64) {
    cur = FindLocked(cur->parent);
    if (!cur) break;
    p.x += cur->rect.left;
    p.y += cur->rect.top;
  }
  return p;
}

// The window's rectangle: where it is on the screen, or its client area
// from 0,0.
BOOL RectOf(HWND hwnd, RECT* rect, bool onScreen) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    FailWith(win32::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const POINT o = onScreen ? OriginLocked(w) : POINT{0, 0};
  *rect = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

// Moves `pt` by the window's origin on the screen, forward (+1) or back (-1).
BOOL ShiftByOrigin(HWND hwnd, POINT* pt, int sign) {
  if (!pt) return FALSE;
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) return FALSE;
  // For a window at 100,50 the client point 5,5 becomes 105,55 with sign +1, and -1 takes it back.
  // When the window is not found the point is left untouched.
  const POINT o = OriginLocked(w);
  pt->x += sign * o.x;
  pt->y += sign * o.y;
  return TRUE;
}

}  // namespace

BOOL GetWindowRect(HWND hwnd, RECT* rect) { return RectOf(hwnd, rect, true); }
BOOL GetClientRect(HWND hwnd, RECT* rect) { return RectOf(hwnd, rect, false); }
BOOL ClientToScreen(HWND hwnd, POINT* pt) { return ShiftByOrigin(hwnd, pt, 1); }
BOOL ScreenToClient(HWND hwnd, POINT* pt) { return ShiftByOrigin(hwnd, pt, -1); }

// Settles position, size and z-order in one locked block, then shows or hides, and sends messages
// last. A call that repeats the current rectangle sends no move or size message, so a handler that
// sets the same place again does not start a loop.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  std::shared_ptr<Window> w;
  bool moved = false;
  bool sized = false;
  bool zChanged = false;
  RECT rc{};
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.mu);
    w = FindLocked(hwnd);
    if (!w) {
      FailWith(win32::ERROR_INVALID_HANDLE);
      return FALSE;
    }
    RECT nr = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      const int width = nr.right - nr.left;
      const int height = nr.bottom - nr.top;
      // Moving keeps the old size, and the size step below then counts from the new corner: moving
      // to 50,60 and sizing to 200 by 100 gives 50,60,250,160.
      nr = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
      // Negative sizes become 0, so right and bottom never fall before left and top.
      nr.right = nr.left + std::max(cx, 0);
      nr.bottom = nr.top + std::max(cy, 0);
    }
    moved = nr.left != w->rect.left || nr.top != w->rect.top;
    sized = (nr.right - nr.left) != (w->rect.right - w->rect.left) ||
            (nr.bottom - nr.top) != (w->rect.bottom - w->rect.top);
    w->rect = nr;
    rc = nr;
    if (!(flags & SWP_NOZORDER)) {
      std::vector<HWND>* sib = SiblingsLocked(w);
      if (sib) {
        // Kept for comparison at the end, so that WE_ZORDER fires only when the order really
        // differs, whatever shuffling happens in between.
        const std::vector<HWND> before = *sib;
        if (insertAfter == HWND_TOPMOST) {
          // Only top-level windows get the topmost style; for a child the request just raises it
          // among its siblings.
          if (!w->parent) w->exStyle |= WS_EX_TOPMOST;
          PlaceAtTopLocked(*sib, hwnd);
        } else if (insertAfter == HWND_NOTOPMOST) {
          w->exStyle &= ~WS_EX_TOPMOST;
          PlaceAtTopLocked(*sib, hwnd);
        } else if (insertAfter == HWND_TOP) {
          PlaceAtTopLocked(*sib, hwnd);
        } else if (insertAfter == HWND_BOTTOM) {
          w->exStyle &= ~WS_EX_TOPMOST;
          // The list runs from top to bottom, so the end of it is the lowest place. Removing the
          // handle first keeps it in the list once.
          sib->erase(std::remove(sib->begin(), sib->end(), hwnd), sib->end());
          sib->push_back(hwnd);
        } else if (insertAfter != hwnd) {
          // Searched before anything is removed, so an insertAfter that is not a sibling leaves
          // the order alone. The second search is needed because the erase may shift the elements:
          // in A, B, C, putting A after C means finding C again in B, C.
          auto pos = std::find(sib->begin(), sib->end(), insertAfter);
          if (pos != sib->end()) {
            sib->erase(std::remove(sib->begin(), sib->end(), hwnd), sib->end());
            pos = std::find(sib->begin(), sib->end(), insertAfter);
            sib->insert(pos + 1, hwnd);
          }
        }
        if (!w->parent) {
          // Owned windows stay above their owner, wherever a call puts one
          // of them (after its owner, at the bottom) or the owner.
          LiftOwnedLocked(hwnd);
          if (w->owner) LiftOwnedLocked(w->owner);
        }
        zChanged = before != *sib;
      }
    }
  }
  // ShowWindow takes the registry lock itself, so it can be called only after the block above has
  // ended. It also sends its own messages, ahead of those for the move.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if ((moved || sized) && IsOwnThread(w)) {
    WINDOWPOS wp{hwnd, insertAfter, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, flags};
    CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  }
  if (moved) Notify(w, WM_MOVE, 0, MAKELPARAM(static_cast<unsigned>(rc.left), static_cast<unsigned>(rc.top)));
  if (sized) {
    Notify(w, WM_SIZE, SIZE_RESTORED,
           MAKELPARAM(static_cast<unsigned>(rc.right - rc.left), static_cast<unsigned>(rc.bottom - rc.top)));
    // A change of size repaints the whole client area unless SWP_NOREDRAW is given; a plain move
    // invalidates nothing.
    if (!(flags & SWP_NOREDRAW)) InvalidateRect(hwnd, nullptr, TRUE);
  }
  if (moved || sized) FireHook(hwnd, WE_MOVED);
  if (zChanged) FireHook(hwnd, WE_ZORDER);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // The null insertAfter has no effect, since SWP_NOZORDER skips the z-order step.
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : UINT{SWP_NOREDRAW}));
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HWND GetWindow(HWND hwnd, UINT cmd) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) return nullptr;
  // Owner and child come from the window itself and are answered before the sibling list is
  // needed.
  if (cmd == GW_OWNER) return w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  std::vector<HWND>* sib = SiblingsLocked(w);
  if (!sib || sib->empty()) return nullptr;
  switch (cmd) {
    case GW_HWNDFIRST:
      return sib->front();
    case GW_HWNDLAST:
      return sib->back();
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      auto it = std::find(sib->begin(), sib->end(), hwnd);
      if (it == sib->end()) return nullptr;
      // Next means one place lower in the z-order and previous one higher; either end of the list
      // answers null.
      if (cmd == GW_HWNDNEXT) return (it + 1 == sib->end()) ? nullptr : *(it + 1);
      return it == sib->begin() ? nullptr : *(it - 1);
    }
    default:
      return nullptr;
  }
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) return nullptr;
  // A top-level window answers its owner here, whereas GetAncestor with GA_PARENT answers the
  // parent alone.
  return w->parent ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND newParent) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(child);
  if (!w || child == newParent) return nullptr;
  // Refuses a new parent that lies below the child, as that would close the parent chain into a
  // ring. Null also comes back from a successful call when the window had no parent before.
  if (newParent && (!FindLocked(newParent) || IsChildLocked(child, newParent))) return nullptr;
  HWND old = w->parent;
  // The old list has to be left before the parent changes, or the handle would stay among its
  // former siblings. The rectangle is not converted: the same numbers count from the new parent's
  // origin afterwards.
  std::vector<HWND>* sib = SiblingsLocked(w);
  if (sib) sib->erase(std::remove(sib->begin(), sib->end(), child), sib->end());
  w->parent = newParent;
  if (newParent) {
    w->style |= WS_CHILD;
    auto p = FindLocked(newParent);
    // The front of the list is the top, so the window arrives above its new siblings.
    p->children.insert(p->children.begin(), child);
  } else {
    w->style &= ~WS_CHILD;
    PlaceAtTopLocked(Reg().topLevel, child);
  }
  return old;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent;
  int depth = 0;
  // Climbs to the top-level window, which is the window itself when it has no parent. GA_ROOTOWNER
  // goes on from there along the owners, with `depth` carried over so that both walks share one
  // limit.
  while (w->parent && depth++ < 64) {
    auto p = FindLocked(w->parent);
    if (!p) break;
    w = p;
  }
  if (flags == GA_ROOTOWNER) {
    while (w->owner && depth++ < 128) {
      auto o = FindLocked(w->owner);
      if (!o) break;
      w = o;
    }
  }
  return w->h;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  return IsChildLocked(parent, hwnd) ? TRUE : FALSE;
}

std::vector<HWND> EnumTopLevelWindows() {
  std::lock_guard<std::mutex> lk(Reg().mu);
  // Returned as a copy, so the caller can walk it without the lock; a window in it may be
  // destroyed by then.
  return Reg().topLevel;
}

std::vector<HWND> EnumChildWindowsList(HWND parent) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(parent);
  return w ? w->children : std::vector<HWND>();
}

namespace {

// Swaps one of the process-wide window slots and reports the old value.
HWND SwapSlot(HWND Registry::*slot, HWND hwnd, bool mustExist, bool* ok) {
  // The check and the swap share one lock, so the window cannot leave the registry between them.
  // `ok` tells a refused handle from an empty slot, as both answer null; a null `hwnd` is accepted
  // and clears the slot.
  std::lock_guard<std::mutex> lk(Reg().mu);
  *ok = !mustExist || !hwnd || FindLocked(hwnd);
  if (!*ok) return nullptr;
  HWND old = Reg().*slot;
  Reg().*slot = hwnd;
  return old;
}

HWND ReadSlot(HWND Registry::*slot) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  return Reg().*slot;
}

}  // namespace

HWND SetFocus(HWND hwnd) {
  bool ok = false;
  // The slot changes before either message goes out, so GetFocus no longer names the old window by
  // the time WM_KILLFOCUS is sent. The loser is told first, each message naming the other window,
  // and setting the same focus again sends nothing.
  HWND old = SwapSlot(&Registry::focus, hwnd, true, &ok);
  if (!ok) return nullptr;
  if (old == hwnd) return old;
  if (old) Notify(Find(old), WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) Notify(Find(hwnd), WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return ReadSlot(&Registry::focus); }

HWND SetActiveWindow(HWND hwnd) {
  bool ok = false;
  HWND old = SwapSlot(&Registry::active, hwnd, true, &ok);
  // A refused handle leaves `old` null, so this returns null for it; activating the active window
  // again is silent.
  if (!ok || old == hwnd) return old;
  if (old) Notify(Find(old), WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  if (hwnd) Notify(Find(hwnd), WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  return old;
}

HWND GetActiveWindow() { return ReadSlot(&Registry::active); }

BOOL SetForegroundWindow(HWND hwnd) {
  bool ok = false;
  SwapSlot(&Registry::foreground, hwnd, true, &ok);
  if (!ok || !hwnd) return FALSE;
  // The slot keeps the window that was named, which may be a child, but raising and activation
  // concern the top-level window and go to its root.
  HWND root = GetAncestor(hwnd, GA_ROOT);
  BringWindowToTop(root);
  SetActiveWindow(root);
  // The display brings it over other programs' windows and gives it the keys.
  FireHook(root, WE_FOREGROUND);
  return TRUE;
}

HWND GetForegroundWindow() { return ReadSlot(&Registry::foreground); }

HWND SetCapture(HWND hwnd) {
  bool ok = false;
  HWND old = SwapSlot(&Registry::capture, hwnd, true, &ok);
  // lParam names the new holder. Capturing again with the same window sends nothing.
  if (ok && old && old != hwnd) Notify(Find(old), WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  bool ok = false;
  // Null needs no existence check, so `ok` is not looked at; without a holder nobody is notified.
  HWND old = SwapSlot(&Registry::capture, nullptr, false, &ok);
  if (old) Notify(Find(old), WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return ReadSlot(&Registry::capture); }

// ====================================================================== painting

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
  std::shared_ptr<Window> w;
  RECT area{};
  {
    std::lock_guard<std::mutex> lk(Reg().mu);
    w = FindLocked(hwnd);
    if (!w) return FALSE;
    // The area is kept in client co-ordinates and clipped to the client area; a null `rect` means
    // all of it.
    const RECT client{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    if (rect) {
      IntersectRect(&area, rect, &client);
    } else {
      area = client;
    }
  }
  // The registry lock is released before the queue lock is taken, so the two are not nested here.
  // The window may go in that gap, which is why the queue is asked again whether it is alive and
  // still has the window.
  auto& q = w->queue;
  {
    std::lock_guard<std::mutex> lk(q->mu);
    if (!q->alive || !q->windows.count(hwnd)) return FALSE;
    auto it = q->invalid.find(hwnd);
    if (it == q->invalid.end()) {
      q->invalid[hwnd] = area;
    } else {
      // One rectangle is kept per window, so several calls before a paint merge into a single
      // pending entry.
      it->second = UnionOf(it->second, area);
    }
    // Counted under the queue lock, before the notify, so a thread about to wait on the queue
    // cannot miss the change.
    ++q->changes;
  }
  q->cv.notify_all();
  FireHook(hwnd, WE_INVALIDATED);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  auto& q = w->queue;
  std::lock_guard<std::mutex> lk(q->mu);
  auto it = q->invalid.find(hwnd);
  if (it == q->invalid.end()) return TRUE;
  if (!rect) {
    q->invalid.erase(it);
    return TRUE;
  }
  const RECT& inv = it->second;
  // A single rectangle cannot have a hole, so it is dropped only when covered completely. With
  // 0,0,100,100 pending, validating 0,0,100,50 leaves all of it pending and still answers TRUE.
  if (rect->left <= inv.left && rect->top <= inv.top && rect->right >= inv.right && rect->bottom >= inv.bottom)
    q->invalid.erase(it);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  auto& q = w->queue;
  std::lock_guard<std::mutex> lk(q->mu);
  auto it = q->invalid.find(hwnd);
  bool pending = it != q->invalid.end();
  RECT r{0, 0, 0, 0};
  if (pending) {
    r = it->second;
  } else {
    // UpdateWindow takes the area out of `invalid` before it calls WM_PAINT, so a handler that
    // asks while painting finds it here. A newly pending area goes first.
    auto lp = q->lastPaint.find(hwnd);
    if (lp != q->lastPaint.end()) r = lp->second;
  }
  if (rect) *rect = r;
  return (r.right > r.left && r.bottom > r.top) ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  auto w = Find(hwnd);
  // The procedure is called directly below, which is done only on the window's own thread; other
  // threads get FALSE.
  if (!w || !IsOwnThread(w)) return FALSE;
  bool paint = false;
  {
    auto& q = w->queue;
    std::lock_guard<std::mutex> lk(q->mu);
    auto it = q->invalid.find(hwnd);
    if (it != q->invalid.end()) {
      // The entry is saved and erased before the call, so an area the handler invalidates while
      // painting stays pending for the next paint.
      q->lastPaint[hwnd] = it->second;
      q->invalid.erase(it);
      paint = true;
    }
  }
  // Called without the queue lock, because a paint handler may use GetUpdateRect or
  // InvalidateRect, which take it.
  if (paint) CallProc(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}
