#pragma once
// A file system of Debian's own on a loop device, as a disk or a stick is
// mounted: an image file made by mkfs.ext4, mkfs.xfs, mkfs.btrfs or
// mksquashfs, a loop device of it and the kernel's mount. It needs root, the
// tools and a free loop device; Mount says what was missing, and the test
// skips with it.
//
// CopyAsItStands copies the image while it is mounted: the bytes the file
// system has handed to its device, none of what it holds only in memory, as
// a power cut leaves a disk. A copy is mounted again with MountCopy (after
// the original is gone: btrfs and xfs take no second device of the same
// file system).
#include <string>
#include <vector>

namespace testsupport {

class LoopImage {
 public:
  enum Kind { kExt4, kXfs, kBtrfs, kSquashfs };

  LoopImage() = default;
  ~LoopImage() { Unmount(); }
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;

  // Makes the image at `image` (`mib` MiB, sparse; a squashfs holds the
  // folder `from` instead), attaches it and mounts it at `at` (made when
  // missing). False with `why` set when that cannot be done here.
  bool Mount(Kind kind, const std::string& image, const std::string& at, std::string& why, int mib = 0,
             const std::string& from = std::string());
  // Mounts the existing image `image` (a copy) of `kind` at `at`.
  bool MountCopy(Kind kind, const std::string& image, const std::string& at, std::string& why);
  // Copies the image as its device holds it now to `to` (sparse); false
  // when it cannot be read or written.
  bool CopyAsItStands(const std::string& to) const;
  // Unmounts and detaches; true when the mount is gone (also when there
  // was none).
  bool Unmount();

  const std::string& at() const { return at_; }
  const std::string& device() const { return loop_; }

  static const char* Name(Kind kind);
  // The full path of a system tool, empty when it is not installed.
  static std::string Tool(const std::string& name);
  // Runs a tool to its end (a minute at most): its exit code, -1 when it
  // could not start or did not end.
  static int Run(const std::vector<std::string>& argv);

 private:
  bool Attach(Kind kind, const std::string& image, const std::string& at, std::string& why);

  Kind kind_ = kExt4;
  std::string image_, loop_, at_;
  bool mounted_ = false;
};

}  // namespace testsupport
