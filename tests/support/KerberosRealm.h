#pragma once
// A Kerberos realm of its own for one test, as a company's domain signs its
// users in: MIT's KDC (Debian's krb5kdc) on a free loopback port, run as a
// child process with its own kdc.conf, database and krb5.conf in a
// temporary folder. kadmin.local makes the service principal of a proxy on
// `serviceHost` (HTTP/serviceHost, in a keytab the proxy reads) and one
// user, whose tickets come from a keytab of its own: no password anywhere
// (the database's master key is random). Names are taken as they are given
// (no DNS canonicalisation), so a client asks for HTTP/localhost when it
// talks to a proxy on "localhost".
//
// Programs that use the realm get its krb5.conf (KRB5_CONFIG) and a
// credential cache (KRB5CCNAME) through their environment; the proxy gets
// the service keytab (KRB5_KTNAME).
//
// ok() is false, with why(), when the Kerberos programs are not installed
// or the KDC does not come up; a test skips then and says why.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess;

class KerberosRealm {
 public:
  explicit KerberosRealm(const std::string& serviceHost = "localhost", const std::string& user = "alice");
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& realm() const { return realm_; }
  // krb5.conf for the realm's clients (KRB5_CONFIG).
  std::string config() const { return dir_ + "/krb5.conf"; }
  // The proxy's keytab (KRB5_KTNAME), readable by the user squid runs as.
  std::string serviceKeytab() const { return dir_ + "/service.keytab"; }
  // "FILE:<the realm's folder>/<name>": a credential cache of the test's.
  std::string Cache(const std::string& name) const { return "FILE:" + dir_ + "/" + name; }

  // kinit of the user into `cache` (a KRB5CCNAME), its ticket valid for
  // `lifetime`; false (with the tool's words in `why`) when it failed.
  bool Kinit(const std::string& cache, std::chrono::seconds lifetime, std::string* why = nullptr) const;
  // kdestroy of `cache`.
  bool Kdestroy(const std::string& cache) const;
  // Whether `cache` holds a ticket that has not expired (klist -s).
  bool HoldsTicket(const std::string& cache) const;
  // The KDC's log, for a failure's message.
  std::string Log() const;

 private:
  // Runs a Kerberos tool with the realm's files and `extraEnv` ("NAME=value")
  // in its environment; its exit code (-1: did not end), its output in `out`.
  int Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, std::string* out) const;

  std::string realm_ = "CORVANTA.TEST";
  std::string user_;
  std::string dir_;
  int port_ = 0;
  std::string why_;
  std::unique_ptr<ChildProcess> kdc_;
};

}  // namespace testsupport
