// Shuttled as a process, landing downloads where the user's folder is not
// an ordinary local folder: a download folder on a disk that goes away while
// rows wait (a real bind mount taken away with umount -l where the machine
// allows it, else the folder moved away), and a process killed between the
// landing's placeholder and its rename (file system faults preloaded:
// FsFaults.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdlib.h>

#include <filesystem>

#include "ChildProcess.h"
#include "FsFaultsPreload.h"
#include "ProcessFixture.h"
#include "http/ErrorNo.h"

using namespace shuttledtest;

namespace {

// A folder bound onto a mount point (`mount --bind`), as a stick or a share
// is mounted: needs root and the mount tools; Bind says what was missing.
class BindMount {
 public:
  ~BindMount() { Lose(); }
  bool Bind(const std::string& from, const std::string& at, std::string& why) {
    if (::geteuid() != 0) return Missing(why, "not root");
    for (const char* tool : {"/usr/bin/mount", "/usr/bin/umount"})
      if (::access(tool, X_OK) != 0) return Missing(why, std::string("no ") + tool);
    if (Run({"/usr/bin/mount", "--bind", from, at}) != 0) return Missing(why, "mount --bind failed");
    at_ = at;
    return true;
  }
  // Gone as a pulled stick is: lazily, while files may still be open on it.
  void Lose() {
    if (!at_.empty()) Run({"/usr/bin/umount", "-l", at_});
    at_.clear();
  }

 private:
  static bool Missing(std::string& why, const std::string& what) {
    why = what;
    return false;
  }
  static int Run(const std::vector<std::string>& argv) {
    testsupport::ChildProcess child(argv);
    return child.running() ? child.Wait(std::chrono::seconds(60)) : -1;
  }
  std::string at_;
};

class ShuttledLanding : public ShuttledProcess {
 protected:
  Json::Value TaskIds(const std::vector<uint64_t>& ids) {
    Json::Value out(Json::arrayValue);
    for (uint64_t id : ids) {
      Json::Value one(Json::objectValue);
      one["taskid"] = Json::UInt64(id);
      out.append(one);
    }
    return out;
  }
  // Download rows of `files` into `folder`.
  Json::Value RowsInto(const std::vector<File>& files, const std::string& folder) {
    Json::Value rows = DownloadRows(files);
    for (auto& r : rows) r["PATH"] = folder;
    return rows;
  }
  // The last end of each download task so far, by id.
  std::map<uint64_t, Json::Value> DownloadEnds() {
    std::map<uint64_t, Json::Value> out;
    for (auto& e : ui->Ends())
      if (e["type"].asInt() == 0) out[e["taskid"].asUInt64()] = e;
    return out;
  }
  // Shuttled with file system faults preloaded (FsFaults.h).
  void StartShuttledWithFaults(const std::string& settings) {
    testsupport::FsFaultsPreload faults(settings);
    StartShuttled();
  }
};

// A download folder on a disk that goes away while ten downloads wait and
// run: nothing is made under the empty mount point (neither the download
// folder nor a file), every row ends saying the download folder is gone
// (9118), and once the disk is back the rows started again land there.
TEST_F(ShuttledLanding, ADownloadFolderThatGoesAwayLeavesNothingUnderItsMountPointAndTheRowsSayWhy) {
  const std::string stick = home.file("stick"), mountPoint = home.file("media/stick");
  std::filesystem::create_directories(stick + "/Downloads");
  std::filesystem::create_directories(mountPoint);
  BindMount mount;
  std::string why;
  const bool mounted = mount.Bind(stick, mountPoint, why);
  // Without a mount the disk's folder itself goes away, and comes back.
  const std::string on = mounted ? mountPoint : stick;
  if (!mounted) std::cout << "no real mount (" << why << "): the folder is moved away instead\n";
  const std::string folder = on + "/Downloads";
  auto downs = RemoteFiles("gone-", 10, {2 * 4 * kMiB + 3, 70000});
  ASSERT_TRUE(fs->Delay("/block/download", 700, -1));
  StartShuttled();
  HandOverAndStart();
  ASSERT_EQ(Invoke("downloadFiles", RowsInto(downs, folder))["code"].asInt(), 0);
  // Some run (their progress is told), the others wait.
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return !ui->Calls("update_tf_item").empty(); }, seconds(30)));
  if (mounted)
    mount.Lose();
  else
    std::filesystem::rename(stick, home.file("stick-away"));
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return DownloadEnds().size() == 10; }, seconds(90)))
      << DownloadEnds().size() << " rows ended";
  std::vector<uint64_t> ids;
  for (auto& [id, end] : DownloadEnds()) {
    ids.push_back(id);
    EXPECT_EQ(end["status"].asInt(), 5) << id;
    EXPECT_EQ(end["code"].asInt(), Err_Download_Folder_Missing) << id;
  }
  if (mounted)
    EXPECT_TRUE(std::filesystem::is_empty(mountPoint)) << "something was made under the empty mount point";
  else
    EXPECT_FALSE(std::filesystem::exists(stick)) << "the download folder was made again";

  // The disk is back: the rows started again land on it.
  if (mounted)
    ASSERT_TRUE(mount.Bind(stick, mountPoint, why)) << why;
  else
    std::filesystem::rename(home.file("stick-away"), stick);
  ASSERT_TRUE(fs->ResetHooks());
  ui->Clear();
  ASSERT_EQ(Invoke("startDownloadFiles", TaskIds(ids))["code"].asInt(), 0);
  ASSERT_TRUE(WaitDone(0, 10, seconds(120)));
  for (const auto& f : downs) {
    EXPECT_EQ(Sha1Hex(ReadAll(stick + "/Downloads/" + f.name)), Sha1Hex(f.bytes)) << f.name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stick + "/Downloads"), {}), 10);
}

// The process ends between the landing's placeholder and its rename (a
// folder without a no-replace rename or hard links, as exFAT and rclone's
// mount are), leaving an empty file under the download's name: at the next
// start the row lands under its own name over that placeholder, with no
// numbered name and no empty file left. Both engines.
TEST_F(ShuttledLanding, AKillBetweenThePlaceholderAndItsRenameLandsUnderItsOwnNameAtTheNextStart) {
  const std::string mount = "under=" + downloadDir + ";renameat2=EINVAL;link=EPERM";
  for (const size_t size : {size_t(70000), size_t(2 * 4 * kMiB + 3)}) {
    SCOPED_TRACE(size);
    const File f = FileFor(0, "landing-" + std::to_string(size) + ".bin", size, static_cast<uint32_t>(size));
    ui->Clear();
    StartShuttledWithFaults(mount + ";kill=placeholder");
    HandOverAndStart();
    ASSERT_EQ(Queue(0, f), 0);
    ASSERT_NE(shuttled->Wait(seconds(60)), 0) << "Shuttled was not ended at the landing";
    shuttled.reset();
    const std::string target = downloadDir + "/" + f.name;
    ASSERT_TRUE(testsupport::FileExists(target));
    ASSERT_EQ(std::filesystem::file_size(target), 0u) << "no placeholder was left";

    ui->Clear();
    StartShuttledWithFaults(mount);
    HandOverAndStart();
    ASSERT_TRUE(WaitDone(0, 1, seconds(60))) << RunLog().substr(0, 3000);
    EXPECT_EQ(Sha1Hex(ReadAll(target)), Sha1Hex(f.bytes));
    EXPECT_FALSE(testsupport::FileExists(downloadDir + "/landing-" + std::to_string(size) + " (1).bin"))
        << "it landed beside its own placeholder";
    EXPECT_TRUE(PartialFilesOf(f.name).empty());
    KillShuttled();
  }
  // The two files and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloadDir), {}), 2);
}

}  // namespace
