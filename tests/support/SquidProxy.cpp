#include "SquidProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "KerberosRealm.h"
#include "TempHome.h"
#include "TestData.h"

namespace testsupport {

namespace {

constexpr char kSquidProgram[] = "/usr/sbin/squid";
constexpr char kHelpers[] = "/usr/lib/squid/";
constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr char kRealm[] = "corvanta-proxy";

bool SquidListens(int port) {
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

// The htpasswd line of a user: an MD5-crypt hash, as `htpasswd -m` writes
// (empty when openssl cannot make it).
std::string HtpasswdLine(const std::string& user, const std::string& password) {
  ChildProcess openssl({kOpenssl, "passwd", "-1", "-stdin"});
  if (!openssl.running() || !openssl.WriteStdin(password + "\n")) return std::string();
  openssl.CloseStdin();
  std::string hash;
  if (!openssl.ReadLine(hash, std::chrono::seconds(20)) || hash.rfind("$1$", 0) != 0) return std::string();
  openssl.Wait(std::chrono::seconds(20));
  return user + ":" + hash + "\n";
}

std::string Config(const std::string& dir, int port, SquidProxy::Scheme scheme) {
  std::string text = "http_port 127.0.0.1:" + std::to_string(port) +
                     "\n"
                     "pid_filename none\n"
                     "cache deny all\n"
                     "cache_mem 8 MB\n"
                     "logformat auth %rm %ru %>Hs \"%{Proxy-Authorization}>h\"\n"
                     "access_log stdio:" +
                     dir + "/access.log auth\ncache_log " + dir + "/cache.log\ncoredump_dir " + dir +
                     "\n"
                     "netdb_filename none\n"
                     "pinger_enable off\n"
                     "icp_port 0\n"
                     "shutdown_lifetime 0 seconds\n";
  // Started by root, squid takes another user; its folder is open to it.
  if (::geteuid() == 0) text += "cache_effective_user proxy\n";
  if (scheme == SquidProxy::kDigest)
    text += std::string("auth_param digest program ") + kHelpers + "digest_file_auth -c " + dir +
            "/users.htdigest\n"
            "auth_param digest realm " +
            kRealm + "\nauth_param digest children 2 startup=1\n";
  if (scheme == SquidProxy::kWindows)
    for (const char* kind : {"negotiate", "ntlm"})
      text += std::string("auth_param ") + kind + " program " + kHelpers + "ntlm_fake_auth\nauth_param " + kind +
              " children 2 startup=1\n";
  // Any principal of the service keytab (KRB5_KTNAME) is taken; no replay
  // cache, which would need a folder of the proxy user's own.
  if (scheme == SquidProxy::kNegotiate || scheme == SquidProxy::kNegotiateBasic)
    text += std::string("auth_param negotiate program ") + kHelpers +
            "negotiate_kerberos_auth -s GSS_C_NO_NAME -t none\n"
            "auth_param negotiate children 2 startup=1\nauth_param negotiate keep_alive on\n";
  if (scheme != SquidProxy::kDigest && scheme != SquidProxy::kNegotiate)
    text += std::string("auth_param basic program ") + kHelpers + "basic_ncsa_auth " + dir +
            "/users.htpasswd\n"
            "auth_param basic realm " +
            kRealm + "\nauth_param basic children 2 startup=1\n";
  text +=
      "acl proven proxy_auth REQUIRED\n"
      "acl here dst 127.0.0.1\n"
      "http_access deny !here\n"
      "http_access allow proven\n"
      "http_access deny all\n";
  return text;
}

}  // namespace

SquidProxy::SquidProxy(Scheme scheme, const std::string& user, const std::string& password, const KerberosRealm* realm)
    : scheme_(scheme) {
  const std::string helper = std::string(kHelpers) + (scheme == kDigest    ? "digest_file_auth"
                                                      : scheme == kBasic   ? "basic_ncsa_auth"
                                                      : scheme == kWindows ? "ntlm_fake_auth"
                                                                           : "negotiate_kerberos_auth");
  if (::access(kSquidProgram, X_OK) != 0 || ::access(helper.c_str(), X_OK) != 0) {
    why_ = std::string(kSquidProgram) + " or " + helper + " is not installed (scripts/install-deps.sh installs squid)";
    return;
  }
  if (kerberos() && (realm == nullptr || !realm->ok())) {
    why_ = "no Kerberos realm for squid's Negotiate";
    return;
  }
  std::string pattern = TempRoot() + "/corvanta-squid-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = "no folder for squid's files";
    return;
  }
  dir_ = pattern;
  // Squid, another user when root starts it, writes its logs here.
  if (::geteuid() == 0) ::chmod(dir_.c_str(), 0777);
  if (scheme == kNegotiate) {
    // No password file: the ticket is all a client has.
  } else if (scheme == kDigest) {
    WriteAll(dir_ + "/users.htdigest", user + ":" + kRealm + ":" + Md5Hex(user + ":" + kRealm + ":" + password) + "\n");
  } else {
    const std::string line = HtpasswdLine(user, password);
    if (line.empty()) {
      why_ = "openssl passwd did not make an htpasswd line";
      return;
    }
    WriteAll(dir_ + "/users.htpasswd", line);
  }
  for (const char* file : {"/users.htdigest", "/users.htpasswd"}) ::chmod((dir_ + file).c_str(), 0644);
  port_ = FreeLoopbackPort();
  WriteAll(dir_ + "/squid.conf", Config(dir_, port_, scheme));
  // Squid and its helpers take the realm's files from their environment.
  std::vector<std::string> argv = {kSquidProgram, "-N", "-f", dir_ + "/squid.conf"};
  if (kerberos())
    argv.insert(argv.begin(),
                {"/usr/bin/env", "KRB5_CONFIG=" + realm->config(), "KRB5_KTNAME=" + realm->serviceKeytab()});
  child_ = std::make_unique<ChildProcess>(argv);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * kStartSlowdown);
  while (child_->running() && ProcessAlive(child_->pid()) && !SquidListens(port_) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!SquidListens(port_)) why_ = "squid did not come up on port " + std::to_string(port_) + ": " + Log();
}

SquidProxy::~SquidProxy() {
  if (child_ && child_->running()) {
    ::kill(child_->pid(), SIGTERM);
    child_->Wait(std::chrono::seconds(20));
    child_->Kill();
  }
  child_.reset();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string SquidProxy::url(const std::string& user, const std::string& password) const {
  const std::string at = (kerberos() ? "localhost:" : "127.0.0.1:") + std::to_string(port_);
  return user.empty() ? "http://" + at : "http://" + user + ":" + password + "@" + at;
}

std::vector<std::string> SquidProxy::Requests() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(dir_ + "/access.log"));
  // Connections that sent no request (the fixture's own probe) are left out.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.rfind("- ", 0) != 0) lines.push_back(line);
  return lines;
}

bool SquidProxy::WaitForRequest(const std::string& part, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (const std::string& line : Requests())
      if (line.find(part) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string SquidProxy::Log() const { return ReadAll(dir_ + "/cache.log"); }

}  // namespace testsupport
