// The download engines against the stand-in file service over real HTTP:
// every size class plain and encrypted with 1, 2 and 4 workers, a corrupted
// block, failed transfers, a cancel half-way and its resume (the service's
// per-block counters show what was fetched), a new version between two
// attempts, the final rename failing, answers that do not fit the size,
// block lists that lie, the item's whole-file digest and its record that
// cannot be used, a data file longer than the item, free names beside the
// user's own file, links at a partial file's or the target's name, mounts
// without a no-replace rename, hard links or a size (imitated by FsFaults,
// and a real exFAT stick where one can be mounted), names an encrypting
// folder (encfs) holds, and the one-second progress interval.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "ChildProcess.h"
#include "EncfsFolder.h"
#include "FileServiceProcess.h"
#include "FsFaults.h"
#include "SambaServer.h"
#include "StandInFixture.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/BlockRecords.h"
#include "operations/FileHelper.h"
#include "session/TransferKeyFetch.h"
#include "transfer/download/BigFileDownload.h"
#include "transfer/download/BlockFetch.h"
#include "transfer/download/BodyPool.h"
#include "transfer/download/DLFileFactory.h"

namespace {

using namespace VRFILE_UPDOWN;
using Clock = std::chrono::steady_clock;
constexpr uint64_t kCfgHeader = 536;
// Every request of these tests is task 7's: its partial files are the
// target's name followed by these.
constexpr uint64_t kTaskId = 7;
const std::string kDataSuffix = ".7.vtd", kCfgSuffix = ".7.vtd.cfg";

struct Report {
  Clock::time_point at;
  double size, received, interval;
};

struct Outcome {
  ErrorNo rc = Err_None;
  bool badBlock = false;  // the engine's BadBlockAnswer
  uint64_t version = 0, xid = 0;
  std::string finalPath;
  std::vector<Report> reports;
  double seconds = 0;
  int cause = Cause_None;
};

// A real exFAT file system through exfat-fuse on a loop device, as a user's
// stick is mounted: no hard links, no no-replace rename, names with ':' or
// '?' refused. It needs root, /dev/fuse, a free loop device and the Debian
// packages exfat-fuse and exfatprogs; Mount says what was missing.
class ExfatStick {
 public:
  ~ExfatStick() {
    if (mounted_) Run({Tool("umount"), at_});
    if (!loop_.empty()) Run({Tool("losetup"), "-d", loop_});
  }
  bool Mount(const std::string& image, const std::string& at, std::string& why) {
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "umount"})
      if (Tool(tool).empty()) return Missing(why, std::string("no ") + tool + " (Debian exfat-fuse, exfatprogs)");
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return Missing(why, "not root, or no /dev/fuse");
    if (::truncate(image.c_str(), 0) != 0 && errno != ENOENT) return Missing(why, "no image file");
    testsupport::WriteAll(image, "");
    if (::truncate(image.c_str(), 64 << 20) != 0 || Run({Tool("mkfs.exfat"), image}) != 0)
      return Missing(why, "mkfs.exfat failed");
    testsupport::ChildProcess losetup({Tool("losetup"), "-f", "--show", image});
    if (!losetup.ReadLine(loop_, std::chrono::seconds(30)) || losetup.Wait(std::chrono::seconds(30)) != 0 ||
        loop_.rfind("/dev/loop", 0) != 0) {
      loop_.clear();
      return Missing(why, "no free loop device");
    }
    std::filesystem::create_directories(at);
    if (Run({Tool("mount.exfat-fuse"), loop_, at}) != 0) return Missing(why, "mount.exfat-fuse failed");
    at_ = at;
    mounted_ = true;
    return true;
  }

 private:
  static bool Missing(std::string& why, const std::string& what) {
    why = what;
    return false;
  }
  static std::string Tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
      if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
    return std::string();
  }
  static int Run(const std::vector<std::string>& argv) {
    testsupport::ChildProcess child(argv);
    return child.running() ? child.Wait(std::chrono::seconds(60)) : -1;
  }
  std::string loop_, at_;
  bool mounted_ = false;
};

// A folder that writes only in order, mounted for real through FUSE:
// rclone's plain mount of a local folder (`--vfs-cache-mode off`, the mode
// its guide starts with), or a FAT32 image through fusefat. It needs root,
// /dev/fuse and the Debian packages rclone, or fusefat and dosfstools;
// Mount says what was missing. Also rclone's mount that caches what is
// written (`--vfs-cache-mode writes`), which takes writes anywhere but has
// neither a no-replace rename nor hard links.
class InOrderMount {
 public:
  enum Kind { kRclone, kFusefat, kRcloneWrites };
  ~InOrderMount() {
    if (!at_.empty()) {
      testsupport::ChildProcess unmount({"/usr/bin/fusermount", "-u", at_});
      if (unmount.running()) unmount.Wait(std::chrono::seconds(30));
    }
  }
  bool Mount(Kind kind, const std::string& work, const std::string& at, std::string& why) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return Missing(why, "not root, or no /dev/fuse");
    if (::access("/usr/bin/fusermount", X_OK) != 0) return Missing(why, "no fusermount (Debian fuse)");
    std::filesystem::create_directories(at);
    std::vector<std::string> argv;
    if (kind == kRclone || kind == kRcloneWrites) {
      if (::access("/usr/bin/rclone", X_OK) != 0) return Missing(why, "no rclone (Debian rclone)");
      std::filesystem::create_directories(work);
      argv = {"/usr/bin/rclone",
              "mount",
              "--vfs-cache-mode",
              kind == kRclone ? "off" : "writes",
              "--cache-dir",
              work + "-cache",
              "--config",
              "/dev/null",
              work,
              at};
    } else {
      if (::access("/usr/bin/fusefat", X_OK) != 0 || ::access("/usr/sbin/mkfs.fat", X_OK) != 0)
        return Missing(why, "no fusefat or mkfs.fat (Debian fusefat, dosfstools)");
      testsupport::WriteAll(work, "");
      if (::truncate(work.c_str(), 128 << 20) != 0) return Missing(why, "no image file");
      testsupport::ChildProcess mkfs({"/usr/sbin/mkfs.fat", "-F", "32", work});
      if (!mkfs.running() || mkfs.Wait(std::chrono::seconds(60)) != 0) return Missing(why, "mkfs.fat failed");
      argv = {"/usr/bin/fusefat", "-f", "-o", "rw+", work, at};
    }
    // The driver's own messages go to a log of their own: fusefat writes
    // some 40 MB of them for the few files here (a line per sector), which
    // through the test's output would hold the driver up whenever a loaded
    // runner is slow to read them.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", at + ".log"});
    mounter_ = std::make_unique<testsupport::ChildProcess>(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (testsupport::ReadAll("/proc/self/mounts").find(" " + at + " fuse") != std::string::npos) {
        at_ = at;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Missing(why, "the mount did not come");
  }

 private:
  static bool Missing(std::string& why, const std::string& what) {
    why = what;
    return false;
  }
  std::unique_ptr<testsupport::ChildProcess> mounter_;
  std::string at_;
};

// A Samba share of a local folder reached through smbnetfs, as a desktop
// reaches a Windows share: Samba's own server (smbd, on a free port of
// 127.0.0.1, a guest share) and smbnetfs's FUSE mount of the network. Such a
// share has neither a no-replace rename nor hard links, refuses names a
// Windows name may not be (':', '?', a trailing dot or space) with EIO, and
// then answers EIO for every file of the share for a few seconds. It needs
// root, /dev/fuse and the Debian packages samba and smbnetfs; Mount says
// what was missing. MountElsewhere reaches the same share through a second
// smbnetfs, a session of its own, as a program on another machine does.
class SambaShare {
 public:
  ~SambaShare() {
    // The mounts go (the other client's first), then smbnetfs, then smbd.
    for (const std::string* at : {&elsewhereAt_, &at_}) {
      if (at->empty()) continue;
      testsupport::ChildProcess unmount({"/usr/bin/fusermount", "-u", *at});
      if (unmount.running()) unmount.Wait(std::chrono::seconds(30));
    }
  }
  bool Mount(const std::string& work, const std::string& at, std::string& why) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return Missing(why, "not root, or no /dev/fuse");
    for (const char* tool : {"/usr/bin/smbnetfs", "/usr/bin/fusermount"})
      if (::access(tool, X_OK) != 0) return Missing(why, std::string("no ") + tool + " (Debian smbnetfs, fuse)");
    if (!samba_.Start(work, why)) return false;
    work_ = work;
    if (!Client("home", at, smbnetfs_, at_, folder_)) return Missing(why, "the share did not come through smbnetfs");
    return true;
  }
  bool MountElsewhere(const std::string& at, std::string& why) {
    if (folder_.empty()) return Missing(why, "the share is not mounted");
    if (!Client("home-elsewhere", at, elsewhere_, elsewhereAt_, elsewhereFolder_))
      return Missing(why, "the share did not come through a second smbnetfs");
    return true;
  }
  // The share's folder through the mount.
  const std::string& folder() const { return folder_; }
  // The same folder through the second smbnetfs (MountElsewhere).
  const std::string& elsewhereFolder() const { return elsewhereFolder_; }

 private:
  static bool Missing(std::string& why, const std::string& what) {
    why = what;
    return false;
  }
  // Starts an smbnetfs with its settings in `work_`/`home` and waits for the
  // share to show through its mount at `at`.
  bool Client(const std::string& home, const std::string& at, std::unique_ptr<testsupport::ChildProcess>& client,
              std::string& mounted, std::string& folder) {
    // smbnetfs reads its settings and the client's smb.conf from ~/.smb;
    // the share is reached as <mount>/127.0.0.1:<port>/dl.
    const std::string dotSmb = work_ + "/" + home + "/.smb";
    std::filesystem::create_directories(dotSmb);
    std::filesystem::create_directories(at);
    testsupport::WriteAll(dotSmb + "/smb.conf", "[global]\nclient min protocol = SMB2\n");
    testsupport::WriteAll(dotSmb + "/smbnetfs.conf", "auth \"guest\" \"\"\n");
    ::chmod((dotSmb + "/smbnetfs.conf").c_str(), 0600);
    client = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "HOME=" + work_ + "/" + home, "/usr/bin/smbnetfs", at, "-f", "-o",
                                 "config=" + dotSmb + "/smbnetfs.conf,smb_query_browsers=false,log_file=" + work_ +
                                     "/state/" + home + "-smbnetfs.log"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string shared = at + "/127.0.0.1:" + std::to_string(samba_.port()) + "/dl";
    while (std::chrono::steady_clock::now() < deadline) {
      if (!client->running()) break;
      if (mounted.empty() && testsupport::ReadAll("/proc/self/mounts").find(" " + at + " fuse") != std::string::npos)
        mounted = at;
      std::error_code ec;
      if (!mounted.empty() && std::filesystem::is_directory(shared, ec)) {
        folder = shared;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Destroyed in reverse: the mounts go (above), then the second smbnetfs,
  // smbnetfs, then smbd.
  testsupport::SambaServer samba_;
  std::unique_ptr<testsupport::ChildProcess> smbnetfs_, elsewhere_;
  std::string work_, at_, folder_, elsewhereAt_, elsewhereFolder_;
};

class DownloadEngines : public coretest::StandInFixture {
 protected:
  void Start(int crypto) {
    StandInFixture::Start(crypto);
    GLobalData::GetInstance().SetDowndloadBlockThreadCount(2);
  }
  void TearDown() override {
    GLobalData::GetInstance().SetDowndloadBlockThreadCount(2);
    corvanta_fs_faults_set("");
  }

  DlInfo Info(uint64_t xid, uint64_t size, const std::string& target) {
    DlInfo info;
    info.xid = xid;
    info.fileSize = size;
    info.encrypt = encrypt_;
    info.token = token_;
    info.targetPath = Utf8ToWide(target);
    info.taskId = kTaskId;
    info.keyInfo = GLobalData::GetInstance().GetEncryptKeyInfo();
    return info;
  }
  // The request as the transfer service makes it: the item's version as
  // well (the engine asks for the item's record and its digest itself).
  DlInfo Info(const Json::Value& item, const std::string& content, const std::string& target) {
    DlInfo info = Info(item["xid"].asUInt64(), content.size(), target);
    info.fileVersion = item["file_version"].asUInt64();
    return info;
  }

  Outcome Download(const DlInfo& info, CancelDelegate cancel = {}) {
    Outcome out;
    std::unique_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(info));
    std::mutex lock;
    engine->setCancelDelegate(std::move(cancel));
    engine->setProgressDelegate([&](ProgressType type, double size, double received, double interval) {
      EXPECT_EQ(type, PT_DOWNLOAD);
      std::lock_guard<std::mutex> g(lock);
      out.reports.push_back({Clock::now(), size, received, interval});
      return false;
    });
    const auto t0 = Clock::now();
    out.rc = engine->Perform();
    out.badBlock = engine->BadBlockAnswer();
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.version = engine->GetFileVersion();
    out.xid = engine->GetFileId();
    out.finalPath = WideToUtf8(engine->GetFinalPath());
    out.cause = engine->FailedCause();
    return out;
  }

  // Indexes the progress file marks as stored.
  static std::vector<uint64_t> StoredBlocks(const std::string& target) {
    const std::string cfg = testsupport::ReadAll(target + kCfgSuffix);
    std::vector<uint64_t> stored;
    for (uint64_t i = kCfgHeader; i < cfg.size(); ++i)
      if (cfg[i] != 0) stored.push_back(i - kCfgHeader);
    return stored;
  }
  // A cancel delegate that says stop once `n` blocks are stored.
  static CancelDelegate CancelAfterStored(const std::string& target, size_t n) {
    return [target, n] { return StoredBlocks(target).size() >= n; };
  }
};

class DownloadRoundTrip : public DownloadEngines, public ::testing::WithParamInterface<int> {};

// Every size class arrives byte for byte with 1, 2 and 4 workers, leaves no
// working file behind, and reports the server's id and version.
TEST_P(DownloadRoundTrip, EverySizeWithOneTwoAndFourWorkers) {
  Start(GetParam());
  const std::vector<uint64_t> sizes{0, 1, kBlockSize, kBlockSize + 1, 10 * kBlockSize - 12345};
  std::vector<std::string> contents;
  std::vector<Json::Value> items;
  for (size_t k = 0; k < sizes.size(); ++k) {
    contents.push_back(testsupport::Bytes(sizes[k], static_cast<uint32_t>(100 + k)));
    items.push_back(Import("f" + std::to_string(k) + ".bin", contents.back()));
  }
  for (int workers : {1, 2, 4}) {
    GLobalData::GetInstance().SetDowndloadBlockThreadCount(workers);
    for (size_t k = 0; k < sizes.size(); ++k) {
      SCOPED_TRACE("size " + std::to_string(sizes[k]) + ", workers " + std::to_string(workers));
      const std::string target = home.file("out" + std::to_string(workers) + "/sub/f" + std::to_string(k));
      const Outcome o = Download(Info(items[k], contents[k], target));
      ASSERT_EQ(o.rc, Err_None);
      EXPECT_TRUE(testsupport::ReadAll(target) == contents[k]);
      EXPECT_EQ(std::filesystem::file_size(target), sizes[k]);
      EXPECT_FALSE(testsupport::FileExists(target + kDataSuffix));
      EXPECT_FALSE(testsupport::FileExists(target + kCfgSuffix));
      EXPECT_EQ(o.version, items[k]["file_version"].asUInt64());
      EXPECT_EQ(o.xid, items[k]["xid"].asUInt64());
    }
  }
}

// Reports come at most once a second and count every block at its real
// length, whatever travelled (a cut try that is fetched again, encryption
// padding): the report after the last block shows exactly the file size.
// A report of an interval in which nothing came says a speed of nothing.
TEST_P(DownloadRoundTrip, ProgressAtMostOncePerSecondAndExactlyTheSize) {
  Start(GetParam());
  const uint64_t size = 6 * kBlockSize + 99;
  const std::string data = testsupport::Bytes(size, 7);
  const uint64_t xid = Import("p.bin", data)["xid"].asUInt64();
  GLobalData::GetInstance().SetDowndloadBlockThreadCount(1);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(fs_->Delay("/block/download#" + std::to_string(i), 700));
  ASSERT_TRUE(fs_->Delay("/block/download#6", 1100));      // a report follows the last bytes
  ASSERT_TRUE(fs_->CutAfter("/block/download", 1000000));  // block 0's first try
  const std::string target = home.file("p.bin");
  const Outcome o = Download(Info(xid, size, target));
  ASSERT_EQ(o.rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(target) == data);
  EXPECT_EQ(fs_->Counter("/block/download#0"), 2);
  ASSERT_GE(o.reports.size(), 3u) << o.seconds << " s";
  for (size_t i = 0; i < o.reports.size(); ++i) {
    EXPECT_EQ(o.reports[i].size, static_cast<double>(size));
    EXPECT_LE(o.reports[i].received, static_cast<double>(size));
    if (i == 0 || o.reports[i].received > o.reports[i - 1].received)
      EXPECT_GT(o.reports[i].interval, 0.0);
    else
      EXPECT_EQ(o.reports[i].interval, 0.0);
    if (i > 0) {
      EXPECT_GE(o.reports[i].at - o.reports[i - 1].at, std::chrono::milliseconds(990));
    }
  }
  EXPECT_EQ(o.reports.back().received, static_cast<double>(size));
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, DownloadRoundTrip, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param ? "Encrypted" : "Plain"; });

// While a block stalls (held back by the service for seconds), the line
// hears the speed fall to nothing within a few seconds, not only when bytes
// come again; the held block then arrives and the file is whole.
TEST_F(DownloadEngines, AStalledBlockIsReportedAsNoSpeedWithinSeconds) {
  Start(0);
  GLobalData::GetInstance().SetDowndloadBlockThreadCount(1);
  const uint64_t size = kBlockSize + 5000;
  const std::string data = testsupport::Bytes(size, 32);
  const uint64_t xid = Import("stall.bin", data)["xid"].asUInt64();
  ASSERT_TRUE(fs_->Delay("/block/download#1", 5000));
  const std::string target = home.file("stall.bin");
  const Outcome o = Download(Info(xid, size, target));
  ASSERT_EQ(o.rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(target) == data);
  // The last report of bytes before the stall, and the first of none after it.
  std::optional<Clock::time_point> lastBytes, stalled;
  for (size_t i = 0; i < o.reports.size() && !stalled; ++i) {
    const Report& r = o.reports[i];
    if (r.interval > 0.0 && r.received < static_cast<double>(size)) lastBytes = r.at;
    if (lastBytes && r.interval == 0.0 && r.received < static_cast<double>(size)) stalled = r.at;
  }
  ASSERT_TRUE(lastBytes.has_value()) << o.reports.size() << " reports";
  ASSERT_TRUE(stalled.has_value()) << "no report during the stall";
  EXPECT_LE(*stalled - *lastBytes, std::chrono::milliseconds(3500));
}

// A block whose bytes do not match their SHA-1 fails the download with 9000
// and keeps what was stored; the next attempt fetches only the rest. With
// four workers, the checkers waiting for their turn at the whole-file digest
// behind the failing block stop as well.
TEST_F(DownloadEngines, CorruptedBlockGives9000AndTheNextAttemptResumes) {
  Start(0);
  const uint64_t size = 8 * kBlockSize + 5;
  const std::string data = testsupport::Bytes(size, 3);
  const Json::Value item = Import("c.bin", data);
  const uint64_t xid = item["xid"].asUInt64();
  GLobalData::GetInstance().SetDowndloadBlockThreadCount(4);
  for (int k = 0; k < 3; ++k) {
    // A whole block whose digest in the list is wrong: it is checked as long
    // as a right one, while the blocks after it arrive.
    Json::Value edit;
    edit["entry"] = 1 + k;
    edit["set"]["s"] = std::string(40, '0');
    ASSERT_TRUE(fs_->Rewrite("/v3/cairn/file/download/prepare", edit));
    EXPECT_EQ(Download(Info(item, data, home.file("c4-" + std::to_string(k)))).rc, Err_DATA_BAD_INOPERABLE);
  }
  ASSERT_TRUE(fs_->ResetHooks());

  GLobalData::GetInstance().SetDowndloadBlockThreadCount(1);
  ASSERT_TRUE(fs_->ForceStatusBody("/block/download#5", 200, "{\"not\":\"the block\"}"));
  const std::string target = home.file("c.bin");
  EXPECT_EQ(Download(Info(xid, size, target)).rc, Err_DATA_BAD_INOPERABLE);
  EXPECT_FALSE(testsupport::FileExists(target));
  EXPECT_EQ(StoredBlocks(target), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(fs_->Counter("/block/download#5"), 1) << "a transferred but wrong block is not tried again";

  ASSERT_TRUE(fs_->ResetHooks());
  ASSERT_EQ(Download(Info(xid, size, target)).rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(target) == data);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fs_->Counter("/block/download#" + std::to_string(i)), i < 5 ? 0 : 1) << i;
}

// A block answer whose bytes are not the block's (a captive portal's page in
// its place) is told apart from a whole file that is not the item's: the
// first may come right when asked again, the second is final. Both engines,
// plain blocks checked as they arrive (one worker) and at their turn (four
// workers), and an encrypted block checked before it is decrypted; the next
// attempt completes the file byte for byte.
TEST_F(DownloadEngines, ABadBlockAnswerIsToldApartFromAFileThatIsNotTheItems) {
  const char* kPortal = "<html><head><title>Sign in to the network</title></head><body>Welcome</body></html>";
  struct Case {
    const char* name;
    int crypto;
    uint64_t size;
    int workers;
    bool wholeLies;  // the item's record names another digest
    const char* block;
  } cases[] = {
      {"block engine, one worker", 0, 5 * kBlockSize + 3, 1, false, "/block/download#2"},
      {"block engine, four workers", 0, 5 * kBlockSize + 3, 4, false, "/block/download#2"},
      {"small-file engine", 0, 3000, 2, false, "/block/download#0"},
      {"block engine, a file that is not the item's", 0, 2 * kBlockSize + 9, 2, true, ""},
      {"small-file engine, a file that is not the item's", 0, 3000, 2, true, ""},
      {"block engine, encrypted", 1, 3 * kBlockSize + 1, 2, false, "/block/download#1"},
      {"small-file engine, encrypted", 1, 3000, 2, false, "/block/download#0"},
  };
  int started = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (started != c.crypto) {
      Start(c.crypto);
      started = c.crypto;
    }
    GLobalData::GetInstance().SetDowndloadBlockThreadCount(c.workers);
    const std::string data = testsupport::Bytes(c.size, static_cast<uint32_t>(70 + c.size % 97));
    const std::string name = std::string("bad-") + std::to_string(&c - cases) + ".bin";
    const Json::Value item = Import(name, data);
    ASSERT_TRUE(fs_->ResetHooks());
    if (c.wholeLies) {
      Json::Value lie;
      lie["set"]["sha1"] = testsupport::Sha1Hex("another content");
      ASSERT_TRUE(fs_->Rewrite("/v1/cairn/info", lie));
    } else {
      ASSERT_TRUE(fs_->ForceStatusBody(c.block, 200, kPortal));
    }
    const std::string target = home.file(name);
    const Outcome bad = Download(Info(item, data, target));
    EXPECT_EQ(bad.rc, Err_DATA_BAD_INOPERABLE);
    EXPECT_EQ(bad.badBlock, !c.wholeLies);
    EXPECT_FALSE(testsupport::FileExists(target));

    const Outcome good = Download(Info(item, data, target));
    ASSERT_EQ(good.rc, Err_None);
    EXPECT_FALSE(good.badBlock);
    EXPECT_TRUE(testsupport::ReadAll(target) == data);
  }
}

// Plain blocks that arrive before the blocks ahead of them wait for their
// turn at the whole-file digest; their own SHA-1 is taken meanwhile (block 0
// is held up, so blocks 1-3 wait with every slot of their worker taken).
// Their turn still checks each against its listed digest, and the whole
// file's digest still takes every byte: a good file arrives byte for byte,
// and a waiting block whose listed digest is wrong fails the download with
// 9000 although its bytes are the file's.
TEST_F(DownloadEngines, BlocksThatWaitForTheirTurnAreStillCheckedWholeAndAlone) {
  Start(0);
  const uint64_t size = 6 * kBlockSize + 7;
  const std::string data = testsupport::Bytes(size, 41);
  const Json::Value item = Import("wait.bin", data);
  struct Case {
    const char* name;
    int wrongEntry;  // the block listed with a wrong digest, or -1
    ErrorNo rc;
  };
  for (const Case& c :
       {Case{"all blocks right", -1, Err_None}, Case{"block 2 listed wrong", 2, Err_DATA_BAD_INOPERABLE}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs_->ResetHooks());
    ASSERT_TRUE(fs_->Delay("/block/download#0", 1000));
    if (c.wrongEntry >= 0) {
      Json::Value edit;
      edit["entry"] = c.wrongEntry;
      edit["set"]["s"] = std::string(40, '0');
      ASSERT_TRUE(fs_->Rewrite("/v3/cairn/file/download/prepare", edit));
    }
    const std::string target = home.file(std::string("wait-") + (c.wrongEntry < 0 ? "right" : "wrong") + ".bin");
    const Outcome out = Download(Info(item, data, target));
    EXPECT_EQ(out.rc, c.rc);
    if (c.rc == Err_None) {
      EXPECT_TRUE(testsupport::ReadAll(target) == data);
    } else {
      EXPECT_FALSE(testsupport::FileExists(target));
      for (uint64_t i : StoredBlocks(target)) EXPECT_LT(i, 2u) << "a block at or after the wrong one was stored";
    }
  }
  ASSERT_TRUE(fs_->ResetHooks());
}

// The block engine's syncer makes written blocks durable in groups: the
// engine below watches every sync. At each sync the marks already in the
// progress file must name only blocks whose bytes were in the data file when
// an earlier sync began (the group being synced is not marked yet); a slow
// sync lets blocks pile up into groups. A failing sync ends the download with
// 812 and marks nothing after it, and the next attempt resumes from marks
// that are all true.
class WatchedSyncs : public CBigFileDownload {
 public:
  WatchedSyncs(std::string target, const std::string& data, int failAt)
      : m_target(std::move(target)), m_data(data), m_failAt(failAt) {}
  int SyncData(int fd) override {
    ++calls;
    for (uint64_t i : MarksOnDisk())
      if (!durable.count(i)) early.push_back(i);
    // Blocks whose bytes are complete now are durable once this sync succeeds.
    std::set<uint64_t> complete;
    std::string block;
    for (uint64_t i = 0; i * kBlockSize < m_data.size(); ++i) {
      const size_t n = std::min<size_t>(kBlockSize, m_data.size() - i * kBlockSize);
      block.resize(n);
      if (::pread(fd, block.data(), n, static_cast<off_t>(i * kBlockSize)) == static_cast<ssize_t>(n) &&
          block.compare(0, n, m_data, i * kBlockSize, n) == 0)
        complete.insert(i);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (calls == m_failAt) {
      errno = EIO;
      return -1;
    }
    const int rc = CBigFileDownload::SyncData(fd);
    if (rc == 0) durable.insert(complete.begin(), complete.end());
    return rc;
  }
  std::vector<uint64_t> MarksOnDisk() const {
    const std::string cfg = testsupport::ReadAll(m_target + kCfgSuffix);
    std::vector<uint64_t> marks;
    for (uint64_t i = kCfgHeader; i < cfg.size(); ++i)
      if (cfg[i] != 0) marks.push_back(i - kCfgHeader);
    return marks;
  }

  int calls = 0;
  std::set<uint64_t> durable;
  std::vector<uint64_t> early;  // marked before their data was synced

 private:
  std::string m_target;
  const std::string& m_data;
  int m_failAt;
};

TEST_F(DownloadEngines, BlocksAreMarkedOnlyAfterTheirGroupIsSynced) {
  Start(0);
  const uint64_t size = 7 * kBlockSize - 999;
  const std::string data = testsupport::Bytes(size, 21);
  const uint64_t xid = Import("g.bin", data)["xid"].asUInt64();
  const std::string target = home.file("g.bin");
  std::vector<uint64_t> kept;
  {
    SCOPED_TRACE("the second sync fails");
    WatchedSyncs engine(target, data, 2);
    engine.Init(Info(xid, size, target));
    EXPECT_EQ(engine.Perform(), Err_Local_Write);
    EXPECT_TRUE(engine.early.empty()) << engine.early.size() << " block(s) marked before their sync";
    const std::vector<uint64_t> marks = engine.MarksOnDisk();
    EXPECT_FALSE(marks.empty()) << "the first group is marked";
    EXPECT_LT(marks.size(), 7u);
    for (uint64_t i : marks) EXPECT_TRUE(engine.durable.count(i)) << "block " << i << " marked after a failed sync";
    EXPECT_FALSE(testsupport::FileExists(target));
    kept = marks;
  }
  {
    SCOPED_TRACE("the resume");
    WatchedSyncs engine(target, data, 0);
    engine.durable.insert(kept.begin(), kept.end());  // checked by the first attempt
    engine.Init(Info(xid, size, target));
    ASSERT_EQ(engine.Perform(), Err_None);
    EXPECT_TRUE(engine.early.empty()) << engine.early.size() << " block(s) marked before their sync";
    EXPECT_GE(engine.calls, 1);
    EXPECT_TRUE(testsupport::ReadAll(target) == data);
    EXPECT_FALSE(testsupport::FileExists(target + kCfgSuffix));
  }
}

// A transfer that keeps failing ends with its own code after four tries (not
// the checksum's 9000); one that recovers within four tries succeeds; the
// small-file engine does the same.
TEST_F(DownloadEngines, FailedTransfersKeepTheirOwnCode) {
  Start(0);
  const uint64_t size = 3 * kBlockSize;
  const std::string data = testsupport::Bytes(size, 4);
  const uint64_t xid = Import("t.bin", data)["xid"].asUInt64();
  const std::string small = testsupport::Bytes(70000, 5);
  const uint64_t smallXid = Import("s.bin", small)["xid"].asUInt64();
  struct Case {
    const char* name;
    uint64_t xid, size;
    const std::string* data;
    int failures;
  } cases[] = {
      {"big, four failures", xid, size, &data, 4},
      {"big, three failures", xid, size, &data, 3},
      {"small, four failures", smallXid, small.size(), &small, 4},
  };
  // One worker: block 0 is always the one that runs out of tries.
  GLobalData::GetInstance().SetDowndloadBlockThreadCount(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs_->ResetHooks());
    ASSERT_TRUE(fs_->ForceStatus("/block/download#1", 503, c.failures));
    ASSERT_TRUE(fs_->ForceStatus("/block/download#0", 502, c.failures));
    const std::string target = home.file(std::string("t-") + std::to_string(c.failures) + std::to_string(c.size));
    const Outcome o = Download(Info(c.xid, c.size, target));
    if (c.failures >= 4) {
      EXPECT_NE(o.rc, Err_None);
      EXPECT_NE(o.rc, Err_DATA_BAD_INOPERABLE);
      EXPECT_NE(o.rc, Err_UserCancel);
      EXPECT_FALSE(testsupport::FileExists(target));
    } else {
      ASSERT_EQ(o.rc, Err_None);
      EXPECT_TRUE(testsupport::ReadAll(target) == *c.data);
    }
    EXPECT_EQ(fs_->Counter("/block/download#0"), std::min(c.failures + 1, 4));
  }
  // A connection cut inside the block: tried again, and the file is whole.
  ASSERT_TRUE(fs_->ResetHooks());
  ASSERT_TRUE(fs_->CutAfter("/block/download", 100000, 2));
  const std::string target = home.file("cut.bin");
  ASSERT_EQ(Download(Info(xid, size, target)).rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(target) == data);
}

// Cancelled half-way (two blocks held up by the service), the download stops
// at once with 8 and keeps its working files; the resume fetches exactly the
// blocks that were not stored.
TEST_F(DownloadEngines, CancelHalfWayThenResumeFetchesOnlyMissingBlocks) {
  Start(1);
  const uint64_t size = 10 * kBlockSize - 7;
  const std::string data = testsupport::Bytes(size, 9);
  const Json::Value item = Import("r.bin", data);
  for (int i = 5; i < 10; ++i) ASSERT_TRUE(fs_->Delay("/block/download#" + std::to_string(i), 60000));
  const std::string target = home.file("r.bin");
  // With the item's digest: the resume reads the stored blocks back for it.
  const Outcome first = Download(Info(item, data, target), CancelAfterStored(target, 5));
  EXPECT_EQ(first.rc, Err_UserCancel);
  EXPECT_LT(first.seconds, 30.0) << "a cancel aborts the running transfers (held up for 60 s)";
  const std::vector<uint64_t> stored = StoredBlocks(target);
  ASSERT_EQ(stored, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  for (int i : {5, 6}) EXPECT_LE(fs_->Counter("/block/download#" + std::to_string(i)), 1) << "no try after the cancel";
  EXPECT_TRUE(testsupport::FileExists(target + kDataSuffix));
  EXPECT_FALSE(testsupport::FileExists(target));

  ASSERT_TRUE(fs_->ResetHooks());
  const Outcome second = Download(Info(item, data, target));
  ASSERT_EQ(second.rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(target) == data);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(fs_->Counter("/block/download#" + std::to_string(i)), i < 5 ? 0 : 1) << i;
  EXPECT_FALSE(testsupport::FileExists(target + kCfgSuffix));
}

// The service gets a new version between two attempts: the blocks stored
// for the old one are dropped and the file is the new version, whole.
TEST_F(DownloadEngines, NewVersionBetweenAttemptsGivesTheNewFile) {
  Start(0);
  const uint64_t size = 9 * kBlockSize + 1000;
  const std::string v1 = testsupport::Bytes(size, 21);
  const Json::Value first = Import("v.bin", v1);
  const uint64_t xid = first["xid"].asUInt64();
  for (int i = 4; i < 9; ++i) ASSERT_TRUE(fs_->Delay("/block/download#" + std::to_string(i), 20000));
  const std::string target = home.file("v.bin");
  ASSERT_EQ(Download(Info(xid, size, target), CancelAfterStored(target, 4)).rc, Err_UserCancel);
  ASSERT_EQ(StoredBlocks(target).size(), 4u);

  ASSERT_TRUE(fs_->ResetHooks());
  std::string v2 = v1;
  for (uint64_t i = 0; i < size; i += kBlockSize) v2[i] ^= 0x5a;  // every block differs
  const Json::Value second = Import("v.bin", v2);
  ASSERT_EQ(second["xid"].asUInt64(), xid);
  ASSERT_NE(second["file_version"], first["file_version"]);
  const Outcome o = Download(Info(xid, size, target));
  ASSERT_EQ(o.rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(target) == v2);
  EXPECT_EQ(o.version, second["file_version"].asUInt64());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(fs_->Counter("/block/download#" + std::to_string(i)), 1) << i;
}

// A failed final rename keeps the progress file: the next attempt fetches
// nothing and only renames.
TEST_F(DownloadEngines, FailedRenameKeepsTheProgressFile) {
  Start(0);
  const uint64_t size = 2 * kBlockSize + 3;
  const std::string data = testsupport::Bytes(size, 6);
  const uint64_t xid = Import("n.bin", data)["xid"].asUInt64();
  const std::string target = home.file("n.bin");
  std::filesystem::create_directories(target + "/occupied");  // a folder in the way
  EXPECT_NE(Download(Info(xid, size, target)).rc, Err_None);
  EXPECT_EQ(StoredBlocks(target), (std::vector<uint64_t>{0, 1, 2}));

  std::filesystem::remove_all(target);
  ASSERT_TRUE(fs_->ResetHooks());
  ASSERT_EQ(Download(Info(xid, size, target)).rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(target) == data);
  EXPECT_EQ(fs_->Counter("/block/download"), 0);
  EXPECT_FALSE(testsupport::FileExists(target + kCfgSuffix));
}

// Answers that do not fit the size the caller gave never leave a file of
// zeros reported as success; a wrong single block is 9000.
TEST_F(DownloadEngines, AnswersThatDoNotFitTheSizeFail) {
  Start(0);
  const uint64_t emptyXid = Import("e.bin", "")["xid"].asUInt64();
  const std::string small = testsupport::Bytes(1000, 8);
  const uint64_t smallXid = Import("m.bin", small)["xid"].asUInt64();
  const std::string big = testsupport::Bytes(2 * kBlockSize, 8);
  const uint64_t bigXid = Import("b.bin", big)["xid"].asUInt64();
  struct Case {
    const char* name;
    uint64_t xid, size;
    ErrorNo rc;
  } cases[] = {
      {"empty file asked as 1000 bytes", emptyXid, 1000, Err_Down_BlockCount},
      {"1000 bytes asked as 2000", smallXid, 2000, Err_Down_BlockCount},
      {"1000 bytes asked as 10", smallXid, 10, Err_Down_BlockCount},
      {"two blocks asked as one", bigXid, kBlockSize, Err_Down_BlockCount},
      {"two blocks asked as three", bigXid, 2 * kBlockSize + 1, Err_Down_BlockCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = home.file(std::string("x-") + std::to_string(c.xid) + "-" + std::to_string(c.size));
    EXPECT_EQ(Download(Info(c.xid, c.size, target)).rc, c.rc);
    EXPECT_FALSE(testsupport::FileExists(target));
  }
  ASSERT_TRUE(fs_->ForceStatusBody("/block/download#0", 200, "{}"));
  EXPECT_EQ(Download(Info(smallXid, small.size(), home.file("bad.bin"))).rc, Err_DATA_BAD_INOPERABLE);
  EXPECT_FALSE(testsupport::FileExists(home.file("bad.bin")));
}

// Block lists that do not describe the file's blocks, each once, end with
// 810 before anything is fetched for a wrong place, and a block fetched from
// another place's ticket (every block matching its own digest) fails the
// item's whole-file digest with 9000 and leaves no block marked. A short but
// true list is followed by diff requests and completes. After each failure
// the service's true answers complete the file byte for byte.
TEST_F(DownloadEngines, BlockListsThatLieFailAndTheNextAttemptCompletes) {
  Start(0);
  const std::string data = testsupport::Bytes(3 * kBlockSize - 11, 31), small = testsupport::Bytes(3000, 32);
  const Json::Value item = Import("l.bin", data), smallItem = Import("s.bin", small);
  const std::string prepare = "/v3/cairn/file/download/prepare", diff = "/v2/cairn/file/download/diff";
  struct Rule {
    std::string path, edit;
  };
  struct Case {
    const char* name;
    std::vector<Rule> rules;
    ErrorNo rc;
    bool small = false;
  } cases[] = {
      {"block 1 described as block 0",
       {{prepare, R"({"entry":1,"copy_from":0,"with_index":true})"}},
       Err_Down_BlockCount},
      {"block 1 left out", {{prepare, R"({"entry":1,"drop":true})"}}, Err_Down_BlockCount},
      {"a block past the end", {{prepare, R"({"entry":2,"set":{"i":3}})"}}, Err_Down_BlockCount},
      {"blocks 0 to 3 of a three-block file",
       {{prepare, R"({"add":true,"copy_from":2,"set":{"i":3}})"}},
       Err_Down_BlockCount},
      {"more blocks than the size", {{prepare, R"({"set":{"block_max":3}})"}}, Err_Down_BlockCount},
      {"fewer blocks than the size", {{prepare, R"({"set":{"block_max":1}})"}}, Err_Down_BlockCount},
      {"a diff answer repeating a block",
       {{prepare, R"({"keep":1})"}, {diff, R"({"entry":1,"copy_from":0,"with_index":true})"}},
       Err_Down_BlockCount},
      {"a diff answer naming the block one past the last",
       {{prepare, R"({"keep":1})"}, {diff, R"({"entry":1,"set":{"i":3}})"}},
       Err_Down_BlockCount},
      {"block 1 fetched with block 0's ticket", {{prepare, R"({"entry":1,"copy_from":0})"}}, Err_DATA_BAD_INOPERABLE},
      {"blocks 0 and 1 trade tickets and digests",
       {{prepare, R"({"entry":0,"swap_with":1})"}},
       Err_DATA_BAD_INOPERABLE},
      {"a short true list", {{prepare, R"({"keep":1})"}}, Err_None},
      {"a one-block file's block described as block 1",
       {{prepare, R"({"entry":0,"set":{"i":1}})"}},
       Err_Down_BlockCount,
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs_->ResetHooks());
    for (const Rule& r : c.rules) {
      Json::Value edit;
      ASSERT_TRUE(Json::Reader().parse(r.edit, edit));
      ASSERT_TRUE(fs_->Rewrite(r.path, edit));
    }
    const std::string target = home.file("lie" + std::to_string(++n) + ".bin");
    const Json::Value& it = c.small ? smallItem : item;
    const std::string& content = c.small ? small : data;
    EXPECT_EQ(Download(Info(it, content, target)).rc, c.rc);
    if (c.rc != Err_None) {
      EXPECT_FALSE(testsupport::FileExists(target));
      // Nothing was written past the file's end.
      if (testsupport::FileExists(target + kDataSuffix)) {
        EXPECT_LE(std::filesystem::file_size(target + kDataSuffix), content.size());
      }
      // Blocks stored before a lie in a later list are right and stay.
      if (c.rc == Err_DATA_BAD_INOPERABLE) {
        EXPECT_TRUE(StoredBlocks(target).empty());
      }
      ASSERT_TRUE(fs_->ResetHooks());
      ASSERT_EQ(Download(Info(it, content, target)).rc, Err_None);
    }
    EXPECT_TRUE(testsupport::ReadAll(target) == content);
  }
}

// Bytes that do not have the whole-file digest of the item's record are
// never renamed to the target, for both engines; the block engine's next
// attempt fetches the whole file again. A download of the latest version
// asks for the version the record describes; an earlier version (from the
// item's history), which no answer gives a whole-file digest for, completes
// on its blocks' digests; a record of an earlier version than the one asked
// for is 4057.
TEST_F(DownloadEngines, FilesWhoseDigestIsNotTheItemsAreNotRenamed) {
  Start(0);
  const std::string info = "/v1/cairn/info";
  for (const uint64_t size : {uint64_t{5000}, 2 * kBlockSize + 9}) {
    SCOPED_TRACE(size);
    const std::string data = testsupport::Bytes(size, 41);
    const Json::Value item = Import("d" + std::to_string(size), data);
    const std::string target = home.file("d" + std::to_string(size));
    Json::Value lie;
    lie["set"]["sha1"] = testsupport::Sha1Hex("another content");
    ASSERT_TRUE(fs_->Rewrite(info, lie));
    EXPECT_EQ(Download(Info(item, data, target)).rc, Err_DATA_BAD_INOPERABLE);
    EXPECT_FALSE(testsupport::FileExists(target));
    if (size > kBlockSize) {
      EXPECT_TRUE(StoredBlocks(target).empty());
    }

    ASSERT_TRUE(fs_->ResetHooks());
    ASSERT_EQ(Download(Info(item, data, target)).rc, Err_None);
    EXPECT_TRUE(testsupport::ReadAll(target) == data);
    EXPECT_EQ(fs_->Counter("/block/download"), static_cast<int64_t>(BlockCountOf(size)));
    EXPECT_EQ(fs_->Counter(info), 1) << "the record is asked for once per attempt";

    // Version 2: asked for by the latest, refused when version 1 is asked.
    const std::string v2 = testsupport::Bytes(size, 42);
    const Json::Value second = Import("d" + std::to_string(size), v2);
    ASSERT_GT(second["file_version"].asUInt64(), item["file_version"].asUInt64());
    DlInfo latest = Info(item, data, target + ".v2");
    latest.fileVersion = 0;
    const Outcome o = Download(latest);
    ASSERT_EQ(o.rc, Err_None);
    EXPECT_EQ(o.version, second["file_version"].asUInt64());
    EXPECT_TRUE(testsupport::ReadAll(target + ".v2") == v2);
    const Outcome v1 = Download(Info(item, data, target + ".v1"));
    ASSERT_EQ(v1.rc, Err_None);
    EXPECT_EQ(v1.version, item["file_version"].asUInt64());
    EXPECT_TRUE(testsupport::ReadAll(target + ".v1") == data);
    Json::Value stale;
    stale["set"]["file_version"] = item["file_version"];
    ASSERT_TRUE(fs_->Rewrite(info, stale));
    EXPECT_EQ(Download(Info(second, v2, target + ".stale")).rc, Err_File_Changed_By_Others);
    EXPECT_FALSE(testsupport::FileExists(target + ".stale"));
  }
}

// A record that cannot be used never lets a download complete, whatever the
// block list says: here blocks 1 and 2 trade tickets and digests, so every
// block matches its own digest and only the whole file's tells. A record that
// could not be fetched is the request's own (network) failure; one without a
// usable digest is 817. Nothing is listed or fetched before the record is
// there, and nothing lands under the target's name. Once the record is
// usable (and the list true) the file completes byte for byte.
TEST_F(DownloadEngines, UnusableRecordsNeverCompleteASwappedList) {
  Start(0);
  // Blocks 1 and 2 are whole blocks: traded, each still has the length of its place.
  const std::string data = testsupport::Bytes(4 * kBlockSize - 5, 61), small = testsupport::Bytes(3000, 62);
  const Json::Value item = Import("u.bin", data), smallItem = Import("us.bin", small);
  const std::string info = "/v1/cairn/info", prepare = "/v3/cairn/file/download/prepare";
  struct Case {
    const char* name;
    std::string edit;  // of the record; empty: it answers 500
    ErrorNo rc;
  } cases[] = {
      {"the record answers 500", "", Err_Curl_ReturnDataErr},
      {"the record has no sha1", R"({"unset":["sha1"]})", Err_Down_No_Digest},
      {"the record's sha1 is empty", R"({"set":{"sha1":""}})", Err_Down_No_Digest},
      {"the record's sha1 is no digest", R"({"set":{"sha1":"zz-not-a-digest"}})", Err_Down_No_Digest},
      {"the record's sha1 is 40 characters but not hexadecimal",
       R"({"set":{"sha1":"zz345678901234567890123456789012345678zz"}})", Err_Down_No_Digest},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool big : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", block engine" : ", small-file engine"));
      ASSERT_TRUE(fs_->ResetHooks());
      if (c.edit.empty()) {
        ASSERT_TRUE(fs_->ForceStatus(info, 500, -1));
      } else {
        Json::Value edit;
        ASSERT_TRUE(Json::Reader().parse(c.edit, edit));
        ASSERT_TRUE(fs_->Rewrite(info, edit, -1));
      }
      Json::Value swap;
      swap["entry"] = 1;
      swap["swap_with"] = 2;
      ASSERT_TRUE(fs_->Rewrite(prepare, swap, -1));
      const std::string target = home.file("unusable" + std::to_string(++n) + ".bin");
      const Json::Value& it = big ? item : smallItem;
      const std::string& content = big ? data : small;
      EXPECT_EQ(Download(Info(it, content, target)).rc, c.rc);
      EXPECT_FALSE(testsupport::FileExists(target));
      EXPECT_EQ(fs_->Counter(prepare), 0) << "nothing is listed before the record is there";
      EXPECT_EQ(fs_->Counter("/block/download"), 0);

      ASSERT_TRUE(fs_->ResetHooks());
      ASSERT_EQ(Download(Info(it, content, target)).rc, Err_None);
      EXPECT_TRUE(testsupport::ReadAll(target) == content);
    }
  }
}

// A data file longer than the item never becomes the target: a partial file
// left from a bigger old version is started afresh, and one that grew
// while the blocks were written (another writer) fails the size check
// before the rename, whatever its blocks and digest say.
class GrowingDataFile : public CBigFileDownload {
 public:
  int SyncData(int fd) override {
    struct stat st {};
    if (!grown && ::fstat(fd, &st) == 0) grown = ::ftruncate(fd, st.st_size + 4096) == 0;
    return CBigFileDownload::SyncData(fd);
  }
  bool grown = false;
};

TEST_F(DownloadEngines, ADataFileLongerThanTheItemIsNeverRenamed) {
  Start(0);
  const uint64_t size = 3 * kBlockSize - 7;
  const std::string data = testsupport::Bytes(size, 71);
  const Json::Value item = Import("long.bin", data);
  const std::string target = home.file("long.bin");
  {
    SCOPED_TRACE("left from a bigger old version");
    const std::string old = testsupport::Bytes(4 * kBlockSize + 100, 72);
    testsupport::WriteAll(target + kDataSuffix, old);
    std::string cfg(kCfgHeader + 5, '\0');
    std::memcpy(cfg.data(), "corvanta", 8);
    const uint64_t blocks = 5;
    std::memcpy(cfg.data() + 24, &blocks, 8);
    for (int i = 0; i < 5; ++i) cfg[kCfgHeader + i] = 1;
    testsupport::WriteAll(target + kCfgSuffix, cfg);
    ASSERT_EQ(Download(Info(item, data, target)).rc, Err_None);
    EXPECT_EQ(std::filesystem::file_size(target), size);
    EXPECT_TRUE(testsupport::ReadAll(target) == data);
    std::filesystem::remove(target);
  }
  {
    SCOPED_TRACE("grown while the blocks were written");
    GrowingDataFile engine;
    engine.Init(Info(item, data, target));
    EXPECT_EQ(engine.Perform(), Err_DATA_BAD_INOPERABLE);
    EXPECT_TRUE(engine.grown);
    EXPECT_FALSE(testsupport::FileExists(target));
  }
}

// The user's own file under the target's name is never replaced when the
// request says so (the transfer service's downloads): the file takes the
// next free name, the extension kept, and the engine tells which. Without
// it (the program's own folders) the file is replaced as before. Both
// engines, plain and numbered names, a dotfile, a name without extension and
// a link at the name.
TEST_F(DownloadEngines, TheUsersOwnFileIsKeptAndTheDownloadTakesTheNextFreeName) {
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 3, 81), small = testsupport::Bytes(700, 82);
  const Json::Value bigItem = Import("b.bin", big), smallItem = Import("s.bin", small);
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // the user's files already there
    const char* lands;
    std::vector<std::string> same = {};      // already holding the item's very bytes
    std::vector<std::string> sameSize = {};  // other bytes of the item's size
    std::vector<std::string> links = {};     // links to a file elsewhere with the item's very bytes
  } cases[] = {
      {"readme.txt", {"readme.txt"}, "readme (1).txt"},
      {"readme.txt", {"readme.txt", "readme (1).txt"}, "readme (2).txt"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {".profile", {".profile"}, ".profile (1)"},
      {"README", {"README"}, "README (1)"},
      {"free.txt", {}, "free.txt"},
      // The checked bytes already under the item's name (a download that
      // finished before the end of a run that could not record it): no copy
      // of them. Numbered names are only for other bytes under that name.
      {"done.bin", {}, "done.bin", {"done.bin"}},
      {"done.bin", {"done.bin"}, "done (2).bin", {"done (1).bin"}},
      {"other.bin", {}, "other (1).bin", {}, {"other.bin"}},
      // A link at the item's name is no file of the user's with these bytes,
      // wherever it points: it is left as it is, and the download takes the
      // next free name.
      {"linked.bin", {}, "linked (1).bin", {}, {}, {"linked.bin"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool isBig : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (isBig ? ", block engine" : ", small-file engine"));
      const std::string dir = home.file("free" + std::to_string(++n)) + "/";
      std::filesystem::create_directories(dir);
      for (const std::string& t : c.taken) testsupport::WriteAll(dir + t, "the user's own " + t);
      const std::string& content = isBig ? big : small;
      std::string other = content;
      other.back() = static_cast<char>(other.back() ^ 1);
      for (const std::string& t : c.same) testsupport::WriteAll(dir + t, content);
      for (const std::string& t : c.sameSize) testsupport::WriteAll(dir + t, other);
      const std::string elsewhere = home.file("elsewhere" + std::to_string(n));
      for (const std::string& t : c.links) {
        testsupport::WriteAll(elsewhere, content);
        std::filesystem::create_symlink(elsewhere, dir + t);
      }
      DlInfo request = Info(isBig ? bigItem : smallItem, content, dir + c.name);
      request.neverReplace = true;
      const Outcome o = Download(request);
      ASSERT_EQ(o.rc, Err_None);
      EXPECT_EQ(o.finalPath, dir + c.lands);
      EXPECT_TRUE(testsupport::ReadAll(dir + c.lands) == content);
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(o.finalPath))) << o.finalPath;
      for (const std::string& t : c.taken) EXPECT_EQ(testsupport::ReadAll(dir + t), "the user's own " + t);
      for (const std::string& t : c.sameSize) EXPECT_TRUE(testsupport::ReadAll(dir + t) == other) << t;
      for (const std::string& t : c.links) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir + t) && std::filesystem::read_symlink(dir + t) == elsewhere) << t;
        EXPECT_TRUE(testsupport::ReadAll(elsewhere) == content);
      }
      const size_t files = std::distance(std::filesystem::directory_iterator(dir), {});
      const bool onExisting = std::find(c.same.begin(), c.same.end(), c.lands) != c.same.end();
      EXPECT_EQ(files, c.taken.size() + c.same.size() + c.sameSize.size() + c.links.size() + (onExisting ? 0 : 1));
      EXPECT_FALSE(testsupport::FileExists(dir + c.name + kDataSuffix));
      EXPECT_FALSE(testsupport::FileExists(dir + c.name + kCfgSuffix));
    }
  }
  // A download cut off half-way keeps its own partial file; a file the user
  // puts under the name meanwhile is only met at the end, and the resume
  // fetches just the blocks that were missing.
  const std::string data = testsupport::Bytes(6 * kBlockSize + 1, 83);
  const Json::Value item = Import("r.bin", data);
  const std::string dir = home.file("resume") + "/";
  std::filesystem::create_directories(dir);
  for (int i = 3; i < 7; ++i) ASSERT_TRUE(fs_->Delay("/block/download#" + std::to_string(i), 20000));
  DlInfo request = Info(item, data, dir + "report.pdf");
  request.neverReplace = true;
  ASSERT_EQ(Download(request, CancelAfterStored(dir + "report.pdf", 3)).rc, Err_UserCancel);
  ASSERT_TRUE(fs_->ResetHooks());
  testsupport::WriteAll(dir + "report.pdf", "the user's own report");
  const Outcome resumed = Download(request);
  ASSERT_EQ(resumed.rc, Err_None);
  EXPECT_EQ(resumed.finalPath, dir + "report (1).pdf");
  EXPECT_TRUE(testsupport::ReadAll(dir + "report (1).pdf") == data);
  EXPECT_EQ(testsupport::ReadAll(dir + "report.pdf"), "the user's own report");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(fs_->Counter("/block/download#" + std::to_string(i)), i < 3 ? 0 : 1) << i;

  // The program's own folders replace their own files.
  const std::string own = home.file("own.bin");
  testsupport::WriteAll(own, "an old working copy");
  const Outcome o = Download(Info(smallItem, small, own));
  ASSERT_EQ(o.rc, Err_None);
  EXPECT_EQ(o.finalPath, own);
  EXPECT_TRUE(testsupport::ReadAll(own) == small);
}

// Folders on mounts that have neither a no-replace rename nor hard links
// (exfat-fuse: EINVAL, then EPERM; rclone's mount: EINVAL, then EIO): both
// engines land byte for byte with no partial file left, and beside the
// user's own file of that name, which stays as it was.
TEST_F(DownloadEngines, DownloadsLandOnMountsWithoutSuchRenameOrHardLinks) {
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 3, 86), small = testsupport::Bytes(700, 87);
  const Json::Value bigItem = Import("mb.bin", big), smallItem = Import("ms.bin", small);
  int n = 0;
  for (const char* link : {"EPERM", "EIO"}) {
    for (const bool isBig : {true, false}) {
      SCOPED_TRACE(std::string(link) + (isBig ? ", block engine" : ", small-file engine"));
      const std::string dir = home.file("mount" + std::to_string(++n)) + "/";
      std::filesystem::create_directories(dir);
      corvanta_fs_faults_set(
          ("under=" + home.file("mount" + std::to_string(n)) + ";renameat2=EINVAL;link=" + link).c_str());
      const std::string& content = isBig ? big : small;
      testsupport::WriteAll(dir + "taken.bin", "the user's own");
      for (const char* name : {"free.bin", "taken.bin"}) {
        DlInfo request = Info(isBig ? bigItem : smallItem, content, dir + name);
        request.neverReplace = true;
        const Outcome o = Download(request);
        ASSERT_EQ(o.rc, Err_None) << name;
        const std::string lands = dir + (std::string(name) == "free.bin" ? "free.bin" : "taken (1).bin");
        EXPECT_EQ(o.finalPath, lands);
        EXPECT_TRUE(testsupport::ReadAll(lands) == content) << lands;
        EXPECT_FALSE(testsupport::FileExists(dir + name + kDataSuffix));
        EXPECT_FALSE(testsupport::FileExists(dir + name + kCfgSuffix));
      }
      EXPECT_EQ(testsupport::ReadAll(dir + "taken.bin"), "the user's own");
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);
    }
  }
}

// The same on a real exFAT stick (exfat-fuse), where the machine can mount
// one: both engines land, beside the user's own file too, and a name exFAT
// refuses ends 801 with that cause, leaving nothing under any name.
TEST_F(DownloadEngines, DownloadsLandOnARealExfatStick) {
  ExfatStick stick;
  std::string why;
  if (!stick.Mount(home.file("stick.img"), home.file("stick"), why)) GTEST_SKIP() << "no exFAT stick here: " << why;
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 3, 90), small = testsupport::Bytes(700, 91);
  const Json::Value bigItem = Import("xb.bin", big), smallItem = Import("xs.bin", small);
  const std::string dir = home.file("stick") + "/";
  testsupport::WriteAll(dir + "taken.bin", "the user's own");
  for (const bool isBig : {true, false}) {
    SCOPED_TRACE(isBig ? "block engine" : "small-file engine");
    const std::string& content = isBig ? big : small;
    const std::string prefix = isBig ? "b-" : "s-";
    for (const char* name : {"free.bin", "taken.bin"}) {
      const std::string target = std::string(name) == "free.bin" ? dir + prefix + name : dir + name;
      DlInfo request = Info(isBig ? bigItem : smallItem, content, target);
      request.neverReplace = true;
      const Outcome o = Download(request);
      ASSERT_EQ(o.rc, Err_None) << name;
      EXPECT_TRUE(testsupport::ReadAll(o.finalPath) == content) << o.finalPath;
      EXPECT_FALSE(testsupport::FileExists(target + kDataSuffix));
      EXPECT_FALSE(testsupport::FileExists(target + kCfgSuffix));
    }
    EXPECT_EQ(testsupport::ReadAll(dir + "taken.bin"), "the user's own");
    DlInfo refused = Info(isBig ? bigItem : smallItem, content, dir + prefix + "a:b.bin");
    refused.neverReplace = true;
    const Outcome o = Download(refused);
    EXPECT_EQ(o.rc, Err_Local_Open);
    EXPECT_EQ(o.cause, Cause_Name_Refused);
  }
  EXPECT_TRUE(testsupport::FileExists(dir + "taken (1).bin"));
  EXPECT_TRUE(testsupport::FileExists(dir + "taken (2).bin"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5);
}

// The real mounts that keep a name only by a placeholder (no no-replace
// rename, no hard links): a Samba share through smbnetfs, rclone's mount
// that caches writes, and an exFAT stick through exfat-fuse. Each is made
// where the machine lets it be; `use` runs on each one made, with its
// folder. False when none could be.
bool OnPlaceholderMounts(testsupport::TempHome& home, const std::function<void(const char*, const std::string&)>& use) {
  bool any = false;
  {
    SambaShare share;
    std::string why;
    if (share.Mount(home.file("smb"), home.file("smb-mount"), why)) {
      any = true;
      use("smbnetfs", share.folder());
    } else {
      std::cout << "no Samba share through smbnetfs here: " << why << "\n";
    }
  }
  {
    InOrderMount rclone;
    std::string why;
    if (rclone.Mount(InOrderMount::kRcloneWrites, home.file("rclone-store"), home.file("rclone-mount"), why)) {
      any = true;
      use("rclone writes", home.file("rclone-mount"));
    } else {
      std::cout << "no rclone mount here: " << why << "\n";
    }
  }
  {
    ExfatStick stick;
    std::string why;
    if (stick.Mount(home.file("stick.img"), home.file("stick"), why)) {
      any = true;
      use("exfat-fuse", home.file("stick"));
    } else {
      std::cout << "no exFAT stick here: " << why << "\n";
    }
  }
  return any;
}

// The names in `dir` but FUSE's own (libfuse keeps a file removed while
// open as ".fuse_hidden...").
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(".fuse_hidden", 0) != 0) names.insert(e.path().filename().string());
  return names;
}

// Whether `path` holds `bytes`, waited for a while: rclone's mount may show
// a file renamed a moment ago under its old name still.
bool Holds(const std::string& path, const std::string& bytes) {
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (testsupport::ReadAll(path) != bytes && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return testsupport::ReadAll(path) == bytes;
}

// Whether a user's save was closed before the landing began (the
// download's data file closed for the last time: it is renamed into place
// next). One inotify queue watches `dir` and a folder of marks beside it
// (off the mount): the user's program closes a mark there once its save is
// closed, and the queue keeps the closes in the order they happened,
// however late the test's threads come to look. A save that raced the mark
// is taken as in the landing's last moment, never the other way.
class LandingWatch {
 public:
  LandingWatch(const std::string& dir, const std::string& dataName, const std::string& marks)
      : name_(dataName), marks_(marks) {
    std::filesystem::create_directories(marks_);
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) {
      dirWd_ = ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE);
      marksWd_ = ::inotify_add_watch(fd_, marks_.c_str(), IN_CLOSE_WRITE);
    }
  }
  ~LandingWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The user's save is closed.
  void Saved() const { Mark("saved"); }
  // Once the download has ended and the user's program is done: whether its
  // save was closed before the data file's last close. Reads the queue up
  // to a last mark made now.
  bool SavedBeforeLanding() {
    Mark("fence");
    long saved = -1, lastClose = -1;
    bool fenced = false;
    alignas(inotify_event) char buf[4096];
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (long seq = 0; !fenced && fd_ >= 0 && dirWd_ >= 0 && marksWd_ >= 0 && Clock::now() < deadline;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n; ++seq) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string name = e->len > 0 ? e->name : "";
        if (e->wd == dirWd_ && name == name_) lastClose = seq;
        if (e->wd == marksWd_ && name == "saved" && saved < 0) saved = seq;
        if (e->wd == marksWd_ && name == "fence") fenced = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    EXPECT_TRUE(fenced) << "the watch never saw its own mark";
    return saved >= 0 && lastClose > saved;
  }

 private:
  void Mark(const char* what) const {
    const int fd = ::open((marks_ + "/" + what).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  std::string name_, marks_;
  int fd_ = -1, dirWd_ = -1, marksWd_ = -1;
};

// A user's program saves a file of the download's name while the download
// runs and lands, on each real mount that keeps a name only by a
// placeholder. One program saves the moment the name appears (its bytes
// written over whatever empty file it finds there); the other saves at a
// random moment around the landing. Both save as a careful program does
// (into a new or empty file, never over a file with content). 27 rounds of
// each on each mount, both engines: no save closed before the landing began
// is ever lost, and the first program's saves are such saves nearly every
// time (the name is reserved from the download's start); every such
// download ends with its bytes under its own name or, when the user saved
// first, the next free one, and nothing else is left.
//
// What no landing on these file systems can keep: a save not yet closed
// when the landing begins (the data file's last close: the reserved name is
// then looked at once and renamed over). None of these file systems has a
// rename that refuses to replace, a program may open the empty reserved
// file just before the rename and write to it just after, and rclone shows
// what a program wrote only once it closes the file. Such saves are counted
// and shown, not held against the landing.
TEST_F(DownloadEngines, AUsersSaveWhileTheDownloadLandsIsKeptOnRealMounts) {
  const std::string big = testsupport::Bytes(kBlockSize + 1000, 101), small = testsupport::Bytes(700, 102);
  Json::Value bigItem, smallItem;
  bool started = false;
  const bool any = OnPlaceholderMounts(home, [&](const char* what, const std::string& dir) {
    SCOPED_TRACE(what);
    if (!started) {
      Start(0);
      bigItem = Import("race.bin", big);
      smallItem = Import("race.txt", small);
      started = true;
    }
    std::mt19937 random(20261217);
    double lastSeconds = 0.05;
    for (const bool atOnce : {true, false}) {
      int saved = 0, early = 0, lastMoment = 0, lostLast = 0;
      for (int round = 0; round < 27; ++round) {
        SCOPED_TRACE(std::string(atOnce ? "at once" : "at random") + ", round " + std::to_string(round));
        const bool isBig = round % 9 == 8;
        const std::string& content = isBig ? big : small;
        const std::string stem = std::string(atOnce ? "o" : "r") + std::to_string(round);
        const std::string name = stem + (isBig ? ".bin" : ".txt"), next = stem + " (1)" + (isBig ? ".bin" : ".txt");
        const std::string target = dir + "/" + name;
        const std::string save = "the user's save " + stem;
        // The block comes a little late, so that the program saving at once
        // has saved before the landing.
        if (atOnce) {
          ASSERT_TRUE(fs_->Delay("/block/download#0", 100));
        }
        const auto wait = std::chrono::microseconds(
            std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(lastSeconds * 1.3e6))(random));
        std::atomic<bool> stop{false}, wrote{false};
        LandingWatch landing(dir, name + kDataSuffix, home.file("marks"));
        std::thread user([&] {
          if (!atOnce) std::this_thread::sleep_for(wait);
          while (!stop.load()) {
            struct stat st {};
            if (atOnce && ::lstat(target.c_str(), &st) != 0) {
              std::this_thread::sleep_for(std::chrono::microseconds(200));
              continue;
            }
            const int fd = ::open(target.c_str(), atOnce ? O_WRONLY : O_WRONLY | O_CREAT, 0644);
            if (fd < 0) continue;
            const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
            if (empty) wrote = ::write(fd, save.data(), save.size()) == static_cast<ssize_t>(save.size());
            // Saved once closed: rclone's mount shows the new size only then.
            ::close(fd);
            landing.Saved();
            return;
          }
        });
        DlInfo request = Info(isBig ? bigItem : smallItem, content, target);
        request.neverReplace = request.userFolder = true;
        const Outcome o = Download(request);
        // The program saving at once is given its moment even when the name
        // came only at the end.
        for (int i = 0; atOnce && !wrote && i < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
        user.join();
        lastSeconds = o.seconds;
        ASSERT_EQ(o.rc, Err_None);
        if (wrote) ++saved;
        if (wrote && !landing.SavedBeforeLanding()) {
          // In the landing's last moment: the program may have written into
          // the reserved file or, where the mount keeps a program's open file
          // by its name (rclone), into the landed one.
          ++lastMoment;
          lostLast += Holds(target, save) ? 0 : 1;
        } else if (wrote) {
          ++early;
          EXPECT_TRUE(Holds(target, save))
              << "the user's save is gone: " << name << " holds " << testsupport::ReadAll(target).size() << " bytes";
          EXPECT_EQ(o.finalPath, dir + "/" + next);
          EXPECT_TRUE(Holds(o.finalPath, content)) << o.finalPath;
          EXPECT_EQ(NamesIn(dir), (std::set<std::string>{name, next}));
        } else {
          EXPECT_EQ(o.finalPath, target);
          EXPECT_TRUE(Holds(o.finalPath, content)) << o.finalPath;
          EXPECT_EQ(NamesIn(dir), std::set<std::string>{name});
        }
        ASSERT_TRUE(fs_->ResetHooks());
        for (const std::string& left : NamesIn(dir)) std::filesystem::remove(dir + "/" + left);
        // One round that failed tells enough.
        if (HasFailure()) return;
      }
      std::cout << what << (atOnce ? ", at once: " : ", at random: ") << saved << " saves, " << lastMoment
                << " in the landing's last moment, " << lostLast << " of those lost\n";
      // The name is there to be saved into long before the landing: the
      // program saving at once comes in time but on a machine far too busy.
      if (atOnce) {
        EXPECT_GE(early, 20) << "the download's name was not there to save into before the landing";
      }
    }
  });
  if (!any) GTEST_SKIP() << "no mount that keeps names only by a placeholder could be made here";
}

// A Samba share through smbnetfs refuses names a Windows name may not be
// (':', '?', a trailing dot or space) with EIO, then answers EIO for every
// file of the share for a few seconds. Such a name ends 801 with the cause
// "name refused by the folder", as exFAT's refusal does, and the plain names
// that follow into the same folder at once are never told the folder is
// gone: the share's passing error is waited out and they land.
TEST_F(DownloadEngines, NamesAShareRefusesSaySoAndNeverMakeTheFolderGone) {
  SambaShare share;
  std::string why;
  if (!share.Mount(home.file("smb"), home.file("smb-mount"), why)) GTEST_SKIP() << "no Samba share here: " << why;
  Start(0);
  const std::string big = testsupport::Bytes(kBlockSize + 11, 105), small = testsupport::Bytes(500, 106);
  const Json::Value bigItem = Import("share.bin", big), smallItem = Import("share.txt", small);
  const std::string dir = share.folder();
  for (const bool isBig : {false, true}) {
    SCOPED_TRACE(isBig ? "block engine" : "small-file engine");
    const std::string& content = isBig ? big : small;
    const std::string p = isBig ? "b-" : "s-";
    for (const std::string& name : {p + "a:b.txt", p + "c?.txt"}) {
      DlInfo request = Info(isBig ? bigItem : smallItem, content, dir + "/" + name);
      request.neverReplace = request.userFolder = true;
      const Outcome o = Download(request);
      EXPECT_EQ(o.rc, Err_Local_Open) << "'" << name << "'";
      EXPECT_EQ(o.cause, Cause_Name_Refused) << "'" << name << "'";
    }
    // A trailing dot or space: refused by some shares, kept by Samba's.
    for (const std::string& name : {p + "dot.", p + "space "}) {
      DlInfo request = Info(isBig ? bigItem : smallItem, content, dir + "/" + name);
      request.neverReplace = request.userFolder = true;
      const Outcome o = Download(request);
      if (o.rc == Err_None) {
        EXPECT_TRUE(Holds(o.finalPath, content)) << "'" << name << "'";
      } else {
        EXPECT_EQ(o.rc, Err_Local_Open) << "'" << name << "'";
        EXPECT_EQ(o.cause, Cause_Name_Refused) << "'" << name << "'";
      }
    }
    // Once more a refused name, then plain names at once.
    DlInfo refused = Info(isBig ? bigItem : smallItem, content, dir + "/" + p + "e:f.txt");
    refused.neverReplace = refused.userFolder = true;
    EXPECT_EQ(Download(refused).cause, Cause_Name_Refused);
    for (const std::string& name : {p + "plain.txt", p + "plain2.txt"}) {
      DlInfo request = Info(isBig ? bigItem : smallItem, content, dir + "/" + name);
      request.neverReplace = request.userFolder = true;
      const Outcome o = Download(request);
      EXPECT_NE(o.rc, Err_Download_Folder_Missing) << name << ": the folder was said to be gone";
      EXPECT_EQ(o.rc, Err_None) << name;
      EXPECT_TRUE(Holds(dir + "/" + name, content)) << name;
    }
  }
}

// A program holds the name a download reserved open on a Samba share when
// the download lands: a program on this machine, through the same mount
// (smbnetfs answers the rename EBUSY), or one on another machine, through a
// session of its own (the share refuses to remove a file open elsewhere, and
// smbnetfs answers the rename EEXIST). The landing tries again, looking at
// the name each time, and lands under it once the program has let the file
// go; nothing else is left. Both engines.
TEST_F(DownloadEngines, AReservedNameAProgramHoldsOpenOnAShareLandsOnceLetGo) {
  SambaShare share;
  std::string why;
  if (!share.Mount(home.file("smb"), home.file("smb-mount"), why) ||
      !share.MountElsewhere(home.file("smb-elsewhere"), why))
    GTEST_SKIP() << "no Samba share here: " << why;
  Start(0);
  const std::string big = testsupport::Bytes(kBlockSize + 17, 109), small = testsupport::Bytes(550, 110);
  const Json::Value bigItem = Import("held.bin", big), smallItem = Import("held.txt", small);
  const std::string dir = share.folder();
  for (const bool elsewhere : {false, true}) {
    for (const bool isBig : {true, false}) {
      SCOPED_TRACE(std::string(elsewhere ? "held on another machine, " : "held on this machine, ") +
                   (isBig ? "block engine" : "small-file engine"));
      const std::string name = std::string(elsewhere ? "elsewhere-" : "here-") + (isBig ? "held.bin" : "held.txt");
      const std::string& content = isBig ? big : small;
      DlInfo request = Info(isBig ? bigItem : smallItem, content, dir + "/" + name);
      request.neverReplace = request.userFolder = true;
      // A first attempt stopped once the name is reserved leaves the
      // reservation, which its progress file remembers.
      ASSERT_TRUE(fs_->Delay("/block/download#0", 20000));
      {
        std::unique_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(request));
        engine->setCancelDelegate([&] { return testsupport::FileExists(dir + "/" + name); });
        ASSERT_EQ(engine->Perform(), Err_UserCancel);
      }
      ASSERT_TRUE(fs_->ResetHooks());
      const std::string held = (elsewhere ? share.elsewhereFolder() : dir) + "/" + name;
      FileHandle program(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(program) << "the reserved name cannot be opened: " << held;
      // The program lets the file go once the landing was refused.
      corvanta_fs_faults_set(("under=" + dir).c_str());
      const int before = corvanta_fs_faults_renames_refused();
      std::thread letGo([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (corvanta_fs_faults_renames_refused() == before && Clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        program.close();
      });
      const Outcome o = Download(request);
      letGo.join();
      const int refused = corvanta_fs_faults_renames_refused() - before;
      corvanta_fs_faults_set("");
      EXPECT_GE(refused, 1) << "the share never refused the landing while the name was held open";
      ASSERT_EQ(o.rc, Err_None);
      EXPECT_EQ(o.finalPath, dir + "/" + name);
      EXPECT_TRUE(Holds(o.finalPath, content)) << o.finalPath;
    }
  }
  EXPECT_EQ(NamesIn(dir),
            (std::set<std::string>{"here-held.bin", "here-held.txt", "elsewhere-held.bin", "elsewhere-held.txt"}));
}

// The same where the share answers access denied (EACCES) while a program
// holds the reserved name open, as a Windows server's share mounted by the
// kernel's SMB client does (imitated: no no-replace rename, no hard links,
// held=EACCES): the landing tries again and lands under the name once the
// program has let the file go; nothing else is left. Both engines.
TEST_F(DownloadEngines, AReservedNameHeldOpenWhereTheShareDeniesAccessLandsOnceLetGo) {
  Start(0);
  const std::string big = testsupport::Bytes(kBlockSize + 19, 111), small = testsupport::Bytes(560, 112);
  const Json::Value bigItem = Import("denied.bin", big), smallItem = Import("denied.txt", small);
  const std::string dir = home.file("denying");
  std::filesystem::create_directories(dir);
  const std::string faults = "under=" + dir + ";renameat2=EINVAL;link=EPERM";
  for (const bool isBig : {true, false}) {
    SCOPED_TRACE(isBig ? "block engine" : "small-file engine");
    const std::string target = dir + (isBig ? "/denied.bin" : "/denied.txt");
    const std::string& content = isBig ? big : small;
    DlInfo request = Info(isBig ? bigItem : smallItem, content, target);
    request.neverReplace = request.userFolder = true;
    corvanta_fs_faults_set(faults.c_str());
    // A first attempt stopped once the name is reserved.
    ASSERT_TRUE(fs_->Delay("/block/download#0", 20000));
    {
      std::unique_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(request));
      engine->setCancelDelegate([&] { return testsupport::FileExists(target); });
      ASSERT_EQ(engine->Perform(), Err_UserCancel);
    }
    ASSERT_TRUE(fs_->ResetHooks());
    FileHandle program(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(program) << "the name was not reserved";
    corvanta_fs_faults_set((faults + ";held=EACCES").c_str());
    const int before = corvanta_fs_faults_renames_refused();
    std::thread letGo([&] {
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (corvanta_fs_faults_renames_refused() == before && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      program.close();
    });
    const Outcome o = Download(request);
    letGo.join();
    EXPECT_GE(corvanta_fs_faults_renames_refused() - before, 1) << "the landing was never denied";
    corvanta_fs_faults_set("");
    ASSERT_EQ(o.rc, Err_None);
    EXPECT_EQ(o.finalPath, target);
    EXPECT_TRUE(testsupport::ReadAll(target) == content);
  }
  EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"denied.bin", "denied.txt"}));
}

// Where a name is kept only by a placeholder (imitated: no no-replace
// rename, no hard links), the download's name is reserved from its start.
// A program that writes to the reserved file makes it the user's, even
// when it puts the file's time back as it was: the download then lands
// under the next free name. A row stopped and removed, or cancelled, takes
// its reservation with it while it is still empty and its own, and never a
// file the user put there. Both engines.
TEST_F(DownloadEngines, AReservedNameTheUserWroteToStaysTheUsers) {
  Start(0);
  const std::string big = testsupport::Bytes(kBlockSize + 7, 103), small = testsupport::Bytes(600, 104);
  const Json::Value bigItem = Import("kept.bin", big), smallItem = Import("kept.txt", small);
  const std::string dir = home.file("reserving");
  std::filesystem::create_directories(dir);
  corvanta_fs_faults_set(("under=" + dir + ";renameat2=EINVAL;link=EPERM").c_str());
  // Waits for the reserved (empty) file at `path`; its status.
  const auto reserved = [](const std::string& path) {
    struct stat st {};
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while ((::lstat(path.c_str(), &st) != 0 || st.st_size != 0) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return st;
  };
  // The user's program writes to the file and puts its time back.
  const auto writeKeepingTime = [](const std::string& path, const struct stat& st, const std::string& bytes) {
    testsupport::WriteAll(path, bytes);
    const struct timespec times[2] = {st.st_mtim, st.st_mtim};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  };
  for (const bool isBig : {true, false}) {
    SCOPED_TRACE(isBig ? "block engine" : "small-file engine");
    const std::string& content = isBig ? big : small;
    const Json::Value& item = isBig ? bigItem : smallItem;
    const std::string ext = isBig ? ".bin" : ".txt";
    {
      SCOPED_TRACE("written to while it downloads");
      const std::string target = dir + "/written" + ext;
      ASSERT_TRUE(fs_->Delay("/block/download#0", 400));
      std::thread user([&] { EXPECT_TRUE(writeKeepingTime(target, reserved(target), "the user's own")); });
      DlInfo request = Info(item, content, target);
      request.neverReplace = request.userFolder = true;
      const Outcome o = Download(request);
      user.join();
      ASSERT_EQ(o.rc, Err_None);
      EXPECT_EQ(o.finalPath, dir + "/written (1)" + ext);
      EXPECT_TRUE(testsupport::ReadAll(o.finalPath) == content);
      EXPECT_TRUE(testsupport::ReadAll(target) == "the user's own") << "the user's file is gone";
      ASSERT_TRUE(fs_->ResetHooks());
    }
    // Stopped while its block is held back; then the user writes to the
    // reserved name (or does not), and the row is removed as a stopped row
    // is (RemovePartialFiles) or cancelled (the engine's RemoveFiles).
    for (const bool cancelled : {false, true}) {
      for (const bool written : {false, true}) {
        SCOPED_TRACE(std::string(cancelled ? "cancelled" : "removed") + (written ? ", written to" : ", untouched"));
        const std::string target = dir + "/row" + (cancelled ? "c" : "r") + (written ? "w" : "u") + ext;
        ASSERT_TRUE(fs_->Delay("/block/download#0", 20000));
        DlInfo request = Info(item, content, target);
        request.neverReplace = request.userFolder = true;
        std::unique_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(request));
        engine->setCancelDelegate([&] { return testsupport::FileExists(target); });
        ASSERT_EQ(engine->Perform(), Err_UserCancel);
        ASSERT_TRUE(testsupport::FileExists(target)) << "the name was not reserved";
        if (written) {
          ASSERT_TRUE(writeKeepingTime(target, reserved(target), "the user's own"));
        }
        if (cancelled)
          engine->RemoveFiles();
        else
          RemovePartialFiles(request.targetPath, request.taskId, request.xid);
        EXPECT_EQ(testsupport::FileExists(target), written);
        if (written) {
          EXPECT_TRUE(testsupport::ReadAll(target) == "the user's own") << "the user's file is gone";
        }
        EXPECT_FALSE(testsupport::FileExists(target + kDataSuffix));
        EXPECT_FALSE(testsupport::FileExists(target + kCfgSuffix));
        ASSERT_TRUE(fs_->ResetHooks());
      }
    }
  }
}

// A program saves under the name a landing is about to rename the file to,
// in the last moment before the rename: as the data file is closed for the
// last time (the item's name was reserved at the download's start), or as
// the landing records the placeholder it has just made under a numbered
// name (the item's own name is the user's file). The landing's last look at
// the placeholder finds the save: the user's bytes stay and the download
// takes the next free name. Both engines, in a folder that keeps names only
// by a placeholder (imitated) and on each real one the machine can mount.
TEST_F(DownloadEngines, ASaveJustBeforeTheLandingsRenameIsKept) {
  Start(0);
  const std::string big = testsupport::Bytes(kBlockSize + 13, 107), small = testsupport::Bytes(650, 108);
  const Json::Value bigItem = Import("last.bin", big), smallItem = Import("last.txt", small);
  const std::string save = "the user's save";
  const auto landings = [&](const char* what, const std::string& dir, const std::string& mountFaults) {
    SCOPED_TRACE(what);
    struct Moment {
      const char* what;
      bool usersFileFirst;  // the item's name is the user's before the download starts
      std::string savedAt;  // the file whose close the program saves at
    } moments[] = {
        {"as the data file is closed for the last time", false, kDataSuffix},
        {"as the landing records its placeholder", true, kCfgSuffix},
    };
    for (const bool isBig : {true, false}) {
      for (const Moment& m : moments) {
        SCOPED_TRACE(std::string(isBig ? "block engine, " : "small-file engine, ") + m.what);
        const std::string ext = isBig ? ".bin" : ".txt";
        const std::string stem = std::string(m.usersFileFirst ? "n" : "r") + (isBig ? "b" : "s") + "-last";
        if (m.usersFileFirst) testsupport::WriteAll(dir + "/" + stem + ext, "the user's own");
        const std::string savedInto = stem + (m.usersFileFirst ? " (1)" : "") + ext;
        const std::string lands = stem + (m.usersFileFirst ? " (2)" : " (1)") + ext;
        corvanta_fs_faults_set(
            (mountFaults + "under=" + dir + ";save_into=" + savedInto + ";save_at=" + m.savedAt + ";save=" + save)
                .c_str());
        DlInfo request = Info(isBig ? bigItem : smallItem, isBig ? big : small, dir + "/" + stem + ext);
        request.neverReplace = request.userFolder = true;
        const Outcome o = Download(request);
        corvanta_fs_faults_set("");
        ASSERT_EQ(o.rc, Err_None);
        EXPECT_TRUE(Holds(dir + "/" + savedInto, save))
            << "the user's save is gone: " << savedInto << " holds "
            << testsupport::ReadAll(dir + "/" + savedInto).size() << " bytes";
        EXPECT_EQ(o.finalPath, dir + "/" + lands);
        EXPECT_TRUE(Holds(o.finalPath, isBig ? big : small)) << o.finalPath;
        if (m.usersFileFirst) {
          EXPECT_EQ(testsupport::ReadAll(dir + "/" + stem + ext), "the user's own");
        }
        // Nothing else of this download is left.
        std::set<std::string> left;
        for (const std::string& n : NamesIn(dir))
          if (n.rfind(stem, 0) == 0) left.insert(n);
        EXPECT_EQ(left, (std::set<std::string>{stem + ext, savedInto, lands}));
      }
    }
  };
  const std::string dir = home.file("saved-meanwhile");
  std::filesystem::create_directories(dir);
  landings("imitated", dir, "renameat2=EINVAL;link=EPERM;");
  OnPlaceholderMounts(home, [&](const char* what, const std::string& folder) { landings(what, folder, ""); });
}

// A file system that reports no size (0 blocks, 0 free, as a FUSE FAT
// driver does) is not full: both engines download. When such a disk does
// fill up, the write that runs out of room ends the download with 15, as a
// full disk does, and nothing takes the item's name.
TEST_F(DownloadEngines, AFileSystemThatReportsNoSizeIsNotFull) {
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 5, 88), small = testsupport::Bytes(900, 89);
  const Json::Value bigItem = Import("zb.bin", big), smallItem = Import("zs.bin", small);
  const std::string dir = home.file("fat");
  std::filesystem::create_directories(dir);
  for (const bool full : {false, true}) {
    corvanta_fs_faults_set(("under=" + dir + ";statvfs=noblocks" + (full ? ";pwrite=ENOSPC" : "")).c_str());
    for (const bool isBig : {true, false}) {
      SCOPED_TRACE(std::string(full ? "full, " : "") + (isBig ? "block engine" : "small-file engine"));
      const std::string target = dir + (full ? "/full-" : "/") + (isBig ? "b.bin" : "s.bin");
      const std::string& content = isBig ? big : small;
      const Outcome o = Download(Info(isBig ? bigItem : smallItem, content, target));
      if (full) {
        EXPECT_EQ(o.rc, Err_Local_No_Enough_Space);
        EXPECT_FALSE(testsupport::FileExists(target));
      } else {
        ASSERT_EQ(o.rc, Err_None);
        EXPECT_TRUE(testsupport::ReadAll(target) == content);
      }
    }
  }
}

// Folders that refuse what ext4 allows: gvfs opens no existing file for
// reading and writing (ENOTSUP), an SMB share renames no open file (EBUSY),
// rclone's plain mount and fusefat make no file longer by ftruncate (EPERM),
// rclone writes nowhere but at a file's end (ESPIPE), and rclone has all of
// these and neither a no-replace rename nor hard links. Under each, a 37 MiB
// download stopped half-way keeps its partial files where they can be
// resumed (and fetches only the rest) and leaves none where they cannot;
// then it lands byte for byte and leaves nothing else, also where a process
// killed half-way left its partial file. So does a small file.
TEST_F(DownloadEngines, DownloadsLandInFoldersThatRefuseWhatExt4Allows) {
  Start(0);
  const std::string big = testsupport::Bytes(37 * 1024 * 1024, 92), small = testsupport::Bytes(700, 93);
  const Json::Value bigItem = Import("r.bin", big), smallItem = Import("rs.bin", small);
  struct Case {
    const char* what;
    const char* faults;
    bool resumes;           // partial files a later attempt resumes from
    bool reserves = false;  // the target's name is reserved from the start
  };
  const Case cases[] = {
      {"gvfs", "rdwr=ENOTSUP", false},
      {"smb", "busy=EBUSY", true},
      {"no growing", "grow=EPERM", false},
      {"no offsets", "seek=ESPIPE", false},
      {"rclone", "rdwr=EPERM;grow=EPERM;seek=ESPIPE;renameat2=EINVAL;link=EIO", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = home.file("refusing" + std::to_string(++n));
    std::filesystem::create_directories(dir);
    corvanta_fs_faults_set(("under=" + dir + ";" + c.faults).c_str());
    const std::string target = dir + "/r.bin";
    DlInfo request = Info(bigItem, big, target);
    request.neverReplace = request.userFolder = true;
    // Stopped once three blocks are stored (the later ones held back).
    for (int i = 4; i < 10; ++i) ASSERT_TRUE(fs_->Delay("/block/download#" + std::to_string(i), 20000));
    const auto threeStored = [&] {
      std::error_code ec;
      return StoredBlocks(target).size() >= 3 ||
             (!c.resumes && std::filesystem::file_size(target + kDataSuffix, ec) >= 3 * kBlockSize && !ec);
    };
    ASSERT_EQ(Download(request, threeStored).rc, Err_UserCancel);
    EXPECT_EQ(testsupport::FileExists(target + kDataSuffix), c.resumes);
    if (!c.resumes) {
      // Where names are kept only by a placeholder, the download keeps its
      // name reserved (an empty file, remembered in its progress file).
      std::set<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(dir)) left.insert(e.path().filename().string());
      const std::set<std::string> reserved = {"r.bin", "r.bin" + kCfgSuffix};
      EXPECT_EQ(left, c.reserves ? reserved : std::set<std::string>())
          << "a partial file that cannot be resumed stayed";
      if (c.reserves) {
        EXPECT_EQ(std::filesystem::file_size(target), 0u);
      }
      // A process killed half-way cleans nothing up: its partial file stays.
      testsupport::WriteAll(target + kDataSuffix, big.substr(0, 3 * kBlockSize));
    }
    ASSERT_TRUE(fs_->ResetHooks());
    const Outcome o = Download(request);
    ASSERT_EQ(o.rc, Err_None);
    EXPECT_EQ(o.finalPath, target);
    EXPECT_TRUE(testsupport::ReadAll(target) == big);
    EXPECT_EQ(fs_->Counter("/block/download#0"), c.resumes ? 0 : 1);
    DlInfo smallRequest = Info(smallItem, small, dir + "/rs.bin");
    smallRequest.neverReplace = smallRequest.userFolder = true;
    ASSERT_EQ(Download(smallRequest).rc, Err_None);
    EXPECT_TRUE(testsupport::ReadAll(dir + "/rs.bin") == small);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "a partial file stayed";
    corvanta_fs_faults_set("");
  }
}

// The same for real, where the machine can mount them: on rclone's plain
// mount and on a FAT32 stick through fusefat (neither grows a file by
// ftruncate; rclone writes only at a file's end and has no hard links), a
// 37 MiB download lands byte for byte, beside the user's own file of its
// name too, and leaves no partial file.
TEST_F(DownloadEngines, DownloadsLandOnRealMountsThatWriteOnlyInOrder) {
  const std::string big = testsupport::Bytes(37 * 1024 * 1024, 98), small = testsupport::Bytes(900, 99);
  bool started = false;
  Json::Value bigItem, smallItem;
  for (const InOrderMount::Kind kind : {InOrderMount::kRclone, InOrderMount::kFusefat}) {
    const char* what = kind == InOrderMount::kRclone ? "rclone" : "fusefat";
    SCOPED_TRACE(what);
    InOrderMount mount;
    std::string why;
    const std::string dir = home.file(std::string(what) + "-mount");
    if (!mount.Mount(kind, home.file(std::string(what) + "-store"), dir, why)) {
      std::cout << "no " << what << " mount here: " << why << "\n";
      continue;
    }
    if (!started) {
      Start(0);
      bigItem = Import("io.bin", big);
      smallItem = Import("ios.bin", small);
      started = true;
    }
    testsupport::WriteAll(dir + "/taken.bin", "the user's own");
    // What rclone stored is in its folder at once; its mount may take a
    // moment to show a file under the name it was renamed to: the bytes are
    // waited for there.
    const std::string store = home.file(std::string(what) + "-store");
    const auto holds = [&](const std::string& path, const std::string& bytes) {
      if (kind == InOrderMount::kRclone) {
        const std::string stored = store + path.substr(dir.size());
        EXPECT_TRUE(testsupport::ReadAll(stored) == bytes)
            << stored << " holds " << testsupport::ReadAll(stored).size() << " bytes of " << bytes.size();
      }
      const auto deadline = Clock::now() + std::chrono::seconds(30) * testsupport::kStartSlowdown;
      while (testsupport::ReadAll(path) != bytes && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string shown = testsupport::ReadAll(path);
      EXPECT_TRUE(shown == bytes) << path << " shows " << shown.size() << " bytes of " << bytes.size();
      return shown == bytes;
    };
    for (const std::string name : {"io.bin", "taken.bin"}) {
      DlInfo request = Info(bigItem, big, dir + "/" + name);
      request.neverReplace = request.userFolder = true;
      const Outcome o = Download(request);
      ASSERT_EQ(o.rc, Err_None) << name;
      EXPECT_EQ(o.finalPath, dir + (name == "io.bin" ? "/io.bin" : "/taken (1).bin"));
      EXPECT_TRUE(holds(o.finalPath, big)) << o.finalPath;
    }
    DlInfo request = Info(smallItem, small, dir + "/ios.bin");
    request.neverReplace = request.userFolder = true;
    ASSERT_EQ(Download(request).rc, Err_None);
    EXPECT_TRUE(holds(dir + "/ios.bin", small));
    EXPECT_EQ(testsupport::ReadAll(dir + "/taken.bin"), "the user's own");
    // Nothing else is left: the listing too is waited for, as the bytes are.
    const std::set<std::string> expected{"io.bin", "ios.bin", "taken.bin", "taken (1).bin"};
    const auto listed = [&dir] {
      std::set<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(".fuse_hidden", 0) != 0) names.insert(e.path().filename().string());
      return names;
    };
    std::set<std::string> names = listed();
    for (const auto deadline = Clock::now() + std::chrono::seconds(30); names != expected && Clock::now() < deadline;
         names = listed())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(names, expected);
  }
  if (!started) GTEST_SKIP() << "neither mount could be made here";
}

// The name a download reserves on rclone's plain mount stays its own once
// rclone is done with the file: rclone stores a file made open only as its
// handle is released, after close() returned, and stamps its time again
// then; a reservation made so looked like another program's file to the
// landing, which put the download beside it ("io (1).bin" beside an empty
// "io.bin"). The state waited for: rclone set the stored file's time, and
// the mount shows that time.
TEST_F(DownloadEngines, ANameReservedOnRclonesMountStaysTheDownloadsOwn) {
  InOrderMount mount;
  std::string why;
  const std::string store = home.file("rclone-store"), dir = home.file("rclone-mount");
  if (!mount.Mount(InOrderMount::kRclone, store, dir, why)) GTEST_SKIP() << "no rclone mount here: " << why;
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, store.c_str(), IN_ATTRIB), 0);
  FileHelper::Placeholder mine;
  ASSERT_EQ(FileHelper::makePlaceholder(Utf8ToWide(dir + "/io.bin"), mine), Err_None);
  bool stamped = false;
  for (const auto deadline = Clock::now() + std::chrono::seconds(30) * testsupport::kStartSlowdown;
       !stamped && Clock::now() < deadline;) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->len > 0 && std::string(e->name) == "io.bin") stamped = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(watch);
  ASSERT_TRUE(stamped) << "rclone never stored the reservation";
  const auto timeOf = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : -1;
  };
  for (const auto deadline = Clock::now() + std::chrono::seconds(30) * testsupport::kStartSlowdown;
       timeOf(dir + "/io.bin") != timeOf(store + "/io.bin") && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(timeOf(dir + "/io.bin"), timeOf(store + "/io.bin")) << "the mount never showed the stored file's time";
  EXPECT_TRUE(FileHelper::IsOwnPlaceholder(mine)) << "rclone's late close made the reservation another's";
  // The landing replaces it.
  testsupport::WriteAll(dir + "/io.part", "the download's bytes");
  bool own = false;
  EXPECT_EQ(FileHelper::renameOverOwnPlaceholder(Utf8ToWide(dir + "/io.part"), mine, own), Err_None);
  EXPECT_TRUE(own);
  EXPECT_EQ(testsupport::ReadAll(store + "/io.bin"), "the download's bytes");
}

// A folder whose file system takes no write of a download at all, not even
// in order (every positioned write refused): the download ends at its first
// write with 812 and that cause, and leaves nothing behind. Both engines.
TEST_F(DownloadEngines, AFolderThatTakesNoWriteSaysSoAndKeepsNothing) {
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 9, 94), small = testsupport::Bytes(800, 95);
  const Json::Value bigItem = Import("w.bin", big), smallItem = Import("ws.bin", small);
  const std::string dir = home.file("nowrite");
  std::filesystem::create_directories(dir);
  corvanta_fs_faults_set(("under=" + dir + ";pwrite=ESPIPE").c_str());
  for (const bool isBig : {true, false}) {
    SCOPED_TRACE(isBig ? "block engine" : "small-file engine");
    DlInfo request = Info(isBig ? bigItem : smallItem, isBig ? big : small, dir + (isBig ? "/w.bin" : "/ws.bin"));
    request.neverReplace = request.userFolder = true;
    const Outcome o = Download(request);
    EXPECT_EQ(o.rc, Err_Local_Write);
    EXPECT_EQ(o.cause, Cause_Writes_Refused);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

// A folder that holds shorter names than 255 bytes (namemax=24, as encfs
// and other encrypting folders do, which statvfs says): a name longer than
// that ends with 9112 and the too-long cause before any block is asked for,
// leaving nothing; a name that fits lands, its partial files cut to fit the
// folder too. Both engines.
TEST_F(DownloadEngines, ANameLongerThanTheFolderHoldsSaysSoAndOneThatFitsLands) {
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 11, 86), small = testsupport::Bytes(500, 87);
  const Json::Value bigItem = Import("n.bin", big), smallItem = Import("ns.bin", small);
  const std::string dir = home.file("short-names");
  std::filesystem::create_directories(dir);
  corvanta_fs_faults_set(("under=" + dir + ";namemax=24").c_str());
  for (const bool isBig : {true, false}) {
    SCOPED_TRACE(isBig ? "block engine" : "small-file engine");
    const Json::Value& item = isBig ? bigItem : smallItem;
    const std::string& bytes = isBig ? big : small;
    ASSERT_TRUE(fs_->ResetHooks());
    DlInfo tooLong = Info(item, bytes, dir + "/a-name-of-twenty-five.bin");
    tooLong.neverReplace = tooLong.userFolder = true;
    const Outcome o = Download(tooLong);
    EXPECT_EQ(o.rc, Err_filePathTooLen);
    EXPECT_EQ(o.cause, Cause_Name_Too_Long);
    EXPECT_EQ(fs_->Counter("/block/download#0"), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), isBig ? 0 : 1) << "something was left";
    const std::string fits = dir + (isBig ? "/twenty-four-bytes-ok.bin" : "/twenty-four-bytes-ok.txt");
    DlInfo request = Info(item, bytes, fits);
    request.neverReplace = request.userFolder = true;
    ASSERT_EQ(Download(request).rc, Err_None);
    EXPECT_TRUE(testsupport::ReadAll(fits) == bytes);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "a working file stayed";
}

// An encrypting folder (encfs) holds names of at most 175 bytes though its
// statvfs says 189. A name of 172 bytes fits: both engines land it byte for
// byte (their working files, longer by their endings, cut to fit), a
// download of it stopped half-way resumes from its own files, fetching only
// the blocks it had not stored, and a stopped one removed as its row is
// leaves nothing. A name of 176 bytes ends with 9112 and the too-long cause
// before any block is asked for, leaving nothing. Where encfs cannot be
// mounted the test is skipped.
TEST_F(DownloadEngines, NamesThatFitAnEncryptingFolderLandAndResumeThere) {
  testsupport::EncfsFolder encfs;
  std::string why;
  const std::string dir = home.file("encrypted");
  if (!encfs.Mount(home.file("encrypted-store"), dir, why)) GTEST_SKIP() << "no encfs folder here: " << why;
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 5, 113), small = testsupport::Bytes(640, 114);
  const Json::Value bigItem = Import("e.bin", big), smallItem = Import("e.txt", small);
  // A name of `bytes` bytes: `letter`, CJK characters, `letter` again up to
  // the length, and ".bin".
  const auto named = [](char letter, size_t bytes) {
    std::string name(1, letter);
    while (name.size() + 3 + 4 <= bytes) name += "\u6587";
    name.append(bytes - 4 - name.size(), letter);
    return name + ".bin";
  };
  // The progress file in `dir` and the blocks it marks as stored.
  const auto stored = [&dir] {
    size_t count = 0;
    for (const std::string& n : NamesIn(dir)) {
      if (n.size() < kCfgSuffix.size() || n.compare(n.size() - kCfgSuffix.size(), kCfgSuffix.size(), kCfgSuffix) != 0)
        continue;
      const std::string cfg = testsupport::ReadAll(dir + "/" + n);
      for (uint64_t i = kCfgHeader; i < cfg.size(); ++i) count += cfg[i] != 0 ? 1 : 0;
    }
    return count;
  };
  std::set<std::string> landed;
  for (const bool isBig : {true, false}) {
    SCOPED_TRACE(isBig ? "block engine" : "small-file engine");
    const std::string name = named(isBig ? 'b' : 's', 172);
    ASSERT_EQ(name.size(), 172u);
    const std::string& content = isBig ? big : small;
    DlInfo request = Info(isBig ? bigItem : smallItem, content, dir + "/" + name);
    request.neverReplace = request.userFolder = true;
    const Outcome o = Download(request);
    ASSERT_EQ(o.rc, Err_None);
    EXPECT_EQ(o.finalPath, dir + "/" + name);
    EXPECT_TRUE(testsupport::ReadAll(dir + "/" + name) == content);
    landed.insert(name);
    EXPECT_EQ(NamesIn(dir), landed);
  }
  for (const bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "stopped, then resumed" : "stopped, then its row removed");
    const std::string name = named(resumed ? 'r' : 'x', 172);
    DlInfo request = Info(bigItem, big, dir + "/" + name);
    request.neverReplace = request.userFolder = true;
    ASSERT_TRUE(fs_->ResetHooks());
    for (const char* held : {"/block/download#1", "/block/download#2"}) ASSERT_TRUE(fs_->Delay(held, 60000));
    ASSERT_EQ(Download(request, [&] { return stored() >= 1; }).rc, Err_UserCancel);
    ASSERT_EQ(NamesIn(dir).size(), landed.size() + 2) << "the stopped download's two working files";
    ASSERT_TRUE(fs_->ResetHooks());
    if (resumed) {
      const Outcome o = Download(request);
      ASSERT_EQ(o.rc, Err_None);
      EXPECT_TRUE(testsupport::ReadAll(dir + "/" + name) == big);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(fs_->Counter("/block/download#" + std::to_string(i)), i == 0 ? 0 : 1) << i;
      landed.insert(name);
    } else {
      RemovePartialFiles(request.targetPath, request.taskId, request.xid);
    }
    EXPECT_EQ(NamesIn(dir), landed);
  }
  for (const bool isBig : {true, false}) {
    SCOPED_TRACE(isBig ? "176 bytes, block engine" : "176 bytes, small-file engine");
    DlInfo request = Info(isBig ? bigItem : smallItem, isBig ? big : small, dir + "/" + named('t', 176));
    request.neverReplace = request.userFolder = true;
    ASSERT_TRUE(fs_->ResetHooks());
    const Outcome o = Download(request);
    EXPECT_EQ(o.rc, Err_filePathTooLen);
    EXPECT_EQ(o.cause, Cause_Name_Too_Long);
    EXPECT_EQ(fs_->Counter("/block/download#0"), 0);
    EXPECT_EQ(NamesIn(dir), landed) << "something was left";
  }
}

// A progress file whose close fails (a network or FUSE folder writes it out
// only then, and says there that it could not, or that the disk is full):
// the download ends with the write's code (812; 15 when out of room) and
// nothing lands, never taking progress that was not kept for kept. Once the
// folder takes it again, the download lands byte for byte and leaves only
// its file.
TEST_F(DownloadEngines, AProgressFileWhoseCloseFailsEndsTheDownloadWithTheWritesCode) {
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 9, 89);
  const Json::Value item = Import("c.bin", big);
  const std::string dir = home.file("closing");
  std::filesystem::create_directories(dir);
  DlInfo request = Info(item, big, dir + "/c.bin");
  request.neverReplace = request.userFolder = true;
  const struct {
    const char* err;
    ErrorNo rc;
  } cases[] = {{"EIO", Err_Local_Write}, {"ENOSPC", Err_Local_No_Enough_Space}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // From nothing: the bytes of a progress file whose close failed may
    // still be there, and a resume that finds every block stored writes no
    // progress file at all.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    corvanta_fs_faults_set(("under=" + dir + ";close=" + c.err + ";close_names=" + kCfgSuffix).c_str());
    EXPECT_EQ(Download(request).rc, c.rc);
    EXPECT_FALSE(testsupport::FileExists(dir + "/c.bin"));
  }
  corvanta_fs_faults_set("");
  ASSERT_EQ(Download(request).rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(dir + "/c.bin") == big);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "a working file stayed";
}

// A user's folder that is not there (a download folder whose disk went
// away, leaving an empty mount point) is never made: both engines end with
// 9118 before anything is asked, and nothing appears; once it is back they
// land. The program's own folders are still made.
TEST_F(DownloadEngines, AUsersFolderThatIsGoneIsNeverMadeAgain) {
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 1, 96), small = testsupport::Bytes(600, 97);
  const Json::Value bigItem = Import("g.bin", big), smallItem = Import("gs.bin", small);
  const std::string mountPoint = home.file("media");
  std::filesystem::create_directories(mountPoint);
  const std::string folder = mountPoint + "/Downloads";
  for (const bool isBig : {true, false}) {
    SCOPED_TRACE(isBig ? "block engine" : "small-file engine");
    DlInfo request = Info(isBig ? bigItem : smallItem, isBig ? big : small, folder + (isBig ? "/g.bin" : "/gs.bin"));
    request.neverReplace = request.userFolder = true;
    EXPECT_EQ(Download(request).rc, Err_Download_Folder_Missing);
    EXPECT_TRUE(std::filesystem::is_empty(mountPoint));
    EXPECT_EQ(fs_->Counter("/block/download"), 0);
  }
  std::filesystem::create_directories(folder);
  for (const bool isBig : {true, false}) {
    DlInfo request = Info(isBig ? bigItem : smallItem, isBig ? big : small, folder + (isBig ? "/g.bin" : "/gs.bin"));
    request.neverReplace = request.userFolder = true;
    ASSERT_EQ(Download(request).rc, Err_None);
  }
  EXPECT_TRUE(testsupport::ReadAll(folder + "/g.bin") == big);
  EXPECT_TRUE(testsupport::ReadAll(folder + "/gs.bin") == small);
  const std::string own = home.file("cache/previews/gs.bin");
  ASSERT_EQ(Download(Info(smallItem, small, own)).rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(own) == small);
}

// A task's partial data file is its own: a link placed at its name (the
// target's name, the task id, ".vtd") that points at a file elsewhere is
// never opened through. The download ends as one that cannot open its file
// (801), the link's target keeps its bytes, and nothing takes the target's
// name. Both engines.
TEST_F(DownloadEngines, ALinkAtThePartialFilesNameIsNeverWrittenThrough) {
  Start(0);
  const std::string big = testsupport::Bytes(2 * kBlockSize + 3, 84), small = testsupport::Bytes(700, 85);
  const Json::Value bigItem = Import("lb.bin", big), smallItem = Import("ls.bin", small);
  const std::string elsewhere = home.file("elsewhere.txt"), theirs = "not the download's bytes";
  for (const bool isBig : {true, false}) {
    SCOPED_TRACE(isBig ? "block engine" : "small-file engine");
    testsupport::WriteAll(elsewhere, theirs);
    const std::string dir = home.file(isBig ? "big" : "small") + "/";
    std::filesystem::create_directories(dir);
    const std::string target = dir + "f.bin";
    std::filesystem::create_symlink(elsewhere, target + kDataSuffix);
    const Outcome o = Download(Info(isBig ? bigItem : smallItem, isBig ? big : small, target));
    EXPECT_EQ(o.rc, Err_Local_Open);
    EXPECT_TRUE(testsupport::ReadAll(elsewhere) == theirs) << "the link's target was written";
    const std::string link = target + kDataSuffix;
    EXPECT_TRUE(std::filesystem::is_symlink(link) && std::filesystem::read_symlink(link) == elsewhere)
        << "the link was moved or replaced";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
  }
}

// The numbered names go as far as "name (9999).ext": with the name and
// "name (1)" to "name (9998)" taken the download lands there; with that
// taken too it ends with 9106 and every file of the user's stays as it was.
TEST_F(DownloadEngines, TheLastNumberedNameIsTriedBeforeTheDownloadGivesUp) {
  Start(0);
  const std::string small = testsupport::Bytes(500, 91);
  const Json::Value item = Import("n.txt", small);
  const std::string dir = home.file("many") + "/";
  std::filesystem::create_directories(dir);
  testsupport::WriteAll(dir + "n.txt", "mine");
  for (int i = 1; i <= 9998; ++i) testsupport::WriteAll(dir + "n (" + std::to_string(i) + ").txt", "");
  DlInfo request = Info(item, small, dir + "n.txt");
  request.neverReplace = true;
  const Outcome last = Download(request);
  ASSERT_EQ(last.rc, Err_None);
  EXPECT_EQ(last.finalPath, dir + "n (9999).txt");
  EXPECT_TRUE(testsupport::ReadAll(dir + "n (9999).txt") == small);

  // Other bytes under the last name too: nowhere left to go.
  testsupport::WriteAll(dir + "n (9999).txt", "mine too");
  EXPECT_EQ(Download(request).rc, Err_File_Conflict);
  EXPECT_EQ(testsupport::ReadAll(dir + "n.txt"), "mine");
  EXPECT_EQ(testsupport::ReadAll(dir + "n (9999).txt"), "mine too");
  EXPECT_FALSE(testsupport::FileExists(dir + "n (10000).txt"));
}

// While a worker's checker waits (block 0, held up by the service, has not
// had its turn at the whole digest), that worker holds at most 3 received
// plain blocks, or 2 encrypted ones (held twice, as served and decrypted):
// it asks for no further block until a slot is free again.
TEST_F(DownloadEngines, AWorkerWhoseCheckerWaitsHoldsAtMostItsSlots) {
  for (const int crypto : {0, 1}) {
    SCOPED_TRACE(crypto ? "encrypted" : "plain");
    Start(crypto);
    const size_t slots = crypto ? 2 : 3;
    const uint64_t size = 8 * kBlockSize;
    const std::string data = testsupport::Bytes(size, 93);
    const Json::Value item = Import("slots.bin", data);
    // Two workers: one waits for block 0, the other fetches the blocks after it.
    ASSERT_TRUE(fs_->Delay("/block/download#0", 60000));
    std::atomic<bool> stop{false};
    Outcome out;
    std::thread run([&] { out = Download(Info(item, data, home.file("slots.bin")), [&stop] { return stop.load(); }); });
    const auto asked = [this](size_t index) { return fs_->Counter("/block/download#" + std::to_string(index)); };
    const auto deadline = Clock::now() + std::chrono::seconds(50);
    while (asked(slots) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(asked(slots), 1) << "the worker did not fill its " << slots << " slots";
    // A worker that would take another block takes it as soon as the last
    // one arrived (a few milliseconds here).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (size_t i = slots + 1; i < 8; ++i) EXPECT_EQ(asked(i), 0) << "block " << i << " asked with every slot taken";
    stop = true;
    run.join();
    EXPECT_EQ(out.rc, Err_UserCancel);
  }
}

// The threads of the downloads started while it lives run on one processor,
// and each thread that calls Raise (the block workers, from their cancel
// delegate) runs at a real-time priority above the others (the threads that
// store the blocks and give their buffers back). A worker woken by a buffer
// given back then runs at once, before the thread that gave it back takes its
// next step. Without the right to that priority the threads only share the
// processor.
class WorkersRunAhead {
 public:
  WorkersRunAhead() {
    ::sched_getaffinity(0, sizeof m_old, &m_old);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &m_old)) {
        CPU_SET(cpu, &one);
        break;
      }
    // Threads inherit it from the thread that starts them.
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~WorkersRunAhead() { ::sched_setaffinity(0, sizeof m_old, &m_old); }
  WorkersRunAhead(const WorkersRunAhead&) = delete;
  WorkersRunAhead& operator=(const WorkersRunAhead&) = delete;

  // Once per thread. Threads this one starts later inherit the priority, so
  // the thread that runs Perform (it starts the workers and the syncer) is
  // never raised.
  static void Raise() {
    thread_local bool raised = false;
    if (raised) return;
    raised = true;
    sched_param param{};
    param.sched_priority = 1;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
  }

 private:
  cpu_set_t m_old;
};

// Two downloads running at once share one bound of received bodies: with
// block 0 of both held up by the service (so every later block waits in
// memory for its turn at the whole digest), the two together hold at most
// the pool's 6 bodies, where their workers' slots alone would take 8. With
// the smallest pool (room for one block of either kind) both still finish:
// each download's lowest block always gets its buffers, also when its workers
// run ahead of the threads that give the buffers back (a worker then asks
// whether its block is the lowest before the block before it is out of
// flight, and only the wake that follows that change lets it go on).
TEST_F(DownloadEngines, DownloadsRunningAtOnceHoldAtMostThePoolsBound) {
  const uint64_t size = 8 * kBlockSize;
  const std::string a = testsupport::Bytes(size, 61), b = testsupport::Bytes(size, 62);
  struct Runs {
    std::atomic<bool> stop{false};
    std::atomic<size_t> ended{0};
    std::vector<ErrorNo> rc;
    std::vector<std::thread> threads;
  };
  // `count` downloads (a.bin, then b.bin, into `dir`) of `pool` at once,
  // their workers raised when `ahead`.
  const auto start = [&](body_pool& pool, Runs& runs, const std::string& dir, int count, bool ahead) {
    const Json::Value itemA = Import("a.bin", a), itemB = count > 1 ? Import("b.bin", b) : Json::Value();
    runs.rc.assign(count, Err_Failded);
    for (int k = 0; k < count; ++k)
      runs.threads.emplace_back([&, dir, k, itemA, itemB, ahead] {
        const std::thread::id performer = std::this_thread::get_id();
        CBigFileDownload engine(pool);
        DlInfo info = Info(k == 0 ? itemA : itemB, k == 0 ? a : b, dir + (k == 0 ? "a.bin" : "b.bin"));
        info.taskId = 31 + static_cast<uint64_t>(k);
        engine.Init(info);
        engine.setCancelDelegate([&runs, performer, ahead] {
          if (ahead && std::this_thread::get_id() != performer) WorkersRunAhead::Raise();
          return runs.stop.load();
        });
        runs.rc[k] = engine.Perform();
        ++runs.ended;
      });
  };
  // Waits for every download to end. Workers that wait for a buffer while
  // the pool lends none wait for a wake that never comes: after 10 seconds
  // of that (or two minutes in all) the downloads are stopped and the test
  // fails.
  const auto finish = [](body_pool& pool, Runs& runs) {
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    auto stuckSince = Clock::time_point::max();
    while (runs.ended < runs.threads.size() && Clock::now() < deadline) {
      if (pool.Waiting() == 0 || pool.Lent() > 0)
        stuckSince = Clock::time_point::max();
      else if (stuckSince == Clock::time_point::max())
        stuckSince = Clock::now();
      else if (Clock::now() - stuckSince > std::chrono::seconds(10))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(runs.ended, runs.threads.size())
        << pool.Waiting() << " workers wait for a buffer with " << pool.Lent() << " lent, and nothing wakes them";
    runs.stop = true;
    pool.Wake();
    for (auto& t : runs.threads) t.join();
  };
  {
    SCOPED_TRACE("block 0 held up");
    Start(0);
    ASSERT_TRUE(fs_->Delay("/block/download#0", 60000, 2));
    body_pool pool(6);
    Runs runs;
    start(pool, runs, home.file(""), 2, false);
    const auto asked = [this] {
      int64_t n = 0;
      for (int i = 0; i < 8; ++i) n += fs_->Counter("/block/download#" + std::to_string(i));
      return n;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(50);
    while (!(pool.Lent() == pool.Bound() && pool.Waiting() > 0) && asked() <= 6 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(pool.Waiting(), 1u) << "no worker waits for a buffer";
    EXPECT_EQ(asked(), 6) << "blocks asked for while both blocks 0 are held up";
    runs.stop = true;
    pool.Wake();
    for (auto& t : runs.threads) t.join();
    EXPECT_EQ(runs.rc[0], Err_UserCancel);
    EXPECT_EQ(runs.rc[1], Err_UserCancel);
    EXPECT_EQ(pool.Peak(), 6u) << "bodies held at once";
    EXPECT_EQ(pool.Lent(), 0u) << "every buffer back";
  }
  struct Case {
    const char* name;
    const char* dir;  // a folder of its own: no case resumes another's
    int crypto, count;
    bool ahead;
  } cases[] = {
      {"smallest pool, plain", "plain/", 0, 2, false},
      {"smallest pool, encrypted", "encrypted/", 1, 2, false},
      {"smallest pool, one download whose workers run ahead", "ahead/", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.crypto);
    body_pool pool(2);
    Runs runs;
    const std::string dir = home.file(c.dir);
    {
      std::optional<WorkersRunAhead> ahead;
      if (c.ahead) ahead.emplace();
      start(pool, runs, dir, c.count, c.ahead);
    }
    finish(pool, runs);
    for (int k = 0; k < c.count; ++k) EXPECT_EQ(runs.rc[k], Err_None) << k;
    EXPECT_TRUE(testsupport::ReadAll(dir + "a.bin") == a);
    if (c.count > 1) {
      EXPECT_TRUE(testsupport::ReadAll(dir + "b.bin") == b);
    }
    EXPECT_LE(pool.Peak(), 2u);
    EXPECT_EQ(pool.Lent(), 0u);
  }
}

// A download waiting for a buffer (every one of the pool is lent
// elsewhere) ends at once when it is cancelled, as a pause or cancel of its
// task wakes the pool's waiters: it returns 8 without having asked for a
// block, and takes nothing from the pool. Its lowest block waited too, and
// once it is gone it holds no other block back: the next download's later
// blocks take buffers beside its lowest block again.
TEST_F(DownloadEngines, ACancelEndsADownloadWaitingForABuffer) {
  for (const int crypto : {0, 1}) {
    SCOPED_TRACE(crypto ? "encrypted" : "plain");
    Start(crypto);
    const std::string data = testsupport::Bytes(3 * kBlockSize, 64);
    const Json::Value item = Import("w.bin", data);
    body_pool pool(4);
    std::string heldBody[2], heldContent[2];
    body_pool::Lease held[2];
    for (int i = 0; i < 2; ++i) {
      held[i] = pool.Lend(2, heldBody[i], heldContent[i], nullptr, nullptr);
      ASSERT_NE(held[i], body_pool::Lease::kNone);
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    Outcome out;
    std::thread run([&] {
      CBigFileDownload engine(pool);
      engine.Init(Info(item, data, home.file("w.bin")));
      engine.setCancelDelegate([&stop] { return stop.load(); });
      out.rc = engine.Perform();
      ended = true;
    });
    // Both workers wait: the one with block 0, the lowest, among them.
    auto deadline = Clock::now() + std::chrono::seconds(50);
    while (pool.Waiting() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(pool.Waiting(), 2u) << "the download's workers never both waited for a buffer";
    stop = true;
    pool.Wake();
    const auto endBy = Clock::now() + std::chrono::seconds(30);
    while (!ended && Clock::now() < endBy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended.load()) << "the cancelled download still waits for a buffer";
    // Lets a download that did not see its cancel go on, so the test ends.
    for (int i = 0; i < 2; ++i) pool.GiveBack(held[i], 2, std::move(heldBody[i]), std::move(heldContent[i]));
    run.join();
    EXPECT_EQ(out.rc, Err_UserCancel);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fs_->Counter("/block/download#" + std::to_string(i)), 0) << i;
    EXPECT_EQ(pool.Lent(), 0u);

    // The next download: block 0 held up by the service keeps its buffer,
    // and block 1 takes one beside it, since no lowest block waits any more.
    ASSERT_TRUE(fs_->Delay("/block/download#0", 60000));
    std::atomic<bool> stopNext{false};
    ErrorNo next = Err_Failded;
    std::thread other([&] {
      CBigFileDownload engine(pool);
      engine.Init(Info(item, data, home.file("w2.bin")));
      engine.setCancelDelegate([&stopNext] { return stopNext.load(); });
      next = engine.Perform();
    });
    deadline = Clock::now() + std::chrono::seconds(50);
    while (pool.Lent() < 2 && pool.Waiting() == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(pool.Lent(), 2u) << "the next download's blocks wait behind the cancelled one's lowest block";
    stopNext = true;
    pool.Wake();
    other.join();
    EXPECT_EQ(next, Err_UserCancel);
    EXPECT_EQ(pool.Lent(), 0u);
  }
}

// Target paths of 256 characters or more, and sizes the disk cannot hold,
// are refused before anything is asked or written.
TEST_F(DownloadEngines, SafeCheckRefusesLongPathsAndMissingSpace) {
  Start(0);
  const std::string data = testsupport::Bytes(kBlockSize + 10, 2);
  const uint64_t xid = Import("l.bin", data)["xid"].asUInt64();
  const std::string dir = home.file("");
  const std::string longName = dir + std::string(256 - dir.size(), 'a');
  ASSERT_EQ(longName.size(), 256u);
  for (uint64_t size : {uint64_t{100}, kBlockSize + 10}) {  // both engines
    SCOPED_TRACE(size);
    EXPECT_EQ(Download(Info(xid, size, longName)).rc, Err_filePathTooLen);
    EXPECT_FALSE(testsupport::FileExists(longName + kDataSuffix));
  }
  EXPECT_EQ(Download(Info(xid, uint64_t{1} << 60, dir + "huge.bin")).rc, Err_Local_No_Enough_Space);
  EXPECT_EQ(Download(Info(xid, uint64_t{1} << 40, dir + "huge.bin")).rc, Err_Local_No_Enough_Space);
  EXPECT_FALSE(testsupport::FileExists(dir + "huge.bin" + kDataSuffix));
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/download/prepare"), 0);
  const std::string okName = dir + std::string(255 - dir.size(), 'b');
  ASSERT_EQ(Download(Info(xid, data.size(), okName)).rc, Err_None);
  EXPECT_TRUE(testsupport::ReadAll(okName) == data);
}

}  // namespace
