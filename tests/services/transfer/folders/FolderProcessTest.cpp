// Folder downloads and uploads through the running transfer service: whole
// trees reproduced byte for byte in both directions, names from the server
// that would leave the chosen folder, bad requests, and cancel-all.
#include "FolderServiceFixture.h"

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
};

TEST_F(Folders, DownloadAndUploadReproduceTheTrees) {
  Tree remote;
  RemoteTree(treeXid, "", remote);
  ASSERT_EQ(remote.count("empty/"), 1u);
  const std::string target = home_file("dl");
  fs::create_directories(target);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);

  const std::string root = MakeLocalTree("Up", 300);
  const Tree local = LocalTree(root);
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
  EXPECT_EQ(Ledger("getDownloadTaskCount")["data"]["count"].asInt(), 0);
  EXPECT_EQ(Ledger("getUploadTaskCount")["data"]["count"].asInt(), 0);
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
  // Names the server may hold but a local folder may not take.
  MakeRemoteFolder(treeXid, "..");
  int backResult = MakeRemoteFolder(treeXid, "a\\b");
  if (backResult != 0) GTEST_SKIP() << "the stand-in refuses such names: " << backResult;
  const std::string target = home_file("dl");
  fs::create_directories(target);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);
  // The walk ends with the bad folder kept as failed; nothing lands outside.
  EXPECT_TRUE(WaitFor(
      [&] {
        J f = Ledger("getFromDownloadFolder")["data"];
        return f.isArray() && f.size() == 1 && f[0]["ERROR_CODE"].asInt() == Err_ParamError;
      },
      seconds(60)));
  for (auto& e : fs::directory_iterator(home_path())) EXPECT_NE(e.path().filename(), "a\\b");
  EXPECT_FALSE(fs::exists(target + "/a\\b"));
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
