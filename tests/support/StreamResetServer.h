#pragma once
// A gateway that speaks HTTP/2 and refuses uploads by their size, for tests
// of what a client makes of a status followed by a reset: an HTTPS server on
// 127.0.0.1 in the test's own process that offers only "h2" (ALPN). It
// answers the head of every request at once with a configured status (and
// body), then resets the request's stream while its body is still coming:
// the server never opens its receive window, so a client sending more than
// 64 KiB is still sending when the reset arrives. Its certificate comes from
// a folder made by FileServiceProcess::MakeTestCerts (the stand-in's, so
// that one CA file trusts both). One thread per connection; every thread
// ends with the object.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

namespace testsupport {

class StreamResetServer {
 public:
  struct Answer {
    int status = 413;
    std::string body;  // sent in DATA frames after the head when not empty
    // The RST_STREAM error code (RFC 9113 section 7); 0 is NO_ERROR, the
    // reset a server sends after a complete early answer.
    uint32_t resetCode = 0;
    // False: the head alone goes out, the answer is left open and its
    // stream reset after it (the body and its end never come).
    bool complete = true;
  };
  // The head of `status` alone, then a reset (CANCEL) of the open answer:
  // libcurl fails the transfer (92) with the status read.
  static Answer HeadThenReset(int status);
  // `certDir` holds server.pem and server.key.
  StreamResetServer(const std::string& certDir, Answer answer);
  ~StreamResetServer();
  StreamResetServer(const StreamResetServer&) = delete;
  StreamResetServer& operator=(const StreamResetServer&) = delete;

  bool ok() const { return listener_ && listener_->port() > 0; }
  int port() const { return listener_ ? listener_->port() : 0; }
  // "//127.0.0.1:PORT", as the service names a block host.
  std::string host_slashes() const { return "//127.0.0.1:" + std::to_string(port()); }
  // Requests whose head arrived, and streams reset after their answer.
  int Requests() const { return requests_.load(); }
  int Resets() const { return resets_.load(); }
  // The path of every request so far, in the order their heads came.
  std::vector<std::string> Paths() const;
  // What the requests from now on are answered.
  void SetAnswer(Answer answer);
  Answer CurrentAnswer() const;

 private:
  void Serve(int fd);
  void Heard(const std::string& path);

  mutable std::mutex answerMu_;
  Answer answer_;
  std::vector<std::string> paths_;
  struct SslContext;
  std::unique_ptr<SslContext> ctx_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> resets_{0};
  std::mutex mu_;
  std::vector<std::thread> connections_;
  // Each accepted connection gets a thread of its own; ended first.
  std::unique_ptr<LoopbackListener> listener_;
};

}  // namespace testsupport
