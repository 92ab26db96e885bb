#include "LoopImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "TempHome.h"

namespace testsupport {

namespace {

bool NoLoopImage(std::string& why, const std::string& what) {
  why = what;
  return false;
}

bool MountedAt(const std::string& at) { return ReadAll("/proc/self/mounts").find(" " + at + " ") != std::string::npos; }

}  // namespace

const char* LoopImage::Name(Kind kind) {
  switch (kind) {
    case kExt4:
      return "ext4";
    case kXfs:
      return "xfs";
    case kBtrfs:
      return "btrfs";
    case kSquashfs:
      return "squashfs";
  }
  return "";
}

std::string LoopImage::Tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
  return std::string();
}

int LoopImage::Run(const std::vector<std::string>& argv) {
  // What a tool prints on its output is not read: it goes nowhere, so that
  // a full pipe never holds the tool up. Its errors reach the test's log.
  std::vector<std::string> line{"/bin/sh", "-c", "exec \"$@\" >/dev/null", "sh"};
  line.insert(line.end(), argv.begin(), argv.end());
  ChildProcess child(line);
  return child.running() ? child.Wait(std::chrono::seconds(60)) : -1;
}

bool LoopImage::Mount(Kind kind, const std::string& image, const std::string& at, std::string& why, int mib,
                      const std::string& from) {
  if (::geteuid() != 0) return NoLoopImage(why, "not root: no loop device can be mounted");
  const char* mkfs = kind == kExt4    ? "mkfs.ext4"
                     : kind == kXfs   ? "mkfs.xfs"
                     : kind == kBtrfs ? "mkfs.btrfs"
                                      : "mksquashfs";
  const char* package = kind == kExt4    ? "e2fsprogs"
                        : kind == kXfs   ? "xfsprogs"
                        : kind == kBtrfs ? "btrfs-progs"
                                         : "squashfs-tools";
  const std::string tool = Tool(mkfs);
  if (tool.empty()) return NoLoopImage(why, std::string("no ") + mkfs + " (Debian " + package + ")");
  std::error_code ec;
  std::filesystem::remove(image, ec);
  int made = -1;
  if (kind == kSquashfs) {
    made = Run({tool, from, image, "-quiet", "-noappend"});
  } else {
    WriteAll(image, "");
    if (::truncate(image.c_str(), static_cast<off_t>(mib) << 20) != 0) return NoLoopImage(why, "no image file");
    if (kind == kExt4)
      made = Run({tool, "-q", "-F", image});
    else if (kind == kXfs)
      made = Run({tool, "-q", "-f", image});
    else
      made = Run({tool, "-q", "-f", image});
  }
  if (made != 0) return NoLoopImage(why, std::string(mkfs) + " failed");
  return Attach(kind, image, at, why);
}

bool LoopImage::MountCopy(Kind kind, const std::string& image, const std::string& at, std::string& why) {
  return Attach(kind, image, at, why);
}

bool LoopImage::Attach(Kind kind, const std::string& image, const std::string& at, std::string& why) {
  if (!Unmount()) return NoLoopImage(why, "an earlier mount would not go");
  for (const char* tool : {"losetup", "mount", "umount"})
    if (Tool(tool).empty()) return NoLoopImage(why, std::string("no ") + tool + " (Debian mount)");
  ChildProcess losetup({Tool("losetup"), "-f", "--show", image});
  std::string loop;
  if (!losetup.ReadLine(loop, std::chrono::seconds(30)) || losetup.Wait(std::chrono::seconds(30)) != 0 ||
      loop.rfind("/dev/loop", 0) != 0)
    return NoLoopImage(why, "no free loop device");
  kind_ = kind;
  image_ = image;
  loop_ = loop;
  std::filesystem::create_directories(at);
  std::vector<std::string> argv{Tool("mount"), "-t", Name(kind)};
  // A copy of an xfs file system carries the original's identity.
  if (kind == kXfs) argv.insert(argv.end(), {"-o", "nouuid"});
  if (kind == kSquashfs) argv.insert(argv.end(), {"-o", "ro"});
  argv.insert(argv.end(), {loop_, at});
  if (Run(argv) != 0 || !MountedAt(at)) {
    Unmount();
    return NoLoopImage(why, std::string("the kernel refused to mount ") + Name(kind) + " from " + loop);
  }
  at_ = at;
  mounted_ = true;
  return true;
}

bool LoopImage::CopyAsItStands(const std::string& to) const {
  // The loop device writes what the file system hands it into the image
  // file at once (through the image's own cache): reading the image now
  // gives the device's bytes. Only the parts that hold data are copied.
  const int in = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  struct stat st {};
  bool ok = out >= 0 && ::fstat(in, &st) == 0 && ::ftruncate(out, st.st_size) == 0;
  std::string buffer(1 << 20, '\0');
  for (off_t at = 0; ok && at < st.st_size;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    const off_t hole = ::lseek(in, data, SEEK_HOLE);
    for (off_t from = data; ok && from < hole;) {
      const ssize_t got = ::pread(in, buffer.data(), static_cast<size_t>(std::min<off_t>(hole - from, 1 << 20)), from);
      ok = got > 0 && ::pwrite(out, buffer.data(), static_cast<size_t>(got), from) == got;
      from += got > 0 ? got : 0;
    }
    at = hole;
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  return ok;
}

bool LoopImage::Unmount() {
  if (mounted_) {
    // A file system still busy for a moment (a process of the test ending)
    // is asked again.
    for (int i = 0; i < 50 && MountedAt(at_); ++i) {
      if (Run({Tool("umount"), at_}) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (MountedAt(at_)) return false;
    mounted_ = false;
    at_.clear();
  }
  if (!loop_.empty()) {
    // btrfs keeps knowing a device it saw: a copy of the same file system
    // mounted later would be taken for it.
    if (kind_ == kBtrfs && !Tool("btrfs").empty()) Run({Tool("btrfs"), "device", "scan", "--forget", loop_});
    Run({Tool("losetup"), "-d", loop_});
    loop_.clear();
  }
  return true;
}

}  // namespace testsupport
