// The request frame against the stand-in file service over real HTTP(S) on
// 127.0.0.1: every transport, HTTP and answer outcome, set-up failures, TLS
// trust and host names, file transfers (form and raw uploads checked as they
// arrived), copies of requests, the block protocol's GET and PUT, and what the
// log keeps of received bodies; and a server that announces an answer past
// its bound and then holds the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/BlockRequests.h"
#include "http/HttpOutcome.h"
#include "http/HttpRequests.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"
#include "http/SessionLink.h"

namespace {

using namespace std::chrono_literals;

using testsupport::Md5Hex;
using testsupport::Sha1Hex;

std::string RandomBytes(size_t n) { return testsupport::Bytes(n, 42); }

class RequestProcess : public ::testing::Test {
 protected:
  // The core library's log goes into the test's home, to be read back.
  void SetUp() override {
    LogTools::ResetForTests();
    LogTools::InitLog(L"core.log", L"", COMMON_LOG);
  }
  void TearDown() override { LogTools::ResetForTests(); }
  std::string CoreLog() { return testsupport::ReadAll(home_.file("LogWrenkit/core.log")); }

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
    int status;        // forced status, 0 = none
    const char* body;  // forced body
    int force_code;    // forced answer code, 0 = none
    int json_result;   // CJsonRequest
    int post_result;   // CHttpPost
    int cut = 0;       // answer bytes sent before the connection is dropped, 0 = whole answer
  } cases[] = {
      {"200 with code 0", 0, "", 0, 0, 0},
      {"200 without code", 200, R"({"data":{"a":1}})", 0, 0, 0},
      {"400 empty", 400, "", 0, 404, 404},
      {"404 with code", 404, R"({"code":4003})", 0, 4003, 4003},
      {"404 html", 404, "<html>gone</html>", 0, 3, 3},  // a refusal's page: the status, never "unreadable"
      {"403 html", 403, "<html>Forbidden</html>", 0, 3, 3},
      {"500 html", 500, "<html>oops</html>", 0, 13, 3},
      {"500 without code", 500, R"({"data":"x"})", 0, 3, 3},
      {"500 with code", 500, R"({"code":4003,"msg":"m"})", 0, 4003, 4003},
      {"502 empty", 502, "", 0, 3, 3},
      {"502 gateway page", 502, "<html><body>Bad Gateway</body></html>", 0, 3, 3},
      {"503 with code", 503, R"({"code":4003})", 0, 3, 3},
      // A rate limit's page: the server asks to wait, never "unreadable".
      {"429 page", 429, "<html><body>Too Many Requests</body></html>", 0, 3, 3},
      {"504 gateway page", 504, "<html>Gateway Timeout</html>", 0, 3, 3},
      {"200 not json", 200, "<html>hello</html>", 0, 13, 0},
      {"200 string code", 200, R"({"code":"4003"})", 0, 13, 0},
      {"200 array", 200, R"([1,2])", 0, 13, 0},
      {"unknown server code", 0, "", 123456, 123456, 123456},
      {"login required", 0, "", 2001, 2001, 2001},
      // The part of an answer that came before the cut is not read: the call
      // failed on the network, not with a malformed answer.
      {"cut mid-answer", 0, "", 0, 1, 1, 10},
  };
  for (const auto& c : cases) {
    // The unit table of the outcome mapping gives the same for what was forced.
    if (c.status && !c.cut) {
      EXPECT_EQ(HttpOutcome::MapTransfer(0, true, c.status, c.body), c.post_result) << c.name;
    }
    for (int round = 0; round < 2; ++round) {
      if (c.status) {
        ASSERT_TRUE(server_->ForceStatusBody(kPath, c.status, c.body));
      }
      if (c.cut) {
        ASSERT_TRUE(server_->CutAfter(kPath, c.cut));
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

// A 429 or 503 that says when to come back (Retry-After in seconds, or as
// an HTTP date) tells the transfer's note how long to wait, up to the
// bound; no other status does, and neither does a date that has passed.
TEST_F(RequestProcess, AServersAskToWaitIsNotedInSecondsOrAsADateAndBounded) {
  Start();
  const char* kPath = "/v2/server/info";
  auto httpDate = [](int ahead) {
    const time_t t = ::time(nullptr) + ahead;
    struct tm tm {};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buf);
  };
  struct Case {
    const char* name;
    int status;
    std::string retryAfter;  // empty: none sent
    int least, most;
  };
  const Case cases[] = {
      {"429 in seconds", 429, "7", 7, 7},
      {"503 in seconds", 503, "3", 3, 3},
      {"429 as a date", 429, httpDate(40), 37, 40},
      {"503 far off", 503, "86400", HttpOutcome::kLongestWaitAsked, HttpOutcome::kLongestWaitAsked},
      {"429 without", 429, "", 0, 0},
      {"500 with one", 500, "7", 0, 0},
      {"502 with one", 502, "7", 0, 0},
      {"503 a date passed", 503, httpDate(-60), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> headers;
    if (!c.retryAfter.empty()) headers["Retry-After"] = c.retryAfter;
    ASSERT_TRUE(server_->ForceStatusHeaders(kPath, c.status, headers));
    HttpOutcome::StatusNote note;
    HttpHeaderList lines;
    makeDefaultRequestHeaders(lines, "2");
    CJsonRequest req(Url(kPath), lines, Json::Value());
    {
      HttpOutcome::StatusNoteScope scope(&note);
      EXPECT_EQ(req.perform(), Err_Curl_ReturnDataErr);
    }
    EXPECT_GE(req.getWaitAsked(), c.least);
    EXPECT_LE(req.getWaitAsked(), c.most);
    EXPECT_EQ(note.Answers().waitAsked, req.getWaitAsked());
    EXPECT_EQ(note.Status(), c.status);
  }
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
    EXPECT_EQ(
        get.downloadFile((server_->base_url() + "/static/blob.bin").c_str(), Utf8ToWide(home_.file("slow.bin")), 1),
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
  ignored.setProgressDelegate([&](VRFILE_UPDOWN::ProgressType, double, double, double) {
    ++calls;
    return true;
  });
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
  post.setProgressDelegate([&](VRFILE_UPDOWN::ProgressType, double, double, double) {
    ++told;
    return false;
  });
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
  const std::string sha1 = Sha1Hex(blob_);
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
  std::string sha1 = Sha1Hex(block);
  Json::Value create;
  create["token"] = token;
  create["xid"] = static_cast<Json::UInt64>(home);
  create["name"] = "block.bin";
  create["sha1"] = sha1;
  create["size"] = static_cast<Json::UInt64>(block.size());
  Json::Value offer;
  offer["i"] = 0;
  offer["s"] = sha1;
  offer["w"] = Md5Hex(block);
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
  put.setProgressDelegate([&](VRFILE_UPDOWN::ProgressType, double, double n, double) {
    reported += n;
    return false;
  });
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
    EXPECT_EQ(none.perform(), Err_Certificate_Untrusted);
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
    EXPECT_EQ(wrong.perform(), Err_Certificate_Untrusted);
    VRFILE_UPDOWN::CHttpUp put;
    put.setURL((server_->base_url() + "/block/upload/00").c_str());
    EXPECT_EQ(put.perform(), Err_Certificate_Untrusted);
    EXPECT_EQ(put.getHttpCode(), 0);
  }
  g.SetCertPath(testsupport::ReadAll(dir + "ca.pem"));
  {
    CJsonRequest pinned(url, HttpHeaderList(), Json::Value());
    EXPECT_EQ(pinned.perform(), Err_None);
  }
  // Anchors that cannot be used are the program's own trouble, not the server's.
  g.SetCertPath("not a certificate");
  {
    CJsonRequest bad(url, HttpHeaderList(), Json::Value());
    EXPECT_EQ(bad.perform(), Err_CaFile_Unusable);
  }
}

// A POST whose set-up fails at one step: the DIY step with an option libcurl
// does not know, or the header step reporting a code of its own.
class SetupFault : public CHttpPost {
 public:
  std::string step;

 protected:
  int _curlSetRecvHeaderFunction() override {
    int rc = CHttpPost::_curlSetRecvHeaderFunction();
    return rc == 0 && step == "_curlSetRecvHeaderFunction" ? CURLE_OPERATION_TIMEDOUT : rc;
  }
  int _curlSetDIY() override {
    int rc = CHttpPost::_curlSetDIY();
    if (rc != 0 || step != "_curlSetDIY") return rc;
    return curl_easy_setopt(m_curl.get(), static_cast<CURLoption>(40999), 1L);
  }
};

// A set-up step that fails ends the request before anything is sent, with
// the outcome table's code for that libcurl code, and leaves the request
// usable.
TEST_F(RequestProcess, SetupFailureEndsTheRequest) {
  Start();
  const char* kPath = "/v2/server/info";
  struct Case {
    const char* step;
    int curl_code;
  } cases[] = {
      {"_curlSetDIY", CURLE_UNKNOWN_OPTION},
      {"_curlSetRecvHeaderFunction", CURLE_OPERATION_TIMEDOUT},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server_->ResetHooks());
    SetupFault req;
    req.step = c.step;
    req.setURL(Url(kPath).c_str());
    EXPECT_EQ(req.perform(), HttpOutcome::FromCurlCode(c.curl_code)) << c.step;
    EXPECT_EQ(server_->Counter(kPath), 0) << c.step;
    EXPECT_NE(CoreLog().find(std::string(c.step) + "返回值=" + std::to_string(c.curl_code)), std::string::npos)
        << c.step;
    req.step.clear();
    EXPECT_EQ(req.perform(), Err_None) << c.step;
    EXPECT_EQ(server_->Counter(kPath), 1) << c.step;
  }

  // A low-speed time beyond libcurl's range is refused by the real DIY step.
  CHttpGetDownload get;
  std::string url = server_->base_url() + "/static/blob.bin";
  EXPECT_EQ(get.downloadFile(url.c_str(), Utf8ToWide(home_.file("x.bin")), 0x80000000u), Err_Curl_ReturnDataErr);
  EXPECT_EQ(server_->Counter("/static"), 0);
  EXPECT_NE(CoreLog().find("_curlSetDIY返回值=" + std::to_string(CURLE_BAD_FUNCTION_ARGUMENT)), std::string::npos);
  EXPECT_EQ(CoreLog().find("curl_easy_perform返回值"), std::string::npos);
}

// The status read after a perform is that perform's own: a request object
// used again reports 0 when the new perform got no answer (its set-up failed,
// or its transfer did), never the status an earlier transfer had. A caller
// that reads a status as success (a block PUT's 201) would otherwise take a
// failed transfer for a done one.
TEST_F(RequestProcess, TheStatusIsThatOfTheLastPerformOnly) {
  Start();
  const char* kPath = "/v2/server/info";
  SetupFault req;
  req.setURL(Url(kPath).c_str());
  ASSERT_TRUE(server_->ForceStatus(kPath, 500));
  EXPECT_EQ(req.perform(), Err_Curl_ReturnDataErr);
  EXPECT_EQ(req.getHttpCode(), 500);
  req.step = "_curlSetDIY";
  EXPECT_EQ(req.perform(), HttpOutcome::FromCurlCode(CURLE_UNKNOWN_OPTION));
  EXPECT_EQ(req.getHttpCode(), 0);
  req.step.clear();
  EXPECT_EQ(req.perform(), Err_None);
  EXPECT_EQ(req.getHttpCode(), 200);
  req.setURL(("http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/x").c_str());
  EXPECT_EQ(req.perform(), Err_Curl_CouldntConnect);
  EXPECT_EQ(req.getHttpCode(), 0);
}

// The request is copied twice while its transfer runs (construction and
// assignment, from inside its progress delegate, when its handles are live)
// and once after it. The original then goes away and every copy performs: a
// copy must hold handles of its own (a shared CURL*, FILE*, form or header
// list is used after its free or freed twice) and its delegates must be told
// its own progress, not the original's.
template <class Request>
void CheckCopies(const char* what, const std::function<void(Request&, VRFILE_UPDOWN::ProgressDelegate)>& arm,
                 const std::function<ErrorNo(Request&)>& run, ErrorNo want, double total_at_least) {
  SCOPED_TRACE(what);
  auto original = std::make_unique<Request>();
  std::optional<Request> constructed;
  Request assigned;
  double told = 0;
  arm(*original, [&](VRFILE_UPDOWN::ProgressType, double total, double, double) {
    if (!constructed) {
      constructed.emplace(*original);
      assigned = *original;
    }
    told = std::max(told, total);
    return false;
  });
  ASSERT_EQ(run(*original), want);
  ASSERT_TRUE(constructed.has_value()) << "the delegate was never asked";
  Request after(*original);
  original.reset();
  for (Request* copy : {&*constructed, &assigned, &after}) {
    told = 0;
    EXPECT_EQ(run(*copy), want);
    EXPECT_GE(told, total_at_least);
  }
}

TEST_F(RequestProcess, CopiesOwnTheirHandles) {
  Start();
  testsupport::WriteAll(home_.file("report.zip"), blob_);
  const double size = static_cast<double>(blob_.size());
  int n = 0;
  auto target = [&] { return Utf8ToWide(home_.file("copy" + std::to_string(++n) + ".bin")); };
  using VRFILE_UPDOWN::ProgressDelegate;

  CheckCopies<CHttpGetDownload>(
      "GET into a file",
      [&](CHttpGetDownload& r, ProgressDelegate p) {
        Json::Value headers;
        headers["X-Probe"] = "1";
        r.setVrSendHeader(&headers);
        r.setProgressDelegate(std::move(p));
        r.setCancelDelegate(nullptr);
      },
      [&](CHttpGetDownload& r) {
        std::wstring path = target();
        ErrorNo result = r.downloadFile((server_->base_url() + "/static/blob.bin").c_str(), path, 10);
        EXPECT_TRUE(testsupport::ReadAll(WideToUtf8(path)) == blob_);
        return result;
      },
      Err_None, size);
  CheckCopies<CHttpDownload>(
      "POST into a file",
      [&](CHttpDownload& r, ProgressDelegate p) {
        r.setURL(Url("/v2/server/info").c_str());
        r.setProgressDelegate(std::move(p));
        r.setCancelDelegate([] { return false; });
      },
      [&](CHttpDownload& r) { return r.Download(target()); }, Err_None, 1);
  CheckCopies<CHttpUpload>(
      "form upload",
      [&](CHttpUpload& r, ProgressDelegate p) {
        r.SetUploadSendHeader("X-Auth-Token:secret-token");
        r.setProgressDelegate(std::move(p));
        r.setCancelDelegate([] { return false; });
      },
      [&](CHttpUpload& r) {
        return r.uploadForm((server_->base_url() + "/checkup?u=demo&agent=copy").c_str(),
                            Utf8ToWide(home_.file("report.zip")), 10);
      },
      Err_None, size);
  CheckCopies<CHttpUpload>(
      "raw upload",
      [&](CHttpUpload& r, ProgressDelegate p) {
        r.setProgressDelegate(std::move(p));
        r.setCancelDelegate([] { return false; });
      },
      [&](CHttpUpload& r) {
        return r.uploadFile((server_->base_url() + "/upload/raw?name=copy.bin").c_str(),
                            Utf8ToWide(home_.file("report.zip")), 10);
      },
      Err_None, size);
  // Without a block ticket the block host refuses the PUT after reading it.
  CheckCopies<CHttpPutUpload>(
      "PUT from a file",
      [&](CHttpPutUpload& r, ProgressDelegate p) {
        r.setProgressDelegate(std::move(p));
        r.setCancelDelegate(nullptr);
      },
      [&](CHttpPutUpload& r) {
        std::string url = server_->base_url() + "/block/upload/00";
        return r.uploadFile(Utf8ToWide(home_.file("report.zip")), url.c_str());
      },
      Err_Curl_ReturnDataErr, size);
  EXPECT_EQ(server_->Uploads().size(), 8u);
}

// A piece of `body` past the shown prefix, when the log holds one.
bool LogHoldsPieceOf(const std::string& log, const std::string& body) {
  for (size_t off = 64; off + 16 <= std::min<size_t>(body.size(), 2048); off += 8)
    if (log.find(body.substr(off, 16)) != std::string::npos) return true;
  return false;
}

// Bodies that are not JSON (files, pictures, compressed streams, error pages)
// reach the log only as one-line descriptions; JSON answers as they are.
TEST_F(RequestProcess, LogHoldsNoRawBodies) {
  Start();
  const std::string dir = server_->data_dir() + "/data/static/";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + RandomBytes(5000);
  const std::string gz = std::string("\x1f\x8b\x08\x00", 4) + RandomBytes(5000);
  testsupport::WriteAll(dir + "pic.png", png);
  testsupport::WriteAll(dir + "pack.gz", gz);
  for (const auto& [name, bytes] :
       {std::pair{"blob.bin", blob_}, std::pair{"pic.png", png}, std::pair{"pack.gz", gz}}) {
    CHttpGetRequest get;
    EXPECT_EQ(get.requestURL((server_->base_url() + "/static/" + name).c_str(), 10), Err_None) << name;
    EXPECT_TRUE(get.getRecvData() == bytes) << name;
  }
  const char* kPath = "/v2/server/info";
  std::string page = "<html>\n<body>\x01";
  for (int i = 0; i < 40; ++i) page += "<p>item " + std::to_string(i) + "</p>";
  page += "PAST-THE-PREFIX</body></html>";
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(server_->ForceStatusBody(kPath, 500, page));
    if (round == 0) {
      CJsonRequest req(Url(kPath), HttpHeaderList(), Json::Value());
      EXPECT_EQ(req.perform(), Err_Server_Unknown);
    } else {
      CHttpPost req;
      req.setURL(Url(kPath).c_str());
      EXPECT_EQ(req.perform(), Err_Curl_ReturnDataErr);
    }
  }
  ASSERT_TRUE(server_->ForceStatusBody(kPath, 404, R"({"code":4003,"msg":"gone"})"));
  CHttpPost json;
  json.setURL(Url(kPath).c_str());
  EXPECT_EQ(json.perform(), 4003);

  const std::string log = CoreLog();
  for (unsigned char c : log) ASSERT_TRUE((c >= 0x20 && c != 0x7f) || c == '\n') << "a raw byte " << int(c);
  for (const std::string& body : {blob_, png, gz, page}) EXPECT_FALSE(LogHoldsPieceOf(log, body));
  EXPECT_EQ(log.find("PAST-THE-PREFIX"), std::string::npos);
  const std::string described =
      "[" + std::to_string(page.size()) + R"( bytes, application/json] "<html>\n<body>\x01<p>item 0)";
  EXPECT_NE(log.find(described), std::string::npos) << described << "\n" << log;
  // A picture or file asked for is its good answer: no error line names it.
  EXPECT_EQ(log.find("返回数据错误 :[" + std::to_string(png.size()) + " bytes"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(接口返回数据错误  {"code":4003,"msg":"gone"})"), std::string::npos) << log;
}

// A plain HTTP server on 127.0.0.1 that answers every request with `answer`
// (a head and as much of a body as it likes) and then holds the connection
// without another byte until the client lets it go: a server that announces
// more than it sends.
class StallingServer {
 public:
  explicit StallingServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StallingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  int port() const { return port_; }

 private:
  // True when `fd` has something to read (or has ended) within 50 ms.
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }
  void Serve() {
    while (!stop_) {
      if (!Readable(listener_)) continue;
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // The request's head; its short body is left unread.
      std::string head;
      char buf[4096];
      while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
        if (!Readable(c)) continue;
        const ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) break;
        head.append(buf, static_cast<size_t>(got));
      }
      ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      // Held until the client closes it.
      while (!stop_) {
        if (!Readable(c)) continue;
        if (::recv(c, buf, sizeof buf, 0) <= 0) break;
      }
      ::close(c);
    }
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An answer that announces a length far past any bound an answer of the
// program has is refused as soon as its head arrives, 13 at once and nothing
// of it kept: a server that then sends a few bytes of it, or none, and holds
// the connection does not keep the request waiting until its time-out. For
// a JSON call with its own bound and a block's GET with the bound of a block.
TEST_F(RequestProcess, AnAnswerAnnouncedPastItsBoundIsRefusedAtOnce) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4611686018427387904\r\n\r\n";
  constexpr auto kTimeout = 20s;
  constexpr int kTimeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout).count();
  // Performs one request of the kind at `url`: its result and the bytes it kept.
  using Kind = std::function<std::pair<ErrorNo, std::string>(const std::string& url)>;
  const std::pair<const char*, Kind> kinds[] = {
      {"JSON call",
       [&](const std::string& url) {
         CJsonRequest call(url, HttpHeaderList(), Json::Value());
         call.setTimeout(kTimeoutMs);
         const ErrorNo r = call.perform();
         return std::pair{r, call.getRecvData()};
       }},
      {"block GET",
       [&](const std::string& url) {
         VRFILE_UPDOWN::CHttpDown get;
         get.setURL(url.c_str());
         get.setAnswerLimit(4 * 1024 * 1024 + 64 * 1024);
         get.setTimeout(kTimeoutMs);
         const ErrorNo r = get.perform();
         return std::pair{r, get.m_block};
       }},
  };
  const std::pair<const char*, std::string> sent[] = {{"no byte of it", ""}, {"a few bytes", R"({"code":0,"data":[)"}};
  for (const auto& [kind, perform] : kinds) {
    for (const auto& [what, bytes] : sent) {
      SCOPED_TRACE(std::string(kind) + ", " + what);
      StallingServer server(head + bytes);
      ASSERT_GT(server.port(), 0);
      const auto start = std::chrono::steady_clock::now();
      const auto [result, kept] = perform("http://127.0.0.1:" + std::to_string(server.port()) + "/api/v2/server/info");
      EXPECT_EQ(result, Err_Server_Unknown);
      EXPECT_LT(std::chrono::steady_clock::now() - start, kTimeout / 2);
      EXPECT_TRUE(kept.empty()) << kept;
    }
  }
}

// A JSON call whose host name libcurl resolves to 127.0.0.1 as a forged DNS
// answer would: the stand-in is reached under a name of the test's choice.
class PinnedRequest : public CJsonRequest {
 public:
  PinnedRequest(const std::string& host, int port)
      : CJsonRequest("https://" + host + ":" + std::to_string(port) + "/api/v2/server/info", HttpHeaderList(),
                     Json::Value()) {
    m_resolve.reset(curl_slist_append(nullptr, (host + ":" + std::to_string(port) + ":127.0.0.1").c_str()));
  }

 protected:
  int _curlSetDIY() override {
    int rc = CJsonRequest::_curlSetDIY();
    return rc != 0 ? rc : curl_easy_setopt(m_curl.get(), CURLOPT_RESOLVE, m_resolve.get());
  }

 private:
  CurlStringList m_resolve;
};

// HTTPS checks the name as well as the issuer: the stand-in's certificate
// (for 127.0.0.1 and localhost, from the test CA) is refused under another
// name, and from an unknown CA under its own; nothing reaches the service.
TEST_F(RequestProcess, HttpsChecksTheHostName) {
  testsupport::FileServiceOptions tls;
  tls.tls = true;
  server_ = std::make_unique<testsupport::FileServiceProcess>(tls);
  ASSERT_TRUE(server_->ok()) << server_->error();
  std::filesystem::create_directories(home_.path() + "certs");
  std::filesystem::copy_file(server_->ca_file(), home_.file("certs/ca.pem"));
  ASSERT_TRUE(testsupport::FileServiceProcess::MakeTestCerts(home_.path() + "other-ca/"));
  GLobalData::GetInstance().SetCertPath("");
  struct Case {
    const char* host;
    const char* ca_file;
    bool trusted;
  } cases[] = {
      {"127.0.0.1", "certs/ca.pem", true},
      {"localhost", "certs/ca.pem", true},
      {"files.corvanta.test", "certs/ca.pem", false},
      {"127.0.0.1", "other-ca/ca.pem", false},
      // The trust store is built once per configuration: a CA file replaced
      // under the same name is read again.
      {"127.0.0.1", "certs/ca.pem", true},
      {"127.0.0.1", "replaced", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " with " + c.ca_file);
    std::string caFile = c.ca_file;
    if (caFile == "replaced") {
      caFile = "certs/ca.pem";
      testsupport::WriteAll(home_.file(caFile), testsupport::ReadAll(home_.file("other-ca/ca.pem")));
    }
    testsupport::WriteAll(home_.file("config.ini"), "[common]\nca_file=" + caFile + "\n");
    int64_t before = server_->Counter("/v2/server/info");
    PinnedRequest req(c.host, server_->port());
    if (c.trusted) {
      EXPECT_EQ(req.perform(), Err_None);
      EXPECT_EQ(server_->Counter("/v2/server/info"), before + 1);
      continue;
    }
    EXPECT_EQ(req.perform(), HttpOutcome::FromCurlCode(CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_EQ(req.getHttpCode(), 0);
    EXPECT_EQ(server_->Counter("/v2/server/info"), before);
    // The handshake fails (35) or libcurl refuses the peer after it (60).
    const std::string line = req.getURL() + "】，curl_easy_perform返回值=";
    EXPECT_TRUE(CoreLog().find(line + std::to_string(CURLE_PEER_FAILED_VERIFICATION)) != std::string::npos ||
                CoreLog().find(line + std::to_string(CURLE_SSL_CONNECT_ERROR)) != std::string::npos)
        << CoreLog();
  }
}

}  // namespace
