// The file window's commands against the stand-in through Keeperd, Shuttled,
// Ledgerd and Draftwatch: what each menu item, tool-bar button and command
// sends or opens, which menu items a selection and its rights switch on, the
// context menus over rows and empty space, and opening files (previews,
// size and lock questions, read-only copies, edits and their way back).
#include "FileViewWndSupport.h"

#include <filesystem>

#include "AppSettings.h"
#include "DuiMenu.h"
#include "FileListItemUI.h"
#include "FileViewCommandIds.h"
#include "FileViewDialogs.h"
#include "StringHelper.h"
#include "TestData.h"
#include "kernel/FolderBrowser.h"
#include "kernel/MessagePayload.h"
#include "session/UserContext.h"

namespace fileviewtest {
namespace {

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

class FileViewCommandsTest : public FileViewWndWorld {
 protected:
  void SetUp() override {
    FileViewWndWorld::SetUp();
    if (HasFatalFailure()) return;
    project = Folder(cage, false, "项目");
    a = Import(project, "a.txt", "aaa");
    doc = Import(cage, "doc.txt", "first version");
    publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
    ASSERT_NE(publicRoot, 0u);
  }
  void TearDown() override {
    CUserContext::GetInstance().updateUserInfo([](::UserInfo& info) { info.super_user = false; });
    FileViewWndWorld::TearDown();
  }

  // The window's seams: questions answered from `answers` (the first button
  // when none is queued), dialogs and menus written down.
  FileViewWndSeams CommandSeams() {
    FileViewWndSeams s = Seams();
    s.question = [this](const std::wstring& text, HWND, const std::wstring&, const std::wstring&, const std::wstring&,
                        int type) {
      questions.push_back(text);
      if (answers.empty()) return type == 4 ? 6 : 1;
      const int a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
    s.dialog = [this](const std::string& name, const CairnInfoPtr& item, HWND) {
      dialogs.push_back(name + ":" + (item ? WideToUtf8(item->name) : std::string()));
    };
    s.popupMenu = [this](CorvantaMenu& menu, HWND, POINT at) {
      popups.push_back({&menu, at});
      if (onPopup) onPopup(menu);
    };
    s.canPaste = [this] { return canPaste; };
    s.control.messageBox = s.messageBox;  // OK to deleting
    AddProgramDialogs(s);                 // the real preview rule; the dialogs above stay
    return s;
  }
  void OpenSpace(int space) { Open(space, CommandSeams()); }
  void Command(UINT id) {
    ::PostMessage(wnd->GetHWND(), WM_COMMAND, id, 0);
    ASSERT_TRUE(Settle());
  }
  // From now on a popup chooses `m_choose` with a click in the open menu
  // (a submenu's item after its parent opened it).
  void UseMenuChooser() {
    onPopup = [this](CorvantaMenu& menu) {
      formtest::Driver driver;
      driver.PostWhen([&] { return menu.FindItemByName(m_choose) != nullptr; },
                      [&] {
                        auto* item =
                            static_cast<CMenuElementUI*>(menu.FindItemByName(m_choose)->GetInterface(L"MenuItem"));
                        if (CMenuUI* list = item->GetMenuList(); list != menu.GetMainMenu() && list != nullptr)
                          for (CMenuElementUI* parent : menu.GetMainMenu()->MenuItems())
                            if (parent->GetExtendName() == list->GetName()) menu.GetMainMenu()->SetHotItem(parent);
                        m_chose = item->IsEnabled();
                        item->SendItemClick();
                        item->Choose();
                      },
                      5000, [&] { ::PostMessage(wnd->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(890, 570)); });
      menu.Popup(wnd->GetHWND(), 100, 100);
    };
  }
  // A right click at `at`, then `item` chosen in the menu that opens.
  void RunMenuItem(const wchar_t* item, POINT at) {
    m_choose = item;
    m_chose = false;
    RightClick(at);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(m_chose) << WideToUtf8(item) << " was off";
  }
  std::vector<std::string> Dialogs() {
    auto out = dialogs;
    dialogs.clear();
    return out;
  }
  int64_t ServerVersion(uint64_t xid) { return Info(xid)["file_version"].asInt64(); }

  struct Popup {
    CorvantaMenu* menu;
    POINT at;
  };
  uint64_t project = 0, publicRoot = 0;
  CairnInfoPtr a, doc;
  std::vector<std::wstring> questions;
  std::vector<int> answers;
  std::vector<std::string> dialogs;
  std::vector<Popup> popups;
  std::function<void(CorvantaMenu&)> onPopup;
  bool canPaste = false;
  // The user's desktop of the test: a download to the desktop goes here.
  testsupport::TempEnvDir desktop{"XDG_DESKTOP_DIR", "corvanta-desktop-", false};
  std::wstring m_choose;
  bool m_chose = false;
};

// Which items of the two menus a selection switches on, over the rights the
// records carry (the server's roles; lower ones set on the shown records),
// the list mode, a lock held by another user and a super user.
TEST_F(FileViewCommandsTest, MenuRulesFollowTheSelectionItsRightsAndLocks) {
  const CairnInfoPtr plan = Import(publicRoot, "plan.doc", "p");
  Import(publicRoot, "memo.doc", "m");
  Folder(publicRoot, true, "Team");
  const std::string alice = fs.Login("alice", "alice123");
  Json::Value lock;
  lock["token"] = alice;
  lock["xid"] = Json::UInt64(plan->xid);
  lock["status"] = 1;
  ASSERT_EQ(fs.Api("/v1/cairn/lock", lock)["code"].asInt(), 0);
  OpenSpace(1);
  Enter(L"Public");

  struct Case {
    const char* what;
    std::vector<const wchar_t*> selection;
    int role;  // set on the selected records; 0 keeps the server's
    bool superuser;
    std::map<std::wstring, bool> expected;
  };
  const std::vector<Case> cases = {
      {"one file of an owner",
       {L"memo.doc"},
       0,
       false,
       {{L"menu_open", true},
        {L"menu_delete", true},
        {L"menu_rename", true},
        {L"menu_download", true},
        {L"download_to_item", true},
        {L"menu_cut", true},
        {L"menu_copy", true},
        {L"menu_lock", true},
        {L"menu_history_version", true},
        {L"menu_makeout_link", true},
        {L"menu_share_member", false},
        {L"menu_subscribe", false},
        {L"menu_show_details", false},
        {L"menu_paste", false}}},
      {"one folder",
       {L"Team"},
       0,
       false,
       {{L"menu_subscribe", true},
        {L"menu_unsubscribe", false},
        {L"menu_share_member", true},
        {L"menu_history_version", false},
        {L"menu_lock", false},
        {L"menu_copy", false}}},
      {"two files: one-item commands off, delete by its right only",
       {L"memo.doc", L"plan.doc"},
       0,
       false,
       {{L"menu_open", false},
        {L"menu_rename", false},
        {L"menu_lock", false},
        {L"menu_delete", true},
        {L"menu_download", true},
        {L"menu_history_version", false},
        {L"menu_makeout_link", false}}},
      {"a file another user locked",
       {L"plan.doc"},
       0,
       false,
       {{L"menu_delete", false},
        {L"menu_rename", false},
        {L"menu_cut", false},
        {L"menu_lock", false},
        {L"menu_copy", true},
        {L"menu_open", true}}},
      {"a super user may always lock", {L"plan.doc"}, 0, true, {{L"menu_lock", true}, {L"menu_delete", false}}},
      {"an operator", {L"memo.doc"}, 4, false, {{L"menu_delete", true}, {L"menu_rename", true}}},
      {"an editor: everything but delete",
       {L"memo.doc"},
       3,
       false,
       {{L"menu_delete", false},
        {L"menu_rename", true},
        {L"menu_cut", true},
        {L"menu_copy", true},
        {L"menu_lock", true},
        {L"menu_download", true},
        {L"menu_makeout_link", true}}},
      {"a viewer",
       {L"memo.doc"},
       2,
       false,
       {{L"menu_open", true},
        {L"menu_download", true},
        {L"menu_delete", false},
        {L"menu_rename", false},
        {L"menu_copy", false},
        {L"menu_lock", false},
        {L"menu_history_version", true}}},
      {"preview only",
       {L"memo.doc"},
       1,
       false,
       {{L"menu_open", true},
        {L"menu_download", false},
        {L"download_to_desktop", false},
        {L"download_to_anywhere", false},
        {L"menu_makeout_link", false},
        {L"menu_history_version", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CUserContext::GetInstance().updateUserInfo([&](::UserInfo& info) { info.super_user = c.superuser; });
    std::map<uint64_t, int> saved;
    for (const wchar_t* name : c.selection)
      if (c.role != 0) {
        saved[Shown(name)->xid] = Shown(name)->role_level;
        Shown(name)->SetRoleLevel(c.role);
      }
    IFileViewUI* view = wnd->ListView();
    List()->UnSelectAllItems();
    for (const wchar_t* name : c.selection)
      for (int i = 0; i < view->GetItemCount(); ++i)
        if (view->GetItemAt(i)->name == name) List()->SelectMultiItem(i, true);
    // The menu as a right click opens it: the lock is the server's answer.
    ::ShowWindow(wnd->GetHWND(), SW_SHOW);
    POINT at = RowPoint(c.selection[0]);
    ::ClientToScreen(wnd->GetHWND(), &at);
    const size_t before = popups.size();
    wnd->OnViewContextMenu(view->GetViewControl(), at);
    ASSERT_TRUE(PumpUntil([&] { return popups.size() > before; }));
    ASSERT_EQ(popups.back().menu, wnd->ItemMenu());
    const auto state = wnd->ItemMenuState();  // the names the menu rules cover
    for (const auto& [item, on] : c.expected) {
      ASSERT_TRUE(state.count(item)) << WideToUtf8(item);
      EXPECT_EQ(!popups.back().menu->IsItemDisabled(item), on) << WideToUtf8(item);
    }
    for (const wchar_t* name : c.selection)
      if (saved.count(Shown(name)->xid)) Shown(name)->SetRoleLevel(saved[Shown(name)->xid]);
  }
  CUserContext::GetInstance().updateUserInfo([](::UserInfo& info) { info.super_user = false; });

  // The lock item's words follow the one selected file's flag.
  SelectOnly({L"memo.doc"});
  EXPECT_EQ(wnd->LockItemText(), Str(L"STR_LOCK_FILE"));
  Shown(L"memo.doc")->locked = 1;
  EXPECT_EQ(wnd->LockItemText(), Str(L"STR_UNLOCK_FILE"));
  Shown(L"memo.doc")->locked = 0;

  // Paste needs the clipboard's items and a folder above viewer level.
  canPaste = true;
  EXPECT_TRUE(wnd->ItemMenuState()[L"menu_paste"]);
  EXPECT_TRUE(wnd->EmptyMenuState()[L"menu_paste"]);
  wnd->CurrentFolder()->SetRoleLevel(2);
  GetFolderRoleTable().SetRole(wnd->CurrentFolder()->xid, 2);
  EXPECT_FALSE(wnd->EmptyMenuState()[L"menu_paste"]);
  // A viewer's folder in the company space: no upload, no new folder;
  // refresh and sorting always.
  auto empty = wnd->EmptyMenuState();
  EXPECT_FALSE(empty[L"menu_upload"]);
  EXPECT_FALSE(empty[L"menu_new_folder"]);
  EXPECT_TRUE(empty[L"menu_refresh"]);
  EXPECT_TRUE(empty[L"menu_sortby_time"]);
  wnd->CurrentFolder()->SetRoleLevel(6);
  GetFolderRoleTable().SetRole(wnd->CurrentFolder()->xid, 6);
  empty = wnd->EmptyMenuState();
  EXPECT_TRUE(empty[L"menu_upload"]);
  EXPECT_TRUE(empty[L"menu_new_folder"]);
}

// In the personal space every folder takes uploads and new folders, and the
// details item needs the sub-files list.
TEST_F(FileViewCommandsTest, PersonalSpaceRulesAndDetailsInTheSubFilesList) {
  OpenSpace(0);
  wnd->CurrentFolder()->SetRoleLevel(3);
  auto empty = wnd->EmptyMenuState();
  EXPECT_TRUE(empty[L"menu_upload"]);
  EXPECT_TRUE(empty[L"menu_new_folder"]);
  SelectOnly({L"doc.txt"});
  EXPECT_FALSE(wnd->ItemMenuState()[L"menu_show_details"]);
  Enter(L"项目");
  wnd->ShowSubFiles();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(wnd->GetListMode(), 1);
  SelectOnly({L"a.txt"});
  EXPECT_TRUE(wnd->ItemMenuState()[L"menu_show_details"]);
  Command(fvcmd::kDetails);
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"details_sub_files:a.txt"}));
}

// A right click on a row opens the item menu at the pointer with the
// selection's rules applied; on the empty space below, the empty-space menu.
TEST_F(FileViewCommandsTest, ContextMenuOverARowOrEmptySpaceOpensAtThePointer) {
  OpenSpace(0);
  ::ShowWindow(wnd->GetHWND(), SW_SHOW);
  const POINT row = RowPoint(L"doc.txt");
  RightClick(row);
  // One file: the menu opens once the server said who holds its lock, and
  // the window shows that it waits meanwhile.
  EXPECT_TRUE(Visible(L"loading_progress_gif"));
  ASSERT_TRUE(PumpUntil([&] { return !popups.empty(); }));
  EXPECT_FALSE(Visible(L"loading_progress_gif"));
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].menu, wnd->ItemMenu());
  POINT screen = row;
  ::ClientToScreen(wnd->GetHWND(), &screen);
  EXPECT_EQ(popups[0].at.x, screen.x);
  EXPECT_EQ(popups[0].at.y, screen.y);
  EXPECT_EQ(Selected(), (std::set<uint64_t>{doc->xid}));  // the row under the pointer is selected

  RECT list = wnd->ListView()->GetViewControl()->GetPos();
  RightClick(POINT{list.left + 200, list.bottom - 10});
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_EQ(popups[1].menu, wnd->EmptyMenu());

  // In the icon view a tile is an item too.
  wnd->OnChangeView();
  ASSERT_TRUE(Settle());
  wnd->GetPaintManager().UpdateLayout();
  RECT tiles = wnd->IconView()->GetViewControl()->GetPos();
  RightClick(POINT{tiles.left + 12 + 56, tiles.top + 12 + 60});
  ASSERT_TRUE(PumpUntil([&] { return popups.size() >= 3; }));
  ASSERT_EQ(popups.size(), 3u);
  EXPECT_EQ(popups[2].menu, wnd->ItemMenu());
  std::vector<FileItemInfo> picked;
  wnd->IconView()->GetSelectedItems(picked);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].item->name, wnd->IconView()->GetItemAt(0)->name);
  RightClick(POINT{tiles.right - 20, tiles.bottom - 20});
  ASSERT_EQ(popups.size(), 4u);
  EXPECT_EQ(popups[3].menu, wnd->EmptyMenu());
}

// Every item of both menus, chosen in the real menu, posts its command and
// the command reaches the service or the dialog it names.
TEST_F(FileViewCommandsTest, EveryMenuItemRunsItsCommand) {
  Recorder controller(APP_WND_MAIN_DLG);
  OpenSpace(0);
  ::ShowWindow(wnd->GetHWND(), SW_SHOW);
  UseMenuChooser();
  auto run = [&](const wchar_t* item, POINT at) { RunMenuItem(item, at); };
  auto overRow = [&](const wchar_t* name) { return OverRow(name); };
  const POINT empty = EmptyPoint();

  // Empty space: sorting, refresh, new folder.
  run(L"menu_sortby_size", empty);
  EXPECT_EQ(wnd->GetSortBy(), 2);
  run(L"menu_sortby_time", empty);
  EXPECT_EQ(wnd->GetSortBy(), 3);
  run(L"menu_sortby_name", empty);
  EXPECT_EQ(wnd->GetSortBy(), 1);
  const size_t listings = channel.Calls("page_list").size();
  run(L"menu_refresh", empty);
  EXPECT_GT(channel.Calls("page_list").size(), listings);
  run(L"menu_new_folder", empty);
  ASSERT_NE(Shown(L"新建文件夹"), nullptr);

  // Items: downloads, history, link (with the clipboard watch paused),
  // lock state, details off in a folder listing, open.
  run(L"menu_download", overRow(L"doc.txt"));
  EXPECT_EQ(channel.Calls("downloadFiles").size(), 1u);
  run(L"download_to_desktop", overRow(L"doc.txt"));
  EXPECT_EQ(channel.Calls("downloadFiles").size(), 2u);
  run(L"menu_history_version", overRow(L"doc.txt"));
  run(L"menu_makeout_link", overRow(L"doc.txt"));
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"history:doc.txt", "share_link:doc.txt"}));
  EXPECT_EQ(controller.Of(WM_UM_CLIPBOARD_WATCH_OFF).size(), 1u);
  EXPECT_EQ(controller.Of(WM_UM_CLIPBOARD_WATCH_ON).size(), 1u);
  run(L"menu_open", overRow(L"项目"));
  EXPECT_EQ(wnd->CurrentFolder()->xid, project);
  run(L"menu_delete", overRow(L"a.txt"));
  EXPECT_TRUE(WaitUntil([&] { return Child(project, "a.txt", 0).isNull(); }));
}

// The item menu's entries in the company space, chosen in the real menu:
// lock, subscriptions, share members, rename, a download to a chosen folder,
// and copy and paste into another folder.
TEST_F(FileViewCommandsTest, CompanyItemMenuEntriesRunTheirCommands) {
  Import(publicRoot, "memo.doc", "m");
  const uint64_t team = Folder(publicRoot, true, "Team");
  const std::string target = home.file("Chosen");
  std::filesystem::create_directories(target);
  GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(home.file("config.ini")));
  ASSERT_EQ(SetCommonValue(L"DownLoadPath", Utf8ToWide(home.file("Downloads"))), 0);
  std::vector<std::string> startedIn;
  win32::SetFolderBrowser([&](const win32::BrowseFolderRequest& r, std::string& chosen) {
    startedIn.push_back(r.startFolder);
    chosen = target;
    return true;
  });
  FileViewWndSeams seams = CommandSeams();
  seams.canPaste = nullptr;  // the program's own paste rule and clipboard
  Open(1, std::move(seams));
  ::ShowWindow(wnd->GetHWND(), SW_SHOW);
  Enter(L"Public");
  UseMenuChooser();
  RunMenuItem(L"menu_lock", OverRow(L"memo.doc"));
  EXPECT_EQ(Shown(L"memo.doc")->locked, 1);
  RunMenuItem(L"menu_lock", OverRow(L"memo.doc"));
  EXPECT_EQ(Shown(L"memo.doc")->locked, 0);
  RunMenuItem(L"menu_subscribe", OverRow(L"Team"));
  EXPECT_EQ(Shown(L"Team")->subscribe, 1);
  RunMenuItem(L"menu_unsubscribe", OverRow(L"Team"));
  EXPECT_EQ(Shown(L"Team")->subscribe, 0);
  RunMenuItem(L"menu_share_member", OverRow(L"Team"));
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"member_roles:Team"}));
  RunMenuItem(L"download_to_anywhere", OverRow(L"memo.doc"));
  EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadAll(target + "/memo.doc") == "m"; }, std::chrono::seconds(60)));
  // The chooser starts in the download folder, the next time in the folder
  // chosen then.
  RunMenuItem(L"download_to_anywhere", OverRow(L"Team"));
  win32::SetFolderBrowser(nullptr);
  EXPECT_EQ(startedIn, (std::vector<std::string>{home.file("Downloads"), target}));
  RunMenuItem(L"menu_rename", OverRow(L"memo.doc"));
  EXPECT_NE(dynamic_cast<DuiLib::CEditUI*>(wnd->GetPaintManager().GetFocus()), nullptr);
  wnd->GetPaintManager().SetFocus(nullptr);
  ASSERT_TRUE(Settle());

  // Copied here, pasted in Team through the empty-space menu there.
  RunMenuItem(L"menu_copy", OverRow(L"memo.doc"));
  Enter(L"Team");
  RunMenuItem(L"menu_paste", EmptyPoint());
  EXPECT_TRUE(WaitUntil([&] { return !Child(team, "memo.doc", 0).isNull(); }, std::chrono::seconds(60)));
}

// Commands without a menu of their own in the personal space: delete, lock,
// subscriptions and share members in the company space, with the role
// deciding between the member list and the role dialog.
TEST_F(FileViewCommandsTest, CompanyCommandsReachTheServerOrTheirDialogs) {
  Import(publicRoot, "memo.doc", "m");
  Folder(publicRoot, true, "Team");
  OpenSpace(1);
  Enter(L"Public");
  SelectOnly({L"memo.doc"});
  Command(fvcmd::kLock);
  EXPECT_EQ(Shown(L"memo.doc")->locked, 1);
  Command(fvcmd::kLock);
  EXPECT_EQ(Shown(L"memo.doc")->locked, 0);
  SelectOnly({L"Team"});
  Command(fvcmd::kSubscribe);
  EXPECT_EQ(Shown(L"Team")->subscribe, 1);
  Command(fvcmd::kUnsubscribe);
  EXPECT_EQ(Shown(L"Team")->subscribe, 0);
  Command(fvcmd::kShareMembers);
  Shown(L"Team")->SetRoleLevel(4);
  Command(fvcmd::kShareMembers);
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"member_roles:Team", "members:Team"}));
  // Nothing selected: the one-item commands do nothing.
  List()->UnSelectAllItems();
  for (UINT id :
       {fvcmd::kOpen, fvcmd::kLock, fvcmd::kDetails, fvcmd::kHistory, fvcmd::kShareMembers, fvcmd::kShareLink})
    Command(id);
  EXPECT_TRUE(Dialogs().empty());
  EXPECT_EQ(wnd->CurrentFolder()->xid, publicRoot);
}

// The upload button at the company root asks for one local folder, which
// becomes a public root with its contents; cancelled, nothing happens.
TEST_F(FileViewCommandsTest, UploadAtTheCompanyRootAsksForAFolder) {
  const std::string local = home.file("Quarterly");
  std::filesystem::create_directories(local + "/sub");
  testsupport::WriteAll(local + "/q1.txt", "q1");
  testsupport::WriteAll(local + "/sub/q2.txt", "q2");
  std::vector<std::string> titles;
  std::string answer;
  win32::SetFolderBrowser([&](const win32::BrowseFolderRequest& r, std::string& chosen) {
    titles.push_back(r.title);
    chosen = answer;
    return !answer.empty();
  });
  FileViewWndSeams seams = CommandSeams();
  std::wstring proposed;
  seams.control.publicRootWizard = [&](HWND, const CairnInfoPtr&, const std::wstring& initial,
                                       ShareSettingResult& result) {
    proposed = initial;
    result.name = WideToUtf8(initial);
    result.selection = Json::Value(Json::arrayValue);
    return true;
  };
  Open(1, std::move(seams));
  Command(fvcmd::kUpload);  // cancelled
  EXPECT_TRUE(proposed.empty());
  EXPECT_TRUE(Child(share, "Quarterly", 1).isNull());
  answer = local;
  ::SendMessage(wnd->GetHWND(), WM_COMMAND, fvcmd::kUpload, 0);
  ASSERT_TRUE(Settle());
  win32::SetFolderBrowser(nullptr);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0], WideToUtf8(Str(L"STR_SELECT_UPLOAD_FOLDER")));
  EXPECT_EQ(proposed, L"Quarterly");
  const uint64_t root = Child(share, "Quarterly", 1)["xid"].asUInt64();
  ASSERT_NE(root, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !Child(root, "q1.txt", 0).isNull() && !Child(root, "sub", 1).isNull(); },
                        std::chrono::seconds(60)));
}

// Elsewhere the upload button's picker hands its files and folders to the
// transfer service for the folder shown; a cancelled picker sends nothing.
// The open-link button pauses the controller's clipboard watch around its dialog.
TEST_F(FileViewCommandsTest, UploadPickerAndOpenLinkButtons) {
  const std::string file = home.file("up.txt"), folder = home.file("UpDir");
  testsupport::WriteAll(file, "up");
  std::filesystem::create_directories(folder);
  testsupport::WriteAll(folder + "/in.txt", "in");
  bool pick = false;
  FileViewWndSeams seams = CommandSeams();
  seams.pickUpload = [&](HWND, std::vector<std::string>& folders, std::vector<std::string>& files) {
    if (!pick) return false;
    folders = {folder};
    files = {file};
    return true;
  };
  Open(0, std::move(seams));
  Enter(L"项目");
  auto click = [&](const wchar_t* button) {
    wnd->GetPaintManager().SendNotify(Control(button), DUI_MSGTYPE_CLICK);
    ASSERT_TRUE(Settle());
  };
  click(L"btn_upload");
  EXPECT_TRUE(channel.Calls("uploadFiles").empty());
  pick = true;
  click(L"btn_upload");
  ASSERT_EQ(channel.Calls("uploadFiles").size(), 1u);
  ASSERT_EQ(channel.Calls("uploadFolders").size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return !Child(project, "up.txt", 0).isNull() && !Child(project, "UpDir", 1).isNull(); },
                        std::chrono::seconds(60)));

  Recorder controller(APP_WND_MAIN_DLG);
  click(L"btn_open_link");
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"open_link:"}));
  ASSERT_EQ(controller.got.size(), 2u);
  EXPECT_EQ(controller.got[0].msg, WM_UM_CLIPBOARD_WATCH_OFF);
  EXPECT_EQ(controller.got[1].msg, WM_UM_CLIPBOARD_WATCH_ON);
}

// The tool-bar buttons and the window's keys, each with what it leads to.
TEST_F(FileViewCommandsTest, ToolBarButtonsAndKeys) {
  OpenSpace(0);
  Enter(L"项目");
  auto click = [&](const wchar_t* button) {
    wnd->GetPaintManager().SendNotify(Control(button), DUI_MSGTYPE_CLICK);
    ASSERT_TRUE(Settle());
  };
  size_t listings = channel.Calls("page_list").size();
  click(L"btn_reflash");
  EXPECT_GT(channel.Calls("page_list").size(), listings);
  listings = channel.Calls("page_list").size();
  ::PostMessage(wnd->GetHWND(), WM_KEYDOWN, VK_F5, 0);
  ASSERT_TRUE(Settle());
  EXPECT_GT(channel.Calls("page_list").size(), listings);

  // Download: the request goes on the pool, the window shows it waits
  // until the transfer service took it.
  SelectOnly({L"a.txt"});
  wnd->GetPaintManager().SendNotify(Control(L"btn_download"), DUI_MSGTYPE_CLICK);
  EXPECT_TRUE(Visible(L"loading_progress_gif"));
  EXPECT_TRUE(PumpUntil([&] { return !Visible(L"loading_progress_gif"); }));
  ASSERT_TRUE(Settle());
  ASSERT_EQ(channel.Calls("downloadFiles").size(), 1u);
  EXPECT_TRUE(channel.Calls("downloadFolders").empty());
  // Nothing selected: nothing to download.
  List()->UnSelectAllItems();
  click(L"btn_download");
  EXPECT_EQ(channel.Calls("downloadFiles").size(), 1u);

  // F2 renames only with the rename right.
  SelectOnly({L"a.txt"});
  Shown(L"a.txt")->SetRoleLevel(2);
  wnd->GetPaintManager().SendNotify(wnd->ListView()->GetViewControl(), L"f2_rename");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(dynamic_cast<DuiLib::CEditUI*>(wnd->GetPaintManager().GetFocus()), nullptr);
  Shown(L"a.txt")->SetRoleLevel(6);
  wnd->GetPaintManager().SendNotify(wnd->ListView()->GetViewControl(), L"f2_rename");
  ASSERT_TRUE(Settle());
  EXPECT_NE(dynamic_cast<DuiLib::CEditUI*>(wnd->GetPaintManager().GetFocus()), nullptr);
  wnd->GetPaintManager().SetFocus(nullptr);

  click(L"btn_newfolder");
  EXPECT_NE(Shown(L"新建文件夹"), nullptr);
  wnd->GetPaintManager().SetFocus(nullptr);
  ASSERT_TRUE(Settle());

  SelectOnly({L"a.txt"});
  wnd->RefreshToolbar();
  ASSERT_TRUE(PumpUntil([&] { return Enabled(L"btn_delete"); }, 10000));
  click(L"btn_delete");
  EXPECT_TRUE(WaitUntil([&] { return Child(project, "a.txt", 0).isNull(); }));
}

// Each window keeps its own view: switching one to icons leaves the other
// in the list, and the button offers the other view.
TEST_F(FileViewCommandsTest, TheViewModeBelongsToEachWindow) {
  OpenSpace(0);
  CFileViewWnd* personal = wnd;
  wnd = nullptr;
  OpenSpace(1);
  CFileViewWnd* company = wnd;
  auto tooltip = [](CFileViewWnd* w) {
    return std::wstring(w->GetPaintManager().FindControl(L"btn_view_change")->GetToolTip());
  };
  personal->GetPaintManager().SendNotify(personal->GetPaintManager().FindControl(L"btn_view_change"),
                                         DUI_MSGTYPE_CLICK);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(personal->Control().GetViewMode(), 1);
  EXPECT_EQ(tooltip(personal), Str(L"STR_SWITCH_TO_LIST_VIEW"));
  company->GetPaintManager().SendNotify(company->GetPaintManager().FindControl(L"btn_view_change"), DUI_MSGTYPE_CLICK);
  ASSERT_TRUE(Settle());
  // The company window goes from its own list view to icons, not back to the list.
  EXPECT_EQ(company->Control().GetViewMode(), 1);
  EXPECT_EQ(tooltip(company), Str(L"STR_SWITCH_TO_LIST_VIEW"));
  ::DestroyWindow(personal->GetHWND());
}

// Renaming through the row's box renames on the server; the placeholder of a
// new folder is created instead.
TEST_F(FileViewCommandsTest, NamesTypedInARowRenameOrCreate) {
  OpenSpace(0);
  ::ShowWindow(wnd->GetHWND(), SW_SHOW);
  auto typeName = [&](const std::wstring& name) {
    wnd->GetPaintManager().UpdateLayout();
    auto* edit = dynamic_cast<DuiLib::CEditUI*>(wnd->GetPaintManager().GetFocus());
    ASSERT_NE(edit, nullptr) << "no rename box has the focus";
    edit->SetText(name);
    wnd->GetPaintManager().SendNotify(edit, DUI_MSGTYPE_RETURN);
    ASSERT_TRUE(Settle());
  };
  SelectOnly({L"doc.txt"});
  Command(fvcmd::kRename);
  typeName(L"renamed.txt");
  EXPECT_TRUE(WaitUntil([&] { return Info(doc->xid)["name"].asString() == "renamed.txt"; }));
  Command(fvcmd::kNewFolder);
  typeName(L"Fresh");
  EXPECT_TRUE(WaitUntil([&] { return !Child(cage, "Fresh", 1).isNull(); }));
  ASSERT_TRUE(Settle());
  EXPECT_NE(Shown(L"Fresh"), nullptr);
  EXPECT_NE(Shown(L"Fresh")->xid, 0u);

  // In an empty folder too the name box takes what the user types; the
  // named folder stays selected, the tool bar offers what it allows and the
  // explorer's status bar counts it.
  Recorder explorer(APP_WND_EXPLORER);
  const uint64_t fresh = Shown(L"Fresh")->xid;
  Enter(L"Fresh");
  ASSERT_EQ(wnd->ListView()->GetItemCount(), 0);
  Command(fvcmd::kNewFolder);
  typeName(L"Inner");
  EXPECT_TRUE(WaitUntil([&] { return !Child(fresh, "Inner", 1).isNull(); }));
  ASSERT_TRUE(Settle());
  ASSERT_NE(Shown(L"Inner"), nullptr);
  EXPECT_EQ(Selected(), (std::set<uint64_t>{Shown(L"Inner")->xid}));
  EXPECT_TRUE(Enabled(L"btn_download"));
  EXPECT_TRUE(PumpUntil([&] { return Enabled(L"btn_delete"); }, 10000));
  ASSERT_FALSE(explorer.Of(WM_UM_SELECTION_COUNT).empty());
  EXPECT_EQ(explorer.Of(WM_UM_SELECTION_COUNT).back().w, 1u);
}

// Which way a file opens, by role, size and lock.
TEST_F(FileViewCommandsTest, OpeningFollowsRoleSizeAndLock) {
  const CairnInfoPtr plan = Import(publicRoot, "plan.doc", "p");
  OpenSpace(1);
  Enter(L"Public");
  auto record = [&](const wchar_t* name, int role, uint64_t size) {
    auto r = std::make_shared<CairnInfo>(*Shown(name));
    r->SetRoleLevel(role);
    r->xsize = size;
    return r;
  };
  Import(publicRoot, "photo.png", "png");
  ASSERT_TRUE(Settle());
  wnd->OnBtnRefresh();
  ASSERT_TRUE(Settle());

  // Preview only: a picture up to 30 MiB is previewed, a byte more is too
  // large, an archive cannot be previewed.
  wnd->OpenItem(record(L"photo.png", 1, 31457280));
  wnd->OpenItem(record(L"photo.png", 1, 31457281));
  auto zip = record(L"photo.png", 1, 10);
  zip->name = L"photo.zip";
  wnd->OpenItem(zip);
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"preview:photo.png"}));
  EXPECT_EQ(boxes, (std::vector<std::wstring>{Str(L"Err_CODE_PREVIEW_FILE_SIZE_TOO_LARGE"),
                                              Str(L"Err_CODE_PREVIEW_FILE_TYPE_NOT_SUPOORT")}));

  // Above 50 MiB the user is asked to download; cancelled, nothing goes.
  answers = {2};
  wnd->OpenItem(record(L"plan.doc", 3, 52428801));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(questions, (std::vector<std::wstring>{Str(L"STR_NEED_DOWN_FOR_OPEN")}));
  EXPECT_TRUE(channel.Calls("downloadFiles").empty());
  wnd->OpenItem(record(L"plan.doc", 3, 52428801));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(channel.Calls("downloadFiles").size(), 1u);
  EXPECT_TRUE(channel.Calls("online_edit_download_file").empty());

  // A viewer gets a read-only copy and never enters the opening set.
  wnd->OpenItem(record(L"plan.doc", 2, 100));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(channel.Calls("online_edit_preview_download_file").size(), 1u);
  EXPECT_FALSE(wnd->IsOpening(plan->xid));

  // Locked by another user: asked first; cancelled, nothing; continued, read-only.
  const std::string alice = fs.Login("alice", "alice123");
  Json::Value lock;
  lock["token"] = alice;
  lock["xid"] = Json::UInt64(plan->xid);
  lock["status"] = 1;
  ASSERT_EQ(fs.Api("/v1/cairn/lock", lock)["code"].asInt(), 0);
  questions.clear();
  answers = {7};
  wnd->OpenItem(record(L"plan.doc", 6, 100));
  // The server is asked on the pool: the window goes on, showing it waits.
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(Visible(L"loading_progress_gif"));
  ASSERT_TRUE(PumpUntil([&] { return !questions.empty(); }));
  EXPECT_FALSE(Visible(L"loading_progress_gif"));
  ASSERT_TRUE(Settle());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find(L"Alice"), std::wstring::npos) << WideToUtf8(questions[0]);
  EXPECT_EQ(channel.Calls("online_edit_preview_download_file").size(), 1u);
  answers = {6};
  wnd->OpenItem(record(L"plan.doc", 6, 100));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(channel.Calls("online_edit_preview_download_file").size(), 2u);
  EXPECT_TRUE(channel.Calls("online_edit_download_file").empty());
  EXPECT_FALSE(wnd->IsOpening(plan->xid));
}

// A document opened for editing reaches Draftwatch, which opens its working
// copy; a save there comes back to the server as a new version. A second
// open while the edit runs does nothing; after the edit ends, the file is
// locked by this user and its working copy is offered first.
TEST_F(FileViewCommandsTest, AnEditGoesThroughDraftwatchAndComesBackAsANewVersion) {
  OpenSpace(0);
  const int64_t before = ServerVersion(doc->xid);
  SelectOnly({L"doc.txt"});
  Command(fvcmd::kOpen);
  ASSERT_EQ(channel.Calls("online_edit_download_file").size(), 1u);
  const Json::Value request = channel.Calls("online_edit_download_file")[0].data;
  EXPECT_EQ(request["IsNeedUnlock"], Json::Value(true));
  EXPECT_EQ(request["IsUseLocalFile"], Json::Value(false));
  EXPECT_TRUE(wnd->IsOpening(doc->xid));
  ASSERT_TRUE(WaitUntil([&] { return !ui.Named("online_edit_status_change").empty(); }, std::chrono::seconds(60)));
  const std::string working = ui.Named("online_edit_status_change").back()["FilePathName"].asString();
  ASSERT_TRUE(WaitUntil([&] { return testsupport::ReadAll(opened).find(working) != std::string::npos; }));

  // Opened again while the edit runs: nothing more is sent.
  Command(fvcmd::kOpen);
  EXPECT_EQ(channel.Calls("online_edit_download_file").size(), 1u);

  testsupport::WriteAll(working, "second version");
  ASSERT_TRUE(WaitUntil([&] { return ServerVersion(doc->xid) == before + 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(Info(doc->xid)["sha1"].asString(), testsupport::Sha1Hex("second version"));

  // The edit ended: the id leaves the set.
  PostPayload(wnd->GetHWND(), WM_UM_OPEN_FINISHED, 0, std::make_unique<uint64_t>(doc->xid));
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(wnd->IsOpening(doc->xid));

  // With the file locked by this user and its working copy on disk, the
  // copy is offered; a dismissed question lets the file be opened again at
  // once, and the chosen local copy goes to Draftwatch.
  Json::Value lock;
  lock["xid"] = Json::UInt64(doc->xid);
  lock["status"] = 1;
  ASSERT_EQ(Api("/v1/cairn/lock", lock)["code"].asInt(), 0);
  answers = {0};
  Command(fvcmd::kOpen);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], Str(L"Err_CODE_ONLINE_EDIT_UNDONE"));
  EXPECT_FALSE(wnd->IsOpening(doc->xid));
  EXPECT_EQ(channel.Calls("online_edit_download_file").size(), 1u);
  answers = {6};
  Command(fvcmd::kOpen);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(channel.Calls("online_edit_download_file").size(), 2u);
  EXPECT_EQ(channel.Calls("online_edit_download_file")[1].data["IsUseLocalFile"], Json::Value(true));
  EXPECT_TRUE(wnd->IsOpening(doc->xid));
}

// A file this user holds locked whose working-copy row is left but whose
// copy on disk is gone: the cloud's file is opened without a question, and
// the edit service unlocks it afterwards exactly when the row says the lock
// was the edit's own.
TEST_F(FileViewCommandsTest, AWorkingCopyRowWithoutItsCopyStillDecidesTheUnlock) {
  OpenSpace(0);
  Json::Value lock;
  lock["xid"] = Json::UInt64(doc->xid);
  lock["status"] = 1;
  ASSERT_EQ(Api("/v1/cairn/lock", lock)["code"].asInt(), 0);
  for (int locker : {1, 0}) {
    SCOPED_TRACE(locker);
    Json::Value row;
    row["xid"] = Json::UInt64(doc->xid);
    row["ver"] = 1;
    row["path"] = home.file("gone/doc.txt");  // never written
    row["sha1"] = "";
    row["locker"] = locker;
    Json::Value rows(Json::arrayValue);
    rows.append(row);
    ASSERT_TRUE(DefaultFileViewChannel()
                    .InvokeByName(FileViewService::Database, "deleteFromOnlineEditFile",
                                  "{\"file_xid\":" + std::to_string(doc->xid) + "}")
                    .answered());
    const Json::Value added =
        Parse(DefaultFileViewChannel()
                  .InvokeByName(FileViewService::Database, "insertToOnlineEditFile", rpc_envelope::WriteLine(rows))
                  .text);
    ASSERT_EQ(added["code"].asInt(), 0) << added.toStyledString();
    channel.Clear();
    SelectOnly({L"doc.txt"});
    Command(fvcmd::kOpen);
    ASSERT_EQ(channel.Calls("online_edit_download_file").size(), 1u);
    const Json::Value request = channel.Calls("online_edit_download_file")[0].data;
    EXPECT_EQ(request["IsNeedUnlock"], Json::Value(locker == 1));
    EXPECT_EQ(request["IsUseLocalFile"], Json::Value(false));
    EXPECT_TRUE(questions.empty());
    PostPayload(wnd->GetHWND(), WM_UM_OPEN_FINISHED, 0, std::make_unique<uint64_t>(doc->xid));
    ASSERT_TRUE(Settle());
  }
}

// A lost check record is reported; an edit the service refuses frees the
// file for another open.
TEST_F(FileViewCommandsTest, ALostCheckIsReportedAndARefusedEditFreesTheFile) {
  OpenSpace(0);
  ::PostMessage(wnd->GetHWND(), WM_UM_OPEN_CHECKED, 0, 0);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(boxes, (std::vector<std::wstring>{Str(L"Err_CODE_NULL_PTR")}));
  auto bad = std::make_shared<CairnInfo>(*Shown(L"doc.txt"));
  bad->name = L"../escape.txt";  // no local file name
  wnd->OpenItem(bad);
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(wnd->IsOpening(bad->xid));
}

// The two menus in both languages, for a look.
TEST_F(FileViewCommandsTest, SnapshotsOfTheMenus) {
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../fileview-snapshots";
  std::filesystem::create_directories(out);
  for (const char* language : {"zh-cn", "english"}) {
    LoadLanguage(language);
    OpenSpace(0);
    ::ShowWindow(wnd->GetHWND(), SW_SHOW);
    int saved = 0;
    onPopup = [&](CorvantaMenu& menu) {
      const std::string name = std::string(&menu == wnd->ItemMenu() ? "item_menu_" : "empty_menu_") + language;
      formtest::Driver driver;
      driver.PostWhen([&] { return menu.GetMainMenu() != nullptr && menu.GetMainMenu()->GetMenuWnd() != nullptr; },
                      [&] {
                        // The submenu open beside the main list.
                        for (CMenuElementUI* item : menu.GetMainMenu()->MenuItems())
                          if (item->HasExtend() && item->IsEnabled()) menu.GetMainMenu()->SetHotItem(item);
                      });
      driver.PostWhen([&] { return true; },
                      [&] {
                        for (CMenuUI* list : menu.GetMenus())
                          if (list->GetMenuWnd() != nullptr && ::IsWindowVisible(list->GetMenuWnd()->GetHWND()))
                            saved +=
                                DuiLib::SaveWindowPng(list->GetMenuWnd()->GetHWND(),
                                                      out + "/" + name + "_" + WideToUtf8(list->GetName()) + ".png")
                                    ? 1
                                    : 0;
                        ::PostMessage(menu.GetMainMenu()->GetMenuWnd()->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
                        ::PostMessage(menu.GetMainMenu()->GetMenuWnd()->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
                      });
      menu.Popup(wnd->GetHWND(), 100, 100);
    };
    SelectOnly({L"doc.txt"});
    RightClick(RowPoint(L"doc.txt"));
    EXPECT_TRUE(PumpUntil([&] { return saved >= 2; }));
    RECT list = wnd->ListView()->GetViewControl()->GetPos();
    RightClick(POINT{list.left + 200, list.bottom - 10});
    EXPECT_EQ(saved, 4) << language;
    onPopup = nullptr;
    ::DestroyWindow(wnd->GetHWND());
    wnd = nullptr;
    formtest::Pump(nullptr, 20);
  }
  LoadLanguage("zh-cn");
}

}  // namespace
}  // namespace fileviewtest
