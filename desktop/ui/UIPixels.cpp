/*
 * Maps rectangles and line widths from a Cairo context's user space onto whole device pixels, so
 * that the painting code can fill, clip and draw lines sharply at any desktop scale; everything is
 * derived from the context's current transformation on each call.
 */
#include "ui/UIPixels.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace DuiLib {

namespace {

// Device pixels per user unit across and down.
void DeviceScales(cairo_t* cr, double& across, double& down) {
  // Measures a unit step by its length, not its x alone, so a rotated context works too.
  double x = 1, y = 0;
  cairo_user_to_device_distance(cr, &x, &y);
  across = std::hypot(x, y);
  x = 0;
  y = 1;
  cairo_user_to_device_distance(cr, &x, &y);
  down = std::hypot(x, y);
}

}  // namespace

double DeviceScale(cairo_t* cr) {
  double across = 1, down = 1;
  DeviceScales(cr, across, down);
  return std::max(across, down);
}

TSnappedRect SnapToDevice(cairo_t* cr, double left, double top, double right, double bottom) {
  // Two opposite corners are rounded in device space and taken back, so rectangles sharing an edge
  // still share it.
  cairo_user_to_device(cr, &left, &top);
  cairo_user_to_device(cr, &right, &bottom);
  left = std::round(left);
  top = std::round(top);
  right = std::round(right);
  bottom = std::round(bottom);
  cairo_device_to_user(cr, &left, &top);
  cairo_device_to_user(cr, &right, &bottom);
  return TSnappedRect{left, top, right, bottom};
}

TSnappedRect SnapToDevice(cairo_t* cr, const RECT& rc) {
  return SnapToDevice(cr, rc.left, rc.top, rc.right, rc.bottom);
}

double SnapWidth(cairo_t* cr, int size) {
  const double scale = DeviceScale(cr);
  // At scale 1.5 a width of 1 becomes round(1.5) = 2 pixels, or 1.333 units.
  return std::max(1.0, std::round(size * scale)) / scale;
}

void SnappedRectangle(cairo_t* cr, const RECT& rc) {
  const TSnappedRect r = SnapToDevice(cr, rc);
  cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
}

void ClipToRect(cairo_t* cr, const RECT& rc) {
  SnappedRectangle(cr, rc);
  cairo_clip(cr);
}

bool LandsOnePixelToOne(cairo_t* cr, double sx, double sy) {
  double across = 1, down = 1;
  DeviceScales(cr, across, down);
  return std::fabs(sx * across - 1.0) < 1e-9 && std::fabs(sy * down - 1.0) < 1e-9;
}

}  // namespace DuiLib
