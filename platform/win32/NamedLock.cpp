/*
 * Turns a lock name into a file in the runtime folder and takes flock() on it. The constructor
 * opens the file once, and locking then works on that descriptor; without a runtime folder or
 * file, each attempt returns false. Two objects with the same name exclude each other even within
 * one process, since each has its own open file.
 */
#include "win32/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>

#include "win32/ProgramHome.h"

namespace win32 {

namespace {
// Lock names may hold characters that are not safe in a file name.
std::string LockFileName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.')
      out += static_cast<char>(c);
    else {
      // "a/b" becomes "a%2fb.lock". A "%" is itself escaped, as "%25", so different names cannot
      // meet in one file.
      static const char* hex = "0123456789abcdef";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + ".lock";
}
}  // namespace

NamedLock::NamedLock(const std::string& name) : name_(name) {
  std::string dir = RuntimeDir();
  if (dir.empty()) return;
  std::string path = dir + LockFileName(name);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

NamedLock::~NamedLock() {
  if (held_) unlock();
  if (fd_ >= 0) ::close(fd_);
}

bool NamedLock::lock() {
  if (fd_ < 0) return false;
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  held_ = rc == 0;
  return held_;
}

bool NamedLock::try_lock() {
  if (fd_ < 0) return false;
  held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  return held_;
}

bool NamedLock::try_lock_for(unsigned millis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (true) {
    if (try_lock()) return true;
    // The deadline is tested after an attempt, so 0 milliseconds still tries once.
    if (fd_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void NamedLock::unlock() {
  if (fd_ >= 0 && held_) ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace win32
