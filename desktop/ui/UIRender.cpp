/*
 * Turns strings into what can be drawn: image descriptions into TDrawInfo, markup into styled
 * runs, and text into Pango layouts. Text is first laid out on a per-thread measuring layout,
 * which gives its size, origin and link rectangles; ShowLayout then copies that layout's settings
 * onto a fresh one and draws it. With DT_CALCRECT the work stops after measuring, so no Cairo
 * context is needed. Image bytes are either decoded into a Cairo surface or merely searched for
 * their size. Since the measuring layout is shared, each use has to set its text, attributes and
 * width again.
 */
#include "ui/UIRender.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <cstring>

#include "StringHelper.h"
#include "ui/UIImage.h"
#include "ui/UIManager.h"
#include "ui/UIPixels.h"

namespace DuiLib {

TFontInfo::~TFontInfo() {
  if (desc != nullptr) pango_font_description_free(desc);
}

TImageInfo::~TImageInfo() {
  if (surface != nullptr) cairo_surface_destroy(surface);
}

// ---------------------------------------------------------------- image strings

TDrawInfo ParseImageString(const CDuiString& text) {
  TDrawInfo info;
  info.sDrawString = text;
  // Without an equals sign the string is a bare image name; all other fields keep their defaults.
  if (text.find(L'=') == CDuiString::npos) {
    info.sImageName = text;
    return info;
  }
  for (auto& kv : ParseAttributeList(text)) {
    const CDuiString& k = kv.first;
    const CDuiString& v = kv.second;
    if (k == L"file" || k == L"res")
      info.sImageName = v;
    else if (k == L"restype")
      info.sResType = v;
    else if (k == L"dest") {
      info.rcDest = ParseRect(v);
      // The flag tells a dest that was given from one left out, which an empty rectangle alone
      // could not.
      info.bDest = true;
    } else if (k == L"source") {
      info.rcSource = ParseRect(v);
      info.bSource = true;
    } else if (k == L"corner")
      info.rcCorner = ParseRect(v);
    else if (k == L"mask")
      info.dwMask = ParseColor(v);
    else if (k == L"fade")
      info.uFade = static_cast<uint8_t>(std::max<LONG>(0, std::min<LONG>(255, ParseLong(v))));
    else if (k == L"hole")
      info.bHole = ParseBool(v);
    else if (k == L"xtiled")
      info.bTiledX = ParseBool(v);
    else if (k == L"ytiled")
      info.bTiledY = ParseBool(v);
  }
  return info;
}

// ---------------------------------------------------------------- markup

CDuiString EscapeHtmlText(const CDuiString& text) {
  CDuiString out;
  out.reserve(text.size() + 8);
  for (wchar_t c : text) {
    out.push_back(c);
    // ParseHtmlText reads a doubled opening bracket as a literal one, so "a<b" is stored as "a<<b"
    // and shown as "a<b" again. Closing brackets mean nothing without an opening one and need no
    // doubling.
    if (c == L'{' || c == L'<') out.push_back(c);
  }
  return out;
}

namespace {

enum TagKind { kTagLink, kTagUnderline, kTagBold, kTagItalic, kTagStrike, kTagColor, kTagFont };

// One open tag. The colour, font and link fields matter just for the tag kind that uses them.
struct TagState {
  TagKind kind;
  uint32_t color;
  int font;
  int link;
};

// Collects characters in `pending` and cuts them into a run whenever the set of open tags is about
// to change, so each run has a single style.
struct HtmlBuilder {
  THtmlText out;
  std::vector<TagState> stack;
  std::wstring pending;

  THtmlRun Current() const {
    THtmlRun run;
    // Goes from the outermost tag to the innermost, so an inner colour, font or link replaces an
    // outer one, while bold, italic, underline and strike add up.
    for (const TagState& t : stack) {
      switch (t.kind) {
        case kTagLink:
          run.link = t.link;
          break;
        case kTagUnderline:
          run.underline = true;
          break;
        case kTagBold:
          run.bold = true;
          break;
        case kTagItalic:
          run.italic = true;
          break;
        case kTagStrike:
          run.strike = true;
          break;
        case kTagColor:
          run.hasColor = true;
          run.color = t.color;
          break;
        case kTagFont:
          run.font = t.font;
          break;
      }
    }
    return run;
  }
  void Flush() {
    // Neighbouring tags with no text between them produce no empty run.
    if (pending.empty()) return;
    THtmlRun run = Current();
    run.utf8 = WideToUtf8(pending);
    pending.clear();
    out.runs.push_back(std::move(run));
  }
  void Push(TagState t) {
    // The text so far belongs to the old style, so it must be cut off before the new tag counts.
    Flush();
    stack.push_back(t);
  }
  void Pop(TagKind kind) {
    // Closes the nearest open tag of this kind, even when others were opened after it. In
    // "{b}{i}x{/b}y{/i}" the x is bold italic and the y just italic. A closing tag without an
    // opening one changes nothing.
    for (int i = static_cast<int>(stack.size()) - 1; i >= 0; --i) {
      if (stack[i].kind == kind) {
        Flush();
        stack.erase(stack.begin() + i);
        return;
      }
    }
  }
};

bool TagKindFromName(const std::wstring& name, TagKind& kind) {
  // Every tag is named by one letter.
  static constexpr std::pair<wchar_t, TagKind> kTags[] = {{L'a', kTagLink},   {L'u', kTagUnderline}, {L'b', kTagBold},
                                                          {L'i', kTagItalic}, {L's', kTagStrike},    {L'c', kTagColor},
                                                          {L'f', kTagFont}};
  if (name.size() != 1) return false;
  for (const auto& [letter, k] : kTags) {
    if (name[0] == letter) {
      kind = k;
      return true;
    }
  }
  return false;
}

}  // namespace

// Reads the text once from left to right. Whatever can't be understood as markup stays in the
// output as plain text, so malformed input loses no characters.
THtmlText ParseHtmlText(const CDuiString& text) {
  HtmlBuilder b;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    wchar_t c = text[i];
    if (c != L'{' && c != L'<') {
      b.pending.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < n && text[i + 1] == c) {  // doubled bracket: a literal one
      b.pending.push_back(c);
      i += 2;
      continue;
    }
    wchar_t close = c == L'{' ? L'}' : L'>';
    size_t end = text.find(close, i + 1);
    // An opening bracket with no closing partner is an ordinary character, and reading goes on
    // right behind it.
    if (end == CDuiString::npos) {
      b.pending.push_back(c);
      ++i;
      continue;
    }
    std::wstring tag = text.substr(i + 1, end - i - 1);
    bool closing = !tag.empty() && tag[0] == L'/';
    if (closing) tag.erase(0, 1);
    size_t sp = tag.find(L' ');
    std::wstring name = tag.substr(0, sp);
    std::wstring arg = sp == std::wstring::npos ? std::wstring() : tag.substr(sp + 1);
    while (!arg.empty() && arg.front() == L' ') arg.erase(0, 1);
    while (!arg.empty() && arg.back() == L' ') arg.pop_back();
    TagKind kind;
    if (!closing && (name == L"n" || name == L"p")) {
      b.pending.push_back(L'\n');
    } else if (!closing && name == L"r") {
      // Raw text up to the closing tag.
      std::wstring endTag = c == L'{' ? L"{/r}" : L"</r>";
      size_t rawEnd = text.find(endTag, end + 1);
      // An unclosed raw section reaches to the end of the text. Tags and doubled brackets inside
      // it are copied as they stand.
      if (rawEnd == CDuiString::npos) rawEnd = n;
      b.pending.append(text, end + 1, rawEnd - end - 1);
      i = rawEnd == n ? n : rawEnd + endTag.size();
      // i has already been moved past the closing tag, so the common step at the loop's end must
      // be skipped.
      continue;
    } else if (TagKindFromName(name, kind)) {
      if (closing) {
        b.Pop(kind);
      } else {
        // The -1 values mean "no font" and "no link"; DrawHtmlText tests for them with >= 0.
        TagState t{kind, 0, -1, -1};
        if (kind == kTagColor) t.color = ParseColor(arg);
        if (kind == kTagFont) t.font = static_cast<int>(ParseLong(arg));
        if (kind == kTagLink) {
          // A link is known by its position in out.links. DrawHtmlText uses the same number as an
          // index, so the two must grow together.
          t.link = static_cast<int>(b.out.links.size());
          b.out.links.push_back(arg);
        }
        b.Push(t);
      }
    } else if (name == L"x" || name == L"s") {
      // spacing hints: no visible text
    } else {
      // An unknown tag such as "<foo>" is shown whole, brackets included.
      b.pending.append(text, i, end - i + 1);  // not markup: keep it as text
    }
    i = end + 1;
  }
  // The last stretch of text has no tag change after it to turn it into a run.
  b.Flush();
  return std::move(b.out);
}

// ---------------------------------------------------------------- Pango layout

namespace {

// Holds a Pango context and layout for measuring. The 1 by 1 surface exists because Cairo needs a
// target to create a context from; nothing is drawn on it.
struct Measurer {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
  Measurer() {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cr = cairo_create(surface);
    context = pango_cairo_create_context(cr);
    ConfigureContext(context);
    layout = pango_layout_new(context);
  }
  ~Measurer() {
    // Released in the reverse of the order of creation, users before what they were made from.
    g_object_unref(layout);
    g_object_unref(context);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Metrics must not depend on hinting, so measuring and drawing agree.
  static void ConfigureContext(PangoContext* ctx) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(ctx, 96.0);
  }
};

Measurer& ThreadMeasurer() {
  // Pango and Cairo objects must not be used by two threads at once, so each thread has its own.
  // Within a thread the layout is overwritten by the next text call, and results must be read
  // before that.
  thread_local Measurer m;
  return m;
}

const TFontInfo& FallbackFont() {
  thread_local TFontInfo font = [] {
    TFontInfo f;
    f.sFontName = L"Sans";
    f.iSize = 12;
    f.desc = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(f.desc, 12 * PANGO_SCALE);
    return f;
  }();
  return font;
}

// Always yields a font with a description: an unknown index, a font without one or a missing
// manager ends at the fallback.
const TFontInfo& FontFor(CPaintManagerUI* pManager, int iFont) {
  if (pManager != nullptr) {
    TFontInfo* f = pManager->GetFontInfo(iFont);
    if (f != nullptr && f->desc != nullptr) return *f;
  }
  return FallbackFont();
}

void SetColor(cairo_t* cr, uint32_t argb) {
  double a = ((argb >> 24) & 0xFF) / 255.0;
  // 0x00FF0000 is therefore drawn as solid red, and fully transparent text can't be asked for.
  if (a == 0) a = 1.0;  // colours without alpha are opaque
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, a);
}

void AddColorAttr(PangoAttrList* list, uint32_t argb, guint start, guint end) {
  // Pango's channels have 16 bits. Multiplying by 257 maps 0 to 0 and 255 to 65535 exactly. The
  // alpha is not passed on.
  auto c16 = [](uint32_t v) { return static_cast<guint16>(v * 257); };
  PangoAttribute* a = pango_attr_foreground_new(c16((argb >> 16) & 0xFF), c16((argb >> 8) & 0xFF), c16(argb & 0xFF));
  a->start_index = start;
  a->end_index = end;
  pango_attr_list_insert(list, a);
}

// Start and end count bytes of the UTF-8 text, not characters. The list takes over the attribute,
// so the caller must not free it.
void AddAttr(PangoAttrList* list, PangoAttribute* a, guint start, guint end) {
  a->start_index = start;
  a->end_index = end;
  pango_attr_list_insert(list, a);
}

// Sets up a layout for a rectangle; answers the origin the text starts at.
void PrepareLayout(PangoLayout* layout, const TFontInfo& font, const RECT& rc, unsigned uStyle) {
  pango_layout_set_font_description(layout, font.desc);
  LONG width = rc.right - rc.left;
  bool single = (uStyle & DT_SINGLELINE) != 0;
  bool wrap = !single && (uStyle & DT_WORDBREAK) != 0;
  // No ellipsis while measuring, or the size found would be that of the shortened text.
  bool ellipsis = (uStyle & DT_END_ELLIPSIS) != 0 && (uStyle & DT_CALCRECT) == 0;
  // Only wrapping and ellipses need a width in Pango, and it then does the alignment as well. In
  // the other case the width is unlimited and LayoutOrigin places the text. All settings are
  // written in both branches because the shared layout still holds those of the previous text.
  if ((wrap || ellipsis) && width > 0) {
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    PangoAlignment align = PANGO_ALIGN_LEFT;
    if ((uStyle & DT_CENTER) != 0)
      align = PANGO_ALIGN_CENTER;
    else if ((uStyle & DT_RIGHT) != 0)
      align = PANGO_ALIGN_RIGHT;
    pango_layout_set_alignment(layout, align);
  } else {
    pango_layout_set_width(layout, -1);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
  }
  pango_layout_set_single_paragraph_mode(layout, FALSE);
}

POINT LayoutOrigin(PangoLayout* layout, const RECT& rc, unsigned uStyle, int w, int h) {
  POINT pt{rc.left, rc.top};
  // With a width set, Pango has already aligned the lines within it, and moving x too would shift
  // them twice. Otherwise text 40 wide centred in 0..100 starts at 30.
  bool widthSet = pango_layout_get_width(layout) > 0;
  if (!widthSet) {
    if ((uStyle & DT_CENTER) != 0)
      pt.x = rc.left + (rc.right - rc.left - w) / 2;
    else if ((uStyle & DT_RIGHT) != 0)
      pt.x = rc.right - w;
  }
  // Text taller than the rectangle gets a y above its top and sticks out equally at both ends.
  if ((uStyle & DT_VCENTER) != 0)
    pt.y = rc.top + (rc.bottom - rc.top - h) / 2;
  else if ((uStyle & DT_BOTTOM) != 0)
    pt.y = rc.bottom - h;
  return pt;
}

std::string SingleLine(std::string s) {
  // Replacing byte for byte is correct in UTF-8, as these two values don't occur inside longer
  // characters. The length stays the same, so byte ranges counted on the result remain valid.
  for (char& ch : s) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return s;
}

void ShowLayout(cairo_t* cr, PangoLayout* measureLayout, const RECT& rc, POINT origin, uint32_t color) {
  cairo_save(cr);
  ClipToRect(cr, rc);
  // At the desktop's scale the text is laid out as it was measured, in the
  // program's pixels (a context made for the scaled surface would round
  // glyph positions to its own pixels and lay out a little wider or
  // narrower), and only drawn larger: lines break, ellipses fall and edits
  // place their carets where the measurements say.
  const bool scaled = DeviceScale(cr) != 1.0;
  PangoLayout* layout = scaled ? pango_layout_new(ThreadMeasurer().context) : pango_cairo_create_layout(cr);
  if (!scaled) Measurer::ConfigureContext(pango_layout_get_context(layout));
  // The measured layout is copied piece by piece, so a setting added to PrepareLayout that affects
  // the result has to be copied here as well.
  pango_layout_set_text(layout, pango_layout_get_text(measureLayout), -1);
  pango_layout_set_attributes(layout, pango_layout_get_attributes(measureLayout));
  pango_layout_set_font_description(layout, pango_layout_get_font_description(measureLayout));
  pango_layout_set_width(layout, pango_layout_get_width(measureLayout));
  pango_layout_set_wrap(layout, pango_layout_get_wrap(measureLayout));
  pango_layout_set_ellipsize(layout, pango_layout_get_ellipsize(measureLayout));
  pango_layout_set_alignment(layout, pango_layout_get_alignment(measureLayout));
  SetColor(cr, color);
  cairo_move_to(cr, origin.x, origin.y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

}  // namespace

void CRenderEngine::DrawText(cairo_t* cr, CPaintManagerUI* pManager, RECT& rc, const CDuiString& text,
                             uint32_t dwTextColor, int iFont, unsigned uStyle) {
  const TFontInfo& font = FontFor(pManager, iFont);
  PangoLayout* layout = ThreadMeasurer().layout;
  PrepareLayout(layout, font, rc, uStyle);
  std::string utf8 = WideToUtf8(text);
  if ((uStyle & DT_SINGLELINE) != 0) utf8 = SingleLine(std::move(utf8));
  // Removes the bold, colour and link attributes a previous DrawHtmlText may have left on the
  // shared layout.
  pango_layout_set_attributes(layout, nullptr);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // An empty layout still has the height of one line, so empty text measures 0 wide and one line
  // high.
  if (text.empty()) w = 0;
  // Measuring writes the size into the caller's rectangle, keeps its left and top, and draws
  // nothing.
  if ((uStyle & DT_CALCRECT) != 0) {
    rc.right = rc.left + w;
    rc.bottom = rc.top + h;
    return;
  }
  if (cr == nullptr) return;
  ShowLayout(cr, layout, rc, LayoutOrigin(layout, rc, uStyle, w, h), dwTextColor);
}

void CRenderEngine::DrawHtmlText(cairo_t* cr, CPaintManagerUI* pManager, RECT& rc, const CDuiString& text,
                                 uint32_t dwTextColor, RECT* prcLinks, CDuiString* sLinks, int& nLinkRects,
                                 unsigned uStyle, int iFont) {
  // nLinkRects goes in as the room in the caller's arrays and comes out as the number filled. A
  // negative value counts as no room.
  const int capacity = std::max(0, nLinkRects);
  nLinkRects = 0;
  const TFontInfo& font = FontFor(pManager, iFont);
  THtmlText html = ParseHtmlText(text);
  bool single = (uStyle & DT_SINGLELINE) != 0;
  uint32_t linkColor = pManager != nullptr ? pManager->GetDefaultLinkFontColor() : 0xFF0000FF;

  std::string utf8;
  PangoAttrList* attrs = pango_attr_list_new();
  // Each range starts inside out, so the first run of a link sets both ends through min and max. A
  // link without text stays that way and is recognised by it below.
  std::vector<std::pair<guint, guint>> linkRanges(html.links.size(), {G_MAXUINT, 0});
  for (const THtmlRun& run : html.runs) {
    guint start = static_cast<guint>(utf8.size());
    utf8 += single ? SingleLine(run.utf8) : run.utf8;
    guint end = static_cast<guint>(utf8.size());
    if (start == end) continue;
    if (run.font >= 0 && pManager != nullptr) {
      TFontInfo* f = pManager->GetFontInfo(run.font);
      if (f != nullptr && f->desc != nullptr) AddAttr(attrs, pango_attr_font_desc_new(f->desc), start, end);
    }
    if (run.bold) AddAttr(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
    if (run.italic) AddAttr(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
    if (run.underline) AddAttr(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
    if (run.strike) AddAttr(attrs, pango_attr_strikethrough_new(TRUE), start, end);
    // A colour given in the markup wins over the link colour.
    if (run.hasColor)
      AddColorAttr(attrs, run.color, start, end);
    else if (run.link >= 0)
      AddColorAttr(attrs, linkColor, start, end);
    if (run.link >= 0) {
      // A link cut into several runs, say by a bold word, is joined into one range from its first
      // byte to its last.
      auto& r = linkRanges[run.link];
      r.first = std::min(r.first, start);
      r.second = std::max(r.second, end);
    }
  }

  PangoLayout* layout = ThreadMeasurer().layout;
  PrepareLayout(layout, font, rc, uStyle);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  pango_layout_set_attributes(layout, attrs);
  // The layout keeps its own reference to the list, so ours can go.
  pango_attr_list_unref(attrs);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  if (utf8.empty()) w = 0;
  RECT rcLayout = rc;
  if ((uStyle & DT_CALCRECT) != 0) {
    rcLayout.right = rc.left + w;
    rcLayout.bottom = rc.top + h;
  }
  // When measuring, the text is taken to start at the top left corner, since the rectangle's final
  // size isn't known yet.
  POINT origin = (uStyle & DT_CALCRECT) != 0 ? POINT{rc.left, rc.top} : LayoutOrigin(layout, rc, uStyle, w, h);

  // Link rectangles: one per link, the bounds of its pieces on every line.
  for (size_t li = 0; li < linkRanges.size() && nLinkRects < capacity; ++li) {
    auto range = linkRanges[li];
    RECT bounds{};
    bool any = false;
    // A link without text gets an empty rectangle but still takes its slot, so the entries stay in
    // step with html.links.
    if (range.first < range.second) {
      PangoLayoutIter* iter = pango_layout_get_iter(layout);
      do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        guint ls = static_cast<guint>(line->start_index);
        guint le = ls + static_cast<guint>(line->length);
        guint s = std::max(ls, range.first);
        guint e = std::min(le, range.second);
        // In this do-while, continue goes to the condition, which moves on to the next line, so
        // lines without a part of the link are simply passed over.
        if (s >= e) continue;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        int x0 = 0, x1 = 0;
        pango_layout_line_index_to_x(line, static_cast<int>(s), FALSE, &x0);
        pango_layout_line_index_to_x(line, static_cast<int>(e), FALSE, &x1);
        // In right-to-left text the later byte lies further left.
        if (x1 < x0) std::swap(x0, x1);
        // logical.x adds the line's alignment shift. Rounding outwards keeps the whole link
        // covered: at 1024 Pango units to the pixel, 1500 to 5000 becomes 1 to 5.
        RECT piece = MakeRect(origin.x + PANGO_PIXELS_FLOOR(logical.x + x0), origin.y + PANGO_PIXELS_FLOOR(logical.y),
                              origin.x + PANGO_PIXELS_CEIL(logical.x + x1),
                              origin.y + PANGO_PIXELS_CEIL(logical.y + logical.height));
        if (!any) {
          bounds = piece;
          any = true;
        } else {
          bounds.left = std::min(bounds.left, piece.left);
          bounds.top = std::min(bounds.top, piece.top);
          bounds.right = std::max(bounds.right, piece.right);
          bounds.bottom = std::max(bounds.bottom, piece.bottom);
        }
      } while (pango_layout_iter_next_line(iter));
      pango_layout_iter_free(iter);
    }
    if (prcLinks != nullptr) prcLinks[nLinkRects] = bounds;
    if (sLinks != nullptr) sLinks[nLinkRects] = html.links[li];
    ++nLinkRects;
  }

  if ((uStyle & DT_CALCRECT) != 0) {
    rc = rcLayout;
    return;
  }
  if (cr == nullptr) return;
  ShowLayout(cr, layout, rc, origin, dwTextColor);
}

SIZE CRenderEngine::GetTextSize(CPaintManagerUI* pManager, const CDuiString& text, int iFont, unsigned uStyle) {
  RECT rc = MakeRect(0, 0, 9999, 9999);
  // A null context is fine here, because DT_CALCRECT returns before anything is drawn.
  DrawText(nullptr, pManager, rc, text, 0, iFont, uStyle | DT_CALCRECT);
  return {rc.right - rc.left, rc.bottom - rc.top};
}

// ---------------------------------------------------------------- images

std::unique_ptr<TImageInfo> CRenderEngine::LoadImage(const std::string& bytes, uint32_t mask) {
  GdkPixbufLoader* loader = DecodeImageBytes(bytes);
  if (loader == nullptr) return nullptr;
  // The pixbuf belongs to the loader, so the loader has to live until the surface has been made
  // from it.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  bool alphaSeen = false;
  // Null also past Cairo's size limit: such an image is not drawn.
  cairo_surface_t* surface = pixbuf != nullptr ? SurfaceFromPixbuf(pixbuf, mask, &alphaSeen) : nullptr;
  if (surface == nullptr) {
    g_object_unref(loader);
    return nullptr;
  }
  auto info = std::make_unique<TImageInfo>();
  // The TImageInfo now owns the surface and destroys it in its destructor.
  info->surface = surface;
  info->nX = cairo_image_surface_get_width(surface);
  info->nY = cairo_image_surface_get_height(surface);
  info->dwMask = mask;
  info->bAlpha = alphaSeen;
  g_object_unref(loader);
  return info;
}

// Finds the size from the leading bytes without decoding the picture. Each format is tested for
// enough bytes before its fields are read. On false the two outputs may already have been written
// and mean nothing.
bool CRenderEngine::ProbeImageSize(const std::string& b, int& width, int& height) {
  // A plain char may be signed; going through unsigned char keeps a byte such as 0x89 from
  // becoming a huge number when widened.
  auto u8 = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  auto be16 = [&](size_t i) { return (u8(i) << 8) | u8(i + 1); };
  auto le16 = [&](size_t i) { return u8(i) | (u8(i + 1) << 8); };
  auto be32 = [&](size_t i) { return (be16(i) << 16) | be16(i + 2); };
  if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    // The first PNG chunk follows the 8-byte signature; its length and type take 8 more, which
    // puts the big-endian width at 16 and the height at 20.
    width = static_cast<int>(be32(16));
    height = static_cast<int>(be32(20));
    return width > 0 && height > 0;
  }
  if (b.size() >= 10 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0)) {
    width = static_cast<int>(le16(6));
    height = static_cast<int>(le16(8));
    return width > 0 && height > 0;
  }
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    width = static_cast<int>(u8(18) | (u8(19) << 8) | (u8(20) << 16) | (u8(21) << 24));
    int32_t hh = static_cast<int32_t>(u8(22) | (u8(23) << 8) | (u8(24) << 16) | (u8(25) << 24));
    // A negative BMP height marks rows stored from the top down; the size is its absolute value.
    height = hh < 0 ? -hh : hh;
    return width > 0 && height > 0;
  }
  if (b.size() >= 4 && u8(0) == 0xFF && u8(1) == 0xD8) {
    size_t i = 2;
    // The frame fields read below reach up to byte i + 8, so this bound covers every access in the
    // loop.
    while (i + 9 < b.size()) {
      if (u8(i) != 0xFF) return false;
      unsigned marker = u8(i + 1);
      // Extra 0xFF bytes may pad the space before a marker, so one is skipped at a time.
      if (marker == 0xFF) {
        ++i;
        continue;
      }
      size_t len = be16(i + 2);
      // Markers C0 to CF start a frame and carry the size, except C4, C8 and CC, which have other
      // uses and are skipped like any other segment.
      if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        height = static_cast<int>(be16(i + 5));
        width = static_cast<int>(be16(i + 7));
        return width > 0 && height > 0;
      }
      if (len < 2) return false;
      // The length counts its own two bytes but not the marker's two: a segment at 2 with length
      // 16 is followed by the next marker at 20.
      i += 2 + len;
    }
  }
  return false;
}

}  // namespace DuiLib
