#pragma once
// Another host, for tests of where requests go: an HTTPS server on 127.0.0.1
// (a port of its own, so another origin than the stand-in's) with a
// certificate for 127.0.0.1 and localhost. It writes down every request that
// reaches it (method, target, headers, body) and answers each with 200 and a
// short text, or as Answer says. Clients trust its ca_file(), so that a transfer to it is not
// refused for trust alone.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace testsupport {

class RecordingServer {
 public:
  // With a test CA of its own, or with the certificate and key of a
  // folder made by FileServiceProcess::MakeTestCerts (server.pem,
  // server.key, ca.pem): the stand-in's, so that one CA file trusts both
  // (two test CAs share one name, and a store holding both picks one).
  explicit RecordingServer(const std::string& certDir = "");
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // True when it listens.
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:PORT".
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // PEM file of its test CA.
  const std::string& ca_file() const { return ca_file_; }

  struct Request {
    std::string method;
    std::string target;                               // path and query as sent
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  // Every request so far, in the order they came.
  std::vector<Request> Requests() const;
  // How it answers every request from now on: `status` with `body` of
  // `type`, and a Location header when `location` is not empty.
  void Answer(int status, const std::string& type, const std::string& body, const std::string& location = "");

 private:
  std::string dir_;
  std::string ca_file_;
  int port_ = 0;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  int status_ = 200;  // the answer, under mu_
  std::string type_ = "text/plain";
  std::string body_ = "recorded";
  std::string location_;
};

}  // namespace testsupport
