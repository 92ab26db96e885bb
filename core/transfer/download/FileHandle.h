#pragma once
// A POSIX file descriptor owned by one object, with the whole-buffer reads
// and positioned writes the download engines need. Positioned writes of
// distinct ranges may run on several threads at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace VRFILE_UPDOWN {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : m_fd(fd) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      close();
      m_fd = other.m_fd;
      other.m_fd = -1;
    }
    return *this;
  }

  explicit operator bool() const { return m_fd >= 0; }
  int get() const { return m_fd; }

  // False when the descriptor was open and closing it failed.
  bool close() {
    if (m_fd < 0) return true;
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0;
  }
  // Exactly `n` bytes from the current position; false on a short read.
  bool readAll(void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      const ssize_t got = ::read(m_fd, p, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  // Bytes written at `offset` (all of them unless an error came first).
  size_t writeAt(const void* data, size_t n, uint64_t offset) { return WriteAt(m_fd, data, n, offset); }
  // The same on a descriptor someone else owns.
  static size_t WriteAt(int fd, const void* data, size_t n, uint64_t offset) {
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
      const ssize_t put = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    return done;
  }

 private:
  int m_fd = -1;
};

}  // namespace VRFILE_UPDOWN
