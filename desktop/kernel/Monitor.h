#pragma once
// Monitors and their work areas, and the maximise limits a window is asked
// for (WM_GETMINMAXINFO). One monitor: the screen the display layer reports
// (GetSystemMetrics). Its work area is the whole screen unless set apart
// (SetWorkArea: the display layer's, from a window manager that leaves its
// panels out, or a test's fake area). A maximised window covers the work
// area, or what its WM_GETMINMAXINFO answers (ShowWindow).
#include "kernel/Message.h"

struct HMONITOR__;
typedef HMONITOR__* HMONITOR;

enum : DWORD {
  MONITOR_DEFAULTTONULL = 0,
  MONITOR_DEFAULTTOPRIMARY = 1,
  MONITOR_DEFAULTTONEAREST = 2,
};

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
enum : DWORD { MONITORINFOF_PRIMARY = 1 };

// lParam of WM_GETMINMAXINFO.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

// The monitor a window or point lies on; with MONITOR_DEFAULTTONULL null
// when it lies on none, otherwise the (only) monitor.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR MonitorFromPoint(POINT pt, DWORD flags);
BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);

// Sets the work area (screen co-ordinates); an empty rectangle goes back to
// the whole screen.
void SetWorkArea(const RECT& rc);
