// Image controls: pictures fitted without enlarging, GIF frames played on
// their own delays, a changed image stopping the old animation, a hidden
// control pausing, rotation about the centre, a press reported to the
// window, and pictures that cannot be read.
#include <chrono>
#include <fstream>

#include "FormTestSupport.h"
#include "ImageUI.h"
#include "StringHelper.h"
#include "TempHome.h"

using namespace DuiLib;
using namespace formtest;

namespace {

class ImageForm : public CFormUI, public IDialogBuilderCallback {
 public:
  CDuiString GetFormName() const override { return L"ImageForm"; }
  CDuiString GetSkinFile() const override { return L"imageform.xml"; }
  IDialogBuilderCallback* GetDialogBuilderCallback() override { return this; }
  CControlUI* CreateControl(LPCTSTR cls) override {
    if (CDuiString(cls) == L"ImageUI") return new CImageUI();
    if (CDuiString(cls) == L"GifControl") return new CImageCoreCtrl();
    return nullptr;
  }
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override {
    if (uMsg == WM_UM_IMAGE_CLICKED) {
      ++clicks;
      lRes = 0;
      return true;
    }
    return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
  }
  int clicks = 0;
};

class ImageTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form_ = new ImageForm();
    ASSERT_NE(form_->Create(nullptr, L"images", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
    form_->GetPaintManager().UpdateLayout();
  }
  void TearDown() override {
    if (form_->GetHWND() != nullptr) DestroyWindow(form_->GetHWND());
    FormTest::TearDown();
  }
  // Straight ARGB of a pixel of the form's paint.
  uint32_t Pixel(int x, int y) { return RenderWindow(form_->GetPaintManager())->GetPixel(x, y) & 0xFFFFFFFFu; }
  ImageForm* form_ = nullptr;
};

TEST_F(ImageTest, PicturesAreFittedWithoutBeingEnlarged) {
  auto* icon = form_->FindControl<CImageUI>(L"icon");
  auto* wide = form_->FindControl<CImageUI>(L"wide");
  ASSERT_TRUE(icon->HasImage());
  ASSERT_TRUE(wide->HasImage());
  // 16 x 16 in 64 x 64 at (8, 8): drawn 16 x 16 at (32, 32).
  RECT fit = FitImageRect(icon->GetPos(), 16, 16);
  EXPECT_EQ(fit.left, 8 + 24);
  EXPECT_EQ(fit.right - fit.left, 16);
  EXPECT_EQ(Pixel(32, 32), 0xFF30B050u);
  EXPECT_EQ(Pixel(47, 47), 0xFF30B050u);
  EXPECT_EQ(Pixel(31, 32), 0xFFEEEEEEu);  // the control's own background around it
  EXPECT_EQ(Pixel(48, 47), 0xFFEEEEEEu);
  // 400 x 100 in 100 x 100 at (80, 8): drawn 100 x 25, vertically centred.
  RECT w = wide->GetPos();
  EXPECT_EQ(Pixel(w.left + 50, w.top + 37), 0xFFE81123u);
  EXPECT_EQ(Pixel(w.left + 50, w.top + 61), 0xFFE81123u);
  EXPECT_EQ(Pixel(w.left + 50, w.top + 36), 0xFFEEEEEEu);
  EXPECT_EQ(Pixel(w.left + 50, w.top + 63), 0xFFEEEEEEu);
}

TEST_F(ImageTest, RotationTurnsThePictureAboutItsCentre) {
  auto* gif = form_->FindControl<CImageCoreCtrl>(L"gif");
  // The wide picture in the 40 x 40 canvas: 40 x 10, turned upright by 90°.
  gif->SetImageFile(true, L"image/wide.png");
  RECT g = gif->GetPos();
  int cx = (g.left + g.right) / 2, cy = (g.top + g.bottom) / 2;
  EXPECT_EQ(Pixel(cx, g.top + 3), 0xFFFFFFFFu);  // the white form behind
  EXPECT_EQ(Pixel(g.left + 3, cy), 0xFFE81123u);
  gif->SetRotation(90);
  EXPECT_EQ(Pixel(cx, g.top + 3), 0xFFE81123u);
  EXPECT_EQ(Pixel(g.left + 3, cy), 0xFFFFFFFFu);
}

TEST_F(ImageTest, GifFramesPlayOnTheirOwnDelaysAndStopWhenTheImageChanges) {
  auto* gif = form_->FindControl<CImageCoreCtrl>(L"gif");
  ASSERT_TRUE(gif->IsAnimating());
  EXPECT_EQ(gif->GetFrameCount(), 3);
  EXPECT_EQ(CImageCoreCtrl::DelayMillis(20), 200u);
  EXPECT_EQ(CImageCoreCtrl::DelayMillis(0), 100u);  // no delay given plays at 100 ms
  RECT g = gif->GetPos();
  auto colour = [&] { return Pixel(g.left + 20, g.top + 20); };
  EXPECT_EQ(colour(), 0xFFFF0000u);

  // Frame 0 stays 200 ms, frame 1 (no delay) 100 ms, frame 2 50 ms. Timers
  // never come early, so each frame lasts at least its delay; a busy machine
  // only makes them longer. Frames change only while the loop is pumped, so a
  // change is seen when it happens as long as nothing slow (such as drawing
  // the form for a pixel) runs between seeing it and reading the clock.
  using Clock = std::chrono::steady_clock;
  auto next = [&](int to, Clock::time_point& since) {
    EXPECT_TRUE(Pump([&] { return gif->GetFrameIndex() == to; }, 3000));
    auto now = Clock::now();
    auto lasted = now - since;
    since = now;
    return lasted;
  };
  Clock::time_point since;
  next(1, since);  // the start of frame 1
  EXPECT_GE(next(2, since), std::chrono::milliseconds(90));
  EXPECT_GE(next(0, since), std::chrono::milliseconds(45));
  EXPECT_GE(next(1, since), std::chrono::milliseconds(190));  // wraps round
  EXPECT_EQ(colour(), 0xFF0000FFu);                           // frames change only while pumped

  // Hidden: the timer's ticks do not advance it.
  gif->SetVisible(false);
  int frozen = gif->GetFrameIndex();
  Pump(nullptr, 250);  // frame 0 lasts 200 ms: a playing control would be on frame 1 now
  EXPECT_EQ(gif->GetFrameIndex(), frozen);
  gif->SetVisible(true);
  ASSERT_TRUE(Pump([&] { return gif->GetFrameIndex() != frozen; }, 3000));

  // A still picture replaces it: the old animation stops.
  gif->SetImageFile(true, L"image/icon16.png");
  EXPECT_FALSE(gif->IsAnimating());
  Pump(nullptr, 400);
  EXPECT_EQ(gif->GetFrameIndex(), 0);
  EXPECT_EQ(colour(), 0xFF30B050u);
}

TEST_F(ImageTest, PressIsReportedAndUnreadablePicturesLeaveTheControlEmpty) {
  auto* icon = form_->FindControl<CImageUI>(L"icon");
  POINT pt{40, 40};
  SendMessage(form_->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  SendMessage(form_->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  Pump([&] { return form_->clicks > 0; }, 1000);
  EXPECT_EQ(form_->clicks, 1);

  testsupport::TempHome home;
  std::ofstream(home.file("broken.png")) << "not a picture";
  std::ofstream(home.file("broken.gif")) << "GIF89a broken";
  std::string png;
  EXPECT_TRUE(ReadSkinFile(L"IMAGE/ICON16.PNG", png));  // names without case
  EXPECT_FALSE(png.empty());
  EXPECT_FALSE(ReadSkinFile(L"image/none.png", png));
  EXPECT_EQ(LoadSkinBitmap(L"image/none.gif", &form_->GetPaintManager()), nullptr);
  EXPECT_EQ(LoadSkinBitmap(L"messagebox.xml", &form_->GetPaintManager()), nullptr);
  auto frames = LoadSkinBitmap(L"image/anim3.gif", nullptr);
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(frames->delays, (std::vector<int>{20, 0, 5}));

  for (const std::string& path : {home.file("broken.png"), home.file("broken.gif"), home.file("missing.png")}) {
    icon->SetImageFile(Utf8ToWide(path), false);
    EXPECT_FALSE(icon->HasImage()) << path;
    EXPECT_EQ(Pixel(40, 40), 0xFFEEEEEEu);  // nothing of its own drawn
  }
  icon->SetImageFile(Utf8ToWide(std::string(CORVANTA_SOURCE_DIR) + "/tests/client/skins/image/icon16.png"), false);
  EXPECT_TRUE(icon->HasImage());
  auto* gif = form_->FindControl<CImageCoreCtrl>(L"gif");
  gif->SetImageFile(false, Utf8ToWide(home.file("broken.gif")));
  EXPECT_FALSE(gif->HasImage());
  EXPECT_FALSE(gif->IsAnimating());
}

}  // namespace
