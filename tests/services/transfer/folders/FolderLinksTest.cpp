// Symbolic links on the local side of folder transfers: a download never
// writes through a link that leads out of the chosen folder, and an upload
// never follows one. A small seeded tree keeps both quick.
#include "FolderServiceFixture.h"

namespace folders_test {
namespace {

class FolderLinks : public FolderService {
 protected:
  // Tree, its subfolders d1-0 and d1-1, and six files over the three.
  FolderLinks() : FolderService("1:6") {}

  static std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(folder, ec)) out.push_back(e.path().string());
    return out;
  }
};

TEST_F(FolderLinks, ADownloadDoesNotWriteThroughALinkOutOfTheChosenFolder) {
  Tree remote;
  RemoteTree(treeXid, "", remote);
  ASSERT_EQ(remote.count("d1-0/"), 1u);
  const std::string outside = home_file("outside");
  const std::string target = home_file("dl");
  fs::create_directories(outside);
  fs::create_directories(target + "/Tree");
  // Named like a remote subfolder, leading out of the chosen folder.
  fs::create_directory_symlink(outside, target + "/Tree/d1-0");
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);

  // The walk ends with that subfolder failed and the rest downloaded.
  Tree rest;
  for (const auto& [path, sha1] : remote)
    if (path.rfind("d1-0/", 0) != 0) rest[path] = sha1;
  Tree got;
  J f;
  EXPECT_TRUE(WaitFor(
      [&] {
        f = Ledger("getFromDownloadFolder")["data"];
        got = LocalTree(target + "/Tree");
        got.erase("d1-0");  // the link itself
        return f.isArray() && f.size() == 1 && f[0]["ERROR_CODE"].asInt() == Err_ParamError && got == rest;
      },
      seconds(60)))
      << "downloaded " << got.size() << " of " << rest.size()
      << "; download folder rows: " << ledger_json::WriteCompact(f);
  EXPECT_TRUE(Entries(outside).empty()) << Entries(outside).front();
  EXPECT_TRUE(fs::is_symlink(target + "/Tree/d1-0"));
}

TEST_F(FolderLinks, AnUploadDoesNotFollowLinks) {
  const std::string outside = home_file("outside");
  fs::create_directories(outside);
  testsupport::WriteAll(outside + "/secret.bin", "not to be uploaded");
  const std::string root = home_file("up/Links");
  fs::create_directories(root + "/sub");
  testsupport::WriteAll(root + "/a.bin", "a");
  testsupport::WriteAll(root + "/sub/b.bin", "b");
  fs::create_directory_symlink(outside, root + "/elsewhere");
  fs::create_symlink(outside + "/secret.bin", root + "/sub/secret-link.bin");
  ASSERT_EQ(Invoke("uploadFolders", UploadRequest(root))["code"].asInt(), 0);

  // The walk ends with its files up: only what is really in the folder. A
  // followed link shows as soon as anything else arrives.
  const Tree want = {{"a.bin", testsupport::Sha1Hex("a")}, {"sub/", ""}, {"sub/b.bin", testsupport::Sha1Hex("b")}};
  uint64_t up = 0;
  Tree uploaded;
  EXPECT_TRUE(WaitFor(
      [&] {
        up = up ? up : Find(cage, "Links");
        uploaded.clear();
        if (up) RemoteTree(up, "", uploaded);
        for (const auto& item : uploaded)
          if (!want.count(item.first)) return true;
        return uploaded == want && FolderTablesEmpty(root) &&
               Ledger("getUploadTaskCount")["data"]["count"].asInt() == 0;
      },
      seconds(60)));
  EXPECT_EQ(uploaded, want);
}

}  // namespace
}  // namespace folders_test
