// Drives the stand-in file service over plain HTTP(S), without the core
// library: accounts and tokens, the item tree, jobs, block upload and
// download (plain and encrypted) and every fault hook.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DemoUserTest.h"
#include "FileServiceProcess.h"
#include "win32/JsonText.h"

using testsupport::FileServiceOptions;
using testsupport::FileServiceProcess;

namespace {

Json::Value Body(const std::string& token) {
  Json::Value b(Json::objectValue);
  b["token"] = token;
  return b;
}

class FileService : public fileservicetest::DemoUserTest {};

TEST_F(FileService, LoginAccountAndServerInfoPointAtItself) {
  EXPECT_EQ(info_["user_name"].asString(), "demo");
  EXPECT_EQ(info_["domain_ident"].asString(), "demo");
  EXPECT_GT(info_["cage_home"].asUInt64(), 0u);
  EXPECT_GT(info_["share_home"].asUInt64(), 0u);
  EXPECT_EQ(fs_.Login("demo", "wrong"), "");

  Json::Value si = fs_.Api("/v2/server/info", Json::Value());
  ASSERT_EQ(si["code"].asInt(), 0);
  EXPECT_EQ(si["data"]["common"]["host"].asString(), "http://127.0.0.1");
  EXPECT_EQ(si["data"]["common"]["port"].asInt(), fs_.port());
  EXPECT_EQ(si["data"]["block"]["download"]["host"].asString(), "//127.0.0.1");
  EXPECT_EQ(si["data"]["crypto"].asInt(), 0);

  std::string body;
  ASSERT_EQ(fs_.Request("GET", "/platform/config", "", &body), 200);
  EXPECT_NE(body.find("\"api_server\":\"" + fs_.host_slashes() + "\""), std::string::npos);
  // The web site without a scheme (the client adds it to share links), and
  // no logo address while there is no logo to fetch.
  EXPECT_NE(body.find("\"web_server\":\"" + fs_.host_slashes() + "\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"windows_logo\":\"\""), std::string::npos) << body;
}

TEST_F(FileService, ForcedExpiryAnswers2001AndRefreshGivesNewToken) {
  Json::Value r = Call("/v1/account/auth/refresh_token", Json::Value(Json::objectValue));
  ASSERT_EQ(r["code"].asInt(), 0);
  std::string fresh = r["data"]["token"].asString();
  EXPECT_GT(r["data"]["expires_in"].asInt64(), 0);
  ASSERT_TRUE(fs_.ExpireToken(token_));
  EXPECT_EQ(Call("/v1/account/info", Json::Value(Json::objectValue))["code"].asInt(), 2001);
  EXPECT_EQ(fs_.Api("/v1/account/info", Body(fresh))["code"].asInt(), 0);
  EXPECT_EQ(fs_.Api("/v1/account/info", Json::Value(Json::objectValue))["code"].asInt(), 2001);
}

TEST_F(FileService, FaultHooksTakeEffectTheGivenNumberOfTimes) {
  const std::string path = "/v1/org/staff/space/info";
  ASSERT_TRUE(fs_.ForceCode(path, 4003, 2));
  EXPECT_EQ(Call(path, Json::Value(Json::objectValue))["code"].asInt(), 4003);
  EXPECT_EQ(Call(path, Json::Value(Json::objectValue))["code"].asInt(), 4003);
  EXPECT_EQ(Call(path, Json::Value(Json::objectValue))["code"].asInt(), 0);

  ASSERT_TRUE(fs_.ForceStatus(path, 502));
  std::string body;
  EXPECT_EQ(fs_.Request("POST", "/api" + path, "{\"token\":\"" + token_ + "\"}", &body), 502);

  ASSERT_TRUE(fs_.Delay(path, 300));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(path, Json::Value(Json::objectValue))["code"].asInt(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

  ASSERT_TRUE(fs_.CutAfter(path, 5));
  EXPECT_EQ(fs_.Request("POST", "/api" + path, "{\"token\":\"" + token_ + "\"}", &body), 0);
  EXPECT_LE(body.size(), 5u);

  EXPECT_EQ(fs_.Counter(path), 6);
  ASSERT_TRUE(fs_.ResetHooks());
  EXPECT_EQ(fs_.Counter(path), 0);
}

TEST_F(FileService, MalformedBodiesGetAnAnswerCode) {
  // Members of the wrong JSON type, and a body nested too deeply to read,
  // get an envelope with a non-zero code; the service keeps serving.
  const std::string token = "\"token\":\"" + token_ + "\"";
  const std::vector<std::string> bodies = {
      "{" + token + ",\"xid\":[1],\"name\":{},\"size\":\"x\",\"sha1\":[],\"blockInfo\":{\"i\":1}," +
          "\"bids\":[{}],\"xids\":\"a\",\"names\":{\"a\":1},\"fileVer\":{},\"clientKey\":[1]}",
      "{" + token + ",\"xid\":1e300,\"size\":-1,\"blockInfo\":[1,\"x\",null,{\"i\":\"q\"}]," +
          "\"bids\":[\"a\",1e40],\"xids\":[{\"a\":1}],\"names\":[1,null]}",
      "[1,2]",
      std::string(5000, '[') + std::string(5000, ']'),
  };
  const char* paths[] = {"/v3/cairn/file/upload/create",    "/v1/cairn/file/tiny/upload/create",
                         "/v2/cairn/file/upload/diff",      "/v3/cairn/file/upload/commit",
                         "/v2/cairn/file/upload/exists",    "/v3/cairn/file/download/prepare",
                         "/v2/cairn/file/download/diff",    "/v2/cairn/cage/batch/move",
                         "/v1/cairn/dir/cage/create/batch", "/v2/cairn/file/transfer/shakehand"};
  for (const char* path : paths) {
    for (const auto& body : bodies) {
      std::string out;
      ASSERT_EQ(fs_.Request("POST", std::string("/api") + path, body, &out, {"Content-Type: application/json"}), 200)
          << path << " " << body.substr(0, 80);
      Json::Value answer;
      jsontext::ParseLenient(out, answer);
      EXPECT_TRUE(answer["code"].isInt()) << path << " " << out;
      // A batch job starts and reports each unusable id in its result.
      if (std::string(path) != "/v2/cairn/cage/batch/move") {
        EXPECT_NE(answer["code"].asInt(), 0) << path << " " << out;
      }
    }
  }
  EXPECT_EQ(Call("/v1/account/info", Json::Value(Json::objectValue))["code"].asInt(), 0);
}

// A plain TCP connection to the stand-in; -1 when it cannot be made.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// One kept-alive GET on `fd`: whether a whole 200 answer came back on it
// (false when the server had closed the connection).
bool GetKeptAlive(int fd, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  std::string in;
  size_t need = std::string::npos;
  char buf[4096];
  while (need == std::string::npos || in.size() < need) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) return false;  // only a hang runs into this
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    const size_t head = in.find("\r\n\r\n");
    if (need == std::string::npos && head != std::string::npos) {
      const size_t length = in.find("Content-Length: ");
      if (length == std::string::npos || length > head) return false;
      need = head + 4 + std::stoul(in.substr(length + 16));
    }
  }
  return in.rfind("HTTP/1.1 200", 0) == 0;
}

// A client keeps a cache of connections per thread, so it may hold many idle
// ones: a new connection is still served at once, not after one of them has
// idled out (the server closes an idle connection after a few seconds, so
// each held one must still be open after the new request was answered).
TEST_F(FileService, ANewConnectionIsServedWhileManyKeptAliveOnesIdle) {
  std::vector<int> idle;
  for (int i = 0; i < 24; ++i) {
    const int fd = Connect(fs_.port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    ASSERT_TRUE(GetKeptAlive(fd, "/platform/config")) << "connection " << i;
  }
  EXPECT_EQ(Call("/v1/account/info", Json::Value(Json::objectValue))["code"].asInt(), 0);
  for (size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(GetKeptAlive(idle[i], "/platform/config")) << "connection " << i;
  for (int fd : idle) ::close(fd);
}

TEST(FileServiceTls, ServesHttpsTrustedThroughTheTestCa) {
  FileServiceOptions o;
  o.tls = true;
  FileServiceProcess fs(o);
  ASSERT_TRUE(fs.ok()) << fs.error();
  EXPECT_EQ(fs.base_url().rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_FALSE(fs.Login("alice", "alice123").empty());
}

}  // namespace
