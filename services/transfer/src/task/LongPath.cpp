#include "LongPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace long_path {

namespace {

// Closes a descriptor without changing errno.
void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// The folder that holds the last name of `path` (opened O_PATH) and that
// name. `path` is absolute, longer than fits, without a "/" at its end.
int OpenParentFolder(const std::string& path, std::string& last) {
  const size_t cut = path.rfind('/');
  last = path.substr(cut + 1);
  const std::string parent = cut == 0 ? std::string("/") : path.substr(0, cut);
  if (parent.size() < PATH_MAX) return ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // The longest head that fits, then folder by folder.
  size_t head = parent.rfind('/', PATH_MAX - 1);
  int dir = ::open(head == 0 ? "/" : parent.substr(0, head).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (dir >= 0 && head < parent.size()) {
    size_t next = parent.find('/', head + 1);
    if (next == std::string::npos) next = parent.size();
    const std::string name = parent.substr(head + 1, next - head - 1);
    head = next;
    if (name.empty()) continue;
    const int below = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    CloseKeepingErrno(dir);
    dir = below;
  }
  return dir;
}

std::string WithoutEndSlashes(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The folder holding `p` (a path too long for the kernel, without end
// slashes), opened step by step; only an absolute path can be walked so.
int OpenParentOfLong(const std::string& p, std::string& last) {
  if (p.empty() || p[0] != '/') {
    errno = ENAMETOOLONG;
    return -1;
  }
  return OpenParentFolder(p, last);
}

}  // namespace

int Open(const std::string& path, int flags, mode_t mode) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags | O_CLOEXEC, mode);
  const std::string p = WithoutEndSlashes(path);
  std::string last;
  const int dir = OpenParentOfLong(p, last);
  if (dir < 0) return -1;
  // A "/" at the end asks for a folder, as it does of open(2).
  const int fd = ::openat(dir, last.c_str(), flags | O_CLOEXEC | (p.size() < path.size() ? O_DIRECTORY : 0), mode);
  CloseKeepingErrno(dir);
  return fd;
}

int Lstat(const std::string& path, struct stat* st) {
  if (path.size() < PATH_MAX) return ::lstat(path.c_str(), st);
  std::string last;
  const int dir = OpenParentOfLong(WithoutEndSlashes(path), last);
  if (dir < 0) return -1;
  const int r = ::fstatat(dir, last.c_str(), st, AT_SYMLINK_NOFOLLOW);
  CloseKeepingErrno(dir);
  return r;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return Lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace long_path
