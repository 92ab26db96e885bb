// The request frame against the stand-in file service over real HTTP(S) on
// 127.0.0.1: every transport, HTTP and answer outcome, TLS trust, file
// transfers and the block protocol's GET and PUT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "StringHelper.h"
#include "TempHome.h"
#include "http/BlockRequests.h"
#include "http/HttpRequests.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"
#include "http/SessionLink.h"
#include "session/GLobalData.h"

namespace {

using namespace std::chrono_literals;

// Runs build/bin/fileservice on a free port of 127.0.0.1 and stops it again.
class StandIn {
 public:
  StandIn(const std::string& data_dir, const std::string& cert = "", const std::string& key = "") {
    std::vector<std::string> args = {std::string(CORVANTA_BIN_DIR) + "/fileservice", "--listen", "127.0.0.1:0",
                                     "--data", data_dir, "--seed", "demo", "--test-hooks"};
    if (!cert.empty()) args.insert(args.end(), {"--tls", cert, key});
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (auto lf = line.find('\n'); lf != std::string::npos) base_ = line.substr(0, lf);
  }
  ~StandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  // "http://127.0.0.1:PORT" (or https); empty when it did not start.
  const std::string& base() const { return base_; }
  // The API host in its stored form: "//127.0.0.1:PORT/api".
  std::string apiHost() const { return base_.substr(base_.find("//")) + "/api"; }

  ErrorNo Hook(Json::Value body) {
    CJsonRequest req(base_ + "/__test/hooks", HttpHeaderList(), body);
    return req.perform();
  }
  ErrorNo ForceStatus(const std::string& path, int status, const std::string& body) {
    Json::Value h;
    h["action"] = "force_status";
    h["path"] = path;
    h["status"] = status;
    h["body"] = body;
    return Hook(h);
  }

 private:
  pid_t pid_ = -1;
  std::string base_;
};

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return BytesToHex(out, n);
}

std::string RandomBytes(size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class RequestProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = home_.path() + "data";
    std::filesystem::create_directories(data_ + "/static");
    testsupport::WriteAll(data_ + "/static/blob.bin", blob_);
  }
  std::string Url(const char* path) {
    char buf[260];
    return server_api::make_url(buf, sizeof buf, server_->apiHost().c_str(), path, false);
  }
  void Start() {
    server_ = std::make_unique<StandIn>(data_);
    ASSERT_FALSE(server_->base().empty()) << "fileservice did not start";
  }

  testsupport::TempHome home_;
  std::string data_;
  std::string blob_ = RandomBytes(300 * 1024 + 17);
  std::unique_ptr<StandIn> server_;
};
// Every answer shape through CJsonRequest and through the plain POST.
TEST_F(RequestProcess, AnswerOutcomeTable) {
  Start();
  std::atomic<int> expired{0};
  session_link::SetTokenExpiredHandler([&] { ++expired; });
  const char* kPath = "/v2/server/info";
  struct Case {
    const char* name;
    int status;         // forced status, 0 = none
    const char* body;   // forced body
    int force_code;     // forced answer code, 0 = none
    int json_result;    // CJsonRequest
    int post_result;    // CHttpPost
  } cases[] = {
      {"200 with code 0", 0, "", 0, 0, 0},
      {"200 without code", 200, R"({"data":{"a":1}})", 0, 0, 0},
      {"400 empty", 400, "", 0, 404, 404},
      {"404 with code", 404, R"({"code":4003})", 0, 4003, 4003},
      {"404 html", 404, "<html>gone</html>", 0, 13, 3},
      {"500 without code", 500, R"({"data":"x"})", 0, 3, 3},
      {"500 with code", 500, R"({"code":4003,"msg":"m"})", 0, 4003, 4003},
      {"502 empty", 502, "", 0, 3, 3},
      {"200 not json", 200, "<html>hello</html>", 0, 13, 0},
      {"200 string code", 200, R"({"code":"4003"})", 0, 13, 0},
      {"200 array", 200, R"([1,2])", 0, 13, 0},
      {"unknown server code", 0, "", 123456, 123456, 123456},
      {"login required", 0, "", 2001, 2001, 2001},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {
      if (c.status) {
        ASSERT_EQ(server_->ForceStatus(kPath, c.status, c.body), Err_None);
      }
      if (c.force_code) {
        Json::Value h;
        h["action"] = "force_code";
        h["path"] = kPath;
        h["code"] = c.force_code;
        ASSERT_EQ(server_->Hook(h), Err_None);
      }
      expired = 0;
      HttpHeaderList headers;
      makeDefaultRequestHeaders(headers, "2");
      if (round == 0) {
        CJsonRequest req(Url(kPath), headers, Json::Value());
        EXPECT_EQ(req.perform(), c.json_result) << c.name;
        EXPECT_EQ(expired.load(), c.json_result == 2001 ? 1 : 0) << c.name;
        if (c.json_result == 0 && !c.status) {
          EXPECT_TRUE(req.getResult()["data"]["common"].isObject());
        }
      } else {
        CHttpPost req;
        req.setURL(Url(kPath).c_str());
        req.setSendHeader(headers.c_str());
        EXPECT_EQ(req.perform(), c.post_result) << c.name << " (plain POST)";
        EXPECT_EQ(expired.load(), 0) << c.name;
      }
    }
  }
  session_link::SetTokenExpiredHandler(nullptr);
}

TEST_F(RequestProcess, TransportFailures) {
  Start();
  Json::Value body;
  body["a"] = 1;
  {
    CJsonRequest refused("http://127.0.0.1:" + std::to_string(FreePort()) + "/api/v2/server/info", HttpHeaderList(), body);
    EXPECT_EQ(refused.perform(), Err_Curl_CouldntConnect);
  }
  {
    CJsonRequest unresolvable("http://no-such-host.invalid/api/v2/server/info", HttpHeaderList(), body);
    EXPECT_EQ(unresolvable.perform(), Err_Curl_CouldntResolveHost);
  }
  {
    Json::Value h;
    h["action"] = "delay";
    h["path"] = "/v2/server/info";
    h["ms"] = 2000;
    ASSERT_EQ(server_->Hook(h), Err_None);
    CJsonRequest slow(Url("/v2/server/info"), HttpHeaderList(), body);
    slow.setTimeout(300);
    EXPECT_EQ(slow.perform(), Err_Curl_Operation_Timedout);
  }
  {
    // No byte for longer than the low-speed time.
    Json::Value h;
    h["action"] = "delay";
    h["path"] = "/static";
    h["ms"] = 3000;
    ASSERT_EQ(server_->Hook(h), Err_None);
    CHttpGetDownload get;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get.downloadFile((server_->base() + "/static/blob.bin").c_str(), Utf8ToWide(home_.file("slow.bin")), 1),
              Err_Curl_Operation_Timedout);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2800ms);
  }
}

TEST_F(RequestProcess, CancelThroughBothDelegates) {
  Start();
  auto delay = [&](const char* path) {
    Json::Value h;
    h["action"] = "delay";
    h["path"] = path;
    h["ms"] = 3000;
    ASSERT_EQ(server_->Hook(h), Err_None);
  };
  delay("/v2/server/info");
  CJsonRequest req(Url("/v2/server/info"), HttpHeaderList(), Json::Value());
  req.setCancelDelegate([] { return true; });
  EXPECT_EQ(req.perform(), Err_UserCancel);

  // A GET into a file stops when its progress delegate says so, but only once
  // setCancelDelegate has handed it the decision.
  std::string url = server_->base() + "/static/blob.bin";
  int calls = 0;
  CHttpGetDownload ignored;
  ignored.setProgressDelegate([&](VRFILE_UPDOWN::ProgressType, double, double, double) { ++calls; return true; });
  EXPECT_EQ(ignored.downloadFile(url.c_str(), Utf8ToWide(home_.file("a.bin")), 10), Err_None);
  EXPECT_EQ(calls, 0);
  CHttpGetDownload stopped;
  stopped.setProgressDelegate([&](VRFILE_UPDOWN::ProgressType t, double, double, double) {
    EXPECT_EQ(t, VRFILE_UPDOWN::PT_DOWNLOAD);
    return true;
  });
  stopped.setCancelDelegate(nullptr);
  EXPECT_EQ(stopped.downloadFile(url.c_str(), Utf8ToWide(home_.file("b.bin")), 10), Err_UserCancel);

  // A POST into a file: the progress delegate is told, the kept cancel delegate decides.
  delay("/v2/server/info");
  int told = 0;
  CHttpDownload post("{}");
  post.setURL(Url("/v2/server/info").c_str());
  post.setProgressDelegate([&](VRFILE_UPDOWN::ProgressType, double, double, double) { ++told; return false; });
  post.setCancelDelegate([] { return true; });
  CHttpDownload copy(post);  // the copy asks its own delegates
  EXPECT_EQ(copy.Download(Utf8ToWide(home_.file("c.json"))), Err_UserCancel);
  EXPECT_GE(told, 1);
}

TEST_F(RequestProcess, GetIntoFileAndMemory) {
  Start();
  std::string url = server_->base() + "/static/blob.bin";
  CHttpGetDownload get;
  EXPECT_EQ(get.downloadFile(url.c_str(), Utf8ToWide(home_.file("got.bin")), 10), Err_None);
  EXPECT_EQ(testsupport::ReadAll(home_.file("got.bin")), blob_);
  EXPECT_TRUE(get.getRecvData().empty());
  CHttpGetDownload nowhere;
  EXPECT_EQ(nowhere.downloadFile(url.c_str(), Utf8ToWide(home_.file("no/such/dir/x")), 10), Err_Local_FileSystem);

  CHttpGetRequest mem;
  EXPECT_EQ(mem.requestURL("", 10), Err_ParamError);
  EXPECT_EQ(mem.requestURL(url.c_str(), 10), Err_None);
  EXPECT_EQ(mem.getRecvData(), blob_);
  EXPECT_TRUE(mem.write_file(Utf8ToWide(home_.file("mem.bin"))));
  EXPECT_EQ(testsupport::ReadAll(home_.file("mem.bin")), blob_);

  // A POST whose answer goes to a file.
  CHttpDownload post("{}");
  post.setURL(Url("/v2/server/info").c_str());
  EXPECT_EQ(post.Download(Utf8ToWide(home_.file("info.json"))), Err_None);
  EXPECT_NE(testsupport::ReadAll(home_.file("info.json")).find("\"common\""), std::string::npos);
}

TEST_F(RequestProcess, MultipartUploadReachesServer) {
  Start();
  testsupport::WriteAll(home_.file("report.zip"), blob_);
  CHttpUpload up;
  up.SetUploadSendHeader("Connection:Keep-Alive\nX-Auth-Token:secret-token");
  std::string url = Url("/v1/crash/upload");
  EXPECT_NE(up.uploadForm(url.c_str(), Utf8ToWide(home_.file("report.zip")), 10), Err_Curl_ReturnDataErr);
  EXPECT_EQ(up.getHttpCode() != 0, true);
  CHttpUpload missing;
  EXPECT_EQ(missing.uploadFile(url.c_str(), Utf8ToWide(home_.file("none.zip")), 10), Err_Local_FileSystem);
}

// Log in, upload one block with a PUT from memory, commit, and fetch it back
// with a block GET.
TEST_F(RequestProcess, BlockPutAndGet) {
  Start();
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  Json::Value login;
  login["loginTag"] = "demo";
  login["userPwd"] = "demo123";
  login["domainIdent"] = "demo";
  CJsonRequest lr(Url(server_api::account_login_api), headers, login);
  ASSERT_EQ(lr.perform(), Err_None) << lr.getStdResult();
  std::string token = lr.getResult()["data"]["token"].asString();
  Json::Value who;
  who["token"] = token;
  CJsonRequest ir(Url(server_api::account_info_api), headers, who);
  ASSERT_EQ(ir.perform(), Err_None);
  uint64_t home = ir.getResult()["data"]["cage_home"].asUInt64();

  std::string block = RandomBytes(100000);
  std::string sha1 = Digest(EVP_sha1(), block);
  Json::Value create;
  create["token"] = token;
  create["xid"] = static_cast<Json::UInt64>(home);
  create["name"] = "block.bin";
  create["sha1"] = sha1;
  create["size"] = static_cast<Json::UInt64>(block.size());
  Json::Value offer;
  offer["i"] = 0;
  offer["s"] = sha1;
  offer["w"] = Digest(EVP_md5(), block);
  offer["z"] = static_cast<Json::UInt64>(block.size());
  create["blockInfo"].append(offer);
  CJsonRequest cr(Url(server_api::file_upload_create_api_v3), headers, create);
  ASSERT_EQ(cr.perform(), Err_None) << cr.getStdResult();
  const Json::Value& data = cr.getResult()["data"];
  ASSERT_EQ(data["bundle"].size(), 1u);
  const Json::Value& entry = data["bundle"][0];

  VRFILE_UPDOWN::CHttpUp put;
  put.setURL(server_api::make_url_string(server_->base(), entry["t"].asString(), false).c_str());
  put.setVrSendHeader(entry["m"]);
  put.setBlock(block.data(), static_cast<int>(block.size()));
  put.setLowSpeedTime(300);
  double reported = 0;
  put.setProgressDelegate([&](VRFILE_UPDOWN::ProgressType, double, double n, double) { reported += n; return false; });
  EXPECT_EQ(put.perform(), Err_None) << put.getRecvData();
  EXPECT_GE(reported, static_cast<double>(block.size()));

  Json::Value commit;
  commit["token"] = token;
  commit["xid"] = data["xid"];
  commit["fileVer"] = data["file_version"];
  commit["sha1"] = sha1;
  commit["blockMax"] = 0;
  CJsonRequest cm(Url(server_api::file_upload_commit_api), headers, commit);
  ASSERT_EQ(cm.perform(), Err_None) << cm.getStdResult();

  Json::Value prepare;
  prepare["token"] = token;
  prepare["xid"] = data["xid"];
  CJsonRequest pr(Url(server_api::file_down_prepare_api_v3), headers, prepare);
  ASSERT_EQ(pr.perform(), Err_None) << pr.getStdResult();
  const Json::Value& down = pr.getResult()["data"]["bundle"][0];
  VRFILE_UPDOWN::CHttpDown get;
  get.setURL(server_api::make_url_string(server_->base(), down["t"].asString(), false).c_str());
  get.setVrSendHeader(down["m"]);
  get.setLowSpeedTime(300);
  EXPECT_EQ(get.perform(), Err_None);
  EXPECT_EQ(get.m_block, block);

  // Without the block ticket header the block host refuses.
  VRFILE_UPDOWN::CHttpDown denied;
  denied.setURL(server_api::make_url_string(server_->base(), down["t"].asString(), false).c_str());
  EXPECT_EQ(denied.perform(), Err_Curl_ReturnDataErr);
  EXPECT_EQ(denied.getHttpCode(), 403);
}

// HTTPS: the stand-in's certificate is trusted through the configured CA
// file, refused with a wrong CA and with none.
TEST_F(RequestProcess, HttpsTrust) {
  std::string dir = home_.path() + "certs/";
  std::filesystem::create_directories(dir);
  std::string script = std::string(CORVANTA_SOURCE_DIR) + "/tests/core/make-certs.sh";
  ASSERT_EQ(std::system(("sh '" + script + "' '" + dir + "' >/dev/null 2>&1").c_str()), 0);
  server_ = std::make_unique<StandIn>(data_, dir + "server.pem", dir + "server.key");
  ASSERT_EQ(server_->base().rfind("https://", 0), 0u) << server_->base();
  char buf[260];
  std::string url = server_api::make_url(buf, sizeof buf, server_->apiHost().c_str(), "/v2/server/info", true);

  GLobalData& g = GLobalData::GetInstance();
  {
    CJsonRequest none(url, HttpHeaderList(), Json::Value());
    EXPECT_EQ(none.perform(), Err_Curl_ReturnDataErr);
  }
  testsupport::WriteAll(home_.file("config.ini"), "[common]\nca_file=certs/ca.pem\n");
  {
    CJsonRequest trusted(url, HttpHeaderList(), Json::Value());
    EXPECT_EQ(trusted.perform(), Err_None);
    VRFILE_UPDOWN::CHttpUp put;  // block PUTs verify the same way
    put.setURL((server_->base() + "/block/upload/00").c_str());
    EXPECT_EQ(put.perform(), Err_Curl_ReturnDataErr);
    EXPECT_EQ(put.getHttpCode(), 404);
  }
  testsupport::WriteAll(home_.file("config.ini"), "");
  g.SetCertPath(testsupport::ReadAll(dir + "wrong-ca.pem"));
  {
    CJsonRequest wrong(url, HttpHeaderList(), Json::Value());
    EXPECT_EQ(wrong.perform(), Err_Curl_ReturnDataErr);
    VRFILE_UPDOWN::CHttpUp put;
    put.setURL((server_->base() + "/block/upload/00").c_str());
    EXPECT_EQ(put.perform(), Err_Curl_ReturnDataErr);
    EXPECT_EQ(put.getHttpCode(), 0);
  }
  g.SetCertPath(testsupport::ReadAll(dir + "ca.pem"));
  {
    CJsonRequest pinned(url, HttpHeaderList(), Json::Value());
    EXPECT_EQ(pinned.perform(), Err_None);
  }
  g.SetCertPath("not a certificate");
  {
    CJsonRequest bad(url, HttpHeaderList(), Json::Value());
    EXPECT_EQ(bad.perform(), Err_Curl_ReturnDataErr);
  }
}

}  // namespace
