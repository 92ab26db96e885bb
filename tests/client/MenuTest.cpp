// Popup menus built from a skin: disabled items and label texts from the
// maps, keyboard and hot-key choices (their callbacks run), submenus, a mouse
// click, placement inside the work area, and the ways the loop ends (a press
// outside, another foreground window, quitting, a bad file).
#include <cairo.h>

#include <filesystem>

#include "DuiMenu.h"
#include "FormTestSupport.h"
#include "StringHelper.h"
#include "kernel/Monitor.h"

using namespace DuiLib;
using namespace formtest;

namespace {

// The menu's owner: records the messages that reach it.
class Spy : public CWindowWnd {
 public:
  Spy() { Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 400, 300); }
  ~Spy() override {
    if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
  }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    seen.push_back(uMsg);
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }
  bool Saw(UINT msg) const { return std::find(seen.begin(), seen.end(), msg) != seen.end(); }
  std::vector<UINT> seen;
};

class MenuTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    owner_ = std::make_unique<Spy>();
    SetForegroundWindow(owner_->GetHWND());
  }
  void TearDown() override {
    owner_.reset();
    SetWorkArea(RECT{0, 0, 0, 0});
    FormTest::TearDown();
  }
  HWND Owner() const { return owner_->GetHWND(); }
  void Keys(std::initializer_list<WPARAM> keys) {
    for (WPARAM k : keys) PostMessage(Owner(), WM_KEYDOWN, k, 0);
  }
  // A press outside the menu ends any loop the test left running.
  void CloseByClickingOutside() { PostMessage(Owner(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(390, 290)); }
  static RECT RectOf(CMenuUI* list) {
    RECT rc{};
    GetWindowRect(list->GetMenuWnd()->GetHWND(), &rc);
    return rc;
  }
  static CMenuElementUI* Item(CDuiMenu& menu, const wchar_t* name) {
    CControlUI* c = menu.FindItemByName(name);
    return c != nullptr ? static_cast<CMenuElementUI*>(c->GetInterface(L"MenuItem")) : nullptr;
  }
  std::unique_ptr<Spy> owner_;
};

TEST_F(MenuTest, BuiltFromTheSkinWithDisabledItemsAndEscapedLabels) {
  CorvantaMenu menu(L"test_menu.xml");
  int deletes = 0;
  menu.AddItemHandler(L"menu_delete", [&] { ++deletes; });
  menu.DisableItem(L"menu_delete", true);
  menu.SetLockItemText(L"解锁 {a x}Unlock{/a}");
  menu.DisableItem(L"no_such_item", true);  // ignored at load
  driver_->Post([&] {
    EXPECT_TRUE(CDuiMenu::IsAnyMenuOpen());
    ASSERT_NE(menu.GetMainMenu(), nullptr);
    EXPECT_TRUE(IsWindowVisible(menu.GetMainMenu()->GetMenuWnd()->GetHWND()));
    CMenuElementUI* del = Item(menu, L"menu_delete");
    ASSERT_NE(del, nullptr);
    EXPECT_FALSE(del->IsEnabled());
    auto* label = static_cast<CLabelUI*>(del->FindPart(L"menu_label"));
    EXPECT_EQ(label->GetTextColor(), CMenuElementUI::kDisabledTextColor);
    EXPECT_TRUE(Item(menu, L"menu_open")->IsEnabled());
    // The lock label shows its markup-escaped words as typed.
    auto* lock = static_cast<CLabelUI*>(Item(menu, L"menu_lock")->FindPart(L"menu_label"));
    THtmlText html = ParseHtmlText(lock->GetText());
    EXPECT_TRUE(html.links.empty());
    std::wstring shown;
    for (const THtmlRun& run : html.runs) shown += Utf8ToWide(run.utf8);
    EXPECT_EQ(shown, L"解锁 {a x}Unlock{/a}");
    // The submenu exists but is not shown; the static item is no menu item.
    CMenuElementUI* more = Item(menu, L"menu_more");
    ASSERT_NE(more->GetSubMenu(), nullptr);
    EXPECT_FALSE(IsWindowVisible(more->GetSubMenu()->GetMenuWnd()->GetHWND()));
    EXPECT_EQ(menu.GetMainMenu()->MenuItems().size(), 4u);
    Keys({'D'});  // the hot key of a disabled item does nothing
    driver_->Post([&] {
      EXPECT_TRUE(menu.IsLoaded());
      CloseByClickingOutside();
    });
  });
  EXPECT_EQ(menu.Popup(Owner(), 100, 100), L"null");
  EXPECT_EQ(deletes, 0);
  EXPECT_FALSE(menu.IsLoaded());
  EXPECT_FALSE(CDuiMenu::IsAnyMenuOpen());
  // The press that closed the menu still reaches its window.
  Pump([&] { return owner_->Saw(WM_LBUTTONDOWN); }, 1000);
  EXPECT_TRUE(owner_->Saw(WM_LBUTTONDOWN));

  // A later change takes effect at the next popup.
  menu.DisableItem(L"menu_delete", false);
  Keys({'D'});
  EXPECT_EQ(menu.Popup(Owner(), 100, 100), L"delete");
  EXPECT_EQ(deletes, 1);
}

TEST_F(MenuTest, KeyboardChoicesRunTheirCallbacksAndWalkSubmenus) {
  CorvantaMenu menu(L"test_menu.xml");
  std::vector<std::wstring> ran;
  for (const wchar_t* name : {L"menu_open", L"menu_delete", L"menu_lock", L"menu_link", L"menu_props"})
    menu.AddItemHandler(name, [&ran, name] { ran.push_back(name); });
  menu.AddItemHandler(L"menu_open", [&ran] { ran.push_back(L"second handler"); });  // the first stays
  menu.DisableItem(L"menu_delete", true);

  struct Case {
    const char* what;
    std::vector<WPARAM> keys;
    const wchar_t* command;
    std::vector<std::wstring> callbacks;
  };
  const std::vector<Case> cases = {
      // Return on a disabled item does nothing; on the next item it chooses.
      {"down and return", {VK_DOWN, VK_DOWN, VK_RETURN, VK_DOWN, VK_RETURN}, L"lock", {L"menu_lock"}},
      {"hot key", {'O'}, L"open", {L"menu_open"}},
      {"wrap upwards", {VK_DOWN, VK_UP, VK_UP, VK_RETURN}, L"lock", {L"menu_lock"}},
      // Up from nothing: the last item, whose submenu opens; Right enters it.
      {"into the submenu", {VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, L"props", {L"menu_props"}},
      {"return opens the submenu", {VK_UP, VK_RETURN, VK_RETURN}, L"link", {L"menu_link"}},
      {"left leaves it", {VK_UP, VK_RIGHT, VK_LEFT, VK_UP, VK_RETURN}, L"lock", {L"menu_lock"}},
      // Escape closes the open submenu first, then the menu without a choice.
      {"escape leaves the submenu", {VK_UP, VK_RIGHT, VK_ESCAPE, VK_UP, VK_RETURN}, L"lock", {L"menu_lock"}},
      {"escape closes the menu", {VK_DOWN, VK_ESCAPE, VK_RETURN}, L"null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ran.clear();
    for (WPARAM k : c.keys) PostMessage(Owner(), WM_KEYDOWN, k, 0);
    driver_->PostWhen([&] { return false; }, [] {}, 2000, [this] { CloseByClickingOutside(); });
    EXPECT_EQ(menu.Popup(Owner(), 100, 100), c.command);
    EXPECT_EQ(ran, c.callbacks);
    Pump(nullptr, 1);
    // Let the guard of this case run out before the next case.
    driver_.reset();
    driver_ = std::make_unique<Driver>();
  }
}

TEST_F(MenuTest, MouseClickRunsTheCallbackWhileOpenThenChooses) {
  CorvantaMenu menu(L"test_menu.xml");
  bool openDuringCallback = false;
  menu.AddItemHandler(L"menu_open", [&] { openDuringCallback = menu.IsLoaded(); });
  driver_->Post([&] {
    CMenuElementUI* item = Item(menu, L"menu_open");
    HWND wnd = item->GetManager()->GetPaintWindow();
    item->GetManager()->UpdateLayout();
    RECT rc = item->GetPos();
    LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    SendMessage(wnd, WM_MOUSEMOVE, 0, at);
    EXPECT_EQ(menu.GetMainMenu()->GetHotItem(), item);
    EXPECT_EQ(item->GetBkColor(), 0xFFE5F0FFu);  // hot colours of the skin
    EXPECT_TRUE(item->FindPart(L"ico_hover")->IsVisible());
    EXPECT_FALSE(item->FindPart(L"ico")->IsVisible());
    PostMessage(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessage(wnd, WM_LBUTTONUP, 0, at);
  });
  EXPECT_EQ(menu.Popup(Owner(), 100, 100), L"open");
  EXPECT_TRUE(openDuringCallback);
}

TEST_F(MenuTest, PlacementKeepsTheMenuInsideTheWorkArea) {
  struct Case {
    RECT work;
    POINT at;
    POINT expected;  // the main list is 190 x 134
  };
  const std::vector<Case> cases = {
      {{0, 0, 800, 600}, {100, 100}, {100, 100}},
      {{0, 0, 800, 600}, {790, 590}, {610, 456}},  // bottom right: up and to the left
      {{0, 50, 800, 200}, {100, 150}, {100, 66}},  // too tall above: bottom of the work area
  };
  CorvantaMenu menu(L"test_menu.xml");
  for (const Case& c : cases) {
    SetWorkArea(c.work);
    RECT got{};
    driver_->Post([&] {
      got = RectOf(menu.GetMainMenu());
      CloseByClickingOutside();
    });
    menu.Popup(Owner(), c.at.x, c.at.y);
    Pump(nullptr, 5);  // the press that closed it
    EXPECT_EQ(got.left, c.expected.x);
    EXPECT_EQ(got.top, c.expected.y);
    EXPECT_EQ(got.right - got.left, 190);
    EXPECT_EQ(got.bottom - got.top, 134);
  }
  // A submenu opens to the right, or to the left when there is no room.
  for (int x : {100, 610}) {
    SetWorkArea(RECT{0, 0, 800, 600});
    RECT main{}, sub{};
    Keys({VK_UP});
    driver_->PostWhen([&] { return Item(menu, L"menu_more")->IsSubMenuShown(); },
                      [&] {
                        main = RectOf(menu.GetMainMenu());
                        sub = RectOf(Item(menu, L"menu_more")->GetSubMenu());
                        CloseByClickingOutside();
                      });
    menu.Popup(Owner(), x, 100);
    Pump(nullptr, 5);
    if (x == 100) {
      EXPECT_GE(sub.left, main.right - 2);
      EXPECT_LE(sub.left, main.right + 2);
    } else {
      EXPECT_LE(sub.right, main.left);
      EXPECT_GE(sub.right, main.left - 4);
    }
    EXPECT_EQ(sub.right - sub.left, 150);
  }
}

TEST_F(MenuTest, QuittingAnotherForegroundWindowOrABadFileEndTheMenu) {
  CorvantaMenu menu(L"test_menu.xml");
  driver_->Post([] { PostQuitMessage(3); });
  EXPECT_EQ(menu.Popup(Owner(), 100, 100), L"null");
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(menu.IsLoaded());

  Spy other;
  driver_->Post([&] { SetForegroundWindow(other.GetHWND()); });
  EXPECT_EQ(menu.Popup(Owner(), 100, 100), L"null");
  EXPECT_FALSE(menu.IsLoaded());
  SetForegroundWindow(Owner());

  for (const wchar_t* xml : {L"<MenuContainer><Menu name='a'><MenuItem name='x' command='x'/></Menu></MenuContainer>",
                             L"<MenuContainer><Menu major='true'", L"<Menu major='true'/>", L"no_such_menu.xml"}) {
    CorvantaMenu bad(xml);
    EXPECT_EQ(bad.Popup(Owner(), 10, 10), L"null") << WideToUtf8(xml);
    EXPECT_FALSE(CDuiMenu::IsAnyMenuOpen());
  }
}

TEST_F(MenuTest, SnapshotOfAMenuWithItsSubmenuOpen) {
  CorvantaSetMenu menu(L"test_menu.xml");
  menu.DisableItem(L"menu_delete", true);
  menu.SetLockItemText(L"解锁 Unlock");
  std::string out = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  std::filesystem::create_directories(out);
  bool saved = false;
  Keys({VK_UP});
  driver_->PostWhen([&] { return Item(menu, L"menu_more")->IsSubMenuShown(); },
                    [&] {
                      CMenuUI* main = menu.GetMainMenu();
                      CMenuUI* sub = Item(menu, L"menu_more")->GetSubMenu();
                      RECT a = RectOf(main), b = RectOf(sub);
                      CSurfaceUI canvas(b.right - a.left + 16, std::max(a.bottom, b.bottom) - a.top + 16);
                      cairo_t* cr = cairo_create(canvas.Get());
                      cairo_set_source_rgb(cr, 0.93, 0.94, 0.96);
                      cairo_paint(cr);
                      for (CMenuUI* list : {main, sub}) {
                        RECT r = RectOf(list);
                        auto pixels = RenderWindow(list->GetMenuWnd()->GetPaintManager());
                        cairo_set_source_surface(cr, pixels->Get(), 8 + r.left - a.left, 8 + r.top - a.top);
                        cairo_paint(cr);
                      }
                      cairo_destroy(cr);
                      saved = canvas.SavePng(out + "/menu.png");
                      CloseByClickingOutside();
                    });
  menu.Popup(Owner(), 100, 100);
  EXPECT_TRUE(saved);
}

}  // namespace
