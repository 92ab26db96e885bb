/*
 * Binds a loopback socket to port 0, reads back the port the system chose and accepts on one
 * thread until the destructor shuts the socket down.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

LoopbackListener::LoopbackListener(std::function<void(int fd)> accepted) : accepted_(std::move(accepted)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        accepted_(fd);
      } else if (errno != EINTR && errno != ECONNABORTED) {
        return;  // shut down
      }
    }
  });
  // Reached only when each step worked; getsockname has put the chosen port into addr in network
  // byte order.
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
  stop_.store(true);
  // Wakes the thread from accept.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  // Closed after the join, so the thread never calls accept on a number the system has since
  // reused.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testsupport
