/*
 * Opens a local entry for upload and decides whether it may be sent, looking at it twice: by path
 * before the open, then by descriptor after it. The first look turns away links and wrong kinds
 * without opening them; the second judges what was really opened, including its file system. The
 * result is a move-only Source owning the descriptor, which may be open even when code() is not 0.
 */
#include "UploadSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include "LongPath.h"
#include "http/ErrorNo.h"

namespace upload_source {

namespace {

// File systems whose files are the kernel's, not the user's.
bool KernelFileSystem(int64_t magic) {
  // Cut to 32 bits because a magic with its top bit set, such as 0xcafe4a11, can arrive
  // sign-extended and would then match no label.
  switch (static_cast<uint32_t>(magic)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x1cd1:      // devpts
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x62656570:  // configfs
    case 0xcafe4a11:  // bpf
    case 0x6165676c:  // pstore
    case 0xde5e81e4:  // efivarfs
    case 0x42494e4d:  // binfmt_misc
      return true;
    default:
      return false;
  }
}

int CodeOfErrno(int e) {
  if (e == ENOENT || e == ENOTDIR) return Err_File_Not_Exist;
  if (e == EACCES || e == EPERM) return Err_FileAccessDenied;
  return Err_Local_Open;
}

}  // namespace

Source::~Source() {
  if (m_fd >= 0) ::close(m_fd);
}

// The source gives up its descriptor (-1), so only one of the two closes it.
Source::Source(Source&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_code(other.m_code), m_path(std::move(other.m_path)) {}

Source& Source::operator=(Source&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_code = other.m_code;
    m_path = std::move(other.m_path);
  }
  return *this;
}

std::string Source::enginePath() const {
  // PATH_MAX counts the ending NUL: with 4096, a path of 4095 bytes is used as it is and one of
  // 4096 goes by descriptor.
  if (m_path.size() < PATH_MAX || m_fd < 0) return m_path;
  return "/proc/self/fd/" + std::to_string(m_fd);
}

Source Open(const std::string& path, bool folder) {
  Source s;
  s.m_path = path;
  if (path.empty() || path[0] != '/') {
    s.m_code = Err_File_Not_Exist;
    return s;
  }
  struct stat st {};
  if (long_path::Lstat(path, &st) != 0) {
    s.m_code = CodeOfErrno(errno);
    return s;
  }
  if (S_ISLNK(st.st_mode)) {
    s.m_code = Err_Local_Link;
    return s;
  }
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    s.m_code = Err_Local_Not_Regular;
    return s;
  }
  // Opened without following a link, and without waiting (a FIFO swapped in
  // meanwhile must not hang the task); what was opened is looked at again.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (folder ? O_DIRECTORY : 0);
  const int fd = long_path::Open(path, flags);
  if (fd < 0) {
    // O_NOFOLLOW fails with ELOOP when the last part became a link after Lstat.
    s.m_code = errno == ELOOP ? Err_Local_Link : CodeOfErrno(errno);
    return s;
  }
  s.m_fd = fd;
  struct stat opened {};
  struct statfs where {};
  if (::fstat(fd, &opened) != 0 || ::fstatfs(fd, &where) != 0)
    s.m_code = Err_Local_Open;
  else if ((folder ? !S_ISDIR(opened.st_mode) : !S_ISREG(opened.st_mode)) || KernelFileSystem(where.f_type))
    s.m_code = Err_Local_Not_Regular;
  return s;
}

int Check(const std::string& path, bool folder) { return Open(path, folder).code(); }

}  // namespace upload_source
