/*
 * Starts a Samba server, a session bus and gvfsd, has gio mount the share, and takes the folder
 * that then appears under the FUSE mount as the result. Mount runs these steps in this order
 * because each needs the one before it, and the first that fails ends it with false and a reason
 * in why. What had started by then stays in the members until the destructor takes it down.
 */
#include "GvfsShare.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TempHome.h"

namespace testsupport {

namespace {

bool NoGvfs(std::string& why, const std::string& what) {
  why = what;
  return false;
}

// A line of /proc/self/mounts reads "source folder type options", so the spaces pin the whole
// folder name, and " fuse" also matches a longer type such as fuse.gvfsd-fuse. The kernel writes a
// space in a path as \040, so `at` must hold none.
bool FuseMounted(const std::string& at) {
  return ReadAll("/proc/self/mounts").find(" " + at + " fuse") != std::string::npos;
}

int RunToEnd(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  return child.running() ? child.Wait(std::chrono::seconds(60)) : -1;
}

}  // namespace

GvfsShare::~GvfsShare() {
  // The FUSE mount first (gvfsd-fuse ends with it), then gvfsd, whose
  // backends end with the bus.
  if (!fuse_.empty() && FuseMounted(fuse_)) {
    // A folder still in use refuses the plain unmount; -z then detaches it at once and lets the
    // kernel finish when the last user is gone.
    if (RunToEnd({"/usr/bin/fusermount", "-u", fuse_}) != 0) RunToEnd({"/usr/bin/fusermount", "-u", "-z", fuse_});
  }
  gvfsd_.reset();
  bus_.reset();
}

// env sets the variables for the one program it starts, so the test's own environment stays
// untouched.
std::vector<std::string> GvfsShare::InSession(const std::vector<std::string>& argv) const {
  std::vector<std::string> line{"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_ + "/bus",
                                "XDG_RUNTIME_DIR=" + runtime_, "HOME=" + home_,
                                // No desktop's volume monitors: only the mount asked for.
                                "GVFS_REMOTE_VOLUME_MONITOR_IGNORE=1", "GIO_USE_VOLUME_MONITOR=unix"};
  line.insert(line.end(), argv.begin(), argv.end());
  return line;
}

bool GvfsShare::Mount(const std::string& work, std::string& why) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return NoGvfs(why, "not root, or no /dev/fuse");
  for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/libexec/gvfsd", "/usr/libexec/gvfsd-fuse",
                           "/usr/libexec/gvfsd-smb", "/usr/bin/gio", "/usr/bin/fusermount"})
    if (::access(tool, X_OK) != 0)
      return NoGvfs(why, std::string("no ") + tool + " (Debian dbus, gvfs, gvfs-backends, gvfs-fuse, fuse)");
  namespace fs = std::filesystem;
  if (!samba_.Start(work + "/samba", why)) return false;
  runtime_ = work + "/run";
  home_ = work + "/home";
  fs::create_directories(runtime_);
  fs::create_directories(home_);
  ::chmod(runtime_.c_str(), 0700);
  WriteAll(work + "/bus.conf", "<busconfig><type>session</type><listen>unix:path=" + runtime_ +
                                   "/bus</listen><auth>EXTERNAL</auth>"
                                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  // With --nofork the daemon stays the very process that bus_ holds, so resetting bus_ ends the
  // bus itself.
  bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/dbus-daemon", "--config-file=" + work + "/bus.conf", "--nofork", "--print-address"});
  std::string address;
  // The bus prints its address once it listens.
  if (!bus_->running() || !bus_->ReadLine(address, std::chrono::seconds(30)) || address.empty())
    return NoGvfs(why, "dbus-daemon did not start");
  gvfsd_ = std::make_unique<ChildProcess>(InSession({"/usr/libexec/gvfsd"}));
  fuse_ = runtime_ + "/gvfs";
  // One deadline serves both waits below: the 30 seconds also cover the gio mount between them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!FuseMounted(fuse_)) {
    if (!gvfsd_->running() || std::chrono::steady_clock::now() > deadline)
      return NoGvfs(why, "gvfsd did not mount its FUSE folder " + fuse_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string uri = "smb://127.0.0.1:" + std::to_string(samba_.port()) + "/dl/";
  if (RunToEnd(InSession({"/usr/bin/gio", "mount", "-a", uri})) != 0)
    return NoGvfs(why, "gio mount " + uri + " failed");
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // With ec a folder that cannot be opened gives an empty loop, and the next round tries again.
    for (const auto& entry : fs::directory_iterator(fuse_, ec))
      if (entry.path().filename().string().rfind("smb-share:", 0) == 0 && entry.is_directory(ec)) {
        folder_ = entry.path().string();
        return true;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return NoGvfs(why, "the share did not show under " + fuse_);
}

}  // namespace testsupport
