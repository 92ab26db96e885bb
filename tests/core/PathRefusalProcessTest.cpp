// What sits between the program and the server, met by one request: a
// server certificate the program cannot trust, a forward proxy that refuses
// the tunnel (met through https_proxy, as the program meets a proxy), and a
// status that arrived before the transport failed (an HTTP/2 stream reset
// while the body is still being sent). Each ends with its own code, says
// what stood in the way, and tells the transfer's note that sending again
// is no use; what can pass (a proxy's "not now", a 2xx head before a reset)
// stays a failure to try again.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "KerberosRealm.h"
#include "LogTools.h"
#include "LoopbackListener.h"
#include "RecordingServer.h"
#include "RefusingGateway.h"
#include "RefusingProxy.h"
#include "SquidProxy.h"
#include "StreamResetServer.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/BlockRequests.h"
#include "http/HttpBase.h"
#include "http/HttpOutcome.h"
#include "http/HttpRequests.h"
#include "http/JsonRequest.h"

namespace {

using HttpOutcome::CertDoubt;

class PathRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    LogTools::ResetForTests();
    LogTools::InitLog(L"core.log", L"", COMMON_LOG);
    GLobalData::GetInstance().SetCertPath("");
  }
  void TearDown() override {
    ::unsetenv("https_proxy");
    ::unsetenv("no_proxy");
    ::unsetenv("KRB5_CONFIG");
    ::unsetenv("KRB5CCNAME");
    GLobalData::GetInstance().SetCaFile("");
    LogTools::ResetForTests();
  }
  // A folder with a test CA and a server certificate of it (server.pem).
  std::string Certs(const std::string& name) {
    const std::string dir = home_.file(name);
    EXPECT_TRUE(testsupport::FileServiceProcess::MakeTestCerts(dir));
    return dir;
  }
  std::string CoreLog() { return testsupport::ReadAll(home_.file("LogWrenkit/core.log")); }

  testsupport::TempHome home_;
};

constexpr long kDay = 24 * 3600;

// Unknown authority (none configured, or another CA of the same name, whose
// signature does not check out), expired, not yet valid, another host's
// name: 48 at once, nothing reaches the server, the host and the reason are
// kept for the user's text and the transfer's note. The same server trusted
// answers.
TEST_F(PathRefusals, ACertificateThatCannotBeTrustedEnds48NamingItsHostAndWhy) {
  enum Trust { kNone, kOwnCa, kOtherCa };  // the CA file the client is given
  struct Case {
    const char* name;
    Trust trust;
    const char* names;
    long notBefore, notAfter;
    ErrorNo result;
    CertDoubt doubt;
  };
  const char* kOwn = "IP:127.0.0.1,DNS:localhost";
  const std::vector<Case> cases = {
      {"unknown authority", kNone, kOwn, -3600, 30 * kDay, Err_Certificate_Untrusted, CertDoubt::UnknownIssuer},
      {"another CA of its name", kOtherCa, kOwn, -3600, 30 * kDay, Err_Certificate_Untrusted, CertDoubt::Other},
      {"expired", kOwnCa, kOwn, -30 * kDay, -kDay, Err_Certificate_Untrusted, CertDoubt::Expired},
      {"not yet valid", kOwnCa, kOwn, kDay, 30 * kDay, Err_Certificate_Untrusted, CertDoubt::NotYetValid},
      {"another host", kOwnCa, "DNS:files.example", -3600, 30 * kDay, Err_Certificate_Untrusted, CertDoubt::OtherHost},
      {"trusted", kOwnCa, kOwn, -3600, 30 * kDay, Err_None, CertDoubt::Other},
  };
  const std::string otherCa = Certs("certs-other") + "/ca.pem";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Certs("certs-" + std::to_string(++n));
    ASSERT_TRUE(testsupport::FileServiceProcess::MakeServerCert(dir, "server", 7, c.names, c.notBefore, c.notAfter));
    testsupport::RecordingServer server(dir);
    ASSERT_TRUE(server.ok());
    GLobalData::GetInstance().SetCaFile(c.trust == kOwnCa ? dir + "/ca.pem" : c.trust == kOtherCa ? otherCa : "");
    HttpOutcome::StatusNote note;
    HttpOutcome::StatusNoteScope noted(&note);
    CHttpGetRequest get;
    EXPECT_EQ(get.requestURL((server.origin() + "/file").c_str(), 30), c.result);
    const HttpOutcome::PathRefusal& path = get.pathRefusal();
    if (c.result == Err_None) {
      EXPECT_EQ(server.Requests().size(), 1u);
      EXPECT_EQ(path.code, Err_None);
      continue;
    }
    EXPECT_TRUE(server.Requests().empty()) << "a request went to a server the program does not trust";
    EXPECT_EQ(path.code, Err_Certificate_Untrusted);
    EXPECT_EQ(path.host, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(static_cast<int>(path.doubt), static_cast<int>(c.doubt)) << path.words;
    EXPECT_FALSE(path.words.empty());
    EXPECT_TRUE(note.Refused()) << "the transfer would try the same certificate again";
    EXPECT_EQ(note.Path().host, path.host);
    EXPECT_TRUE(HttpOutcome::IsRefused(c.result, 0));
  }
  EXPECT_NE(CoreLog().find("is not trusted"), std::string::npos);
}

// A proxy that refuses the tunnel (403, or 407 asking for credentials) ends
// 49 with its status; a proxy's "not now" (503) and a proxy nobody listens
// on stay the network failures they are; a host that no_proxy names goes
// straight to the server.
TEST_F(PathRefusals, AProxyThatRefusesTheTunnelEnds49WithItsStatus) {
  const std::string dir = Certs("certs");
  testsupport::RecordingServer server(dir);
  ASSERT_TRUE(server.ok());
  GLobalData::GetInstance().SetCaFile(dir + "/ca.pem");
  struct Case {
    const char* name;
    int proxyStatus;  // 0: nobody listens at the proxy's address
    const char* noProxy;
    ErrorNo result;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"403", 403, nullptr, Err_Proxy_Refused, true},   {"407", 407, nullptr, Err_Proxy_Refused, true},
      {"503", 503, nullptr, Err_Http_No_return, false}, {"unreachable", 0, nullptr, Err_Curl_CouldntConnect, false},
      {"no_proxy", 403, "127.0.0.1", Err_None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RefusingProxy proxy(c.proxyStatus > 0 ? c.proxyStatus : 403);
    ASSERT_TRUE(proxy.ok());
    const std::string at =
        c.proxyStatus > 0 ? proxy.url() : "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
    ::setenv("https_proxy", at.c_str(), 1);
    if (c.noProxy) ::setenv("no_proxy", c.noProxy, 1);
    const size_t before = server.Requests().size();
    HttpOutcome::StatusNote note;
    HttpOutcome::StatusNoteScope noted(&note);
    CHttpGetRequest get;
    EXPECT_EQ(get.requestURL((server.origin() + "/file").c_str(), 30), c.result);
    ::unsetenv("https_proxy");
    ::unsetenv("no_proxy");
    EXPECT_EQ(server.Requests().size(), before + (c.result == Err_None ? 1 : 0));
    EXPECT_EQ(note.Refused(), c.refused);
    if (c.proxyStatus > 0 && !c.noProxy) {
      ASSERT_EQ(proxy.Requests().size(), 1u);
      EXPECT_EQ(proxy.Requests()[0], "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
    }
    if (!c.refused) continue;
    EXPECT_EQ(get.pathRefusal().code, Err_Proxy_Refused);
    EXPECT_EQ(get.pathRefusal().status, c.proxyStatus);
    EXPECT_EQ(note.Status(), c.proxyStatus);
    EXPECT_EQ(note.Path().code, Err_Proxy_Refused);
  }
}

// A company proxy that asks for credentials (Debian's squid asking for
// Digest, or for Basic): libcurl is let answer the scheme the proxy names,
// so with the right user and password a listing's GET and a block PUT pass
// (the block lands byte for byte), and the password goes in clear only to
// the proxy that asks for Basic: every CONNECT to the Digest proxy carries
// Digest or nothing. Wrong credentials end 49 with 407, known as refused
// credentials; none at all is a 407 that only asks for them.
TEST_F(PathRefusals, AProxyGetsTheAuthenticationItAsksForAndWrongCredentialsAreKnown) {
  const std::string dir = Certs("certs");
  GLobalData::GetInstance().SetCaFile(dir + "/ca.pem");
  const std::string user = "alice", password = "proxy-pass-7Qz";
  const std::string block = testsupport::Bytes(300 * 1024 + 17, 31);
  struct Case {
    const char* name;
    std::string password;  // empty: no credentials in https_proxy
    ErrorNo result;
    bool credentialsRefused;
  };
  const std::vector<Case> cases = {
      {"right", password, Err_None, false},
      {"wrong", password + "x", Err_Proxy_Refused, true},
      {"none", "", Err_Proxy_Refused, false},
  };
  for (const auto scheme : {testsupport::SquidProxy::kDigest, testsupport::SquidProxy::kBasic}) {
    testsupport::SquidProxy proxy(scheme, user, password);
    if (!proxy.ok()) GTEST_SKIP() << proxy.why();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(proxy.name()) + " " + c.name);
      // A server of its own: the proxy's lines of this case name its port.
      testsupport::RecordingServer server(dir);
      ASSERT_TRUE(server.ok());
      ::setenv("https_proxy", proxy.url(c.password.empty() ? "" : user, c.password).c_str(), 1);
      HttpOutcome::StatusNote note;
      HttpOutcome::StatusNoteScope noted(&note);
      CHttpGetRequest get;
      EXPECT_EQ(get.requestURL((server.origin() + "/file").c_str(), 30), c.result) << get.getCurlCode();
      if (c.result == Err_None) {
        VRFILE_UPDOWN::CHttpUp put;
        put.setURL((server.origin() + "/block/upload/t1").c_str());
        put.setBlock(block.data(), static_cast<int>(block.size()));
        put.setTimeout(30000);
        EXPECT_EQ(put.perform(), Err_None) << put.getCurlCode();
        ASSERT_EQ(server.Requests().size(), 2u);
        EXPECT_TRUE(server.Requests().back().body == block) << "the block did not land byte for byte";
      } else {
        EXPECT_TRUE(server.Requests().empty());
        EXPECT_EQ(get.pathRefusal().code, Err_Proxy_Refused);
        EXPECT_EQ(get.pathRefusal().status, 407);
        const HttpOutcome::ProxyDoubt doubt =
            c.credentialsRefused ? HttpOutcome::ProxyDoubt::CredentialsRefused : HttpOutcome::ProxyDoubt::Asks;
        EXPECT_EQ(get.pathRefusal().proxyDoubt, doubt);
        EXPECT_EQ(note.Path().proxyDoubt, doubt);
        EXPECT_TRUE(note.Refused());
      }
      ::unsetenv("https_proxy");
      // Squid logs a tunnel when it closes: its lines are waited for (both
      // tunnels, or every refusal).
      const std::string target = "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " ";
      const auto wanted = [&](const std::vector<std::string>& lines) {
        size_t opened = 0, refused = 0;
        for (const auto& line : lines) {
          opened += line.find(" 200 \"") != std::string::npos;
          refused += line.find(" 407 \"") != std::string::npos;
        }
        return c.result == Err_None ? opened >= 2 : refused >= (c.credentialsRefused ? 2u : 1u);
      };
      std::vector<std::string> asked;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      do {
        asked.clear();
        for (const auto& line : proxy.Requests())
          if (line.rfind(target, 0) == 0) asked.push_back(line);
      } while (!wanted(asked) && std::chrono::steady_clock::now() < deadline &&
               (std::this_thread::sleep_for(std::chrono::milliseconds(50)), true));
      std::string all;
      for (const auto& line : asked) all += line + "\n";
      ASSERT_TRUE(wanted(asked)) << all;
      // Each exchange begins with a CONNECT that carries no credentials.
      EXPECT_NE(asked[0].find(" 407 \"-\""), std::string::npos) << all;
      if (scheme == testsupport::SquidProxy::kDigest) {
        EXPECT_EQ(all.find("\"Basic "), std::string::npos)
            << "the password went in clear to a proxy that asked for Digest:\n"
            << all;
      }
      if (!c.password.empty()) {
        EXPECT_NE(all.find(std::string("\"") + proxy.name() + " "), std::string::npos) << all;
      }
    }
  }
  EXPECT_EQ(CoreLog().find(password), std::string::npos) << "the proxy password was logged";
}

// A company's Windows proxy (squid offering Negotiate, NTLM and Basic at
// once). libcurl takes Negotiate whenever it may and never falls back from
// it, and this computer has no Kerberos ticket: with a user and password in
// https_proxy the request answers with NTLM instead and passes; neither a
// Negotiate attempt nor the password in clear (Basic) goes out.
TEST_F(PathRefusals, AWindowsProxyIsAnsweredWithNtlmWhenItsAddressNamesAUser) {
  const std::string dir = Certs("certs");
  testsupport::RecordingServer server(dir);
  ASSERT_TRUE(server.ok());
  GLobalData::GetInstance().SetCaFile(dir + "/ca.pem");
  testsupport::SquidProxy proxy(testsupport::SquidProxy::kWindows, "alice", "proxy-pass-7Qz");
  if (!proxy.ok()) GTEST_SKIP() << proxy.why();
  ::setenv("https_proxy", proxy.url("alice", "proxy-pass-7Qz").c_str(), 1);
  CHttpGetRequest get;
  EXPECT_EQ(get.requestURL((server.origin() + "/file").c_str(), 30), Err_None) << get.getCurlCode();
  ::unsetenv("https_proxy");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(proxy.WaitForRequest(" 200 \"NTLM ", std::chrono::seconds(20)));
  std::string all;
  for (const std::string& line : proxy.Requests()) all += line + "\n";
  EXPECT_EQ(all.find("\"Negotiate "), std::string::npos) << all;
  EXPECT_EQ(all.find("\"Basic "), std::string::npos) << all;
}

// A GET and a block PUT through the proxy in https_proxy to a server of
// their own, the block checked byte for byte; the first result that is not
// Err_None (Err_None when both passed), with the GET's path refusal.
ErrorNo GetAndPut(testsupport::RecordingServer& server, const std::string& block, HttpOutcome::PathRefusal* refusal) {
  CHttpGetRequest get;
  const ErrorNo got = get.requestURL((server.origin() + "/file").c_str(), 30);
  *refusal = get.pathRefusal();
  if (got != Err_None) return got;
  VRFILE_UPDOWN::CHttpUp put;
  put.setURL((server.origin() + "/block/upload/t1").c_str());
  put.setBlock(block.data(), static_cast<int>(block.size()));
  put.setTimeout(30000);
  const ErrorNo sent = put.perform();
  if (sent != Err_None) return sent;
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_TRUE(!server.Requests().empty() && server.Requests().back().body == block)
      << "the block did not land byte for byte";
  return Err_None;
}

// The proxy's lines for CONNECTs to `server`, once `done` holds for them
// (squid logs a tunnel when it closes), or after 20 s.
std::string TunnelLines(const testsupport::SquidProxy& proxy, const testsupport::RecordingServer& server,
                        const std::function<bool(const std::string&)>& done) {
  const std::string target = "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string all;
  while (true) {
    all.clear();
    for (const auto& line : proxy.Requests())
      if (line.rfind(target, 0) == 0) all += line + "\n";
    if (done(all) || std::chrono::steady_clock::now() >= deadline) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A company proxy that signs users in by Kerberos only (Debian's squid with
// negotiate_kerberos_auth, a KDC of the test's own), named in https_proxy
// with no user, as on a machine that joined the company's domain. With a
// ticket from kinit the program signs in with it: a GET and a block PUT
// pass, the block byte for byte, each tunnel opened with Negotiate. Without
// a ticket, with one that has expired, or once the ticket used a moment ago
// is destroyed, the request ends 49 with 407, known as a Kerberos sign-in
// with no ticket at hand, and nothing reaches the server.
TEST_F(PathRefusals, AKerberosProxyTakesTheTicketAndSaysWhenThereIsNone) {
  const std::string dir = Certs("certs");
  GLobalData::GetInstance().SetCaFile(dir + "/ca.pem");
  testsupport::KerberosRealm realm;
  if (!realm.ok()) GTEST_SKIP() << realm.why();
  testsupport::SquidProxy proxy(testsupport::SquidProxy::kNegotiate, "", "", &realm);
  if (!proxy.ok()) GTEST_SKIP() << proxy.why();
  ::setenv("KRB5_CONFIG", realm.config().c_str(), 1);
  const std::string block = testsupport::Bytes(300 * 1024 + 17, 32);
  enum Ticket { kValid, kNone, kExpired, kDestroyed };
  struct Case {
    const char* name;
    Ticket ticket;
    const char* cache;  // the destroyed one is the valid one's, used a moment ago
  };
  const Case cases[] = {
      {"valid", kValid, "valid"},
      {"none", kNone, "none"},
      {"expired", kExpired, "expired"},
      {"destroyed after use", kDestroyed, "valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cache = realm.Cache(c.cache);
    std::string why;
    if (c.ticket == kValid) {
      ASSERT_TRUE(realm.Kinit(cache, std::chrono::hours(1), &why)) << why;
    }
    if (c.ticket == kExpired) {
      ASSERT_TRUE(realm.Kinit(cache, std::chrono::seconds(2), &why)) << why;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (realm.HoldsTicket(cache) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_FALSE(realm.HoldsTicket(cache)) << "the ticket did not expire";
    }
    if (c.ticket == kDestroyed) {
      ASSERT_TRUE(realm.Kdestroy(cache));
    }
    ::setenv("KRB5CCNAME", cache.c_str(), 1);
    ::setenv("https_proxy", proxy.url("", "").c_str(), 1);
    testsupport::RecordingServer server(dir);
    ASSERT_TRUE(server.ok());
    HttpOutcome::StatusNote note;
    HttpOutcome::StatusNoteScope noted(&note);
    HttpOutcome::PathRefusal refusal;
    const ErrorNo result = GetAndPut(server, block, &refusal);
    ::unsetenv("https_proxy");
    if (c.ticket == kValid) {
      EXPECT_EQ(result, Err_None);
      const std::string all =
          TunnelLines(proxy, server, [](const std::string& lines) { return Count(lines, " 200 \"Negotiate ") >= 2; });
      EXPECT_EQ(Count(all, " 200 \"Negotiate "), 2u) << all;
      continue;
    }
    EXPECT_EQ(result, Err_Proxy_Refused);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(refusal.code, Err_Proxy_Refused);
    EXPECT_EQ(refusal.status, 407);
    EXPECT_EQ(refusal.proxyDoubt, HttpOutcome::ProxyDoubt::NoTicket);
    EXPECT_EQ(note.Path().proxyDoubt, HttpOutcome::ProxyDoubt::NoTicket);
    EXPECT_TRUE(note.Refused());
  }
}

// A proxy offering Negotiate and Basic, named in https_proxy with a user
// and password. With a ticket at hand the program signs in with the ticket:
// a GET and a block PUT pass and no header carries Basic, the password in
// Base64. A user with a password and no ticket still passes, by Basic, the
// one scheme left that can succeed, and libcurl never tries Negotiate.
TEST_F(PathRefusals, AProxyOfferingNegotiateAndBasicGetsTheTicketNotThePassword) {
  const std::string dir = Certs("certs");
  GLobalData::GetInstance().SetCaFile(dir + "/ca.pem");
  testsupport::KerberosRealm realm;
  if (!realm.ok()) GTEST_SKIP() << realm.why();
  const std::string user = "alice", password = "proxy-pass-7Qz";
  testsupport::SquidProxy proxy(testsupport::SquidProxy::kNegotiateBasic, user, password, &realm);
  if (!proxy.ok()) GTEST_SKIP() << proxy.why();
  ::setenv("KRB5_CONFIG", realm.config().c_str(), 1);
  const std::string block = testsupport::Bytes(200 * 1024 + 3, 33);
  for (const bool ticket : {true, false}) {
    SCOPED_TRACE(ticket ? "ticket" : "no ticket");
    const std::string cache = realm.Cache(ticket ? "ticket" : "none");
    std::string why;
    if (ticket) {
      ASSERT_TRUE(realm.Kinit(cache, std::chrono::hours(1), &why)) << why;
    }
    ::setenv("KRB5CCNAME", cache.c_str(), 1);
    ::setenv("https_proxy", proxy.url(user, password).c_str(), 1);
    testsupport::RecordingServer server(dir);
    ASSERT_TRUE(server.ok());
    HttpOutcome::PathRefusal refusal;
    EXPECT_EQ(GetAndPut(server, block, &refusal), Err_None);
    ::unsetenv("https_proxy");
    const std::string scheme = ticket ? " 200 \"Negotiate " : " 200 \"Basic ";
    const std::string all =
        TunnelLines(proxy, server, [&](const std::string& lines) { return Count(lines, scheme) >= 2; });
    EXPECT_EQ(Count(all, scheme), 2u) << all;
    if (ticket)
      EXPECT_EQ(all.find("\"Basic "), std::string::npos) << "the password went in clear beside a ticket:\n" << all;
    else
      EXPECT_EQ(all.find("\"Negotiate "), std::string::npos) << all;
  }
  EXPECT_EQ(CoreLog().find(password), std::string::npos) << "the proxy password was logged";
}

// An HTTP/2 gateway answers the head of a request at once and resets its
// stream while the block is still being sent (libcurl ends 92 with the
// status read). A status that refuses the request decides: the refusal 3
// with its status, as an HTTP/1.1 answer of it would; a 2xx or a "not now"
// head before the reset is no whole answer: a network failure.
TEST_F(PathRefusals, AStatusThatArrivedBeforeAStreamResetDecidesTheOutcome) {
  const std::string dir = Certs("certs");
  GLobalData::GetInstance().SetCaFile(dir + "/ca.pem");
  const std::string block = testsupport::Bytes(4 * 1024 * 1024, 77);
  struct Case {
    const char* name;
    bool put;
    int status;
    ErrorNo result;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"PUT 413", true, 413, Err_Curl_ReturnDataErr, true},  {"PUT 403", true, 403, Err_Curl_ReturnDataErr, true},
      {"GET 404", false, 404, Err_Curl_ReturnDataErr, true}, {"PUT 200", true, 200, Err_Http_No_return, false},
      {"PUT 201", true, 201, Err_Http_No_return, false},     {"PUT 503", true, 503, Err_Http_No_return, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::StreamResetServer gateway(dir, testsupport::StreamResetServer::HeadThenReset(c.status));
    ASSERT_TRUE(gateway.ok());
    const std::string url = "https://127.0.0.1:" + std::to_string(gateway.port()) + "/block/upload/t1";
    HttpOutcome::StatusNote note;
    HttpOutcome::StatusNoteScope noted(&note);
    ErrorNo result;
    int status;
    int curl;
    if (c.put) {
      VRFILE_UPDOWN::CHttpUp put;
      put.setURL(url.c_str());
      put.setBlock(block.data(), static_cast<int>(block.size()));
      put.setTimeout(30000);
      result = put.perform();
      status = put.getHttpCode();
      curl = put.getCurlCode();
    } else {
      CHttpGetRequest get;
      result = get.requestURL(url.c_str(), 30);
      status = get.getHttpCode();
      curl = get.getCurlCode();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_NE(curl, 0) << "the gateway's reset did not fail the transfer";
    EXPECT_EQ(gateway.Requests(), 1);
    EXPECT_EQ(gateway.Resets(), 1);
    EXPECT_EQ(status, c.refused ? c.status : 0);
    EXPECT_EQ(HttpOutcome::IsRefused(result, status), c.refused);
    EXPECT_EQ(note.Refused(), c.refused);
    EXPECT_EQ(note.Status(), c.refused ? c.status : 0);
  }
}

// Debian's HAProxy and Apache with mod_http2 in front of a server, each
// refusing a body over 1 MiB as its configuration says: on HTTP/2 they do so
// by cancelling the stream while the block still goes, and libcurl keeps no
// status (92). The block PUT learns the refusal by sending itself once more
// over HTTP/1.1: the refusal 3 with the proxy's status, at once (every
// time: Apache now and then gets its status through on HTTP/2); a block
// under the bound passes through to the server.
class RealProxyRefusals : public PathRefusals,
                          public ::testing::WithParamInterface<testsupport::RefusingGateway::Kind> {};

TEST_P(RealProxyRefusals, ARefusalCancelledOnHttp2IsLearnedOverHttp11) {
  const std::string dir = Certs("certs");
  testsupport::RecordingServer origin(dir);
  ASSERT_TRUE(origin.ok());
  testsupport::RefusingGateway gateway(GetParam(), dir, origin.port());
  if (!gateway.ok()) GTEST_SKIP() << gateway.why();
  GLobalData::GetInstance().SetCaFile(dir + "/ca.pem");
  const std::string url = "https://127.0.0.1:" + std::to_string(gateway.port()) + "/block/upload/t1";
  const size_t big = size_t{4} * 1024 * 1024;
  for (const size_t size : {big, big, big, size_t{300} * 1024}) {
    SCOPED_TRACE(size);
    const bool refused = size > 1024 * 1024;
    const std::string block = testsupport::Bytes(size, static_cast<uint32_t>(size % 251));
    HttpOutcome::StatusNote note;
    HttpOutcome::StatusNoteScope noted(&note);
    VRFILE_UPDOWN::CHttpUp put;
    put.setURL(url.c_str());
    put.setBlock(block.data(), static_cast<int>(block.size()));
    put.setTimeout(60000);
    const size_t before = origin.Requests().size();
    const ErrorNo result = put.perform();
    if (!refused) {
      EXPECT_EQ(result, Err_None) << put.getCurlCode();
      ASSERT_EQ(origin.Requests().size(), before + 1);
      EXPECT_TRUE(origin.Requests().back().body == block);
      continue;
    }
    EXPECT_EQ(result, Err_Curl_ReturnDataErr) << "curl " << put.getCurlCode() << "\n" << gateway.Log();
    EXPECT_EQ(put.getHttpCode(), gateway.status());
    EXPECT_TRUE(note.Refused()) << "the transfer would wait the refusal out";
    EXPECT_EQ(note.Status(), gateway.status());
    EXPECT_EQ(origin.Requests().size(), before) << "the refused block reached the server";
  }
}

INSTANTIATE_TEST_SUITE_P(Debian, RealProxyRefusals,
                         ::testing::Values(testsupport::RefusingGateway::kHaproxy,
                                           testsupport::RefusingGateway::kApache),
                         [](const auto& info) {
                           return std::string(info.param == testsupport::RefusingGateway::kHaproxy ? "HAProxy"
                                                                                                   : "Apache");
                         });

// Debian's HAProxy in front of a server, failing a large block on HTTP/2
// before any status: it drops the whole connection (libcurl's send or
// receive fails, 55 or 56) and refuses the block over HTTP/1.1, or it cancels the stream while
// the body goes (92) and passes the block on over HTTP/1.1. Either way the
// PUT is sent once more over HTTP/1.1, from the first byte of its body: the
// refusal is learnt at once, with its status (not waited out as a cut
// connection), and the passed block lands byte for byte.
TEST_F(PathRefusals, ABlockFailedOnHttp2BeforeAnyStatusIsSentAgainWholeOverHttp11) {
  using testsupport::RefusingGateway;
  const std::string dir = Certs("certs");
  testsupport::RecordingServer origin(dir);
  ASSERT_TRUE(origin.ok());
  GLobalData::GetInstance().SetCaFile(dir + "/ca.pem");
  struct Case {
    const char* name;
    RefusingGateway::Http2Way way;
    std::vector<int> curl;  // libcurl's failure on HTTP/2
    ErrorNo result;
    size_t size;  // of the body; one the drop meets while it still goes
  };
  const Case cases[] = {
      // The reset finds libcurl sending (55) or waiting for the window to open (56).
      {"dropped on HTTP/2, refused over HTTP/1.1",
       RefusingGateway::kDropOnHttp2,
       {55, 56},
       Err_Curl_ReturnDataErr,
       size_t{24} * 1024 * 1024},
      {"cancelled on HTTP/2, passed over HTTP/1.1",
       RefusingGateway::kRefuseOnHttp2Only,
       {92},
       Err_None,
       size_t{4} * 1024 * 1024 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string block = testsupport::Bytes(c.size, 91);
    RefusingGateway gateway(RefusingGateway::kHaproxy, dir, origin.port(), c.way);
    if (!gateway.ok()) GTEST_SKIP() << gateway.why();
    // Where each read of the body began: the first send read some of it
    // before HTTP/2 failed (the gateway drops or cancels only once body
    // bytes came, however slowly this machine sends them), and a second that
    // sends the body begins again at 0 (a refusal over HTTP/1.1 comes before
    // the body: it reads none).
    std::vector<size_t> reads;
    HttpOutcome::StatusNote note;
    HttpOutcome::StatusNoteScope noted(&note);
    VRFILE_UPDOWN::CHttpUp put;
    put.setURL(("https://127.0.0.1:" + std::to_string(gateway.port()) + "/block/upload/t1").c_str());
    put.setSource(
        [&](size_t at, char* out, size_t n) {
          reads.push_back(at);
          std::memcpy(out, block.data() + at, n);
          return true;
        },
        static_cast<int>(block.size()));
    put.setTimeout(60000);
    const size_t before = origin.Requests().size();
    const ErrorNo result = put.perform();
    EXPECT_EQ(result, c.result) << "curl " << put.getCurlCode() << "\n" << gateway.Log();
    const std::string log = CoreLog();
    bool resent = false;
    for (const int curl : c.curl)
      resent =
          resent || log.find("failed on HTTP/2 (" + std::to_string(curl) + ") before any status") != std::string::npos;
    EXPECT_TRUE(resent) << "not sent again over HTTP/1.1:\n" << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0], 0u);
    if (c.result == Err_None) {
      EXPECT_NE(std::find(reads.begin() + 1, reads.end(), size_t{0}), reads.end())
          << "the second send did not begin at the body's first byte (" << reads.size() << " reads, the last at "
          << reads.back() << ")";
      ASSERT_EQ(origin.Requests().size(), before + 1);
      EXPECT_TRUE(origin.Requests().back().body == block)
          << "the block did not land byte for byte (" << origin.Requests().back().body.size() << " bytes)";
      continue;
    }
    EXPECT_EQ(put.getHttpCode(), 413);
    EXPECT_TRUE(note.Refused()) << "the transfer would wait the refusal out";
    EXPECT_EQ(note.Status(), 413);
    EXPECT_EQ(origin.Requests().size(), before) << "the refused block reached the server";
  }
}

// A CA file that cannot be used (missing, a folder, other bytes, empty, a
// block that cannot be read before a good root) ends the request at once with
// 51, naming the file and why, before anything is sent; the transfer's note
// takes it as a refusal, never as an outage. The same root alone works.
TEST_F(PathRefusals, AnUnusableCaFileEnds51AtOnceNamingTheFileAndWhy) {
  using HttpOutcome::CaFileDoubt;
  const std::string dir = Certs("certs");
  testsupport::RecordingServer server(dir);
  ASSERT_TRUE(server.ok());
  const std::string root = testsupport::ReadAll(dir + "/ca.pem");
  const std::string broken = "-----BEGIN CERTIFICATE-----\nTUlJQnJva2VuIGJsb2Nr!!\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    const char* content;  // null: no file; "/": a folder
    CaFileDoubt doubt;
  };
  const std::string garbage = testsupport::Bytes(3000, 5);
  const std::vector<std::pair<Case, std::string>> cases = {
      {{"missing", nullptr, CaFileDoubt::Missing}, ""},
      {{"a folder", "/", CaFileDoubt::NotAFile}, ""},
      {{"other bytes", "", CaFileDoubt::NotPem}, garbage},
      {{"empty", "", CaFileDoubt::Empty}, ""},
      {{"a broken block before the root", "", CaFileDoubt::NotPem}, broken + root},
      {{"the root", "", CaFileDoubt::Usable}, root},
  };
  int n = 0;
  for (const auto& [c, bytes] : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = home_.file("ca-" + std::to_string(++n) + ".pem");
    if (c.content && std::string(c.content) == "/")
      std::filesystem::create_directories(file);
    else if (c.content)
      testsupport::WriteAll(file, bytes);
    EXPECT_EQ(static_cast<int>(CheckCaFile(file)), static_cast<int>(c.doubt));
    GLobalData::GetInstance().SetCaFile(file);
    HttpOutcome::StatusNote note;
    HttpOutcome::StatusNoteScope noted(&note);
    CHttpGetRequest get;
    const size_t before = server.Requests().size();
    const ErrorNo result = get.requestURL((server.origin() + "/file").c_str(), 30);
    if (c.doubt == CaFileDoubt::Usable) {
      EXPECT_EQ(result, Err_None);
      EXPECT_EQ(server.Requests().size(), before + 1);
      continue;
    }
    EXPECT_EQ(result, Err_CaFile_Unusable);
    EXPECT_EQ(server.Requests().size(), before) << "a request went out without its trust anchors";
    const HttpOutcome::PathRefusal& path = get.pathRefusal();
    EXPECT_EQ(path.code, Err_CaFile_Unusable);
    EXPECT_EQ(path.file, file);
    EXPECT_EQ(static_cast<int>(path.fileDoubt), static_cast<int>(c.doubt));
    EXPECT_TRUE(note.Refused()) << "the transfer would wait the file out";
    EXPECT_EQ(note.Path().file, file);
    EXPECT_TRUE(HttpOutcome::IsRefused(result, 0));
  }
  EXPECT_NE(CoreLog().find("cannot be used"), std::string::npos);
}

// A network in between that takes a request over (a captive portal: a
// redirect to its sign-in page at another host, or that page itself where
// JSON or a block was due) is told to the transfer's note as a diversion of
// the request's kind, and the server's own answer as served; a page in place
// of a block fails the block. An answer that is just malformed is neither.
TEST_F(PathRefusals, APortalsRedirectOrPageIsADiversionAndTheServersAnswerIsNot) {
  using HttpOutcome::kApiAnswer;
  using HttpOutcome::kBlockAnswer;
  const std::string dir = Certs("certs");
  testsupport::RecordingServer server(dir);
  ASSERT_TRUE(server.ok());
  GLobalData::GetInstance().SetCaFile(dir + "/ca.pem");
  int reached = 0;
  testsupport::LoopbackListener portal([&](int fd) {
    ++reached;
    ::close(fd);
  });
  const std::string signIn = "http://127.0.0.1:" + std::to_string(portal.port()) + "/login";
  const std::string page = "<!DOCTYPE html>\n<html><body><form>Sign in</form></body></html>";
  const std::string block = testsupport::Bytes(5000, 9);
  enum Request { kJson, kGet, kPut };
  struct Case {
    const char* name;
    Request request;
    int status;
    const char* type;
    std::string body;
    bool elsewhere;
    int result;
    unsigned served, diverted;
  };
  const std::vector<Case> cases = {
      {"JSON call, redirect", kJson, 302, "text/html", page, true, Err_Redirect_Refused, 0, kApiAnswer},
      {"JSON call, page", kJson, 200, "text/html", page, false, Err_Server_Unknown, 0, kApiAnswer},
      {"JSON call, answer", kJson, 200, "application/json", R"({"code":4003})", false, 4003, kApiAnswer, 0},
      {"JSON call, malformed", kJson, 200, "text/plain", "not json", false, Err_Server_Unknown, 0, 0},
      {"block GET, redirect", kGet, 302, "text/html", page, true, Err_Redirect_Refused, 0, kBlockAnswer},
      {"block GET, page", kGet, 200, "text/html", page, false, Err_Server_Unknown, 0, kBlockAnswer},
      {"block GET, block", kGet, 200, "application/octet-stream", "<" + block, false, Err_None, kBlockAnswer, 0},
      {"block PUT, redirect", kPut, 307, "text/html", page, true, Err_Redirect_Refused, 0, kBlockAnswer},
      {"block PUT, page", kPut, 200, "text/html", page, false, Err_Server_Unknown, 0, kBlockAnswer},
      {"block PUT, stored", kPut, 201, "text/plain", "", false, Err_Curl_ReturnDataErr, kBlockAnswer, 0},
  };
  const std::string url = server.origin() + "/block/x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Answer(c.status, c.type, c.body, c.elsewhere ? signIn : "");
    HttpOutcome::StatusNote note;
    HttpOutcome::StatusNoteScope noted(&note);
    ErrorNo result = Err_None;
    if (c.request == kJson) {
      CJsonRequest call(url, HttpHeaderList(), Json::Value());
      result = call.perform();
    } else if (c.request == kGet) {
      VRFILE_UPDOWN::CHttpDown get;
      get.setURL(url.c_str());
      result = get.perform();
    } else {
      VRFILE_UPDOWN::CHttpUp put;
      put.setURL(url.c_str());
      put.setBlock(block.data(), static_cast<int>(block.size()));
      result = put.perform();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(note.Answers().served, c.served);
    EXPECT_EQ(note.Answers().diverted, c.diverted);
  }
  EXPECT_EQ(reached, 0) << "a request went to the portal";
}

}  // namespace
