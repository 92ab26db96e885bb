#pragma once
// A small HTTPS server for the web view tests, on one loopback address
// ("127.0.0.1" or "::1"): it counts the TLS handshakes clients begin and
// those they finish, and answers a finished one's request with a page
// titled "served". OpenSSL, one thread per connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace webtest {

class CountingTlsServer {
 public:
  // Serves on `address` at a free port, with the certificate and key of
  // the PEM files "<prefix>.pem" and "<prefix>.key" of each prefix, one after
  // the other, a connection each; ok() is false when that could not be set up.
  CountingTlsServer(const std::string& address, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) {
      SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
      if (ctx == nullptr) return;
      contexts_.push_back(ctx);
      if (SSL_CTX_use_certificate_chain_file(ctx, (prefix + ".pem").c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx, (prefix + ".key").c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    }
    if (contexts_.empty()) return;
    sockaddr_storage at{};
    socklen_t size = 0;
    const bool v6 = address.find(':') != std::string::npos;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&at);
      a->sin6_family = AF_INET6;
      if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) return;
      size = sizeof(sockaddr_in6);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&at);
      a->sin_family = AF_INET;
      if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) return;
      size = sizeof(sockaddr_in);
    }
    listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~CountingTlsServer() {
    if (stop_[1] >= 0) ::close(stop_[1]);  // every poll below wakes up
    if (thread_.joinable()) thread_.join();
    if (stop_[0] >= 0) ::close(stop_[0]);
    if (listener_ >= 0) ::close(listener_);
    for (SSL_CTX* ctx : contexts_) SSL_CTX_free(ctx);
  }
  CountingTlsServer(const CountingTlsServer&) = delete;
  CountingTlsServer& operator=(const CountingTlsServer&) = delete;

  bool ok() const { return thread_.joinable(); }
  int port() const { return port_; }
  // Connections whose TLS handshake began, and those that finished it.
  int handshakes() const { return handshakes_; }
  int finished() const { return finished_; }

 private:
  // Whether `fd` is ready for `events` before the server stops.
  bool Ready(int fd, short events = POLLIN) const {
    pollfd fds[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) return false;
    }
    return fds[1].revents == 0 && fds[0].revents != 0;
  }
  // Whether an OpenSSL call that returned `r` may be made again once the
  // socket is ready for it.
  bool Again(SSL* ssl, int client, int r) const {
    const int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ) return Ready(client, POLLIN);
    if (e == SSL_ERROR_WANT_WRITE) return Ready(client, POLLOUT);
    return false;
  }
  void Run() {
    std::vector<std::thread> connections;
    while (Ready(listener_)) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) continue;
      // A client may open its connections side by side.
      SSL_CTX* ctx = contexts_[connections.size() % contexts_.size()];
      connections.emplace_back([this, client, ctx] { Serve(client, ctx); });
    }
    for (std::thread& t : connections) t.join();
  }
  void Serve(int client, SSL_CTX* ctx) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, client);
    ++handshakes_;
    int r = 0;
    while ((r = SSL_accept(ssl)) != 1 && Again(ssl, client, r)) {
    }
    if (r == 1) {
      ++finished_;
      Answer(ssl, client);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(client);
  }
  // Reads the request's head and sends the page.
  void Answer(SSL* ssl, int client) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0)
        head.append(buffer, static_cast<size_t>(n));
      else if (!Again(ssl, client, n))
        return;
    }
    const std::string body = "<html><head><title>served</title></head><body>served</body></html>";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    int r = 0;
    while ((r = SSL_write(ssl, answer.data(), static_cast<int>(answer.size()))) <= 0 && Again(ssl, client, r)) {
    }
    SSL_shutdown(ssl);
  }

  std::vector<SSL_CTX*> contexts_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> handshakes_{0}, finished_{0};
  std::thread thread_;
};

}  // namespace webtest
