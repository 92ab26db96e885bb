// The file window as the program assembles it: made with the seams the
// explorer hands its file windows (the program's dialogs, the picture viewer,
// the process's thumbnail loader), with its own views and its own menus
// popped up for real, against the stand-in through the real services. Every
// entry of the two menus, the tool-bar buttons, the row buttons, the keys and
// double clicks on a folder, a file and a picture are given as a user gives
// them (mouse and key messages to the window), and each must reach its
// effect: a request at its service, a dialog's window with its title, or the
// state it changes. The test supplies only the answers of the message boxes,
// of the folder chooser and of the desktop's "open".
#include "FileViewWndSupport.h"

#include <array>
#include <filesystem>

#include "CopyPasteState.h"
#include "DuiMenu.h"
#include "ExplorerWiring.h"
#include "FileListItemUI.h"
#include "IconViewUI.h"
#include "ParamStream.h"
#include "PictureViewDlg.h"
#include "PreviewTestSupport.h"
#include "TempHome.h"
#include "ThumbnailLoader.h"
#include "TileItemUI.h"
#include "context/GLobalData.h"
#include "kernel/Display.h"
#include "kernel/FolderBrowser.h"
#include "ui/UISurface.h"

namespace fileviewtest {
namespace {

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

// What a user's action must lead to (any of these that are given).
struct Effect {
  std::string request;             // a request of this name reaches its service
  std::wstring form;               // a dialog of this form name opens and is shown
  const wchar_t* title = nullptr;  // ... with this window title (a string id)
  std::function<bool()> state;     // the window or the server gets into this state
};

Effect Sends(std::string request, std::function<bool()> state = nullptr) {
  Effect e;
  e.request = std::move(request);
  e.state = std::move(state);
  return e;
}
Effect Opens(std::wstring form, const wchar_t* title = nullptr) {
  Effect e;
  e.form = std::move(form);
  e.title = title;
  return e;
}
Effect Reaches(std::function<bool()> state) {
  Effect e;
  e.state = std::move(state);
  return e;
}

struct Case {
  const char* what;
  std::function<void()> act;
  Effect effect;
};

class ProgramFileWindow : public FileViewWndWorld {
 protected:
  void SetUp() override {
    FileViewWndWorld::SetUp();
    if (HasFatalFailure()) return;
    CopyPasteState::Instance().Reset();
    display::ClearClipboard();
    project = Folder(cage, false, "项目");
    Import(project, "a.txt", "aaa");
    Import(project, "b.txt", "bbb");
    doc = Import(cage, "doc.txt", "first version");
    album = Folder(cage, false, "相册");
    for (int i = 0; i < 2; ++i) {
      const std::string name = i == 0 ? "holiday.png" : "beach.png";
      const std::string local = home.file(name);
      ASSERT_TRUE(previewtest::DrawPicture(local, i, 320, 240));
      Json::Value hook;
      hook["action"] = "import";
      hook["parent"] = Json::UInt64(album);
      hook["name"] = name;
      hook["local_path"] = local;
      ASSERT_EQ(fs.Hook(hook)["code"].asInt(), 0);
    }
    publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
    ASSERT_NE(publicRoot, 0u);
    Import(publicRoot, "memo.doc", "m");
    team = Folder(publicRoot, true, "Team");
    // The process's thumbnail loader as the explorer starts it.
    GLobalData::GetInstance().SetMediaHost(fs.host_slashes());
    std::filesystem::create_directories(home.file("Data/thumbnail_img"));
    ProcessThumbnailLoader().SetFolder(Utf8ToWide(home.file("Data/thumbnail_img/")));
    ProcessThumbnailLoader().Start();
    chosenFolder = home.file("Chosen");
    std::filesystem::create_directories(chosenFolder);
    win32::SetFolderBrowser([this](const win32::BrowseFolderRequest&, std::string& chosen) {
      chosen = chosenFolder;
      return true;
    });
  }
  void TearDown() override {
    win32::SetFolderBrowser(nullptr);
    FileViewWndWorld::TearDown();
    formtest::CloseAllForms();
    formtest::Pump(nullptr, 20);
    CopyPasteState::Instance().Reset();
    display::ClearClipboard();
    ProcessThumbnailLoader().Stop();
  }

  // What the explorer hands its file windows; only the message boxes are
  // answered here (OK to everything), and the requests written down.
  FileViewWndSeams ProgramSeams() {
    FileViewWndSeams s = ProgramExplorerSeams().fileView;
    s.channel = &channel;
    s.messageBox = [this](const std::wstring& text, HWND, const std::wstring&, int) {
      boxes.push_back(text);
      return 1;
    };
    s.control.messageBox = s.messageBox;
    return s;
  }
  // The window of a space (0 personal, 1 company), shown; the explorer's
  // current space set as the explorer sets it.
  void OpenProgramWindow(int space) {
    Open(space, ProgramSeams());
    ::ShowWindow(wnd->GetHWND(), SW_SHOW);
    CopyPasteState::Instance().SetCurrentSpace(space == 1 ? 0 : 1);
    ASSERT_TRUE(Settle());
  }

  HWND Hwnd() { return wnd->GetHWND(); }
  void Click(POINT p) {
    const LPARAM at = MAKELPARAM(p.x, p.y);
    ::SendMessage(Hwnd(), WM_MOUSEMOVE, 0, at);
    ::SendMessage(Hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessage(Hwnd(), WM_LBUTTONUP, 0, at);
  }
  void DoubleClick(POINT p) {
    Click(p);
    const LPARAM at = MAKELPARAM(p.x, p.y);
    ::SendMessage(Hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    ::SendMessage(Hwnd(), WM_LBUTTONUP, 0, at);
  }
  static POINT Centre(DuiLib::CControlUI* c) {
    const RECT rc = c->GetPos();
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  }
  // A click on a tool-bar button where it is drawn.
  void ClickButton(const wchar_t* name) {
    wnd->GetPaintManager().UpdateLayout();
    ASSERT_NE(Control(name), nullptr) << WideToUtf8(name);
    Click(Centre(Control(name)));
  }
  // A key pressed in the window (with Ctrl held when asked); the focused
  // control gets it as well.
  void Key(WPARAM key, bool ctrl = false) {
    if (ctrl) ::SendMessage(Hwnd(), WM_KEYDOWN, VK_CONTROL, 0);
    ::SendMessage(Hwnd(), WM_KEYDOWN, key, 0);
    ::SendMessage(Hwnd(), WM_KEYUP, key, 0);
    if (ctrl) ::SendMessage(Hwnd(), WM_KEYUP, VK_CONTROL, 0);
  }
  // A left click on a row: it is selected and the list view has the focus.
  void ClickRow(const wchar_t* name) {
    ASSERT_NE(Shown(name), nullptr) << WideToUtf8(name);
    Click(RowPoint(name));
  }
  // A button of a row, shown while the pointer is over the row.
  void ClickRowButton(const wchar_t* row, const wchar_t* button) {
    ASSERT_NE(Shown(row), nullptr) << WideToUtf8(row);
    const POINT over = RowPoint(row);
    ::SendMessage(Hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(over.x, over.y));
    wnd->GetPaintManager().UpdateLayout();
    CFileListItemUI* line = nullptr;
    for (int i = 0; i < List()->GetItemCount(); ++i)
      if (List()->GetItemAt(i)->name == row) line = List()->LineAt(i);
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->Part(button)->IsVisible()) << WideToUtf8(button) << " is not shown over the row";
    Click(Centre(line->Part(button)));
  }
  // The client point of a tile of the icon view.
  POINT TilePoint(const std::wstring& name) {
    auto* icons = dynamic_cast<CIconViewUI*>(wnd->IconView());
    wnd->GetPaintManager().UpdateLayout();
    for (int i = 0; i < icons->GetItemCount(); ++i)
      if (icons->GetItemAt(i)->name == name && icons->TileAt(i) != nullptr) return Centre(icons->TileAt(i));
    ADD_FAILURE() << "no tile " << WideToUtf8(name);
    return POINT{0, 0};
  }
  void ToIconView() {
    if (wnd->Control().GetViewMode() == 1) return;
    ClickButton(L"btn_view_change");
    ASSERT_TRUE(Settle());
  }
  void ToListView() {
    if (wnd->Control().GetViewMode() == 0) return;
    ClickButton(L"btn_view_change");
    ASSERT_TRUE(Settle());
  }
  void GoTo(uint64_t folder) {
    ToListView();
    if (wnd->CurrentFolder() && wnd->CurrentFolder()->xid == folder) return;
    wnd->_GoIntoFolder(Record(Info(folder)));
    ASSERT_TRUE(Settle());
  }
  void GoToRoot() {
    ToListView();
    if (wnd->InCompanySpace())
      wnd->GetPublicRootList();
    else
      wnd->ShowPersonalRoot();
    ASSERT_TRUE(Settle());
  }
  void Search(const std::wstring& text) {
    auto* input = static_cast<DuiLib::CEditUI*>(Control(L"search_input"));
    input->SetText(text);
    ClickButton(L"btn_search");
    ASSERT_TRUE(Settle());
  }

  // A right click at `at`, then `item` chosen in the menu the window pops up
  // itself; false when the item was off (the menu is then closed).
  bool ChooseFromMenu(const wchar_t* item, POINT at) {
    bool chose = false;
    formtest::Driver menus;
    auto open = [this]() -> CorvantaMenu* {
      for (CorvantaMenu* m : {wnd->ItemMenu(), wnd->EmptyMenu()})
        if (m->GetMainMenu() != nullptr && m->GetMainMenu()->GetMenuWnd() != nullptr &&
            ::IsWindowVisible(m->GetMainMenu()->GetMenuWnd()->GetHWND()))
          return m;
      return nullptr;
    };
    menus.PostWhen([&] { return open() != nullptr && open()->FindItemByName(item) != nullptr; },
                   [&] {
                     CorvantaMenu& menu = *open();
                     auto* entry = static_cast<CMenuElementUI*>(menu.FindItemByName(item)->GetInterface(L"MenuItem"));
                     if (!entry->IsEnabled()) {
                       ::PostMessage(menu.GetMainMenu()->GetMenuWnd()->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
                       return;
                     }
                     // An entry of a submenu: its parent opens it first.
                     if (CMenuUI* list = entry->GetMenuList(); list != menu.GetMainMenu() && list != nullptr)
                       for (CMenuElementUI* parent : menu.GetMainMenu()->MenuItems())
                         if (parent->GetExtendName() == list->GetName()) menu.GetMainMenu()->SetHotItem(parent);
                     chose = true;
                     entry->SendItemClick();
                     entry->Choose();
                   },
                   10000,
                   [&] {
                     if (CorvantaMenu* m = open())
                       ::PostMessage(m->GetMainMenu()->GetMenuWnd()->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
                   });
    RightClick(at);
    EXPECT_TRUE(Settle());
    return chose;
  }
  std::function<void()> Menu(const wchar_t* item, std::function<POINT()> at) {
    return [this, item, at] { EXPECT_TRUE(ChooseFromMenu(item, at())) << WideToUtf8(item) << " was off"; };
  }

  // Runs one case: the action, then its effect; a dialog it opens is seen
  // (and saved as `shot`.png when asked), then closed as its close button does.
  void Run(const Case& c, const std::string& shot = "") {
    SCOPED_TRACE(c.what);
    channel.Clear();
    bool shown = false;
    std::wstring title;
    formtest::Driver dialogs;
    const Effect& e = c.effect;
    if (!e.form.empty()) {
      auto form = [&e]() -> CFormUI* {
        CFormUI* f = CFormUI::FindFormByName(e.form.c_str());
        return f != nullptr && f->GetHWND() != nullptr && ::IsWindowVisible(f->GetHWND()) ? f : nullptr;
      };
      dialogs.PostWhen([form] { return form() != nullptr; },
                       [&, form] {
                         CFormUI* f = form();
                         title = ::GetWindowTextString(f->GetHWND());
                         shown = true;
                         if (onDialog) onDialog(f);
                         if (!shot.empty()) {
                           f->GetPaintManager().UpdateLayout();
                           const std::string dir = std::string(CORVANTA_BIN_DIR) + "/../fileview-snapshots";
                           std::filesystem::create_directories(dir);
                           EXPECT_TRUE(DuiLib::SaveWindowPng(f->GetHWND(), dir + "/" + shot + ".png"));
                         }
                         f->Close();
                       },
                       30000);
    }
    c.act();
    ASSERT_TRUE(Settle());
    if (!e.request.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return !channel.Calls(e.request).empty(); })) << "no " << e.request << " was sent";
    }
    if (!e.form.empty()) {
      EXPECT_TRUE(PumpUntil([&] { return shown; }, 30000)) << WideToUtf8(e.form) << " did not open";
      if (e.title != nullptr && shown) {
        EXPECT_EQ(title, Str(e.title));
      }
      // Gone with its close.
      EXPECT_TRUE(PumpUntil([&] { return CFormUI::FindFormByName(e.form.c_str()) == nullptr; }, 10000));
    }
    if (e.state) {
      EXPECT_TRUE(PumpUntil(e.state, 30000)) << "the state was not reached";
    }
  }

  bool Locked(uint64_t xid) { return Info(xid)["locked"].asInt() == 1; }
  bool Subscribed(uint64_t xid) { return Info(xid)["subscribed"].asInt() == 1; }
  bool RenameBoxHasFocus() { return dynamic_cast<DuiLib::CEditUI*>(wnd->GetPaintManager().GetFocus()) != nullptr; }
  void EndRename() {
    wnd->GetPaintManager().SetFocus(nullptr);
    ASSERT_TRUE(Settle());
  }
  bool Downloaded(const std::string& path) { return testsupport::ReadAll(path) == "first version"; }

  // The user's desktop of the test (the transfer service, started later, has it too).
  testsupport::TempEnvDir desktop{"XDG_DESKTOP_DIR", "corvanta-desktop-", false};
  uint64_t project = 0, album = 0, publicRoot = 0, team = 0;
  CairnInfoPtr doc;
  std::string chosenFolder;
  std::function<void(CFormUI*)> onDialog;
};

// Every entry of the item menu over a row, in the personal space and the
// company space and over a search hit and a sub-files row.
TEST_F(ProgramFileWindow, EveryItemMenuEntryReachesItsEffect) {
  OpenProgramWindow(0);
  auto row = [this](const wchar_t* name) { return [this, name] { return OverRow(name); }; };
  const std::vector<Case> personal = {
      {"open a folder", Menu(L"menu_open", row(L"项目")),
       Reaches([this] { return wnd->CurrentFolder()->xid == project; })},
      {"open a file",
       [&] {
         GoToRoot();
         Menu(L"menu_open", row(L"doc.txt"))();
       },
       Sends("online_edit_download_file")},
      {"download", Menu(L"menu_download", row(L"readme.txt")), Sends("downloadFiles")},
      {"download to the desktop", Menu(L"download_to_desktop", row(L"readme.txt")),
       Reaches([this] { return testsupport::FileExists(desktop.path() + "/readme.txt"); })},
      {"download to a chosen folder", Menu(L"download_to_anywhere", row(L"readme.txt")),
       Reaches([this] { return testsupport::FileExists(chosenFolder + "/readme.txt"); })},
      {"version history", Menu(L"menu_history_version", row(L"readme.txt")),
       Opens(L"FileHistoryViewDlg", L"STR_FILE_HISTORY_RECORD")},
      {"share link", Menu(L"menu_makeout_link", row(L"readme.txt")), Opens(L"MakeShareLinkDlg")},
      {"rename", Menu(L"menu_rename", row(L"readme.txt")), Reaches([this] { return RenameBoxHasFocus(); })},
      {"delete",
       [&] {
         EndRename();
         Menu(L"menu_delete", row(L"empty.txt"))();
       },
       Reaches([this] { return Child(cage, "empty.txt", 0).isNull(); })},
      {"copy",
       [&] {
         GoTo(project);
         Menu(L"menu_copy", row(L"a.txt"))();
       },
       Reaches([] { return ClipboardHasItems() && CopyPasteState::Instance().HoldsItems(); })},
      {"paste over an item of another folder",
       [&] {
         GoToRoot();
         Menu(L"menu_paste", row(L"doc.txt"))();
       },
       Sends("cairn_copy", [this] { return !Child(cage, "a.txt", 0).isNull(); })},
      {"cut",
       [&] {
         GoTo(project);
         Menu(L"menu_cut", row(L"b.txt"))();
       },
       Reaches([this] { return ClipboardHasItems() && Shown(L"b.txt")->cut_mark == 1; })},
  };
  for (const Case& c : personal) Run(c);

  // The details of a search hit and of a row of the sub-files list.
  GoToRoot();
  Search(L"doc.txt");
  ASSERT_EQ(wnd->GetListMode(), 2);
  for (const char* language : {"zh-cn", "english"}) {
    LoadLanguage(language);
    Run({"details of a search hit", Menu(L"menu_show_details", row(L"doc.txt")),
         Opens(L"FileDetailsViewDlg", L"STR_FD_DETAILS_TITLE")},
        std::string("details_of_a_search_hit_") + language);
  }
  LoadLanguage("zh-cn");
  GoTo(project);
  ClickButton(L"btn_show_sub_file");
  ASSERT_TRUE(Settle());
  ASSERT_EQ(wnd->GetListMode(), 1);
  Run({"details of a sub file", Menu(L"menu_show_details", row(L"a.txt")),
       Opens(L"FileDetailsViewDlg", L"STR_FD_DETAILS_TITLE")});

  // The entries only the company space switches on.
  ::DestroyWindow(wnd->GetHWND());
  wnd = nullptr;
  OpenProgramWindow(1);
  Enter(L"Public");
  const uint64_t memo = Child(publicRoot, "memo.doc", 0)["xid"].asUInt64();
  const std::vector<Case> company = {
      {"lock", Menu(L"menu_lock", row(L"memo.doc")), Reaches([&] { return Locked(memo); })},
      {"unlock", Menu(L"menu_lock", row(L"memo.doc")), Reaches([&] { return !Locked(memo); })},
      {"subscribe", Menu(L"menu_subscribe", row(L"Team")), Reaches([&] { return Subscribed(team); })},
      {"unsubscribe", Menu(L"menu_unsubscribe", row(L"Team")), Reaches([&] { return !Subscribed(team); })},
      {"share members of an owner's folder", Menu(L"menu_share_member", row(L"Team")),
       Opens(L"PublicRootFolderCreateWizardDlg")},
  };
  for (const Case& c : company) Run(c);
}

// Every entry of the empty-space menu and every tool-bar button.
TEST_F(ProgramFileWindow, TheEmptySpaceMenuAndTheToolBarReachTheirEffects) {
  OpenProgramWindow(0);
  auto empty = [this] { return EmptyPoint(); };
  const std::vector<Case> cases = {
      {"refresh", Menu(L"menu_refresh", empty), Sends("page_list")},
      {"sort by size", Menu(L"menu_sortby_size", empty), Reaches([this] { return wnd->GetSortBy() == 2; })},
      {"sort by time", Menu(L"menu_sortby_time", empty), Reaches([this] { return wnd->GetSortBy() == 3; })},
      {"sort by name", Menu(L"menu_sortby_name", empty), Reaches([this] { return wnd->GetSortBy() == 1; })},
      {"upload", Menu(L"menu_upload", empty), Opens(L"OpenFileDlg", L"STR_OPEN_FILE_DLG_TITLE")},
      {"new folder", Menu(L"menu_new_folder", empty),
       Reaches([this] { return Shown(Str(L"STR_NEW_FOLDER")) != nullptr && RenameBoxHasFocus(); })},
      {"paste into the folder shown",
       [&] {
         EndRename();
         GoTo(project);
         SelectOnly({L"a.txt"});
         wnd->OnBtnCopy();
         GoTo(album);
         Menu(L"menu_paste", empty)();
       },
       Sends("cairn_copy", [this] { return !Child(album, "a.txt", 0).isNull(); })},
      {"tool bar: refresh", [&] { ClickButton(L"btn_reflash"); }, Sends("page_list")},
      {"tool bar: upload", [&] { ClickButton(L"btn_upload"); }, Opens(L"OpenFileDlg", L"STR_OPEN_FILE_DLG_TITLE")},
      {"tool bar: download",
       [&] {
         ClickRow(L"holiday.png");
         ASSERT_TRUE(PumpUntil([&] { return Enabled(L"btn_download"); }, 10000));
         ClickButton(L"btn_download");
       },
       Sends("downloadFiles")},
      {"tool bar: new folder", [&] { ClickButton(L"btn_newfolder"); },
       Reaches([this] { return Shown(Str(L"STR_NEW_FOLDER")) != nullptr && RenameBoxHasFocus(); })},
      {"tool bar: delete",
       [&] {
         EndRename();
         ClickRow(L"a.txt");
         ASSERT_TRUE(PumpUntil([&] { return Enabled(L"btn_delete"); }, 10000));
         ClickButton(L"btn_delete");
       },
       Reaches([this] { return Child(album, "a.txt", 0).isNull(); })},
      {"tool bar: sub files", [&] { ClickButton(L"btn_show_sub_file"); },
       Sends("cairn_get_sub_items", [this] { return wnd->GetListMode() == 1; })},
      {"tool bar: search",
       [&] {
         GoToRoot();
         Search(L"readme");
       },
       Sends("gloabal_content_search", [this] { return wnd->GetListMode() == 2; })},
      {"tool bar: view",
       [&] {
         GoToRoot();
         ClickButton(L"btn_view_change");
       },
       Reaches([this] { return wnd->Control().GetViewMode() == 1; })},
  };
  for (const Case& c : cases) Run(c);

  // The open-link button of the company space: the dialog to paste a link into.
  ::DestroyWindow(wnd->GetHWND());
  wnd = nullptr;
  OpenProgramWindow(1);
  Run({"tool bar: open a link", [&] { ClickButton(L"btn_open_link"); }, Opens(L"OpenLinkDlg")});
}

// The row buttons, the keys and double clicks on a folder, a file and a
// picture: a click on a row gives the list view the focus, and the keys
// reach the view from there.
TEST_F(ProgramFileWindow, RowButtonsKeysAndDoubleClicksReachTheirEffects) {
  OpenProgramWindow(0);
  const std::vector<Case> cases = {
      {"a row's history button", [&] { ClickRowButton(L"readme.txt", L"filehistory"); },
       Opens(L"FileHistoryViewDlg", L"STR_FILE_HISTORY_RECORD")},
      {"double click on a folder", [&] { DoubleClick(RowPoint(L"项目")); },
       Reaches([this] { return wnd->CurrentFolder()->xid == project; })},
      {"Backspace", [&] { Key(VK_BACK); }, Reaches([this] { return wnd->CurrentFolder()->xid == cage; })},
      {"F5",
       [&] {
         ClickRow(L"readme.txt");
         Key(VK_F5);
       },
       Sends("page_list")},
      {"Enter on a row",
       [&] {
         ClickRow(L"项目");
         Key(VK_RETURN);
       },
       Reaches([this] { return wnd->CurrentFolder()->xid == project; })},
      {"Ctrl+C on a clicked row",
       [&] {
         ClickRow(L"a.txt");
         Key('C', true);
       },
       Reaches([] { return ClipboardHasItems() && CopyPasteState::Instance().HoldsItems(); })},
      {"Ctrl+V in another folder",
       [&] {
         GoTo(album);
         ClickRow(L"holiday.png");
         Key('V', true);
       },
       Sends("cairn_copy", [this] { return !Child(album, "a.txt", 0).isNull(); })},
      {"Ctrl+X on a clicked row",
       [&] {
         GoTo(project);
         ClickRow(L"b.txt");
         Key('X', true);
       },
       Reaches([this] { return ClipboardHasItems() && Shown(L"b.txt")->cut_mark == 1; })},
      {"F2 on a clicked row",
       [&] {
         ClickRow(L"a.txt");
         Key(VK_F2);
       },
       Reaches([this] { return RenameBoxHasFocus(); })},
      {"double click on a file",
       [&] {
         EndRename();
         DoubleClick(RowPoint(L"a.txt"));
       },
       Sends("online_edit_download_file")},
      {"Ctrl+A in the icon view",
       [&] {
         GoTo(album);
         ToIconView();
         Click(TilePoint(L"beach.png"));
         Key('A', true);
       },
       Reaches([this] {
         std::vector<FileItemInfo> all;
         wnd->IconView()->GetSelectedItems(all);
         return all.size() == static_cast<size_t>(wnd->IconView()->GetItemCount());
       })},
      {"Ctrl+C on a clicked tile",
       [&] {
         display::ClearClipboard();
         Click(TilePoint(L"beach.png"));
         Key('C', true);
       },
       Reaches([] { return ClipboardHasItems(); })},
      {"Ctrl+X on a clicked tile",
       [&] {
         display::ClearClipboard();
         Click(TilePoint(L"beach.png"));
         Key('X', true);
       },
       Reaches([] { return ClipboardHasItems(); })},
  };
  for (const Case& c : cases) Run(c);

  // A double click on a picture tile opens the viewer on that picture,
  // among the pictures of the view.
  std::wstring count;
  onDialog = [&](CFormUI* form) {
    auto* viewer = dynamic_cast<CPictureViewDlg*>(form);
    ASSERT_NE(viewer, nullptr);
    count = viewer->GetPaintManager().FindControl(L"pic_count")->GetText();
    PumpUntil([&] { return viewer->PendingCount() == 0; }, 15000);  // the pictures, for the snapshot
  };
  for (const char* language : {"zh-cn", "english"}) {
    LoadLanguage(language);
    Run({"double click on a picture", [&] { DoubleClick(TilePoint(L"beach.png")); }, Opens(L"PictureViewDlg")},
        std::string("picture_viewer_") + language);
    EXPECT_EQ(count.substr(0, count.find(L' ')), L"beach.png") << WideToUtf8(count);
    EXPECT_NE(count.find(L"/2"), std::wstring::npos) << WideToUtf8(count);
  }
  LoadLanguage("zh-cn");
  EXPECT_TRUE(channel.Calls("online_edit_download_file").empty()) << "the picture was opened for editing";

  // The subscribe button of a company folder's row.
  ::DestroyWindow(wnd->GetHWND());
  wnd = nullptr;
  OpenProgramWindow(1);
  Enter(L"Public");
  Run({"a company folder's subscribe button", [&] { ClickRowButton(L"Team", L"subscribe"); },
       Reaches([&] { return Subscribed(team); })});
}

// A double click on a program, script or installer is refused at once, in
// the user's language, with the reason: such a type is not opened from the
// cloud disk. The online-edit service is not asked for a working copy.
TEST_F(ProgramFileWindow, AProgramOrScriptIsRefusedWithItsReasonAndNotFetched) {
  Import(project, "setup.sh", "echo hello\n");
  Import(project, "Tool.EXE", "MZ");
  OpenProgramWindow(0);
  GoTo(project);
  for (const char* language : {"zh-cn", "english"}) {
    LoadLanguage(language);
    const std::wstring why = Str(L"Err_CODE_OPEN_TYPE_REFUSED");
    ASSERT_FALSE(why.empty()) << language;
    for (const wchar_t* name : {L"setup.sh", L"Tool.EXE"}) {
      SCOPED_TRACE(std::string(language) + " " + WideToUtf8(name));
      boxes.clear();
      channel.Clear();
      DoubleClick(RowPoint(name));
      ASSERT_TRUE(Settle());
      EXPECT_EQ(boxes, std::vector<std::wstring>{why});
      EXPECT_TRUE(channel.Calls().empty()) << channel.Calls().front().func;
    }
  }
  LoadLanguage("zh-cn");
}

// A user below manager of a company folder, as the program's window has him:
// alice, not a super user, on a root demo shares with the whole company for
// reading.
class ProgramFileWindowOfAReader : public ProgramFileWindow {
 protected:
  ProgramFileWindowOfAReader() {
    account = "alice";
    password = "alice123";
  }
};

// The share-members entry over a folder the user only reads opens the member
// list, which shows the members as the server lists them.
TEST_F(ProgramFileWindowOfAReader, TheShareMembersEntryOpensTheMemberListWithTheServersMembers) {
  const std::string demo = fs.Login("demo", "demo123");
  ASSERT_FALSE(demo.empty());
  Json::Value create;
  create["token"] = demo;
  create["name"] = "Handbook";
  create["perm"]["role"] = 2;  // everyone in the company a viewer
  const Json::Value made = fs.Api("/v1/cairn/dir/share/root/create", create);
  ASSERT_EQ(made["code"].asInt(), 0) << made.toStyledString();
  Json::Value b;
  b["xid"] = made["data"]["xid"];
  const Json::Value members = Api("/v1/cairn/dir/share/role/list", b)["data"];
  // The owner, then the company's top department(s) with the default role.
  ASSERT_GE(members.size(), 2u) << members.toStyledString();

  OpenProgramWindow(1);
  ASSERT_NE(Shown(L"Handbook"), nullptr);
  ASSERT_EQ(Shown(L"Handbook")->role_level, 2);
  std::vector<std::array<std::wstring, 3>> rows;
  onDialog = [&](CFormUI* form) {
    auto* listUi = form->FindControl<DuiLib::CListUI>(L"folder_share_list");
    ASSERT_NE(listUi, nullptr);
    // The dialog fetches the members once it shows.
    EXPECT_TRUE(PumpUntil([&] { return listUi->GetCount() > 0; }, 30000)) << "no member was listed";
    for (int i = 0; i < listUi->GetCount(); ++i) {
      auto* row = static_cast<DuiLib::CListTextElementUI*>(listUi->GetItemAt(i)->GetInterface(L"ListTextElement"));
      rows.push_back({row->GetText(0), row->GetText(1), row->GetText(2)});
    }
  };
  Run({"share members of a folder the user reads", Menu(L"menu_share_member", [this] { return OverRow(L"Handbook"); }),
       Opens(L"FolderShareListViewDlg", L"STR_SHARE_FOLDER_SET_DLG_TITLE")});

  ASSERT_EQ(rows.size(), members.size());
  for (Json::ArrayIndex i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].toStyledString());
    const bool owner = i == 0;
    EXPECT_EQ(members[i]["xtype"].asInt(), owner ? 0 : 1);
    EXPECT_EQ(rows[i][0], L"      " + Utf8ToWide(members[i]["name"].asString()));
    EXPECT_EQ(rows[i][1], Str(owner ? L"STR_SHARE_FOLDER_COLUM_DESC_0" : L"STR_SHARE_FOLDER_COLUM_DESC_1"));
    EXPECT_EQ(rows[i][2], Str(owner ? L"ORV_FILE_ROLE_OWNER" : L"ORV_FILE_ROLE_VIEWER"));
  }
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace fileviewtest
