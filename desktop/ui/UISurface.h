#pragma once
// Window pixels: 32-bit ARGB surfaces (what DIB sections were), painting a
// window's control tree into one, saving it as PNG, and layered windows that
// show a surface with per-pixel alpha.
#include <cstdint>
#include <memory>
#include <string>

#include "ui/UIDefs.h"

typedef struct _cairo_surface cairo_surface_t;

namespace DuiLib {

class CPaintManagerUI;

// A premultiplied ARGB32 image (Cairo's image format), top-down rows,
// cleared to transparent black when made. A window's surface is made for its
// size in the program's pixels at the desktop's scale (kernel/Scale.h): it
// holds that size times the scale of the screen's pixels, and the contexts
// CreateContext makes draw in the program's pixels stretched over all of
// them. The display layer maps input the same way, so a point lands on the
// control drawn under it.
class CSurfaceUI {
 public:
  // `width` x `height` pixels, drawn one to one.
  CSurfaceUI(int width, int height);
  // `size` of the program's pixels at `scale`: ToDevice(size, scale) pixels.
  CSurfaceUI(SIZE size, double scale);
  ~CSurfaceUI();
  CSurfaceUI(const CSurfaceUI&) = delete;
  CSurfaceUI& operator=(const CSurfaceUI&) = delete;

  // Reads a PNG file; null when it cannot be read.
  static std::unique_ptr<CSurfaceUI> LoadPng(const std::string& path);

  cairo_surface_t* Get() const { return m_surface; }
  // A context that draws in the program's pixels; the caller destroys it.
  cairo_t* CreateContext() const;
  // The pixels the surface holds.
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  // The size in the program's pixels, and the scale it is drawn at.
  SIZE GetSize() const { return m_size; }
  double GetScale() const { return m_scale; }
  int GetStride() const;
  uint32_t* GetBits();
  const uint32_t* GetBits() const;
  // The pixel at (x, y) as straight (not premultiplied) ARGB; 0 outside.
  uint32_t GetPixel(int x, int y) const;
  // Sets the alpha of every pixel inside rc (the program's pixels) to
  // opaque, keeping its colour (content drawn without alpha becomes visible
  // there).
  void MakeOpaque(const RECT& rc);
  bool SavePng(const std::string& path) const;

 private:
  cairo_surface_t* m_surface = nullptr;
  int m_width = 0;
  int m_height = 0;
  SIZE m_size{};
  double m_scale = 1.0;
};

// Paints the manager's whole tree at its client size (laying it out first),
// at the desktop's scale. With round window corners the pixels outside them
// stay transparent.
std::unique_ptr<CSurfaceUI> RenderWindow(CPaintManagerUI& manager);
// The same at another size (skins drawn without a window), and at a scale
// of its own.
std::unique_ptr<CSurfaceUI> RenderWindow(CPaintManagerUI& manager, SIZE size);
std::unique_ptr<CSurfaceUI> RenderWindow(CPaintManagerUI& manager, SIZE size, double scale);
bool SaveWindowPng(CPaintManagerUI& manager, const std::string& path);
// Saves a window of the calling thread that a paint manager draws.
bool SaveWindowPng(HWND hwnd, const std::string& path);

// Shows a surface as the window's content with per-pixel alpha (the window
// keeps its position; ptDst moves it first when given). False when the
// surface's size (in the program's pixels) is not the window's.
bool UpdateLayeredWindow(HWND hwnd, const CSurfaceUI& surface, const POINT* ptDst = nullptr);
// Hands a painted surface to the display (no-op when headless).
void PresentSurface(HWND hwnd, const CSurfaceUI& surface);

// Clipboard text, through the display's CLIPBOARD selection when there is one.
bool SetClipboardText(const CDuiString& text);
bool GetClipboardText(CDuiString& text);

}  // namespace DuiLib
