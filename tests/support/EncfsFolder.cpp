/*
 * Mounts an encfs folder by running the mount program as a child, and unmounts it in the
 * destructor. Mount first checks rights and programs and names the first obstacle in `why`. Only a
 * mount seen in the mount table is recorded in at_, so a failed attempt leaves the destructor
 * nothing to undo.
 */
#include "EncfsFolder.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "ChildProcess.h"
#include "TestData.h"

namespace testsupport {

EncfsFolder::~EncfsFolder() {
  if (at_.empty()) return;
  ChildProcess unmount({"/usr/bin/fusermount", "-u", at_});
  // Without this wait, the ChildProcess destructor would kill fusermount before it had finished.
  if (unmount.running()) unmount.Wait(std::chrono::seconds(30));
}

bool EncfsFolder::Mount(const std::string& store, const std::string& at, std::string& why) {
  const auto missing = [&why](const char* what) {
    why = what;
    return false;
  };
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return missing("not root, or no /dev/fuse");
  if (::access("/usr/bin/encfs", X_OK) != 0) return missing("no encfs (Debian encfs)");
  if (::access("/usr/bin/fusermount", X_OK) != 0) return missing("no fusermount (Debian fuse)");
  std::filesystem::create_directories(store);
  std::filesystem::create_directories(at);
  // A key of this folder's own, made now: the folder lives as long as the test.
  const std::string key = Sha1Hex(store + std::to_string(::getpid()) + std::to_string(::time(nullptr)));
  // encfs takes the password from the output of the extpass command, so nothing prompts.
  ChildProcess mount({"/usr/bin/encfs", "--standard", "--extpass=/bin/echo " + key, store, at});
  if (!mount.running() || mount.Wait(std::chrono::seconds(60)) != 0) return missing("encfs could not mount");
  if (ReadAll("/proc/self/mounts").find(" " + at + " fuse.encfs") == std::string::npos)
    return missing("the encfs mount did not come");
  at_ = at;
  return true;
}

}  // namespace testsupport
