// The form base: the open-form list, modal runs and their results, quitting
// while a dialog is open, posted calls from other threads, the borderless
// frame (caption drag, sizing borders, maximise area) and the shadow.
#include <cairo.h>
#include <atomic>
#include <cmath>

#include <filesystem>
#include <thread>

#include "FormTestSupport.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "kernel/Display.h"
#include "kernel/Monitor.h"
#include "kernel/Scale.h"

using namespace DuiLib;
using namespace formtest;

namespace {

class FormBase : public FormTest {};

TEST_F(FormBase, FindsFormsByNameAndTheNewestModalOne) {
  auto* a = new TestForm(L"Outer");
  auto* b = new TestForm(L"Dup");
  auto* c = new TestForm(L"Dup");
  EXPECT_EQ(CFormUI::FindFormByName(L"Dup"), b);  // the older of two
  EXPECT_EQ(CFormUI::FindFormByName(L"dup"), nullptr);
  EXPECT_EQ(CFormUI::FindFormByName(L"Missing"), nullptr);
  EXPECT_EQ(CFormUI::FindModalForm(), nullptr);

  int resultB = 0;
  bool outerDisabled = false;
  driver_->Post([&] {
    EXPECT_EQ(CFormUI::FindModalForm(), a);
    EXPECT_TRUE(a->IsModal());
    driver_->Post([&] {
      EXPECT_EQ(CFormUI::FindModalForm(), b);  // the newer of two modal forms
      outerDisabled = !IsWindowEnabled(a->GetHWND());
      b->EndModal(5);
    });
    resultB = b->DoModal(a->GetHWND(), L"B");
    EXPECT_EQ(CFormUI::FindModalForm(), a);
    EXPECT_TRUE(IsWindowEnabled(a->GetHWND()));
    a->EndModal(9);
  });
  HWND hwndA = nullptr;
  driver_->Post([&] { hwndA = a->GetHWND(); });
  EXPECT_EQ(a->DoModal(nullptr, L"A"), 9);
  EXPECT_EQ(resultB, 5);
  EXPECT_TRUE(outerDisabled);
  EXPECT_EQ(CFormUI::FindModalForm(), nullptr);

  // Ended but alive until its WM_USER(2) arrives; then it frees itself.
  EXPECT_EQ(CFormUI::FindFormByName(L"Outer"), a);
  EXPECT_TRUE(IsWindow(hwndA));
  int before = TestForm::alive;
  Pump([&] { return CFormUI::FindFormByName(L"Outer") == nullptr; }, 2000);
  EXPECT_EQ(CFormUI::FindFormByName(L"Outer"), nullptr);
  EXPECT_FALSE(IsWindow(hwndA));
  EXPECT_EQ(TestForm::alive, before - 2);  // a and b
  EXPECT_EQ(CFormUI::FindFormByName(L"Dup"), c);
  delete c;  // never had a window
}

TEST_F(FormBase, ModalResultsOfCloseBoxEscapeCloseAndEndModalFromAnotherThread) {
  struct Case {
    const char* name;
    std::function<void(TestForm*)> act;
    int result;
  };
  const std::vector<Case> cases = {
      {"close box", [](TestForm* f) { f->Click(L"btnclose"); }, 2},
      {"Escape", [](TestForm* f) { PostMessage(f->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0); }, 2},
      {"window close", [](TestForm* f) { PostMessage(f->GetHWND(), WM_CLOSE, 0, 0); }, 2},
      {"OK button", [](TestForm* f) { f->Click(L"btnok"); }, 1},
      {"EndModal from a worker thread",
       [](TestForm* f) {
         std::thread worker([f] { EXPECT_TRUE(PostCallToForm(f, [f] { f->EndModal(7); })); });
         worker.join();
       },
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* form = new TestForm();
    driver_->Post([&] { c.act(form); });
    EXPECT_EQ(form->DoModal(nullptr, L"dialog"), c.result);
    Pump([] { return CFormUI::GetFormList().empty(); }, 2000);
  }
}

TEST_F(FormBase, QuitDuringNestedModalLoopsEndsThemAllAndStaysPosted) {
  auto* outer = new TestForm(L"Outer");
  int innerResult = 0;
  bool outerEnded = false;
  driver_->Post([&] {
    auto* inner = new TestForm(L"Inner");
    driver_->Post([] { PostQuitMessage(42); });
    // A loop that swallowed the quit would run on: end it after 3 s so the
    // test fails instead of hanging.
    driver_->PostWhen([&] { return outerEnded; }, [] {}, 3000,
                      [inner, outer] {
                        inner->EndModal(-9);
                        outer->EndModal(-9);
                      });
    innerResult = inner->DoModal(outer->GetHWND(), L"inner");
  });
  int outerResult = outer->DoModal(nullptr, L"outer");
  outerEnded = true;
  EXPECT_EQ(innerResult, 2);
  EXPECT_EQ(outerResult, 2);
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 42u);
}

// A form that was brought to the front and then ended its loop hands the
// activation back: the next form, owned by "the active window", is not owned
// by one about to go. And when an owner does go while an owned form's loop
// runs, that form ends its loop and is freed only after ShowModal returned.
TEST_F(FormBase, AnEndedFormIsNotActiveAndAnOwnedFormOutlivesItsLoopWhenItsOwnerGoes) {
  auto* first = new TestForm(L"First");
  driver_->Post([first] {
    first->BringToFront();
    first->EndModal(-1);
  });
  EXPECT_EQ(first->DoModal(nullptr, L"first"), -1);
  EXPECT_NE(GetActiveWindow(), first->GetHWND());
  EXPECT_EQ(GetActiveWindow(), nullptr);
  Pump([] { return CFormUI::FindFormByName(L"First") == nullptr; }, 2000);

  auto* owner = new TestForm(L"Owner");
  ASSERT_NE(owner->Create(nullptr, L"owner", WS_POPUP, 0, 0, 100, 100), nullptr);
  auto* owned = new TestForm(L"Owned");
  const int aliveBefore = TestForm::alive;
  HWND ownerWindow = owner->GetHWND();
  driver_->Post([ownerWindow] { DestroyWindow(ownerWindow); });
  const int result = owned->DoModal(ownerWindow, L"owned");
  EXPECT_EQ(result, 2);
  EXPECT_EQ(TestForm::alive, aliveBefore - 1);  // the owner is gone, the owned form not yet
  EXPECT_EQ(CFormUI::FindFormByName(L"Owned"), owned);
  Pump([] { return CFormUI::FindFormByName(L"Owned") == nullptr; }, 2000);
  EXPECT_EQ(TestForm::alive, aliveBefore - 2);
}
TEST_F(FormBase, PostedCallsRunOnceOnTheWindowThreadAndAreFreedWhenUndelivered) {
  auto* form = new TestForm();
  ASSERT_NE(form->Create(nullptr, L"modeless", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  HWND hwnd = form->GetHWND();
  DWORD windowThread = GetCurrentThreadId();
  std::atomic<int> runs{0};
  std::atomic<DWORD> ranOn{0};
  std::thread worker([&] {
    EXPECT_TRUE(PostCallToForm(form, [&] {
      ++runs;
      ranOn = GetCurrentThreadId();
    }));
  });
  worker.join();
  EXPECT_EQ(runs.load(), 0);  // nothing runs before the window thread looks
  Pump([&] { return runs.load() > 0; }, 2000);
  Pump(nullptr, 30);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(ranOn.load(), windowThread);

  // A call still queued when the window goes is freed, never run.
  auto token = std::make_shared<int>(0);
  EXPECT_TRUE(PostCallToForm(hwnd, [token, &runs] { ++runs; }));
  EXPECT_EQ(token.use_count(), 2);
  DestroyWindow(hwnd);
  Pump(nullptr, 30);
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(PostCallToForm(hwnd, [token] {}));
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(PostCallToForm(static_cast<CFormUI*>(nullptr), [] {}));
}

TEST_F(FormBase, CaptionDragsOnLabelsOnlyAndBordersAnswerTheHitTest) {
  auto* form = new TestForm();
  ASSERT_NE(form->Create(nullptr, L"frame", WS_POPUP | WS_VISIBLE, 0, 100, 50, 360, 220), nullptr);
  HWND hwnd = form->GetHWND();
  Pump(nullptr, 20);
  struct DragCase {
    const wchar_t* control;
    bool drags;
  };
  for (const DragCase& c : std::vector<DragCase>{{L"title", true},
                                                 {L"capProgress", false},
                                                 {L"capOption", false},
                                                 {L"message", false},
                                                 {L"btnclose", false}}) {
    SCOPED_TRACE(testing::Message() << WideToUtf8(c.control));
    POINT pt = form->Center(c.control);
    SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    MSG msg{};
    bool posted = PeekMessage(&msg, hwnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE) != FALSE;
    EXPECT_EQ(posted, c.drags);
    if (posted) {
      EXPECT_EQ(msg.wParam, static_cast<WPARAM>(HTCAPTION));
      EXPECT_EQ(GET_X_LPARAM(msg.lParam), 100 + pt.x);  // screen co-ordinates
      EXPECT_EQ(GET_Y_LPARAM(msg.lParam), 50 + pt.y);
    }
    SendMessage(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
    Pump(nullptr, 5);
  }
  // The close button in the caption still clicks: the modeless form closed.
  EXPECT_FALSE(IsWindow(hwnd));

  auto* frame = new TestForm(L"Frame");
  ASSERT_NE(frame->Create(nullptr, L"frame", WS_POPUP, 0, 100, 50, 360, 220), nullptr);
  HWND f = frame->GetHWND();
  struct HitCase {
    int x, y;
    LRESULT hit;
  };
  // Size box 4 on every side; screen co-ordinates.
  for (const HitCase& c : std::vector<HitCase>{{101, 51, HTTOPLEFT},
                                               {250, 52, HTTOP},
                                               {458, 51, HTTOPRIGHT},
                                               {101, 150, HTLEFT},
                                               {250, 150, HTCLIENT},
                                               {250, 60, HTCLIENT},  // caption: dragged by the press, not here
                                               {458, 150, HTRIGHT},
                                               {101, 268, HTBOTTOMLEFT},
                                               {250, 269, HTBOTTOM},
                                               {459, 269, HTBOTTOMRIGHT}}) {
    EXPECT_EQ(SendMessage(f, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), c.hit) << c.x << "," << c.y;
  }
  ShowWindow(f, SW_MAXIMIZE);
  EXPECT_EQ(SendMessage(f, WM_NCHITTEST, 0, MAKELPARAM(101, 51)), HTCLIENT);

  // Maximised into the work area: at its corner, of its size (a panel
  // above takes 30 px, so the window is 1010 high and ends with the area).
  SetWorkArea(RECT{0, 30, 1920, 1040});
  MINMAXINFO info{};
  SendMessage(f, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  SetWorkArea(RECT{0, 0, 0, 0});
  EXPECT_EQ(info.ptMaxPosition.x, 0);
  EXPECT_EQ(info.ptMaxPosition.y, 30);
  EXPECT_EQ(info.ptMaxSize.x, 1920);
  EXPECT_EQ(info.ptMaxSize.y, 1010);
}

TEST_F(FormBase, ShadowFollowsTheFormAndFadesWhenInactive) {
  auto* form = new TestForm();
  ASSERT_NE(form->Create(nullptr, L"shadowed", WS_POPUP, 0, 100, 80, 360, 220), nullptr);
  HWND hwnd = form->GetHWND();
  ShowWindow(hwnd, SW_SHOW);
  CShadowWnd* shadow = form->GetShadow();
  ASSERT_NE(shadow, nullptr);
  HWND sh = shadow->GetHWND();
  ASSERT_NE(sh, nullptr);
  EXPECT_FALSE(IsWindowEnabled(sh));
  EXPECT_NE(GetWindowLongPtr(sh, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  auto expectAround = [&](int x, int y, int w, int h) {
    RECT rc{};
    GetWindowRect(sh, &rc);
    EXPECT_EQ(rc.left, x - 4);
    EXPECT_EQ(rc.top, y - 4);
    EXPECT_EQ(rc.right - rc.left, w + 8);
    EXPECT_EQ(rc.bottom - rc.top, h + 8);
  };
  expectAround(100, 80, 360, 220);
  MoveWindow(hwnd, 300, 200, 400, 260, TRUE);
  expectAround(300, 200, 400, 260);
  EXPECT_EQ(GetWindow(hwnd, GW_HWNDNEXT), sh);  // right behind the form

  // Active: the skin's shadow; inactive: the same faded.
  shadow->SetDirty();
  shadow->PaintNow();
  ASSERT_NE(shadow->GetLastSurface(), nullptr);
  uint32_t active = shadow->GetLastSurface()->GetPixel(2, 200) >> 24;
  SendMessage(hwnd, WM_NCACTIVATE, FALSE, 0);
  EXPECT_FALSE(shadow->IsActive());
  shadow->PaintNow();
  uint32_t inactive = shadow->GetLastSurface()->GetPixel(2, 200) >> 24;
  EXPECT_GT(active, 0u);
  EXPECT_LT(inactive, active);
  EXPECT_NEAR(static_cast<double>(inactive), active * 180.0 / 255.0, 2.0);

  // The dialog with its shadow, as one picture (see the closing note).
  SendMessage(hwnd, WM_NCACTIVATE, TRUE, 0);
  shadow->PaintNow();
  const CSurfaceUI& back = *shadow->GetLastSurface();
  CSurfaceUI shot(back.GetWidth() + 16, back.GetHeight() + 16);
  cairo_t* cr = cairo_create(shot.Get());
  cairo_set_source_rgb(cr, 0.85, 0.87, 0.9);
  cairo_paint(cr);
  cairo_set_source_surface(cr, back.Get(), 8, 8);
  cairo_paint(cr);
  auto front = RenderWindow(form->GetPaintManager());
  cairo_set_source_surface(cr, front->Get(), 12, 12);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  std::filesystem::create_directories(out);
  EXPECT_TRUE(shot.SavePng(out + "/dialog_with_shadow.png"));
  // The round corners stay transparent, the shadow shows around the form.
  EXPECT_LT(front->GetPixel(0, 0) >> 24, 64u);
  EXPECT_GT(shot.GetPixel(10, 100) >> 24, 0u);

  // Closing a modeless form frees it with its shadow.
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  Pump([&] { return !IsWindow(hwnd); }, 2000);
  EXPECT_FALSE(IsWindow(sh));
  EXPECT_EQ(CFormUI::FindFormByName(L"TestForm"), nullptr);
}

TEST_F(FormBase, BrokenSkinFailsTheRunAndLeavesTheFormToItsCreator) {
  auto* form = new TestForm(L"Broken", L"broken.xml");
  EXPECT_EQ(form->DoModal(nullptr, L"broken"), -1);
  EXPECT_EQ(CFormUI::FindFormByName(L"Broken"), form);
  delete form;
  auto* missing = new TestForm(L"Missing", L"no-such-skin.xml");
  EXPECT_EQ(missing->DoModal(nullptr, L"missing"), -1);
  delete missing;
}

class LayeredForm : public CLayeredFormUI {
 public:
  DuiLib::CDuiString GetFormName() const override { return L"Layered"; }
};

TEST_F(FormBase, LayeredFormPaintsPerPixelAlphaWithItsOpaqueRectangle) {
  auto* form = new LayeredForm();
  form->SetOpaqueRect(9, 13, 9, 8);
  ASSERT_NE(form->Create(nullptr, L"layered", WS_POPUP, 0, 0, 0, 360, 220), nullptr);
  EXPECT_NE(GetWindowLongPtr(form->GetHWND(), GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  EXPECT_EQ(form->GetShadow(), nullptr);
  ShowWindow(form->GetHWND(), SW_SHOW);
  const CSurfaceUI* s = form->GetLastSurface();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetWidth(), 360);
  EXPECT_LT(s->GetPixel(0, 0) >> 24, 64u);     // round corner, outside the opaque part
  EXPECT_EQ(s->GetPixel(9, 13) >> 24, 0xFFu);  // first opaque pixel
  EXPECT_EQ(s->GetPixel(350, 211) >> 24, 0xFFu);

  // Filling works on any surface: only rows top..h-bottom-1, columns left..w-right-1.
  CSurfaceUI blank(40, 30);
  form->FillOpaqueRect(blank);
  EXPECT_EQ(blank.GetPixel(8, 20) >> 24, 0u);
  EXPECT_EQ(blank.GetPixel(9, 13) >> 24, 0xFFu);
  EXPECT_EQ(blank.GetPixel(30, 21) >> 24, 0xFFu);
  EXPECT_EQ(blank.GetPixel(31, 21) >> 24, 0u);
  EXPECT_EQ(blank.GetPixel(30, 22) >> 24, 0u);
}

// At the desktop's scale (here an explicit one, headless) the shadow and a
// layered form hand the display the screen's pixels: as many more as the
// scale, the same picture, the opaque part where the program's pixels put it.
TEST_F(FormBase, AtTheDesktopsScaleTheShadowAndALayeredFormPaintTheScreensPixels) {
  struct Reset {
    ~Reset() { display::SetScale(0); }
  } reset;
  auto shadowAlpha = [](double scale, int x, int y) {
    display::SetScale(scale);
    auto* form = new TestForm();
    EXPECT_NE(form->Create(nullptr, L"shadowed", WS_POPUP, 0, 100, 80, 360, 220), nullptr);
    ShowWindow(form->GetHWND(), SW_SHOW);
    CShadowWnd* shadow = form->GetShadow();
    shadow->SetDirty();
    shadow->PaintNow();
    const CSurfaceUI* s = shadow->GetLastSurface();
    EXPECT_NE(s, nullptr);
    uint32_t alpha = 0;
    if (s != nullptr) {
      EXPECT_EQ(s->GetWidth(), std::lround(368 * scale));
      EXPECT_EQ(s->GetHeight(), std::lround(228 * scale));
      alpha = s->GetPixel(static_cast<int>(x * scale), static_cast<int>(y * scale)) >> 24;
    }
    DestroyWindow(form->GetHWND());
    return alpha;
  };
  // The shadow's edge, two pixels out from the form: as dark at any scale.
  const uint32_t at96 = shadowAlpha(1.0, 2, 110);
  EXPECT_GT(at96, 32u);
  EXPECT_NEAR(static_cast<double>(shadowAlpha(2.0, 2, 110)), at96, 24.0) << "alpha at 96 dpi " << at96;
  EXPECT_NEAR(static_cast<double>(shadowAlpha(1.5, 2, 110)), at96, 24.0) << "alpha at 96 dpi " << at96;

  display::SetScale(2.0);
  auto* form = new LayeredForm();
  form->SetOpaqueRect(9, 13, 9, 8);
  ASSERT_NE(form->Create(nullptr, L"layered", WS_POPUP, 0, 0, 0, 360, 220), nullptr);
  ShowWindow(form->GetHWND(), SW_SHOW);
  const CSurfaceUI* s = form->GetLastSurface();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetWidth(), 720);
  EXPECT_EQ(s->GetSize().cx, 360);
  EXPECT_LT(s->GetPixel(0, 0) >> 24, 64u);      // round corner, outside the opaque part
  EXPECT_EQ(s->GetPixel(18, 26) >> 24, 0xFFu);  // first opaque pixel
  EXPECT_EQ(s->GetPixel(701, 423) >> 24, 0xFFu);
  CSurfaceUI blank(SIZE{40, 30}, 2.0);
  form->FillOpaqueRect(blank);
  EXPECT_EQ(blank.GetPixel(17, 40) >> 24, 0u);
  EXPECT_EQ(blank.GetPixel(18, 26) >> 24, 0xFFu);
  EXPECT_EQ(blank.GetPixel(61, 43) >> 24, 0xFFu);
  EXPECT_EQ(blank.GetPixel(62, 43) >> 24, 0u);
  EXPECT_EQ(blank.GetPixel(61, 44) >> 24, 0u);
  DestroyWindow(form->GetHWND());
}

class Panel : public CAnimatePanelUI {
 public:
  DuiLib::CDuiString GetFormName() const override { return L"Panel"; }
  void OnShowWindow(WPARAM shown, LPARAM) override { shows.push_back(shown != 0); }
  std::vector<bool> shows;
};

TEST_F(FormBase, AnimatedPanelUnselectsItsOptionOnCloseAndBringToFrontShowsAForm) {
  auto* owner = new TestForm(L"Owner");
  ASSERT_NE(owner->Create(nullptr, L"owner", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  auto* option = owner->FindControl<COptionUI>(L"capOption");
  option->Selected(true);
  auto* panel = new Panel();
  panel->SetOptionButton(option);
  ASSERT_NE(panel->Create(nullptr, L"panel", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(panel->GetShadow(), nullptr);  // panels have none
  ShowWindow(panel->GetHWND(), SW_SHOW);
  ShowWindow(panel->GetHWND(), SW_HIDE);
  EXPECT_EQ(panel->shows, (std::vector<bool>{true, false}));
  HWND hwnd = panel->GetHWND();
  SendMessage(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(option->IsSelected());
  EXPECT_FALSE(IsWindow(hwnd));

  // A hidden, minimised form comes back restored, shown, in front.
  ShowWindow(owner->GetHWND(), SW_MINIMIZE);
  owner->BringToFront();
  EXPECT_FALSE(IsIconic(owner->GetHWND()));
  EXPECT_TRUE(IsWindowVisible(owner->GetHWND()));
  // Its shadow with it only where a compositor blends it (none here).
  EXPECT_EQ(IsWindowVisible(owner->GetShadow()->GetHWND()) != FALSE, display::ShadowsLieBeneath());
  EXPECT_EQ(GetForegroundWindow(), owner->GetHWND());
}

}  // namespace
