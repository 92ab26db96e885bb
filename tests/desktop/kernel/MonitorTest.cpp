// Monitors: one, the screen; its work area is the screen unless set apart.
#include <gtest/gtest.h>

#include "kernel/Monitor.h"

namespace {

// Places one window on a 1280 x 800 screen and one far off it, checks which lookups find the
// monitor, then changes the work area and reads it back through GetMonitorInfo.
TEST(Monitor, OneScreenAndASettableWorkArea) {
  SetScreenSize(1280, 800);
  HWND on = CreateWindowWithProc(&DefWindowProc, 0, L"on", WS_POPUP, 0, 100, 100, 50, 50, nullptr, nullptr);
  HWND off = CreateWindowWithProc(&DefWindowProc, 0, L"off", WS_POPUP, 0, 5000, 5000, 50, 50, nullptr, nullptr);
  HMONITOR primary = MonitorFromWindow(on, MONITOR_DEFAULTTONULL);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(MonitorFromWindow(off, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromWindow(off, MONITOR_DEFAULTTOPRIMARY), primary);
  EXPECT_EQ(MonitorFromWindow(nullptr, MONITOR_DEFAULTTONEAREST), primary);
  // The right and bottom edges are exclusive: x 1279 is the last column on the screen, and x 1280
  // is already off it.
  EXPECT_EQ(MonitorFromPoint(POINT{1279, 799}, MONITOR_DEFAULTTONULL), primary);
  EXPECT_EQ(MonitorFromPoint(POINT{1280, 10}, MONITOR_DEFAULTTONULL), nullptr);

  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ASSERT_TRUE(GetMonitorInfo(primary, &mi));
  EXPECT_EQ(mi.rcMonitor.right, 1280);
  EXPECT_EQ(mi.rcMonitor.bottom, 800);
  EXPECT_TRUE(EqualRect(&mi.rcWork, &mi.rcMonitor));
  EXPECT_EQ(mi.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));

  SetWorkArea(RECT{0, 28, 1280, 760});  // a panel above and below
  ASSERT_TRUE(GetMonitorInfo(primary, &mi));
  EXPECT_EQ(mi.rcWork.top, 28);
  EXPECT_EQ(mi.rcWork.bottom, 760);
  EXPECT_EQ(mi.rcMonitor.bottom, 800);
  // An empty rectangle clears the setting, so the work area's bottom goes from 760 back to the
  // screen's 800.
  SetWorkArea(RECT{0, 0, 0, 0});
  ASSERT_TRUE(GetMonitorInfo(primary, &mi));
  EXPECT_EQ(mi.rcWork.bottom, 800);
  EXPECT_FALSE(GetMonitorInfo(nullptr, &mi));
  DestroyWindow(on);
  DestroyWindow(off);
  // The screen size outlives this test, so it is left at 1920 x 1080 for later ones.
  SetScreenSize(1920, 1080);
}

}  // namespace
