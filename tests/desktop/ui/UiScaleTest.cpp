// Painting at the desktop's scale, headless: a window painted at 1.25 to 2
// times is its 96-dpi paint scaled up, its text as many times as tall and
// never cut where it fits at 96 dpi; the parts of a sliced picture and the sides of a frame meet whole screen
// pixels at fractional scales; a picture drawn larger than its pixels is
// smoothed; and a skin's picture for high-density screens stands in for its
// own above a scale of 1.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "StringHelper.h"
#include "UiSkinWindow.h"
#include "ui/UIlib.h"

using namespace DuiLib;
using uitest::kSkins;

namespace {

// A surface's pixel as stored (premultiplied ARGB), 0 outside.
uint32_t Raw(const CSurfaceUI& s, int x, int y) {
  if (x < 0 || y < 0 || x >= s.GetWidth() || y >= s.GetHeight()) return 0;
  const auto* row = reinterpret_cast<const uint8_t*>(s.GetBits()) + static_cast<size_t>(y) * s.GetStride();
  return reinterpret_cast<const uint32_t*>(row)[x];
}

int ChannelDistance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16, 24}) most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return most;
}

// `big` brought down to `size` by averaging the pixels each pixel covers
// (with their share of it at a fractional scale).
std::vector<uint32_t> Shrink(const CSurfaceUI& big, SIZE size) {
  std::vector<uint32_t> out(static_cast<size_t>(size.cx) * size.cy);
  const double fx = static_cast<double>(big.GetWidth()) / size.cx, fy = static_cast<double>(big.GetHeight()) / size.cy;
  for (int y = 0; y < size.cy; ++y)
    for (int x = 0; x < size.cx; ++x) {
      double sum[4] = {0, 0, 0, 0}, weight = 0;
      const double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
      for (int by = static_cast<int>(y0); by < static_cast<int>(std::ceil(y1)); ++by)
        for (int bx = static_cast<int>(x0); bx < static_cast<int>(std::ceil(x1)); ++bx) {
          const double w = (std::min<double>(bx + 1, x1) - std::max<double>(bx, x0)) *
                           (std::min<double>(by + 1, y1) - std::max<double>(by, y0));
          const uint32_t p = Raw(big, bx, by);
          for (int c = 0; c < 4; ++c) sum[c] += w * ((p >> (8 * c)) & 0xFF);
          weight += w;
        }
      uint32_t p = 0;
      for (int c = 0; c < 4; ++c) p |= static_cast<uint32_t>(std::lround(sum[c] / weight)) << (8 * c);
      out[static_cast<size_t>(y) * size.cx + x] = p;
    }
  return out;
}

// The rows of light text (every channel above 0xC0) inside a rectangle of
// the surface's pixels: from the first to the last.
int TextRows(const CSurfaceUI& s, RECT rc) {
  int first = -1, last = -1;
  for (int y = rc.top; y < rc.bottom; ++y)
    for (int x = rc.left; x < rc.right; ++x) {
      const uint32_t p = s.GetPixel(x, y);
      if (((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && (p & 0xFF) > 0xC0) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  return first < 0 ? 0 : last - first + 1;
}

RECT Scaled(const RECT& rc, double scale) {
  auto at = [scale](LONG v) { return static_cast<LONG>(std::lround(v * scale)); };
  return MakeRect(at(rc.left), at(rc.top), at(rc.right), at(rc.bottom));
}

class UiScale : public ::testing::Test {
 protected:
  void SetUp() override {
    res.SetResourcePath(kSkins);
    ASSERT_NE(win.Create(nullptr, L"paint", WS_POPUP, 0, 0, 0, 480, 380), nullptr);
    win.pm.UpdateLayout();
  }
  RECT Pos(const wchar_t* name) { return win.pm.FindControl(name)->GetPos(); }
  CResourceUI res;
  uitest::NoteWindow win{&res, L"paint.xml"};
};

TEST_F(UiScale, AWindowPaintedAtAScaleIsItsPaintAt96DpiScaledUp) {
  const SIZE size{480, 380};
  const std::unique_ptr<CSurfaceUI> base = RenderWindow(win.pm, size, 1.0);
  const int baseText = TextRows(*base, Pos(L"title"));
  ASSERT_GT(baseText, 8);
  for (double scale : {1.25, 1.5, 1.75, 2.0}) {
    SCOPED_TRACE(scale);
    const std::unique_ptr<CSurfaceUI> big = RenderWindow(win.pm, size, scale);
    EXPECT_EQ(big->GetWidth(), std::lround(480 * scale));
    EXPECT_EQ(big->GetHeight(), std::lround(380 * scale));
    EXPECT_EQ(big->GetSize().cx, 480);
    // The title's text as many times as tall, within a pixel either way.
    EXPECT_NEAR(TextRows(*big, Scaled(Pos(L"title"), scale)), baseText * scale, 1.5);
    // Brought down again, the same picture: text and pictures drawn from
    // more pixels differ a little at their edges only.
    const std::vector<uint32_t> down = Shrink(*big, size);
    size_t far = 0;
    double total = 0;
    for (int y = 0; y < size.cy; ++y)
      for (int x = 0; x < size.cx; ++x) {
        const int d = ChannelDistance(down[static_cast<size_t>(y) * size.cx + x], Raw(*base, x, y));
        total += d;
        if (d > 96) ++far;
      }
    const double pixels = static_cast<double>(size.cx) * size.cy;
    EXPECT_LT(total / pixels, 6.0) << "mean difference per pixel";
    EXPECT_LT(far / pixels, 0.01) << far << " pixels far from the 96-dpi paint's";
    if (const char* keep = std::getenv("CORVANTA_KEEP_PNG"))
      big->SavePng(std::string(keep) + "-" + std::to_string(static_cast<int>(scale * 100)) + ".png");
  }
}

TEST(UiScaleDrawing, AtFractionalScalesSlicesAndFramesMeetWholeScreenPixels) {
  std::ifstream in(kSkins + "/image/frame.png", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::unique_ptr<TImageInfo> frame = CRenderEngine::LoadImage(bytes);
  ASSERT_NE(frame, nullptr);
  const uint32_t blue = 0xFF1E5AC8, white = 0xFFFFFFFF, red = 0xFFE81123;
  for (double scale : {1.25, 1.5, 1.75}) {
    SCOPED_TRACE(scale);
    // A 24 x 24 picture with a 4-pixel frame, sliced at its corners into a
    // place that starts and ends between screen pixels; and a frame one
    // pixel wide below it.
    CSurfaceUI s(SIZE{50, 80}, scale);
    cairo_t* cr = s.CreateContext();
    CRenderEngine::DrawImage(cr, frame->surface, MakeRect(3, 3, 41, 35), MakeRect(0, 0, 24, 24), MakeRect(4, 4, 4, 4));
    CRenderEngine::DrawColor(cr, MakeRect(3, 41, 41, 77), white);
    CRenderEngine::DrawRect(cr, MakeRect(3, 41, 41, 77), 1, red);
    cairo_destroy(cr);
    // Across the middle of each: whole pixels of the picture's own colours
    // (no seam where its parts meet, no half pixel at its edges), and as
    // many of them on either side.
    for (const auto& [row, edge] : {std::pair<int, uint32_t>{std::lround(19 * scale), blue},
                                    std::pair<int, uint32_t>{std::lround(59 * scale), red}}) {
      std::string line;
      for (int x = 0; x < s.GetWidth(); ++x) {
        const uint32_t p = s.GetPixel(x, row);
        line += p == 0 ? '.' : p == edge ? 'E' : p == white ? 'w' : '?';
      }
      EXPECT_EQ(line.find('?'), std::string::npos) << line;
      const size_t firstEdge = line.find('E'), lastEdge = line.rfind('E');
      ASSERT_NE(firstEdge, std::string::npos) << line;
      const size_t leftWidth = line.find('w') - firstEdge, rightWidth = lastEdge - line.rfind('w');
      EXPECT_EQ(leftWidth, rightWidth) << line;
      EXPECT_NEAR(static_cast<double>(leftWidth), (edge == blue ? 4 : 1) * scale, 0.5) << line;
    }
  }
}

TEST(UiScaleDrawing, APictureDrawnLargerThanItsPixelsIsSmoothedAndOneToOneIsExact) {
  // A 4 x 4 checkerboard of black and white.
  cairo_surface_t* board = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
  cairo_t* paint = cairo_create(board);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const double v = (x + y) % 2 == 0 ? 0.0 : 1.0;
      cairo_set_source_rgb(paint, v, v, v);
      cairo_rectangle(paint, x, y, 1, 1);
      cairo_fill(paint);
    }
  cairo_destroy(paint);
  for (double scale : {1.0, 2.0}) {
    CSurfaceUI s(SIZE{4, 4}, scale);
    cairo_t* cr = s.CreateContext();
    CRenderEngine::DrawImage(cr, board, MakeRect(0, 0, 4, 4), MakeRect(0, 0, 4, 4), RECT{});
    cairo_destroy(cr);
    std::set<uint32_t> colours;
    for (int y = 0; y < s.GetHeight(); ++y)
      for (int x = 0; x < s.GetWidth(); ++x) colours.insert(s.GetPixel(x, y));
    if (scale == 1.0)
      EXPECT_EQ(colours, (std::set<uint32_t>{0xFF000000, 0xFFFFFFFF}));
    else
      EXPECT_GT(colours.size(), 2u) << "blocks of the picture's own pixels: not smoothed";
  }
  cairo_surface_destroy(board);
}

TEST_F(UiScale, ASkinsPictureForHighDensityScreensStandsInAboveAScaleOfOne) {
  struct Case {
    double scale;
    uint32_t icon;   // the middle of the icon: the picture's (red) or its larger one's (blue)
    uint32_t photo;  // its "larger picture" is not twice its size: never drawn (black), the yellow bar is
  };
  const Case cases[] = {{1.0, 0xE03030, 0xF0C020}, {1.5, 0x3030E0, 0xF0C020}, {2.0, 0x3030E0, 0xF0C020}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const std::unique_ptr<CSurfaceUI> s = RenderWindow(win.pm, SIZE{480, 380}, c.scale);
    const RECT icon = Scaled(Pos(L"icon"), c.scale), photo = Scaled(Pos(L"photo"), c.scale);
    EXPECT_EQ(s->GetPixel((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2) & 0xFFFFFF, c.icon);
    EXPECT_EQ(s->GetPixel(photo.left + 2, (photo.top + photo.bottom) / 2) & 0xFFFFFF, c.photo);
  }
}

// Text that fits its place at 96 dpi fits it at every scale: the layout is
// the one measured, only drawn larger. A label as wide as its measured text
// draws the same whether or not it may end in an ellipsis.
TEST(UiScaleText, TextThatFitsAt96DpiIsNeverCutAtAScale) {
  CPaintManagerUI pm;
  pm.SetDefaultFont(L"WenQuanYi Zen Hei", 13, false, false, false);
  const wchar_t* texts[] = {
      L"Company files",
      L"个人文件",
      L"传输列表",
      L"The service is down for maintenance",
      L"2026/12/17 03:56",
      L"0.02KB/10.00GB",
      L"Log in automatically",
      L"一个很长的文件名 a very long file name.docx",
      L"Ask your administrator",
      L"没有账号？请联系管理员",
      L"Uploading (0)",
      L"Administrator login",
  };
  for (double scale : {1.25, 1.5, 1.75, 2.0}) {
    for (const wchar_t* text : texts) {
      const SIZE size = CRenderEngine::GetTextSize(&pm, text, -1, DT_SINGLELINE);
      auto draw = [&](unsigned style) {
        auto s = std::make_unique<CSurfaceUI>(SIZE{size.cx + 4, size.cy + 4}, scale);
        cairo_t* cr = s->CreateContext();
        RECT rc = MakeRect(2, 2, 2 + size.cx, 2 + size.cy);
        CRenderEngine::DrawText(cr, &pm, rc, text, 0xFF000000, -1, DT_SINGLELINE | style);
        cairo_destroy(cr);
        return s;
      };
      const auto whole = draw(0), mayEnd = draw(DT_END_ELLIPSIS);
      int differ = 0;
      for (int y = 0; y < whole->GetHeight(); ++y)
        for (int x = 0; x < whole->GetWidth(); ++x) differ += whole->GetPixel(x, y) != mayEnd->GetPixel(x, y);
      EXPECT_EQ(differ, 0) << WideToUtf8(text) << " is cut at " << scale;
    }
  }
}

}  // namespace
