#pragma once
// Debian's own reverse proxies in front of an HTTPS origin, each run as a
// child process for one test: HAProxy with `alpn h2,http/1.1`, or Apache 2.4
// with mod_http2. Each serves HTTPS on a loopback port with the certificate
// of a test CA folder (FileServiceProcess::MakeTestCerts: server.pem,
// server.key, ca.pem; the origin's own folder, so one CA file trusts both),
// passes every request on to the origin, and refuses a request whose body is
// over 1 MiB as those programs are told to: HAProxy with `http-request deny
// deny_status 413`, Apache with `Require all denied` (403). On HTTP/2 both
// answer the refusal by cancelling the stream while the body still comes.
//
// ok() is false, with why(), when the program is not installed or does not
// come up; a test skips then and says why.
#include <memory>
#include <string>

namespace testsupport {

class ChildProcess;

class RefusingGateway {
 public:
  enum Kind { kHaproxy, kApache };
  // What HAProxy does with a body over the bound: refuse it (413) whatever
  // the HTTP version; on HTTP/2 drop the whole connection without a word
  // once the first bytes of the body came, while the rest still goes
  // (`silent-drop`: the client's send fails) and refuse it on HTTP/1.1; or
  // refuse it on HTTP/2 only, after the first part of the body came (the
  // stream is cancelled in the middle of the body), and pass it on over
  // HTTP/1.1. Apache refuses it whatever the version.
  enum Http2Way { kRefuseBoth, kDropOnHttp2, kRefuseOnHttp2Only };

  RefusingGateway(Kind kind, const std::string& certDir, int originPort, Http2Way way = kRefuseBoth);
  // Stops the program (SIGTERM, so that Apache ends its workers too).
  ~RefusingGateway();
  RefusingGateway(const RefusingGateway&) = delete;
  RefusingGateway& operator=(const RefusingGateway&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  // The address in the stored form "//127.0.0.1:PORT".
  std::string host_slashes() const { return "//127.0.0.1:" + std::to_string(port_); }
  // The status of its refusal: 413 (HAProxy) or 403 (Apache).
  int status() const { return kind_ == kHaproxy ? 413 : 403; }
  const char* name() const { return kind_ == kHaproxy ? "HAProxy" : "Apache"; }
  // Its own log, for a failure's message.
  std::string Log() const;

 private:
  Kind kind_;
  std::string dir_;
  int port_ = 0;
  std::string why_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace testsupport
