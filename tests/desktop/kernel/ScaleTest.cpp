// The desktop's scale: Xft.dpi of the X resources first, then GDK_SCALE and
// GDK_DPI_SCALE, then 96 dpi; an explicit setting over all of them.
#include <gtest/gtest.h>

#include "kernel/Scale.h"

namespace {

TEST(DesktopScale, XResourcesFirstThenTheToolkitsVariablesThen96Dpi) {
  struct Case {
    const char* resources;
    const char* gdkScale;
    const char* gdkDpiScale;
    double scale;
  };
  const Case cases[] = {
      // Xft.dpi as desktops and xrdb write it, among other resources.
      {"Xcursor.size:\t24\nXft.dpi:\t192\nXft.antialias:\t1\n", nullptr, nullptr, 2.0},
      {"Xft.dpi: 144\n", nullptr, nullptr, 1.5},
      {"Xft.dpi:\t120\n", nullptr, nullptr, 1.25},
      {"Xft.dpi:\t168.0\n", nullptr, nullptr, 1.75},
      {"Xft*dpi:\t192\n", nullptr, nullptr, 2.0},
      // The resources win over the toolkit's variables.
      {"Xft.dpi:\t96\n", "2", nullptr, 1.0},
      {"Xft.dpi:\t144\n", "2", "1.5", 1.5},
      // No Xft.dpi: GDK_SCALE times GDK_DPI_SCALE.
      {"Xcursor.size:\t24\n", "2", nullptr, 2.0},
      {"", "1", "1.5", 1.5},
      {"", "2", "0.75", 1.5},
      {"", nullptr, "1.25", 1.25},
      // Nothing, or nothing usable: 96 dpi.
      {"", nullptr, nullptr, 1.0},
      {"Xft.dpi:\tlarge\n", "two", "", 1.0},
      {"Xft.dpi:\t-192\n", "0", nullptr, 1.0},
      {"Xft.dpiX:\t192\nmy.Xft.dpi:\t192\n", nullptr, nullptr, 1.0},
      // A screen a little off 96 dpi stays at 96; to the nearest eighth
      // otherwise; never below 1 nor above 4.
      {"Xft.dpi:\t98\n", nullptr, nullptr, 1.0},
      {"Xft.dpi:\t106\n", nullptr, nullptr, 1.125},
      {"Xft.dpi:\t72\n", nullptr, nullptr, 1.0},
      {"Xft.dpi:\t960\n", nullptr, nullptr, 4.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(display::DesktopScale(c.resources, c.gdkScale, c.gdkDpiScale), c.scale)
        << "resources \"" << c.resources << "\", GDK_SCALE " << (c.gdkScale ? c.gdkScale : "unset")
        << ", GDK_DPI_SCALE " << (c.gdkDpiScale ? c.gdkDpiScale : "unset");
  }
}

TEST(DesktopScale, AnExplicitSettingOverridesTheDesktopsUntilCleared) {
  display::SetDesktopScale(2.0);
  EXPECT_DOUBLE_EQ(display::Scale(), 2.0);
  display::SetScale(1.5);
  EXPECT_DOUBLE_EQ(display::Scale(), 1.5);
  EXPECT_EQ(display::ToDevice(1040), 1560);
  EXPECT_EQ(display::ToDevice(333), 500);  // 499.5, to the nearest
  display::SetScale(1.0);                  // 96 dpi on a 192-dpi desktop
  EXPECT_DOUBLE_EQ(display::Scale(), 1.0);
  display::SetScale(0);
  EXPECT_DOUBLE_EQ(display::Scale(), 2.0);
  display::SetScale(9);  // out of range: the desktop's
  EXPECT_DOUBLE_EQ(display::Scale(), 2.0);
  display::SetDesktopScale(1.0);
  EXPECT_DOUBLE_EQ(display::Scale(), 1.0);
}

}  // namespace
