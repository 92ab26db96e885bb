#pragma once
// Samba's own server (smbd) as a child of the test: on a free port of
// 127.0.0.1, with its state in a folder of the test's, sharing one folder as
// the guest share "dl" that every client writes as root. It needs root and
// the Debian package samba; Start says what was missing. Desktops reach such
// a share through a FUSE mount (smbnetfs, gvfs): the tests mount it so.
#include <memory>
#include <string>

#include "ChildProcess.h"

namespace testsupport {

class SambaServer {
 public:
  // Shares `work`/share (made) with its state under `work`; true once the
  // server takes connections.
  bool Start(const std::string& work, std::string& why);
  int port() const { return port_; }
  // The folder behind the share, as the server holds it.
  const std::string& shared() const { return shared_; }

 private:
  std::unique_ptr<ChildProcess> smbd_;
  int port_ = 0;
  std::string shared_;
};

}  // namespace testsupport
