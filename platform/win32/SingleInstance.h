#pragma once
// One running instance of a program per user, and the channel through which
// a later start of the same user hands its request to the running one.
//
// The lock is a named lock (flock in the runtime folder) held for the life of
// the object. The running instance listens on a Unix socket beside it,
// "<name>.sock" in the runtime folder (0700, so only the user reaches it);
// every connection is checked once more by its peer's user id, and anything
// from another user is refused and logged.
//
// Wire: one message per connection, a 4-byte little-endian length and that
// many bytes (at most kMaxMessage); the listener answers one byte, 1 when it
// took the message. The handler runs on the channel's own thread.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "win32/NamedLock.h"

namespace win32 {

class SingleInstance {
 public:
  static constexpr size_t kMaxMessage = 1 << 20;

  explicit SingleInstance(const std::string& name);
  // Stops listening and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process now holds the lock (the first instance). Never
  // blocks.
  bool Acquire();
  bool IsFirst() const { return held_; }
  // First instance: starts accepting messages; `handler` gets each one on the
  // channel's thread. False when the socket cannot be made.
  bool Listen(std::function<void(const std::string&)> handler);
  // Stops accepting and joins the channel's thread.
  void StopListening();
  // Releases the lock (and stops listening) before the object goes.
  void Release();

  // A later start: hands `message` to the running instance. Waits at most
  // `wait_ms` for a listener to appear (the first instance may still be
  // starting). False when nobody took it.
  static bool Send(const std::string& name, const std::string& message, unsigned wait_ms);

  // Where the socket of `name` lives.
  static std::string SocketPath(const std::string& name);

 private:
  void Serve(std::function<void(const std::string&)> handler);

  std::string name_;
  NamedLock lock_;
  bool held_ = false;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace win32
