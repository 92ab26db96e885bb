// The file-view control against the stand-in through the real services: its
// item operations, batch delete, listings and search through Keeperd, and its
// transfer and edit requests through Shuttled, Draftwatch and Ledgerd. The
// answers come back as the owner window's posted records.
#include "FileViewControlWorld.h"

#include "FileIconStyle.h"
#include "FileViewControl.h"
#include "FileViewNames.h"
#include "GcContainer.h"
#include "SpaceRoots.h"
#include "StringHelper.h"
#include "ui/UIResource.h"

namespace fileviewtest {
namespace {

class FileViewControlTest : public FileViewControlWorld {
 protected:
  // The function names of the answer records, in the order posted.
  std::vector<std::string> Answers() {
    std::vector<std::string> out;
    for (auto& p : owner.Of(WM_UM_ASYNC_CALL_DONE)) out.push_back(p.record->function);
    return out;
  }
};

// Every item command: the request Keeperd gets, the server's state after it,
// and the answer record the window gets, strictly in the order given.
TEST_F(FileViewControlTest, ItemCommandsRunInOrderAndPostTheirAnswers) {
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  ASSERT_NE(publicRoot, 0u);
  CairnInfoPtr renamed = Import(cage, "old name.txt", "a");
  renamed->subscribe = 1;  // as the window shows it: the answer must carry it back
  auto missing = std::make_shared<CairnInfo>(*renamed);
  missing->xid = 987654321;
  CairnInfoPtr companyFile = Import(publicRoot, "plan.doc", "p");
  auto publicFolder = Record(Info(publicRoot));
  CairnInfoPtr gone1 = Import(cage, "gone 1.txt", "1");
  CairnInfoPtr gone2 = Import(cage, "gone 2.txt", "2");

  control->OnRenameItem(renamed, L"新名字.txt");
  control->OnRenameItem(missing, L"x.txt");
  control->OnNewFolder(true, publicFolder, L"季度");
  control->subcribe_msg(publicFolder);
  control->unsubscribe_msg(publicFolder);
  control->change_lock_state(companyFile);
  auto locked = std::make_shared<CairnInfo>(*companyFile);
  locked->locked = 1;
  control->change_lock_state(locked);
  auto odd = std::make_shared<CairnInfo>(*companyFile);
  odd->locked = 2;
  control->change_lock_state(odd);  // neither locked nor unlocked: nothing
  control->QueryRootCreateLimit();
  control->DeleteItem(gone1);
  control->DeleteItem(gone2);
  ASSERT_TRUE(owner.PumpFor(WM_UM_ASYNC_CALL_DONE, 10));
  owner.Settle();

  EXPECT_EQ(Answers(), (std::vector<std::string>{"cairn_rename", "cairn_rename", "cairn_create_dir", "folder_subscribe",
                                                 "folder_unsubscribe", "file_lock", "file_unlock",
                                                 "get_root_create_limit_info", "cairn_delete", "cairn_delete"}));
  const auto calls = channel.Calls();
  ASSERT_EQ(calls.size(), 10u);
  struct Expect {
    const char* func;
    const char* data;  // the request's "data" (the token checked apart)
  } expects[] = {
      {"cairn_rename", R"({"xid":%R,"is_share":false,"name":"新名字.txt"})"},
      {"cairn_rename", R"({"xid":987654321,"is_share":false,"name":"x.txt"})"},
      {"cairn_create_dir", R"({"xid":%P,"is_share":true,"name":"季度"})"},
      {"folder_subscribe", R"({"xid":%P,"token":"%T"})"},
      {"folder_unsubscribe", R"({"xid":%P,"token":"%T"})"},
      {"file_lock", R"({"xid":%C,"token":"%T"})"},
      {"file_unlock", R"({"xid":%C,"token":"%T"})"},
      {"get_root_create_limit_info", R"({"user_xid":%U})"},
      {"cairn_delete", R"({"xid":%1,"is_share":false})"},
      {"cairn_delete", R"({"xid":%2,"is_share":false})"},
  };
  auto fill = [&](std::string text) {
    auto put = [&](const std::string& key, const std::string& value) {
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), value);
    };
    put("%R", std::to_string(renamed->xid));
    put("%P", std::to_string(publicRoot));
    put("%C", std::to_string(companyFile->xid));
    put("%U", std::to_string(me));
    put("%1", std::to_string(gone1->xid));
    put("%2", std::to_string(gone2->xid));
    put("%T", token);
    return Parse(text);
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].service, FileViewService::Daemon);
    EXPECT_EQ(calls[i].func, expects[i].func);
    EXPECT_EQ(calls[i].data, fill(expects[i].data)) << expects[i].func;
    EXPECT_EQ(calls[i].timeout, 60);
    if (i > 0) {
      EXPECT_GE(calls[i].sent, calls[i - 1].answered) << "a request went before the answer of the one before";
    }
  }

  const auto records = owner.Of(WM_UM_ASYNC_CALL_DONE);
  // A successful rename carries the item's flags; a failed one the server's data only.
  EXPECT_EQ(records[0].record->code, 0);
  EXPECT_EQ(records[0].record->data["subscribe"].asInt(), 1);
  EXPECT_EQ(records[0].record->data["locked"].asInt(), 0);
  EXPECT_EQ(Info(renamed->xid)["name"].asString(), "新名字.txt");
  // The answer names no item: the renamed one comes with it, new name and all.
  ASSERT_EQ(records[0].record->items.size(), 1u);
  EXPECT_EQ(records[0].record->items[0]->xid, renamed->xid);
  EXPECT_EQ(records[0].record->items[0]->name, L"新名字.txt");
  EXPECT_NE(records[1].record->code, 0);
  EXPECT_FALSE(records[1].record->data.isMember("subscribe"));
  // The new folder's answer names it.
  EXPECT_EQ(records[2].record->code, 0);
  EXPECT_EQ(records[2].record->data["name"].asString(), "季度");
  EXPECT_FALSE(Child(publicRoot, "季度", 1).isNull());
  // Subscribe to unlock: each answer holds the item it was about.
  for (int i = 3; i <= 6; ++i) {
    EXPECT_EQ(records[i].record->code, 0) << records[i].record->function;
    ASSERT_EQ(records[i].record->items.size(), 1u);
  }
  EXPECT_EQ(records[3].record->items[0]->xid, publicRoot);
  EXPECT_EQ(records[5].record->items[0]->xid, companyFile->xid);
  EXPECT_EQ(Info(companyFile->xid)["locked"].asInt(), 0);  // locked, then unlocked
  EXPECT_EQ(Info(publicRoot)["subscribe"].asInt(), 0);
  // demo is a super user: he may make public roots.
  EXPECT_EQ(records[7].record->code, 0);
  EXPECT_TRUE(records[7].record->data["enable"].asBool()) << records[7].record->data;
  // The deletes: both gone, each answer naming its own item.
  EXPECT_EQ(records[8].record->code, 0);
  EXPECT_EQ(records[8].record->items.at(0)->xid, gone1->xid);
  EXPECT_EQ(records[9].record->items.at(0)->xid, gone2->xid);
  EXPECT_TRUE(Info(gone1->xid).isNull() || Info(gone1->xid)["status"].asInt() != 0);
}

// 2 001 items go in chunks of 1 000, 999 and 2 (never a chunk of one),
// between a load-begin and a load-end; every chunk's answer is posted.
TEST_F(FileViewControlTest, BatchDeleteCutsTheSelectionIntoChunks) {
  const uint64_t folder = Folder(cage, false, "many");
  ImportMany(folder, "f", 2001);
  std::vector<CairnInfoPtr> items;
  for (const Json::Value& i : Children(folder, false)) items.push_back(Record(i));
  ASSERT_EQ(items.size(), 2001u);
  auto shown = Record(Info(folder));
  control->SetCurrentFolder(shown);
  control->DeleteItems(items);
  ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1, seconds(120)));
  owner.Settle();

  std::vector<size_t> sizes;
  for (auto& c : channel.Calls("cairn_batch_delete")) {
    sizes.push_back(c.data["xids"].size());
    EXPECT_EQ(c.timeout, 1200000);
    EXPECT_EQ(c.data["is_share"], Json::Value(false));
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1000, 999, 2}));
  EXPECT_EQ(owner.Sequence(), (std::vector<UINT>{WM_UM_LIST_LOAD_BEGIN, WM_UM_ASYNC_CALL_DONE, WM_UM_ASYNC_CALL_DONE,
                                                 WM_UM_ASYNC_CALL_DONE, WM_UM_LIST_LOAD_END}));
  for (auto& p : owner.Of(WM_UM_ASYNC_CALL_DONE)) EXPECT_EQ(p.record->code, 0) << p.record->data;
  EXPECT_EQ(owner.Of(WM_UM_ASYNC_CALL_DONE)[1].record->items.size(), 999u);
  EXPECT_TRUE(Children(folder, false).empty());

  // The other counts the rule names (unknown ids: only the chunks matter here).
  struct Case {
    size_t count;
    std::vector<size_t> chunks;
  } cases[] = {{1001, {999, 2}}, {2000, {1000, 1000}}, {1, {1}}};
  for (const Case& c : cases) {
    channel.Clear();
    owner.Clear();
    std::vector<CairnInfoPtr> ghosts;
    for (size_t i = 0; i < c.count; ++i) {
      auto g = std::make_shared<CairnInfo>();
      g->xid = 900000000 + i;
      ghosts.push_back(g);
    }
    control->DeleteItems(ghosts);
    ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1, seconds(120)));
    std::vector<size_t> got;
    for (auto& call : channel.Calls("cairn_batch_delete")) got.push_back(call.data["xids"].size());
    EXPECT_EQ(got, c.chunks) << c.count;
  }

  // Without a current folder (the window went elsewhere) nothing is queued.
  channel.Clear();
  shown.reset();
  control->DeleteItems(items);
  owner.Settle();
  EXPECT_TRUE(channel.Calls().empty());
}

// A folder of 150 files is listed in two pages (page_list, then
// page_list_continue with the first page's cursor); the same in the company
// space, where the public roots come in their own loop; a failing page ends
// its loop after being posted.
TEST_F(FileViewControlTest, FolderListingsArePagedToTheirEnd) {
  const uint64_t personal = Folder(cage, false, "reports");
  ImportMany(personal, "report ", 150);
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  const uint64_t company = Folder(publicRoot, true, "共享报告");
  ImportMany(company, "c", 101);

  struct Case {
    uint64_t folder;
    bool inCompany;
    size_t count;
    std::vector<size_t> pages;
  } cases[] = {{personal, false, 150, {100, 50}}, {company, true, 101, {100, 1}}};
  for (const Case& c : cases) {
    channel.Clear();
    owner.Clear();
    control->PostTask(L"test",
                      [&] { control->LoadFolderPages(WindowAnswer(owner.hwnd()), c.folder, c.inCompany, 1, 1); });
    ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1));
    std::vector<UINT> expected{WM_UM_LIST_LOAD_BEGIN};
    expected.insert(expected.end(), c.pages.size(), WM_UM_FILEVIEW_PAGE);
    expected.push_back(WM_UM_LIST_LOAD_END);
    EXPECT_EQ(owner.Sequence(), expected);
    std::vector<size_t> sizes;
    std::set<std::string> names;
    for (auto& p : owner.Of(WM_UM_FILEVIEW_PAGE)) {
      EXPECT_EQ(p.record->code, 0);
      ASSERT_TRUE(p.record->data.isArray());  // the page's "result"
      sizes.push_back(p.record->data.size());
      for (const auto& item : p.record->data) {
        CairnInfo r;
        ASSERT_TRUE(ReadCairnInfo(item, r));
        names.insert(WideToUtf8(r.name));
        EXPECT_EQ(r.is_share, c.inCompany ? 1 : 0);
      }
    }
    EXPECT_EQ(sizes, c.pages);
    EXPECT_EQ(names.size(), c.count);
    const auto calls = channel.Calls();
    ASSERT_EQ(calls.size(), c.pages.size());
    EXPECT_EQ(calls[0].func, "page_list");
    EXPECT_FALSE(calls[0].data.isMember("cursor"));
    EXPECT_EQ(calls[0].data["is_share"], Json::Value(c.inCompany));
    EXPECT_EQ(calls[0].data["xid"].asUInt64(), c.folder);
    EXPECT_EQ(calls[1].func, "page_list_continue");
    // The cursor goes back as the text the page gave.
    EXPECT_EQ(calls[1].data["cursor"], Parse(calls[0].answer)["data"]["cursor"]);
    EXPECT_TRUE(calls[1].data["cursor"].isString());
    EXPECT_EQ(owner.Of(WM_UM_FILEVIEW_PAGE)[1].record->function, "page_list_continue");
    intptr_t flag = -1;
    GetGcContainer()->GetNumber(c.inCompany ? GC_ID_SHARE_OP_RUNNING : GC_ID_PRIVATE_OP_RUNNING, flag);
    EXPECT_EQ(flag, 0);
  }

  // The public roots: their own names, then the end and the roots' own signal.
  owner.Clear();
  channel.Clear();
  control->PostTask(L"test", [&] { control->LoadCompanyRoots(WindowAnswer(owner.hwnd()), 1, 1); });
  ASSERT_TRUE(owner.PumpFor(WM_UM_ROOT_LIST_LOADED, 1));
  EXPECT_EQ(owner.Sequence(), (std::vector<UINT>{WM_UM_LIST_LOAD_BEGIN, WM_UM_FILEVIEW_PAGE, WM_UM_LIST_LOAD_END,
                                                 WM_UM_ROOT_LIST_LOADED}));
  EXPECT_EQ(channel.Calls().at(0).func, "share_root_list");
  std::set<std::string> roots;
  for (const auto& item : owner.Of(WM_UM_FILEVIEW_PAGE)[0].record->data) roots.insert(item["name"].asString());
  EXPECT_TRUE(roots.count("Public") && roots.count("Board"));

  // The second page fails: it is still posted, with its code, and ends the loop.
  ASSERT_TRUE(fs.ForceCode("/v2/cairn/dir/cage/page/list/continue", 4001));
  owner.Clear();
  control->PostTask(L"test", [&] { control->LoadFolderPages(WindowAnswer(owner.hwnd()), personal, false, 1, 1); });
  ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1));
  const auto pages = owner.Of(WM_UM_FILEVIEW_PAGE);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].record->code, 0);
  EXPECT_NE(pages[1].record->code, 0);
  EXPECT_EQ(pages[1].record->function, "page_list_continue");

  // The session is ending: the loop stops quietly, still ending its load.
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 1);
  owner.Clear();
  control->PostTask(L"test", [&] { control->LoadFolderPages(WindowAnswer(owner.hwnd()), personal, false, 1, 1); });
  ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1));
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 0);
  EXPECT_EQ(owner.Sequence(), (std::vector<UINT>{WM_UM_LIST_LOAD_BEGIN, WM_UM_LIST_LOAD_END}));
  intptr_t flag = -1;
  GetGcContainer()->GetNumber(GC_ID_PRIVATE_OP_RUNNING, flag);
  EXPECT_EQ(flag, 0);
}

// A listing asks for a page only once the window has taken the page before:
// a window that is slow to show pages (a large folder) never holds more than
// the page it shows and the one fetched meanwhile.
TEST_F(FileViewControlTest, AListingWaitsForTheWindowToTakeEachPage) {
  const uint64_t folder = Folder(cage, false, "slow window");
  ImportMany(folder, "f", 350);
  control->PostTask(L"test", [&] { control->LoadFolderPages(WindowAnswer(owner.hwnd()), folder, false, 1, 1); });
  // The first page waits in the window's queue, untaken: no second request.
  MSG msg;
  const auto until = steady_clock::now() + seconds(30);
  while (!::PeekMessage(&msg, owner.hwnd(), WM_UM_FILEVIEW_PAGE, WM_UM_FILEVIEW_PAGE, PM_NOREMOVE) &&
         steady_clock::now() < until)
    ::WaitMessageTimeout(20);
  ASSERT_EQ(channel.Calls().size(), 1u);
  std::this_thread::sleep_for(milliseconds(300));  // time enough for a request that should not come
  EXPECT_EQ(channel.Calls().size(), 1u) << "the next page was asked for before the window took this one";

  ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1));
  const auto pages = owner.Of(WM_UM_FILEVIEW_PAGE);
  const auto calls = channel.Calls();
  ASSERT_EQ(pages.size(), 4u);
  ASSERT_EQ(calls.size(), 4u);
  for (size_t k = 1; k < calls.size(); ++k)
    EXPECT_GE(calls[k].sent, pages[k - 1].taken)
        << "request " << k << " went out before page " << k - 1 << " was taken";
}

// A search of 151 hits comes in two pages of 100 and 51 (the hits of a page
// are what counts); a keyword text with two blanks gives two words.
TEST_F(FileViewControlTest, SearchPagesByTheHitsItRead) {
  const uint64_t folder = Folder(cage, false, "search");
  ImportMany(folder, "needle ", 151);
  control->PostTask(L"test", [&] { control->SearchAll(WindowAnswer(owner.hwnd()), L"NEEDLE", false, 1, 1); });
  ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1));
  EXPECT_EQ(owner.Sequence(), (std::vector<UINT>{WM_UM_LIST_LOAD_BEGIN, WM_UM_ASYNC_CALL_DONE, WM_UM_ASYNC_CALL_DONE,
                                                 WM_UM_LIST_LOAD_END}));
  const auto calls = channel.Calls("gloabal_content_search");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].data["start"].asInt(), 0);
  EXPECT_EQ(calls[1].data["start"].asInt(), 100);
  EXPECT_EQ(calls[0].data["offset"].asInt(), 100);
  EXPECT_EQ(calls[0].data["xmime"].asInt(), -1);
  EXPECT_EQ(calls[0].data["isShare"], Json::Value(false));
  EXPECT_EQ(calls[0].data["name"].asString(), "NEEDLE");
  std::vector<size_t> hits;
  for (auto& p : owner.Of(WM_UM_ASYNC_CALL_DONE)) {
    EXPECT_EQ(p.record->function, "gloabal_content_search");
    hits.push_back(SearchRecords(p.record->data).size());
  }
  EXPECT_EQ(hits, (std::vector<size_t>{100, 51}));
  CairnInfo first;
  ASSERT_TRUE(ReadCairnInfo(SearchRecords(owner.Of(WM_UM_ASYNC_CALL_DONE)[0].record->data)[0], first));
  EXPECT_EQ(first.match_count, 1);
  EXPECT_NE(first.highlight_name.find(L"<em>needle</em>"), std::wstring::npos);
}

// The program's search through Keeperd lists the longest honest pages: 100
// hits of names of some 250 characters named three times each, from
// encoders that escape the highlight markup, and every character outside
// ASCII as well.
TEST_F(FileViewControlTest, TheLongestHonestSearchPagesList) {
  const uint64_t folder = Folder(cage, false, "long");  // no keyword in it: it would be the first hit
  for (const auto& search : testsupport::LongNameSearches()) {
    SCOPED_TRACE(search.what);
    ASSERT_TRUE(fs.PrepareLongNameSearch(folder, search));
    owner.Clear();
    control->PostTask(L"test",
                      [&] { control->SearchAll(WindowAnswer(owner.hwnd()), Utf8ToWide(search.keyword), false, 1, 1); });
    ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1));
    const auto pages = owner.Of(WM_UM_ASYNC_CALL_DONE);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages[0].record->code, 0);
    const Json::Value& hits = SearchRecords(pages[0].record->data);
    ASSERT_EQ(hits.size(), 100u);
    CairnInfo first;
    ASSERT_TRUE(ReadCairnInfo(hits[0], first));
    EXPECT_EQ(WideToUtf8(first.name).rfind(search.prefix, 0), 0u);
    EXPECT_NE(first.highlight_name.find(L"<em>" + Utf8ToWide(search.keyword)), std::wstring::npos);
  }
}

// The files below a folder, page by page: 520 files in a sub-folder make a
// page of 500 and one of 20; page 0 asked again asks the server again; with
// the order -1 the records come reversed.
TEST_F(FileViewControlTest, SubFilePagesFollowTheCursorsOfTheirBatches) {
  const uint64_t top = Folder(cage, false, "tree");
  const uint64_t sub = Folder(top, false, "sub");
  ImportMany(sub, "s", 520);
  auto folder = Record(Info(top));
  auto load = [&](int page, int order) {
    owner.Clear();
    control->PostTask(L"test", [&, page, order] { control->LoadSubFilePage(folder, page, 1, order); });
    EXPECT_TRUE(owner.PumpFor(WM_UM_SUB_FILES, 1));
    auto got = owner.Of(WM_UM_SUB_FILES);
    return got.empty() ? std::vector<CairnInfoPtr>() : *got[0].subFiles;
  };
  auto names = [](const std::vector<CairnInfoPtr>& v) {
    std::vector<std::string> out;
    for (auto& r : v) out.push_back(WideToUtf8(r->name));
    return out;
  };
  const auto page0 = load(0, 1);
  EXPECT_EQ(page0.size(), 500u);
  const size_t requests = channel.Calls("cairn_get_sub_items").size();
  const auto page1 = load(1, 1);
  EXPECT_EQ(page1.size(), 20u);
  EXPECT_EQ(page1.front()->name > page0.back()->name, true);
  for (auto& c : channel.Calls("cairn_get_sub_items")) {
    EXPECT_TRUE(c.data["cursor"].isString());
    EXPECT_EQ(c.data["cursor"].asString().find('\n'), std::string::npos);  // the value, not its JSON text
  }
  channel.Clear();
  EXPECT_EQ(names(load(0, 1)), names(page0));
  EXPECT_EQ(channel.Calls("cairn_get_sub_items").size(), requests);  // asked again, not from a cache
  // A page seen before is asked with the cursors that made it.
  channel.Clear();
  EXPECT_EQ(names(load(1, 1)), names(page1));
  // Descending: the server's order, reversed.
  auto desc = names(load(0, -1));
  ASSERT_EQ(desc.size(), 500u);
  EXPECT_TRUE(std::is_sorted(desc.begin(), desc.end()));
  EXPECT_EQ(desc.back(), "s99.txt");  // the greatest name of all (by the server's case-insensitive order)
  // No folder: an empty page.
  folder.reset();
  EXPECT_TRUE(load(0, 1).empty());
}

// A download, an upload of a file and of a folder, an edit and a preview
// reach their services and are carried out; a name that cannot be a local
// file name is refused before anything is sent.
TEST_F(FileViewControlTest, TransferAndEditRequestsReachTheirServices) {
  const FileViewSession session = CurrentFileViewSession();
  const uint64_t dlFolder = Folder(cage, false, "资料");
  Import(dlFolder, "inside.txt", "inside");
  CairnInfoPtr file = Import(cage, "季度报告.txt", "report bytes");
  const std::string target = home.file("chosen");
  std::filesystem::create_directories(target);
  std::vector<CairnInfoPtr> refused;
  EXPECT_EQ(CFileViewControl::DownloadItemsTo(target, {file}, {Record(Info(dlFolder))}, session, &refused, channel), 0);
  EXPECT_TRUE(refused.empty());
  const auto files = channel.Calls("downloadFiles");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].service, FileViewService::Transfer);
  const Json::Value& row = files[0].data[0];
  EXPECT_EQ(row["XID"].asUInt64(), file->xid);
  EXPECT_EQ(row["NAME"].asString(), "季度报告.txt");
  EXPECT_EQ(row["PATH"].asString(), target);
  EXPECT_EQ(row["P_XID"].asUInt64(), cage);
  EXPECT_EQ(row["FILE_SIZE"].asUInt64(), 12u);
  EXPECT_EQ(row["VERSION"].asInt64(), file->file_version);
  EXPECT_NEAR(static_cast<double>(row["CTIME"].asUInt64()), static_cast<double>(time(nullptr)), 60);
  const auto folders = channel.Calls("downloadFolders");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].data[0]["CTIME"].asUInt64(), Info(dlFolder)["ctime"].asUInt64());  // the folder's own time
  EXPECT_EQ(folders[0].data[0]["LOCAL_PATH"].asString(), target);
  EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadAll(target + "/季度报告.txt") == "report bytes"; }, seconds(60)));
  EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadAll(target + "/资料/inside.txt") == "inside"; }, seconds(60)));

  // Empty lists send nothing; an unsafe name is refused with 9 and not sent.
  channel.Clear();
  // Names that leave the folder, disguise their extension, hold a control
  // character or are only blanks.
  for (const std::wstring& name : {std::wstring(L"../../.bashrc"), std::wstring(L"\u202Etxt.exe"), std::wstring(L" "),
                                   std::wstring(L"evil.exe\0.txt", 13)}) {
    SCOPED_TRACE(WideToUtf8(name));
    auto evil = std::make_shared<CairnInfo>(*file);
    evil->name = name;
    refused.clear();
    EXPECT_EQ(CFileViewControl::DownloadItemsTo(target, {evil}, {}, session, &refused, channel), kUnsafeItemName);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]->xid, file->xid);
    EXPECT_EQ(CFileViewControl::AsyncDownloadEdit(*evil, true, false, channel), kUnsafeItemName);
  }
  EXPECT_TRUE(channel.Calls().empty());

  // Uploads: a file and a folder into the personal root.
  const std::string local = home.file("local");
  std::filesystem::create_directories(local + "/上传目录");
  testsupport::WriteAll(local + "/up.txt", "uploaded");
  testsupport::WriteAll(local + "/上传目录/in.txt", "in");
  EXPECT_EQ(CFileViewControl::UploadFiles({local + "/up.txt"}, ItemId(cage), SpaceKind::Personal, channel), 0);
  const auto up = channel.Calls("uploadFiles");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].data[0]["NAME"].asString(), "up.txt");
  EXPECT_EQ(up[0].data[0]["FILE_SIZE"].asUInt64(), 8u);
  EXPECT_EQ(CFileViewControl::UploadFolders({local + "/上传目录"}, SpaceKind::Personal, ItemId(cage), channel), 0);
  EXPECT_EQ(channel.Calls("uploadFolders").at(0).data[0]["p_xid"].asUInt64(), cage);
  EXPECT_TRUE(WaitUntil([&] { return Child(cage, "up.txt", 0)["xsize"].asUInt64() == 8; }, seconds(60)));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const Json::Value dir = Child(cage, "上传目录", 1);
        return !dir.isNull() && !Child(dir["xid"].asUInt64(), "in.txt", 0).isNull();
      },
      seconds(60)));

  // An edit: Draftwatch downloads the newest version and opens it; its
  // record then names the working copy, until that copy is gone.
  CairnInfoPtr doc = Import(cage, "edit me.txt", "edit");
  EXPECT_EQ(CFileViewControl::AsyncDownloadEdit(*doc, true, false, channel), 0);
  const auto edit = channel.Calls("online_edit_download_file");
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(edit[0].service, FileViewService::Editor);
  EXPECT_EQ(edit[0].data["file_version"].asInt64(), -1);
  EXPECT_EQ(edit[0].data["IsNeedUnlock"], Json::Value(true));
  EXPECT_EQ(edit[0].data["IsUseLocalFile"], Json::Value(false));
  EXPECT_EQ(edit[0].data["role"].asInt64(), doc->role_mask);
  ASSERT_TRUE(WaitUntil([&] { return !ui.Named("online_edit_status_change").empty(); }, seconds(60)));
  const Json::Value status = ui.Named("online_edit_status_change").back();
  EXPECT_EQ(status["Code"].asInt(), 0);
  const std::string working = status["FilePathName"].asString();
  EXPECT_EQ(testsupport::ReadAll(working), "edit");
  EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadAll(opened).find(working) != std::string::npos; }));
  int64_t version = 0;
  bool lockedByMe = false;
  CairnInfo record;
  ASSERT_TRUE(WaitUntil(
      [&] { return CFileViewControl::GetOnlineEditRecord(doc->xid, version, lockedByMe, record, session, channel); }));
  EXPECT_EQ(record.xid, doc->xid);
  EXPECT_EQ(record.name, L"edit me.txt");
  EXPECT_EQ(channel.Calls("getFromOnlineEditFile").back().data["file_xid"].asInt64(), static_cast<int64_t>(doc->xid));
  // The working copy is gone: no record, and the server is not asked.
  const int64_t infoBefore = fs.Counter("/v1/cairn/info");
  std::filesystem::remove(working);
  EXPECT_FALSE(CFileViewControl::GetOnlineEditRecord(doc->xid, version, lockedByMe, record, session, channel));
  EXPECT_EQ(fs.Counter("/v1/cairn/info"), infoBefore);

  // A preview: its own request, a read-only copy, opened.
  CairnInfoPtr look = Import(cage, "look.txt", "preview me");
  look->file_version = 5;
  EXPECT_EQ(CFileViewControl::AsyncDownloadPreview(*look, channel), 0);
  EXPECT_EQ(channel.Calls("online_edit_preview_download_file").at(0).data["file_version"].asInt64(), -1);
  const std::string preview = home.path() + "Data/preview/" + std::to_string(look->xid) + "/look.txt";
  EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadAll(preview) == "preview me"; }, seconds(60)));
  EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadAll(opened).find(preview) != std::string::npos; }));
}

// The views as the control sees them: a selection to hand out, and what the
// control asked of them.
class SelectionView : public IFileViewUI {
 public:
  std::vector<CairnInfoPtr> selected;
  std::vector<std::pair<uint64_t, int>> inserted;  // xid, index
  int newFolderRequests = 0;

  void RemoveAllItems(bool) override {}
  void AddItem(const CairnInfoPtr&) override {}
  void GetSelectedFilesAndFolders(std::vector<FileItemInfo>& files, std::vector<FileItemInfo>& folders) override {
    for (auto& i : selected) (i->is_folder ? folders : files).push_back({i, 1});
  }
  void GetSelectedItems(std::vector<FileItemInfo>& items) override {
    for (auto& i : selected) items.push_back({i, 1});
  }
  bool IsItemControl(DuiLib::CControlUI*) override { return false; }
  void SetSortState(int, bool) override {}
  void RemoveItem(const CairnInfoPtr&) override {}
  int AddOrUpdateItem(const CairnInfoPtr&, bool) override { return 0; }
  void InsertItemAt(const CairnInfoPtr& item, int index) override { inserted.emplace_back(item->xid, index); }
  int PlaceItem(const CairnInfoPtr&, int, bool) override { return 0; }
  int UpdateItem(const CairnInfoPtr&) override { return -1; }
  void CreateNewFolderItem(const CairnInfoPtr&) override { ++newFolderRequests; }
  void InsertNamedFolder(const CairnInfoPtr&, const std::wstring&) override {}
  void EnterEditMode(int) override {}
  bool HasOtherItemNamed(const CairnInfoPtr&, const std::wstring&) override { return false; }
  void FocusView() override {}
  bool IsEmpty() override { return selected.empty(); }
  void ShowHoverButtons(DuiLib::CControlUI*, bool) override {}
  void ToggleCheckAll() override {}
  void AppendItem(const CairnInfoPtr&, const std::set<std::wstring>&) override {}
  int GetItemCount() override { return 0; }
  CairnInfoPtr GetItemAt(int) override { return nullptr; }
  void SelectItem(int) override {}
  void RequestMissingThumbnails() override {}
  DuiLib::CControlUI* GetViewControl() override { return nullptr; }
};

// The window-thread commands: a delete only after the user confirmed it
// (one item and several have their own question), a new folder at the
// company root as a public root made on the server, elsewhere in the view,
// and a download to the desktop.
TEST_F(FileViewControlTest, WindowCommandsAskTheUserAndActOnTheSelection) {
  DuiLib::CStringResourceUI::Clear();
  DuiLib::CStringResourceUI::LoadFromString(
      testsupport::ReadAll(std::string(CORVANTA_SOURCE_DIR) + "/client/skin/english/strings.xml"));
  std::vector<std::pair<std::wstring, int>> asked;
  int answer = 2;  // Cancel
  CFileViewControl::Seams seams;
  seams.messageBox = [&](const std::wstring& text, HWND, const std::wstring&, int type) {
    asked.emplace_back(text, type);
    return answer;
  };
  std::wstring wizardName;
  seams.publicRootWizard = [&](HWND, const CairnInfoPtr& root, const std::wstring&, ShareSettingResult& result) {
    EXPECT_EQ(root->xid, share);
    result.name = "新的根";
    result.description = "desc";
    result.selection = Json::Value(Json::arrayValue);
    return true;
  };
  control = std::make_unique<CFileViewControl>(channel, seams);
  SelectionView list, icons;
  control->Init(&icons, nullptr, owner.hwnd(), &list);
  const uint64_t folder = Folder(cage, false, "cmd");
  auto shown = Record(Info(folder));
  control->SetCurrentFolder(shown);
  CairnInfoPtr a = Import(folder, "a.txt", "a");
  CairnInfoPtr b = Import(folder, "b.txt", "b");

  list.selected = {a};
  control->OnDeleteSelected();  // Cancel
  answer = 1;
  control->OnDeleteSelected();  // OK
  ASSERT_TRUE(owner.PumpFor(WM_UM_ASYNC_CALL_DONE, 1));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, L"Delete the file \"a.txt\"?");
  EXPECT_EQ(asked[0].second, 33);
  EXPECT_EQ(channel.Calls("cairn_delete").size(), 1u);
  list.selected = {b, Record(Info(folder))};
  list.selected[1]->name = L"<b>x</b>";  // shown as text by the message box
  control->OnDeleteSelected();
  ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1));
  EXPECT_EQ(asked.back().first, L"Delete \"b.txt\" and the other items (2 in all)?");
  ASSERT_EQ(channel.Calls("cairn_batch_delete").size(), 1u);
  EXPECT_EQ(channel.Calls("cairn_batch_delete")[0].data["xids"].size(), 2u);

  // Download to the desktop: the selection's files and folders.
  const std::string desktop = home.file("Desktop");
  std::filesystem::create_directories(desktop);
  ::setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
  CairnInfoPtr c = Import(cage, "c.txt", "ccc");
  list.selected = {c};
  EXPECT_TRUE(control->OnDownloadTo(true));
  EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadAll(desktop + "/c.txt") == "ccc"; }, seconds(60)));
  EXPECT_EQ(channel.Calls("downloadFiles").at(0).data[0]["PATH"].asString(), desktop);
  ::unsetenv("XDG_DESKTOP_DIR");

  // A new folder in a personal folder: the view starts one in edit mode.
  control->OnNewFolderCommand();
  EXPECT_EQ(list.newFolderRequests, 1);
  // At the company root: the wizard, then a public root made on the server
  // on the pool, whose answer the owner hands back: the new root to show.
  auto companyRoot = std::make_shared<CairnInfo>();
  FillShareSpaceRootInfo(*companyRoot);
  control->SetCurrentFolder(companyRoot);
  auto answerRoot = [&](size_t n) -> CairnInfoPtr {
    if (!owner.PumpFor(WM_UM_PUBLIC_ROOT_MADE, n)) return nullptr;
    return control->OnPublicRootMade(*owner.Of(WM_UM_PUBLIC_ROOT_MADE)[n - 1].publicRoot);
  };
  control->OnNewFolderCommand();
  const CairnInfoPtr root = answerRoot(1);
  const Json::Value made = Child(share, "新的根", 1);
  ASSERT_FALSE(made.isNull());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->xid, made["xid"].asUInt64());
  EXPECT_EQ(root->name, L"新的根");
  EXPECT_EQ(root->is_share, 1);
  EXPECT_EQ(root->role_level, 6);
  EXPECT_EQ(list.newFolderRequests, 1);
  // The server refuses (the user is barred from making roots): a message, nothing added.
  Json::Value bar;
  bar["action"] = "root_blacklist";
  bar["login"] = "demo";
  bar["on"] = true;
  fs.Hook(bar);
  control->OnNewFolderCommand();
  EXPECT_EQ(answerRoot(2), nullptr);
  EXPECT_NE(asked.back().first.find(L"Could not create the public folder: "), std::wstring::npos);
  EXPECT_EQ(asked.back().second, 64);
}

// Keeperd is gone: the operation's answer still reaches the window, with -1.
TEST_F(FileViewControlTest, AServiceThatIsNotRunningGivesCodeMinusOne) {
  CairnInfoPtr file = Import(cage, "x.txt", "x");
  services.front()->Kill();  // Keeperd
  services.front()->Wait(seconds(10));
  control->DeleteItem(file);
  ASSERT_TRUE(owner.PumpFor(WM_UM_ASYNC_CALL_DONE, 1, seconds(90)));
  EXPECT_EQ(owner.Of(WM_UM_ASYNC_CALL_DONE)[0].record->code, -1);
  EXPECT_EQ(owner.Of(WM_UM_ASYNC_CALL_DONE)[0].record->function, "cairn_delete");
  services.erase(services.begin());
}

}  // namespace
}  // namespace fileviewtest
