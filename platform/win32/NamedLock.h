#pragma once
// A lock shared by every thread and process of the user that names it, the
// same way a named mutex is. Backed by flock() on a file in RuntimeDir().
#include <string>

namespace win32 {

class NamedLock {
 public:
  explicit NamedLock(const std::string& name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Blocks until the lock is held. False when the lock file cannot be opened.
  bool lock();
  // Takes the lock when nobody holds it; never blocks.
  bool try_lock();
  // Waits at most `millis` milliseconds.
  bool try_lock_for(unsigned millis);
  void unlock();

  bool valid() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
  bool held_ = false;
};

// RAII holder: locks in the constructor, unlocks in the destructor.
class NamedLockGuard {
 public:
  explicit NamedLockGuard(NamedLock& l) : lock_(l) { locked_ = lock_.lock(); }
  ~NamedLockGuard() {
    if (locked_) lock_.unlock();
  }
  bool locked() const { return locked_; }
  NamedLockGuard(const NamedLockGuard&) = delete;
  NamedLockGuard& operator=(const NamedLockGuard&) = delete;

 private:
  NamedLock& lock_;
  bool locked_;
};

}  // namespace win32
