/*
 * Answers HTTPS requests from a background thread and keeps a copy of each recorded one for the
 * test to read. The constructor sets up certificates, handlers and port in turn and returns early
 * when a step fails, which leaves port_ at 0 and ok() false. The recorded requests and the
 * prepared answer are shared between threads under mu_.
 */
#include "RecordingServer.h"

#include <httplib.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>

#include "FileServiceProcess.h"
#include "TempHome.h"

namespace testsupport {

namespace {

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

RecordingServer::RecordingServer(const std::string& certDir) {
  std::string certs = certDir;
  if (certs.empty()) {
    std::string tmpl = TempRoot() + "/corvanta-recorder-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return;
    // dir_ is set only for a folder made here, so the destructor never deletes a caller's certDir.
    dir_ = certs = tmpl;
    if (!FileServiceProcess::MakeTestCerts(certs)) return;
  }
  ca_file_ = certs + "/ca.pem";
  server_ = std::make_unique<httplib::SSLServer>((certs + "/server.pem").c_str(), (certs + "/server.key").c_str());
  if (!server_->is_valid()) return;
  auto record = [this](const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    r.target = req.target;
    for (const auto& [name, value] : req.headers) r.headers.emplace(Lower(name), value);
    r.body = req.body;
    // One lock covers the record and the answer, so Answer cannot change status and body halfway
    // through. The request is stored before its response goes out: a client that has its answer
    // finds the request in Requests().
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(std::move(r));
    res.status = status_;
    if (!location_.empty()) res.set_header("Location", location_);
    res.set_content(body_, type_);
  };
  server_->Get(".*", record);
  server_->Post(".*", record);
  server_->Put(".*", record);
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Listening already (bind_to_any_port listens); accepting once it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  port_ = port;
}

RecordingServer::~RecordingServer() {
  // stop() makes listen_after_bind return, without which the join would wait for ever.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void RecordingServer::Answer(int status, const std::string& type, const std::string& body,
                             const std::string& location) {
  std::lock_guard<std::mutex> g(mu_);
  status_ = status;
  type_ = type;
  body_ = body;
  location_ = location;
}

std::vector<RecordingServer::Request> RecordingServer::Requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

}  // namespace testsupport
