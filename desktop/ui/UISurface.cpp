/*
 * Draws a window's control tree into a Cairo image, which can then be saved as PNG or handed to
 * the display. A surface keeps two sizes: m_width and m_height count real pixels, while m_size is
 * in program units, and CreateContext scales from one to the other. RenderWindow makes the
 * surface, lets the manager paint through such a context and flushes the result. Code that touches
 * pixels directly must flush before reading and mark the surface dirty after writing, or Cairo and
 * memory may disagree. The clipboard functions at the end only convert between wide text and the
 * display's UTF-8.
 */
#include "ui/UISurface.h"

#include <cairo.h>

#include <cmath>

#include "StringHelper.h"
#include "kernel/Display.h"
#include "kernel/Scale.h"
#include "ui/UIManager.h"
#include "ui/UIRender.h"

namespace DuiLib {

// The delegated constructor first sets m_size to the pixel counts; the body then replaces it with
// the program size, clamped at zero. The difference between the two is what makes CreateContext
// scale.
CSurfaceUI::CSurfaceUI(SIZE size, double scale)
    : CSurfaceUI(display::ToDevice(size.cx, scale), display::ToDevice(size.cy, scale)) {
  m_size = SIZE{std::max<LONG>(0, size.cx), std::max<LONG>(0, size.cy)};
  m_scale = scale;
}

CSurfaceUI::CSurfaceUI(int width, int height)
    : m_width(std::max(0, width)), m_height(std::max(0, height)), m_size{m_width, m_height} {
  // The image is at least 1 x 1, so an empty size still gives a usable surface. m_width and
  // m_height keep the true zero, which GetPixel and SavePng check.
  m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, m_width), std::max(1, m_height));
  // Cairo clears new image surfaces; keep the promise explicit.
  cairo_t* cr = cairo_create(m_surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(m_surface);
}

CSurfaceUI::~CSurfaceUI() { cairo_surface_destroy(m_surface); }

std::unique_ptr<CSurfaceUI> CSurfaceUI::LoadPng(const std::string& path) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  // On failure Cairo returns an error surface, not null, so the status has to be tested and the
  // object destroyed all the same.
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return nullptr;
  }
  auto s = std::make_unique<CSurfaceUI>(cairo_image_surface_get_width(png), cairo_image_surface_get_height(png));
  cairo_t* cr = cairo_create(s->m_surface);
  cairo_set_source_surface(cr, png, 0, 0);
  // SOURCE replaces the target pixels, alpha included, instead of blending. Painting into a new
  // surface also brings PNGs of other pixel formats to ARGB32.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(png);
  cairo_surface_flush(s->m_surface);
  return s;
}

cairo_t* CSurfaceUI::CreateContext() const {
  cairo_t* cr = cairo_create(m_surface);
  // Stretched over every pixel, so the right and bottom edges are drawn to
  // the last one at any scale.
  if (m_size.cx > 0 && m_size.cy > 0 && (m_width != m_size.cx || m_height != m_size.cy))
    cairo_scale(cr, static_cast<double>(m_width) / m_size.cx, static_cast<double>(m_height) / m_size.cy);
  return cr;
}

int CSurfaceUI::GetStride() const { return cairo_image_surface_get_stride(m_surface); }

uint32_t* CSurfaceUI::GetBits() {
  // Flushing completes pending drawing, so the memory behind the pointer is current. Whoever
  // writes through it must mark the surface dirty afterwards, as MakeOpaque does.
  cairo_surface_flush(m_surface);
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(m_surface));
}

const uint32_t* CSurfaceUI::GetBits() const {
  cairo_surface_flush(m_surface);
  return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(m_surface));
}

uint32_t CSurfaceUI::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  // Rows are stepped in bytes by the stride, which Cairo chooses and which may be larger than four
  // times the width.
  const uint8_t* row = reinterpret_cast<const uint8_t*>(GetBits()) + static_cast<size_t>(y) * GetStride();
  uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
  uint32_t a = p >> 24;
  if (a == 0) return 0;
  if (a == 255) return p;
  // Undoes the premultiplication, rounding to nearest: for 0x80400000 alpha is 128 and red 64, so
  // red becomes (64 * 255 + 64) / 128 = 128 and the result is 0x80800000. The cap at 255 keeps a
  // channel larger than its alpha from spilling into the next one.
  auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

void CSurfaceUI::MakeOpaque(const RECT& rc) {
  // The pixels the rectangle is drawn on (CreateContext's stretch).
  auto across = [](LONG v, int pixels, LONG size) {
    // Edges are rounded, not widths, so rectangles that share an edge also meet in pixels. With
    // 150 pixels for a size of 100, edge 33 maps to 49.5 and is rounded to 50.
    return size > 0 ? static_cast<LONG>(std::lround(static_cast<double>(v) * pixels / size)) : v;
  };
  const RECT device = MakeRect(across(rc.left, m_width, m_size.cx), across(rc.top, m_height, m_size.cy),
                               across(rc.right, m_width, m_size.cx), across(rc.bottom, m_height, m_size.cy));
  RECT r;
  // Clipping to the surface keeps the loops below inside the pixel memory; a rectangle wholly
  // outside changes nothing.
  if (!IntersectRectUI(r, device, MakeRect(0, 0, m_width, m_height))) return;
  uint8_t* base = reinterpret_cast<uint8_t*>(GetBits());
  for (LONG y = r.top; y < r.bottom; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * GetStride());
    for (LONG x = r.left; x < r.right; ++x) row[x] |= 0xFF000000u;
  }
  // Tells Cairo that the pixels were changed behind its back, so that it does not go on using
  // cached contents.
  cairo_surface_mark_dirty(m_surface);
}

bool CSurfaceUI::SavePng(const std::string& path) const {
  if (m_width <= 0 || m_height <= 0) return false;
  return cairo_surface_write_to_png(m_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::unique_ptr<CSurfaceUI> RenderWindow(CPaintManagerUI& manager, SIZE size) {
  return RenderWindow(manager, size, display::Scale());
}

std::unique_ptr<CSurfaceUI> RenderWindow(CPaintManagerUI& manager, SIZE size, double scale) {
  auto s = std::make_unique<CSurfaceUI>(size, scale);
  // An empty size returns the unpainted surface, not null.
  if (size.cx <= 0 || size.cy <= 0) return s;
  cairo_t* cr = s->CreateContext();
  // The rectangle is in program units because the context already carries the scale to pixels.
  manager.Paint(cr, MakeRect(0, 0, size.cx, size.cy));
  cairo_destroy(cr);
  cairo_surface_flush(s->Get());
  return s;
}

std::unique_ptr<CSurfaceUI> RenderWindow(CPaintManagerUI& manager) {
  return RenderWindow(manager, manager.GetClientSize());
}

bool SaveWindowPng(CPaintManagerUI& manager, const std::string& path) {
  std::unique_ptr<CSurfaceUI> s = RenderWindow(manager);
  return s && s->SavePng(path);
}

bool SaveWindowPng(HWND hwnd, const std::string& path) {
  CPaintManagerUI* pm = CPaintManagerUI::FromWindow(hwnd);
  if (pm == nullptr) return false;
  return SaveWindowPng(*pm, path);
}

void PresentSurface(HWND hwnd, const CSurfaceUI& surface) {
  display::Present(hwnd, surface.GetBits(), surface.GetWidth(), surface.GetHeight(), surface.GetStride());
}

bool UpdateLayeredWindow(HWND hwnd, const CSurfaceUI& surface, const POINT* ptDst) {
  if (!::IsWindow(hwnd)) return false;
  RECT rc{};
  ::GetWindowRect(hwnd, &rc);
  // The move keeps the window's size, so the width and height from `rc` still hold for the check
  // below, although its position may be out of date.
  if (ptDst != nullptr && (ptDst->x != rc.left || ptDst->y != rc.top)) {
    ::SetWindowPos(hwnd, nullptr, ptDst->x, ptDst->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The comparison uses GetSize, not the pixel counts, because at a scale other than 1 the surface
  // holds a different number of pixels than the window has units.
  if (surface.GetSize().cx != rc.right - rc.left || surface.GetSize().cy != rc.bottom - rc.top) return false;
  PresentSurface(hwnd, surface);
  return true;
}

bool SetClipboardText(const CDuiString& text) { return display::SetClipboardText(WideToUtf8(text)); }

bool GetClipboardText(CDuiString& text) {
  std::string utf8;
  // On failure `text` keeps its old value.
  if (!display::GetClipboardText(utf8)) return false;
  text = Utf8ToWide(utf8);
  return true;
}

}  // namespace DuiLib
