// The file window against the stand-in through Keeperd, Shuttled, Ledgerd
// and Draftwatch: a folder's pages, sub-folders, going back, jumps to an
// item, sorting, search, and what each operation's answer does to the views,
// failures included.
#include "FileViewWndSupport.h"

#include "FileViewDropTarget.h"
#include "NavFolderLinkUI.h"
#include "RpcService.h"
#include "StringHelper.h"
#include "kernel/MessagePayload.h"

#include <signal.h>

#include <filesystem>

namespace fileviewtest {
namespace {

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

class FileViewWndTest : public FileViewWndWorld {
 protected:
  void SetUp() override {
    FileViewWndWorld::SetUp();
    if (HasFatalFailure()) return;
    project = Folder(cage, false, "项目");
    a = Import(project, "a.txt", "aaa");
    b = Import(project, "b.txt", "bb");
    readme = Import(cage, "notes.txt", "read me");
    report = Import(cage, "报告.docx", "r");
  }
  void Key(WPARAM key) {
    ::PostMessage(wnd->GetHWND(), WM_KEYDOWN, key, 0);
    ASSERT_TRUE(Settle());
  }
  size_t Listings() { return channel.Calls("page_list").size(); }
  // The folders the path bar shows.
  std::vector<std::wstring> BarNames() {
    std::vector<std::wstring> names;
    auto* text = static_cast<CNavTextUI*>(Control(L"navLinkText")->GetInterface(L"NavText"));
    for (const CairnInfoPtr& f : text->Path()) names.push_back(f->name);
    return names;
  }
  // The personal root as the test left it: demo's own items and `names`.
  std::vector<std::wstring> Root(std::vector<std::wstring> names) {
    for (const wchar_t* own : {L"Documents", L"Photos", L"empty.txt", L"readme.txt"}) names.push_back(own);
    std::sort(names.begin(), names.end());
    return names;
  }

  uint64_t project = 0;
  CairnInfoPtr a, b, readme, report;
};

// The personal space opens at its root; a sub-folder opens on activation,
// Backspace goes back up, F5 lists the folder again, and the breadcrumb
// follows.
TEST_F(FileViewWndTest, ShowsFoldersAndGoesInAndBackUp) {
  Open(0, Seams());
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_PERSONAL_FILES), wnd->GetHWND());
  EXPECT_EQ(Names(), Root({L"notes.txt", L"报告.docx", L"项目"}));
  ASSERT_EQ(wnd->NavPath().size(), 1u);
  EXPECT_EQ(wnd->NavPath()[0]->xid, cage);
  EXPECT_FALSE(Enabled(L"navBack"));
  EXPECT_EQ(BarNames(), (std::vector<std::wstring>{L"个人空间"}));
  // Nothing selected: delete is off whatever the folder allows.
  EXPECT_FALSE(Enabled(L"btn_delete"));
  EXPECT_TRUE(Enabled(L"btn_upload"));
  EXPECT_TRUE(Enabled(L"btn_newfolder"));

  // Backspace with only the root on the bar does nothing.
  const size_t before = Listings();
  Key(VK_BACK);
  EXPECT_EQ(Listings(), before);

  wnd->OnFileViewClick(Shown(L"项目"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
  EXPECT_EQ(wnd->CurrentFolder()->xid, project);
  ASSERT_EQ(wnd->NavPath().size(), 2u);
  EXPECT_TRUE(Enabled(L"navBack"));
  EXPECT_EQ(BarNames(), (std::vector<std::wstring>{L"个人空间", L"项目"}));
  EXPECT_TRUE(Visible(L"btn_show_sub_file"));

  // A placeholder of a folder being named is not entered.
  auto placeholder = std::make_shared<CairnInfo>(*Shown(L"a.txt"));
  placeholder->xid = 0;
  placeholder->is_folder = 1;
  const size_t inFolder = Listings();
  wnd->OnFileViewClick(placeholder);
  EXPECT_EQ(Listings(), inFolder);

  Key(VK_F5);
  EXPECT_EQ(Listings(), inFolder + 1);
  EXPECT_EQ(channel.Calls("page_list").back().data["xid"].asUInt64(), project);
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"a.txt", L"b.txt"}));

  Key(VK_BACK);
  EXPECT_EQ(wnd->CurrentFolder()->xid, cage);
  EXPECT_EQ(wnd->NavPath().size(), 1u);
  EXPECT_EQ(Names(), Root({L"notes.txt", L"报告.docx", L"项目"}));

  // The breadcrumb's links go where they name.
  wnd->OnFileViewClick(Shown(L"项目"));
  ASSERT_TRUE(Settle());
  wnd->GetPaintManager().SendNotify(Control(L"navLinkText"), DUI_MSGTYPE_LINK, 0);  // the root's link
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->CurrentFolder()->xid, cage);
  EXPECT_EQ(BarNames(), (std::vector<std::wstring>{L"个人空间"}));
}

// A header click sorts: the same header twice flips the order, another
// header starts at 1, an unknown header flips the order only; each listing
// asks the server with the new values, and the registry keeps them.
TEST_F(FileViewWndTest, HeaderClicksSortTheListing) {
  Open(0, Seams());
  // A fresh listing shows its order on the header (by name, order 1) and
  // its rows as the server sent them, folders first.
  EXPECT_EQ(List()->SortColumn(), 1);
  EXPECT_TRUE(List()->SortDescending());
  std::vector<std::wstring> rows;
  for (int i = 0; i < List()->GetItemCount(); ++i) rows.push_back(List()->GetItemAt(i)->name);
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"Documents", L"Photos", L"项目", L"empty.txt", L"notes.txt",
                                             L"readme.txt", L"报告.docx"}));
  struct Case {
    const wchar_t* header;
    int sortBy, order;
  } cases[] = {
      {L"header_filesize", 2, 1}, {L"header_filesize", 2, -1}, {L"header_time", 3, 1},
      {L"HEADER_TIME", 3, -1},    {L"header_other", 3, 1},     {L"header_filename", 1, 1},
  };
  for (const Case& c : cases) {
    wnd->OnHeaderClick(c.header);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(wnd->GetSortBy(), c.sortBy) << c.header;
    EXPECT_EQ(wnd->GetOrder(), c.order) << c.header;
    const auto call = channel.Calls("page_list").back();
    EXPECT_EQ(call.data["sortBy"].asInt(), c.sortBy) << c.header;
    EXPECT_EQ(call.data["order"].asInt(), c.order) << c.header;
    EXPECT_EQ(List()->SortColumn(), c.sortBy);
    EXPECT_EQ(List()->SortDescending(), c.order == 1);
    intptr_t by = 0, order = 0;
    GetGcContainer()->GetNumber(GC_ID_SORT_BY, by);
    GetGcContainer()->GetNumber(GC_ID_SORT_ORDER, order);
    EXPECT_EQ(by, c.sortBy);
    EXPECT_EQ(order, c.order);
  }
  // The check-box header toggles the selection of all, and lists nothing.
  const size_t before = Listings();
  wnd->OnHeaderClick(L"header_checkbox");
  EXPECT_TRUE(List()->IsCheckAll());
  EXPECT_EQ(Listings(), before);
  // Sorted by name, the server's answer shows in the listing order.
  wnd->OnHeaderClick(L"header_filename");  // 1, -1
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->GetOrder(), -1);
}

// The company root is never sorted by size: a size header click there
// changes nothing, and opening the root after a size sort lists by name.
TEST_F(FileViewWndTest, TheCompanyRootIsNeverSortedBySize) {
  Open(1, Seams());
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_COMPANY_FILES), wnd->GetHWND());
  ASSERT_NE(Shown(L"Public"), nullptr);
  EXPECT_TRUE(Visible(L"btn_open_link"));
  EXPECT_FALSE(Visible(L"btn_show_sub_file"));
  EXPECT_EQ(channel.Calls("get_root_create_limit_info").size(), 1u);
  const size_t roots = channel.Calls("share_root_list").size();
  wnd->OnHeaderClick(L"header_filesize");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->GetSortBy(), 1);
  EXPECT_EQ(wnd->GetOrder(), 1);
  EXPECT_EQ(channel.Calls("share_root_list").size(), roots);

  wnd->OnFileViewClick(Shown(L"Public"));
  ASSERT_TRUE(Settle());
  wnd->OnHeaderClick(L"header_filesize");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->GetSortBy(), 2);
  wnd->NavItemClicked(wnd->NavPath().front());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(channel.Calls("share_root_list").back().data["sortBy"].asInt(), 1);
  EXPECT_EQ(wnd->GetSortBy(), 1);
}

// Search: hits replace the listing, the title names the space, the item
// buttons are off; a text of blanks searches nothing; emptying the box goes
// back to the folder.
TEST_F(FileViewWndTest, SearchShowsHitsAndAnEmptyBoxGoesBack) {
  Open(0, Seams());
  auto* input = static_cast<DuiLib::CEditUI*>(Control(L"search_input"));
  input->SetText(L"   ");
  wnd->OnBtnSearch();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(channel.Calls("gloabal_content_search").empty());

  input->SetText(L"  notes ");
  wnd->OnBtnSearch();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(channel.Calls("gloabal_content_search").size(), 1u);
  EXPECT_EQ(channel.Calls("gloabal_content_search")[0].data["name"].asString(), "notes");
  EXPECT_EQ(wnd->GetListMode(), 2);
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"notes.txt"}));
  EXPECT_TRUE(Visible(L"navSearchResultText"));
  EXPECT_FALSE(Visible(L"navLinkText"));
  EXPECT_EQ(Control(L"navSearchResultText")->GetText(), L"个人空间/搜索结果");
  EXPECT_EQ(Control(L"emptytip")->GetText(), Str(L"STR_SEARCH_RESULT_NO_MATCH"));
  EXPECT_FALSE(Enabled(L"btn_newfolder"));
  EXPECT_FALSE(Enabled(L"btn_upload"));
  EXPECT_FALSE(Enabled(L"btn_delete"));
  EXPECT_FALSE(Visible(L"btn_show_sub_file"));

  // A sort in search results searches again.
  wnd->OnHeaderClick(L"header_time");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(channel.Calls("gloabal_content_search").size(), 2u);
  EXPECT_EQ(channel.Calls("gloabal_content_search").back().data["sortBy"].asInt(), 3);

  const size_t listings = Listings();
  input->SetText(L"");
  wnd->OnValueChangedInSearchInputEdit();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Listings(), listings + 1);
  EXPECT_EQ(wnd->GetListMode(), 0);
  EXPECT_EQ(Names(), Root({L"notes.txt", L"报告.docx", L"项目"}));
  EXPECT_FALSE(Visible(L"navSearchResultText"));
  EXPECT_TRUE(Enabled(L"btn_upload"));
  // Emptying it in a folder listing does nothing.
  wnd->OnValueChangedInSearchInputEdit();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Listings(), listings + 1);
}

// Jumps: to a file opens its folder without a selection; to a folder opens
// the folder; "go and select" opens the folder and selects the item when
// its page arrives; an item the server does not know goes nowhere.
TEST_F(FileViewWndTest, JumpsToAnItemOpenItsFolder) {
  Open(0, Seams());
  auto locate = std::make_unique<Json::Value>(Json::objectValue);
  (*locate)["XID"] = Json::UInt64(a->xid);
  PostPayload(wnd->GetHWND(), WM_UM_LOCATE_ITEM, 0, std::move(locate));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->CurrentFolder()->xid, project);
  ASSERT_EQ(wnd->NavPath().size(), 2u);
  EXPECT_EQ(wnd->NavPath()[0]->xid, cage);
  EXPECT_EQ(wnd->NavPath()[1]->name, L"项目");
  EXPECT_TRUE(Selected().empty());

  wnd->NavItemClicked(wnd->NavPath().front());
  ASSERT_TRUE(Settle());
  CairnInfo folder;
  folder.xid = project;
  PostItemRecord(wnd->GetHWND(), WM_UM_VIEW_ITEM_IN_FILEVIEW, folder);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->CurrentFolder()->xid, project);

  wnd->NavItemClicked(wnd->NavPath().front());
  ASSERT_TRUE(Settle());
  PostItemRecord(wnd->GetHWND(), WM_UM_VIEW_AND_SELECT_ITEM, *b);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->CurrentFolder()->xid, project);
  EXPECT_EQ(Selected(), (std::set<uint64_t>{b->xid}));
  EXPECT_TRUE(wnd->PendingSelection().empty());

  CairnInfo unknown;
  unknown.xid = 987654321;
  PostItemRecord(wnd->GetHWND(), WM_UM_VIEW_ITEM_IN_FILEVIEW, unknown);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->CurrentFolder()->xid, project);
}

// What the answers of the item operations do to the views.
TEST_F(FileViewWndTest, OperationAnswersChangeTheViews) {
  Recorder controller(APP_WND_MAIN_DLG);
  Open(0, Seams());
  CFileViewControl& control = wnd->Control();

  // The selection moved on while a delete ran: the deleted item goes, the
  // selected one stays, and nothing is listed again.
  Select(L"报告.docx");
  size_t listings = Listings();
  control.DeleteItem(Shown(L"notes.txt"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Names(), Root({L"报告.docx", L"项目"}));
  EXPECT_EQ(NamesOf(wnd->IconView()), Root({L"报告.docx", L"项目"}));
  EXPECT_EQ(Listings(), listings);

  // A failed rename lists the folder again: the views show the server's names.
  auto renamed = std::make_shared<CairnInfo>(*Shown(L"报告.docx"));
  Shown(L"报告.docx")->name = L"changed locally";
  renamed->xid = 987654321;
  control.OnRenameItem(renamed, L"x.docx");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Listings(), listings + 1);
  EXPECT_EQ(Names(), Root({L"报告.docx", L"项目"}));
  // A successful one updates the item in place.
  control.OnRenameItem(Shown(L"报告.docx"), L"年报.docx");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Names(), Root({L"年报.docx", L"项目"}));
  EXPECT_EQ(Listings(), listings + 1);

  // A new folder shows once, with the rights of the folder it was made in.
  control.OnNewFolder(false, wnd->CurrentFolder(), L"新文件夹");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Names(), Root({L"年报.docx", L"新文件夹", L"项目"}));
  EXPECT_EQ(Shown(L"新文件夹")->role_level, 6);
  wnd->OnBtnRefresh();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Names(), Root({L"年报.docx", L"新文件夹", L"项目"}));

  // A finished upload's notice names what the transfer recorded, here no
  // time at all: the row shows the server's record, in its place of the
  // header's order (name, ascending: folders first), in both views; an
  // upload into another folder shows nothing here.
  auto post = [&](uint64_t parent, uint64_t xid, const std::string& name) {
    auto v = std::make_unique<CairnInfo>();
    v->xid = xid;
    v->parent_xid = parent;
    v->name = Utf8ToWide(name);
    PostPayload(wnd->GetHWND(), WM_UM_TF_UPLOAD_FINISHED, 0, std::move(v));
  };
  auto inOrder = [](IFileViewUI* view) {
    std::vector<std::wstring> names;
    for (int i = 0; i < view->GetItemCount(); ++i) names.push_back(view->GetItemAt(i)->name);
    return names;
  };
  const CairnInfoPtr arrived = Import(cage, "arrived.txt", "new");
  post(project, arrived->xid + 1000, "elsewhere.txt");
  post(cage, arrived->xid, "arrived.txt");
  ASSERT_TRUE(PumpUntil([&] { return Shown(L"arrived.txt") != nullptr; }));
  EXPECT_EQ(Shown(L"arrived.txt")->mtime, arrived->mtime);
  EXPECT_EQ(Shown(L"arrived.txt")->xsize, 3u);
  EXPECT_EQ(Shown(L"arrived.txt")->role_level, 6);
  EXPECT_EQ(Shown(L"elsewhere.txt"), nullptr);
  const std::vector<std::wstring> order{L"Documents",   L"Photos",    L"新文件夹",   L"项目",
                                        L"arrived.txt", L"empty.txt", L"readme.txt", L"年报.docx"};
  EXPECT_EQ(inOrder(wnd->ListView()), order);
  EXPECT_EQ(inOrder(wnd->IconView()), order);

  // The same name sent up again with the same content: the server keeps no
  // new version, the one row keeps the server's record and the user is told.
  const std::string again = home.file("arrived.txt");
  testsupport::WriteAll(again, "new");
  const size_t boxesBefore = boxes.size();
  wnd->OnUploadFiles({}, {again});
  post(cage, arrived->xid, "arrived.txt");
  ASSERT_TRUE(PumpUntil([&] { return boxes.size() > boxesBefore; }));
  EXPECT_NE(boxes.back().find(L"arrived.txt"), std::wstring::npos);
  EXPECT_EQ(inOrder(wnd->ListView()), order);
  EXPECT_EQ(Shown(L"arrived.txt")->mtime, arrived->mtime);
  boxes.clear();

  // An item changed elsewhere (an online edit's record, whose time is the
  // old one): the row shows what the server holds now.
  const CairnInfoPtr edited = Import(cage, "年报.docx", "edited, longer");
  CairnInfo changed = *Shown(L"年报.docx");
  changed.xsize = edited->xsize;
  changed.mtime = 1;  // older than the edit
  PostItemRecord(wnd->GetHWND(), WM_UM_ITEM_CHANGED, changed);
  ASSERT_TRUE(PumpUntil([&] { return Shown(L"年报.docx")->file_version == edited->file_version; }));
  EXPECT_EQ(Shown(L"年报.docx")->xsize, edited->xsize);
  EXPECT_EQ(Shown(L"年报.docx")->mtime, edited->mtime);

  // The server wants a new login: the controller switches the account.
  auto relogin = std::make_unique<AsyncCallResult>();
  relogin->function = "cairn_batch_delete";
  relogin->code = 2001;
  PostAsyncCallResult(WindowAnswer(wnd->GetHWND()), WM_UM_ASYNC_CALL_DONE, std::move(relogin));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(controller.Count(WM_COMMAND, ID_CMD_SWITCH_ACCOUNT), 1u);
  EXPECT_TRUE(boxes.empty());

  // A download the transfer service cannot take for the item's name: the
  // user is told which item.
  auto odd = std::make_shared<CairnInfo>(*Shown(L"年报.docx"));
  odd->name = L"a/b";
  auto refused = std::make_unique<AsyncCallResult>();
  refused->function = "downloadFiles";
  refused->code = 9;
  refused->items = {odd};
  PostAsyncCallResult(WindowAnswer(wnd->GetHWND()), WM_UM_ASYNC_CALL_DONE, std::move(refused));
  ASSERT_TRUE(Settle());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(L"a/b"), std::wstring::npos) << WideToUtf8(boxes[0]);
}

// Sorted by name the other way round, the listing still shows its folders
// first; a folder made and a finished upload join it in that order, in both
// views, as the answers place them.
TEST_F(FileViewWndTest, AddedRowsKeepTheFoldersFirstInADescendingListing) {
  Open(0, Seams());
  wnd->OnHeaderClick(L"header_filename");  // by name again: descending
  ASSERT_TRUE(Settle());
  ASSERT_EQ(wnd->GetOrder(), -1);
  auto inOrder = [](IFileViewUI* view) {
    std::vector<std::wstring> names;
    for (int i = 0; i < view->GetItemCount(); ++i) names.push_back(view->GetItemAt(i)->name);
    return names;
  };
  ASSERT_EQ(inOrder(wnd->ListView()), (std::vector<std::wstring>{L"项目", L"Photos", L"Documents", L"报告.docx",
                                                                 L"readme.txt", L"notes.txt", L"empty.txt"}));

  wnd->Control().OnNewFolder(false, wnd->CurrentFolder(), L"Music");
  ASSERT_TRUE(Settle());
  const CairnInfoPtr arrived = Import(cage, "m.txt", "new");
  auto finished = std::make_unique<CairnInfo>();
  finished->xid = arrived->xid;
  finished->parent_xid = cage;
  finished->name = L"m.txt";
  PostPayload(wnd->GetHWND(), WM_UM_TF_UPLOAD_FINISHED, 0, std::move(finished));
  ASSERT_TRUE(PumpUntil([&] { return Shown(L"m.txt") != nullptr; }));
  const std::vector<std::wstring> order{L"项目",       L"Photos",    L"Music", L"Documents", L"报告.docx",
                                        L"readme.txt", L"notes.txt", L"m.txt", L"empty.txt"};
  EXPECT_EQ(inOrder(wnd->ListView()), order);
  EXPECT_EQ(inOrder(wnd->IconView()), order);
}

// Locks and subscriptions change the item shown; a failure leaves the view
// as it was; the company root's create limit reaches the tool bar.
TEST_F(FileViewWndTest, LockAndSubscriptionAnswersInTheCompanySpace) {
  Open(1, Seams());
  intptr_t allowed = -1;
  GetGcContainer()->GetNumber(GC_ID_ROOT_CREATE_ALLOWED, allowed);
  EXPECT_EQ(allowed, 1);  // demo may create public roots
  EXPECT_TRUE(Enabled(L"btn_newfolder"));
  CFileViewControl& control = wnd->Control();
  control.subcribe_msg(Shown(L"Public"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Shown(L"Public")->subscribe, 1);
  control.unsubscribe_msg(Shown(L"Public"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Shown(L"Public")->subscribe, 0);

  const uint64_t publicRoot = Shown(L"Public")->xid;
  Import(publicRoot, "plan.doc", "p");
  wnd->OnFileViewClick(Shown(L"Public"));
  ASSERT_TRUE(Settle());
  control.change_lock_state(Shown(L"plan.doc"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Shown(L"plan.doc")->locked, 1);
  // Locked by this user: selected, it may still be deleted.
  Select(L"plan.doc");
  wnd->RefreshToolbar();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Enabled(L"btn_delete"));
  EXPECT_FALSE(channel.Calls().empty());
  control.change_lock_state(Shown(L"plan.doc"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Shown(L"plan.doc")->locked, 0);

  // A failed subscription (the item is gone) changes nothing.
  auto gone = std::make_shared<CairnInfo>(*Shown(L"plan.doc"));
  gone->xid = 987654321;
  const auto before = Names();
  control.subcribe_msg(gone);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Names(), before);
}

// A call the operations daemon does not answer keeps its -1 for the window,
// and the window tells why: a daemon that is stuck (stopped, its port still
// taking connections) timed out; one that is gone was absent.
TEST_F(FileViewWndTest, AFailedCallTellsAnAbsentServiceFromOneThatTimedOut) {
  Open(1, Seams());
  CFileViewControl& control = wnd->Control();
  const pid_t keeperd = services[0]->pid();  // Keeperd, Shuttled, Draftwatch
  auto subscribeFails = [&](const char* kind) {
    const std::string line = std::string("CFileViewWnd: folder_subscribe 调用失败 code=-1 (") + kind + ")";
    auto count = [&] {
      const std::string logs = AllLogs();
      size_t n = 0;
      for (size_t at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1)) ++n;
      return n;
    };
    const size_t before = count();
    control.subcribe_msg(Shown(L"Public"));
    EXPECT_TRUE(PumpUntil([&] { return count() > before; }, 90000)) << line;
    EXPECT_EQ(Shown(L"Public")->subscribe, 0);
    EXPECT_TRUE(boxes.empty());
  };
  ASSERT_TRUE(testsupport::StopProcess(keeperd));
  // The stopped daemon never answers: a short limit reaches the same end.
  channel.timeoutCap = 2;
  subscribeFails("timed out");
  channel.timeoutCap = 0;
  ASSERT_EQ(::kill(keeperd, SIGCONT), 0);
  services[0]->Kill();
  subscribeFails("absent");
}

// Files dropped on the company root are refused with the root's text;
// dropped in a folder they are uploaded there.
TEST_F(FileViewWndTest, DroppedFilesAreUploadedIntoTheFolderShown) {
  Open(1, Seams());
  const std::string local = home.file("dropped.txt");
  testsupport::WriteAll(local, "dropped content");
  auto drop = [&](std::vector<std::string> files) {
    PostPayload(wnd->GetHWND(), WM_UM_FILES_DROPPED, 0,
                std::make_unique<DroppedPaths>(DroppedPaths{std::move(files), {}}));
    ASSERT_TRUE(Settle());
  };
  drop({local});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], Str(L"STR_WARNING_NODROP_PUBLICROOT"));
  EXPECT_TRUE(channel.Calls("uploadFiles").empty());

  const uint64_t publicRoot = Shown(L"Public")->xid;
  wnd->OnFileViewClick(Shown(L"Public"));
  ASSERT_TRUE(Settle());
  drop({local});
  ASSERT_EQ(channel.Calls("uploadFiles").size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return !Child(publicRoot, "dropped.txt", 0).isNull(); }, std::chrono::seconds(60)));
}

// A message's download button names the item by id: the server describes it,
// then it goes to the transfer service; an item the server does not know is
// not sent and the user is told.
TEST_F(FileViewWndTest, ADownloadFromAMessageFetchesTheItemByItsIdFirst) {
  Open(1, Seams());
  auto post = [&](uint64_t xid) {
    Json::Value record(Json::objectValue);
    record["XID"] = Json::UInt64(xid);
    record["FILE_NAME"] = "ignored.txt";
    PostPayload(wnd->GetHWND(), WM_UM_DOWNLOAD_FROM_MESSAGE, 0, std::make_unique<Json::Value>(record));
    ASSERT_TRUE(Settle());
  };
  post(readme->xid);
  ASSERT_TRUE(PumpUntil([&] { return !channel.Calls("downloadFiles").empty(); }, 30000));
  const auto sent = channel.Calls("downloadFiles");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data[0]["XID"].asUInt64(), readme->xid);
  EXPECT_EQ(sent[0].data[0]["NAME"].asString(), "notes.txt");
  EXPECT_EQ(sent[0].data[0]["FILE_SIZE"].asUInt64(), std::string("read me").size());
  EXPECT_TRUE(boxes.empty());

  post(987654321);
  ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }, 30000));
  EXPECT_EQ(boxes[0].rfind(Str(L"STR_FV_TRANSFER_FAILED"), 0), 0u) << WideToUtf8(boxes[0]);
  EXPECT_EQ(channel.Calls("downloadFiles").size(), 1u);
}

// The name warnings of the views, with their texts.
TEST_F(FileViewWndTest, NameWarningsOfTheViewsShowTheirTexts) {
  Open(0, Seams());
  for (const auto& [type, id] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
           {L"emptyNameConflict", L"STR_FILE_NAME_EMPTY"},
           {L"existInvalidName", L"STR_FILE_NAME_NOT_ALLOWED_INCLUDE"},
           {L"name_overlength", L"STR_FILENAME_LEN30"},
           {L"existNameConflict", L"STR_FILE_NAME_EXIST"}}) {
    boxes.clear();
    DuiLib::TNotifyUI n;
    n.sType = type;
    n.pSender = wnd->ListView()->GetViewControl();
    wnd->Notify(n);
    ASSERT_EQ(boxes.size(), 1u) << WideToUtf8(type);
    EXPECT_EQ(boxes[0], Str(id));
  }
}

// Where a drag from the desktop may drop: over the views of a folder the
// user may write into; at the company root only while public roots may be
// made; the program's own items always move.
TEST_F(FileViewWndTest, DropEffectsFollowThePlaceAndTheRights) {
  Open(1, Seams());
  const POINT view{450, 350}, toolbar{450, 24};
  auto effect = [&](POINT at, bool internal) {
    return static_cast<DWORD>(
        ::SendMessage(wnd->GetHWND(), WM_UM_DROP_EFFECT, internal ? 1 : 0, MAKELPARAM(at.x, at.y)));
  };
  struct Case {
    int rootAllowed;
    POINT at;
    bool internal;
    DWORD expected;
  } root[] = {
      {0, view, false, DROPEFFECT_NONE},
      {1, view, false, DROPEFFECT_COPY},
      {1, toolbar, false, DROPEFFECT_NONE},
      {0, view, true, DROPEFFECT_MOVE},
  };
  for (const Case& c : root) {
    GetGcContainer()->SetNumber(GC_ID_ROOT_CREATE_ALLOWED, c.rootAllowed);
    EXPECT_EQ(effect(c.at, c.internal), c.expected) << c.rootAllowed << " " << c.at.y << " " << c.internal;
  }
  wnd->OnFileViewClick(Shown(L"Public"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(effect(view, false), DROPEFFECT_COPY);
  wnd->CurrentFolder()->role_level = 2;  // a viewer may not upload here
  EXPECT_EQ(effect(view, false), DROPEFFECT_NONE);
}

// The flying transfer icon moves up and left every tick and stops, hidden,
// at the left edge 10.
TEST_F(FileViewWndTest, TheFlyingIconStopsAtTheLeftEdge) {
  Open(0, Seams());
  DuiLib::CControlUI* icon = Control(L"fly_to_tr");
  wnd->StartFlyIcon();
  EXPECT_TRUE(icon->IsVisible());
  EXPECT_EQ(icon->GetPos().left, 320);
  ASSERT_TRUE(PumpUntil([&] { return !icon->IsVisible(); }, 5000));
  EXPECT_EQ(icon->GetPos().left, 10);
  EXPECT_EQ(icon->GetPos().right - icon->GetPos().left, 48);
  EXPECT_EQ(icon->GetPos().top, 336 - 12 * 15);
}

// The explorer's container makes the file window over its own area, keeps
// it there when the explorer moves, and tells the explorer the selection.
TEST_F(FileViewWndTest, TheContainerHostsTheWindowOverItsArea) {
  struct Explorer : DuiLib::CWindowWnd {
    DuiLib::CPaintManagerUI pm;
    std::vector<std::pair<UINT, WPARAM>> got;
    Explorer() {
      Create(nullptr, L"explorer", WS_POPUP, 0, 100, 100, 1000, 700);
      pm.Init(m_hWnd);
      GetWindowRegistry().Register(APP_WND_EXPLORER, m_hWnd);
    }
    ~Explorer() override { GetWindowRegistry().Unregister(APP_WND_EXPLORER, m_hWnd); }
    LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l) override {
      if (m == WM_UM_SELECTION_COUNT) got.push_back({m, w});
      LRESULT r = 0;
      if (pm.MessageHandler(m, w, l, r)) return r;
      return CWindowWnd::HandleMessage(m, w, l);
    }
  };
  auto explorer = std::make_unique<Explorer>();
  auto* root = new DuiLib::CHorizontalLayoutUI;
  auto* container = new CFileViewContainer(Seams());
  root->Add(container);
  explorer->pm.AttachDialog(root);
  ASSERT_NE(container->Window(), nullptr);
  HWND hwnd = container->Window()->GetHWND();
  container->SetPos(RECT{200, 50, 900, 650});
  RECT rc{};
  ::GetWindowRect(hwnd, &rc);
  EXPECT_EQ(rc.left, 300);
  EXPECT_EQ(rc.top, 150);
  EXPECT_EQ(rc.right - rc.left, 700);
  EXPECT_EQ(rc.bottom - rc.top, 600);

  ::SetWindowPos(explorer->GetHWND(), nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  formtest::Pump(nullptr, 50);
  ::GetWindowRect(hwnd, &rc);
  const RECT area = container->GetPos();
  EXPECT_EQ(rc.left, 40 + area.left);
  EXPECT_EQ(rc.top, 30 + area.top);
  EXPECT_EQ(rc.right - rc.left, area.right - area.left);

  container->NotifySelectionCount();
  formtest::Pump(nullptr, 50);
  ASSERT_EQ(explorer->got.size(), 1u);
  EXPECT_EQ(explorer->got[0].second, 0u);

  explorer.reset();  // the container goes with the explorer's controls, the window with it
  formtest::Pump(nullptr, 20);
  EXPECT_FALSE(::IsWindow(hwnd));
}

// One item's details from the server: a known item fills the record, an
// unknown one leaves it as it was and answers the server's code.
TEST_F(FileViewWndTest, FetchItemInfoFillsOnlyOnSuccess) {
  CairnInfo known;
  known.xid = a->xid;
  EXPECT_EQ(FetchItemInfo(known, token), 0);
  EXPECT_EQ(known.name, L"a.txt");
  EXPECT_EQ(known.parent_xid, project);
  CairnInfo unknown;
  unknown.xid = 987654321;
  unknown.name = L"kept";
  EXPECT_NE(FetchItemInfo(unknown, token), 0);
  EXPECT_EQ(unknown.name, L"kept");
}

// Delete is offered for a selection only when no other user holds the first
// item's lock; the lock is asked off the window thread, so delete stays off
// until the answer is in.
TEST_F(FileViewWndTest, DeleteStaysOffForAFileAnotherUserLocked) {
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  ASSERT_NE(publicRoot, 0u);
  const CairnInfoPtr plan = Import(publicRoot, "plan.doc", "p");
  Import(publicRoot, "memo.doc", "m");
  const std::string alice = fs.Login("alice", "alice123");
  ASSERT_FALSE(alice.empty());
  Json::Value lock;
  lock["token"] = alice;
  lock["xid"] = Json::UInt64(plan->xid);
  lock["status"] = 1;
  ASSERT_EQ(fs.Api("/v1/cairn/lock", lock)["code"].asInt(), 0);

  Open(1, Seams());
  wnd->OnFileViewClick(Shown(L"Public"));
  ASSERT_TRUE(Settle());
  auto select = [&](const std::wstring& name) {
    Select(name);
    wnd->RefreshToolbar();
  };
  select(L"memo.doc");
  EXPECT_FALSE(Enabled(L"btn_delete"));  // until the lock answer arrives
  EXPECT_TRUE(Enabled(L"btn_download"));
  ASSERT_TRUE(PumpUntil([&] { return Enabled(L"btn_delete"); }, 10000));
  select(L"plan.doc");
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(Enabled(L"btn_delete"));
  EXPECT_TRUE(Enabled(L"btn_download"));
}

// All files below a folder: the sub-files listing replaces the views and
// tells the explorer how many came.
TEST_F(FileViewWndTest, SubFilesListTheFilesBelowTheFolder) {
  Recorder explorer(APP_WND_EXPLORER);
  Import(Folder(project, false, "深处"), "c.txt", "c");
  Open(0, Seams());
  bool subFilesMode = false;
  wnd->Control().m_onSubFilesMode = [&](bool on) { subFilesMode = on; };
  wnd->OnFileViewClick(Shown(L"项目"));
  ASSERT_TRUE(Settle());
  DuiLib::TNotifyUI click;
  click.sType = DUI_MSGTYPE_CLICK;
  click.pSender = Control(L"btn_show_sub_file");
  wnd->Notify(click);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->GetListMode(), 1);
  EXPECT_TRUE(subFilesMode);
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"a.txt", L"b.txt", L"c.txt"}));
  EXPECT_EQ(explorer.Count(WM_UM_SUB_FILE_COUNT, 3), 1u);
  // Back in a folder listing the mode ends.
  wnd->OnBtnRefresh();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(wnd->GetListMode(), 0);
  EXPECT_FALSE(subFilesMode);
}

// Ctrl+V pastes only when a paste is possible; Backspace in the search box
// edits the text and leaves the folder alone.
TEST_F(FileViewWndTest, KeysOfTheWindow) {
  bool canPaste = false;
  FileViewWndSeams seams = Seams();
  seams.canPaste = [&] { return canPaste; };
  Open(0, std::move(seams));
  // Whether Ctrl+V left a paste command in the window's queue.
  auto ctrlV = [&] {
    ::SendMessage(wnd->GetHWND(), WM_KEYDOWN, VK_CONTROL, 0);
    ::SendMessage(wnd->GetHWND(), WM_KEYDOWN, 'V', 0);
    ::SendMessage(wnd->GetHWND(), WM_KEYUP, VK_CONTROL, 0);
    MSG msg;
    bool pasted = false;
    while (::PeekMessage(&msg, wnd->GetHWND(), WM_COMMAND, WM_COMMAND, PM_REMOVE))
      pasted = pasted || LOWORD(msg.wParam) == ID_CMD_FILEVIEW_PASTE;
    return pasted;
  };
  EXPECT_FALSE(ctrlV());
  canPaste = true;
  EXPECT_TRUE(ctrlV());
  ::SendMessage(wnd->GetHWND(), WM_KEYDOWN, 'V', 0);  // no Ctrl: no paste
  MSG msg;
  EXPECT_FALSE(::PeekMessage(&msg, wnd->GetHWND(), WM_COMMAND, WM_COMMAND, PM_REMOVE));

  wnd->OnFileViewClick(Shown(L"项目"));
  ASSERT_TRUE(Settle());
  wnd->GetPaintManager().SetFocus(Control(L"search_input"));
  Key(VK_BACK);
  EXPECT_EQ(wnd->CurrentFolder()->xid, project);
  wnd->GetPaintManager().SetFocus(nullptr);
  Key(VK_BACK);
  EXPECT_EQ(wnd->CurrentFolder()->xid, cage);
}

// A listing or search that the server (or a gateway in front of it) refuses
// with a page of its own says so with the status where an empty folder says
// it is empty, in both languages (the pictures are there for a look); the
// next listing that works lists again.
TEST_F(FileViewWndTest, ARefusedListingSaysSoWithItsStatus) {
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../fileview-snapshots";
  std::filesystem::create_directories(out);
  const char* kPage = "<html><head><title>403 Forbidden</title></head><body><center>nginx</center></body></html>";
  for (const char* language : {"zh-cn", "english"}) {
    SCOPED_TRACE(language);
    LoadLanguage(language);
    ASSERT_TRUE(fs.ForceStatusBody("/v2/cairn/dir/cage/page/list", 403, kPage));
    Open(0, Seams());
    EXPECT_TRUE(Names().empty());
    EXPECT_TRUE(Visible(L"emptyLayout"));
    EXPECT_EQ(Control(L"emptytip")->GetText(), FormatStringW(Str(L"STR_TF_HTTP_REFUSED").c_str(), 403));
    wnd->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(wnd->GetHWND(), out + "/listing_refused_" + language + ".png"));

    ASSERT_TRUE(fs.ForceStatusBody(testsupport::kGlobalSearchPath, 451, kPage));
    Control(L"search_input")->SetText(L"notes");
    wnd->OnBtnSearch();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Visible(L"emptyLayout"));
    EXPECT_EQ(Control(L"emptytip")->GetText(), FormatStringW(Str(L"STR_TF_HTTP_REFUSED").c_str(), 451));

    wnd->OnBtnRefresh();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Names(), Root({L"notes.txt", L"报告.docx", L"项目"}));
    EXPECT_EQ(Control(L"emptytip")->GetText(), Str(L"STR_FV_EMPTY_FOLDER"));
    ::DestroyWindow(wnd->GetHWND());
    wnd = nullptr;
    formtest::Pump(nullptr, 20);
  }
  LoadLanguage("zh-cn");
}

// Over HTTPS checked for the server's name, a listing answered with a page
// of the server's own (a gateway's maintenance page, 200 with HTML) says
// that the server is not answering normally where an empty folder says it
// is empty, in both languages (the pictures are there for a look); the
// next listing that works lists again.
class FileViewWndOverTls : public FileViewWndWorld {
 protected:
  FileViewWndOverTls() : FileViewWndWorld(Tls()) {}
  static testsupport::FileServiceOptions Tls() {
    testsupport::FileServiceOptions o;
    o.tls = true;
    return o;
  }
};

TEST_F(FileViewWndOverTls, AListingAnsweredWithTheServersOwnPageSaysTheServerIsNotAnswering) {
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../fileview-snapshots";
  std::filesystem::create_directories(out);
  const char* kPage = "<!DOCTYPE html><html><head><title>Maintenance</title></head><body>Back soon</body></html>";
  for (const char* language : {"zh-cn", "english"}) {
    SCOPED_TRACE(language);
    LoadLanguage(language);
    ASSERT_TRUE(fs.ForceStatusBody("/v2/cairn/dir/cage/page/list", 200, kPage));
    Open(0, Seams());
    EXPECT_TRUE(Names().empty());
    EXPECT_TRUE(Visible(L"emptyLayout"));
    EXPECT_EQ(Control(L"emptytip")->GetText(), Str(L"STR_SERVER_PAGE"));
    wnd->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(wnd->GetHWND(), out + "/listing_server_page_" + language + ".png"));

    wnd->OnBtnRefresh();
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(Names().empty());
    EXPECT_EQ(Control(L"emptytip")->GetText(), Str(L"STR_FV_EMPTY_FOLDER"));
    ::DestroyWindow(wnd->GetHWND());
    wnd = nullptr;
    formtest::Pump(nullptr, 20);
  }
  LoadLanguage("zh-cn");
}

// The personal space and a new folder's row in both languages, for a look.
TEST_F(FileViewWndTest, SnapshotsOfThePersonalSpace) {
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../fileview-snapshots";
  std::filesystem::create_directories(out);
  for (const char* language : {"zh-cn", "english"}) {
    LoadLanguage(language);
    Open(0, Seams());
    wnd->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(wnd->GetHWND(), out + "/personal_space_" + language + ".png"));
    // A new folder's row with its name box.
    wnd->Control().OnNewFolderCommand();
    wnd->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(wnd->GetHWND(), out + "/new_folder_" + language + ".png"));
    // Search results: the tool bar's buttons drawn off.
    wnd->GetPaintManager().FindControl(L"search_input")->SetText(L"notes");
    wnd->OnBtnSearch();
    ASSERT_TRUE(Settle());
    wnd->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(wnd->GetHWND(), out + "/search_results_" + language + ".png"));
    ::DestroyWindow(wnd->GetHWND());
    wnd = nullptr;
    formtest::Pump(nullptr, 20);
  }
  LoadLanguage("zh-cn");
}

}  // namespace
}  // namespace fileviewtest
