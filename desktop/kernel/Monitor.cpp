/*
 * Answers monitor questions for a single screen, whose size is read from GetSystemMetrics at each
 * call. The lookups test a window or point against that screen and hand out one fixed handle, the
 * only one GetMonitorInfo accepts. SetWorkArea and GetMonitorInfo share the work area under a
 * mutex of its own.
 */
#include "kernel/Monitor.h"

#include <mutex>

namespace {

std::mutex g_mu;
RECT g_work{0, 0, 0, 0};

RECT ScreenRect() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

HMONITOR ThePrimary() { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(1)); }

bool Overlaps(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT rc{};
  if (IsWindow(hwnd) && GetWindowRect(hwnd, &rc)) {
    // Overlaps is strict, so a width of 0 at x 5 is widened to 5..6.
    if (rc.right == rc.left) ++rc.right;  // a window without size still lies somewhere
    if (rc.bottom == rc.top) ++rc.bottom;
    if (Overlaps(rc, ScreenRect())) return ThePrimary();
  }
  return flags == MONITOR_DEFAULTTONULL ? nullptr : ThePrimary();
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
  RECT screen = ScreenRect();
  if (PtInRect(&screen, pt)) return ThePrimary();
  return flags == MONITOR_DEFAULTTONULL ? nullptr : ThePrimary();
}

BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  if (monitor != ThePrimary() || info == nullptr) return FALSE;
  info->rcMonitor = ScreenRect();
  {
    std::lock_guard<std::mutex> lk(g_mu);
    info->rcWork = IsRectEmpty(&g_work) ? info->rcMonitor : g_work;
  }
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

void SetWorkArea(const RECT& rc) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_work = rc;
}
