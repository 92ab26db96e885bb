// Tests of the window library: skins, controls, events, notifications, layout
// and markup, driven through real kernel windows and synthesized messages.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "StringHelper.h"
#include "TempHome.h"
#include "UiSkinWindow.h"
#include "ui/UIlib.h"

using namespace DuiLib;
using uitest::kSkins;

namespace {

struct Note {
  std::wstring type;
  std::wstring sender;
  WPARAM wParam;
};

class TestWindow : public uitest::SkinWindow {
 public:
  explicit TestWindow(CResourceUI* res) : SkinWindow(res, L"main.xml") {}
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_WINDOWINIT) return;
    notes.push_back({msg.sType, msg.pSender != nullptr ? msg.pSender->GetName() : L"", msg.wParam});
  }
  POINT Center(const wchar_t* name) {
    pm.UpdateLayout();
    RECT rc = pm.FindControl(name)->GetPos();
    return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  }
  void Click(POINT pt, WPARAM keys = 0) {
    SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(pt.x, pt.y));
    SendMessage(WM_LBUTTONUP, keys, MAKELPARAM(pt.x, pt.y));
  }
  void Click(const wchar_t* name, WPARAM keys = 0) { Click(Center(name), keys); }
  bool Saw(const std::wstring& type, const std::wstring& sender) const {
    for (auto& n : notes) {
      if (n.type == type && n.sender == sender) return true;
    }
    return false;
  }
  std::vector<Note> notes;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    res.SetResourcePath(kSkins);
    ASSERT_TRUE(CStringResourceUI::Load(res));
    ASSERT_NE(win.Create(nullptr, L"test", WS_POPUP, 0, 0, 0, 400, 300), nullptr);
  }
  // Ten-pixel rows named rowN in the skin's multi-select list, laid out.
  CListUI* ListWithRows(int n) {
    auto* list = static_cast<CListUI*>(win.pm.FindControl(L"list"));
    for (int i = 0; i < n; ++i) {
      auto* row = new CListTextElementUI;
      row->SetName(L"row" + std::to_wstring(i));
      row->SetFixedHeight(10);
      row->SetText(0, L"name" + std::to_wstring(i));
      list->Add(row);
    }
    win.pm.UpdateLayout();
    return list;
  }
  void ClickRow(int i, WPARAM keys = 0) { win.Click(win.Center((L"row" + std::to_wstring(i)).c_str()), keys); }
  CResourceUI res;
  TestWindow win{&res};
};

TEST_F(UiTest, BuildsSkinWithStylesFontsStringsAndIncludes) {
  CPaintManagerUI& pm = win.pm;
  ASSERT_NE(pm.FindControl(L"root"), nullptr);
  EXPECT_EQ(pm.FindControl(L"btnOk")->GetText(), L"OK");             // %[STR_OK]
  EXPECT_EQ(pm.FindControl(L"btnOk")->GetFixedHeight(), 24);         // <Default>
  auto* status = static_cast<CLabelUI*>(pm.FindControl(L"status"));  // from the include
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetTextColor(), 0xFFFA7600u);
  EXPECT_EQ(status->GetFixedHeight(), 22);
  EXPECT_EQ(pm.GetCaptionRect().bottom, 30);
  EXPECT_EQ(pm.GetSizeBox().left, 4);
  EXPECT_EQ(pm.GetRoundCorner().cx, 5);
  EXPECT_EQ(pm.GetInitSize().cx, 400);
  EXPECT_STREQ(pm.FindControl(L"optA")->GetClass(), L"OptionUI");
  EXPECT_EQ(CStringResourceUI::GetString(L"STR_COUNT"), L"%d files");
  // A named style applied at run time.
  CControlUI* title = pm.FindControl(L"title");
  EXPECT_TRUE(title->ApplyStyle(L"warnStyle"));
  EXPECT_EQ(static_cast<CLabelUI*>(title)->GetTextColor(), 0xFFFA7600u);
  EXPECT_FALSE(title->ApplyStyle(L"noSuchStyle"));

  pm.UpdateLayout();
  RECT rc = pm.FindControl(L"root")->GetPos();
  EXPECT_EQ(rc.right, 400);
  EXPECT_EQ(rc.bottom, 300);
  RECT tb = pm.FindControl(L"toolbar")->GetPos();
  EXPECT_EQ(tb.left, 5);
  EXPECT_EQ(tb.top, 5);
  EXPECT_EQ(tb.bottom - tb.top, 30);
  RECT ok = pm.FindControl(L"btnOk")->GetPos();
  EXPECT_EQ(ok.right - ok.left, 60);
  RECT title2 = pm.FindControl(L"title")->GetPos();
  EXPECT_EQ(title2.right, 395);  // the label without width takes the rest
}

TEST_F(UiTest, ClicksButtonAndOptionGroup) {
  win.Click(L"btnOk");
  EXPECT_TRUE(win.Saw(L"click", L"btnOk"));

  win.notes.clear();
  auto* a = static_cast<COptionUI*>(win.pm.FindControl(L"optA"));
  auto* b = static_cast<COptionUI*>(win.pm.FindControl(L"optB"));
  ASSERT_TRUE(a->IsSelected());
  win.Click(L"optB");
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  EXPECT_TRUE(win.Saw(L"click", L"optB"));
  EXPECT_TRUE(win.Saw(L"selectchanged", L"optB"));
  EXPECT_TRUE(win.Saw(L"selectchanged", L"optA"));
  // Clicking the selected option of a group keeps it selected.
  win.Click(L"optB");
  EXPECT_TRUE(b->IsSelected());
  // A check box toggles.
  auto* chk = static_cast<CCheckBoxUI*>(win.pm.FindControl(L"chk"));
  win.Click(L"chk");
  EXPECT_TRUE(chk->GetCheck());
  win.Click(L"chk");
  EXPECT_FALSE(chk->GetCheck());
  // A press that leaves the button before the release is no click.
  win.notes.clear();
  POINT pt = win.Center(L"btnOk");
  win.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  win.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(390, 290));
  EXPECT_FALSE(win.Saw(L"click", L"btnOk"));
  // A disabled button sends nothing.
  win.pm.FindControl(L"btnOk")->SetEnabled(false);
  win.Click(L"btnOk");
  EXPECT_FALSE(win.Saw(L"click", L"btnOk"));
}

TEST_F(UiTest, EditTypingKeysAndFocus) {
  auto* edit = static_cast<CEditUI*>(win.pm.FindControl(L"edit"));
  EXPECT_EQ(edit->GetDisplayText(), L"type here");
  win.Click(L"edit");
  EXPECT_TRUE(win.Saw(L"setfocus", L"edit"));
  EXPECT_EQ(win.pm.GetFocus(), edit);
  win.notes.clear();
  for (wchar_t c : std::wstring(L"hello world!")) win.SendMessage(WM_CHAR, c, 0);
  EXPECT_EQ(edit->GetText(), L"hello worl");  // maxchar 10
  int changes = 0;
  for (auto& n : win.notes) changes += n.type == L"textchanged";
  EXPECT_EQ(changes, 10);
  win.SendMessage(WM_KEYDOWN, VK_BACK, 0);
  EXPECT_EQ(edit->GetText(), L"hello wor");
  win.SendMessage(WM_KEYDOWN, VK_HOME, 0);
  win.SendMessage(WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(edit->GetText(), L"ello wor");
  // Shift+End selects, typing replaces the selection.
  win.SendMessage(WM_KEYDOWN, VK_SHIFT, 0);
  win.SendMessage(WM_KEYDOWN, VK_END, 0);
  win.SendMessage(WM_KEYUP, VK_SHIFT, 0);
  EXPECT_EQ(edit->GetSelText(), L"ello wor");
  win.SendMessage(WM_CHAR, L'x', 0);
  EXPECT_EQ(edit->GetText(), L"x");
  win.notes.clear();
  win.SendMessage(WM_KEYDOWN, VK_RETURN, 0);
  win.SendMessage(WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_EQ(win.notes.size(), 2u);
  EXPECT_EQ(win.notes[0].type, L"return");
  EXPECT_EQ(win.notes[1].type, L"esc");
  // Read-only refuses typing; password mode masks.
  edit->SetReadOnly(true);
  win.SendMessage(WM_CHAR, L'y', 0);
  EXPECT_EQ(edit->GetText(), L"x");
  edit->SetReadOnly(false);
  edit->SetPasswordMode(true);
  EXPECT_EQ(edit->GetDisplayText(), L"*");
  // Clicking another control takes the focus away.
  win.notes.clear();
  win.Click(L"btnOk");
  EXPECT_TRUE(win.Saw(L"killfocus", L"edit"));
}

// Tab walks the stops that can be seen, in tree order within each tab
// order, and wraps; nothing hidden, disabled (itself or through its row), of
// no size, or not meant as a stop ever takes the focus, and disabling the
// focused control (or its row) takes the focus away.
TEST(UiFocus, TabVisitsOnlyVisibleEnabledStopsInTabOrder) {
  CResourceUI res;
  res.SetResourcePath(kSkins);
  uitest::NoteWindow win(&res, L"focus.xml");
  ASSERT_NE(win.Create(nullptr, L"focus", WS_POPUP, 0, 0, 0, 300, 300), nullptr);
  CPaintManagerUI& pm = win.pm;
  pm.UpdateLayout();
  auto focusName = [&] { return pm.GetFocus() != nullptr ? std::wstring(pm.GetFocus()->GetName()) : L"-"; };
  pm.FindControl(L"first")->SetFocus();
  std::vector<std::wstring> forward, backward;
  for (int i = 0; i < 5; ++i) {
    forward.push_back(focusName());
    LRESULT r = 0;
    pm.PreMessageHandler(WM_KEYDOWN, VK_TAB, 0, r);  // as a message loop offers Tab
  }
  EXPECT_EQ(forward, (std::vector<std::wstring>{L"first", L"second", L"btn", L"link", L"first"}));
  pm.SetKeyState(MK_SHIFT);
  for (int i = 0; i < 3; ++i) {
    LRESULT r = 0;
    pm.PreMessageHandler(WM_KEYDOWN, VK_TAB, 0, r);
    backward.push_back(focusName());
  }
  pm.SetKeyState(0);
  EXPECT_EQ(backward, (std::vector<std::wstring>{L"first", L"link", L"btn"}));

  pm.FindControl(L"second")->SetFocus();
  for (const wchar_t* never : {L"hidden", L"insideoff"}) {
    pm.FindControl(never)->SetFocus();
    EXPECT_EQ(focusName(), L"second") << WideToUtf8(never);
  }
  pm.FindControl(L"second")->SetEnabled(false);
  EXPECT_EQ(focusName(), L"-");
  pm.FindControl(L"second")->SetEnabled(true);
  pm.FindControl(L"off")->SetEnabled(true);
  pm.FindControl(L"insideoff")->SetFocus();
  EXPECT_EQ(focusName(), L"insideoff");
  pm.FindControl(L"off")->SetEnabled(false);
  EXPECT_EQ(focusName(), L"-");
  DestroyWindow(win.GetHWND());
}

// A prompt names its string like any text does, and a check box that draws
// its own box starts its text after the box, whatever its padding says.
TEST(UiText, PromptPlaceholdersResolveAndACheckBoxTextStartsAfterItsBox) {
  CStringResourceUI::Clear();
  CStringResourceUI::SetString(L"STR_HINT", L"Your e-mail");
  CPaintManagerUI pm;
  pm.Init(nullptr);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(
      L"<Window size=\"300,60\"><VerticalLayout>"
      L"<Edit name=\"edit\" height=\"30\" prompttext=\"%[STR_HINT]\"/>"
      L"<CheckBox name=\"plain\" height=\"30\" align=\"left\" text=\"Keep\"/>"
      L"<CheckBox name=\"padded\" height=\"30\" align=\"left\" textpadding=\"30,0,0,0\" text=\"Keep\"/>"
      L"</VerticalLayout></Window>",
      L"", nullptr, &pm);
  ASSERT_NE(root, nullptr);
  pm.AttachDialog(root);
  EXPECT_EQ(static_cast<CEditUI*>(pm.FindControl(L"edit"))->GetPromptText(), L"Your e-mail");
  auto* plain = static_cast<CCheckBoxUI*>(pm.FindControl(L"plain"));
  auto* padded = static_cast<CCheckBoxUI*>(pm.FindControl(L"padded"));
  EXPECT_GE(plain->GetTextPaddingInEffect().left, 2 + 13);
  EXPECT_EQ(padded->GetTextPaddingInEffect().left, 30);
  // And it measures so: the text's room is what is left beside the box.
  EXPECT_GE(plain->MeasureText().cx, CRenderEngine::GetTextSize(&pm, L"Keep", -1, DT_SINGLELINE).cx + 15);
  CStringResourceUI::Clear();
}

TEST_F(UiTest, ListSelectionWithCtrlAndShiftKeepsOrder) {
  CListUI* list = ListWithRows(10);
  ClickRow(2);
  ClickRow(5, MK_CONTROL);
  ClickRow(1, MK_CONTROL);
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{2, 5, 1}));
  EXPECT_TRUE(win.Saw(L"itemclick", L"row5"));
  EXPECT_TRUE(win.Saw(L"itemselect", L"list"));
  // Walking the selection in order.
  std::vector<int> walked;
  for (int i = list->GetNextSelItem(-1); i >= 0; i = list->GetNextSelItem(i)) walked.push_back(i);
  EXPECT_EQ(walked, (std::vector<int>{2, 5, 1}));
  // Ctrl on a selected row unselects it.
  ClickRow(5, MK_CONTROL);
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{2, 1}));
  // Shift selects from the anchor (the last clicked row) to the clicked one.
  ClickRow(4, MK_SHIFT);
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{1, 2, 3, 4}));
  // Removing a row shifts the selection behind it.
  list->RemoveAt(0);
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(static_cast<CListTextElementUI*>(list->GetItemAt(0))->GetIndex(), 0);
  // A plain click leaves one row; a disabled row cannot be selected.
  ClickRow(6);
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{5}));
  list->GetItemAt(7)->SetEnabled(false);
  EXPECT_FALSE(list->SelectItem(7));
  list->SelectAllItems();
  EXPECT_EQ(list->GetSelectItemCount(), 8);
  EXPECT_EQ(list->GetSelectedItems().front(), 5);
  // A right click inside the selection keeps it; the release asks for a menu.
  list->GetItemAt(3)->SetContextMenuUsed(true);
  win.notes.clear();
  POINT pt = win.Center(L"row4");
  win.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(pt.x, pt.y));
  win.SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  EXPECT_EQ(list->GetSelectItemCount(), 8);
  EXPECT_TRUE(win.Saw(L"menu", L"row4"));
  // A double click activates.
  win.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  EXPECT_TRUE(win.Saw(L"itemactivate", L"row4"));
  // Rows follow the header columns.
  RECT col = static_cast<CListTextElementUI*>(list->GetItemAt(0))->GetColumnRect(1);
  RECT hdr = win.pm.FindControl(L"hSize")->GetPos();
  EXPECT_EQ(col.left, hdr.left);
  EXPECT_EQ(col.right, hdr.right);
}

TEST_F(UiTest, ShiftClickSelectsFromTheAnchorOnEitherSideAndKeepsIt) {
  CListUI* list = ListWithRows(10);
  // The rows that show as selected, top to bottom.
  auto shown = [&] {
    std::vector<int> rows;
    for (int i = 0; i < list->GetCount(); ++i) {
      if (static_cast<CListTextElementUI*>(list->GetItemAt(i))->IsSelected()) rows.push_back(i);
    }
    return rows;
  };
  auto sorted = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // A range is kept in selection order: from the anchor towards the clicked row.
  struct Case {
    int anchor, shiftTo;
    std::vector<int> range;
    int then;
    std::vector<int> thenRange;
  } cases[] = {
      {5, 2, {5, 4, 3, 2}, 7, {5, 6, 7}},  // above the anchor, then below it
      {5, 8, {5, 6, 7, 8}, 3, {5, 4, 3}},  // below, then above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("anchor " + std::to_string(c.anchor) + ", shift-click " + std::to_string(c.shiftTo));
    ClickRow(c.anchor);
    ASSERT_EQ(list->GetAnchor(), c.anchor);
    ClickRow(c.shiftTo, MK_SHIFT);
    EXPECT_EQ(list->GetSelectedItems(), c.range);
    EXPECT_EQ(shown(), sorted(c.range));
    EXPECT_EQ(list->GetCurSel(), c.shiftTo);
    EXPECT_EQ(list->GetAnchor(), c.anchor);
    // A second shift-click replaces the range, still from the first anchor.
    ClickRow(c.then, MK_SHIFT);
    EXPECT_EQ(list->GetSelectedItems(), c.thenRange);
    EXPECT_EQ(shown(), sorted(c.thenRange));
    EXPECT_EQ(list->GetCurSel(), c.then);
    EXPECT_EQ(list->GetAnchor(), c.anchor);
  }
}

TEST_F(UiTest, TextLinksAreHitTested) {
  auto* text = static_cast<CTextUI*>(win.pm.FindControl(L"links"));
  win.pm.UpdateLayout();
  ASSERT_EQ(text->GetLinkCount(), 2);
  EXPECT_EQ(*text->GetLinkContent(1), L"two");
  RECT r0 = text->GetLinkRect(0), r1 = text->GetLinkRect(1);
  EXPECT_LT(r0.right, r1.left + 1);
  win.Click(POINT{(r1.left + r1.right) / 2, (r1.top + r1.bottom) / 2});
  ASSERT_TRUE(win.Saw(L"link", L"links"));
  for (auto& n : win.notes) {
    if (n.type == L"link") {
      EXPECT_EQ(n.wParam, 1u);
    }
  }
  // Outside every link: no link notification.
  win.notes.clear();
  win.Click(POINT{text->GetPos().left + 1, (r0.top + r0.bottom) / 2});
  EXPECT_FALSE(win.Saw(L"link", L"links"));
}

TEST_F(UiTest, ControlTimersArriveAsEvents) {
  CControlUI* title = win.pm.FindControl(L"title");
  int ticks = 0;
  title->OnEvent += [&](void* p) {
    auto* ev = static_cast<TEventUI*>(p);
    if (ev->Type == UIEVENT_TIMER && ev->wParam == 1153) ++ticks;
    return true;
  };
  ASSERT_TRUE(win.pm.SetTimer(title, 1153, 5));
  MSG msg{};
  while (ticks < 2 && ::GetMessage(&msg, nullptr, 0, 0) > 0) ::DispatchMessage(&msg);
  EXPECT_GE(ticks, 2);
  EXPECT_TRUE(win.pm.KillTimer(title, 1153));
}

TEST(UiLayout, TileLayoutOfHundredItems) {
  CTileLayoutUI tile;
  tile.SetItemSize({50, 40});
  for (int i = 0; i < 100; ++i) tile.Add(new CControlUI);
  tile.SetPos(MakeRect(0, 0, 400, 600));
  EXPECT_EQ(tile.GetColumnsUsed(), 8);
  RECT last = tile.GetItemAt(99)->GetPos();
  EXPECT_EQ(last.left, 3 * 50);
  EXPECT_EQ(last.top, 12 * 40);
  EXPECT_EQ(last.right - last.left, 50);
  EXPECT_EQ(last.bottom - last.top, 40);
  // Fixed column count: cells share the width.
  tile.SetColumns(4);
  tile.SetItemSize({0, 30});
  tile.SetPos(MakeRect(0, 0, 400, 600));
  RECT r5 = tile.GetItemAt(5)->GetPos();
  EXPECT_EQ(r5.left, 100);
  EXPECT_EQ(r5.top, 30);
}

TEST(UiLayout, VerticalLayoutFixedAutoMinMaxAndFloat) {
  CVerticalLayoutUI v;
  v.SetInset(MakeRect(2, 2, 2, 2));
  v.SetChildPadding(4);
  auto* a = new CControlUI;
  a->SetFixedHeight(20);
  auto* b = new CControlUI;  // takes the rest
  auto* c = new CControlUI;
  c->SetFixedHeight(10);
  c->SetPadding(MakeRect(5, 0, 5, 0));
  auto* f = new CControlUI;
  f->SetFloat(true);
  f->SetFixedXY({10, 10});
  f->SetFixedWidth(5);
  f->SetFixedHeight(5);
  v.Add(a);
  v.Add(b);
  v.Add(c);
  v.Add(f);
  v.SetPos(MakeRect(0, 0, 100, 100));
  EXPECT_EQ(a->GetPos().top, 2);
  EXPECT_EQ(b->GetPos().top, 26);
  EXPECT_EQ(b->GetHeight(), 100 - 4 - 20 - 10 - 8);
  EXPECT_EQ(c->GetPos().left, 7);
  EXPECT_EQ(c->GetPos().right, 93);
  EXPECT_EQ(f->GetPos().left, 10);
  b->SetMaxHeight(10);
  v.SetPos(MakeRect(0, 0, 100, 100));
  EXPECT_EQ(b->GetHeight(), 10);
  // Hidden children take no room.
  b->SetVisible(false);
  v.SetPos(MakeRect(0, 0, 100, 100));
  EXPECT_EQ(c->GetPos().top, 26);
}

// A row given less than its children's widths (a title strip in a window
// a small screen cut down): the children with a minimum give way, each in
// proportion to how far it can, and the fixed ones after them stay inside;
// with less than all minimums the row runs over as before. A row that
// scrolls keeps every width.
TEST(UiLayout, AShortRowShrinksItsChildrenWithAMinimumInProportion) {
  struct Case {
    int width;
    int tab, name, buttonRight;  // the tab's and the name's widths, the button's right edge
  } cases[] = {
      {300, 80, 60, 298},  // room to spare: the spacer takes it
      {240, 80, 60, 238},  // just enough
      {200, 71, 45, 198},  // 24 short: the tab can give 30, the name 50
      {150, 53, 13, 148},  // 74 short: the rounding's last pixel from the name
      {120, 50, 10, 142},  // both at their minimums: the row runs over
  };
  for (const Case& c : cases) {
    CHorizontalLayoutUI row;
    row.SetInset(MakeRect(2, 0, 2, 0));
    row.SetChildPadding(5);
    auto fixed = [](int w) {
      auto* p = new CControlUI;
      p->SetFixedWidth(w);
      return p;
    };
    auto* logo = fixed(30);
    auto* tab = fixed(80);
    tab->SetMinWidth(50);
    auto* spacer = new CControlUI;
    auto* name = fixed(60);
    name->SetMinWidth(10);
    auto* button = fixed(30);
    for (CControlUI* p : {logo, tab, spacer, name, button}) row.Add(p);
    row.SetPos(MakeRect(0, 0, c.width, 40));
    EXPECT_EQ(tab->GetWidth(), c.tab) << "row of " << c.width;
    EXPECT_EQ(name->GetWidth(), c.name) << "row of " << c.width;
    EXPECT_EQ(button->GetPos().right, c.buttonRight) << "row of " << c.width;
    EXPECT_EQ(button->GetWidth(), 30) << "row of " << c.width;
  }
  CHorizontalLayoutUI scrolling;
  scrolling.EnableScrollBar(false, true);
  auto* wide = new CControlUI;
  wide->SetFixedWidth(300);
  wide->SetMinWidth(10);
  scrolling.Add(wide);
  scrolling.SetPos(MakeRect(0, 0, 100, 40));
  EXPECT_EQ(wide->GetWidth(), 300);
}

// A row given less than its children's minimums together (a title strip
// squeezed further still): every child keeps at least its minimum width, a
// child without one keeps its own, and the children lie side by side in
// their order. Where the minimums just fit, the pixels the rounding leaves
// come from children that still have some to give, and the last child ends
// at the row's end.
TEST(UiLayout, InARowShorterThanItsChildrensMinimumsEachChildKeepsItsMinimum) {
  struct Child {
    int width, least;  // width 0: takes what is left
  };
  struct Case {
    const char* what;
    int rowWidth;
    std::vector<Child> children;
    std::vector<int> widths;  // what each child gets
  } cases[] = {
      {"every child at its minimum", 100, {{80, 50}, {60, 40}, {70, 30}}, {50, 40, 30}},
      {"with a fixed child and a filler that name a minimum",
       100,
       {{30, 0}, {80, 50}, {0, 20}, {30, 0}},
       {30, 50, 20, 30}},
      {"the minimums just fit: the rounding's pixels from those with room",
       151,
       {{100, 50}, {100, 50}, {31, 30}, {20, 0}},
       {51, 50, 30, 20}},
  };
  for (const Case& c : cases) {
    CHorizontalLayoutUI row;
    std::vector<CControlUI*> kids;
    for (const Child& wanted : c.children) {
      auto* p = new CControlUI;
      if (wanted.width > 0) p->SetFixedWidth(wanted.width);
      if (wanted.least > 0) p->SetMinWidth(wanted.least);
      row.Add(p);
      kids.push_back(p);
    }
    row.SetPos(MakeRect(0, 0, c.rowWidth, 40));
    int left = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
      EXPECT_EQ(kids[i]->GetWidth(), c.widths[i]) << c.what << ": child " << i;
      EXPECT_EQ(kids[i]->GetPos().left, left) << c.what << ": child " << i;
      left = kids[i]->GetPos().right;
    }
  }
}

TEST(UiLayout, ScrollingListShowsTheRowsBelow) {
  CListUI list;
  for (int i = 0; i < 50; ++i) {
    auto* row = new CListLabelElementUI;
    row->SetFixedHeight(20);
    list.Add(row);
  }
  list.SetPos(MakeRect(0, 0, 200, 200));
  ASSERT_NE(list.GetVerticalScrollBar(), nullptr);
  EXPECT_TRUE(list.GetVerticalScrollBar()->IsVisible());
  EXPECT_EQ(list.GetScrollRange().cy, 50 * 20 - 200);
  list.SetScrollPos({0, 100});
  EXPECT_EQ(list.GetItemAt(5)->GetPos().top, 0);
  // Laid out again (as any change in the window does), the list keeps its
  // body in place and the rows where the scroll put them.
  list.SetPos(list.GetPos());
  EXPECT_EQ(list.GetList()->GetPos().top, 0);
  EXPECT_EQ(list.GetItemAt(5)->GetPos().top, 0);
}

TEST(UiMarkup, ParsesTagsAndEscapes) {
  THtmlText t = ParseHtmlText(L"{b}B{/b}{a 7}L{/a}{c #ff0000}R{/c}<u>U</u>{n}{f 1}F{/f}{x 4}{{lit<<{r}{b}raw{/r}");
  std::string all;
  for (auto& r : t.runs) all += r.utf8;
  EXPECT_EQ(all, "BLRU\nF{lit<{b}raw");
  ASSERT_EQ(t.links.size(), 1u);
  EXPECT_EQ(t.links[0], L"7");
  EXPECT_TRUE(t.runs[0].bold);
  EXPECT_EQ(t.runs[1].link, 0);
  EXPECT_EQ(t.runs[2].color, 0xFFFF0000u);
  EXPECT_TRUE(t.runs[3].underline);
  // A server name full of markup shows as itself once escaped.
  std::wstring name = L"{a 1}<b>x{/a}{{";
  THtmlText e = ParseHtmlText(L"{a 5}" + EscapeHtmlText(name) + L"{/a}");
  std::string shown;
  for (auto& r : e.runs) shown += r.utf8;
  EXPECT_EQ(shown, "{a 1}<b>x{/a}{{");
  EXPECT_EQ(e.links.size(), 1u);
  // Broken markup is text, not a crash.
  THtmlText broken = ParseHtmlText(L"{a 1}open{unknown}<c");
  std::string b;
  for (auto& r : broken.runs) b += r.utf8;
  EXPECT_EQ(b, "open{unknown}<c");
}

TEST(UiMarkup, MeasuresMarkupLabel) {
  CPaintManagerUI pm;
  pm.SetDefaultFont(L"DejaVu Sans", 12, false, false, false);
  pm.AddFont(1, L"DejaVu Sans", 24, true, false, false);
  CLabelUI label;
  label.SetManager(&pm, nullptr, false);
  label.SetShowHtml(true);
  label.SetText(L"plain");
  SIZE plain = label.MeasureText();
  label.SetText(L"{f 1}plain{/f}");
  SIZE big = label.MeasureText();
  EXPECT_GT(plain.cx, 0);
  EXPECT_GT(big.cx, plain.cx);
  EXPECT_GT(big.cy, plain.cy);
  // Tags take no room; the same text plain or in markup measures the same.
  label.SetText(L"{u}plain{/u}");
  EXPECT_EQ(label.MeasureText().cx, plain.cx);
  SIZE direct = CRenderEngine::GetTextSize(&pm, L"plain", -1, DT_SINGLELINE);
  EXPECT_EQ(direct.cx, plain.cx);
  // Text padding adds to the size; auto width follows the text.
  label.SetTextPadding(MakeRect(3, 1, 4, 1));
  label.SetText(L"plain");
  EXPECT_EQ(label.MeasureText().cx, plain.cx + 7);
  label.SetAutoCalcWidth(true);
  EXPECT_EQ(label.EstimateSize({500, 0}).cx, plain.cx + 7);
  // Word break wraps to the width.
  label.SetAttribute(L"wordbreak", L"true");
  label.SetText(L"one two three four five six seven eight nine ten");
  SIZE wrapped = label.MeasureText(80);
  EXPECT_LE(wrapped.cx, 80);
  EXPECT_GT(wrapped.cy, 2 * plain.cy);
}

TEST(UiResource, SkinsFromZipAndBadSkins) {
  testsupport::TempHome home;
  std::string zipPath = home.path() + "/skin.zip";
  zipFile zf = zipOpen64(zipPath.c_str(), 0);
  ASSERT_NE(zf, nullptr);
  auto add = [&](const char* name, const std::string& data) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0), ZIP_OK);
    zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(zf);
  };
  add("Dlg/Small.xml",
      "<Window size=\"10,10\"><VerticalLayout name=\"v\"><Button name=\"b\"/></VerticalLayout></Window>");
  add("bad.xml", "<Window><VerticalLayout>");
  zipClose(zf, nullptr);

  CResourceUI res;
  ASSERT_TRUE(res.SetResourceZipFile(zipPath));
  size_t size = 0;
  EXPECT_GE(res.FastFindZipItem(L"dlg\\small.xml", true, &size), 0);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(res.FastFindZipItem(L"dlg/small.xml", false, nullptr), -1);
  CPaintManagerUI pm;
  pm.SetResource(&res);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(L"dlg/small.xml", L"", nullptr, &pm);
  ASSERT_NE(root, nullptr);
  pm.AttachDialog(root);
  EXPECT_NE(pm.FindControl(L"b"), nullptr);
  // The parsed document is kept: a second build parses nothing.
  CControlUI* again = builder.Create(nullptr, &pm, nullptr);
  ASSERT_NE(again, nullptr);
  delete again;

  CDialogBuilder bad;
  EXPECT_EQ(bad.Create(L"bad.xml", L"", nullptr, &pm), nullptr);
  EXPECT_NE(bad.GetLastErrorMessage(), L"");
  EXPECT_EQ(bad.Create(L"missing.xml", L"", nullptr, &pm), nullptr);
  CResourceUI broken;
  EXPECT_FALSE(broken.SetResourceZip("not a zip", 9));
}

TEST(UiResource, DeepOrSelfIncludingSkinsAreRefused) {
  // Nesting far past any real skin fails with a message, not a stack overflow.
  std::wstring deep;
  for (int i = 0; i < 100000; ++i) deep += L"<VerticalLayout>";
  for (int i = 0; i < 100000; ++i) deep += L"</VerticalLayout>";
  CPaintManagerUI pm;
  CDialogBuilder builder;
  EXPECT_EQ(builder.Create(deep, L"", nullptr, &pm), nullptr);
  EXPECT_NE(builder.GetLastErrorMessage(), L"");

  // A skin that includes itself stops after a bounded number of levels.
  testsupport::TempHome home;
  std::ofstream(home.path() + "/self.xml")
      << "<Window><VerticalLayout name=\"v\"><Include source=\"self.xml\"/></VerticalLayout></Window>";
  CResourceUI res;
  res.SetResourcePath(home.path());
  CPaintManagerUI pm2;
  pm2.SetResource(&res);
  CDialogBuilder self;
  CControlUI* root = self.Create(L"self.xml", L"", nullptr, &pm2);
  ASSERT_NE(root, nullptr);
  pm2.AttachDialog(root);
  EXPECT_NE(pm2.FindControl(L"v"), nullptr);
}

class NodeCallback : public IDialogBuilderCallback {
 public:
  CControlUI* CreateControl(LPCTSTR cls) override {
    if (std::wstring(cls) == L"Special") return new CLabelUI;
    return nullptr;
  }
};

TEST(UiBuilder, CallbackCreatesCustomTags) {
  CPaintManagerUI pm;
  NodeCallback cb;
  CDialogBuilder builder;
  CControlUI* root = builder.Create(
      L"<HorizontalLayout><Special name=\"s\" text=\"x\"/><Nonsense name=\"n\"/></HorizontalLayout>", L"", &cb, &pm);
  ASSERT_NE(root, nullptr);
  pm.AttachDialog(root);
  ASSERT_NE(pm.FindControl(L"s"), nullptr);
  EXPECT_STREQ(pm.FindControl(L"s")->GetClass(), L"LabelUI");
  EXPECT_EQ(pm.FindControl(L"n"), nullptr);  // unknown tags make no control
}

TEST(UiTree, MultiSelectionInTreeOrderAndDisabledNodes) {
  CPaintManagerUI pm;
  auto* tree = new CTreeViewUI;
  pm.AttachDialog(tree);
  tree->SetMultiSelect(true);
  auto* root = new CTreeNodeUI;
  root->SetName(L"root");
  tree->Add(root);
  auto* a = new CTreeNodeUI;
  auto* b = new CTreeNodeUI;
  auto* a1 = new CTreeNodeUI;
  root->AddChildNode(a);
  root->AddChildNode(b);
  a->AddChildNode(a1);  // goes between a and b
  ASSERT_EQ(tree->GetCount(), 4);
  EXPECT_EQ(tree->GetItemAt(2), a1);
  EXPECT_EQ(a1->GetTreeLevel(), 2);
  tree->SelectItem(tree->GetItemIndex(b));
  tree->SelectMultiItem(tree->GetItemIndex(a1));
  tree->SelectMultiItem(tree->GetItemIndex(root));
  std::vector<CTreeNodeUI*> sel = tree->GetSelectedNodes();
  EXPECT_EQ(sel, (std::vector<CTreeNodeUI*>{root, a1, b}));
  a->SetEnabled(false);
  EXPECT_FALSE(a->Select(true));
  EXPECT_FALSE(tree->SelectMultiItem(tree->GetItemIndex(a)));
  a->Expand(false);
  EXPECT_FALSE(a1->IsVisible());
  a->Expand(true);
  EXPECT_TRUE(a1->IsVisible());
  EXPECT_EQ(tree->GetAllNodes().size(), 4u);
}

TEST(UiImage, DecodesAndProbesImages) {
  // A 2x1 PNG made by Cairo itself.
  CPaintManagerUI pm;
  EXPECT_EQ(pm.GetImageEx(L"missing.png"), nullptr);
  EXPECT_EQ(CRenderEngine::LoadImage("garbage"), nullptr);
  int w = 0, h = 0;
  std::string gif = std::string("GIF89a") + std::string("\x03\x00\x02\x00", 4);
  EXPECT_TRUE(CRenderEngine::ProbeImageSize(gif, w, h));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_FALSE(CRenderEngine::ProbeImageSize("xx", w, h));
  TDrawInfo info = ParseImageString(L"file='image\\shadow.png' corner='8,8,8,8' fade='180'");
  EXPECT_EQ(info.sImageName, L"image\\shadow.png");
  EXPECT_EQ(info.uFade, 180);
  EXPECT_EQ(info.rcCorner.right, 8);
  EXPECT_EQ(ParseImageString(L"plain.png").sImageName, L"plain.png");
}

}  // namespace
