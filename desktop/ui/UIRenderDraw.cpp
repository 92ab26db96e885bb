// Drawing primitives of the render engine: colours, gradients, lines, frames
// with round corners, and skin images with their image-string modifiers.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>

#include "StringHelper.h"
#include "ui/UIManager.h"
#include "ui/UIPixels.h"
#include "ui/UIRender.h"

namespace DuiLib {

namespace {

// Paints solid colours, gradients, lines, frames and nine-slice images onto a Cairo context, and
// measures caret offsets through DrawText. An image string is parsed, merged with its modifiers
// and resolved to a cached surface by DrawImageString; DrawImage then cuts it into nine parts, and
// DrawSlice paints each one. Callers give rectangles in the program's pixels, which most
// primitives move onto device pixel edges before filling. The drawing functions bracket their
// changes with cairo_save and cairo_restore, so colour, matrix, clip and fill rule do not leak
// into the caller's context.
void SourceColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

// Looks at the alpha byte alone: 0x00FFFFFF counts as invisible, 0x01000000 as visible.
bool Visible(uint32_t argb) { return (argb >> 24) != 0; }

// Returned as double so that halving an odd side keeps its fraction: a width of 5 gives a radius
// limit of 2.5.
double W(const RECT& rc) { return rc.right - rc.left; }
double H(const RECT& rc) { return rc.bottom - rc.top; }

// One slice: source part (sx, sy, sw, sh, in the image's pixels) of the
// image into the destination box (the program's pixels, its edges on whole
// device pixels). `density`: the image's pixels per pixel of the program (a
// larger image made for high-density screens has 2).
void DrawSlice(cairo_t* cr, cairo_surface_t* image, double sx, double sy, double sw, double sh, const TSnappedRect& d,
               double alpha, bool xtiled, bool ytiled, int density) {
  const double dw = d.Width(), dh = d.Height();
  // Corner margins of 0 give slices without width or height. They end here, before the divisions
  // by sw and sh below.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // The sub-surface confines sampling to this slice: repeating tiles this part alone, and
  // smoothing does not pull in pixels of the neighbouring slices.
  cairo_surface_t* part = cairo_surface_create_for_rectangle(image, sx, sy, sw, sh);
  cairo_save(cr);
  // The clip is set while the matrix is still the caller's, because d is in the program's pixels.
  // After the translate and scale below, the same numbers would mean another box.
  cairo_rectangle(cr, d.left, d.top, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, d.left, d.top);
  // A stretched axis fits the part to the box: 10 source pixels into a box of 50 give 5. A tiled
  // axis keeps the natural size: at density 2 the factor is 0.5, so a 20-pixel tile covers 10
  // program pixels.
  double scaleX = xtiled ? 1.0 / density : dw / sw;
  double scaleY = ytiled ? 1.0 / density : dh / sh;
  cairo_scale(cr, scaleX, scaleY);
  // Cairo fixes a source to the matrix in force when it is set, so this has to follow the
  // translate and scale.
  cairo_set_source_surface(cr, part, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  // Repeat works on both axes, but an axis that is not tiled is scaled to fill the box exactly
  // once, so no second copy shows there. Pad makes smoothing at the border reuse the edge pixels
  // instead of blending with transparency.
  cairo_pattern_set_extend(pattern, (xtiled || ytiled) ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
  // Pixels that land one to one are copied; any other size is smoothed.
  const bool exact = LandsOnePixelToOne(cr, 1.0, 1.0);
  cairo_pattern_set_filter(pattern, exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  if (alpha >= 1.0)
    cairo_paint(cr);
  else
    cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  // Drops this function's own reference; the pattern holds one of its own for as long as it needs
  // the surface.
  cairo_surface_destroy(part);
}

}  // namespace

void CRenderEngine::DrawColor(cairo_t* cr, const RECT& rc, uint32_t color) {
  if (cr == nullptr || !Visible(color) || IsRectEmptyUI(rc)) return;
  cairo_save(cr);
  SourceColor(cr, color);
  SnappedRectangle(cr, rc);
  cairo_fill(cr);
  cairo_restore(cr);
}

void CRenderEngine::DrawGradient(cairo_t* cr, const RECT& rc, uint32_t c1, uint32_t c2, bool vertical) {
  // No test for invisible colours here: a gradient may fade from or to a fully transparent end.
  if (cr == nullptr || IsRectEmptyUI(rc)) return;
  cairo_pattern_t* g = vertical ? cairo_pattern_create_linear(0, rc.top, 0, rc.bottom)
                                : cairo_pattern_create_linear(rc.left, 0, rc.right, 0);
  // Stops take unpremultiplied components, so the ARGB bytes are only divided by 255.
  auto stop = [g](double at, uint32_t c) {
    cairo_pattern_add_color_stop_rgba(g, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                      ((c >> 24) & 0xFF) / 255.0);
  };
  stop(0, c1);
  stop(1, c2);
  cairo_save(cr);
  cairo_set_source(cr, g);
  SnappedRectangle(cr, rc);
  cairo_fill(cr);
  cairo_restore(cr);
  // cairo_set_source took its own reference, so the one from the create call is released here.
  cairo_pattern_destroy(g);
}

void CRenderEngine::DrawLine(cairo_t* cr, const RECT& rc, int size, uint32_t color) {
  // An empty rectangle is not refused, since a horizontal or vertical line has top == bottom or
  // left == right.
  if (cr == nullptr || !Visible(color) || size <= 0) return;
  cairo_save(cr);
  SourceColor(cr, color);
  // In device pixels: the pen as many whole pixels wide as the size at the
  // scale (one at least), its ends on pixel edges.
  const TSnappedRect ends = SnapToDevice(cr, rc);
  double x0 = ends.left, y0 = ends.top, x1 = ends.right, y1 = ends.bottom;
  // The end points and the pen width must be worked out before the identity matrix is set, as both
  // depend on the caller's matrix. From then on all coordinates are device pixels.
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  const int width = static_cast<int>(std::lround(SnapWidth(cr, size) * DeviceScale(cr)));
  cairo_identity_matrix(cr);
  cairo_set_line_width(cr, width);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Centre the pen on the pixel row/column so one-pixel lines stay crisp.
  double off = (width % 2) != 0 ? 0.5 : 0.0;
  // The half-pixel shift goes across the line only. A pen 1 wide on row 10 is centred at 10.5 and
  // covers just that row; a pen 2 wide at 10 covers rows 9 and 10 without a shift.
  bool horizontal = rc.top == rc.bottom;
  bool vertical = rc.left == rc.right;
  cairo_move_to(cr, x0 + (vertical ? off : 0), y0 + (horizontal ? off : 0));
  cairo_line_to(cr, x1 + (vertical ? off : 0), y1 + (horizontal ? off : 0));
  cairo_stroke(cr);
  cairo_restore(cr);
}

void CRenderEngine::DrawRect(cairo_t* cr, const RECT& rc, int size, uint32_t color) {
  if (cr == nullptr || !Visible(color) || size <= 0 || IsRectEmptyUI(rc)) return;
  cairo_save(cr);
  SourceColor(cr, color);
  // The frame is the rectangle less its inside: exact pixels, no
  // antialiasing, as many whole device pixels wide on every side.
  const TSnappedRect r = SnapToDevice(cr, rc);
  const double inset = SnapWidth(cr, size);
  // With the even-odd rule the second rectangle cuts a hole into the first, so one fill paints
  // just the frame.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
  // A frame too thick to leave an inside is filled solid: 10 wide with size 5 fails 10 > 10, while
  // size 4 leaves a hole 2 wide.
  if (W(rc) > 2 * size && H(rc) > 2 * size)
    cairo_rectangle(cr, r.left + inset, r.top + inset, r.Width() - 2 * inset, r.Height() - 2 * inset);
  cairo_fill(cr);
  cairo_restore(cr);
}

void CRenderEngine::RoundRectPath(cairo_t* cr, const RECT& rc, double width, double height) {
  double x = rc.left, y = rc.top, w = W(rc), h = H(rc);
  // width and height are full ellipse axes, so the radii are their halves, capped at half the
  // side. A width of 6 gives rx 3; on a rectangle 4 wide it becomes 2.
  double rx = std::min(width / 2.0, w / 2.0), ry = std::min(height / 2.0, h / 2.0);
  // Square corners take a plain rectangle; a scale by 0 in the lambda below would put the context
  // into an error state.
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // A unit circle scaled by rx and ry gives the elliptic arc. Cairo stores path points already
  // transformed, so restoring the matrix leaves the added arc in place.
  auto corner = [cr, rx, ry](double cx, double cy, double a0, double a1) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, a0, a1);
    cairo_restore(cr);
  };
  // Without a new sub-path, cairo_arc would draw a line from the current point to the first
  // corner. This matters when DrawRoundRect adds its inner outline after the outer one.
  cairo_new_sub_path(cr);
  // The corners run clockwise from the top right, y pointing down; cairo_arc joins each to the
  // previous with the straight side between them.
  corner(x + w - rx, y + ry, -M_PI / 2, 0);
  corner(x + w - rx, y + h - ry, 0, M_PI / 2);
  corner(x + rx, y + h - ry, M_PI / 2, M_PI);
  corner(x + rx, y + ry, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void CRenderEngine::DrawRoundRect(cairo_t* cr, const RECT& rc, int size, int width, int height, uint32_t color) {
  if (cr == nullptr || !Visible(color) || size <= 0 || IsRectEmptyUI(rc)) return;
  cairo_save(cr);
  SourceColor(cr, color);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  RoundRectPath(cr, rc, width, height);
  RECT inner = MakeRect(rc.left + size, rc.top + size, rc.right - size, rc.bottom - size);
  // The inner ellipse shrinks by the frame size on both sides, which keeps the frame equally thick
  // round the bend: width 10 and size 2 give radii 5 and 3. When no inside remains, the whole
  // shape is filled.
  if (!IsRectEmptyUI(inner)) RoundRectPath(cr, inner, std::max(0, width - 2 * size), std::max(0, height - 2 * size));
  cairo_fill(cr);
  cairo_restore(cr);
}

void CRenderEngine::DrawImage(cairo_t* cr, cairo_surface_t* image, const RECT& rcDest, const RECT& rcSource,
                              const RECT& rcCorner, uint8_t fade, bool hole, bool xtiled, bool ytiled, int density) {
  if (cr == nullptr || image == nullptr || fade == 0 || IsRectEmptyUI(rcDest) || IsRectEmptyUI(rcSource)) return;
  const double a = fade / 255.0;
  // Corner margins never exceed half of either rectangle.
  RECT c = rcCorner;
  // For example, a left margin of 4 with a source 10 wide and a destination 6 wide becomes min(4,
  // 5, 3) = 3. Opposite margins therefore cannot cross, and the edge lists below stay in ascending
  // order.
  c.left =
      std::min<LONG>(c.left, std::min<LONG>((rcSource.right - rcSource.left) / 2, (rcDest.right - rcDest.left) / 2));
  c.right =
      std::min<LONG>(c.right, std::min<LONG>((rcSource.right - rcSource.left) / 2, (rcDest.right - rcDest.left) / 2));
  c.top = std::min<LONG>(c.top, std::min<LONG>((rcSource.bottom - rcSource.top) / 2, (rcDest.bottom - rcDest.top) / 2));
  c.bottom =
      std::min<LONG>(c.bottom, std::min<LONG>((rcSource.bottom - rcSource.top) / 2, (rcDest.bottom - rcDest.top) / 2));
  // Negative margins would place the inner edges outside the rectangle.
  c.left = std::max<LONG>(0, c.left);
  c.right = std::max<LONG>(0, c.right);
  c.top = std::max<LONG>(0, c.top);
  c.bottom = std::max<LONG>(0, c.bottom);
  // Column and row edges of the nine parts in the source (the image's
  // pixels) and the destination (on device pixel edges: the parts meet
  // without a seam at any scale).
  const int k = std::max(1, density);
  // A source of 0 to 30 with margins of 10 has edges 0, 10, 20, 30, or 0, 20, 40, 60 at density 2.
  // Into a destination of 0 to 100 they map to 0, 10, 90, 100: the outer columns keep their size
  // and the middle one takes the rest.
  const double sx[4] = {double(k * rcSource.left), double(k * (rcSource.left + c.left)),
                        double(k * (rcSource.right - c.right)), double(k * rcSource.right)};
  const double sy[4] = {double(k * rcSource.top), double(k * (rcSource.top + c.top)),
                        double(k * (rcSource.bottom - c.bottom)), double(k * rcSource.bottom)};
  const TSnappedRect outer = SnapToDevice(cr, rcDest);
  const TSnappedRect inner =
      SnapToDevice(cr, rcDest.left + c.left, rcDest.top + c.top, rcDest.right - c.right, rcDest.bottom - c.bottom);
  const double dx[4] = {outer.left, inner.left, inner.right, outer.right};
  const double dy[4] = {outer.top, inner.top, inner.bottom, outer.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      bool middle = row == 1 && col == 1;
      if (middle && hole) continue;
      // Tiling applies to the middle part alone; the four border strips are stretched even when
      // tiling is asked for.
      DrawSlice(cr, image, sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row],
                TSnappedRect{dx[col], dy[row], dx[col + 1], dy[row + 1]}, a, middle && xtiled, middle && ytiled, k);
    }
  }
}

bool CRenderEngine::DrawImageString(cairo_t* cr, CPaintManagerUI* pManager, const RECT& rcItem, const RECT& rcPaint,
                                    const CDuiString& sImage, const CDuiString& sModify) {
  if (pManager == nullptr || sImage.empty()) return false;
  TDrawInfo info = ParseImageString(sImage);
  if (!sModify.empty()) {
    // A modifier without '=' would be parsed as a bare file name, so it is replaced by an empty
    // string.
    TDrawInfo mod = ParseImageString(sModify.find(L'=') == CDuiString::npos ? CDuiString() : sModify);
    // mod holds defaults for whatever the modifier leaves out. Walking the keys actually written
    // copies just those, so "fade='128'" changes the opacity and leaves the string's own corner or
    // mask alone.
    for (auto& kv : ParseAttributeList(sModify)) {
      const CDuiString& k = kv.first;
      if (k == L"dest") {
        info.rcDest = mod.rcDest;
        info.bDest = true;
      } else if (k == L"source") {
        info.rcSource = mod.rcSource;
        info.bSource = true;
      } else if (k == L"corner")
        info.rcCorner = mod.rcCorner;
      else if (k == L"fade")
        info.uFade = mod.uFade;
      else if (k == L"mask")
        info.dwMask = mod.dwMask;
      else if (k == L"hole")
        info.bHole = mod.bHole;
      else if (k == L"xtiled")
        info.bTiledX = mod.bTiledX;
      else if (k == L"ytiled")
        info.bTiledY = mod.bTiledY;
      else if (k == L"file" || k == L"res")
        info.sImageName = mod.sImageName;
    }
  }
  if (info.sImageName.empty()) return false;
  // The scale picks the picture, so it needs a context; without one the plain lookup is enough to
  // tell whether the image loads. The result is not freed here.
  const TImageInfo* image =
      cr != nullptr ? pManager->GetImageForScale(info.sImageName, info.sResType, info.dwMask, DeviceScale(cr))
                    : pManager->GetImageEx(info.sImageName, info.sResType, info.dwMask);
  if (image == nullptr || image->surface == nullptr) return false;
  RECT dest = rcItem;
  if (info.bDest) {
    // dest counts from the item's corner: left 5 and right 25 in an item starting at 100 give 105
    // to 125, with right and bottom cut at the item's edges.
    dest = MakeRect(rcItem.left + info.rcDest.left, rcItem.top + info.rcDest.top, rcItem.left + info.rcDest.right,
                    rcItem.top + info.rcDest.bottom);
    dest.right = std::min(dest.right, rcItem.right);
    dest.bottom = std::min(dest.bottom, rcItem.bottom);
  }
  // The source is in the program's pixels, not the surface's: a surface 40 wide with density 2 has
  // nX 20. DrawImage multiplies by the density later.
  RECT source = MakeRect(0, 0, image->nX, image->nY);
  if (info.bSource) {
    source = info.rcSource;
    source.left = std::max<LONG>(0, source.left);
    source.top = std::max<LONG>(0, source.top);
    source.right = std::min<LONG>(source.right, image->nX);
    source.bottom = std::min<LONG>(source.bottom, image->nY);
  }
  RECT visible;
  // The intersection serves as a test only; the full destination goes to DrawImage, since cutting
  // it here would change the stretch.
  if (!IntersectRectUI(visible, dest, rcPaint)) return true;  // loaded, nothing to draw here
  if (cr == nullptr) return true;
  DrawImage(cr, image->surface, dest, source, info.rcCorner, info.uFade, info.bHole, info.bTiledX, info.bTiledY,
            image->nDensity);
  return true;
}

int CRenderEngine::GetTextCaretX(CPaintManagerUI* pManager, const CDuiString& text, int iFont, int index) {
  if (index <= 0 || text.empty()) return 0;
  // An index past the end gives the width of the whole text.
  index = std::min<int>(index, static_cast<int>(text.size()));
  RECT rc = MakeRect(0, 0, 9999, 9999);
  // Measures the text before the index: index 2 in "abcd" measures "ab". DT_CALCRECT makes
  // DrawText shrink rc to the needed size, and the null context means nothing is drawn.
  DrawText(nullptr, pManager, rc, text.substr(0, static_cast<size_t>(index)), 0, iFont, DT_SINGLELINE | DT_CALCRECT);
  return rc.right - rc.left;
}

}  // namespace DuiLib
