// The request frame against the stand-in file service over real HTTP(S) on
// 127.0.0.1: every transport, HTTP and answer outcome, TLS trust, file
// transfers (form and raw uploads checked as they arrived) and the block
// protocol's GET and PUT.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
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
  std::string Url(const char* path) {
    char buf[260];
    return server_api::make_url(buf, sizeof buf, server_->api_host().c_str(), path, false);
  }
  // The stand-in over plain HTTP, with blob_ served as /static/blob.bin.
  void Start() {
    server_ = std::make_unique<testsupport::FileServiceProcess>();
    ASSERT_TRUE(server_->ok()) << server_->error();
    std::string dir = server_->data_dir() + "/data/static";
    std::filesystem::create_directories(dir);
    testsupport::WriteAll(dir + "/blob.bin", blob_);
  }

  testsupport::TempHome home_;
  std::string blob_ = RandomBytes(300 * 1024 + 17);
  std::unique_ptr<testsupport::FileServiceProcess> server_;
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
        ASSERT_TRUE(server_->ForceStatusBody(kPath, c.status, c.body));
      }
      if (c.force_code) {
        ASSERT_TRUE(server_->ForceCode(kPath, c.force_code));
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
    CJsonRequest refused("http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/api/v2/server/info",
                         HttpHeaderList(), body);
    EXPECT_EQ(refused.perform(), Err_Curl_CouldntConnect);
  }
  {
    CJsonRequest unresolvable("http://no-such-host.invalid/api/v2/server/info", HttpHeaderList(), body);
    EXPECT_EQ(unresolvable.perform(), Err_Curl_CouldntResolveHost);
  }
  {
    ASSERT_TRUE(server_->Delay("/v2/server/info", 2000));
    CJsonRequest slow(Url("/v2/server/info"), HttpHeaderList(), body);
    slow.setTimeout(300);
    EXPECT_EQ(slow.perform(), Err_Curl_Operation_Timedout);
  }
  {
    // No byte for longer than the low-speed time.
    // The delay is well past the low-speed abort (1-2 s), so a busy machine
    // does not see the whole file arrive first.
    ASSERT_TRUE(server_->Delay("/static", 6000));
    CHttpGetDownload get;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get.downloadFile((server_->base_url() + "/static/blob.bin").c_str(), Utf8ToWide(home_.file("slow.bin")), 1),
              Err_Curl_Operation_Timedout);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5000ms);
  }
}

TEST_F(RequestProcess, CancelThroughBothDelegates) {
  Start();
  ASSERT_TRUE(server_->Delay("/v2/server/info", 3000));
  CJsonRequest req(Url("/v2/server/info"), HttpHeaderList(), Json::Value());
  req.setCancelDelegate([] { return true; });
  EXPECT_EQ(req.perform(), Err_UserCancel);

  // A GET into a file stops when its progress delegate says so, but only once
  // setCancelDelegate has handed it the decision.
  std::string url = server_->base_url() + "/static/blob.bin";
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
  ASSERT_TRUE(server_->Delay("/v2/server/info", 3000));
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
  std::string url = server_->base_url() + "/static/blob.bin";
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

// A crash-report form and a raw body arrive whole, with the headers given.
TEST_F(RequestProcess, UploadsArriveIntact) {
  Start();
  testsupport::WriteAll(home_.file("report.zip"), blob_);
  const std::string sha1 = Digest(EVP_sha1(), blob_);
  using testsupport::FileServiceProcess;

  CHttpUpload up;
  up.SetUploadSendHeader("Connection:Keep-Alive\nX-Auth-Token:secret-token");
  std::string form_url = server_->base_url() + "/checkup?u=demo&agent=test-device";
  ASSERT_EQ(up.uploadForm(form_url.c_str(), Utf8ToWide(home_.file("report.zip")), 10), Err_None) << up.getRecvData();
  EXPECT_EQ(up.getHttpCode(), 200);

  CHttpUpload raw;
  raw.SetUploadSendHeader("X-Auth-Token:secret-token");
  std::string raw_url = server_->base_url() + "/upload/raw?name=report.zip";
  ASSERT_EQ(raw.uploadFile(raw_url.c_str(), Utf8ToWide(home_.file("report.zip")), 10), Err_None) << raw.getRecvData();
  EXPECT_EQ(raw.getHttpCode(), 200);

  Json::Value got = server_->Uploads();
  ASSERT_EQ(got.size(), 2u) << got.toStyledString();
  const Json::Value& form = got[0];
  EXPECT_EQ(form["kind"], "form");
  EXPECT_EQ(form["field"], "FileCont");
  EXPECT_EQ(form["name"], "report.zip");
  EXPECT_EQ(form["query"]["u"], "demo");
  EXPECT_EQ(form["query"]["agent"], "test-device");
  EXPECT_EQ(FileServiceProcess::UploadHeader(form, "Connection"), "Keep-Alive");
  EXPECT_EQ(FileServiceProcess::UploadHeader(form, "Content-Type").value_or("").rfind("multipart/form-data", 0), 0u);
  EXPECT_EQ(FileServiceProcess::UploadHeader(form, "Expect"), std::nullopt);
  EXPECT_EQ(FileServiceProcess::UploadHeader(form, "Accept"), std::nullopt);
  const Json::Value& body = got[1];
  EXPECT_EQ(body["kind"], "raw");
  EXPECT_EQ(body["name"], "report.zip");
  EXPECT_EQ(body["content_type"], "");  // the bytes go as they are, untyped
  EXPECT_EQ(FileServiceProcess::UploadHeader(body, "Expect"), std::nullopt);
  for (const Json::Value& file : got) {
    EXPECT_EQ(file["size"].asUInt64(), blob_.size()) << file["kind"];
    EXPECT_EQ(file["sha1"], sha1) << file["kind"];
    EXPECT_EQ(file["token"], "unknown") << file["kind"];  // sent, though no session has it
    EXPECT_EQ(FileServiceProcess::UploadHeader(file, "X-Auth-Token"), "(hidden)");
    EXPECT_EQ(testsupport::ReadAll(file["file"].asString()), blob_) << file["kind"];
  }

  CHttpUpload missing;
  EXPECT_EQ(missing.uploadFile(raw_url.c_str(), Utf8ToWide(home_.file("none.zip")), 10), Err_Local_FileSystem);
  EXPECT_EQ(server_->Uploads().size(), 2u);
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
  put.setURL(server_api::make_url_string(server_->base_url(), entry["t"].asString(), false).c_str());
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
  get.setURL(server_api::make_url_string(server_->base_url(), down["t"].asString(), false).c_str());
  get.setVrSendHeader(down["m"]);
  get.setLowSpeedTime(300);
  EXPECT_EQ(get.perform(), Err_None);
  EXPECT_EQ(get.m_block, block);

  // Without the block ticket header the block host refuses.
  VRFILE_UPDOWN::CHttpDown denied;
  denied.setURL(server_api::make_url_string(server_->base_url(), down["t"].asString(), false).c_str());
  EXPECT_EQ(denied.perform(), Err_Curl_ReturnDataErr);
  EXPECT_EQ(denied.getHttpCode(), 403);
}

// HTTPS: the stand-in's certificate is trusted through the configured CA
// file, refused with a wrong CA and with none.
TEST_F(RequestProcess, HttpsTrust) {
  testsupport::FileServiceOptions tls;
  tls.tls = true;
  server_ = std::make_unique<testsupport::FileServiceProcess>(tls);
  ASSERT_TRUE(server_->ok()) << server_->error();
  ASSERT_EQ(server_->base_url().rfind("https://", 0), 0u) << server_->base_url();
  // The stand-in's CA inside the home (a relative ca_file is read from there),
  // and an unrelated CA.
  std::string dir = home_.path() + "certs/";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(server_->ca_file(), dir + "ca.pem");
  std::string other = home_.path() + "other-ca/";
  ASSERT_TRUE(testsupport::FileServiceProcess::MakeTestCerts(other));
  char buf[260];
  std::string url = server_api::make_url(buf, sizeof buf, server_->api_host().c_str(), "/v2/server/info", true);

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
    put.setURL((server_->base_url() + "/block/upload/00").c_str());
    EXPECT_EQ(put.perform(), Err_Curl_ReturnDataErr);
    EXPECT_EQ(put.getHttpCode(), 404);
  }
  testsupport::WriteAll(home_.file("config.ini"), "");
  g.SetCertPath(testsupport::ReadAll(other + "ca.pem"));
  {
    CJsonRequest wrong(url, HttpHeaderList(), Json::Value());
    EXPECT_EQ(wrong.perform(), Err_Curl_ReturnDataErr);
    VRFILE_UPDOWN::CHttpUp put;
    put.setURL((server_->base_url() + "/block/upload/00").c_str());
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
