#include "SambaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TempHome.h"

namespace testsupport {

namespace {

bool NoSamba(std::string& why, const std::string& what) {
  why = what;
  return false;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool SambaServer::Start(const std::string& work, std::string& why) {
  if (::geteuid() != 0) return NoSamba(why, "not root: the share is written as root");
  if (::access("/usr/sbin/smbd", X_OK) != 0) return NoSamba(why, "no /usr/sbin/smbd (Debian samba)");
  port_ = FreeLoopbackPort();
  if (port_ <= 0) return NoSamba(why, "no free port");
  namespace fs = std::filesystem;
  shared_ = work + "/share";
  const std::string state = work + "/state";
  fs::create_directories(shared_);
  fs::create_directories(state);
  WriteAll(work + "/smb.conf", "[global]\nserver role = standalone server\nsmb ports = " + std::to_string(port_) +
                                   "\ninterfaces = 127.0.0.1\nbind interfaces only = yes\n"
                                   "private dir = " +
                                   state + "\nlock directory = " + state + "\nstate directory = " + state +
                                   "\ncache directory = " + state + "\npid directory = " + state +
                                   "\nncalrpc dir = " + state + "/ncalrpc\nlog file = " + state +
                                   "/log.%m\nmap to guest = Bad User\nguest account = root\n"
                                   "disable netbios = yes\nload printers = no\n"
                                   "disable spoolss = yes\nprinting = bsd\nprintcap name = /dev/null\n"
                                   "[dl]\npath = " +
                                   shared_ +
                                   "\nread only = no\n"
                                   "guest ok = yes\nguest only = yes\nforce user = root\n");
  smbd_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/sbin/smbd", "--foreground", "--no-process-group", "--configfile=" + work + "/smb.conf"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!smbd_->running()) return NoSamba(why, "smbd ended at its start (its log: " + state + ")");
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return NoSamba(why, "smbd took no connection within 30 s");
}

}  // namespace testsupport
