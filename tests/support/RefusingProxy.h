#pragma once
// A forward proxy that refuses every tunnel, for tests of what a client says
// when the proxy on its way refuses: an HTTP server on 127.0.0.1 in the
// test's own process that answers each request (a CONNECT, as a client asks
// for a tunnel to an HTTPS server) with a configured status and closes the
// connection. A 407 comes with Proxy-Authenticate, as a proxy asking for
// credentials sends it. It writes down the request line of everything asked.
// Point a client at it as the program meets a proxy: https_proxy=url().
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackListener.h"

namespace testsupport {

class RefusingProxy {
 public:
  explicit RefusingProxy(int status) : status_(status) {}
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;

  bool ok() const { return port() > 0; }
  int port() const { return listener_.port(); }
  // "http://127.0.0.1:PORT".
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // The request line of every request so far ("CONNECT 127.0.0.1:PORT HTTP/1.1").
  std::vector<std::string> Requests() const;

 private:
  // Answers one connection, on the listener's thread.
  void Serve(int fd);

  int status_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  // Last: it stops accepting before the rest goes.
  LoopbackListener listener_{[this](int fd) { Serve(fd); }};
};

}  // namespace testsupport
