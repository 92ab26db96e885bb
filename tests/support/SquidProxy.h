#pragma once
// Debian's squid as a company's forward proxy, run as a child process for
// one test: it tunnels CONNECT to 127.0.0.1 (and passes plain requests on)
// for a client that proves itself with one scheme only, Digest
// (digest_file_auth, an htdigest file) or Basic (basic_ncsa_auth, an
// htpasswd file), of one user whose files the fixture writes, or with one
// of those a Windows proxy offers, or with a Kerberos ticket of a realm of
// the test's (negotiate_kerberos_auth with the realm's service keytab, on
// "localhost", whose service principal the realm holds). Its access
// log names every request with the status squid gave it and the
// Proxy-Authorization header it carried.
//
// ok() is false, with why(), when squid is not installed or does not come
// up; a test skips then and says why.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess;
class KerberosRealm;

class SquidProxy {
 public:
  // kWindows: as a company's Windows proxy, Negotiate, NTLM and Basic
  // offered at once (squid's ntlm_fake_auth, which takes any NTLM answer,
  // behind the first two: no Kerberos realm is at hand).
  // kNegotiate: Negotiate only, as a proxy of a company whose machines join
  // its domain; kNegotiateBasic: Negotiate and Basic.
  enum Scheme { kDigest, kBasic, kWindows, kNegotiate, kNegotiateBasic };

  // `realm`: the Kerberos realm whose tickets kNegotiate and kNegotiateBasic
  // take (it outlives the proxy).
  SquidProxy(Scheme scheme, const std::string& user, const std::string& password, const KerberosRealm* realm = nullptr);
  ~SquidProxy();
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  const char* name() const {
    return scheme_ == kDigest ? "Digest" : scheme_ == kBasic ? "Basic" : scheme_ == kWindows ? "NTLM" : "Negotiate";
  }
  bool kerberos() const { return scheme_ == kNegotiate || scheme_ == kNegotiateBasic; }
  // "http://USER:PASSWORD@127.0.0.1:PORT" as https_proxy names a proxy with
  // its credentials; without them when `user` is empty. A Kerberos proxy is
  // named "localhost", the host of its service principal.
  std::string url(const std::string& user, const std::string& password) const;
  // One line a request so far: method, target, squid's status, and the
  // Proxy-Authorization it carried in double quotes ("-": none).
  std::vector<std::string> Requests() const;
  // Whether a line holding `part` is logged within `timeout`. Squid logs a
  // tunnel when it closes, after the client is done with it.
  bool WaitForRequest(const std::string& part, std::chrono::milliseconds timeout) const;
  // Its own log, for a failure's message.
  std::string Log() const;

 private:
  Scheme scheme_;
  std::string dir_;
  int port_ = 0;
  std::string why_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace testsupport
