#pragma once
// A Samba share mounted the GNOME way, as the Files window mounts one: smbd
// (SambaServer), a session bus of its own (dbus-daemon), gvfsd with the FUSE
// mount it starts itself (gvfsd-fuse, under a runtime folder of its own) and
// `gio mount smb://127.0.0.1:<port>/dl/`; the share's folder is then under
// <runtime>/gvfs/. gvfs ties an open file to its name: a file renamed while
// open takes no more writes, and an existing file opens for writing only
// when emptied. It needs root, /dev/fuse and the Debian packages samba,
// dbus, gvfs-backends and gvfs-fuse; Mount says what was missing.
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SambaServer.h"

namespace testsupport {

class GvfsShare {
 public:
  GvfsShare() = default;
  ~GvfsShare();
  GvfsShare(const GvfsShare&) = delete;
  GvfsShare& operator=(const GvfsShare&) = delete;

  // Everything of the share lives under `work`.
  bool Mount(const std::string& work, std::string& why);
  // The share's folder through gvfs.
  const std::string& folder() const { return folder_; }
  // The folder behind the share, as the server holds it.
  const std::string& shared() const { return samba_.shared(); }

 private:
  // argv with the share's own session (bus, runtime folder, home).
  std::vector<std::string> InSession(const std::vector<std::string>& argv) const;

  SambaServer samba_;
  std::unique_ptr<ChildProcess> bus_, gvfsd_;
  std::string runtime_, home_, folder_, fuse_;
};

}  // namespace testsupport
