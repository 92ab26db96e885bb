#include "RefusingGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "TempHome.h"

namespace testsupport {

namespace {

constexpr char kHaproxyProgram[] = "/usr/sbin/haproxy";
constexpr char kApacheProgram[] = "/usr/sbin/apache2";
constexpr char kApacheModules[] = "/usr/lib/apache2/modules/";

bool Accepts(int port) {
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

std::string HaproxyConfig(const std::string& dir, const std::string& certs, int port, int origin,
                          RefusingGateway::Http2Way way) {
  const std::string big = "{ req.hdr_val(content-length) gt 1048576 }";
  std::string tune, rules;
  // A window wider than the body: the client is still sending when the
  // connection is dropped under it (a body larger than the sockets' buffers
  // is not all taken in by then).
  if (way == RefusingGateway::kDropOnHttp2) {
    tune = "  tune.h2.initial-window-size 33554432\n";
    // Root's HAProxy closes a dropped connection without a word (TCP
    // repair) and a client that sent all it had waits for ever; as another
    // user it resets the connection, as it does for anyone else.
    if (::geteuid() == 0) tune += "  user nobody\n  group nogroup\n";
    // Only once the first bytes of the body came: the client has begun to
    // send it however slowly it runs, and the drop finds it still sending.
    rules += "  http-request wait-for-body time 60s at-least 1024 if { req.ver 2.0 } " + big + "\n";
    rules += "  http-request silent-drop if { req.ver 2.0 } " + big + "\n";
  }
  // The rules wait for the first part of the body: the stream is cancelled
  // in the middle of it.
  if (way == RefusingGateway::kRefuseOnHttp2Only) rules += "  option http-buffer-request\n";
  rules += "  http-request deny deny_status 413 if " +
           std::string(way == RefusingGateway::kRefuseOnHttp2Only ? "{ req.ver 2.0 } " : "") + big + "\n";
  return "global\n"
         "  nbthread 2\n" +
         tune +
         "defaults\n"
         "  mode http\n"
         "  timeout connect 5s\n"
         "  timeout client 60s\n"
         "  timeout server 60s\n"
         "frontend gateway\n"
         "  bind 127.0.0.1:" +
         std::to_string(port) + " ssl crt " + dir + "/gateway.pem alpn h2,http/1.1\n" + rules +
         "  default_backend origin\n"
         "backend origin\n"
         "  server origin 127.0.0.1:" +
         std::to_string(origin) + " ssl verify required ca-file " + certs + "/ca.pem\n";
}

std::string ApacheConfig(const std::string& dir, const std::string& certs, int port, int origin) {
  std::string text = "ServerRoot " + dir + "\nDefaultRuntimeDir " + dir + "\nPidFile " + dir +
                     "/apache.pid\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) + "\n";
  for (const char* module : {"mpm_event", "authz_core", "ssl", "http2", "proxy", "proxy_http"})
    text += "LoadModule " + std::string(module) + "_module " + kApacheModules + "mod_" + module + ".so\n";
  // Run by root, its workers take another user.
  if (::geteuid() == 0) text += "User nobody\nGroup nogroup\n";
  text += "ErrorLog " + dir +
          "/error.log\nLogLevel warn\n"
          "Protocols h2 http/1.1\n"
          "SSLEngine on\n"
          "SSLCertificateFile " +
          certs +
          "/server.pem\n"
          "SSLCertificateKeyFile " +
          certs +
          "/server.key\n"
          "SSLProxyEngine on\n"
          "SSLProxyVerify require\n"
          "SSLProxyCACertificateFile " +
          certs +
          "/ca.pem\n"
          "SSLProxyCheckPeerName off\n"
          "<Location />\n"
          "  <If \"%{HTTP:Content-Length} -gt 1048576\">\n"
          "    Require all denied\n"
          "  </If>\n"
          "</Location>\n"
          "ProxyPass / https://127.0.0.1:" +
          std::to_string(origin) + "/\n";
  return text;
}

}  // namespace

RefusingGateway::RefusingGateway(Kind kind, const std::string& certDir, int originPort, Http2Way way) : kind_(kind) {
  const char* program = kind == kHaproxy ? kHaproxyProgram : kApacheProgram;
  if (::access(program, X_OK) != 0) {
    why_ = std::string(program) + " is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  std::string pattern = TempRoot() + "/corvanta-gateway-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = "no folder for the gateway's files";
    return;
  }
  dir_ = pattern;
  // Apache's workers, another user when root starts it, find its folder.
  ::chmod(dir_.c_str(), 0755);
  port_ = FreeLoopbackPort();
  std::vector<std::string> argv;
  if (kind == kHaproxy) {
    WriteAll(dir_ + "/gateway.pem", ReadAll(certDir + "/server.pem") + ReadAll(certDir + "/server.key"));
    WriteAll(dir_ + "/haproxy.cfg", HaproxyConfig(dir_, certDir, port_, originPort, way));
    argv = {program, "-db", "-f", dir_ + "/haproxy.cfg"};
  } else {
    WriteAll(dir_ + "/apache.conf", ApacheConfig(dir_, certDir, port_, originPort));
    argv = {program, "-f", dir_ + "/apache.conf", "-DFOREGROUND"};
  }
  child_ = std::make_unique<ChildProcess>(argv);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * kStartSlowdown);
  while (child_->running() && ProcessAlive(child_->pid()) && !Accepts(port_) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!Accepts(port_)) why_ = std::string(name()) + " did not come up on port " + std::to_string(port_) + ": " + Log();
}

RefusingGateway::~RefusingGateway() {
  if (child_ && child_->running()) {
    ::kill(child_->pid(), SIGTERM);
    // Its own end, or a kill after a grace period.
    child_->Wait(std::chrono::seconds(20));
    child_->Kill();
  }
  child_.reset();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string RefusingGateway::Log() const {
  if (kind_ == kApache) return ReadAll(dir_ + "/error.log");
  std::string out, line;
  if (child_)
    while (child_->ReadLine(line, std::chrono::milliseconds(100))) out += line + "\n";
  return out;
}

}  // namespace testsupport
