/*
 * Builds two namespaces, a veth pair and their addresses by running ip step by step, then keeps a
 * descriptor of each namespace for Enter. Outside programs go through Run, which adds a failed
 * command and its output to log_. Later changes name their namespace on the command line, so they
 * work whichever side the calling thread is in. names_, fds_ and kLink are indexed by Side, and
 * client_address_ is empty while the client has no address.
 */
#include "NetLab.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "TempHome.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr char kIp[] = "/usr/sbin/ip";
constexpr char kTc[] = "/usr/sbin/tc";
constexpr char kNft[] = "/usr/sbin/nft";
// Interface names are per namespace, so labs that exist at the same time can share these two.
const char* const kLink[2] = {"cvs0", "cvc0"};  // the veth's ends, by side

std::atomic<int> g_labs{0};

}  // namespace

NetLab::NetLab() {
  if (::geteuid() != 0) {
    why_ = "a network of its own needs root (network namespaces, veth, nft)";
    return;
  }
  for (const char* tool : {kIp, kTc, kNft})
    if (::access(tool, X_OK) != 0) {
      why_ = std::string(tool) + " is not installed (scripts/install-deps.sh installs iproute2 and nftables)";
      return;
    }
  // Taken from thread-self because a network namespace belongs to a thread: setns moves just the
  // calling one.
  home_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_fd_ < 0) {
    why_ = "the thread's network namespace cannot be opened";
    return;
  }
  // The process id and the counter keep names apart between processes and between labs of one
  // process.
  const std::string stem = "corvanta-" + std::to_string(::getpid()) + "-" + std::to_string(g_labs++);
  names_[kServer] = stem + "-server";
  names_[kClient] = stem + "-client";
  client_address_ = "10.231.0." + std::to_string(next_host_++);
  // The chain stops at the first step that fails, as later ones need the namespaces and links made
  // before.
  const bool built = Run({kIp, "netns", "add", names_[kServer]}) && Run({kIp, "netns", "add", names_[kClient]}) &&
                     Run({kIp, "link", "add", "name", kLink[kClient], "netns", names_[kClient], "type", "veth", "peer",
                          "name", kLink[kServer], "netns", names_[kServer]}) &&
                     Ip(kServer, {"link", "set", "dev", "lo", "up"}) &&
                     Ip(kClient, {"link", "set", "dev", "lo", "up"}) &&
                     Ip(kServer, {"addr", "add", std::string(kServerAddress) + "/24", "dev", kLink[kServer]}) &&
                     Ip(kClient, {"addr", "add", client_address_ + "/24", "dev", kLink[kClient]}) &&
                     Ip(kServer, {"link", "set", "dev", kLink[kServer], "up"}) &&
                     Ip(kClient, {"link", "set", "dev", kLink[kClient], "up"});
  if (!built) {
    why_ = "the test's network cannot be built: " + log_;
    return;
  }
  for (Side side : {kServer, kClient}) {
    fds_[side] = ::open(("/run/netns/" + names_[side]).c_str(), O_RDONLY | O_CLOEXEC);
    if (fds_[side] < 0) why_ = "the namespace " + names_[side] + " cannot be opened";
  }
}

NetLab::~NetLab() {
  if (home_fd_ >= 0) {
    ::setns(home_fd_, CLONE_NEWNET);
    ::close(home_fd_);
  }
  for (Side side : {kServer, kClient}) {
    if (fds_[side] >= 0) ::close(fds_[side]);
    // This also clears a half-built network: for a namespace that was never made, ip just fails,
    // and the result is not used.
    if (!names_[side].empty()) Run({kIp, "netns", "del", names_[side]});
  }
}

bool NetLab::Enter(Side side) { return fds_[side] >= 0 && ::setns(fds_[side], CLONE_NEWNET) == 0; }

bool NetLab::Shape(int kbit) {
  for (Side side : {kServer, kClient}) {
    // tbf limits only what a device sends, so each end needs its own; replace lets a later call
    // set a new rate. With kbit 8000 a side sends 1,000,000 bytes a second, and packets that would
    // wait longer than about 100 ms are dropped.
    std::vector<std::string> args = {kTc,
                                     "-n",
                                     names_[side],
                                     "qdisc",
                                     "replace",
                                     "dev",
                                     kLink[side],
                                     "root",
                                     "tbf",
                                     "rate",
                                     std::to_string(kbit) + "kbit",
                                     "burst",
                                     "32kb",
                                     "latency",
                                     "100ms"};
    if (!Run(args)) return false;
  }
  return true;
}

bool NetLab::ChangeClientAddress() {
  // The old one first: the new one would go with it as its secondary.
  return RemoveClientAddress() && AddClientAddress();
}

bool NetLab::RemoveClientAddress() {
  if (client_address_.empty()) return false;
  if (!Ip(kClient, {"addr", "del", client_address_ + "/24", "dev", kLink[kClient]})) return false;
  client_address_.clear();
  return true;
}

bool NetLab::AddClientAddress() {
  if (!client_address_.empty()) return false;
  const std::string next = "10.231.0." + std::to_string(next_host_++);
  if (!Ip(kClient, {"addr", "add", next + "/24", "dev", kLink[kClient]})) return false;
  client_address_ = next;
  return true;
}

bool NetLab::DropOpenConnections() {
  // Connections that open from now on get a mark with their first packet
  // (a SYN); whatever has none (all that are open now, picked up by the
  // connection tracker in the middle of their lives) is dropped both ways.
  const std::string script =
      "table inet corvanta_forget {\n"
      "  chain in { type filter hook input priority 0; policy accept; "
      "tcp flags & (syn | ack) == syn ct mark set 1 accept; ct mark != 1 drop; }\n"
      "  chain out { type filter hook output priority 0; policy accept; ct mark != 1 drop; }\n"
      "}\n";
  // Named after the server's namespace, so labs running side by side do not overwrite each other's
  // rules.
  const std::string file = TempRoot() + "/" + names_[kServer] + ".nft";
  {
    FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  const bool ok = Run({kIp, "netns", "exec", names_[kServer], kNft, "-f", file});
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return ok;
}

bool NetLab::Ip(Side side, std::vector<std::string> args) {
  args.insert(args.begin(), {kIp, "-n", names_[side]});
  return Run(args);
}

bool NetLab::Run(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search is done here, so argv[0] has to be a full path.
  const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string said;
  char buf[512];
  // Output is read to its end before waitpid, or a tool that prints more than the pipe holds would
  // block and never exit. The end is seen only because this process has closed its own write end.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  // The spawn result is tested first, so waitpid is not called when there is no child.
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    log_ += line + ": " + (spawned != 0 ? "cannot be started" : said) + "\n";
    return false;
  }
  return true;
}

}  // namespace testsupport
