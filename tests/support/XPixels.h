#pragma once
// How a rectangle of a window looks on the X server: its pixels counted as
// dark (text), light (paper) or neither. Include it after the window kit's
// headers: it brings X11's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

struct Pixels {
  int dark = 0;   // text
  int light = 0;  // paper
  int total = 0;
};

// The rectangle x, y, width, height of X window `window` on `dpy`; all 0 when
// it cannot be read.
inline Pixels CountPixels(Display* dpy, unsigned long window, int x, int y, int width, int height) {
  Pixels p;
  XImage* image =
      XGetImage(dpy, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return p;
  for (int row = 0; row < image->height; ++row)
    for (int col = 0; col < image->width; ++col) {
      const unsigned long px = XGetPixel(image, col, row);
      const int sum = static_cast<int>(((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF));
      ++p.total;
      if (sum < 200) ++p.dark;
      if (sum > 720) ++p.light;
    }
  XDestroyImage(image);
  return p;
}

}  // namespace testsupport
