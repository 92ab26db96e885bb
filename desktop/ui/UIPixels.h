#pragma once
// Drawing at the desktop's scale. A window paints in the program's pixels on
// a Cairo context whose user space is stretched over the screen's pixels
// (CSurfaceUI). At a scale of 1 every helper here leaves the drawing exactly
// as it was; at another scale rectangles are moved to whole screen pixels,
// so parts that meet leave no seam, a frame keeps one width all round and a
// one-pixel line stays one sharp line, and pictures drawn larger than their
// pixels are smoothed rather than blocky.
#include "ui/UIDefs.h"

typedef struct _cairo cairo_t;

namespace DuiLib {

// How many of the context's device pixels one unit of its user space spans
// (the larger of the two directions).
double DeviceScale(cairo_t* cr);

// A rectangle of user space whose edges lie on device pixel edges.
struct TSnappedRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
};
// rc with each edge moved to the nearest device pixel edge.
TSnappedRect SnapToDevice(cairo_t* cr, const RECT& rc);
TSnappedRect SnapToDevice(cairo_t* cr, double left, double top, double right, double bottom);
// A width of `size` user units in whole device pixels (at least one), back
// in user units.
double SnapWidth(cairo_t* cr, int size);

// Adds the snapped rectangle to the path.
void SnappedRectangle(cairo_t* cr, const RECT& rc);
// Clips to the snapped rectangle.
void ClipToRect(cairo_t* cr, const RECT& rc);

// Whether a picture drawn at (sx, sy) of its pixels per user unit lands on
// the device one pixel to one: then it is copied exactly, otherwise smoothed.
bool LandsOnePixelToOne(cairo_t* cr, double sx, double sy);

}  // namespace DuiLib
