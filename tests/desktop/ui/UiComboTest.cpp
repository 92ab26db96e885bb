// The combo box's drop box: a popup window below the combo that lists its
// items; a click chooses, Return and Escape close it, a press outside closes
// it and still reaches its window, it opens above the combo when there is no
// room below, and quitting ends it.
#include <gtest/gtest.h>

#include <functional>

#include "StringHelper.h"
#include "UiSkinWindow.h"
#include "kernel/Monitor.h"
#include "ui/UIlib.h"

using namespace DuiLib;
using uitest::kSkins;

namespace {

// Runs once the drop box of `combo` is open, from inside its loop.
std::function<void(HWND)> g_whenOpen;
CComboUI* g_combo = nullptr;
void CheckOpen(HWND, UINT, UINT_PTR id, DWORD) {
  HWND drop = g_combo != nullptr ? g_combo->GetDropWindow() : nullptr;
  if (drop == nullptr || !g_whenOpen) return;
  KillTimer(nullptr, id);
  auto step = std::move(g_whenOpen);
  g_whenOpen = nullptr;
  step(drop);
}

class ComboTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    res_.SetResourcePath(kSkins);
    ASSERT_NE(win_.Create(nullptr, L"combo", WS_POPUP | WS_VISIBLE, 0, 100, 100, 480, 380), nullptr);
    win_.pm.UpdateLayout();
    combo_ = static_cast<CComboUI*>(win_.pm.FindControl(L"combo"));
    ASSERT_NE(combo_, nullptr);
    g_combo = combo_;
  }
  void TearDown() override {
    g_combo = nullptr;
    g_whenOpen = nullptr;
    SetWorkArea(RECT{0, 0, 0, 0});
    if (win_.GetHWND() != nullptr) DestroyWindow(win_.GetHWND());
  }
  // Opens the drop box with a click and runs `inside` in its loop.
  void Open(std::function<void(HWND)> inside) {
    g_whenOpen = std::move(inside);
    SetTimer(nullptr, 0, 10, &CheckOpen);
    RECT rc = combo_->GetPos();
    LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    win_.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    win_.SendMessage(WM_LBUTTONUP, 0, at);
  }
  static LPARAM CentreOf(CControlUI* c) {
    RECT r = c->GetPos();
    return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!CPaintManagerUI::TranslateMessage(&msg)) DispatchMessage(&msg);
    }
  }
  CResourceUI res_;
  uitest::NoteWindow win_{&res_, L"paint.xml"};
  CComboUI* combo_ = nullptr;
};

TEST_F(ComboTest, ClickInTheDropBoxChoosesAndGivesTheItemsBack) {
  ASSERT_EQ(combo_->GetCurSel(), 0);
  bool ran = false;
  RECT drop{}, combo = combo_->GetPos();
  Open([&](HWND box) {
    ran = true;
    GetWindowRect(box, &drop);
    CControlUI* two = combo_->GetItemAt(1);
    EXPECT_NE(two->GetManager(), &win_.pm);  // drawn by the box now
    two->GetManager()->UpdateLayout();
    LPARAM at = CentreOf(two);
    PostMessage(box, WM_MOUSEMOVE, 0, at);
    PostMessage(box, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessage(box, WM_LBUTTONUP, 0, at);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(combo_->GetDropWindow(), nullptr);
  EXPECT_EQ(combo_->GetCurSel(), 1);
  EXPECT_EQ(combo_->GetText(), L"Two");
  EXPECT_TRUE(win_.Saw(L"dropdown:combo"));
  EXPECT_TRUE(win_.Saw(L"itemselect:combo"));
  EXPECT_EQ(combo_->GetItemAt(1)->GetManager(), &win_.pm);
  EXPECT_EQ(combo_->GetItemAt(1)->GetParent(), combo_);
  // Just below the combo, as wide as it.
  EXPECT_EQ(drop.left, 100 + combo.left);
  EXPECT_EQ(drop.top, 100 + combo.bottom);
  EXPECT_EQ(drop.right - drop.left, combo.right - combo.left);
}

TEST_F(ComboTest, KeysMoveAndCloseAndEscapeLeavesTheChoice) {
  Open([&](HWND) {
    PostMessage(win_.GetHWND(), WM_KEYDOWN, VK_DOWN, 0);  // keys go to the open box
    PostMessage(win_.GetHWND(), WM_KEYDOWN, VK_RETURN, 0);
  });
  EXPECT_EQ(combo_->GetCurSel(), 1);
  EXPECT_EQ(combo_->GetDropWindow(), nullptr);
  Open([&](HWND box) { PostMessage(box, WM_KEYDOWN, VK_ESCAPE, 0); });
  EXPECT_EQ(combo_->GetCurSel(), 1);
  EXPECT_EQ(combo_->GetDropWindow(), nullptr);
}

TEST_F(ComboTest, PressOutsideClosesAndStillReachesItsWindow) {
  CControlUI* ok = win_.pm.FindControl(L"btnOk");
  Open([&](HWND) {
    PostMessage(win_.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, CentreOf(ok));
    PostMessage(win_.GetHWND(), WM_LBUTTONUP, 0, CentreOf(ok));
  });
  EXPECT_EQ(combo_->GetDropWindow(), nullptr);
  Pump();
  EXPECT_TRUE(win_.Saw(L"click:btnOk"));
  EXPECT_EQ(combo_->GetCurSel(), 0);
}

TEST_F(ComboTest, OpensAboveWithoutRoomBelowAndEndsOnQuit) {
  RECT combo = combo_->GetPos();
  SetWorkArea(RECT{0, 0, 1920, 100 + combo.bottom + 20});
  RECT drop{};
  Open([&](HWND box) {
    GetWindowRect(box, &drop);
    PostQuitMessage(4);
  });
  EXPECT_EQ(drop.bottom, 100 + combo.top);
  EXPECT_EQ(combo_->GetDropWindow(), nullptr);
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 4u);
}

}  // namespace

namespace {

// A narrow combo (the arrow at the end of a field) still drops a box wide
// enough for its widest item; "dropboxsize" can ask for more, "dropboxalign"
// puts the box's right edge under the combo's, and the box stays on the
// monitor's work area.
TEST_F(ComboTest, TheDropBoxIsAsWideAsTheComboAndItsWidestItemAndStaysOnTheWorkArea) {
  combo_->SetFixedWidth(30);
  combo_->SetAttribute(L"itemtextpadding", L"8,0,6,0");
  auto* wide = new CListLabelElementUI();
  wide->SetText(L"A rather long entry 很长的一项");
  combo_->Add(wide);
  win_.pm.UpdateLayout();
  const RECT combo = combo_->GetPos();
  const int textWidth = CRenderEngine::GetTextSize(&win_.pm, wide->GetText(), -1, DT_SINGLELINE).cx;
  ASSERT_GT(textWidth, 100);

  struct Case {
    const wchar_t* align;
    const wchar_t* size;
    RECT work;
  };
  const Case cases[] = {
      {L"left", L"0,150", RECT{0, 0, 1920, 1080}},
      {L"right", L"0,150", RECT{0, 0, 1920, 1080}},
      {L"right", L"400,150", RECT{0, 0, 1920, 1080}},
      {L"left", L"0,150", RECT{0, 0, 100 + combo.left + 60, 1080}},  // no room on the right
  };
  for (const Case& c : cases) {
    combo_->SetAttribute(L"dropboxalign", c.align);
    combo_->SetAttribute(L"dropboxsize", c.size);
    SetWorkArea(c.work);
    RECT drop{};
    Open([&](HWND box) {
      GetWindowRect(box, &drop);
      PostMessage(box, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    const int width = drop.right - drop.left;
    SCOPED_TRACE(WideToUtf8(std::wstring(c.align) + L" " + c.size));
    EXPECT_GE(width, textWidth + 8 + 6 + 2);
    EXPECT_GE(width, std::wstring(c.size) == L"400,150" ? 400 : 30);
    EXPECT_LE(drop.right, c.work.right);
    EXPECT_GE(drop.left, c.work.left);
    if (c.work.right == 1920) {
      if (std::wstring(c.align) == L"right")
        EXPECT_EQ(drop.right, 100 + combo.right);
      else
        EXPECT_EQ(drop.left, 100 + combo.left);
    }
  }
}

}  // namespace
