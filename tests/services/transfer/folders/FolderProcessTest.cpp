// Folder downloads and uploads through the running transfer service: whole
// trees reproduced byte for byte in both directions, names from the server
// that would leave the chosen folder, bad requests, and cancel-all.
#include "FolderServiceFixture.h"

#include <set>

#include "RpcClient/DataBaseRpcClient.h"
#include "download_folder_parser/download_folder_parser.h"
#include "http/AnswerBounds.h"

namespace folders_test {
namespace {

class Folders : public FolderService {
 protected:
  void SetUp() override {
    FolderService::SetUp();
    if (HasFatalFailure()) return;
    // An empty folder in the seeded tree.
    ASSERT_EQ(MakeRemoteFolder(treeXid, "empty"), 0);
  }

  // The one requested folder ends failed with `code` (status 5), and so
  // does its one walk row, the folder that could not be listed.
  void ExpectFolderKeptWithCode(int code) {
    J folders;
    EXPECT_TRUE(WaitFor(
        [&] {
          folders = Ledger("getFromDownloadFolder")["data"];
          return folders.isArray() && folders.size() == 1 && folders[0]["STATUS"].asInt() == 5 &&
                 folders[0]["ERROR_CODE"].asInt() == code;
        },
        seconds(60)))
        << "download folder rows: " << ledger_json::WriteCompact(folders);
    const J parse = DownloadParseRows();
    ASSERT_TRUE(parse.isArray());
    ASSERT_EQ(parse.size(), 1u);
    EXPECT_EQ(parse[0]["ERROR_CODE"].asInt(), code);
  }
};

TEST_F(Folders, DownloadAndUploadReproduceTheTrees) {
  Tree remote;
  RemoteTree(treeXid, "", remote);
  ASSERT_EQ(remote.count("empty/"), 1u);
  const std::string target = home_file("dl");
  fs::create_directories(target);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);

  const std::string root = MakeLocalTree("Up", 300);
  // A link back to the root would make the walk endless if it were followed;
  // links to files are not uploaded either.
  fs::create_directory_symlink(root, root + "/L1-1/loop");
  fs::create_symlink(root + "/file0.bin", root + "/link.bin");
  const Tree local = LocalTree(root);
  ASSERT_EQ(local.count("L1-1/loop/"), 0u);
  ASSERT_EQ(Invoke("uploadFolders", UploadRequest(root))["code"].asInt(), 0);

  EXPECT_TRUE(WaitFor([&] { return LocalTree(target + "/Tree") == remote; }, seconds(150)))
      << "downloaded " << LocalTree(target + "/Tree").size() << " of " << remote.size();
  uint64_t up = 0;
  Tree uploaded;
  EXPECT_TRUE(WaitFor(
      [&] {
        up = up ? up : Find(cage, "Up");
        uploaded.clear();
        if (up) RemoteTree(up, "", uploaded);
        return uploaded == local;
      },
      seconds(150)))
      << "uploaded " << uploaded.size() << " of " << local.size();
  // Both walks are done: their folder rows are gone.
  EXPECT_TRUE(WaitFor([&] { return FolderTablesEmpty(root); }, seconds(20)));
  // Every task row has moved to the completed table.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Ledger("getDownloadTaskCount")["data"]["count"].asInt() == 0 &&
               Ledger("getUploadTaskCount")["data"]["count"].asInt() == 0;
      },
      seconds(20)));
}

// A folder downloaded into a folder of the same name that holds some of its
// files already, as the user's own: each of those lands beside the user's
// as "name (1).ext", the user's stay as they were, and the completed rows
// name the file each download really is.
TEST_F(Folders, AFolderDownloadIntoAnExistingFolderKeepsTheUsersFiles) {
  Tree remote;
  RemoteTree(treeXid, "", remote);
  std::vector<std::string> mine;
  for (const auto& [rel, sha1] : remote)
    if (!sha1.empty() && mine.size() < 2) mine.push_back(rel);
  ASSERT_EQ(mine.size(), 2u);
  const std::string target = home_file("dl");
  Tree expected = remote;
  std::set<std::string> beside;
  for (const std::string& rel : mine) {
    const fs::path p(target + "/Tree/" + rel);
    fs::create_directories(p.parent_path());
    testsupport::WriteAll(p.string(), "the user's own " + rel);
    const fs::path r(rel);
    const std::string numbered = (r.parent_path() / (r.stem().string() + " (1)" + r.extension().string())).string();
    expected[rel] = testsupport::Sha1Hex("the user's own " + rel);
    expected[numbered] = remote[rel];
    beside.insert(target + "/Tree/" + numbered);
  }
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);
  EXPECT_TRUE(WaitFor([&] { return LocalTree(target + "/Tree") == expected; }, seconds(150)))
      << "downloaded " << LocalTree(target + "/Tree").size() << " of " << expected.size();
  EXPECT_TRUE(WaitFor([&] { return Ledger("getDownloadTaskCount")["data"]["count"].asInt() == 0; }, seconds(20)));
  std::set<std::string> completed;
  for (const auto& [key, n] : Completed(1)) completed.insert(key.substr(0, key.find('|')));
  for (const std::string& path : beside) EXPECT_TRUE(completed.count(path)) << path;
  for (const std::string& rel : mine) EXPECT_FALSE(completed.count(target + "/Tree/" + rel)) << rel;
}

TEST_F(Folders, RequestsThatWouldLeaveTheChosenFolderAreRefused) {
  const std::string target = home_file("dl");
  fs::create_directories(target);
  struct Bad {
    const char* name;
    std::string localPath;
  } bad[] = {{"..", target}, {"a/b", target}, {"x", "relative/dir"}, {"", target}};
  for (const Bad& b : bad) {
    J rows = DownloadRequest(b.localPath);
    rows[0]["NAME"] = b.name;
    EXPECT_EQ(Invoke("downloadFolders", rows)["code"].asInt(), Err_ParamError) << b.name;
  }
  EXPECT_TRUE(Ledger("getFromDownloadFolder")["data"].isNull());
  EXPECT_NE(Invoke("downloadFolders", J("not a list"))["code"].asInt(), 0);
  EXPECT_EQ(Invoke("uploadFolders", UploadRequest("relative/path"))["code"].asInt(), Err_ParamError);
  EXPECT_TRUE(Ledger("getFromUploadFolder").isNull());
}

TEST_F(Folders, ServerNamesThatAreNoPlainNameFailTheirRows) {
  // Names the server may hold (made elsewhere: its folder create refuses a
  // "\") but a local folder may not take.
  MakeRemoteFolder(treeXid, "..");
  J plant(Json::objectValue);
  plant["action"] = "make_folder";
  plant["parent"] = J(Json::UInt64(treeXid));
  plant["name"] = "a\\b";
  const int backResult = fsvc.Hook(plant)["code"].asInt();
  if (backResult != 0) GTEST_SKIP() << "the stand-in refuses such names: " << backResult;
  const std::string target = home_file("dl");
  fs::create_directories(target);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);
  // The walk ends with the bad folder kept as failed; nothing lands outside.
  J f;
  EXPECT_TRUE(WaitFor(
      [&] {
        f = Ledger("getFromDownloadFolder")["data"];
        return f.isArray() && f.size() == 1 && f[0]["ERROR_CODE"].asInt() == Err_ParamError;
      },
      seconds(60)))
      << "download folder rows: " << ledger_json::WriteCompact(f);
  for (auto& e : fs::directory_iterator(home_path())) EXPECT_NE(e.path().filename(), "a\\b");
  EXPECT_FALSE(fs::exists(target + "/a\\b"));
}

TEST_F(Folders, AFolderThatCannotBeListedIsKeptWithItsCode) {
  // Every listing of the folder fails: after a bounded number of attempts
  // the requested folder keeps the code and is not taken as complete.
  ASSERT_TRUE(fsvc.ForceCode("/v1/cairn/dir/cage/page/list", 4003, 1000));
  const std::string target = home_file("dl");
  fs::create_directories(target);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);
  ExpectFolderKeptWithCode(4003);
  // Tried a few times, then left alone.
  int tries = static_cast<int>(fsvc.Counter("/v1/cairn/dir/cage/page/list"));
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ(fsvc.Counter("/v1/cairn/dir/cage/page/list"), tries);
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 10);
}

// A folder page far longer than the items asked for take is refused as it
// arrives: the folder is kept with 13, and Shuttled's memory stays near
// what it held before (parsed whole, each page of some 12 MB took over
// 150 MB).
TEST_F(Folders, AFolderPageFarLongerThanAskedIsRefusedUnread) {
  const std::string item =
      R"({"xid":7001,"parent_xid":1,"name":"quarterly-report-draft.docx","xsize":1048576,"mtime":1700000000,)"
      R"("ctime":1700000000,"op_version":3,"file_version":2,"role":4369,"status":0,"user_xid":2,"is_share":0,)"
      R"("xtype":0,"sha1":"0123456789abcdef0123456789abcdef01234567"})";
  ASSERT_TRUE(fsvc.Bulk("/v1/cairn/dir/cage/page/list", R"({"code":0,"msg":"ok","data":[)", item, 40000, "]}", -1));
  const long before = testsupport::PeakResidentKiB(shuttled->pid());
  ASSERT_GT(before, 0);
  const std::string target = home_file("dl");
  fs::create_directories(target);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);
  ExpectFolderKeptWithCode(13);
  EXPECT_TRUE(testsupport::PeakGrewLessThan(shuttled->pid(), before, 64 * 1024));
  EXPECT_TRUE(shuttled->running());
}

TEST_F(Folders, AFolderStoredBeforeTheResumeOfStoredWalksRunsIsWalkedAsOneFolder) {
  // At the start the resume of stored walks is queued first; on a busy
  // machine a folder request can store its row before that resume runs, so
  // the resume reads the new folder as a walk of its own. It must still be
  // one walk: its row keeps the listing's code instead of being taken as
  // finished by a second, empty copy of the folder.
  shuttled->Kill();
  shuttled.reset();
  ASSERT_TRUE(fsvc.ForceCode("/v1/cairn/dir/cage/page/list", 4003, 1000));
  const std::string target = home_file("dl");
  fs::create_directories(target);
  DataBaseRpcClient db(ledgerPort);
  download_folder_parser parser(db, {});
  parser.setRowPause(milliseconds(0));
  parser.startLoad();  // queued; the worker runs nothing yet
  std::string msg;
  ASSERT_EQ(parser.addDownloadFolders(DownloadRequest(target), msg), 0) << msg;
  parser.start();
  ExpectFolderKeptWithCode(4003);
}

// A folder download queued into a download folder that is gone (its disk
// went away, leaving the empty mount point): the folder ends with 9118 and
// nothing is made, neither the download folder nor the folder's copy in it.
TEST_F(Folders, AFolderDownloadIntoADownloadFolderThatIsGoneMakesNothing) {
  const std::string mountPoint = home_file("media/stick");
  fs::create_directories(mountPoint);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(mountPoint + "/Downloads"))["code"].asInt(), 0);
  ExpectFolderKeptWithCode(Err_Download_Folder_Missing);
  EXPECT_TRUE(fs::is_empty(mountPoint)) << "the download folder was made again";
}

// A folder uploaded while a download lands in it (its blocks come slowly):
// the cloud's copy holds the user's files and none of the download's
// partial and progress files, and both rows end done. The user's own files
// of the working files' shapes ("x.vtd", a "x.vtd.cfg" of the user's bytes)
// that no download owns are the user's and go up with the rest. The
// download is one of the block engine, which keeps a progress file beside
// its partial file, or one of the small-file engine, which writes its one
// block in order and keeps none: its partial file is known as its own all
// the same.
class FolderBesideADownload : public Folders, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderBesideADownload, AFolderUploadLeavesOutTheWorkingFilesOfADownloadLandingInIt) {
  const bool small = GetParam();
  const std::string d = home_file("up/D");
  fs::create_directories(d + "/inner");
  testsupport::WriteAll(d + "/notes.txt", "the user's notes\n");
  testsupport::WriteAll(d + "/inner/photo.bin", testsupport::Bytes(300000, 61));
  testsupport::WriteAll(d + "/x.vtd", "the user's own track\n");
  testsupport::WriteAll(d + "/x.vtd.cfg", "[track]\nspeed=2\n");
  const Tree users = LocalTree(d);
  ASSERT_EQ(users.size(), 5u);
  const std::string big = testsupport::Bytes(small ? 900 * 1024 : 25 * 1024 * 1024, 62);
  const std::string imported = home_file("incoming.bin");
  testsupport::WriteAll(imported, big);
  J hook(Json::objectValue);
  hook["action"] = "import";
  hook["parent"] = J(Json::UInt64(cage));
  hook["name"] = "incoming.bin";
  hook["local_path"] = imported;
  const J item = fsvc.Hook(hook)["data"];
  fs::remove(imported);
  ASSERT_NE(item["xid"].asUInt64(), 0u);
  // The small file's one block is held long enough for the walk.
  ASSERT_TRUE(fsvc.Delay("/block/download", small ? 4000 : 1500, -1));
  J row(Json::objectValue);
  row["XID"] = item["xid"];
  row["VERSION"] = item["file_version"];
  row["FILE_SIZE"] = J(Json::UInt64(big.size()));
  row["NAME"] = "incoming.bin";
  row["PATH"] = d;
  row["P_XID"] = J(Json::UInt64(cage));
  row["SPACE_TYPE"] = 0;
  row["STATUS"] = 0;
  J rows(Json::arrayValue);
  rows.append(row);
  ASSERT_EQ(Invoke("downloadFiles", rows)["code"].asInt(), 0);
  // The download's data file is there, with its progress file where the
  // engine keeps one: the upload starts.
  const auto working = [&] {
    int data = 0, progress = 0;
    for (const auto& e : fs::directory_iterator(d)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("incoming.bin.", 0) != 0) continue;
      data += name.size() > 4 && name.substr(name.size() - 4) == ".vtd";
      progress += name.size() > 8 && name.substr(name.size() - 8) == ".vtd.cfg";
    }
    return data == 1 && progress == (small ? 0 : 1);
  };
  ASSERT_TRUE(WaitFor(working, seconds(30)));
  ASSERT_EQ(Invoke("uploadFolders", UploadRequest(d))["code"].asInt(), 0);
  EXPECT_TRUE(WaitFor([&] { return FolderTablesEmpty(d); }, seconds(60)));
  EXPECT_TRUE(working()) << "the download ended before the folder was walked";
  EXPECT_TRUE(WaitFor(
      [&] {
        return Ledger("getDownloadTaskCount")["data"]["count"].asInt() == 0 &&
               Ledger("getUploadTaskCount")["data"]["count"].asInt() == 0;
      },
      seconds(120)));
  EXPECT_EQ(testsupport::Sha1Hex(testsupport::ReadAll(d + "/incoming.bin")), testsupport::Sha1Hex(big));
  const uint64_t up = Find(cage, "D");
  ASSERT_NE(up, 0u);
  Tree uploaded;
  RemoteTree(up, "", uploaded);
  EXPECT_EQ(uploaded, users);
  // Both rows are done: the download, and each of the user's files.
  EXPECT_EQ(Completed(1), (std::map<std::string, int>{{d + "/incoming.bin|incoming.bin", 1}}));
  EXPECT_EQ(Completed(0), (std::map<std::string, int>{{d + "|D", 1},
                                                      {d + "/inner|inner", 1},
                                                      {d + "/inner/photo.bin|photo.bin", 1},
                                                      {d + "/notes.txt|notes.txt", 1},
                                                      {d + "/x.vtd|x.vtd", 1},
                                                      {d + "/x.vtd.cfg|x.vtd.cfg", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Engine, FolderBesideADownload, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "SmallFile" : "Blocks"); });

TEST_F(Folders, AnUploadRootThatCannotBeReadIsRecorded) {
  const std::string gone = home_file("up/Gone");
  ASSERT_EQ(Invoke("uploadFolders", UploadRequest(gone))["code"].asInt(), 0);
  // The walk ends: no parse row is left behind, and a failed row says why.
  EXPECT_TRUE(WaitFor([&] { return FolderTablesEmpty(gone); }, seconds(30)));
  J req(Json::objectValue);
  req["taskid"] = J(Json::UInt64(1ull << 62));
  req["count"] = 1000;
  bool recorded = false;
  EXPECT_TRUE(WaitFor(
      [&] {
        J all(Json::arrayValue);
        for (const char* name : {"getFromCompleteFile", "getFromUploadFile"}) {
          J q(Json::objectValue);
          q["id"] = 0;
          q["count"] = 1000;
          J rows =
              Ledger(name, ledger_json::WriteCompact(std::string(name) == "getFromCompleteFile" ? req : q))["data"];
          for (const J& r : rows)
            recorded = recorded || (r["PATH"].asString() == gone && r["ERROR_CODE"].asInt() == Err_File_Not_Exist);
        }
        return recorded;
      },
      seconds(30)));
}

// The error code of the task row of `path`, wherever it is now (-1: none yet).
int RowCode(FolderService& t, const std::string& path);

TEST_F(Folders, FolderUploadRowsWithoutAUsableFolderFail) {
  const std::string file = home_file("lone.bin");
  testsupport::WriteAll(file, "abc");
  struct Case {
    const char* remote;
    int fileType;
    bool company;
    int code;
  } cases[] = {
      {"", 1, false, Err_ParamError},                          // a folder row without a level
      {"\\lone.bin", 0, false, Err_ParamError},                // the only level is empty
      {"NoSuchRoot\\lone.bin", 0, true, Err_Parent_No_Exist},  // never made below the company root
  };
  J rows(Json::arrayValue);
  for (const Case& c : cases) {
    J r(Json::objectValue);
    r["NAME"] = "lone.bin";
    r["PATH"] = file + "#" + c.remote;  // one row per case, told apart by PATH
    // A real local entry of the row's kind, so the row gets as far as its
    // server folders.
    if (c.fileType == 1)
      std::filesystem::create_directories(file + "#" + c.remote);
    else
      testsupport::WriteAll(file + "#" + c.remote, "abc");
    r["FILE_TYPE"] = c.fileType;
    r["REMOTE_PATH"] = c.remote;
    r["SPACE_TYPE"] = c.company ? 1 : 0;
    r["P_XID"] = J(Json::UInt64(c.company ? share : cage));
    rows.append(r);
  }
  ASSERT_EQ(Invoke("uploadFiles", rows)["code"].asInt(), 0);
  for (const Case& c : cases)
    EXPECT_TRUE(WaitFor([&] { return RowCode(*this, file + "#" + c.remote) == c.code; }, seconds(60)))
        << c.remote << " ended with " << RowCode(*this, file + "#" + c.remote);
}

int RowCode(FolderService& t, const std::string& path) {
  struct Access : FolderService {
    static J Call(FolderService& f, const std::string& n, const std::string& q) { return (f.*(&Access::Ledger))(n, q); }
  };
  J done(Json::objectValue);
  done["taskid"] = J(Json::UInt64(1ull << 62));
  done["count"] = 1000;
  J waiting(Json::objectValue);
  waiting["id"] = 0;
  waiting["count"] = 1000;
  for (const char* name : {"getFromCompleteFile", "getFromUploadFile"}) {
    const J rows = Access::Call(
        t, name, ledger_json::WriteCompact(std::string(name) == "getFromCompleteFile" ? done : waiting))["data"];
    for (const J& r : rows)
      if (r["PATH"].asString() == path && (r["STATUS"].asInt() == 5 || r["STATUS"].asInt() == 3))
        return r["STATUS"].asInt() == 3 ? 0 : r["ERROR_CODE"].asInt();
  }
  return -1;
}

// The service remembers the server folders a folder upload made. Once the
// user has removed such a folder on the server, uploading the same local
// folder again must not go into the remembered (gone) folder: the stale
// entries are dropped (a top-level folder that no longer matches, an upload
// answered "no such folder") and the tree is made again.
TEST_F(Folders, AFolderRemovedOnTheServerIsMadeAgain) {
  const std::string root = MakeLocalTree("Again", 30);
  const Tree local = LocalTree(root);
  auto uploadedAndDrained = [&](uint64_t avoid) {
    uint64_t xid = 0;
    Tree uploaded;
    bool ok = WaitFor(
        [&] {
          for (const J& item : ListAll(cage))
            if (item["name"].asString() == "Again" && item["xid"].asUInt64() != avoid) xid = item["xid"].asUInt64();
          uploaded.clear();
          if (xid) RemoteTree(xid, "", uploaded);
          return uploaded == local && Ledger("getUploadTaskCount")["data"]["count"].asInt() == 0;
        },
        seconds(120));
    EXPECT_TRUE(ok) << "uploaded " << uploaded.size() << " of " << local.size() << ", task rows left "
                    << Ledger("getUploadTaskCount")["data"]["count"].asInt();
    return xid;
  };
  ASSERT_EQ(Invoke("uploadFolders", UploadRequest(root))["code"].asInt(), 0);
  const uint64_t first = uploadedAndDrained(0);
  ASSERT_NE(first, 0u);
  J gone(Json::objectValue);
  gone["xid"] = J(Json::UInt64(first));
  ASSERT_EQ(Api("/v1/cairn/cage/archive", gone)["code"].asInt(), 0);
  ASSERT_EQ(Find(cage, "Again"), 0u);

  ASSERT_EQ(Invoke("uploadFolders", UploadRequest(root))["code"].asInt(), 0);
  EXPECT_NE(uploadedAndDrained(first), 0u);
}

// A folder download whose pages are as long as this service writes them at
// their longest: 250 items a page (the lister's page size) named with the
// longest names a download can take here (its path within 255 characters),
// all "&" but their number, which an encoder that escapes "<", ">" and "&"
// writes six bytes each, in "name" and again in "extname". Every page lists
// and every file lands, byte for byte.
TEST_F(Folders, PagesOfTheLongestEscapedNamesListAndLand) {
  uint64_t folder = 0;
  ASSERT_EQ(MakeRemoteFolder(cage, "Long", &folder), 0);
  const std::string target = home_file("dl");
  const size_t longest = 255 - (target + "/Long/").size();
  ASSERT_GT(longest, 100u) << "the test's home lies too deep";
  Tree remote;
  for (int i = 0; i < 251; ++i) {  // a full page, and one more
    const std::string name = std::to_string(1000 + i) + "." + std::string(longest - 5, '&');
    const std::string bytes = testsupport::Bytes(10 + i, 300 + i);
    testsupport::WriteAll(home_file("import.bin"), bytes);
    J hook(Json::objectValue);
    hook["action"] = "import";
    hook["parent"] = J(Json::UInt64(folder));
    hook["name"] = name;
    hook["local_path"] = home_file("import.bin");
    ASSERT_EQ(fsvc.Hook(hook)["code"].asInt(), 0);
    remote[name] = testsupport::Sha1Hex(bytes);
  }
  const std::string page = "/v1/cairn/dir/cage/page/list";
  // What the page of 250 is as such an encoder writes it.
  ASSERT_TRUE(fsvc.Escape(page, false));
  const std::string written = FirstPageAsWritten(folder);
  ASSERT_FALSE(written.empty());
  std::cout << "a page of 250 is " << written.size() << " bytes\n";
  ASSERT_TRUE(fsvc.Escape(page, false, 10));

  fs::create_directories(target);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target, folder, "Long"))["code"].asInt(), 0);
  Tree landed;
  EXPECT_TRUE(WaitFor(
      [&] {
        landed.clear();
        std::error_code ec;
        for (auto it = fs::directory_iterator(target + "/Long", ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
          landed[it->path().filename().string()] = testsupport::Sha1Hex(testsupport::ReadAll(it->path().string()));
        return landed == remote;
      },
      seconds(120)))
      << "landed " << landed.size() << " of " << remote.size();
}

// Folder pages at the longest an honest server writes them: 250 items a
// page, each named with 255 characters that an ASCII-only encoder writes
// "\uXXXX" (six bytes each), in "name" and again, nearly as long, in
// "extname", laid out by an encoder that indents, with members of
// twenty-digit numbers that the lister does not read. Every item of both
// pages is listed: each gets its task row. Names that long (510 bytes of
// UTF-8) are no local file name, so the rows fail rather than land.
TEST_F(Folders, PagesAtTheLongestHonestLayoutListEveryItem) {
  uint64_t folder = 0;
  ASSERT_EQ(MakeRemoteFolder(cage, "Widest", &folder), 0);
  auto bmp = [](char32_t c) {  // a character from U+0800 to U+FFFF in UTF-8
    return std::string{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
  };
  std::string extension;
  for (int k = 0; k < 253; ++k) extension += "\xC3\xA9";  // U+00E9
  std::set<std::string> names;
  for (int i = 0; i < 251; ++i) {  // a full page, and one more
    const std::string name = bmp(0x4E00 + i) + "." + extension;
    J hook(Json::objectValue);
    hook["action"] = "import";
    hook["parent"] = J(Json::UInt64(folder));
    hook["name"] = name;
    hook["content"] = "x";
    ASSERT_EQ(fsvc.Hook(hook)["code"].asInt(), 0);
    names.insert(name);
  }
  const std::string page = "/v1/cairn/dir/cage/page/list";
  constexpr int kIndent = 4, kNumbers = 16;
  ASSERT_TRUE(fsvc.Escape(page, true, 1, kIndent, kNumbers));
  const std::string written = FirstPageAsWritten(folder);
  ASSERT_FALSE(written.empty());
  ASSERT_EQ(ledger_json::ParseLenient(written)["data"].size(), 250u);
  std::cout << "a page of 250 is " << written.size() << " bytes\n";
  // Within the honest worst case of such a page, and near it.
  using namespace answer_bounds;
  EXPECT_LE(written.size(), kHonestEnvelopeBytes + 250 * kHonestItemBytes) << written.substr(0, 6000);
  EXPECT_GE(written.size(), 250 * kHonestItemBytes * 98 / 100);
  ASSERT_TRUE(fsvc.Escape(page, true, 10, kIndent, kNumbers));

  const std::string target = home_file("dl");
  fs::create_directories(target);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target, folder, "Widest"))["code"].asInt(), 0);
  // The walk ends with the folder listed, not kept as failed.
  J folders;
  ASSERT_TRUE(WaitFor(
      [&] {
        folders = Ledger("getFromDownloadFolder")["data"];
        return folders.isNull() || (folders.isArray() && folders.size() == 1 && folders[0]["STATUS"].asInt() == 5);
      },
      seconds(120)))
      << ledger_json::WriteCompact(folders);
  ASSERT_TRUE(folders.isNull()) << "the folder was kept: " << ledger_json::WriteCompact(folders);
  std::set<std::string> listed;
  EXPECT_TRUE(WaitFor(
      [&] {
        listed.clear();
        J ask(Json::objectValue);
        ask["id"] = 0;
        ask["count"] = 1000;
        // The waiting table first: a row moves from it to the completed one.
        const J waiting = Ledger("getFromDownloadFile", ledger_json::WriteCompact(ask))["data"];
        ask["taskid"] = J(Json::UInt64(1ull << 62));
        const J done = Ledger("getFromCompleteFile", ledger_json::WriteCompact(ask))["data"];
        for (const J* rows : {&waiting, &done})
          for (const J& r : *rows)
            if (r["PATH"].asString() == target + "/Widest") listed.insert(r["NAME"].asString());
        return listed == names;
      },
      seconds(30)))
      << "rows for " << listed.size() << " of " << names.size() << " items";
}

TEST_F(Folders, CancelAllEmptiesTheFolderTables) {
  const std::string target = home_file("dl");
  fs::create_directories(target);
  const std::string root = MakeLocalTree("Up", 300);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);
  ASSERT_EQ(Invoke("uploadFolders", UploadRequest(root))["code"].asInt(), 0);
  EXPECT_FALSE(Ledger("getFromDownloadFolder")["data"].isNull());
  EXPECT_EQ(Invoke("cancelAllDownloadFiles", J())["code"].asInt(), 0);
  EXPECT_EQ(Invoke("cancelAllUploadFiles", J())["code"].asInt(), 0);
  ASSERT_TRUE(WaitFor([&] { return FolderTablesEmpty(root); }, seconds(30)));
  // No walk that was under way writes them again.
  std::this_thread::sleep_for(seconds(2));
  EXPECT_TRUE(FolderTablesEmpty(root));
}

}  // namespace
}  // namespace folders_test
