#pragma once
// The desktop's scale: how many of the screen's pixels one pixel of the
// program takes (1 on a 96-dpi desktop, 2 at 192 dpi).
//
// The program's own co-ordinates stay those of a 96-dpi screen whatever the
// desktop: window rectangles, the skins' sizes and margins, font sizes, the
// points of mouse messages and everything stored. The display layer alone
// meets the screen's pixels: it multiplies a window's place and size on the
// way to the X server and divides the server's input back (Display.h), and
// the window library paints into surfaces of the screen's pixels with the
// scale applied to the drawing, so every control keeps drawing in the
// program's pixels.
//
// Where the scale comes from, first found first:
//  - an explicit setting (SetScale: the program's config.ini, or a test);
//  - the desktop's Xft.dpi in the X resources (RESOURCE_MANAGER on the root
//    window, as desktops and xrdb set it), read when the display starts;
//  - GDK_SCALE times GDK_DPI_SCALE from the environment, likewise;
//  - else 1. Headless (no display) only an explicit setting counts.
// A desktop's value is taken to the nearest eighth, so a screen of 98 dpi
// stays at 96; scales stay between 1 and 4: the program's pixels are the
// smallest it draws.
//
// Any thread. The scale is meant to be set before the first window shows:
// windows already on the screen keep the size they were given.
#include <string>

namespace display {

constexpr double kMinScale = 1.0;
constexpr double kMaxScale = 4.0;

// The scale windows are shown and painted at now.
double Scale();
// An explicit scale (kMinScale to kMaxScale); 0, or anything out of range,
// goes back to the desktop's.
void SetScale(double scale);
// The desktop's scale as the display layer found it at its start (1 when it
// stops).
void SetDesktopScale(double scale);

// The desktop's scale from the text of the X resources (RESOURCE_MANAGER;
// empty when there are none) and the values of GDK_SCALE and GDK_DPI_SCALE
// (null when unset). 1 when none of them names one.
double DesktopScale(const std::string& resources, const char* gdkScale, const char* gdkDpiScale);

// A co-ordinate or length of the program in the screen's pixels, to the
// nearest pixel: at Scale(), or at a scale of its own.
int ToDevice(int value);
int ToDevice(int value, double scale);

}  // namespace display
