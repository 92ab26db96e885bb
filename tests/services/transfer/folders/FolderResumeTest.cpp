// A transfer service killed in the middle of both folder walks finishes
// them after its restart: every file once, none missing.
#include <csignal>

#include "FolderServiceFixture.h"

namespace folders_test {
namespace {

class FolderResume : public FolderService {
 protected:
  FolderResume() : FolderService("3:300") {}

  // The first few paths that only one side has, or whose bytes differ.
  static std::string Difference(const Tree& got, const Tree& want) {
    std::string out;
    int n = 0;
    for (const auto& [path, sha1] : got)
      if (n < 12 && (!want.count(path) || want.at(path) != sha1)) out += "\n  local only or different: " + path, ++n;
    for (const auto& [path, sha1] : want)
      if (n < 24 && !got.count(path)) out += "\n  missing: " + path, ++n;
    return out;
  }
};

TEST_F(FolderResume, KilledMidWalkFinishesAfterRestart) {
  Tree remote;
  RemoteTree(treeXid, "", remote);
  const std::string target = home_file("dl");
  fs::create_directories(target);
  const std::string root = MakeLocalTree("Up", 300);
  const Tree local = LocalTree(root);
  ASSERT_EQ(Invoke("downloadFolders", DownloadRequest(target))["code"].asInt(), 0);
  ASSERT_EQ(Invoke("uploadFolders", UploadRequest(root))["code"].asInt(), 0);
  // Some of each walk is stored, not all of it.
  ASSERT_TRUE(WaitFor([&] { return LocalTree(target + "/Tree").size() > 3 && !Completed(0).empty(); }, seconds(60)));
  bool walkPending = !DownloadParseRows().isNull();
  shuttled->Kill();
  RecordProperty("download_walk_pending_at_kill", walkPending ? 1 : 0);
  std::printf("download walk pending at the kill: %s\n", walkPending ? "yes" : "no");
  StartShuttled();

  Tree got;
  EXPECT_TRUE(WaitFor([&] { return (got = LocalTree(target + "/Tree")) == remote; }, seconds(200)))
      << "downloaded " << got.size() << " of " << remote.size() << Difference(got, remote);
  uint64_t up = 0;
  Tree uploaded;
  EXPECT_TRUE(WaitFor(
      [&] {
        up = up ? up : Find(cage, "Up");
        uploaded.clear();
        if (up) RemoteTree(up, "", uploaded);
        return uploaded == local && Ledger("getUploadTaskCount")["data"]["count"].asInt() == 0;
      },
      seconds(200)))
      << "uploaded " << uploaded.size() << " of " << local.size();
  EXPECT_TRUE(WaitFor([&] { return Ledger("getDownloadTaskCount")["data"]["count"].asInt() == 0; }, seconds(60)));
  // Each file and folder row was completed exactly once in each direction:
  // a resumed walk stored no child twice.
  for (int type : {0, 1}) {
    auto done = Completed(type);
    for (auto& [path, n] : done) EXPECT_EQ(n, 1) << (type ? "download " : "upload ") << path;
    size_t files = 0;
    for (auto& [rel, sha] : (type ? remote : local)) files += !sha.empty();
    EXPECT_GE(done.size(), files) << (type ? "download" : "upload");
  }
  EXPECT_TRUE(WaitFor([&] { return FolderTablesEmpty(root); }, seconds(20)));
}

}  // namespace
}  // namespace folders_test
