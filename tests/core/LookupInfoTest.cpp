// Lookups by name, the download report, the folder listing, item details,
// ancestors and version history against the stand-in file service.
#include <sqlite3.h>

#include "OperationsTestSupport.h"
#include "TestData.h"
#include "operations/FolderInfo.h"
#include "operations/ItemLookup.h"

namespace {

using namespace std::chrono_literals;
using opstest::Operations;
using opstest::SpaceOperations;
// Runs the lookup, listing, detail and history requests against a live service, mostly on folders
// and files that the test itself has just created. Tests on LookupSpace run once for each value of
// Share(), so the same expectations must hold in both spaces; tests on Operations run once and
// often force an answer or code to reach a special case. Beyond return values, some tests check
// what a request leaves behind, in the log or, through QueryOne, in the service's database.
// Request objects and output variables are reused within a test on purpose, so the order of calls
// matters: a later check may depend on what the earlier call left there.
class LookupSpace : public SpaceOperations {};

// One column of the first row of a query on the stand-in's database; "NULL"
// for a null value, "" when no row came back.
std::string QueryOne(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::string out;
  // Opened without the create flag, so a wrong path fails and yields "" instead of leaving a new
  // empty database behind.
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    // The service may be writing to the same database; wait up to 2 s for its lock instead of
    // failing at once.
    sqlite3_busy_timeout(h, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      // The text belongs to the statement, so it is copied before the finalize below. A null
      // column gives a null pointer, from which a std::string must not be built.
      out = t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    // Also reached when the prepare failed; finalizing a null statement does nothing.
    sqlite3_finalize(st);
  }
  // Outside the if because a failed open can still hand back a handle to release. It must follow
  // the finalize, since SQLite refuses to close a connection that has open statements.
  sqlite3_close(h);
  return out;
}

// ---- lookups ----

TEST_P(LookupSpace, FindSearchAndDownloadReport) {
  const uint64_t root = Root();
  const uint64_t file = Import(root, "mixed case", "file bytes");
  // Differs from the file's name only in case, so the searches below can tell the two apart only
  // by the type they ask for.
  const uint64_t folder = Folder(root, "MIXED Case", Share());

  CFindItem::ItemInfo_st info;
  ASSERT_EQ(CFindItem(token, root, "mixed case", 0, Share()).Excute(info), Err_None);
  EXPECT_EQ(info.xid, file);
  EXPECT_EQ(info.parent_xid, root);
  EXPECT_EQ(info.name, "mixed case");
  EXPECT_EQ(info.xsize, 10u);
  EXPECT_EQ(info.sha1, testsupport::Sha1Hex("file bytes"));
  EXPECT_EQ(info.file_version, 1);
  EXPECT_EQ(info.xtype, 0);
  EXPECT_EQ(info.is_share, Share() ? 1 : 0);

  // Not there: the server's code; the record stays and no error line is written.
  CFindItem::ItemInfo_st untouched;
  EXPECT_EQ(CFindItem(token, root, "absent", 0, Share()).Excute(untouched), Err_File_Not_Exists_Server);
  EXPECT_EQ(untouched.xid, 0u);
  EXPECT_EQ(untouched.file_version, -1);
  EXPECT_EQ(CoreLog().find("CFindItem::Excute出错"), std::string::npos);

  // The folder is found by type, the name compared without ASCII case; the
  // file of exactly that name is of the wrong type.
  uint64_t xid = 1, version = 1;
  CSearchFile search(token, root, "mixed case");
  ASSERT_EQ(search.Excute(xid, version, 1), Err_None);
  EXPECT_EQ(xid, folder);
  // Folders report version 0; the variable started at 1, so the call must have written it.
  EXPECT_EQ(version, 0u);
  ASSERT_EQ(search.Excute(xid, version, 0), Err_None);
  EXPECT_EQ(xid, file);
  EXPECT_EQ(version, 1u);
  EXPECT_NE(search.GetMTime(), 0u);
  // No match is a success with xid 0, unlike CFindItem, which returns an error for an absent name.
  // Callers have to test the xid as well as the code.
  ASSERT_EQ(CSearchFile(token, root, "nothing like it").Excute(xid, version, 1), Err_None);
  EXPECT_EQ(xid, 0u);

  CDownLoadLogger fileReport(file, token, 1);
  ASSERT_EQ(fileReport.Excute(), Err_None) << fileReport.answer;
  // Version -1 stands for no version: it is expected as NULL in the database below, while the
  // file's version 1 is stored as 1.
  CDownLoadLogger folderReport(folder, token, -1);
  ASSERT_EQ(folderReport.Excute(), Err_None);
  std::string db = fs.data_dir() + "/data/fileservice.db";
  // The database may lie in either of two places under the data directory; the nested one is tried
  // first.
  if (!testsupport::FileExists(db)) db = fs.data_dir() + "/fileservice.db";
  EXPECT_EQ(QueryOne(db, "SELECT file_version FROM download_log WHERE xid = " + std::to_string(file)), "1");
  EXPECT_EQ(QueryOne(db, "SELECT file_version FROM download_log WHERE xid = " + std::to_string(folder)), "NULL");
  EXPECT_NE(CoreLog().find("CServerLogger::Excuted开始调用:xid=" + std::to_string(file)), std::string::npos);
}

// An empty search result is Err_None with xid 0, so a refusal or an unreadable answer has to come
// back as an error, or a caller would take it for a name that is free.
TEST_F(Operations, SearchRefusedByTheServerIsNoNotFound) {
  // Both start at 1 so that the zeros expected below prove that a failed search clears them.
  uint64_t xid = 1, version = 1;
  // A folder the user cannot read.
  EXPECT_EQ(CSearchFile(token, 999999, "x").Excute(xid, version, 1), Err_File_Not_Exists_Server);
  EXPECT_EQ(xid, 0u);
  EXPECT_EQ(version, 0u);
  ASSERT_TRUE(fs.ForceCode("/v1/cairn/level/search", 2001));
  EXPECT_EQ(CSearchFile(token, cage, "x").Excute(xid, version, 1), Err_Login_Required);
  // An answer that is no JSON.
  Answer("/v1/cairn/level/search", "<html>maintenance</html>");
  EXPECT_EQ(CSearchFile(token, cage, "x").Excute(xid, version, 1), Err_Server_Unknown);

  // Nothing is expected to listen on this local port, so the request fails before any answer. The
  // exact code is left open; the log only has to carry the same one.
  GLobalData::GetInstance().SetApiAddress("//127.0.0.1:1/api");
  ErrorNo r = CSearchFile(token, cage, "x").Excute(xid, version, 1);
  EXPECT_NE(r, Err_None);
  EXPECT_NE(CoreLog().find("CSearchFile::Excute出错,错误代码：" + std::to_string(r)), std::string::npos);
}

// In an array the entry with xtype 0 wins whether it comes first or second; with only xtype 1
// entries the last one is taken, so 4, 5, 6 gives 6. A refusal or an answer without an item leaves
// the record alone.
TEST(FindItemParse, AnswerShapes) {
  // The xid is also the version and part of the name, so one number identifies the chosen entry:
  // item(5, 0) has name "n5" and version 5.
  auto item = [](int xid, int xtype) {
    return "{\"xid\":" + std::to_string(xid) + ",\"xtype\":" + std::to_string(xtype) + ",\"name\":\"n" +
           std::to_string(xid) + "\",\"file_version\":" + std::to_string(xid) + "}";
  };
  struct Case {
    std::string answer;
    uint64_t xid;  // 0: the record keeps what it was built with
    int64_t file_version;
  } cases[] = {
      {R"({"code":0,"data":)" + item(4, 0) + "}", 4, 4},
      {R"({"code":0,"data":[)" + item(4, 1) + "," + item(5, 0) + "]}", 5, 5},
      {R"({"code":0,"data":[)" + item(4, 0) + "," + item(5, 1) + "]}", 4, 4},
      {R"({"code":0,"data":[)" + item(4, 1) + "," + item(5, 1) + "," + item(6, 1) + "]}", 6, 6},
      {R"({"code":4003,"data":)" + item(4, 0) + "}", 0, -1},
      {R"({"code":0,"data":[]})", 0, -1},
      {R"({"code":0})", 0, -1},
      {"not json", 0, -1},
      {"", 0, -1},
      // Values of the wrong type read as 0 instead of throwing.
      {R"({"code":0,"data":{"xid":"text","xtype":[1]}})", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    CFindItem::ItemInfo_st info;
    info.parse(c.answer);
    EXPECT_EQ(info.xid, c.xid);
    // Tells apart the rows that expect xid 0: -1 means the record was never filled, 0 means it was
    // filled from values of the wrong type.
    EXPECT_EQ(info.file_version, c.file_version);
    if (c.xid != 0) {
      EXPECT_EQ(info.name, "n" + std::to_string(c.xid));
    }
  }
}

// ---- folder listing ----

TEST_P(LookupSpace, ListingHoldsTheSubfolders) {
  const uint64_t parent = Folder(Root(), "list-me", Share());
  const uint64_t a = Folder(parent, "a", Share()), b = Folder(parent, "b", Share());
  // A file beside the two folders; the count of 2 below shows that it is left out.
  Import(parent, "a file.txt", "not listed");
  DirListFetch list;
  ASSERT_EQ(list.GetDirList(parent, Share()), Err_None);
  ASSERT_EQ(list.GetResult().size(), 2u);
  EXPECT_EQ(list.GetResult()[0].xid, a);
  EXPECT_EQ(list.GetResult()[0].name, "a");
  EXPECT_EQ(list.GetResult()[0].parent_xid, parent);
  EXPECT_EQ(list.GetResult()[0].is_share, Share() ? 1 : 0);
  EXPECT_EQ(list.GetResult()[0].type, 1);
  EXPECT_NE(list.GetResult()[0].mtime, 0u);
  EXPECT_EQ(list.GetResult()[1].xid, b);
  EXPECT_EQ(list.GetResultJson()["code"].asInt(), 0);
  // The other space does not hold the folder.
  EXPECT_EQ(list.GetDirList(parent, !Share()), Err_File_Not_Exists_Server);
  // The failed call has dropped the two folders of the call before, while the raw JSON now holds
  // the refusal itself.
  EXPECT_TRUE(list.GetResult().empty());
  EXPECT_EQ(list.GetResultJson()["code"].asInt(), 4003);
}

TEST_F(Operations, ListingSkipsFoldersWithRoleZero) {
  // Alice holds role 0 on the company root "Board".
  CUserContext::GetInstance().setToken(fs.Login("alice", "alice123"));
  DirListFetch list;
  ASSERT_EQ(list.GetDirList(share, true), Err_None);
  std::vector<std::string> names;
  for (const DIR_ITEM& d : list.GetResult()) names.push_back(d.name);
  EXPECT_EQ(names, std::vector<std::string>{"Public"});

  const std::string path = "/v1/cairn/dir/cage/dir/list";
  // Only an explicit role of 0 hides a folder: 1 and 5 go, while 2 (no role), 3 (null) and 4 (role
  // 3) stay. Entry 5 also has a name and a size of the wrong type, which must not break the parse.
  Answer(path, R"({"code":0,"data":[{"xid":1,"role":0},{"xid":2},{"xid":3,"role":null},{"xid":4,"role":3},)"
               R"({"xid":5,"name":7,"size":"big","role":0}]})");
  ASSERT_EQ(list.GetDirList(cage, false), Err_None);
  std::vector<uint64_t> ids;
  for (const DIR_ITEM& d : list.GetResult()) ids.push_back(d.xid);
  EXPECT_EQ(ids, (std::vector<uint64_t>{2, 3, 4}));

  // A success without a usable array counts as an empty folder here, whereas the history list
  // treats missing data as an error.
  for (const char* empty : {R"({"code":0})", R"({"code":0,"data":[]})", R"({"code":0,"data":{"xid":1}})"}) {
    Answer(path, empty);
    EXPECT_EQ(list.GetDirList(cage, false), Err_None) << empty;
    EXPECT_TRUE(list.GetResult().empty()) << empty;
  }
}

TEST_F(Operations, ListingCancelled) {
  ASSERT_TRUE(fs.Delay("/v1/cairn/dir/cage/dir/list", 6000));
  DirListFetch list;
  list.setCancelHandle([] { return true; });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(list.GetDirList(cage, false), Err_UserCancel);
  // The answer is held back for 6 s, so returning within 4.5 s shows that the cancel handle is
  // asked during the wait and not only after it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4500ms);
  EXPECT_TRUE(list.GetResult().empty());
  // An empty handle removes the check.
  list.setCancelHandle(nullptr);
  EXPECT_EQ(list.GetDirList(cage, false), Err_None);
  EXPECT_FALSE(list.GetResult().empty());
}

// ---- item information and history ----

TEST_P(LookupSpace, InfoAncestorsHistoryAndRemark) {
  const uint64_t parent = Folder(Root(), "history", Share());
  const uint64_t file = Import(parent, "versions.txt", "one");
  // Importing under the same name keeps the xid and adds version 2, which gives the history its
  // two entries.
  ASSERT_EQ(Import(parent, "versions.txt", "two two"), file);

  ErrorNo result = Err_Error;
  CFileInfoFetch info(file, token);
  std::string text = info.GetInfo(result);
  ASSERT_EQ(result, Err_None) << text;
  Json::Value v;
  ASSERT_TRUE(request_support::Parse(text, v));
  EXPECT_EQ(v["data"]["xid"].asUInt64(), file);
  EXPECT_EQ(v["data"]["file_version"].asInt(), 2);

  CFileAncestorInfoFetch ancestors(file, token);
  text = ancestors.GetInfo(result);
  ASSERT_EQ(result, Err_None);
  ASSERT_TRUE(request_support::Parse(text, v));
  ASSERT_TRUE(v["data"].isArray());
  // The chain runs from the item upwards: the file, its folder, then at least one more level,
  // ending at an entry whose parent is 0.
  ASSERT_GE(v["data"].size(), 3u);
  EXPECT_EQ(v["data"][0]["xid"].asUInt64(), file);
  EXPECT_EQ(v["data"][1]["xid"].asUInt64(), parent);
  EXPECT_EQ(v["data"][v["data"].size() - 1]["parent_xid"].asUInt64(), 0u);

  CFileHistoryInfoFetch history;
  // Set before the list is fetched so that the remark shows up in it. It belongs to version 1
  // alone; version 2 must stay without one.
  ASSERT_EQ(history.SetRemarkToFileHistory(token, file, 1, "第一版"), Err_None);
  ASSERT_EQ(history.GetFileHistoryListInfo(token, "", file), Err_None);
  ASSERT_EQ(history.m_historyList.size(), 2u);
  // The list is ordered newest first. These references point into it, so use them only before the
  // next fetch, which may replace the entries.
  const FileHistoryItemInfo& newest = history.m_historyList[0];
  const FileHistoryItemInfo& first = history.m_historyList[1];
  EXPECT_EQ(newest.file_version, 2u);
  EXPECT_EQ(newest.size, 7u);
  EXPECT_EQ(newest.remark, "");
  EXPECT_EQ(first.file_version, 1u);
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(first.remark, "第一版");
  EXPECT_EQ(first.who, "Demo User");
  EXPECT_GT(first.ctime, 0);
  EXPECT_EQ(history.SetRemarkToFileHistory(token, file, 9, "none"), Err_File_Not_Exists_Server);

  // A failing fetch keeps the list of the call before, and the GetInfo
  // result tells the failure.
  EXPECT_EQ(history.GetFileHistoryListInfo(token, "", 999999), Err_File_Not_Exists_Server);
  EXPECT_EQ(history.m_historyList.size(), 2u);
  CFileInfoFetch missing(999999, token);
  text = missing.GetInfo(result);
  EXPECT_EQ(result, Err_File_Not_Exists_Server);
  // The text is still filled on failure and carries the server's code, so only the result tells
  // success from failure.
  EXPECT_NE(text.find("4003"), std::string::npos);
}

TEST_F(Operations, HistoryAnswerShapes) {
  const std::string path = "/v1/cairn/file/history/list";
  struct Case {
    const char* answer;
    ErrorNo want;
    size_t entries;
  } cases[] = {
      {R"({"code":0,"data":[]})", Err_None, 0},  // no versions to show is no failure
      {R"({"code":0,"data":[{"file_version":3,"ctime":5000000000,"size":1,"who":"w"}]})", Err_None, 1},
      {R"({"code":0})", Err_Curl_ReturnDataErr, 0},
      {R"({"code":0,"data":"x"})", Err_Curl_ReturnDataErr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    CFileHistoryInfoFetch history;
    // Three stale entries, so the expected counts prove that the old list is dropped, even when
    // the data is missing or no array. A refusal by code, as in the test above, keeps it instead.
    history.m_historyList.resize(3);
    Answer(path, c.answer);
    EXPECT_EQ(history.GetFileHistoryListInfo(token, "", 1), c.want);
    ASSERT_EQ(history.m_historyList.size(), c.entries);
    if (c.entries) {
      EXPECT_EQ(history.m_historyList[0].ctime, 5000000000LL);  // past 32 bits
    }
  }
  FileHistoryItemInfo a, b;
  a.who = b.who = "w";
  b.remark = "r";
  // The entries differ only in the remark, so the comparison must take it into account.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  b.remark.clear();
  EXPECT_TRUE(a.isEqual(b));
}

TEST_F(Operations, InfoDebugLogLine) {
  GLobalData::GetInstance().SetEnableDebugLog(true);
  ErrorNo result = Err_Error;
  CFileAncestorInfoFetch(cage, token).GetInfo(result);
  EXPECT_EQ(result, Err_None);
  // The line bears the name CFileInfoFetch although the call goes through CFileAncestorInfoFetch.
  EXPECT_NE(CoreLog().find("CFileInfoFetch::GetInfo返回json=【{\"code\":0"), std::string::npos);
  // The debug log records whole answers, but the login token must not appear anywhere in it.
  EXPECT_EQ(CoreLog().find(token), std::string::npos);
}

// Gives the LookupSpace tests their two runs, false and true; a new TEST_P on that class is picked
// up without a change here.
INSTANTIATE_TEST_SUITE_P(Spaces, LookupSpace, ::testing::Bool(), opstest::SpaceName);

}  // namespace
