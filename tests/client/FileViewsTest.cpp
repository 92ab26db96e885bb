// The file views headless with the language packages: the list view and its
// lines, the icon view and its tiles, the path bar; selection, renaming, new
// folders, thumbnails, sorting marks, cut items, search hits, folding, and
// snapshots of both views in both languages.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "FileIconStyle.h"
#include "FileListItemUI.h"
#include "FileListViewUI.h"
#include "FileViewControl.h"
#include "FileViewText.h"
#include "IconViewUI.h"
#include "ImageUI.h"
#include "NavFolderLinkUI.h"
#include "StringHelper.h"
#include "TextFitCheck.h"
#include "TileItemUI.h"
#include "ui/UIlib.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

// The string table is static and follows the last Load, so a text read before a change of language
// keeps the earlier wording.
std::wstring Str(const wchar_t* id) { return CStringResourceUI::GetString(id); }

// Makes the views as a file window does, with the callbacks a test gives
// them before it builds the skin.
class Builder : public IDialogBuilderCallback {
 public:
  // The file view factory is asked first and gets the hooks as they stand at this moment. ImageUI
  // is made here because the factory returned null for it, and a null result tells the builder
  // that this callback does not know the class.
  CControlUI* CreateControl(LPCTSTR cls) override {
    if (CControlUI* c = CreateFileViewControl(cls, hooks)) return c;
    if (std::wstring(cls) == L"ImageUI") return new CImageUI();
    return nullptr;
  }
  // Handed over while the controls are being created, so a test that fills in a hook calls Load
  // afterwards to rebuild the panes with it.
  FileViewHooks hooks;
};

// Records notifications in the order they arrive, type and sender together. The senders are bare
// pointers that this class does not own, so they may be followed only while the control tree they
// came from is alive.
class Notes : public INotifyUI {
 public:
  void Notify(TNotifyUI& msg) override { got.push_back({msg.sType, msg.pSender}); }
  int Count(const std::wstring& type) const {
    int n = 0;
    for (const auto& g : got) n += g.first == type;
    return n;
  }
  std::vector<std::pair<std::wstring, CControlUI*>> got;
};

// Builds a record whose values follow from its id, which keeps expectations computable: file 2 has
// 2 * 1536 = 3072 bytes and a time one hour after file 1. A folder gets size 0. Role 6 and share 0
// are the defaults, so a test names them only when rights or sharing matter.
CairnInfoPtr Item(uint64_t xid, const std::wstring& name, bool folder = false, int role = 6, int share = 0) {
  auto r = std::make_shared<CairnInfo>();
  r->xid = xid;
  r->parent_xid = 1;
  r->name = name;
  r->is_folder = folder ? 1 : 0;
  r->is_share = share;
  r->SetRoleLevel(role);
  r->xsize = folder ? 0 : xid * 1536;
  r->mtime = 1780000000 + xid * 3600;
  r->file_version = 1;
  return r;
}

class FileViews : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first Load, so the variable is in place by the time the paint manager and the
    // controls are made. The last argument overwrites a value the shell may already carry.
    setenv("CORVANTA_HEADLESS", "1", 1);
    Load("zh-cn");
  }
  // Builds resources, strings, manager and panes from scratch and points list, icons and bar at
  // the new controls. Pointers to controls taken before a call are stale after it. It returns void
  // because the ASSERT macros need that, so its results go out through the fields.
  void Load(const std::string& language) {
    res = std::make_unique<CResourceUI>();
    ASSERT_TRUE(res->SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
    // The table is shared by the whole process, so texts of the language loaded before are dropped
    // ahead of reading the new ones.
    CStringResourceUI::Clear();
    ASSERT_TRUE(CStringResourceUI::Load(*res));
    pm = std::make_unique<CPaintManagerUI>();
    pm->Init(nullptr, res.get());
    CDialogBuilder builder;
    // The controls are created inside this call, through the callback, which is the moment the
    // hooks are passed on.
    CControlUI* root = builder.Create(L"fileview_panes.xml", L"", &callback, pm.get());
    ASSERT_NE(root, nullptr) << builder.GetLastErrorMessage();
    pm->AttachDialog(root);
    // A fixed client size keeps whatever depends on the layout, such as the number of tiles in a
    // row and the saved pictures, the same from run to run.
    pm->SetClientSize({860, 560});
    pm->AddNotifier(&notes);
    // GetInterface hands back an untyped pointer, so the cast is unchecked and the interface name
    // must belong to the class cast to. The result of FindControl is used directly, which means
    // the skin must contain controls with these three names.
    list = static_cast<CFileListViewUI*>(pm->FindControl(L"file_list_view")->GetInterface(L"FileListView"));
    icons = static_cast<CIconViewUI*>(pm->FindControl(L"file_tile_view")->GetInterface(L"FileTileView"));
    bar = static_cast<CNavFolderLinkUI*>(pm->FindControl(L"navFolderLink")->GetInterface(L"NavFolderLink"));
    ASSERT_TRUE(list && icons && bar);
    pm->UpdateLayout();
  }
  // The panes hold both views at once, so the list is hidden before the tiles are shown. The
  // layout at the end gives the tiles the positions that Press reads.
  void ShowIcons() {
    list->SetVisible(false);
    icons->SetVisible(true);
    pm->UpdateLayout();
  }
  void Layout() { pm->UpdateLayout(); }
  // Sends the event straight to the control instead of through the manager's hit testing. The
  // point lies two pixels inside the top left corner of the control's current position, so a
  // layout has to come first. Other mouse events, such as entering a line, go through the same
  // path by way of the type argument.
  static void Press(CControlUI* c, uint16_t keys = 0, int type = UIEVENT_BUTTONDOWN) {
    TEventUI e;
    e.Type = type;
    e.pSender = c;
    e.wKeyState = keys;
    RECT rc = c->GetPos();
    e.ptMouse = {rc.left + 2, rc.top + 2};
    c->DoEvent(e);
  }
  // Delivered to the given view directly, so the outcome does not depend on which control holds
  // the focus.
  static void Key(CControlUI* c, wchar_t key, uint16_t keys = 0) {
    TEventUI e;
    e.Type = UIEVENT_KEYDOWN;
    e.pSender = c;
    e.chKey = key;
    e.wKeyState = keys;
    c->DoEvent(e);
  }
  // The rename box of a line or tile: typed text, then Enter or Esc.
  static void Type(CControlUI* line, const std::wstring& text, const wchar_t* end) {
    // Searched for below the given line, because the same name occurs once per line or tile.
    auto* edit = static_cast<CEditUI*>(line->GetManager()->FindSubControlByName(line, L"nameEdit"));
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(edit->IsVisible());
    // The text is put in whole and not key by key. The notification that follows is the one the
    // edit itself would send, and since it passes through the manager it also ends up in notes,
    // where tests have to allow for it.
    edit->SetText(text);
    line->GetManager()->SendNotify(edit, end);
  }
  static std::vector<std::wstring> Names(const std::vector<FileItemInfo>& items) {
    std::vector<std::wstring> out;
    for (const auto& i : items) out.push_back(i.item->name);
    return out;
  }
  // Takes the interface common to both views, so one helper serves list and tiles. The order of
  // the names is the order in which the view hands its selection out.
  std::vector<std::wstring> SelectedIn(IFileViewUI* v) {
    std::vector<FileItemInfo> items;
    v->GetSelectedItems(items);
    return Names(items);
  }
  // Ids and names count from 1 while rows count from 0: in an empty view row 4 becomes item 5,
  // f5.txt.
  void Fill(IFileViewUI* v, int n) {
    for (int i = 1; i <= n; ++i) v->AppendItem(Item(i, L"f" + std::to_wstring(i) + L".txt"), {});
    Layout();
  }

  // Members are destroyed in reverse order, so declaring res ahead of pm lets the resources
  // outlive the manager that was initialised with them.
  std::unique_ptr<CResourceUI> res;
  std::unique_ptr<CPaintManagerUI> pm;
  Builder callback;
  Notes notes;
  // These three pointers belong to the control tree attached to pm. They die with it and are set
  // anew by each Load.
  CFileListViewUI* list = nullptr;
  CIconViewUI* icons = nullptr;
  CNavFolderLinkUI* bar = nullptr;
};

// ---------------------------------------------------------------- selection

TEST_F(FileViews, ListSelectionByMouseCtrlShiftArrowsAndCheckBoxes) {
  Fill(list, 10);
  Press(list->LineAt(1));
  // Row 1 is f2 and row 4 is f5; Ctrl adds to the selection, where the plain press before it
  // started a new one.
  Press(list->LineAt(4), MK_CONTROL);
  EXPECT_EQ(SelectedIn(list), (std::vector<std::wstring>{L"f2.txt", L"f5.txt"}));
  Press(list->LineAt(6), MK_SHIFT);  // from the anchor (f5) to f7
  EXPECT_EQ(SelectedIn(list), (std::vector<std::wstring>{L"f5.txt", L"f6.txt", L"f7.txt"}));
  Press(list->LineAt(5), MK_CONTROL);  // Ctrl on a selected line drops it
  EXPECT_EQ(SelectedIn(list), (std::vector<std::wstring>{L"f5.txt", L"f7.txt"}));
  // Down lands on f8, so it counts from f7 in row 6, the last line still selected. Counted from f6
  // in row 5, which Ctrl has just dropped, it would have stopped at f7. Without Shift the earlier
  // selection collapses to the new line.
  Key(list, VK_DOWN);
  EXPECT_EQ(SelectedIn(list), (std::vector<std::wstring>{L"f8.txt"}));
  // Shift keeps f8 and takes in f7 above it, which makes two.
  Key(list, VK_UP, MK_SHIFT);
  EXPECT_EQ(list->GetSelectItemCount(), 2);
  // A line's box ticks with the selection; ticking a box adds its line.
  auto* box = static_cast<CCheckBoxUI*>(pm->FindSubControlByName(list->LineAt(7), L"file_checkbox"));
  EXPECT_TRUE(box->IsSelected());
  auto* box0 = static_cast<CCheckBoxUI*>(pm->FindSubControlByName(list->LineAt(0), L"file_checkbox"));
  // Goes through the box and not through the line: the selection must grow from two to three
  // without losing f7 and f8.
  box0->Selected(true);
  EXPECT_EQ(list->GetSelectItemCount(), 3);
  EXPECT_FALSE(list->IsCheckAll());
  Key(list, 'A', MK_CONTROL);
  EXPECT_TRUE(list->IsCheckAll());
  // With everything selected the toggle clears, and the boxes have to follow, as box0 shows below.
  list->ToggleCheckAll();
  EXPECT_EQ(list->GetSelectItemCount(), 0);
  EXPECT_FALSE(box0->IsSelected());
  // F2 renames only a single selection.
  Press(list->LineAt(1));
  Press(list->LineAt(2), MK_CONTROL);
  Key(list, VK_F2);
  EXPECT_EQ(notes.Count(L"f2_rename"), 0);
  // A plain press narrows the two selected lines to one, which is what lets the next F2 through.
  Press(list->LineAt(2));
  Key(list, VK_F2);
  EXPECT_EQ(notes.Count(L"f2_rename"), 1);
}

TEST_F(FileViews, IconSelectionByMouseAndArrowsStaysInsideTheGrid) {
  ShowIcons();
  Fill(icons, 20);
  const int perLine = icons->GetItemsPerLine();
  // The steps below move from column 1 to column 2 of the second row, so a row needs at least
  // three tiles for Right to stay in it.
  ASSERT_GT(perLine, 2);
  Press(icons->TileAt(1));
  Press(icons->TileAt(3), MK_CONTROL);
  // The icon view hands its selection out in view order.
  Press(icons->TileAt(0), MK_CONTROL);
  // The tiles were pressed in the order f2, f4, f1, so this result shows that the order of
  // clicking does not leak out.
  EXPECT_EQ(SelectedIn(icons), (std::vector<std::wstring>{L"f1.txt", L"f2.txt", L"f4.txt"}));
  Press(icons->TileAt(1));
  // The length is remembered instead of clearing the record, so that the Up key can be shown to
  // add no notification at all.
  const size_t before = notes.got.size();
  Key(icons, VK_UP);  // first line: stays, nothing sent
  EXPECT_EQ(SelectedIn(icons), (std::vector<std::wstring>{L"f2.txt"}));
  EXPECT_EQ(notes.got.size(), before);
  Key(icons, VK_DOWN);
  EXPECT_EQ(icons->GetCurSel(), 1 + perLine);
  Key(icons, VK_RIGHT);
  EXPECT_EQ(icons->GetCurSel(), 2 + perLine);
  // Moves back from 2 + perLine to 1 + perLine and keeps both, so the tile examined next is one of
  // the two selected.
  Key(icons, VK_LEFT, MK_SHIFT);
  EXPECT_EQ(icons->GetSelectItemCount(), 2);
  // The selected tile draws its selected look.
  auto* tile = icons->TileAt(1 + perLine);
  EXPECT_EQ(tile->GetBorderSize(), 1);
  EXPECT_EQ(tile->GetBorderColor(), 0xFFABD6EAu);
}

// ---------------------------------------------------------------- renaming

struct RenameCase {
  // Put into the name box of plan.docx, which stands next to budget.xlsx, and then confirmed with
  // Enter.
  const wchar_t* typed;
  const wchar_t* notification;  // nullptr: none
  // True when the name was refused, so that the user can go on typing in the same box.
  bool staysOpen;
  // The name held by the record afterwards, which for a refused entry is still the old one.
  const wchar_t* nameAfter;
};

TEST_F(FileViews, RenameValidationInBothViews) {
  const std::wstring longName(101, L'名');  // 202 bytes in the Chinese code page
  // Names are compared without regard to case: BUDGET.xlsx collides with the other item, while
  // PLAN.docx matches nothing but the item being renamed and goes through. A name that begins with
  // its dot gets the same verdict as a blank one. Outer spaces are cut off and the inner one
  // stays. The table stores bare pointers, so longName has to live as long as it does.
  const RenameCase cases[] = {
      {L"   ", L"emptyNameConflict", true, L"plan.docx"},
      {L".hidden", L"emptyNameConflict", true, L"plan.docx"},
      {L"BUDGET.xlsx", L"existNameConflict", true, L"plan.docx"},
      {L"a:b.docx", L"existInvalidName", true, L"plan.docx"},
      {longName.c_str(), L"name_overlength", true, L"plan.docx"},
      {L"PLAN.docx", L"editComplete", false, L"PLAN.docx"},  // its own name in other case
      {L"  notes 2026.docx ", L"editComplete", false, L"notes 2026.docx"},
      {L"plan.docx", nullptr, false, L"plan.docx"},  // unchanged
  };
  for (bool iconView : {false, true}) {
    for (const RenameCase& c : cases) {
      SCOPED_TRACE(std::string(iconView ? "icon " : "list ") + WideToUtf8(c.typed));
      IFileViewUI* v = iconView ? static_cast<IFileViewUI*>(icons) : list;
      if (iconView) ShowIcons();
      // Each case starts from the same two fresh items, because a rename that succeeded would
      // change what the next case collides with.
      v->RemoveAllItems(false);
      v->AppendItem(Item(1, L"plan.docx"), {});
      v->AppendItem(Item(2, L"budget.xlsx"), {});
      Layout();
      v->SelectItem(0);
      v->EnterEditMode(0);
      CControlUI* line = iconView ? static_cast<CControlUI*>(icons->TileAt(0)) : list->LineAt(0);
      // Cleared once the box is open, so that what selecting and opening sent is not mistaken for
      // an answer to the typed name.
      notes.got.clear();
      Type(line, c.typed, L"return");
      // Gathers what is left after taking out the Enter that Type itself sends and the changes of
      // focus. Comparing the whole list then also catches a second verdict for the same entry.
      std::vector<std::wstring> verdicts;
      for (const auto& g : notes.got)
        if (g.first != L"return" && g.first != L"killfocus" && g.first != L"setfocus") verdicts.push_back(g.first);
      if (c.notification) {
        EXPECT_EQ(verdicts, std::vector<std::wstring>{c.notification});
      } else {
        EXPECT_TRUE(verdicts.empty());
      }
      // The editing state is read from the line or tile, since the two views reach theirs through
      // different calls.
      const bool open = iconView ? icons->TileAt(0)->IsEditing() : list->LineAt(0)->IsEditing();
      EXPECT_EQ(open, c.staysOpen);
      EXPECT_EQ(v->GetItemAt(0)->name, c.nameAfter);
      if (open) {
        // A too-long name stays in the box to be shortened; other refusals put the old name back.
        const std::wstring inBox = iconView ? icons->TileAt(0)->EditText() : list->LineAt(0)->EditText();
        EXPECT_EQ(inBox, std::wstring(c.notification) == L"name_overlength" ? std::wstring(c.typed) : L"plan.docx");
      }
    }
  }
}

TEST_F(FileViews, TheRenameBoxSelectsAFilesNameUpToItsExtension) {
  struct Case {
    const wchar_t* name;
    bool folder;
    LONG selEnd;  // the selection starts at 0
  };
  // The selection ends in front of the last dot and not the first: "report" is 6 characters, the
  // dot 1 and "final" 5, which gives 12. For the folder, 6 + 1 + 4 = 11 covers the full name, dot
  // included.
  const Case cases[] = {
      {L"report.final.docx", false, 12},
      {L"README", false, 6},
      {L".profile", false, 8},     // a leading dot is no extension
      {L"photos.2026", true, 11},  // a folder's name is selected whole
  };
  for (bool iconView : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(iconView ? "icon " : "list ") + WideToUtf8(c.name));
      IFileViewUI* v = iconView ? static_cast<IFileViewUI*>(icons) : list;
      if (iconView) ShowIcons();
      v->RemoveAllItems(false);
      v->AppendItem(Item(1, c.name, c.folder), {});
      Layout();
      v->SelectItem(0);
      v->EnterEditMode(0);
      CControlUI* line = iconView ? static_cast<CControlUI*>(icons->TileAt(0)) : list->LineAt(0);
      auto* edit = static_cast<CEditUI*>(line->GetManager()->FindSubControlByName(line, L"nameEdit"));
      ASSERT_NE(edit, nullptr);
      ASSERT_TRUE(edit->IsVisible());
      // The box still holds the complete name; the extension is merely left outside the selection,
      // so typing over the selected part keeps it.
      EXPECT_EQ(std::wstring(edit->GetText()), c.name);
      EXPECT_EQ(edit->GetSelStart(), 0);
      EXPECT_EQ(edit->GetSelEnd(), c.selEnd);
    }
  }
}

TEST_F(FileViews, RenameStartsOnlyWithEditorRightsInTheIconView) {
  ShowIcons();
  // Role 2 replaces the helper's default of 6. The tile is the single selection, so F2 would apply
  // to it if the rights allowed it.
  icons->AppendItem(Item(1, L"read-only.pdf", false, 2), {});
  Layout();
  icons->SelectItem(0);
  Key(icons, VK_F2);
  EXPECT_FALSE(icons->TileAt(0)->IsEditing());
}

// ---------------------------------------------------------------- new folders

TEST_F(FileViews, NewFolderFlowInBothViews) {
  const std::wstring def = Str(L"STR_NEW_FOLDER");
  std::wstring second = Str(L"STR_NEW_FOLDER_FMT");
  // Makes the numbered default name by hand. The string must contain %d: otherwise find returns
  // npos and replace throws std::out_of_range.
  second.replace(second.find(L"%d"), 2, L"2");
  // Role 4 differs from the helper's default 6, so the check on the placeholder's role shows that
  // it was taken over from the parent.
  auto parent = Item(50, L"parent", true, 4);
  std::vector<std::wstring> warned;
  callback.hooks.warn = [&](const std::wstring& t) { warned.push_back(t); };
  // Loaded again because the views that SetUp made were given the hooks before warn was filled in.
  Load("zh-cn");
  for (bool iconView : {false, true}) {
    SCOPED_TRACE(iconView ? "icon view" : "list view");
    IFileViewUI* v = iconView ? static_cast<IFileViewUI*>(icons) : list;
    if (iconView) ShowIcons();
    v->RemoveAllItems(false);
    // Takes the default name, which forces the view to move on to the numbered one.
    v->AppendItem(Item(1, def, true), {});
    Layout();
    v->CreateNewFolderItem(parent);
    ASSERT_EQ(v->GetItemCount(), 2);
    // The placeholder goes in front of the existing folder, and its id of 0 marks it as not yet
    // known to the server.
    auto placeholder = v->GetItemAt(0);
    EXPECT_EQ(placeholder->name, second);
    EXPECT_EQ(placeholder->xid, 0u);
    EXPECT_EQ(placeholder->role_level, 4);
    // The control is looked up at each use: Esc removes the placeholder together with its line, so
    // a pointer kept from the first round would not fit the second.
    auto lineOf = [&]() -> CControlUI* {
      return iconView ? static_cast<CControlUI*>(icons->TileAt(0)) : list->LineAt(0);
    };
    // Esc: the folder is not created, the placeholder goes.
    notes.got.clear();
    Type(lineOf(), second, L"esc");
    // The record may hold the "esc" that Type sends; what must not come last is a completed edit,
    // as that would ask for the folder to be made.
    EXPECT_TRUE(notes.got.empty() || notes.got.back().first != L"editComplete");
    EXPECT_EQ(v->GetItemCount(), 1);
    // The default name accepted unchanged still goes through the checks.
    v->CreateNewFolderItem(parent);
    Layout();
    notes.got.clear();
    Type(lineOf(), second, L"return");
    // Differs from renaming an existing item, where an unchanged name closes the box silently.
    // Here nothing exists yet, so accepting the proposed name has to be reported.
    ASSERT_EQ(notes.Count(L"editComplete"), 1);
    std::vector<FileItemInfo> selected;
    v->GetSelectedItems(selected);
    EXPECT_TRUE(selected.empty());  // a folder being created is not handed out
    // The created folder takes over the placeholder.
    v->AddOrUpdateItem(Item(77, second, true), false);
    // Still two, because id 77 was matched to the placeholder by its name and took its row instead
    // of adding a third.
    EXPECT_EQ(v->GetItemCount(), 2);
    EXPECT_EQ(v->GetItemAt(0)->xid, 77u);
    // A name already shown warns and adds nothing.
    warned.clear();
    // The name belongs to the first item, so the view calls the warn hook and leaves its rows
    // alone.
    v->InsertNamedFolder(parent, def);
    EXPECT_EQ(warned, std::vector<std::wstring>{Str(L"STR_FILE_NAME_EXIST")});
    EXPECT_EQ(v->GetItemCount(), 2);
  }
}

TEST_F(FileViews, ListMatchesItemsByIdNotByCaseFoldedName) {
  list->AddOrUpdateItem(Item(1, L"Report.docx"), false);
  list->AddOrUpdateItem(Item(2, L"report.docx"), false);
  ASSERT_EQ(list->GetItemCount(), 2);  // two server items, two lines, in the order they came
  EXPECT_EQ(list->GetItemAt(1)->xid, 2u);
  auto renamed = Item(1, L"Report final.docx");
  renamed->locked = 0;
  list->GetItemAt(0)->locked = 1;
  // Matched by id 1 although the name is new, and the result is the row, here 0. The list writes
  // the old lock mark into the record passed in, so the caller's object changes: renamed was made
  // with locked 0 and comes back with 1.
  EXPECT_EQ(list->AddOrUpdateItem(renamed, false), 0);
  EXPECT_EQ(list->GetItemAt(0)->name, L"Report final.docx");
  EXPECT_EQ(renamed->locked, 1);  // the lock mark stays with the line
  // A new folder whose default name a line carries in other case gets its own line.
  list->RemoveAllItems(false);
  std::wstring upper = Str(L"STR_NEW_FOLDER");
  for (auto& ch : upper) ch = static_cast<wchar_t>(std::towupper(ch));
  // Some scripts have no upper case, and then towupper leaves the default name as it was. An
  // unrelated name is used in that case, so that the default itself is still free and the expected
  // row is the same.
  list->AddOrUpdateItem(Item(9, upper == Str(L"STR_NEW_FOLDER") ? L"new folder x" : upper, true), false);
  Layout();
  list->CreateNewFolderItem(Item(50, L"parent", true));
  EXPECT_EQ(list->GetItemCount(), 2);
  // The new folder's line is row 0 and is already open for its name.
  EXPECT_EQ(list->EditRow(), 0);
  // Removing a line keeps the selection on its records.
  list->RemoveAllItems(false);
  Fill(list, 6);
  for (int i : {1, 3, 5}) list->SelectMultiItem(i);
  // Takes out f3 in row 2, which is not selected. The rows behind it move up by one, so the
  // selected f4 goes from 3 to 2 and f6 from 5 to 4, while f2 stays in row 1.
  list->RemoveItem(list->GetItemAt(2));
  EXPECT_EQ(SelectedIn(list), (std::vector<std::wstring>{L"f2.txt", L"f4.txt", L"f6.txt"}));
  // The qualified call reads the row numbers kept by the base list. They have to agree with the
  // records, or later key moves would start from the wrong line.
  EXPECT_EQ(list->CListUI::GetSelectedItems(), (std::vector<int>{1, 2, 4}));
}

// The icon view finds a tile by its item's id (a large folder's pages look
// every item up), wherever tiles were put or taken meanwhile, and a folder
// being named by its name until it has an id.
TEST_F(FileViews, IconsFindTheirItemsByIdAsTilesComeAndGo) {
  for (int i = 1; i <= 5; ++i) icons->AddOrUpdateItem(Item(i, L"f" + std::to_wstring(i) + L".txt"), false);
  ASSERT_EQ(icons->GetItemCount(), 5);
  // UpdateItem answers with the position of the tile it changed, or -1 when no tile has that id.
  // That makes it the probe for the look-up throughout this test. Id 3 sits at position 2.
  EXPECT_EQ(icons->UpdateItem(Item(3, L"renamed.txt")), 2);
  icons->AddOrUpdateItem(Item(6, L"f6.txt"), false);  // after a look-up: at the end
  EXPECT_EQ(icons->UpdateItem(Item(6, L"f6 again.txt")), 5);
  icons->AddOrUpdateItem(Item(4, L"f4 again.txt"), false);  // known: replaced in place
  EXPECT_EQ(icons->GetItemCount(), 6);
  EXPECT_EQ(icons->GetItemAt(3)->name, L"f4 again.txt");
  // Pushes the tiles along by one, so positions remembered from earlier look-ups no longer hold:
  // id 5 goes from 4 to 5.
  icons->InsertItemAt(Item(9, L"front.txt"), 0);
  EXPECT_EQ(icons->UpdateItem(Item(5, L"f5.txt")), 5);
  // The record passed in is a new object, so the tile is found by its id and not by its pointer.
  // The tiles after it close up, and id 5 is back at 4.
  icons->RemoveItem(Item(2, L"f2.txt"));
  EXPECT_EQ(icons->UpdateItem(Item(5, L"f5.txt")), 4);
  EXPECT_EQ(icons->UpdateItem(Item(2, L"f2.txt")), -1);

  icons->InsertItemAt(Item(0, L"folder", true), 0);
  EXPECT_EQ(icons->UpdateItem(Item(0, L"folder", true)), 0);
  // Id 77 is unknown and the name matches the tile with id 0, so that tile receives the id. From
  // here on it is found by id even under another name, as the next update shows.
  icons->AddOrUpdateItem(Item(77, L"folder", true), false);  // the folder made: same tile
  EXPECT_EQ(icons->GetItemCount(), 7);
  EXPECT_EQ(icons->GetItemAt(0)->xid, 77u);
  EXPECT_EQ(icons->UpdateItem(Item(77, L"folder 2", true)), 0);
  EXPECT_EQ(icons->UpdateItem(Item(6, L"f6.txt")), 6);
  // Pages of a folder: every item found where it was put, however many.
  for (int i = 100; i < 300; ++i) icons->AddOrUpdateItem(Item(i, L"p" + std::to_wstring(i) + L".txt"), false);
  // Seven tiles were there before and the loop adds 200, so item i stands at 7 + (i - 100); item
  // 137, for one, at 44.
  EXPECT_EQ(icons->GetItemCount(), 207);
  for (int i = 100; i < 300; i += 37) EXPECT_EQ(icons->UpdateItem(Item(i, L"again.txt")), 7 + (i - 100)) << i;
  // The id just after the last one added, so a look-up that takes the nearest neighbour would show
  // up here.
  EXPECT_EQ(icons->UpdateItem(Item(300, L"none.txt")), -1);
}

// ---------------------------------------------------------------- thumbnails

TEST_F(FileViews, ThumbnailsAreAskedRetriedCancelledAndShown) {
  const std::string picture = std::string(CORVANTA_BIN_DIR) + "/../tests/thumb.png";
  {
    // Any small picture will do: one of the skin's own.
    std::string bytes;
    // The picture is copied out of the package because a request is answered with the path of a
    // file on disk.
    ASSERT_TRUE(res->LoadFile(L"image_new/LargerIconNew/image.png", bytes));
    std::FILE* f = std::fopen(picture.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::vector<ThumbnailImagePtr> asked;
  // The hook captures this variable by reference, so assigning a new function changes the answers
  // halfway through without rebuilding the view. While it is empty, requests stay open.
  std::function<int(const ThumbnailImagePtr&)> answer;  // -1: later
  // Answers inside the request itself, so a retry made by the view comes back in here before the
  // outer call has ended. The local path is set ahead of done, so the file is known when success
  // is reported.
  callback.hooks.thumbnails = [&](const ThumbnailImagePtr& r) {
    asked.push_back(r);
    const int code = answer ? answer(r) : -1;
    if (code == 0) r->SetLocalPath(picture);
    if (code >= 0 && !r->cancelled) r->done(r->xid, code);
  };
  Load("zh-cn");
  std::vector<std::function<void()>> posted;
  // Keeps the functions instead of running them, which lets the test look at the state before and
  // after the window would have run them. It is set after Load because Load creates a new icon
  // view.
  icons->SetWindowPoster([&](std::function<void()> f) { posted.push_back(std::move(f)); });
  ShowIcons();
  // Always failing: four requests in all, then the icon stays.
  answer = [](const ThumbnailImagePtr&) { return 7; };
  icons->AppendItem(Item(1, L"holiday.JPG"), {});
  icons->AppendItem(Item(2, L"notes.txt"), {});
  Layout();
  // One first try and three retries, made during the layout because the failures are answered at
  // once. The upper-case JPG counts as a picture, and the text file adds no request.
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0]->width, 1024);
  EXPECT_EQ(asked[0]->height, 768);
  // Looked up by item id, not by position: item 1 is the tile at 0.
  auto state = icons->Thumbnail(1);
  EXPECT_FALSE(state.requested);
  EXPECT_FALSE(state.loaded);
  EXPECT_EQ(icons->TileAt(0)->ShownImage(), L"image_new/LargerIconNew/image.png");
  // Scrolling it out and in again asks nothing more; switching to the view does.
  icons->NotifyDataChanged();
  Layout();
  EXPECT_EQ(asked.size(), 4u);
  answer = [](const ThumbnailImagePtr&) { return 0; };  // cached: answered at once
  // Starts over for the picture that had been given up. A single request is enough this time, as
  // it succeeds.
  icons->RequestMissingThumbnails();
  EXPECT_EQ(asked.size(), 5u);
  EXPECT_TRUE(icons->Thumbnail(1).loaded);
  // The four failures posted nothing, so this one entry comes from the success. The state already
  // says loaded, but the tile takes the new picture after the posted function has run.
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  Layout();
  EXPECT_EQ(icons->TileAt(0)->ShownImage(), fs::path(picture).wstring());
  // A request whose item left the view is cancelled; its late answer is dropped.
  answer = nullptr;
  icons->AppendItem(Item(3, L"scan.png"), {});
  Layout();
  ASSERT_EQ(asked.size(), 6u);
  // Holds its own reference to the request, so it can still be answered after the view has let go
  // of it.
  ThumbnailImagePtr late = asked.back();
  icons->RemoveItem(icons->GetItemAt(2));
  EXPECT_TRUE(late->cancelled);
  // Plays a download that finishes after its item is gone. Nothing more may be posted, and the
  // state for id 3 must not come back.
  late->done(late->xid, 0);
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_EQ(icons->Thumbnail(3).asked, false);
}

// ---------------------------------------------------------------- header, cut, search

TEST_F(FileViews, SortMarksAndHeaderClicks) {
  auto header = list->GetHeader();
  ASSERT_EQ(header->GetCount(), 5);
  // Sort columns are not header positions: column 1 is marked on header item 1, but column 2 on
  // header item 3. False means ascending, shown by sort_up.
  list->SetSortState(1, false);
  EXPECT_NE(std::wstring(header->GetItemAt(1)->GetBkImage()).find(L"sort_up.png"), std::wstring::npos);
  list->SetSortState(2, true);
  // Moving the mark clears the header that carried it, so one column at most looks sorted.
  EXPECT_EQ(header->GetItemAt(1)->GetBkImage(), L"");
  EXPECT_NE(std::wstring(header->GetItemAt(3)->GetBkImage()).find(L"sort_down.png"), std::wstring::npos);
  // The first column keeps its box, the last its look.
  EXPECT_NE(std::wstring(header->GetItemAt(0)->GetBkImage()).find(L"check_off.png"), std::wstring::npos);
  EXPECT_EQ(header->GetItemAt(4)->GetBkImage(), L"");
  EXPECT_EQ(list->SortColumn(), 2);
  EXPECT_TRUE(list->SortDescending());
  Fill(list, 3);
  Press(header->GetItemAt(2));
  ASSERT_EQ(notes.Count(L"headerclick"), 1);
  EXPECT_EQ(notes.got.back().second->GetName(), L"header_time");
  EXPECT_EQ(list->GetItemAt(0)->name, L"f1.txt");  // the window sorts, by asking the server
  // Nothing is selected, so the toggle selects the three lines, and the header's box has to change
  // along with them.
  list->ToggleCheckAll();
  EXPECT_NE(std::wstring(header->GetItemAt(0)->GetBkImage()).find(L"check_on.png"), std::wstring::npos);
}

TEST_F(FileViews, CutItemsAreDimmedInBothViews) {
  // The casts give both elements one type, which the braced list needs, as the two views are
  // different classes.
  for (IFileViewUI* v : {static_cast<IFileViewUI*>(list), static_cast<IFileViewUI*>(icons)}) {
    v->AppendItem(Item(1, L"a.docx"), {});
    v->AppendItem(Item(2, L"b.zip"), {});
  }
  Layout();
  list->SelectItem(1);
  // Marks what is selected at this moment, here b.zip. The layout afterwards brings the lines up
  // to date before their pictures are read.
  list->DimCutItems();
  Layout();
  EXPECT_EQ(list->LineAt(1)->Part(L"fileIcon")->GetBkImage(), L"image_new/SmallIconNew/zip_cut.png");
  EXPECT_EQ(list->LineAt(0)->Part(L"fileIcon")->GetBkImage(), L"image_new/SmallIconNew/word.png");
  ShowIcons();
  icons->SelectItem(0);
  icons->DimCutItems();
  Layout();
  EXPECT_EQ(icons->TileAt(0)->ShownImage(), L"image_new/LargerIconNew/word_cut.png");
  // The dimmed pictures are in the package.
  std::string bytes;
  // The checks above compare names of pictures; this one makes sure that a file stands behind such
  // a name.
  EXPECT_TRUE(res->LoadFile(L"image_new/LargerIconNew/word_cut.png", bytes));
  icons->ClearCutMarks();
  Layout();
  EXPECT_EQ(icons->TileAt(0)->ShownImage(), L"image_new/LargerIconNew/word.png");
}

TEST_F(FileViews, SearchHitsAreHighlightedAndNamesEscaped) {
  // Matching ignores case but the text keeps its own, hence "Re" beside "re". The blank keyword is
  // passed over, otherwise the space would be marked too. A brace in the name is doubled so that
  // it is drawn and not read as markup.
  EXPECT_EQ(fileview::HighlightKeywords(L"Report-re {x}.docx", {L"re", L" "}),
            L"<c #ff0000>Re</c>port-<c #ff0000>re</c> {{x}.docx");
  EXPECT_EQ(fileview::EmToMarkup(L"<em>Rep</em>ort <b>"), L"<c #ff0000>Rep</c>ort <<b>");
  auto plain = Item(1, L"Quarterly report.xlsx");
  auto marked = Item(2, L"Report 2026.pdf");
  // The server's own marks win over the keywords: "Rep" is coloured here, where the keyword
  // "report" would have coloured the full word.
  marked->highlight_name = L"<em>Rep</em>ort 2026.pdf";
  list->AppendItem(plain, {L"report"});
  list->AppendItem(marked, {L"report"});
  Layout();
  auto shown = [&](int i) { return std::wstring(list->LineAt(i)->Part(L"fileName_Search")->GetText()); };
  EXPECT_EQ(shown(0), L"Quarterly <c #ff0000>report</c>.xlsx");
  EXPECT_EQ(shown(1), L"<c #ff0000>Rep</c>ort 2026.pdf");
  // A line carries two labels for the name, one of them with markup, and shows the one that fits
  // the way it was appended.
  EXPECT_TRUE(list->LineAt(0)->Part(L"fileName_Search")->IsVisible());
  EXPECT_FALSE(list->LineAt(0)->Part(L"fileName")->IsVisible());
  // A hit with a passage: the lines are built from the passage skin.
  auto passage = Item(3, L"minutes.docx");
  passage->match_count = 2;
  // Arrives with em tags and is turned into the same colour markup as the names.
  passage->highlight_first = L"the <em>report</em> was read";
  list->AppendItem(passage, {L"report"});
  Layout();
  CControlUI* first = list->LineAt(2)->Part(L"firstMatchContent");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsVisible());
  EXPECT_EQ(first->GetText(), L"the <c #ff0000>report</c> was read");
  // Outside a search the plain name shows; a folder shows no size.
  list->RemoveAllItems(false);
  list->AddOrUpdateItem(Item(4, L"Docs", true), false);
  Layout();
  EXPECT_TRUE(list->LineAt(0)->Part(L"fileName")->IsVisible());
  EXPECT_EQ(list->LineAt(0)->Part(L"fileSize")->GetText(), L"");
  EXPECT_EQ(list->LineAt(0)->Part(L"role")->GetText(), Str(L"ORV_FILE_ROLE_OWNER"));
}

TEST_F(FileViews, HoverButtonsOfALine) {
  std::vector<CairnInfoPtr> histories;
  callback.hooks.openHistory = [&](const CairnInfoPtr& f) { histories.push_back(f); };
  Load("zh-cn");
  // The four records differ in what decides the buttons: a shared folder can be subscribed to, a
  // personal one cannot, a shared file with role 2 has a history, and the same with role 1 has
  // none.
  auto company = Item(1, L"Shared", true, 5, 1);
  auto personal = Item(2, L"Mine", true, 6, 0);
  auto file = Item(3, L"a.docx", false, 2, 1);
  auto preview = Item(4, L"b.docx", false, 1, 1);
  for (auto& r : {company, personal, file, preview}) list->AppendItem(r, {});
  Layout();
  struct Case {
    int line;
    bool subscribe, history;
  };
  for (const Case& c : {Case{0, true, false}, Case{1, false, false}, Case{2, false, true}, Case{3, false, false}}) {
    SCOPED_TRACE(c.line);
    Press(list->LineAt(c.line), 0, UIEVENT_MOUSEENTER);
    EXPECT_EQ(list->LineAt(c.line)->Part(L"subscribe")->IsVisible(), c.subscribe);
    EXPECT_EQ(list->LineAt(c.line)->Part(L"filehistory")->IsVisible(), c.history);
    // No leave event is sent between the cases, so the line entered before has to lose its button
    // when the pointer enters the next one.
    for (int other = 0; other < 4; ++other) {
      if (other != c.line) {
        EXPECT_FALSE(list->LineAt(other)->Part(L"filehistory")->IsVisible());
      }
    }
  }
  // The subscribe button names what it will do; the history button opens the file's history.
  pm->SendNotify(list->LineAt(0)->Part(L"subscribe"), DUI_MSGTYPE_CLICK);
  // The list holds this same record, so the flag is set in place and UpdateItem refreshes the
  // line. The second click then sends the opposite message.
  company->subscribe = 1;
  list->UpdateItem(company);
  pm->SendNotify(list->LineAt(0)->Part(L"subscribe"), DUI_MSGTYPE_CLICK);
  EXPECT_EQ(notes.Count(L"subscribe_msg"), 1);
  EXPECT_EQ(notes.Count(L"unsubscribe_msg"), 1);
  EXPECT_EQ(list->LineAt(0)->Part(L"fileIcon")->GetBkImage(),
            L"image_new/SmallIconNew/icon_folder_share_subscribed.png");
  pm->SendNotify(list->LineAt(2)->Part(L"filehistory"), DUI_MSGTYPE_CLICK);
  ASSERT_EQ(histories.size(), 1u);
  // Compares pointers: the hook receives the very record that was appended, not a copy.
  EXPECT_EQ(histories[0], file);
  // A line is an item control; the header is not.
  EXPECT_TRUE(list->IsItemControl(list->LineAt(1)->Part(L"fileName")));
  EXPECT_FALSE(list->IsItemControl(list->GetHeader()));
  // Any part inside a line leads back to the record of that line.
  EXPECT_EQ(list->RecordOf(list->LineAt(1)->Part(L"fileName")), personal);
}

// ---------------------------------------------------------------- path bar

TEST_F(FileViews, PathBarFoldsNavigatesAndUnderlines) {
  std::vector<CairnInfoPtr> went;
  bar->SetNavigate([&](const CairnInfoPtr& f) { went.push_back(f); });
  auto root = Item(100, L"个人空间", true), a = Item(101, L"Alpha projects", true),
       b = Item(102, L"Beta {draft}", true), c = Item(103, L"Gamma", true), d = Item(104, L"Delta", true);
  CNavTextUI* text = bar->Text();
  EXPECT_FALSE(bar->Back()->IsEnabled());
  bar->ShowFolder(root);
  // The first folder has nothing above it, so there is nowhere to go back to.
  EXPECT_FALSE(bar->Back()->IsEnabled());
  bar->ShowFolder(a);
  EXPECT_TRUE(bar->Back()->IsEnabled());
  text->Fit(5);
  EXPECT_EQ(text->HiddenCount(), 0);  // two folders never fold
  for (auto& f : {b, c, d}) bar->ShowFolder(f);
  text->Fit(100000);
  EXPECT_EQ(text->HiddenCount(), 0);
  EXPECT_NE(text->FittedText().find(L"Beta {{draft}"), std::wstring::npos);  // escaped
  // Room for about three links: root > ... > c > d.
  RECT rc{0, 0, 0, 20};
  // Measured from the folded path as it should appear, plus four pixels to spare, so the test does
  // not depend on the font's widths.
  const int wanted = CRenderEngine::GetTextSize(pm.get(), L"个人空间 > ... > Gamma > Delta", -1, DT_SINGLELINE).cx + 4;
  text->Fit(wanted);
  EXPECT_EQ(text->HiddenCount(), 2);
  // Alpha and Beta are folded away. The "..." link carries id 102, the folder nearest to the
  // visible end, so a click on it goes up to Beta and not to the first hidden one.
  EXPECT_EQ(text->FittedText(), L"{a 100}个人空间{/a} > {a 102}...{/a} > {a 103}Gamma{/a} > {a 104}Delta{/a}");
  EXPECT_EQ(text->GetNavItem(1), b);
  // Positions count the links as shown: 0 is the root, 1 the dots, 2 Gamma and 3 Delta.
  EXPECT_EQ(text->GetNavItem(2), c);
  EXPECT_EQ(text->GetNavItem(3), d);
  // The callback merely records the target and the bar keeps its path. Back therefore still starts
  // from Delta and asks for its parent, Gamma.
  pm->SendNotify(text, DUI_MSGTYPE_LINK, 1);
  pm->SendNotify(bar->Back(), DUI_MSGTYPE_CLICK);
  ASSERT_EQ(went.size(), 2u);
  EXPECT_EQ(went[0], b);
  EXPECT_EQ(went[1], c);
  // Going to an ancestor cuts the path back to it.
  auto fresh = Item(102, L"Beta", true);
  // Recognised by id 102 although name and object are new. The path is cut to root, Alpha and this
  // entry, and the new record replaces the old one.
  bar->ShowFolder(fresh);
  ASSERT_EQ(text->Path().size(), 3u);
  EXPECT_EQ(text->Path().back(), fresh);
  // Hovering "..." underlines it alone.
  bar->ShowFolder(c);
  bar->ShowFolder(d);
  Layout();
  // The path has grown back to five folders, so it is folded again to the same width before the
  // links are hovered.
  text->Fit(wanted);
  ASSERT_EQ(text->HiddenCount(), 2);
  ASSERT_GE(text->GetLinkCount(), 4);
  // Aims at the middle of the link's rectangle, so the link is hit whatever its width.
  auto hover = [&](int link) {
    TEventUI e;
    e.Type = UIEVENT_MOUSEMOVE;
    e.pSender = text;
    const RECT r = text->GetLinkRect(link);
    e.ptMouse = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    text->DoEvent(e);
  };
  hover(1);
  EXPECT_EQ(text->FittedText(), L"{a 100}个人空间{/a} > {u}{a 102}...{/a}{/u} > {a 103}Gamma{/a} > {a 104}Delta{/a}");
  hover(0);
  EXPECT_EQ(text->FittedText(), L"{u}{a 100}个人空间{/a}{/u} > {a 102}...{/a} > {a 103}Gamma{/a} > {a 104}Delta{/a}");
  (void)rc;
  bar->Reset();
  EXPECT_TRUE(text->Path().empty());
  EXPECT_FALSE(bar->Back()->IsEnabled());
}

// ---------------------------------------------------------------- clipboard keys

TEST_F(FileViews, CopyAndCutKeysFollowTheSelectionsRights) {
  CFileViewControl control;
  callback.hooks.selectionRights = [&](const std::vector<FileItemInfo>& items, ItemRights& r) {
    control.GetSelectionRights(items, r);
  };
  Load("zh-cn");
  std::vector<UINT> posted;
  class Owner : public CWindowWnd {
   public:
    // The reference is bound before the constructor body runs, so it is ready for messages that
    // arrive while the window is being created.
    explicit Owner(std::vector<UINT>& got) : got_(got) { Create(nullptr, L"owner", WS_POPUP, 0, 0, 0, 1, 1); }
    LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l) override {
      if (m == WM_COMMAND) got_.push_back(static_cast<UINT>(w));
      return CWindowWnd::HandleMessage(m, w, l);
    }
    std::vector<UINT>& got_;
  } owner(posted);
  // Both views answer the keys alike.
  const std::pair<CListUI*, IFileViewUI*> views[] = {{list, list}, {icons, icons}};
  for (const auto& [control, view] : views) {
    SCOPED_TRACE(control->GetClass());
    if (control == icons) ShowIcons();
    posted.clear();
    // Names the window that receives the view's commands.
    view->m_hOwner = owner.GetHWND();
    view->AppendItem(Item(1, L"doc.txt"), {});
    view->AppendItem(Item(2, L"Folder", true), {});
    Layout();
    view->SelectItem(0);
    Key(control, 'C', MK_CONTROL);
    // Adds the folder to the file already selected, so the next Ctrl+C concerns both.
    control->SelectMultiItem(1);
    Key(control, 'C', MK_CONTROL);  // a folder cannot be copied
    Key(control, 'X', MK_CONTROL);
    Key(control, 'C');  // without Ctrl, no command
    MSG msg;
    // Commands are waiting in the queue and reach the owner when they are dispatched. PeekMessage
    // returns at once on an empty queue, and the bound of 20 stops the loop if messages keep
    // coming.
    for (int i = 0; i < 20 && ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) ::DispatchMessage(&msg);
    // Four key presses leave two commands: the first Ctrl+C gives 1130 and Ctrl+X gives 1131. The
    // copy that includes the folder and the plain C give nothing.
    EXPECT_EQ(posted, (std::vector<UINT>{1130, 1131}));
  }
  ::DestroyWindow(owner.GetHWND());
}

// ---------------------------------------------------------------- pictures

std::vector<CairnInfoPtr> ThirtyMixed() {
  // The loop below counts to 30, so the table must keep exactly that many names. The first three
  // and number 22 become folders; moving an entry means adjusting those positions too.
  const wchar_t* names[] = {L"项目资料 Project files",
                            L"合同 Contracts",
                            L"Photos 2026",
                            L"季度报告 Quarterly report 2026.docx",
                            L"budget-forecast.xlsx",
                            L"product launch deck.pptx",
                            L"员工手册.pdf",
                            L"architecture-diagram-final-version-with-a-very-long-name.png",
                            L"holiday.jpg",
                            L"release-notes.txt",
                            L"source-backup.zip",
                            L"interview.mp4",
                            L"podcast-episode-12.mp3",
                            L"index.html",
                            L"installer.exe",
                            L"app-release.apk",
                            L"设计稿.psd",
                            L"会议纪要 Meeting minutes.docx",
                            L"data.csv",
                            L"logo.gif",
                            L"scan-0001.bmp",
                            L"roadmap.qpr",
                            L"Shared templates",
                            L"archive-2025.7z",
                            L"销售数据 Sales.xlsx",
                            L"notes.md",
                            L"readme.txt",
                            L"demo.mov",
                            L"presentation.ppt",
                            L"印章.png"};
  std::vector<CairnInfoPtr> out;
  for (int i = 0; i < 30; ++i) {
    const bool folder = i < 3 || i == 22;
    // Roles run through 2 to 6 and every fourth item is shared, so the pictures show a mixture of
    // both.
    auto r = Item(1000 + i, names[i], folder, 2 + i % 5, i % 4 == 0 ? 1 : 0);
    // Spreads the sizes while keeping them the same in each run: item 7 gives 55433 % 50000 =
    // 5433, that is 5433 * 1024 bytes.
    r->xsize = folder ? 0 : static_cast<uint64_t>((i * 7919) % 50000) * 1024;
    r->subscribe = i == 1;
    r->locked = i == 5;
    out.push_back(r);
  }
  return out;
}

// What the check finds beyond the items' own names: a server's name longer
// than its place ends in an ellipsis (whole in its tooltip), and is in
// whatever language its owner wrote it.
std::vector<std::string> SkinProblems(const textfit::Checker& check) {
  const char* const itemParts[] = {": fileName:", ": fileName_Search:", ": file_name:",   ": file_name_search:",
                                   ": nameEdit:", ": parentVerLayout:", ": navLinkText:", ": firstMatchContent:"};
  std::vector<std::string> out;
  for (const auto& p : check.problems()) {
    bool itemName = false;
    for (const char* part : itemParts) itemName = itemName || p.find(part) != std::string::npos;
    // Drops a finding when it concerns one of the parts that show item names, but keeps it if it
    // mentions a placeholder, since that text comes from the skin.
    if (!itemName || p.find("placeholder") != std::string::npos) out.push_back(p);
  }
  return out;
}

TEST_F(FileViews, SnapshotsOfBothViewsInBothLanguages) {
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  fs::create_directories(out);
  for (const char* language : {"zh-cn", "english"}) {
    // Releases the controls and the manager first, because Load replaces the resources they were
    // built from before it replaces the manager.
    pm.reset();
    Load(language);
    auto items = ThirtyMixed();
    list->AppendItems(items);
    // Both views hold the same records, so their pictures can be compared item by item.
    for (auto& r : items) icons->AppendItem(r, {});
    auto root = Item(1, Str(L"STR_PERSONAL_SPACE"), true);
    bar->ShowFolder(root);
    bar->ShowFolder(items[0]);
    bar->ShowFolder(items[2]);
    list->SetSortState(1, false);
    list->SelectItem(3);
    list->SelectMultiItem(5);
    Layout();
    EXPECT_TRUE(SaveWindowPng(*pm, out + "/file_list_view_" + language + ".png"));
    // Filled with items, every text fits its place (item names may end in an ellipsis).
    textfit::Checker listCheck(*pm, "fileview_panes.xml (list)", std::string(language) == "zh-cn");
    listCheck.CheckForm();
    // Compared with an empty list instead of testing for emptiness, so a failure prints the
    // problems themselves.
    EXPECT_EQ(SkinProblems(listCheck), std::vector<std::string>{});
    // States: a cut item, a line under the pointer, a rename under way.
    list->SelectItem(4);
    // The cut mark stays on row 4 when the selection moves on to row 2, which lets one picture
    // hold the dimmed, hovered and editing lines together.
    list->DimCutItems();
    Press(list->LineAt(6), 0, UIEVENT_MOUSEENTER);
    list->SelectItem(2);
    list->EnterEditMode(2);
    Layout();
    EXPECT_TRUE(SaveWindowPng(*pm, out + "/file_list_view_states_" + language + ".png"));
    // Search hits, some with a passage.
    list->RemoveAllItems(false);
    for (int i = 0; i < 6; ++i) {
      auto hit = Item(500 + i, i % 2 ? L"季度报告 Report " + std::to_wstring(i) + L".docx"
                                     : L"report-notes-" + std::to_wstring(i) + L".txt");
      // Items 0 and 3 get a passage, so lines built from both skins stand in one list.
      if (i % 3 == 0) {
        hit->match_count = 2;
        hit->highlight_first = L"… the quarterly <em>report</em> covers sales, 季度<em>报告</em> …";
      }
      list->AppendItem(hit, {L"report", L"报告"});
    }
    Layout();
    EXPECT_TRUE(SaveWindowPng(*pm, out + "/file_list_view_search_" + language + ".png"));
    textfit::Checker searchCheck(*pm, "fileview_panes.xml (search)", std::string(language) == "zh-cn");
    searchCheck.CheckForm();
    EXPECT_EQ(SkinProblems(searchCheck), std::vector<std::string>{});
    ShowIcons();
    icons->SelectItem(4);
    Layout();
    EXPECT_TRUE(SaveWindowPng(*pm, out + "/file_icon_view_" + language + ".png"));
    textfit::Checker iconCheck(*pm, "fileview_panes.xml (icons)", std::string(language) == "zh-cn");
    iconCheck.CheckForm();
    EXPECT_EQ(SkinProblems(iconCheck), std::vector<std::string>{});
  }
}

// Names from the server that hold text-direction or control characters are
// shown with those characters visible, in the list, the tiles, the search
// lines and the path bar, and the icon follows the extension as shown: a
// right-to-left override cannot make "txt.exe" look like a text file.
TEST_F(FileViews, HostileNamesShowTheirHiddenCharactersAndTheirOwnExtension) {
  const std::wstring rlo = L"\u202Etxt.exe";
  // The length is given because the literal contains a null character: 8 + 1 + 4 = 13. Without it
  // the string would end after "evil.exe".
  const std::wstring nul(L"evil.exe\0.txt", 13);
  const std::wstring isolate = L"a\u2066b\u2069\u200F.docx";
  const std::pair<std::wstring, std::wstring> cases[] = {
      {rlo, L"[U+202E]txt.exe"}, {nul, L"evil.exe[U+0000].txt"}, {isolate, L"a[U+2066]b[U+2069][U+200F].docx"}};
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(WideToUtf8(shown));
    list->RemoveAllItems(false);
    list->AppendItem(Item(7, name), {});
    Layout();
    EXPECT_EQ(list->LineAt(0)->Part(L"fileName")->GetText(), shown);
    EXPECT_EQ(list->LineAt(0)->Part(L"fileName")->GetToolTip(), shown);
    // The icon of the extension the user reads.
    auto plain = Item(8, L"plain" + shown.substr(shown.rfind(L'.')));
    list->AppendItem(plain, {});
    Layout();
    EXPECT_EQ(list->LineAt(0)->Part(L"fileIcon")->GetBkImage(), list->LineAt(1)->Part(L"fileIcon")->GetBkImage());
  }
  ShowIcons();
  // The count grows with each append, which gives the tiles the ids 20, 21 and 22.
  for (const auto& [name, shown] : cases) icons->AppendItem(Item(20 + icons->GetItemCount(), name), {});
  Layout();
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(icons->TileAt(i), nullptr);
    EXPECT_EQ(icons->TileAt(i)->Part(L"file_name")->GetText(), cases[i].second);
  }
  list->SetVisible(true);
  icons->SetVisible(false);
  Layout();
  EXPECT_EQ(FileExtensionOf(rlo), L".exe");
  // A hidden character at the end becomes part of the extension, so the result is no longer equal
  // to .txt.
  EXPECT_EQ(FileExtensionOf(L"a.txt\u202E"), L".txt[U+202E]");
  EXPECT_EQ(FileExtensionOf(L"plain.txt"), L".txt");
  // A search hit and the path bar show the same.
  list->RemoveAllItems(false);
  list->AppendItem(Item(9, rlo), {L"txt"});
  Layout();
  // The keyword is marked in the displayed text, and the spelled-out character in front of it
  // stays outside the colour.
  EXPECT_EQ(list->LineAt(0)->Part(L"fileName_Search")->GetText(), L"[U+202E]<c #ff0000>txt</c>.exe");
  bar->ShowFolder(Item(100, L"个人空间", true));
  bar->ShowFolder(Item(101, L"\u202Efdp.exe", true));
  // Wide enough that nothing folds, so the folder's name is sure to be in the text.
  bar->Text()->Fit(100000);
  EXPECT_NE(bar->Text()->FittedText().find(L"[U+202E]fdp.exe"), std::wstring::npos)
      << WideToUtf8(bar->Text()->FittedText());
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  fs::create_directories(out);
  list->RemoveAllItems(false);
  list->AppendItem(Item(7, rlo), {});
  list->AppendItem(Item(8, L"readme.txt"), {});
  list->AppendItem(Item(10, nul), {});
  Layout();
  EXPECT_TRUE(SaveWindowPng(*pm, out + "/file_list_view_hostile_names.png"));
}

}  // namespace
