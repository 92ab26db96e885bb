#pragma once
// Fonts, text measurement and the label markup, images and the image-string
// syntax. Text is laid out by Pango on a Cairo image surface, so sizes are the
// same with or without a display.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/UIDefs.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoFontDescription PangoFontDescription;

namespace DuiLib {

class CResourceUI;

struct TFontInfo {
  CDuiString sFontName;
  int iSize = 12;  // pixel height
  bool bBold = false;
  bool bUnderline = false;
  bool bItalic = false;
  PangoFontDescription* desc = nullptr;  // owned
  int tmHeight = 0;                      // line height in pixels
  ~TFontInfo();
};

// A decoded image of the cache: a premultiplied ARGB32 Cairo surface.
struct TImageInfo {
  cairo_surface_t* surface = nullptr;  // owned
  // The size in the program's pixels: the surface's own, or, for the larger
  // picture a skin holds for high-density screens, that divided by nDensity.
  int nX = 0;
  int nY = 0;
  int nDensity = 1;  // the surface's pixels per pixel of the program
  bool bAlpha = false;
  uint32_t dwMask = 0;
  CDuiString sResType;
  ~TImageInfo();
};

// One parsed image string: "file='a.png' source='…' dest='…' corner='…' fade='180' mask='#…'"
// or a bare file name.
struct TDrawInfo {
  CDuiString sDrawString;
  CDuiString sImageName;
  CDuiString sResType;
  RECT rcDest{};
  bool bDest = false;
  RECT rcSource{};
  bool bSource = false;
  RECT rcCorner{};
  uint32_t dwMask = 0;
  uint8_t uFade = 255;
  bool bHole = false;
  bool bTiledX = false;
  bool bTiledY = false;
};
TDrawInfo ParseImageString(const CDuiString& text);

// A run of label markup after parsing.
struct THtmlRun {
  std::string utf8;  // the visible text of the run
  bool bold = false, italic = false, underline = false, strike = false;
  bool hasColor = false;
  uint32_t color = 0;
  int font = -1;  // font id of {f N}, -1 for the base font
  int link = -1;  // index into the link list, -1 outside links
};
struct THtmlText {
  std::vector<THtmlRun> runs;
  std::vector<CDuiString> links;  // the argument of each {a …}
};
// Parses label markup: {a arg}…{/a}, {u}, {b}, {i}, {s}, {c #color}, {f N},
// {n} (new line), {r}…{/r} (raw text), the same tags in <…> brackets, and
// "{{" / "<<" for a literal bracket. Unknown tags are kept as text.
THtmlText ParseHtmlText(const CDuiString& text);
// Makes any text safe to put into markup (item names from the server).
CDuiString EscapeHtmlText(const CDuiString& text);

class CRenderEngine {
 public:
  // Measures or draws plain text. With DT_CALCRECT in uStyle, rc becomes the
  // rectangle the text needs (left/top kept) and nothing is drawn. cr may be
  // null: then only measuring happens.
  static void DrawText(cairo_t* cr, CPaintManagerUI* pManager, RECT& rc, const CDuiString& text, uint32_t dwTextColor,
                       int iFont, unsigned uStyle);
  // The same for label markup; fills up to nLinkRects link rectangles and
  // their arguments and sets nLinkRects to the number filled. iFont is the
  // base font ({f N} switches fonts inside).
  static void DrawHtmlText(cairo_t* cr, CPaintManagerUI* pManager, RECT& rc, const CDuiString& text,
                           uint32_t dwTextColor, RECT* prcLinks, CDuiString* sLinks, int& nLinkRects, unsigned uStyle,
                           int iFont = -1);
  static SIZE GetTextSize(CPaintManagerUI* pManager, const CDuiString& text, int iFont, unsigned uStyle);

  // ---- drawing on a Cairo context (the program's pixels, right/bottom
  // exclusive; at a scale, edges on whole device pixels: UIPixels.h)
  // Colours are ARGB; a colour whose alpha is 0 draws nothing.
  static void DrawColor(cairo_t* cr, const RECT& rc, uint32_t color);
  // Linear gradient from c1 to c2, top to bottom (vertical) or left to right.
  static void DrawGradient(cairo_t* cr, const RECT& rc, uint32_t c1, uint32_t c2, bool vertical);
  static void DrawLine(cairo_t* cr, const RECT& rc, int size, uint32_t color);
  // Frame of `size` pixels inside rc.
  static void DrawRect(cairo_t* cr, const RECT& rc, int size, uint32_t color);
  // Frame with round corners; width/height are the corner ellipse's size.
  static void DrawRoundRect(cairo_t* cr, const RECT& rc, int size, int width, int height, uint32_t color);
  // Adds a rectangle with round corners to the current path.
  static void RoundRectPath(cairo_t* cr, const RECT& rc, double width, double height);
  // Draws part rcSource of an image into rcDest: the corner margins of
  // rcCorner keep their size (nine-slice), the rest is stretched or tiled;
  // `fade` is the opacity (255 opaque); `hole` leaves the middle out.
  // rcSource and rcCorner count `density` pixels of the image per pixel of
  // the program (2 for a skin's picture for high-density screens). Drawn
  // larger or smaller than its pixels, the image is smoothed.
  static void DrawImage(cairo_t* cr, cairo_surface_t* image, const RECT& rcDest, const RECT& rcSource,
                        const RECT& rcCorner, uint8_t fade = 255, bool hole = false, bool xtiled = false,
                        bool ytiled = false, int density = 1);
  // Draws an image string ("file='a.png' dest='…' source='…' corner='…'
  // fade='…' mask='…'", or a bare name) inside rcItem; the attributes of
  // sModify override the string's. dest is relative to rcItem and clipped to
  // it. On a context drawn at a scale above 1, the skin's picture for
  // high-density screens stands in where there is one (CPaintManagerUI::
  // GetImageForScale). False when the image cannot be loaded.
  static bool DrawImageString(cairo_t* cr, CPaintManagerUI* pManager, const RECT& rcItem, const RECT& rcPaint,
                              const CDuiString& sImage, const CDuiString& sModify = L"");
  // Pixel offset of character `index` in a single line of text.
  static int GetTextCaretX(CPaintManagerUI* pManager, const CDuiString& text, int iFont, int index);

  // Decodes PNG, JPEG, GIF or BMP bytes (first frame). Null when undecodable.
  static std::unique_ptr<TImageInfo> LoadImage(const std::string& bytes, uint32_t mask = 0);
  // Reads the image size from its header without decoding (PNG, GIF, BMP, JPEG).
  static bool ProbeImageSize(const std::string& bytes, int& width, int& height);
};

}  // namespace DuiLib
