// The list in virtual mode: row controls only for the records in view,
// bound again as the list scrolls; selection by mouse and keys kept by
// record and following its records through changes and sorting; a record
// selected before the layout for new records ran, scrolled into view; the
// wheel's step; the tile grid. Driven through a real (headless) kernel window
// and its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "UiSkinWindow.h"
#include "ui/UIlib.h"

using namespace DuiLib;

namespace {

// Plain records with ids, shown in text rows of two columns.
class Records : public IListDataSourceUI {
 public:
  explicit Records(int n) {
    for (int i = 0; i < n; ++i) items.push_back({static_cast<uint64_t>(i), L"name" + std::to_wstring(i)});
  }
  int GetRecordCount() const override { return static_cast<int>(items.size()); }
  CControlUI* CreateRow() override {
    ++created;
    return new CListTextElementUI;
  }
  void BindRow(CControlUI* row, int index) override {
    ++bound;
    static_cast<CListTextElementUI*>(row)->SetText(0, items[index].name);
  }
  uint64_t GetRecordId(int index) const override { return items[index].id; }
  int FindRecord(uint64_t id) const override {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].id == id) return static_cast<int>(i);
    return -1;
  }
  bool IsRecordEnabled(int index) const override { return items[index].id != disabledId; }
  bool SortRecords(int column, bool ascending) override {
    if (column != 0) return false;
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return ascending ? a.name < b.name : b.name < a.name; });
    return true;
  }

  struct Item {
    uint64_t id;
    std::wstring name;
  };
  std::vector<Item> items;
  uint64_t disabledId = ~0ull;
  int created = 0;
  int bound = 0;
};

std::wstring Shown(CControlUI* row) {
  return row != nullptr ? static_cast<CListTextElementUI*>(row)->GetText(0) : L"(no row)";
}

bool ShownSelected(CControlUI* row) {
  return row != nullptr && static_cast<IListItemUI*>(row->GetInterface(L"ListItem"))->IsSelected();
}

class UiVirtualList : public ::testing::Test {
 protected:
  void SetUp() override {
    res.SetResourcePath(uitest::kSkins);
    ASSERT_TRUE(CStringResourceUI::Load(res));
    ASSERT_NE(win.Create(nullptr, L"test", WS_POPUP, 0, 0, 0, 400, 300), nullptr);
    list = static_cast<CListUI*>(win.pm.FindControl(L"list"));
    ASSERT_NE(list, nullptr);
  }
  // Lays the whole window out again, as a paint does.
  void Layout() {
    win.pm.NeedUpdate();
    win.pm.UpdateLayout();
  }
  RECT Body() const { return list->GetList()->GetPos(); }
  void ClickAt(POINT pt, WPARAM keys = 0) {
    win.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(pt.x, pt.y));
    win.SendMessage(WM_LBUTTONUP, keys, MAKELPARAM(pt.x, pt.y));
  }
  // Clicks the row control that shows `record` (scrolled into view first).
  void ClickRecord(int record, WPARAM keys = 0) {
    list->EnsureVisible(record);
    Layout();
    CControlUI* row = list->GetItemAt(record);
    ASSERT_NE(row, nullptr) << "record " << record << " not in view";
    RECT rc = row->GetPos();
    ClickAt({(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}, keys);
  }
  void Key(WPARAM key) {
    win.SendMessage(WM_KEYDOWN, key, 0);
    win.SendMessage(WM_KEYUP, key, 0);
  }
  void KeyWith(WPARAM modifier, WPARAM key) {
    win.SendMessage(WM_KEYDOWN, modifier, 0);
    Key(key);
    win.SendMessage(WM_KEYUP, modifier, 0);
  }

  CResourceUI res;
  uitest::NoteWindow win{&res, L"main.xml"};
  CListUI* list = nullptr;
};

TEST_F(UiVirtualList, RowsOnlyForTheRecordsInViewBoundAgainAsTheListScrolls) {
  Records src(10000);
  list->SetItemSize({0, 10});
  list->SetDataSource(&src);
  Layout();
  EXPECT_EQ(list->GetCount(), 10000);
  const int made = src.created;
  EXPECT_GT(made, 0);
  EXPECT_LE(made, 12);  // a 100-pixel body of 10-pixel rows
  EXPECT_EQ(Shown(list->GetItemAt(0)), L"name0");
  EXPECT_EQ(list->GetItemAt(5000), nullptr);
  for (int target : {5000, 9999, 4321, 0}) {
    SCOPED_TRACE("record " + std::to_string(target));
    list->EnsureVisible(target);
    // Another layout of the window keeps the scrolled place.
    Layout();
    CControlUI* row = list->GetItemAt(target);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Shown(row), L"name" + std::to_wstring(target));
    EXPECT_EQ(list->GetItemIndex(row), target);
    // Inside the list, below its header.
    EXPECT_EQ(list->GetHeader()->GetPos().top, list->GetPos().top);
    EXPECT_GE(row->GetPos().top, Body().top);
    EXPECT_LE(row->GetPos().bottom, list->GetPos().bottom);
  }
  // The same few row controls the whole way; a small scroll binds only the
  // rows that came into view.
  EXPECT_EQ(src.created, made);
  EXPECT_EQ(list->GetList()->GetCount(), made);
  src.bound = 0;
  list->SetScrollPos({0, list->GetScrollPos().cy + 10});
  EXPECT_LE(src.bound, 2);
  // Rows come from the source only; without it the list takes rows again.
  auto extra = std::make_unique<CListTextElementUI>();
  EXPECT_FALSE(list->Add(extra.get()));
  list->SetDataSource(nullptr);
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_TRUE(list->Add(extra.release()));
  EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(UiVirtualList, MouseAndKeysSelectRecordsAndTheSelectionStaysWithThemWhileScrolling) {
  Records src(10000);
  src.disabledId = 3;
  list->SetItemSize({0, 10});
  list->SetDataSource(&src);
  Layout();
  ClickRecord(2);
  ClickRecord(5, MK_CONTROL);
  ClickRecord(8, MK_SHIFT);
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{5, 6, 7, 8}));
  EXPECT_TRUE(win.Saw(L"itemselect:list"));
  // A disabled record shows so and takes no selection.
  ClickRecord(3);
  EXPECT_FALSE(list->GetItemAt(3)->IsEnabled());
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{5, 6, 7, 8}));
  // Scrolled away, the rows that now show other records do not look
  // selected; back again, the selected records do.
  list->EnsureVisible(600);
  Layout();
  for (int r = 590; r <= 600; ++r) EXPECT_FALSE(ShownSelected(list->GetItemAt(r))) << r;
  list->EnsureVisible(0);
  Layout();
  for (int r = 0; r < 10; ++r) EXPECT_EQ(ShownSelected(list->GetItemAt(r)), r >= 5 && r <= 8) << r;

  // Keys reach the list (a click gave it the focus): End goes to the last
  // record and shows it, Shift+Up widens from there, Ctrl+A takes all but
  // the disabled record.
  Key(VK_END);
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{9999}));
  EXPECT_TRUE(ShownSelected(list->GetItemAt(9999)));
  KeyWith(VK_SHIFT, VK_UP);
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{9999, 9998}));
  KeyWith(VK_CONTROL, 'A');
  EXPECT_EQ(list->GetSelectItemCount(), 9999);
  EXPECT_FALSE(list->IsRecordSelected(3));
  list->UnSelectAllItems();
  EXPECT_EQ(list->GetSelectItemCount(), 0);
  EXPECT_FALSE(ShownSelected(list->GetItemAt(9999)));
}

TEST_F(UiVirtualList, SelectionFollowsItsRecordsThroughChangesAndSorting) {
  Records src(300);
  list->SetItemSize({0, 10});
  list->SetDataSource(&src);
  Layout();
  ASSERT_TRUE(list->SelectItem(10));
  ASSERT_TRUE(list->SelectMultiItem(20));
  // The owner removes the first record and the second selected one.
  src.items.erase(src.items.begin() + 20);
  src.items.erase(src.items.begin());
  win.notes.clear();
  list->NotifyDataChanged();
  Layout();
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{9}));
  EXPECT_EQ(list->GetCurSel(), 9);
  EXPECT_TRUE(win.Saw(L"itemselect:list"));
  list->EnsureVisible(9);
  Layout();
  EXPECT_EQ(Shown(list->GetItemAt(9)), L"name10");
  EXPECT_TRUE(ShownSelected(list->GetItemAt(9)));
  EXPECT_EQ(Shown(list->GetItemAt(10)), L"name11");
  EXPECT_FALSE(ShownSelected(list->GetItemAt(10)));

  // A record's contents changed: only its row is bound again.
  src.items[10].name = L"renamed";
  src.bound = 0;
  list->NotifyRecordsChanged(10, 1);
  EXPECT_EQ(src.bound, 1);
  EXPECT_EQ(Shown(list->GetItemAt(10)), L"renamed");

  // A click on the name column sorts; a second one turns the order round.
  // The selected record (id 10, "name10") is found again and scrolled to.
  auto sortedIndexOf = [&](uint64_t id) { return src.FindRecord(id); };
  RECT header = win.pm.FindControl(L"hName")->GetPos();
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    ClickAt({header.left + 10, (header.top + header.bottom) / 2});
    EXPECT_EQ(list->GetSortColumn(), 0);
    EXPECT_EQ(list->IsSortAscending(), ascending);
    EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{sortedIndexOf(10)}));
    Layout();
    EXPECT_EQ(Shown(list->GetItemAt(list->GetCurSel())), L"name10");
  }
  EXPECT_EQ(src.items.front().name, L"renamed");  // descending: "r" after "n"
  // A column the source does not sort by changes nothing.
  EXPECT_FALSE(list->SortBy(1, true));
  EXPECT_EQ(list->GetSortColumn(), 0);
}

// A record selected right after the records came, before the list was laid
// out for them (as a listing that has just arrived selects an item), is in
// view at the next paint: the list lays itself out for the new records
// before it scrolls. A list hidden meanwhile shows it once it is shown.
TEST_F(UiVirtualList, ARecordSelectedRightAfterTheRecordsCameIsScrolledIntoView) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden meanwhile" : "shown");
    Records src(2);
    list->SetItemSize({0, 10});
    list->SetDataSource(&src);
    list->SetVisible(true);
    Layout();
    if (hidden) {
      list->SetVisible(false);
      Layout();
    }
    src.items = Records(500).items;
    list->NotifyDataChanged();
    ASSERT_TRUE(list->SelectItem(400));
    Layout();
    if (hidden) {
      list->SetVisible(true);
      Layout();
    }
    CControlUI* row = list->GetItemAt(400);
    ASSERT_NE(row, nullptr) << "the selected record is not in view";
    EXPECT_TRUE(ShownSelected(row));
    EXPECT_GE(row->GetPos().top, Body().top);
    EXPECT_LE(row->GetPos().bottom, Body().bottom);
    list->SetDataSource(nullptr);
  }
}

// One notch of the wheel over a list scrolls three lines of it, whatever it
// shows: rows of records, a grid of cells (a line of them), or rows of its
// own; the notch back returns. The view is 100 pixels high, so no line is
// cut to a third of it here.
TEST_F(UiVirtualList, OneNotchOfTheWheelScrollsThreeLines) {
  struct Case {
    const char* what;
    SIZE item;  // the records' row or cell; cy 0: rows of the list's own
    EListLayoutUI layout;
    int line;
  } cases[] = {
      {"rows of records", {0, 10}, EListLayoutUI::Rows, 10},
      {"a grid of cells", {50, 30}, EListLayoutUI::Tiles, 30},
      {"rows of its own", {0, 0}, EListLayoutUI::Rows, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records src(500);
    if (c.item.cy > 0) {
      list->SetItemSize(c.item);
      list->SetDataSource(&src, c.layout);
    } else {
      list->SetDataSource(nullptr);
      list->RemoveAll();
      for (int i = 0; i < 100; ++i) {
        auto* row = new CListLabelElementUI;
        row->SetFixedHeight(c.line);
        row->SetText(L"row" + std::to_wstring(i));
        list->Add(row);
      }
    }
    Layout();
    ASSERT_EQ(list->GetScrollPos().cy, 0);
    const RECT body = Body();
    const POINT over{(body.left + body.right) / 2, (body.top + body.bottom) / 2};
    auto notch = [&](int delta) {
      win.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0u, static_cast<unsigned>(delta)), MAKELPARAM(over.x, over.y));
      Layout();
    };
    notch(-WHEEL_DELTA);
    EXPECT_EQ(list->GetScrollPos().cy, 3 * c.line) << "a notch down";
    notch(WHEEL_DELTA);
    EXPECT_EQ(list->GetScrollPos().cy, 0) << "a notch up";
    list->SetDataSource(nullptr);
    list->RemoveAll();
  }
}

TEST_F(UiVirtualList, TilesWrapToTheWidthAndArrowKeysMoveAcrossAndDown) {
  Records src(200);
  list->SetItemSize({50, 40});
  list->SetDataSource(&src, EListLayoutUI::Tiles);
  Layout();
  // 400 pixels less the scroll bar hold 7 cells of 50.
  const RECT body = Body();
  const int perLine = list->GetItemsPerLine();
  EXPECT_EQ(perLine, static_cast<int>((body.right - body.left - 16) / 50));
  CControlUI* cell = list->GetItemAt(perLine + 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->GetPos().left, body.left + 50);
  EXPECT_EQ(cell->GetPos().top, body.top + 40);
  EXPECT_EQ(cell->GetPos().right - cell->GetPos().left, 50);
  ClickRecord(perLine + 1);
  struct Step {
    WPARAM key;
    int to;
  } steps[] = {{VK_DOWN, 2 * perLine + 1}, {VK_RIGHT, 2 * perLine + 2}, {VK_UP, perLine + 2}, {VK_LEFT, perLine + 1}};
  for (const Step& s : steps) {
    Key(s.key);
    EXPECT_EQ(list->GetCurSel(), s.to) << "key " << s.key;
  }
  // The last line is reachable and shown.
  Key(VK_END);
  Layout();
  ASSERT_NE(list->GetItemAt(199), nullptr);
  EXPECT_LE(list->GetItemAt(199)->GetPos().bottom, body.bottom);
}

}  // namespace
