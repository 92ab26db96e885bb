#pragma once
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempHome.h"

namespace testsupport {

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

}  // namespace testsupport
