/*
 * Lets one process hold the lock of a name and receive messages that later starts send over a Unix
 * socket. Acquire() has to succeed before Listen(), which sets up the socket and a wake pipe and
 * starts the thread that runs Serve(). That thread waits on both descriptors; StopListening() ends
 * it through the pipe. Send() is the other end, needs no object or lock, and shares the framing
 * and the full-length read and write helpers with Serve().
 */
#include "win32/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "win32/ProgramHome.h"

namespace win32 {

namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit as well, so a path as long as sun_path is refused. An empty path
  // is what SocketPath() gives without a runtime folder, and it makes Listen() and Send() fail
  // here.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Moves n bytes in pieces: `piece(done)` reads or sends from byte `done` on
// and says how many went; a piece a signal interrupted is tried again.
template <typename Piece>
bool MoveFull(size_t n, Piece piece) {
  size_t done = 0;
  while (done < n) {
    const ssize_t moved = piece(done);
    // Zero means the peer closed or ReadFull() timed out, and errno says nothing then; only a
    // negative result is checked for EINTR.
    if (moved <= 0) {
      if (moved < 0 && errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(moved);
  }
  return true;
}

// Reads exactly n bytes, waiting at most `ms` for each piece.
bool ReadFull(int fd, void* buf, size_t n, int ms) {
  auto* p = static_cast<char*>(buf);
  return MoveFull(n, [&](size_t done) -> ssize_t {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, ms) <= 0) return 0;  // nothing in time (or the wait failed)
    return ::read(fd, p + done, n - done);
  });
}

bool WriteFull(int fd, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  // MSG_NOSIGNAL turns a vanished peer into an error return, where SIGPIPE could end the process.
  return MoveFull(n, [&](size_t done) { return ::send(fd, p + done, n - done, MSG_NOSIGNAL); });
}

}  // namespace

SingleInstance::SingleInstance(const std::string& name) : name_(name), lock_(name) {}

SingleInstance::~SingleInstance() { Release(); }

std::string SingleInstance::SocketPath(const std::string& name) {
  std::string dir = RuntimeDir();
  return dir.empty() ? std::string() : dir + name + ".sock";
}

bool SingleInstance::Acquire() {
  if (!held_) held_ = lock_.try_lock();
  return held_;
}

bool SingleInstance::Listen(std::function<void(const std::string&)> handler) {
  if (!held_ || listen_fd_ >= 0) return false;
  sockaddr_un addr;
  const std::string path = SocketPath(name_);
  if (!FillAddress(path, addr)) return false;
  // A socket file left by an instance that died: we hold the lock, so it is
  // nobody's any more.
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The mode is set before listen(), and connections are refused until then. The pipe is made
  // last, so a failed step leaves no pipe ends to close.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0 || ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  // Set before the thread starts, because Serve() polls it at once.
  listen_fd_ = fd;
  thread_ = std::thread([this, h = std::move(handler)]() mutable { Serve(std::move(h)); });
  return true;
}

void SingleInstance::Serve(std::function<void(const std::string&)> handler) {
  for (;;) {
    pollfd pfds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(pfds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so a stop wins over waiting connections.
    if (pfds[1].revents) return;
    if (!(pfds[0].revents & POLLIN)) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Stays 0 when the message is late, cut short or too long; the sender is still told.
    uint8_t answer = 0;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      std::fprintf(stderr, "%s: refused a hand-over from another user (uid %u)\n", name_.c_str(),
                   static_cast<unsigned>(cred.uid));
      ::close(c);
      continue;
    }
    uint8_t head[4];
    std::string message;
    if (ReadFull(c, head, 4, 2000)) {
      // Low byte first: a 300-byte message has the head 44, 1, 0, 0, and 44 + 1 * 256 gives 300.
      size_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<size_t>(head[3]) << 24);
      if (n <= kMaxMessage) {
        message.resize(n);
        if (n == 0 || ReadFull(c, message.data(), n, 2000)) answer = 1;
      }
    }
    // Answered before the handler runs, so 1 means received in full, not acted on.
    WriteFull(c, &answer, 1);
    ::close(c);
    // The next connection waits until the handler returns. The handler must not call
    // StopListening(), which would join its own thread.
    if (answer && handler) handler(message);
  }
}

void SingleInstance::StopListening() {
  if (listen_fd_ < 0) return;
  uint8_t b = 1;
  if (::write(wake_fds_[1], &b, 1) < 0) { /* the thread is gone already */
  }
  // Joined before the descriptors are closed, so Serve() never polls a closed or reused number.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
  listen_fd_ = wake_fds_[0] = wake_fds_[1] = -1;
  ::unlink(SocketPath(name_).c_str());
}

void SingleInstance::Release() {
  // The socket file has to go while the lock is still held; after the unlock, a new instance could
  // have bound the same path and would lose its file.
  StopListening();
  if (held_) {
    lock_.unlock();
    held_ = false;
  }
}

bool SingleInstance::Send(const std::string& name, const std::string& message, unsigned wait_ms) {
  if (message.size() > kMaxMessage) return false;
  sockaddr_un addr;
  if (!FillAddress(SocketPath(name), addr)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Only the connect is retried; once connected, the outcome of the exchange is final.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      uint8_t head[4] = {static_cast<uint8_t>(message.size()), static_cast<uint8_t>(message.size() >> 8),
                         static_cast<uint8_t>(message.size() >> 16), static_cast<uint8_t>(message.size() >> 24)};
      uint8_t answer = 0;
      bool ok = WriteFull(fd, head, 4) && WriteFull(fd, message.data(), message.size()) &&
                ReadFull(fd, &answer, 1, 5000) && answer == 1;
      ::close(fd);
      return ok;
    }
    ::close(fd);
    // Checked after an attempt, so a wait_ms of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace win32
