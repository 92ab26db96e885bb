/*
 * Runs a real nginx as a child process, with its configuration, flag files and logs in one
 * temporary folder. The constructor writes the configuration, starts nginx and waits until the
 * port accepts connections; a failure is kept as text in why_ instead of being thrown. nginx tests
 * the flag files on each request, so Busy, BusyBlocks and Maintenance switch its answers by
 * creating or removing files, without a reload. Requests and Answered read two differently
 * formatted logs back from the same folder, which the destructor deletes once nginx has ended.
 */
#include "BusyGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "TempHome.h"

namespace testsupport {

namespace {

constexpr char kNginxProgram[] = "/usr/sbin/nginx";

// A bare TCP connect to the loopback port: it shows that nginx listens, not that TLS or the origin
// works.
bool NginxAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A maintenance page as a gateway in front of a service shows it.
constexpr char kMaintenancePage[] =
    "<!DOCTYPE html><html><head><title>Down for maintenance</title></head>"
    "<body><h1>We will be back soon</h1><p>The service is under maintenance.</p></body></html>";

// One process, in the foreground, with every file in `dir`. The flag files
// "429" and "503" in `dir` make it answer every request with that status,
// "blocks-429" and "blocks-503" the block requests (/block/...) only, and
// "maintenance" every request with its maintenance page (200). Besides its
// access log it writes requests.log: when each request began and ended, its
// status and its target.
std::string NginxConfig(const std::string& dir, const std::string& certs, int port, int origin, int retryAfter) {
  const std::string after = std::to_string(retryAfter);
  // The prefix picks the flag file: busy("blocks-") tests "blocks-429", then "blocks-503", so 429
  // wins if both exist. Without "always", nginx would leave Retry-After off these error statuses.
  auto busy = [&](const std::string& prefix) {
    std::string rules;
    for (const char* status : {"429", "503"})
      rules += "      if (-f " + dir + "/" + prefix + status + ") {\n        add_header Retry-After " + after +
               " always;\n        return " + status + ";\n      }\n";
    return rules;
  };
  // Placed before the busy rules, so maintenance wins over them. The page stands in single quotes
  // in the configuration, so it must contain none itself.
  const std::string maintenance = "      if (-f " + dir + "/maintenance) {\n        return 200 '" + kMaintenancePage +
                                  "';\n      }\n      default_type text/html;\n";
  // proxy_pass names no path, so the request target goes on unchanged. The origin is reached by
  // address, but its certificate is checked against "localhost".
  const std::string pass = "      proxy_pass https://127.0.0.1:" + std::to_string(origin) +
                           ";\n      proxy_http_version 1.1;\n      proxy_set_header Host $http_host;\n"
                           "      proxy_ssl_trusted_certificate " +
                           certs + "/ca.pem;\n      proxy_ssl_verify on;\n      proxy_ssl_name localhost;\n";
  // Without a daemon or master process, the child's pid is nginx itself, which the destructor's
  // signal relies on. The /block/ location takes its requests away from "/", so it repeats the
  // general rules before adding its own.
  return "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
         "/error.log warn;\nevents { worker_connections 512; }\nhttp {\n  access_log " + dir +
         "/access.log;\n  log_format timed '$msec $request_time $status $request_uri';\n  access_log " + dir +
         "/requests.log timed;\n  client_body_temp_path " + dir + "/body;\n  proxy_temp_path " + dir +
         "/proxy;\n  fastcgi_temp_path " + dir + "/fastcgi;\n  uwsgi_temp_path " + dir + "/uwsgi;\n  scgi_temp_path " +
         dir +
         "/scgi;\n  client_max_body_size 0;\n  proxy_buffering off;\n"
         "  server {\n    listen 127.0.0.1:" +
         std::to_string(port) + " ssl http2;\n    ssl_certificate " + certs + "/server.pem;\n    ssl_certificate_key " +
         certs + "/server.key;\n    location / {\n" + maintenance + busy("") + pass +
         "    }\n    location /block/ {\n" + maintenance + busy("") + busy("blocks-") + pass + "    }\n  }\n}\n";
}

}  // namespace

BusyGateway::BusyGateway(const std::string& certDir, int originPort, int retryAfterSeconds) {
  if (::access(kNginxProgram, X_OK) != 0) {
    why_ = std::string(kNginxProgram) + " is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  std::string pattern = TempRoot() + "/corvanta-nginx-XXXXXX";
  // mkdtemp fills in the X's in place. dir_ is set only after it succeeds, so the destructor has
  // nothing to delete otherwise.
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = "no folder for nginx's files";
    return;
  }
  dir_ = pattern;
  port_ = FreeLoopbackPort();
  WriteAll(dir_ + "/nginx.conf", NginxConfig(dir_, certDir, port_, originPort, retryAfterSeconds));
  // "-e" sends errors from before the configuration is read to the file that Log() returns.
  child_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kNginxProgram, "-p", dir_, "-e", dir_ + "/error.log", "-c", dir_ + "/nginx.conf"});
  // Ends early when nginx exits, for example over a bad configuration, instead of using up the
  // deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * kStartSlowdown);
  while (child_->running() && ProcessAlive(child_->pid()) && !NginxAccepts(port_) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!NginxAccepts(port_)) why_ = "nginx did not come up on port " + std::to_string(port_) + ": " + Log();
}

BusyGateway::~BusyGateway() {
  if (child_ && child_->running()) {
    // SIGQUIT: nginx's graceful end; a kill after a grace period.
    ::kill(child_->pid(), SIGQUIT);
    child_->Wait(std::chrono::seconds(20));
    child_->Kill();
  }
  // The process must be gone before its folder is removed.
  child_.reset();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// Both flags are cleared first, so going from 429 to 503 leaves just the new one.
void BusyGateway::Busy(int status) {
  std::error_code ec;
  std::filesystem::remove(dir_ + "/429", ec);
  std::filesystem::remove(dir_ + "/503", ec);
  if (status != 0) WriteAll(dir_ + "/" + std::to_string(status), "");
}

void BusyGateway::BusyBlocks(int status) {
  std::error_code ec;
  std::filesystem::remove(dir_ + "/blocks-429", ec);
  std::filesystem::remove(dir_ + "/blocks-503", ec);
  if (status != 0) WriteAll(dir_ + "/blocks-" + std::to_string(status), "");
}

void BusyGateway::Maintenance(bool on) {
  std::error_code ec;
  if (on)
    WriteAll(dir_ + "/maintenance", "");
  else
    std::filesystem::remove(dir_ + "/maintenance", ec);
}

std::vector<BusyGateway::Request> BusyGateway::Requests() const {
  std::vector<Request> out;
  std::istringstream log(ReadAll(dir_ + "/requests.log"));
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    double ended = 0, took = 0;
    Request r;
    if (!(fields >> ended >> took >> r.status >> r.target)) continue;
    // nginx logs a request at its end: "1000.500 0.200 503 /block/7" began at 1000.300.
    r.began = ended - took;
    r.ended = ended;
    out.push_back(r);
  }
  return out;
}

int BusyGateway::Answered(int status) const {
  std::istringstream log(ReadAll(dir_ + "/access.log"));
  // The default format puts the status after the quoted request line, as in `"GET /a HTTP/1.1" 429
  // 180`. The leading quote keeps a 429 in the target or size from counting.
  const std::string mark = "\" " + std::to_string(status) + " ";
  int n = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find(mark) != std::string::npos) ++n;
  return n;
}

std::string BusyGateway::Log() const { return ReadAll(dir_ + "/error.log"); }

}  // namespace testsupport
