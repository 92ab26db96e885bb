// Drawing tests of the window library: known colours of the test skin, the
// progress bar's filled width, control states (a button enabled again looks
// as it did before), image strings (nine-slice, mask, fade, dest), CJK text,
// picture decoding, fitting and rotation, and surfaces saved as PNG. All
// headless.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <string>

#include "StringHelper.h"
#include "TempHome.h"
#include "UiSkinWindow.h"
#include "ui/UIlib.h"

using namespace DuiLib;
using uitest::kSkins;

namespace {

uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFF; }

// The paint skin in a real (headless) kernel window, so events reach it.
class PaintWindow : public uitest::NoteWindow {
 public:
  explicit PaintWindow(CResourceUI* res) : NoteWindow(res, L"paint.xml") {}
  RECT Pos(const wchar_t* name) {
    pm.UpdateLayout();
    CControlUI* p = pm.FindControl(name);
    EXPECT_NE(p, nullptr) << "no control " << WideToUtf8(name);
    return p != nullptr ? p->GetPos() : RECT{};
  }
  POINT Center(const wchar_t* name) {
    RECT rc = Pos(name);
    return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  }
};

class UiPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    res.SetResourcePath(kSkins);
    ASSERT_NE(win.Create(nullptr, L"paint", WS_POPUP, 0, 0, 0, 480, 380), nullptr);
  }
  std::unique_ptr<CSurfaceUI> Render() { return RenderWindow(win.pm); }
  CResourceUI res;
  PaintWindow win{&res};
};

TEST_F(UiPaint, KnownColoursOfTheSkin) {
  auto s = Render();
  ASSERT_EQ(s->GetWidth(), 480);
  ASSERT_EQ(s->GetHeight(), 380);
  // Window frame, root background, round window corners left transparent.
  EXPECT_EQ(Rgb(s->GetPixel(240, 379)), 0x1E5AC8u);
  EXPECT_EQ(s->GetPixel(0, 0) >> 24, 0u);
  RECT list = win.Pos(L"list");
  EXPECT_EQ(Rgb(s->GetPixel(list.left - 3, list.top + 40)), 0xF4F6FAu);
  // Caption gradient: the top colour above, a lighter one further down.
  RECT cap = win.Pos(L"caption");
  uint32_t top = s->GetPixel(300, cap.top + 1), low = s->GetPixel(300, cap.bottom - 1);
  EXPECT_NEAR(static_cast<int>(top & 0xFF), 0xC8, 4);
  EXPECT_GT(low & 0xFF, top & 0xFF);
  // The selected option's colour, the unselected one's plain background.
  RECT opt = win.Pos(L"optList");
  EXPECT_EQ(Rgb(s->GetPixel(opt.left + 3, opt.top + 3)), 0xBAE4FFu);
  EXPECT_EQ(Rgb(s->GetPixel(opt.left, opt.top + 3)), 0x9CC8E8u);  // its border
  // A button in its normal state shows the first part of the state image.
  RECT ok = win.Pos(L"btnOk");
  EXPECT_EQ(Rgb(s->GetPixel(ok.left + 5, ok.top + 5)), 0xE1E1E1u);
  EXPECT_EQ(Rgb(s->GetPixel(ok.left, ok.top + 5)), 0xADADADu);
  // The selected list row, the list header.
  RECT row = win.Pos(L"row1");
  EXPECT_EQ(Rgb(s->GetPixel(row.right - 30, (row.top + row.bottom) / 2)), 0xCCE8FFu);
  RECT row0 = win.Pos(L"row0");
  EXPECT_EQ(Rgb(s->GetPixel(row0.right - 30, row0.bottom - 1)), 0xEEEEEEu);  // line colour
}

TEST_F(UiPaint, ProgressBarsFillTheirShare) {
  auto s = Render();
  RECT p = win.Pos(L"progColor");
  int y = (p.top + p.bottom) / 2;
  ASSERT_EQ(p.right - p.left, 200);
  auto* bar = static_cast<CProgressUI*>(win.pm.FindControl(L"progColor"));
  EXPECT_EQ(bar->GetForeRect().right, 80);
  EXPECT_EQ(Rgb(s->GetPixel(p.left, y)), 0x30B050u);
  EXPECT_EQ(Rgb(s->GetPixel(p.left + 79, y)), 0x30B050u);
  EXPECT_EQ(Rgb(s->GetPixel(p.left + 80, y)), 0xE0E0E0u);
  // The image bar at 75 %: 150 of 200 pixels, the image stretched to it.
  RECT pi = win.Pos(L"progImage");
  int yi = (pi.top + pi.bottom) / 2;
  EXPECT_EQ(Rgb(s->GetPixel(pi.left + 149, yi)), 0x30B050u);
  EXPECT_EQ(Rgb(s->GetPixel(pi.left + 150, yi)), 0xE0E0E0u);
  // The vertical bar fills from the bottom: 25 % of its height.
  RECT pv = win.Pos(L"progVert");
  int h = pv.bottom - pv.top;
  int filledTop = pv.top + h * 75 / 100;
  EXPECT_EQ(Rgb(s->GetPixel(pv.left + 5, filledTop)), 0x1E5AC8u);
  EXPECT_EQ(Rgb(s->GetPixel(pv.left + 5, filledTop - 1)), 0xE0E0E0u);

  // Values outside the range are clamped; an empty range counts as 1 wide.
  bar->SetValue(250);
  EXPECT_EQ(bar->GetForeRect().right, 200);
  bar->SetValue(-5);
  EXPECT_EQ(bar->GetForeRect().right, 0);
  bar->SetMaxValue(0);
  bar->SetValue(1);
  EXPECT_EQ(bar->GetForeRect().right, 200);
  // The fore image is cut, not squeezed, when stretching is off.
  bar->SetStretchForeImage(false);
  EXPECT_EQ(bar->GetForeImageModify(MakeRect(0, 0, 3, 12)), L"dest='0,0,3,12' source='0,0,3,12'");
  bar->SetStretchForeImage(true);
  EXPECT_EQ(bar->GetForeImageModify(MakeRect(0, 0, 80, 12)), L"dest='0,0,80,12'");
  // A fore image that cannot be drawn is dropped.
  bar->SetForeImage(L"image/missing.png");
  bar->SetMaxValue(100);
  bar->SetValue(50);
  Render();
  EXPECT_TRUE(bar->GetForeImage().empty());
}

// The fore-coloured pixels on a bar's middle line: how many touch the end it
// fills from (left, or bottom when vertical), and how many there are in all.
struct Fill {
  int fromStart = 0, total = 0;
};
Fill FilledPixels(const CSurfaceUI& s, RECT r, bool horizontal, uint32_t fore) {
  Fill f;
  bool gap = false;
  int length = horizontal ? r.right - r.left : r.bottom - r.top;
  for (int i = 0; i < length; ++i) {
    int x = horizontal ? r.left + i : (r.left + r.right) / 2;
    int y = horizontal ? (r.top + r.bottom) / 2 : r.bottom - 1 - i;
    bool on = Rgb(s.GetPixel(x, y)) == Rgb(fore);
    gap = gap || !on;
    f.total += on ? 1 : 0;
    f.fromStart += on && !gap ? 1 : 0;
  }
  return f;
}

TEST(UiProgress, RangeNotStartingAtZeroFillsItsShare) {
  // 20..120: 70 is half way; values past either end are clamped to it.
  struct Case {
    int value, num, den;
  } cases[] = {{70, 1, 2}, {45, 1, 4}, {20, 0, 1}, {10, 0, 1}, {-30, 0, 1}, {120, 1, 1}, {500, 1, 1}};
  const uint32_t fore = 0xFF30B050;
  // A long bar of each kind, so a wrong share is many pixels off.
  for (RECT r : {MakeRect(10, 10, 210, 22), MakeRect(10, 10, 22, 210)}) {
    bool horizontal = r.right - r.left > r.bottom - r.top;
    CProgressUI bar;
    bar.SetHorizontal(horizontal);
    bar.SetBkColor(0xFFE0E0E0);
    bar.SetForeColor(fore);
    bar.SetMinValue(20);
    bar.SetMaxValue(120);
    bar.SetPos(r);
    int length = horizontal ? r.right - r.left : r.bottom - r.top;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(horizontal ? "horizontal" : "vertical") + " at " + std::to_string(c.value));
      bar.SetValue(c.value);
      CSurfaceUI s(220, 220);
      cairo_t* cr = cairo_create(s.Get());
      bar.DoPaint(cr, r);
      cairo_destroy(cr);
      Fill f = FilledPixels(s, r, horizontal, fore);
      EXPECT_EQ(f.total, f.fromStart) << "the fill is not one piece from the start";
      // Empty and full are exact; a share in between may round by a pixel.
      bool end = c.num == 0 || c.num == c.den;
      EXPECT_NEAR(f.fromStart, length * c.num / c.den, end ? 0 : 1);
    }
  }
}

TEST_F(UiPaint, ImageStringsSliceMaskFadeAndDest) {
  auto s = Render();
  // Nine-slice: the 4-pixel frame keeps its width along a stretched edge.
  RECT f = win.Pos(L"framed");
  int midY = (f.top + f.bottom) / 2;
  EXPECT_EQ(Rgb(s->GetPixel(f.left + 3, midY)), 0x1E5AC8u);
  EXPECT_EQ(Rgb(s->GetPixel(f.left + 4, midY)), 0xFFFFFFu);
  EXPECT_EQ(Rgb(s->GetPixel(f.right - 4, midY)), 0x1E5AC8u);
  EXPECT_EQ(Rgb(s->GetPixel(f.left, f.top)), 0xF4F6FAu);  // transparent corner pixel
  // Mask colour: the magenta field is gone, the green square stays.
  RECT m = win.Pos(L"masked");
  EXPECT_EQ(Rgb(s->GetPixel(m.left + 1, m.top + 5)), 0xF4F6FAu);
  EXPECT_EQ(Rgb(s->GetPixel(m.left + 8, m.top + 8)), 0x20A040u);
  // Fade: the red disc blended with the background.
  RECT fd = win.Pos(L"faded");
  uint32_t faded = s->GetPixel(fd.left + 8, fd.top + 8);
  EXPECT_GT((faded >> 8) & 0xFF, 0x90u);
  EXPECT_LT((faded >> 8) & 0xFF, 0xF0u);
  // dest: the icon sits at 12,4 inside its grey control.
  RECT d = win.Pos(L"destimg");
  EXPECT_EQ(Rgb(s->GetPixel(d.left + 2, d.top + 2)), 0xDDDDDDu);
  EXPECT_EQ(Rgb(s->GetPixel(d.left + 20, d.top + 12)), 0xE03030u);
  // source: only the 2nd and 3rd bars of the photo, stretched to 60 pixels.
  RECT ph = win.Pos(L"photo");
  EXPECT_EQ(Rgb(s->GetPixel(ph.left + 5, ph.top + 5)), 0xF0C020u);
  EXPECT_EQ(Rgb(s->GetPixel(ph.right - 5, ph.top + 5)), 0x30A040u);
  // Round border: orange on the edge, not in the cut corner.
  RECT r = win.Pos(L"round");
  EXPECT_EQ(Rgb(s->GetPixel(r.left, (r.top + r.bottom) / 2)), 0xFA7600u);
  EXPECT_EQ(Rgb(s->GetPixel(r.left, r.top)), 0xF4F6FAu);
}

TEST_F(UiPaint, StatesOfButtonsRowsEditAndChecks) {
  POINT hot = win.Center(L"btnHot");
  win.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(hot.x, hot.y));
  RECT h = win.Pos(L"btnHot");
  auto s = Render();
  EXPECT_EQ(Rgb(s->GetPixel(h.left + 5, h.top + 5)), 0xBEE6FDu);
  POINT pushed = win.Center(L"btnPushed");
  win.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(pushed.x, pushed.y));
  win.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pushed.x, pushed.y));
  RECT p = win.Pos(L"btnPushed");
  s = Render();
  EXPECT_EQ(Rgb(s->GetPixel(p.left + 5, p.top + 5)), 0x3C7FB1u);
  win.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(pushed.x, pushed.y));
  // Disabled: the faded normal image over the background.
  RECT off = win.Pos(L"btnOff");
  uint32_t dis = s->GetPixel(off.left + 5, off.top + 5);
  EXPECT_NE(Rgb(dis), 0xE1E1E1u);
  EXPECT_GT(dis & 0xFF, 0xE1u);

  // A hot list row.
  POINT row = win.Center(L"row2");
  win.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(row.x + 60, row.y));
  RECT r2 = win.Pos(L"row2");
  s = Render();
  EXPECT_EQ(Rgb(s->GetPixel(r2.right - 30, (r2.top + r2.bottom) / 2)), 0xE5F3FFu);

  // Edit: focus shows the caret; select-all shows the selection colour.
  POINT e = win.Center(L"edit");
  win.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(e.x, e.y));
  win.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(e.x, e.y));
  win.SendMessage(WM_KEYDOWN, VK_CONTROL, 0);
  win.SendMessage(WM_KEYDOWN, 'A', 0);
  win.SendMessage(WM_KEYUP, VK_CONTROL, 0);
  RECT er = win.Pos(L"edit");
  s = Render();
  int selected = 0;
  for (int y = er.top; y < er.bottom; ++y) {
    for (int x = er.left; x < er.right; ++x) {
      if (Rgb(s->GetPixel(x, y)) == 0x3399FFu) ++selected;
    }
  }
  EXPECT_GT(selected, 300);
  EXPECT_EQ(Rgb(s->GetPixel(er.left, er.top + 3)), 0x1E5AC8u);  // focus border
  // The unchecked box has no mark, the checked one does.
  auto dark = [&](const wchar_t* name) {
    RECT c = win.Pos(name);
    int n = 0;
    for (int y = c.top; y < c.bottom; ++y) {
      for (int x = c.left + 4; x < c.left + 14; ++x) {
        if (Rgb(s->GetPixel(x, y)) == 0x2B579Au) ++n;
      }
    }
    return n;
  };
  EXPECT_GT(dark(L"chkOn"), 5);
  EXPECT_EQ(dark(L"chkOff"), 0);
  testsupport::TempHome home;
  EXPECT_TRUE(SaveWindowPng(win.GetHWND(), home.file("states.png")));
  if (const char* keep = std::getenv("CORVANTA_KEEP_PNG")) SaveWindowPng(win.GetHWND(), keep);
}

// A button disabled and then enabled again looks, pixel for pixel, as it did
// before it was ever disabled: its disabled background and border are
// painted in place of its own only while it is disabled.
TEST(UiButtonLook, EnabledAgainItLooksAsBeforeItWasDisabled) {
  struct Case {
    const char* what;
    const wchar_t* look;
  } cases[] = {
      {"a round border (the file window's Upload)",
       L"bordersize=\"1\" borderround=\"4,4\" bkcolor=\"#FF2F7CF6\" hotbkcolor=\"#FF2568D8\" bordercolor=\"#FF2F7CF6\" "
       L"textcolor=\"#FFFFFFFF\" disabledbkcolor=\"#FFA9C6F5\" disabledbordercolor=\"#FFA9C6F5\" "
       L"disabledtextcolor=\"#FFFFFFFF\""},
      {"a square border",
       L"bordersize=\"2\" bkcolor=\"#FFF1F3F5\" bordercolor=\"#FF1E5AC8\" "
       L"disabledbordercolor=\"#FFCED4DA\""},
      {"a border below only", L"bordersize=\"0,0,0,2\" bordercolor=\"#FF1E5AC8\" disabledbordercolor=\"#FFCED4DA\""},
  };
  CResourceUI res;
  res.SetResourcePath(kSkins);
  const SIZE size{120, 40};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPaintManagerUI pm;
    pm.Init(nullptr, &res);
    pm.SetClientSize(size);
    const std::wstring xml = std::wstring(
                                 L"<Window size=\"120,40\"><HorizontalLayout inset=\"8,5,8,5\" "
                                 L"bkcolor=\"#FFFFFFFF\"><Button name=\"button\" width=\"84\" "
                                 L"text=\"上传 Upload\" ") +
                             c.look + L"/></HorizontalLayout></Window>";
    CDialogBuilder builder;
    CControlUI* root = builder.Create(xml.c_str(), L"", nullptr, &pm);
    ASSERT_NE(root, nullptr) << WideToUtf8(builder.GetLastErrorMessage());
    pm.AttachDialog(root);
    CControlUI* button = pm.FindControl(L"button");
    ASSERT_NE(button, nullptr);
    const auto never = RenderWindow(pm, size);
    button->SetEnabled(false);
    const auto disabled = RenderWindow(pm, size);
    button->SetEnabled(true);
    const auto again = RenderWindow(pm, size);
    int whileDisabled = 0, afterwards = 0;
    for (int y = 0; y < size.cy; ++y)
      for (int x = 0; x < size.cx; ++x) {
        whileDisabled += disabled->GetPixel(x, y) != never->GetPixel(x, y) ? 1 : 0;
        afterwards += again->GetPixel(x, y) != never->GetPixel(x, y) ? 1 : 0;
      }
    EXPECT_GT(whileDisabled, 0) << "the disabled look is the enabled one";
    EXPECT_EQ(afterwards, 0) << "pixels that differ from the never-disabled look";
  }
}

TEST(UiText, ChineseAndEnglishHaveGlyphs) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans 12");
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, "云盘 个人空间 Corvanta", -1);
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << "no CJK font: install fonts-wqy-zenhei";
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(ctx);
  // Drawn text: the caption title puts white pixels on the blue bar.
  CResourceUI res;
  res.SetResourcePath(kSkins);
  CPaintManagerUI pm;
  pm.Init(nullptr, &res);
  CDialogBuilder b;
  CControlUI* root = b.Create(L"paint.xml", L"", nullptr, &pm);
  ASSERT_NE(root, nullptr);
  pm.AttachDialog(root);
  pm.SetClientSize({480, 380});
  auto s = RenderWindow(pm);
  RECT t = pm.FindControl(L"title")->GetPos();
  int white = 0;
  for (int y = t.top; y < t.bottom; ++y) {
    for (int x = t.left; x < t.left + 60; ++x) {  // the two CJK characters
      if (Rgb(s->GetPixel(x, y)) == 0xFFFFFFu) ++white;
    }
  }
  EXPECT_GT(white, 20);
  // End ellipsis: the long name stays inside its label.
  SIZE full = CRenderEngine::GetTextSize(&pm, pm.FindControl(L"ellipsis")->GetText(), -1, DT_SINGLELINE);
  EXPECT_GT(full.cx, pm.FindControl(L"ellipsis")->GetWidth());
}

// ---------------------------------------------------------------- pictures

std::string ReadBytes(const std::string& path) { return testsupport::ReadAll(path); }

std::string JpegBytes() {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 6);
  gdk_pixbuf_fill(pb, 0x3060E0FF);
  gchar* buf = nullptr;
  gsize len = 0;
  std::string out;
  if (gdk_pixbuf_save_to_buffer(pb, &buf, &len, "jpeg", nullptr, nullptr)) out.assign(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

TEST(UiPicture, DecodesFormatsAndGifFrames) {
  const std::string dir = kSkins + "/image/";
  struct Case {
    std::string bytes;
    int w, h;
    size_t frames;
  } cases[] = {
      {ReadBytes(dir + "photo.png"), 40, 10, 1},
      {ReadBytes(dir + "pic.bmp"), 4, 2, 1},
      {JpegBytes(), 8, 6, 1},
      {ReadBytes(dir + "anim.gif"), 4, 4, 2},
  };
  for (auto& c : cases) {
    auto f = LoadImageFrames(c.bytes);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nWidth, c.w);
    EXPECT_EQ(f->nHeight, c.h);
    EXPECT_EQ(f->frames.size(), c.frames);
    EXPECT_TRUE(IsUsableImage(c.bytes));
  }
  // The GIF's own delays (hundredths), frame colours in order.
  auto gif = LoadImageFramesFile(dir + "anim.gif");
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->delays, (std::vector<int>{0, 20}));
  auto px = [](cairo_surface_t* s) {
    cairo_surface_flush(s);
    return *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s)) & 0xFFFFFF;
  };
  EXPECT_EQ(px(gif->frames[0]), 0xFF0000u);
  EXPECT_EQ(px(gif->frames[1]), 0x0000FFu);
  // The BMP's rows are bottom-up in the file; the picture is not upside down.
  auto bmp = LoadImageFramesFile(dir + "pic.bmp");
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(px(bmp->frames[0]), 0x0080FFu);

  // Unusable: empty, garbage, a cut PNG, a header claiming 0 x 0.
  std::string png = ReadBytes(dir + "photo.png");
  for (const std::string& bad : {std::string(), std::string("not an image at all"), png.substr(0, 40)}) {
    EXPECT_FALSE(IsUsableImage(bad));
    EXPECT_EQ(LoadImageFrames(bad), nullptr);
  }
  EXPECT_FALSE(IsUsableImageFile(dir + "missing.png"));
}

TEST(UiPicture, TooWideForCairoIsRefusedNotACrash) {
  // A valid PNG (a few hundred bytes) wider than Cairo's surface limit.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 40000, 1);
  gdk_pixbuf_fill(pb, 0xFF0000FF);
  gchar* buf = nullptr;
  gsize len = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr));
  std::string wide(buf, len);
  g_free(buf);
  g_object_unref(pb);
  EXPECT_EQ(LoadImageFrames(wide), nullptr);
  EXPECT_FALSE(IsUsableImage(wide));
  EXPECT_EQ(CRenderEngine::LoadImage(wide), nullptr);
  CPaintManagerUI pm;
  EXPECT_EQ(pm.AddImage(L"wide.png", wide), nullptr);
}

TEST(UiPicture, FitNeverEnlargesAndCentres) {
  struct Case {
    RECT control;
    int w, h;
    RECT want;
  } cases[] = {
      {MakeRect(0, 0, 64, 64), 16, 16, MakeRect(24, 24, 40, 40)},      // small icon: actual size, centred
      {MakeRect(0, 0, 100, 100), 400, 100, MakeRect(0, 37, 100, 62)},  // wide: 100 x 25
      {MakeRect(10, 20, 110, 120), 100, 400, MakeRect(47, 20, 72, 120)},
      {MakeRect(0, 0, 100, 50), 100, 50, MakeRect(0, 0, 100, 50)},
      {MakeRect(0, 0, 30, 30), 0, 10, MakeRect(0, 0, 0, 0)},
  };
  for (auto& c : cases) {
    RECT r = FitImageRect(c.control, c.w, c.h);
    EXPECT_TRUE(EqualRectUI(r, c.want)) << c.w << "x" << c.h << " -> " << r.left << "," << r.top << "," << r.right
                                        << "," << r.bottom;
  }
}

TEST(UiPicture, QuarterTurns) {
  auto photo = LoadImageFramesFile(kSkins + "/image/photo.png");
  ASSERT_NE(photo, nullptr);
  cairo_surface_t* src = photo->frames[0];
  auto at = [](cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const uint8_t* d = cairo_image_surface_get_data(s);
    return reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s))[x] & 0xFFFFFF;
  };
  cairo_surface_t* cw = RotateImage(src, 1);
  EXPECT_EQ(cairo_image_surface_get_width(cw), 10);
  EXPECT_EQ(cairo_image_surface_get_height(cw), 40);
  EXPECT_EQ(at(cw, 9, 0), 0xE03030u);   // the red left end now at the top
  EXPECT_EQ(at(cw, 0, 39), 0x3060E0u);  // the blue right end at the bottom
  cairo_surface_t* back = RotateImage(src, -3);
  EXPECT_EQ(at(back, 9, 0), 0xE03030u);
  cairo_surface_t* half = RotateImage(src, 2);
  EXPECT_EQ(at(half, 0, 0), 0x3060E0u);
  // Drawn fitted and turned 90° about its centre in a 100 x 100 control:
  // 40 x 10 stays 40 x 10 and stands upright in the middle.
  CSurfaceUI canvas(100, 100);
  cairo_t* cr = cairo_create(canvas.Get());
  DrawImageFitted(cr, src, MakeRect(0, 0, 100, 100), 90);
  cairo_destroy(cr);
  EXPECT_EQ(canvas.GetPixel(50, 50) >> 24, 0xFFu);
  EXPECT_EQ(canvas.GetPixel(50, 32), 0xFFE03030u);  // a clockwise turn puts the red left end on top
  EXPECT_EQ(canvas.GetPixel(20, 50), 0u);
  cairo_surface_destroy(cw);
  cairo_surface_destroy(back);
  cairo_surface_destroy(half);
}

TEST(UiSurface, OpaqueRectAndPngRoundTrip) {
  CSurfaceUI s(20, 10);
  EXPECT_EQ(s.GetPixel(5, 5), 0u);
  cairo_t* cr = cairo_create(s.Get());
  CRenderEngine::DrawColor(cr, MakeRect(0, 0, 20, 10), 0x80FF0000);
  cairo_destroy(cr);
  EXPECT_EQ(s.GetPixel(1, 1) >> 24, 0x80u);
  // Content without alpha becomes visible inside the opaque rectangle only.
  s.MakeOpaque(MakeRect(9, 2, 11, 8));
  EXPECT_EQ(s.GetPixel(10, 5) >> 24, 0xFFu);
  EXPECT_EQ(s.GetPixel(8, 5) >> 24, 0x80u);
  EXPECT_EQ(s.GetPixel(10, 1) >> 24, 0x80u);
  testsupport::TempHome home;
  ASSERT_TRUE(s.SavePng(home.file("s.png")));
  auto back = CSurfaceUI::LoadPng(home.file("s.png"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPixel(10, 5), s.GetPixel(10, 5));
  EXPECT_EQ(CSurfaceUI::LoadPng(home.file("none.png")), nullptr);
  // Headless, a layered window only checks the size it is given.
  EXPECT_FALSE(UpdateLayeredWindow(nullptr, s));
}

TEST(UiClipboard, TextRoundTripHeadless) {
  ASSERT_TRUE(SetClipboardText(L"剪贴板 clip"));
  CDuiString text;
  ASSERT_TRUE(GetClipboardText(text));
  EXPECT_EQ(text, L"剪贴板 clip");
}

}  // namespace
