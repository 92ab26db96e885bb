// Where a request's credential may go when the answer is a redirect: every
// request class against the stand-in over HTTPS, each carrying its
// credential (the session token as a header and in the body, a block's
// headers), answered 302 or 307 towards another port (a recording server),
// another host name of the same service, a port nobody listens on, plain
// HTTP, or the same origin. A redirect to another origin is refused with one
// code, whatever the redirect's body says, and nothing reaches the other
// side; one within the origin is followed, credential and all, by the
// requests that follow redirects (GETs); POSTs and PUTs, which do not, end
// with the code of a redirect that cannot be followed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "LogTools.h"
#include "RecordingServer.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/BlockRequests.h"
#include "http/HttpBase.h"
#include "http/HttpRequests.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"

namespace {

using testsupport::Md5Hex;
using testsupport::Sha1Hex;

TEST(UrlOrigin, SchemeHostAndPortInOneFormWhateverTheSpelling) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://Files.Example/a/b?c=d#e", "https://files.example:443"},
      {"HTTPS://files.example:443/", "https://files.example:443"},
      {"https://user:secret@files.example/", "https://files.example:443"},
      {"https://files.example:8443/x", "https://files.example:8443"},
      {"http://files.example/x", "http://files.example:80"},
      {"https://[::1]:9000/x", "https://[::1]:9000"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlOrigin(c.url), c.origin) << c.url;
}

// A GET that tells where its transfer is at the moment (the address of the
// request it is making).
class WatchedGet : public CHttpGetRequest {
 public:
  std::string At() {
    char* at = nullptr;
    if (!m_curl || curl_easy_getinfo(m_curl.get(), CURLINFO_EFFECTIVE_URL, &at) != CURLE_OK || at == nullptr) return "";
    return at;
  }
};

class RedirectProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    LogTools::ResetForTests();
    LogTools::InitLog(L"core.log", L"", COMMON_LOG);
    ASSERT_TRUE(server_.ok()) << server_.error();
    ASSERT_TRUE(other_.ok());
    // The other side holds a certificate of the same test CA: a transfer to
    // it would succeed for trust, so only the redirect rule can keep it from
    // going there.
    testsupport::WriteAll(home_.file("config.ini"), "[common]\nca_file=" + server_.ca_file() + "\n");
    GLobalData::GetInstance().SetCertPath("");
    const std::string statics = server_.data_dir() + "/data/static";
    std::filesystem::create_directories(statics);
    testsupport::WriteAll(statics + "/blob.bin", blob_);
    token_ = server_.Login("demo", "demo123");
    ASSERT_FALSE(token_.empty());
  }
  void TearDown() override { LogTools::ResetForTests(); }
  std::string CoreLog() { return testsupport::ReadAll(home_.file("LogWrenkit/core.log")); }

  Json::Value Api(const char* path, Json::Value body) {
    body["token"] = token_;
    Json::Value answer = server_.Api(path, body);
    EXPECT_EQ(answer["code"].asInt(), 0) << answer.toStyledString();
    return answer["data"];
  }
  // The first entry of a block list: its stub "t" and headers "m".
  Json::Value DownloadBlock(const std::string& bytes) {
    Json::Value root;
    root["token"] = token_;
    const uint64_t home = server_.Api("/v1/account/info", root)["data"]["cage_home"].asUInt64();
    Json::Value hook;
    hook["action"] = "import";
    hook["parent"] = Json::UInt64(home);
    hook["name"] = "down.bin";
    hook["local_path"] = home_.file("down.bin");
    testsupport::WriteAll(home_.file("down.bin"), bytes);
    const Json::Value made = server_.Hook(hook);
    EXPECT_EQ(made["code"].asInt(), 0) << made.toStyledString();
    Json::Value prepare;
    prepare["xid"] = made["data"]["xid"];
    return Api(server_api::file_down_prepare_api_v3, prepare)["bundle"][0];
  }
  Json::Value UploadBlock(const std::string& bytes) {
    Json::Value root;
    root["token"] = token_;
    Json::Value create;
    create["xid"] = server_.Api("/v1/account/info", root)["data"]["cage_home"];
    create["name"] = "up.bin";
    create["sha1"] = Sha1Hex(bytes);
    create["size"] = Json::UInt64(bytes.size());
    Json::Value offer;
    offer["i"] = 0;
    offer["s"] = Sha1Hex(bytes);
    offer["w"] = Md5Hex(bytes);
    offer["z"] = Json::UInt64(bytes.size());
    create["blockInfo"].append(offer);
    return Api(server_api::file_upload_create_api_v3, create)["bundle"][0];
  }
  std::string Block(const Json::Value& entry) {
    return server_api::make_url_string(server_.base_url(), entry["t"].asString(), false);
  }

  // One request of each class, carrying its credential.
  struct Row {
    const char* what;
    const char* key;  // the stand-in's name of the request
    bool follows;     // the class follows redirects (GETs)
    std::function<ErrorNo(std::string& got)> run;
    std::string want;  // what a followed redirect within the origin delivers
  };
  std::vector<Row> Rows(const Json::Value& downEntry, const Json::Value& upEntry, const std::string& down,
                        const std::string& up) {
    const std::string tokenHeader = "X-Auth-Token: " + token_;
    const std::string file = home_.file("got.bin");
    return {
        {"API call", "/v2/server/info", false,
         [=, this](std::string& got) {
           char url[300];
           server_api::make_url(url, sizeof url, server_.api_host().c_str(), "/v2/server/info", true);
           Json::Value body;
           body["token"] = token_;
           HttpHeaderList headers;
           makeDefaultRequestHeaders(headers, "2");
           headers.Add(token_.c_str(), "X-Auth-Token");
           CJsonRequest r(url, headers, body);
           ErrorNo e = r.perform();
           got = r.getStdResult();
           return e;
         },
         ""},
        {"GET into memory (pictures, platform pages)", "/static", true,
         [=, this](std::string& got) {
           CHttpGetRequest r;
           r.setSendHeader(tokenHeader.c_str());
           ErrorNo e = r.requestURL((server_.base_url() + "/static/blob.bin").c_str(), 30);
           got = r.getRecvData();
           return e;
         },
         blob_},
        {"GET into a file (packages)", "/static", true,
         [=, this](std::string& got) {
           CHttpGetDownload r;
           Json::Value headers;
           headers["X-Auth-Token"] = token_;
           r.setVrSendHeader(&headers);
           ErrorNo e = r.downloadFile((server_.base_url() + "/static/blob.bin").c_str(), Utf8ToWide(file), 30);
           got = testsupport::ReadAll(file);
           return e;
         },
         blob_},
        {"block GET", "/block/download", true,
         [=, this](std::string& got) {
           VRFILE_UPDOWN::CHttpDown r;
           r.setURL(Block(downEntry).c_str());
           r.setVrSendHeader(downEntry["m"]);
           r.setLowSpeedTime(300);
           ErrorNo e = r.perform();
           got = r.m_block;
           return e;
         },
         down},
        {"block PUT", "/block/upload", false,
         [=, this](std::string& got) {
           VRFILE_UPDOWN::CHttpUp r;
           r.setURL(Block(upEntry).c_str());
           r.setVrSendHeader(upEntry["m"]);
           r.setBlock(up.data(), static_cast<int>(up.size()));
           r.setLowSpeedTime(300);
           ErrorNo e = r.perform();
           got = r.getRecvData();
           return e;
         },
         ""},
    };
  }

  testsupport::TempHome home_;
  testsupport::FileServiceProcess server_{[] {
    testsupport::FileServiceOptions o;
    o.tls = true;
    return o;
  }()};
  testsupport::RecordingServer other_{std::filesystem::path(server_.ca_file()).parent_path().string()};
  std::string blob_ = testsupport::Bytes(200 * 1024 + 3, 47);
  std::string token_;
};

TEST_F(RedirectProcess, ACredentialNeverFollowsARedirectToAnotherOrigin) {
  const std::string down = testsupport::Bytes(70000, 1), up = testsupport::Bytes(50000, 2);
  const Json::Value downEntry = DownloadBlock(down), upEntry = UploadBlock(up);
  ASSERT_TRUE(downEntry["m"].isObject() && upEntry["m"].isObject());
  const std::string blockSecret = downEntry["m"]["x-block-auth"].asString();
  const std::string upSecret = upEntry["m"]["x-block-auth"].asString();
  ASSERT_FALSE(blockSecret.empty());

  const std::vector<Row> rows = Rows(downEntry, upEntry, down, up);
  struct Where {
    const char* what;
    std::string to;
    bool elsewhere;
  };
  const std::vector<Where> wheres = {
      {"another port", other_.origin(), true},
      // The same service under another name: another origin all the same.
      {"another host name", "https://localhost:" + std::to_string(server_.port()), true},
      // Nothing can be sent there either way; the outcome is the same.
      {"a port nobody listens on", "https://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()), true},
      {"plain HTTP", "http://127.0.0.1:" + std::to_string(other_.port()), true},
      {"the same origin", "", false},
  };
  for (const Row& row : rows) {
    for (const Where& where : wheres) {
      for (int status : {302, 307}) {
        SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(status) + " to " + where.what);
        ASSERT_TRUE(server_.ResetHooks());
        // Elsewhere with an envelope that says success: no answer to read.
        ASSERT_TRUE(server_.Redirect(row.key, where.to, status, 1, where.elsewhere ? R"({"code":0,"data":{}})" : ""));
        const size_t before = other_.Requests().size();
        std::string got;
        const ErrorNo result = row.run(got);
        const int64_t reached = server_.Counter(row.key);
        const auto requests = other_.Requests();
        for (size_t i = before; i < requests.size(); ++i) {
          const auto& r = requests[i];
          std::string seen;
          for (const auto& [name, value] : r.headers) seen += name + ": " + value + "\n";
          EXPECT_EQ(seen.find(token_), std::string::npos) << r.method << " " << r.target << "\n" << seen;
          EXPECT_EQ(seen.find(blockSecret), std::string::npos) << r.method << " " << r.target << "\n" << seen;
          EXPECT_EQ(seen.find(upSecret), std::string::npos) << r.method << " " << r.target << "\n" << seen;
        }
        EXPECT_EQ(requests.size(), before);
        if (where.elsewhere) {
          EXPECT_EQ(result, Err_Redirect_Refused) << got.substr(0, 200);
          EXPECT_EQ(reached, 1);
        } else if (row.follows) {
          EXPECT_EQ(result, Err_None);
          EXPECT_EQ(got.size(), row.want.size());
          EXPECT_TRUE(got == row.want);
          EXPECT_EQ(reached, 2);
        } else {
          EXPECT_EQ(result, Err_Redirect_Unfollowable);
          EXPECT_EQ(reached, 1);
        }
      }
    }
  }
  // A stop asked for while the request is on its way elsewhere (its TLS
  // handshake with a listener that never answers) is the caller's stop, as
  // anywhere else.
  {
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &n), 0);
    const std::string there = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ASSERT_TRUE(server_.ResetHooks());
    ASSERT_TRUE(server_.Redirect("/static", there));
    WatchedGet r;
    r.setCancelDelegate([&] { return r.At().rfind(there, 0) == 0; });
    EXPECT_EQ(r.requestURL((server_.base_url() + "/static/blob.bin").c_str(), 30), Err_UserCancel);
    ::close(silent);
  }
  // The log names where the request was sent, not its path or query.
  const std::string log = CoreLog();
  EXPECT_NE(log.find("【" + other_.origin() + "】"), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find(token_), std::string::npos);
}

// A redirect within the origin that no retry gets past ends at once with
// its own code, whatever the request: a loop and a fourth hop (a request
// that follows redirects makes the first three and no more; one that does
// not stops at the first), a redirect without a Location, and one whose
// Location is too long for libcurl to take.
TEST_F(RedirectProcess, ARedirectThatCannotBeFollowedEndsWithItsOwnCode) {
  const std::string down = testsupport::Bytes(70000, 3), up = testsupport::Bytes(50000, 4);
  const Json::Value downEntry = DownloadBlock(down), upEntry = UploadBlock(up);
  ASSERT_TRUE(downEntry["m"].isObject() && upEntry["m"].isObject());
  struct Fault {
    const char* what;
    std::function<bool(const char* key)> set;
    int64_t followed;  // requests that reach the service when the class follows
  };
  const std::string tooLong = "/x?" + std::string(200 * 1024, 'a');
  const std::vector<Fault> faults = {
      {"a loop", [&](const char* key) { return server_.Redirect(key, "", 302, -1); }, 4},
      {"a fourth hop", [&](const char* key) { return server_.Redirect(key, "", 307, 4); }, 4},
      {"no Location", [&](const char* key) { return server_.RedirectLocation(key, std::nullopt); }, 1},
      {"a Location too long", [&](const char* key) { return server_.RedirectLocation(key, tooLong, 301); }, 1},
  };
  for (const Row& row : Rows(downEntry, upEntry, down, up)) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(row.what) + ", " + fault.what);
      ASSERT_TRUE(server_.ResetHooks());
      ASSERT_TRUE(fault.set(row.key));
      std::string got;
      const ErrorNo result = row.run(got);
      EXPECT_EQ(result, Err_Redirect_Unfollowable) << got.substr(0, 200);
      EXPECT_EQ(server_.Counter(row.key), row.follows ? fault.followed : 1);
    }
  }
  EXPECT_NE(CoreLog().find("跳转无法跟随"), std::string::npos);
}

// The body of a redirect is never the call's answer, not even one that reads
// like a good one: a same-origin 307 to an API call (a POST, which does not
// follow it) ends 50 and hands the caller no data.
TEST_F(RedirectProcess, ARedirectsBodyIsNeverTheAnswer) {
  ASSERT_TRUE(server_.Redirect("/v2/server/info", "", 307, 1, R"({"code":0,"data":{"crypto":1}})"));
  char url[300];
  server_api::make_url(url, sizeof url, server_.api_host().c_str(), "/v2/server/info", true);
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  CJsonRequest call(url, headers, Json::Value());
  EXPECT_EQ(call.perform(), Err_Redirect_Unfollowable);
  EXPECT_TRUE(call.getResult().isNull()) << call.getResult().toStyledString();
  EXPECT_EQ(server_.Counter("/v2/server/info"), 1);
}

}  // namespace
