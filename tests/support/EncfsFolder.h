#pragma once
// An encrypting folder through encfs, as a user mounts one (`--standard`:
// names encrypted in blocks): it holds shorter names than other folders
// (its statvfs says 189 bytes, and only 175 fit; a longer name's lookup and
// create answer ENAMETOOLONG). It needs root, /dev/fuse and the Debian
// package encfs; Mount says what was missing.
#include <string>

namespace testsupport {

class EncfsFolder {
 public:
  EncfsFolder() = default;
  ~EncfsFolder();
  EncfsFolder(const EncfsFolder&) = delete;
  EncfsFolder& operator=(const EncfsFolder&) = delete;

  // The folder `at`, kept encrypted in `store`.
  bool Mount(const std::string& store, const std::string& at, std::string& why);

 private:
  std::string at_;
};

}  // namespace testsupport
