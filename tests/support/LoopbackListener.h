#pragma once
// A TCP socket listening on 127.0.0.1 at a port the system picks, and the
// thread that hands each connection it accepts to `accepted` (which owns
// the descriptor from then on) until the object goes. The test servers of
// what sits between a client and the server are built on it.
#include <atomic>
#include <functional>
#include <thread>

namespace testsupport {

class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(int fd)> accepted);
  // Stops accepting and joins the thread; connections handed on are the
  // receiver's to end.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // 0 when the socket could not be made.
  int port() const { return port_; }
  // Set once the object is going: receivers that wait on a connection ask it.
  bool stopping() const { return stop_.load(); }

 private:
  std::function<void(int)> accepted_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
