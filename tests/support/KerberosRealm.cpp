/*
 * Builds a throwaway Kerberos realm in a temporary folder: configuration files, database,
 * principals, keytabs, then a KDC as a child process. The constructor does all of it in that order
 * and stops at the first failure, leaving the reason in why_, whose emptiness is what ok()
 * reports. The tools for setup and for tickets go through Run, which points them at the realm's
 * own files, so the machine's Kerberos setup is not used. The destructor ends the KDC before it
 * removes the folder.
 */
#include "KerberosRealm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "TempHome.h"

namespace testsupport {

namespace {

// Full paths, because access() below searches no PATH.
constexpr char kEnv[] = "/usr/bin/env";
constexpr char kKdc[] = "/usr/sbin/krb5kdc";
constexpr char kKdbUtil[] = "/usr/sbin/kdb5_util";
constexpr char kAdminLocal[] = "/usr/sbin/kadmin.local";
constexpr char kKinit[] = "/usr/bin/kinit";
constexpr char kKlist[] = "/usr/bin/klist";
constexpr char kKdestroy[] = "/usr/bin/kdestroy";

// A TCP connection is a fair test of readiness, since kdc.conf has the KDC listen on TCP and
// krb5.conf makes clients prefer it.
bool Listens(int port) {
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

// 32 hex digits from the kernel's random source: the database's master key
// of this run, never written into a file of the test's.
std::string RandomText() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  unsigned char bytes[16] = {};
  random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  std::string text;
  for (unsigned char b : bytes) {
    // Two digits and the terminating zero; %02x keeps the leading zero, so byte 10 becomes "0a"
    // and 16 bytes always give 32 digits.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text;
}

}  // namespace

KerberosRealm::KerberosRealm(const std::string& serviceHost, const std::string& user) : user_(user) {
  for (const char* program : {kKdc, kKdbUtil, kAdminLocal, kKinit, kKlist, kKdestroy}) {
    if (::access(program, X_OK) != 0) {
      why_ = std::string(program) +
             " is not installed (scripts/install-deps.sh installs krb5-kdc, krb5-admin-server and krb5-user)";
      return;
    }
  }
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards. dir_ is set only
  // once the folder exists; until then it is empty and the destructor removes nothing.
  std::string pattern = TempRoot() + "/corvanta-krb5-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = "no folder for the realm's files";
    return;
  }
  dir_ = pattern;
  // The proxy's helper (another user when root starts squid) reads the
  // realm's krb5.conf and the service keytab here.
  ::chmod(dir_.c_str(), 0755);
  // The port is chosen before the files are written because both name it: kdc.conf to listen on,
  // krb5.conf to reach it.
  port_ = FreeLoopbackPort();
  const std::string port = std::to_string(port_);
  WriteAll(dir_ + "/kdc.conf", "[kdcdefaults]\n kdc_listen = 127.0.0.1:" + port + "\n kdc_tcp_listen = 127.0.0.1:" +
                                   port + "\n[realms]\n " + realm_ + " = {\n  database_name = " + dir_ +
                                   "/principal\n  key_stash_file = " + dir_ + "/stash\n  acl_file = " + dir_ +
                                   "/kadm5.acl\n  max_life = 10h\n }\n[logging]\n kdc = FILE:" + dir_ + "/kdc.log\n");
  WriteAll(dir_ + "/krb5.conf", "[libdefaults]\n default_realm = " + realm_ +
                                    "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                                    " dns_canonicalize_hostname = false\n rdns = false\n"
                                    // Over TCP: a refused connection is told at once.
                                    " udp_preference_limit = 1\n[realms]\n " +
                                    realm_ + " = {\n  kdc = 127.0.0.1:" + port + "\n }\n");
  ::chmod((dir_ + "/krb5.conf").c_str(), 0644);
  std::string out;
  // -s keeps the master key in the stash file named in kdc.conf, from which kadmin.local and
  // krb5kdc open the database without asking for it.
  if (Run({kKdbUtil, "create", "-s", "-r", realm_, "-P", RandomText()}, {}, &out) != 0) {
    why_ = "kdb5_util could not make the realm's database: " + out;
    return;
  }
  const std::string service = "HTTP/" + serviceHost;
  // Order matters: ktadd exports the keys of a principal that must already exist, so both addprinc
  // queries come first.
  for (const std::string& query :
       {"addprinc -randkey -clearpolicy " + service, "addprinc -randkey -clearpolicy " + user_,
        "ktadd -k " + serviceKeytab() + " " + service, "ktadd -k " + dir_ + "/user.keytab " + user_}) {
    if (Run({kAdminLocal, "-r", realm_, "-q", query}, {}, &out) != 0) {
      why_ = "kadmin.local failed on \"" + query + "\": " + out;
      return;
    }
  }
  // The keytabs themselves are looked for, so a query that ended with code 0 but wrote nothing is
  // caught here and not at the first kinit.
  if (!FileExists(serviceKeytab()) || !FileExists(dir_ + "/user.keytab")) {
    why_ = "kadmin.local made no keytab: " + out;
    return;
  }
  ::chmod(serviceKeytab().c_str(), 0644);
  // -n keeps krb5kdc in the foreground, so the child's pid is the KDC's and the destructor's
  // SIGTERM reaches it.
  kdc_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      kEnv, "KRB5_CONFIG=" + config(), "KRB5_KDC_PROFILE=" + dir_ + "/kdc.conf", kKdc, "-n", "-r", realm_});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * kStartSlowdown);
  // The wait ends early when the KDC dies, and the check after it decides by the port alone, with
  // the KDC's log in the reason.
  while (kdc_->running() && ProcessAlive(kdc_->pid()) && !Listens(port_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!Listens(port_)) why_ = "krb5kdc did not come up on port " + port + ": " + Log();
}

KerberosRealm::~KerberosRealm() {
  // kdc_ is null when the constructor gave up before starting it. SIGTERM lets the KDC close its
  // database; Kill is for one that outlasts the 20 seconds.
  if (kdc_ && kdc_->running()) {
    ::kill(kdc_->pid(), SIGTERM);
    kdc_->Wait(std::chrono::seconds(20));
    kdc_->Kill();
  }
  kdc_.reset();
  // With an error code remove_all reports a failure there and does not throw out of the
  // destructor.
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

int KerberosRealm::Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                       std::string* out) const {
  std::vector<std::string> all = {kEnv, "KRB5_CONFIG=" + config(), "KRB5_KDC_PROFILE=" + dir_ + "/kdc.conf"};
  all.insert(all.end(), extraEnv.begin(), extraEnv.end());
  // env takes the leading NAME=value words as variables and the first other word as the program,
  // so extraEnv has to stand before argv.
  all.insert(all.end(), argv.begin(), argv.end());
  ChildProcess tool(all);
  if (!tool.running()) return -1;
  // A tool that asks a question meets the end of its input and does not wait for an answer.
  tool.CloseStdin();
  std::string text;
  // The output is read before the wait for the exit, as a tool facing a full pipe would never end.
  // The 60 seconds count for each line, not for the whole run.
  for (std::string line; tool.ReadLine(line, std::chrono::seconds(60));) text += line + "\n";
  if (out != nullptr) *out = text;
  const int code = tool.Wait(std::chrono::seconds(60));
  if (code < 0) tool.Kill();
  return code;
}

bool KerberosRealm::Kinit(const std::string& cache, std::chrono::seconds lifetime, std::string* why) const {
  std::string out;
  // The key comes from the keytab (-k -t), so no password is asked for. A lifetime of 90 seconds
  // is passed as "90s"; the KDC grants no more than the 10 hours of max_life in kdc.conf.
  const int code = Run({kKinit, "-k", "-t", dir_ + "/user.keytab", "-l", std::to_string(lifetime.count()) + "s", user_},
                       {"KRB5CCNAME=" + cache}, &out);
  if (why != nullptr) *why = out;
  return code == 0;
}

bool KerberosRealm::Kdestroy(const std::string& cache) const {
  return Run({kKdestroy}, {"KRB5CCNAME=" + cache}, nullptr) == 0;
}

// A missing cache and an expired ticket both give false, as does a klist that could not be
// started.
bool KerberosRealm::HoldsTicket(const std::string& cache) const {
  return Run({kKlist, "-s"}, {"KRB5CCNAME=" + cache}, nullptr) == 0;
}

std::string KerberosRealm::Log() const { return ReadAll(dir_ + "/kdc.log"); }

}  // namespace testsupport
