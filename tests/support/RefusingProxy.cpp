#include "RefusingProxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

std::vector<std::string> RefusingProxy::Requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

void RefusingProxy::Serve(int fd) {
  // The request's head, as far as it comes within a few seconds.
  std::string head;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && ::poll(&p, 1, 5000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(head.substr(0, head.find("\r\n")));
  }
  std::string answer = "HTTP/1.1 " + std::to_string(status_) + " Refused\r\n";
  if (status_ == 407) answer += "Proxy-Authenticate: Basic realm=\"proxy\"\r\n";
  answer += "Content-Type: text/html\r\nContent-Length: 29\r\nConnection: close\r\n\r\n<html>Access denied.</html>\r\n";
  for (size_t sent = 0; sent < answer.size();) {
    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace testsupport
