#pragma once
// Debian's nginx in front of an HTTPS origin, run as a child process for one
// test: it serves HTTPS (HTTP/2 and HTTP/1.1) on a loopback port with the
// certificate of a test CA folder (FileServiceProcess::MakeTestCerts:
// server.pem, server.key, ca.pem; the origin's own folder, so one CA file
// trusts both) and passes every request on to the origin, except while the
// test has it busy: then it answers every request itself with a 429 (a rate
// limit) or a 503 (an overload) and its own HTML page, with
// `Retry-After: <seconds>`, as a company's or a host's nginx is told to; or
// only the block requests so (/block/...); or every request with a
// maintenance page of its own (200, text/html), as a gateway shows while the
// service behind it is down for maintenance.
//
// ok() is false, with why(), when nginx is not installed or does not come
// up; a test skips then and says why.
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess;

class BusyGateway {
 public:
  BusyGateway(const std::string& certDir, int originPort, int retryAfterSeconds);
  ~BusyGateway();
  BusyGateway(const BusyGateway&) = delete;
  BusyGateway& operator=(const BusyGateway&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  // The address in the stored form "//127.0.0.1:PORT".
  std::string host_slashes() const { return "//127.0.0.1:" + std::to_string(port_); }
  // From now on every request is answered `status` (429 or 503); 0 passes
  // them on again.
  void Busy(int status);
  // The same for the block requests (/block/...) only.
  void BusyBlocks(int status);
  // From now on (`on`) every request is answered with the maintenance page.
  void Maintenance(bool on);
  // Every request so far, in the order they ended: when it began and ended
  // (seconds since 1970, to the millisecond), its status and its target.
  struct Request {
    double began = 0;
    double ended = 0;
    int status = 0;
    std::string target;
  };
  std::vector<Request> Requests() const;
  // Requests answered with `status` so far (its access log).
  int Answered(int status) const;
  // Its error log, for a failure's message.
  std::string Log() const;

 private:
  std::string dir_;
  int port_ = 0;
  std::string why_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace testsupport
