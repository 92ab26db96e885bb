// The display layer over Xlib: the program's pixels and the screen's
// (Scale.h). Every place and size the layer hands the server and every
// point, size and area the server reports passes through here, and nowhere
// else is the scale applied: the rest of the layer speaks the program's
// pixels to the kernel and the screen's to the server.
#include "DisplayX11Internal.h"

#include <algorithm>
#include <cmath>

namespace display::x11 {

namespace {

// How far into a length of the program (`length` of its pixels, drawn on
// ToDevice(length) of the screen's) a point `device` pixels in lies. The
// window library stretches its paint over exactly that many pixels
// (CSurfaceUI), so a point maps to the program's pixel drawn under it.
int AlongLength(int device, int length, double scale) {
  const int deviceLength = ToDevice(length, scale);
  const double ratio = length > 0 && deviceLength > 0 ? static_cast<double>(length) / deviceLength : 1.0 / scale;
  return static_cast<int>(std::floor(device * ratio));
}

LONG Back(int device, double scale) { return static_cast<LONG>(std::lround(device / scale)); }

// The program's length whose screen length covers `device` pixels: the
// least one ToDevice takes to that many or more. A window manager sizes in
// the screen's pixels, and at a scale such as 1.75 some of its lengths are
// no program length's (846 lies between 483's 845 and 484's 847): the
// window's paint then reaches its last pixel, and at most one falls past it.
// A length ToDevice made comes back as the length it was made of.
LONG Covering(int device, double scale) {
  return std::max<LONG>(0, static_cast<LONG>(std::ceil((device - 0.5) / scale - 1e-9)));
}

}  // namespace

DeviceRect ToDeviceRect(const RECT& rc) {
  const double scale = Scale();
  DeviceRect d;
  d.x = ToDevice(rc.left, scale);
  d.y = ToDevice(rc.top, scale);
  d.width = static_cast<unsigned>(std::max(1, ToDevice(rc.right - rc.left, scale)));
  d.height = static_cast<unsigned>(std::max(1, ToDevice(rc.bottom - rc.top, scale)));
  return d;
}

RECT FromDeviceRect(int x, int y, int width, int height) {
  const double scale = Scale();
  RECT rc{Back(x, scale), Back(y, scale), 0, 0};
  rc.right = rc.left + Covering(width, scale);
  rc.bottom = rc.top + Covering(height, scale);
  return rc;
}

POINT ClientPoint(HWND h, int x, int y) {
  RECT rc{};
  GetWindowRect(h, &rc);
  const double scale = Scale();
  return POINT{AlongLength(x, rc.right - rc.left, scale), AlongLength(y, rc.bottom - rc.top, scale)};
}

RECT ClientArea(HWND h, int x, int y, int width, int height) {
  RECT rc{};
  GetWindowRect(h, &rc);
  const double scale = Scale();
  const int w = rc.right - rc.left, hgt = rc.bottom - rc.top;
  // Every pixel of the program that the area touches.
  return RECT{AlongLength(x, w, scale), AlongLength(y, hgt, scale), AlongLength(x + width - 1, w, scale) + 1,
              AlongLength(y + height - 1, hgt, scale) + 1};
}

POINT RootPoint(int x, int y) {
  const double scale = Scale();
  return POINT{static_cast<LONG>(std::floor(x / scale)), static_cast<LONG>(std::floor(y / scale))};
}

POINT DevicePoint(int x, int y) {
  const double scale = Scale();
  return POINT{ToDevice(x, scale), ToDevice(y, scale)};
}

int ProgramLength(int device) { return Back(device, Scale()); }

RECT ProgramArea(int x, int y, int width, int height) {
  // Inwards: the area holds no pixel of the program that is not all inside it.
  const double scale = Scale();
  return RECT{static_cast<LONG>(std::ceil(x / scale)), static_cast<LONG>(std::ceil(y / scale)),
              static_cast<LONG>(std::floor((x + width) / scale)), static_cast<LONG>(std::floor((y + height) / scale))};
}

}  // namespace display::x11
