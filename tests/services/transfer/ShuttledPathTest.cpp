// Shuttled as a process, with what may sit between it and the stand-in (over
// HTTPS): a certificate it does not trust, a forward proxy that refuses the
// tunnel (set as the program meets one, through https_proxy), and an HTTP/2
// gateway in front of the block host that answers a block PUT's head with a
// status and resets the stream while the block is still being sent. A
// refusal ends the row at once with its own code (and the proxy's or the
// gateway's status), never as an outage to wait out; a 2xx head before the
// reset stays a network failure that is tried again.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "KerberosRealm.h"
#include "LineText.h"
#include "ProcessFixture.h"
#include "RefusingGateway.h"
#include "RefusingProxy.h"
#include "SquidProxy.h"
#include "StreamResetServer.h"
#include "http/ErrorNo.h"

using namespace shuttledtest;

namespace {

class ShuttledOnTheWay : public ShuttledProcess {
 protected:
  ShuttledOnTheWay() { standIn.tls = true; }

  // The first end reported for task `id` of `type` (null when none within a minute).
  Json::Value EndOf(int type, uint64_t id) {
    Json::Value end;
    ui->WaitFor(
        [&](auto&) {
          for (auto& e : ui->Ends())
            if (e["type"].asInt() == type && e["taskid"].asUInt64() == id) {
              end = e;
              return true;
            }
          return false;
        },
        seconds(60));
    return end;
  }
  // A file of three blocks, on the stand-in for a download or in the upload folder.
  File Made(int type, const std::string& name, uint32_t seed) {
    File f;
    f.name = name;
    f.bytes = Bytes(2 * 4 * kMiB + 5, seed);
    if (type == 0)
      f.remote = Import(f.name, f.bytes);
    else
      testsupport::WriteAll(uploadDir + "/" + f.name, f.bytes);
    return f;
  }
  void Start(int type, const File& f) {
    if (type == 0)
      ASSERT_EQ(Invoke("downloadFiles", DownloadRows({f}))["code"].asInt(), 0);
    else
      ASSERT_EQ(Invoke("uploadFiles", UploadRows({f}))["code"].asInt(), 0);
  }
  // Shuttled started with the session's block uploads going to `host`.
  void StartWithUploadBlockHost(const std::string& host) {
    StartShuttled();
    Json::Value user = UserInfo();
    user["up_blk_host"] = host;
    EXPECT_EQ(Invoke("init_client_context", ClientContext())["code"].asInt(), 0);
    EXPECT_EQ(Invoke("init_user_info", user)["code"].asInt(), 0);
    EXPECT_EQ(Invoke("startCairnTransferService")["code"].asInt(), -1);
  }
  // The run log's failure line of `name`.
  std::string FailureLine(const std::string& name) {
    const std::string log = RunLog();
    for (size_t at = log.find("文件失败："); at != std::string::npos; at = log.find("文件失败：", at + 1)) {
      const size_t to = log.find('\n', at);
      const std::string line = log.substr(at, to == std::string::npos ? std::string::npos : to - at);
      if (line.find(name) != std::string::npos) return line;
    }
    return "";
  }
  std::string Tail() {
    const std::string log = RunLog();
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }
};

// The services are given the stand-in's CA in config.ini; without it the
// stand-in's certificate is one no authority the program trusts issued.
TEST_F(ShuttledOnTheWay, ACertificateItCannotTrustEndsTheRowAtOnce) {
  std::string ini = testsupport::ReadAll(home.file("config.ini"));
  const size_t at = ini.find("[common]\nca_file=");
  ASSERT_NE(at, std::string::npos);
  testsupport::WriteAll(home.file("config.ini"), ini.substr(0, at));
  StartShuttled();
  HandOverAndStart();
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    const File f = Made(type, "untrusted-" + std::to_string(type) + ".bin", 300 + type);
    Start(type, f);
    const Json::Value end = EndOf(type, 1);
    ASSERT_FALSE(end.isNull()) << Tail();
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), Err_Certificate_Untrusted) << ledger_json::WriteCompact(end);
    EXPECT_FALSE(end.isMember("retry_in")) << "waited out as an outage: " << ledger_json::WriteCompact(end);
    EXPECT_NE(FailureLine(f.name).find("code = 48 "), std::string::npos) << FailureLine(f.name);
    EXPECT_NE(FailureLine(f.name).find("服务器证书不受信任，不再重试"), std::string::npos) << FailureLine(f.name);
  }
  // Nothing reached the stand-in on the way.
  EXPECT_EQ(fs->Counter("/v3/cairn/file/download/prepare"), 0);
  EXPECT_EQ(fs->Counter("/v3/cairn/file/upload/create"), 0);
}

// A proxy that refuses the tunnel (403; 407 asking for credentials): the row
// ends at once with 49 and the proxy's status; the service's own calls over
// RPC pass by the proxy whatever https_proxy says.
TEST_F(ShuttledOnTheWay, AProxyThatRefusesTheTunnelEndsTheRowAtOnceWithItsStatus) {
  struct Case {
    int status;
    int type;
  };
  const Case cases[] = {{403, 0}, {407, 1}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    testsupport::RefusingProxy proxy(c.status);
    ASSERT_TRUE(proxy.ok());
    KillShuttled();
    // Only the service meets the proxy: this process's own calls to the
    // stand-in go straight to it.
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    StartShuttled();
    ::unsetenv("https_proxy");
    HandOverAndStart();
    ++round;
    const File f = Made(c.type, "proxied-" + std::to_string(round) + ".bin", 400 + round);
    Start(c.type, f);
    const Json::Value end = EndOf(c.type, 1);
    ASSERT_FALSE(end.isNull()) << Tail();
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), Err_Proxy_Refused) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["http_status"].asInt(), c.status) << ledger_json::WriteCompact(end);
    EXPECT_FALSE(end.isMember("retry_in")) << "waited out as an outage: " << ledger_json::WriteCompact(end);
    EXPECT_EQ(LineTextOf(end, c.type, "zh-cn"),
              c.status == 407 ? L"代理服务器要求身份验证（HTTP 407）" : L"代理服务器拒绝了连接（HTTP 403）")
        << ledger_json::WriteCompact(end);
    EXPECT_NE(FailureLine(f.name).find("HTTP " + std::to_string(c.status) + "：代理服务器拒绝了连接，不再重试"),
              std::string::npos)
        << FailureLine(f.name);
    const auto asked = proxy.Requests();
    ASSERT_FALSE(asked.empty());
    for (const auto& line : asked) EXPECT_EQ(line, "CONNECT 127.0.0.1:" + std::to_string(fs->port()) + " HTTP/1.1");
    ui->Clear();
  }
}

// A company proxy that asks for Digest (Debian's squid), met through
// https_proxy as the program meets one: with a wrong password a download,
// an upload and the rows of a folder upload end at once with 49 and the
// proxy's 407, and their lines say that the proxy's user or password is
// wrong; with the right one a download
// and an upload of three blocks each pass through it and finish byte for
// byte, and no request ever carried the password in clear.
TEST_F(ShuttledOnTheWay, RowsPassAProxyAskingForDigestAndAWrongPasswordEndsThemAtOnce) {
  const std::string user = "alice", password = "proxy-pass-7Qz";
  testsupport::SquidProxy proxy(testsupport::SquidProxy::kDigest, user, password);
  if (!proxy.ok()) GTEST_SKIP() << proxy.why();
  // Only the service meets the proxy: this process's own calls to the
  // stand-in go straight to it.
  ::setenv("https_proxy", proxy.url(user, password + "x").c_str(), 1);
  StartShuttled();
  ::unsetenv("https_proxy");
  HandOverAndStart();
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    const File refused = Made(type, "digest-refused-" + std::to_string(type) + ".bin", 810 + type);
    Start(type, refused);
    const Json::Value end = EndOf(type, 1);
    ASSERT_FALSE(end.isNull()) << Tail();
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), Err_Proxy_Refused) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["http_status"].asInt(), 407) << ledger_json::WriteCompact(end);
    EXPECT_FALSE(end.isMember("retry_in")) << "waited out as an outage: " << ledger_json::WriteCompact(end);
    EXPECT_EQ(LineTextOf(end, type, "zh-cn"), L"代理服务器的用户名或密码错误（HTTP 407）")
        << ledger_json::WriteCompact(end);
    EXPECT_EQ(LineTextOf(end, type, "english"), L"Wrong proxy user or password (HTTP 407)")
        << ledger_json::WriteCompact(end);
  }
  // A folder upload meets the proxy first in its folder requests, not in an
  // engine's: its rows say the same, the folders' and the file's below them.
  const std::string folder = uploadDir + "/digest-folder";
  std::filesystem::create_directories(folder + "/sub");
  testsupport::WriteAll(folder + "/sub/inside.txt", "inside");
  Json::Value request(Json::arrayValue);
  Json::Value& root = request.append(Json::Value(Json::objectValue));
  root["p_xid"] = Json::UInt64(home_);
  root["space_type"] = 0;
  root["path"] = folder;
  ASSERT_EQ(Invoke("uploadFolders", request)["code"].asInt(), 0);
  std::map<uint64_t, Json::Value> folderRows;  // the ends of the rows after the first upload's
  ui->WaitFor(
      [&](auto&) {
        for (const auto& e : ui->Ends())
          if (e["type"].asInt() == 1 && e["taskid"].asUInt64() != 1) folderRows[e["taskid"].asUInt64()] = e;
        return folderRows.size() == 3;
      },
      seconds(90));
  EXPECT_EQ(folderRows.size(), 3u) << Tail();
  for (const auto& [id, end] : folderRows) {
    SCOPED_TRACE(ledger_json::WriteCompact(end));
    EXPECT_EQ(end["status"].asInt(), 5);
    EXPECT_EQ(end["code"].asInt(), Err_Proxy_Refused);
    EXPECT_EQ(end["http_status"].asInt(), 407);
    EXPECT_FALSE(end.isMember("retry_in")) << "waited out as an outage";
    EXPECT_EQ(LineTextOf(end, 1, "zh-cn"), L"代理服务器的用户名或密码错误（HTTP 407）");
    EXPECT_EQ(LineTextOf(end, 1, "english"), L"Wrong proxy user or password (HTTP 407)");
  }
  EXPECT_EQ(RunLog().find(password), std::string::npos) << "the proxy password was logged";

  KillShuttled();
  ::setenv("https_proxy", proxy.url(user, password).c_str(), 1);
  StartShuttled();
  ::unsetenv("https_proxy");
  HandOverAndStart();
  ui->Clear();
  const File down = Made(0, "digest-down.bin", 811), up = Made(1, "digest-up.bin", 812);
  Start(0, down);
  Start(1, up);
  ASSERT_TRUE(WaitDone(0, 1, seconds(60))) << Tail();
  ASSERT_TRUE(WaitDone(1, 1, seconds(60))) << Tail();
  ExpectDownloaded({down});
  auto items = RootItems();
  ASSERT_TRUE(items.count(up.name));
  EXPECT_EQ(items[up.name]["xsize"].asUInt64(), up.bytes.size());
  EXPECT_EQ(items[up.name]["sha1"].asString(), Sha1Hex(up.bytes));
  // Its tunnels close with the service.
  KillShuttled();
  EXPECT_TRUE(proxy.WaitForRequest(" 200 \"Digest username=", std::chrono::seconds(20)));
  std::string all;
  for (const std::string& line : proxy.Requests()) all += line + "\n";
  EXPECT_EQ(all.find("Basic"), std::string::npos) << "the proxy password went in clear:\n" << all;
}

// A company proxy that signs users in by Kerberos only (squid's
// negotiate_kerberos_auth, a KDC of the test's own), named in https_proxy
// with no user, as on a machine that joined the company's domain. With no
// ticket yet a download and an upload end at once with 49 and the proxy's
// 407, and their lines say, in either language, that the proxy wants a
// Kerberos sign-in and there is no ticket. After a kinit, with the service
// running on, a download and an upload of three blocks each pass through
// the proxy with the ticket and finish byte for byte.
TEST_F(ShuttledOnTheWay, RowsPassAKerberosProxyWithATicketAndSayWhyWithoutOne) {
  testsupport::KerberosRealm realm;
  if (!realm.ok()) GTEST_SKIP() << realm.why();
  testsupport::SquidProxy proxy(testsupport::SquidProxy::kNegotiate, "", "", &realm);
  if (!proxy.ok()) GTEST_SKIP() << proxy.why();
  const std::string cache = realm.Cache("user-cache");
  // Only the service meets the proxy, with the realm's settings and the
  // user's credential cache (none there yet).
  ::setenv("https_proxy", proxy.url("", "").c_str(), 1);
  ::setenv("KRB5_CONFIG", realm.config().c_str(), 1);
  ::setenv("KRB5CCNAME", cache.c_str(), 1);
  StartShuttled();
  ::unsetenv("https_proxy");
  ::unsetenv("KRB5_CONFIG");
  ::unsetenv("KRB5CCNAME");
  HandOverAndStart();
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    const File refused = Made(type, "kerberos-refused-" + std::to_string(type) + ".bin", 820 + type);
    Start(type, refused);
    const Json::Value end = EndOf(type, 1);
    ASSERT_FALSE(end.isNull()) << Tail();
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), Err_Proxy_Refused) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["http_status"].asInt(), 407) << ledger_json::WriteCompact(end);
    EXPECT_FALSE(end.isMember("retry_in")) << "waited out as an outage: " << ledger_json::WriteCompact(end);
    EXPECT_EQ(LineTextOf(end, type, "zh-cn"), L"代理服务器要求 Kerberos 登录，但本机没有票据（HTTP 407）")
        << ledger_json::WriteCompact(end);
    EXPECT_EQ(LineTextOf(end, type, "english"), L"The proxy asks for a Kerberos sign-in: no ticket (HTTP 407)")
        << ledger_json::WriteCompact(end);
  }

  std::string why;
  ASSERT_TRUE(realm.Kinit(cache, std::chrono::hours(1), &why)) << why;
  ui->Clear();
  const File down = Made(0, "kerberos-down.bin", 821), up = Made(1, "kerberos-up.bin", 822);
  Start(0, down);
  Start(1, up);
  ASSERT_TRUE(WaitDone(0, 1, seconds(60))) << Tail();
  ASSERT_TRUE(WaitDone(1, 1, seconds(60))) << Tail();
  ExpectDownloaded({down});
  auto items = RootItems();
  ASSERT_TRUE(items.count(up.name));
  EXPECT_EQ(items[up.name]["xsize"].asUInt64(), up.bytes.size());
  EXPECT_EQ(items[up.name]["sha1"].asString(), Sha1Hex(up.bytes));
  // Its tunnels close with the service.
  KillShuttled();
  EXPECT_TRUE(proxy.WaitForRequest(" 200 \"Negotiate ", std::chrono::seconds(20)));
}

// The block host behind an HTTP/2 gateway: a 413 head, then a reset while
// the block is still going, ends the upload at once as the refusal it is,
// with no block sent twice; a 200 head before the reset is no whole answer,
// and the row waits to be tried again.
TEST_F(ShuttledOnTheWay, AStatusBeforeAStreamResetEndsTheUploadAsTheStatusSays) {
  testsupport::StreamResetServer gateway(std::filesystem::path(fs->ca_file()).parent_path().string(), {});
  ASSERT_TRUE(gateway.ok());
  StartWithUploadBlockHost(gateway.host_slashes());
  struct Case {
    int status;
    int code;
    bool retried;
  };
  const Case cases[] = {{413, Err_Curl_ReturnDataErr, false}, {200, Err_Http_No_return, true}};
  uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    gateway.SetAnswer(testsupport::StreamResetServer::HeadThenReset(c.status));
    const size_t before = gateway.Paths().size();
    const File f = Made(1, "gateway-" + std::to_string(c.status) + ".bin", 500 + c.status);
    Start(1, f);
    const Json::Value end = EndOf(1, ++id);
    ASSERT_FALSE(end.isNull()) << Tail();
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), c.code) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end.isMember("retry_in"), c.retried) << ledger_json::WriteCompact(end);
    const auto paths = gateway.Paths();
    ASSERT_GT(paths.size(), before) << "no block reached the gateway";
    if (!c.retried) {
      EXPECT_EQ(end["http_status"].asInt(), c.status) << ledger_json::WriteCompact(end);
      std::map<std::string, int> sent;
      for (size_t i = before; i < paths.size(); ++i) ++sent[paths[i]];
      for (const auto& [path, n] : sent) EXPECT_EQ(n, 1) << "a refused block sent again: " << path;
      EXPECT_NE(FailureLine(f.name).find("HTTP " + std::to_string(c.status) + "：服务器拒绝了该请求，不再重试"),
                std::string::npos)
          << FailureLine(f.name);
    }
    Json::Value listed(Json::arrayValue);
    listed.append(Json::Value(Json::objectValue))["taskid"] = Json::UInt64(id);
    ASSERT_EQ(Invoke("cancelUploadFiles", listed)["code"].asInt(), 0);
  }
}

// Debian's HAProxy or Apache with mod_http2 in front of the block host,
// refusing a body over 1 MiB as its configuration says (HAProxy 413, Apache
// 403): on HTTP/2 it cancels the stream while the block still goes and
// libcurl keeps no status. The upload ends at once with the refusal and the
// proxy's status, never waited out as an outage.
class ShuttledBehindARealProxy : public ShuttledOnTheWay,
                                 public ::testing::WithParamInterface<testsupport::RefusingGateway::Kind> {};

TEST_P(ShuttledBehindARealProxy, ARefusalCancelledOnHttp2EndsTheRowAtOnceWithItsStatus) {
  testsupport::RefusingGateway gateway(GetParam(), std::filesystem::path(fs->ca_file()).parent_path().string(),
                                       fs->port());
  if (!gateway.ok()) GTEST_SKIP() << gateway.why();
  StartWithUploadBlockHost(gateway.host_slashes());
  // Two rows: Apache now and then gets its status through on HTTP/2.
  for (uint64_t id : {1, 2}) {
    SCOPED_TRACE(id);
    const File f = Made(1, std::string("refused-by-") + gateway.name() + std::to_string(id) + ".bin", 600 + id);
    Start(1, f);
    const Json::Value end = EndOf(1, id);
    ASSERT_FALSE(end.isNull()) << Tail();
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), Err_Curl_ReturnDataErr) << ledger_json::WriteCompact(end) << "\n" << gateway.Log();
    EXPECT_EQ(end["http_status"].asInt(), gateway.status()) << ledger_json::WriteCompact(end);
    EXPECT_FALSE(end.isMember("retry_in")) << "waited out as an outage: " << ledger_json::WriteCompact(end);
    EXPECT_NE(FailureLine(f.name).find("HTTP " + std::to_string(gateway.status()) + "：服务器拒绝了该请求，不再重试"),
              std::string::npos)
        << FailureLine(f.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Debian, ShuttledBehindARealProxy,
                         ::testing::Values(testsupport::RefusingGateway::kHaproxy,
                                           testsupport::RefusingGateway::kApache),
                         [](const auto& info) {
                           return std::string(info.param == testsupport::RefusingGateway::kHaproxy ? "HAProxy"
                                                                                                   : "Apache");
                         });

// The CA file config.ini names cannot be used (missing, a folder, other
// bytes, empty, a broken block before the root): the row ends at once with
// its own code, and nothing reaches the stand-in.
TEST_F(ShuttledOnTheWay, AnUnusableCaFileEndsTheRowAtOnce) {
  const std::string ini = testsupport::ReadAll(home.file("config.ini"));
  const size_t at = ini.find("[common]\nca_file=");
  ASSERT_NE(at, std::string::npos);
  const std::string root = testsupport::ReadAll(fs->ca_file());
  struct Case {
    const char* name;
    int type;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"missing", 0, [](const std::string&) {}},
      {"a folder", 1, [](const std::string& p) { std::filesystem::create_directories(p); }},
      {"other bytes", 0, [](const std::string& p) { testsupport::WriteAll(p, Bytes(2000, 3)); }},
      {"empty", 1, [](const std::string& p) { testsupport::WriteAll(p, ""); }},
      {"a broken block before the root", 0,
       [&](const std::string& p) {
         testsupport::WriteAll(p, "-----BEGIN CERTIFICATE-----\nbroken!!\n-----END CERTIFICATE-----\n" + root);
       }},
  };
  uint64_t ids[2] = {0, 0};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = home.file("unusable-ca-" + std::to_string(++n) + ".pem");
    c.make(file);
    testsupport::WriteAll(home.file("config.ini"), ini.substr(0, at) + "[common]\nca_file=" + file + "\n");
    KillShuttled();
    StartShuttled();
    HandOverAndStart();
    const File f = Made(c.type, "ca-" + std::to_string(n) + ".bin", 700 + n);
    Start(c.type, f);
    const Json::Value end = EndOf(c.type, ++ids[c.type]);
    ASSERT_FALSE(end.isNull()) << Tail();
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), Err_CaFile_Unusable) << ledger_json::WriteCompact(end);
    EXPECT_FALSE(end.isMember("retry_in")) << "waited out as an outage: " << ledger_json::WriteCompact(end);
    EXPECT_NE(FailureLine(f.name).find("CA 证书文件无法使用，不再重试"), std::string::npos) << FailureLine(f.name);
  }
  EXPECT_EQ(fs->Counter("/v3/cairn/file/download/prepare"), 0);
  EXPECT_EQ(fs->Counter("/v3/cairn/file/upload/create"), 0);
}

}  // namespace
