// The transfer service's client of the task database against a real
// Ledgerd, with the connection between them cut where a test needs it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ProcessFixture.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "ServicePortMgr.h"
#include "rpc/RpcWire.h"
#include "rpc/rpc.h"

using namespace shuttledtest;
using namespace std::chrono;

namespace {

// A TCP relay in front of a server on 127.0.0.1. On the first connection it
// relays the server's hello and then ends the connection the moment the
// server's first answer arrives, so that answer never reaches the caller
// although the server ran the call. Later connections are relayed whole.
class AnswerDropper {
 public:
  explicit AnswerDropper(uint16_t target) : target_(target) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listen_, 8) == 0 &&
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~AnswerDropper() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  int dropped() const { return dropped_.load(); }

 private:
  void Run() {
    for (int n = 0; !stop_;) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) Pump(client, server, n++ == 0);
      ::close(server);
      ::close(client);
    }
  }

  // Until either side closes (or the first answer is dropped).
  void Pump(int client, int server, bool dropFirstAnswer) {
    size_t fromServer = 0;
    char buf[65536];
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0 || ::send(server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
      if (p[1].revents) {
        ssize_t n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0) return;
        if (dropFirstAnswer && fromServer + static_cast<size_t>(n) > rpc::wire::kServerHelloBytes) {
          n = static_cast<ssize_t>(rpc::wire::kServerHelloBytes - fromServer);
          if (n > 0) ::send(client, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
          ++dropped_;
          return;
        }
        fromServer += static_cast<size_t>(n);
        if (::send(client, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  uint16_t target_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

using DatabaseClient = ShuttledProcess;

// An insert whose answer was lost is sent again, and Ledgerd, which had
// stored the rows, answers the repeat without storing them twice; the same
// for a move of finished uploads into the completed table.
TEST_F(DatabaseClient, AWriteWhoseAnswerWasLostTakesEffectOnce) {
  const int ledgerdPort = ServicePortMgr::PortFromText(ReadAll(home.file("config.ini")), "Ledgerd", 0);
  ASSERT_GT(ledgerdPort, 0);
  {
    AnswerDropper relay(rpc::TcpPort(ledgerdPort));
    ASSERT_GT(relay.port(), 0);
    DataBaseRpcClient db(relay.port());
    db.setRetryPause(milliseconds(1));
    std::string msg;
    EXPECT_EQ(db._invoke("insertToUploadFile", R"([{"NAME":"a"},{"NAME":"b"},{"NAME":"c"}])", msg), 0) << msg;
    EXPECT_EQ(relay.dropped(), 1);
  }
  EXPECT_EQ(Db("getUploadTaskCount")["data"]["count"].asInt(), 3);
  const Json::Value rows = Db("getFromUploadFile", R"({"id":0,"count":10})")["data"];
  ASSERT_EQ(rows.size(), 3u);
  {
    AnswerDropper relay(rpc::TcpPort(ledgerdPort));
    DataBaseRpcClient db(relay.port());
    db.setRetryPause(milliseconds(1));
    Json::Value done(Json::arrayValue);
    done.append(rows[0]);
    const Json::Value answer = db.itemsUploadComplete(ledger_json::WriteCompact(done));
    EXPECT_EQ(answer["code"].asInt(), 0) << answer;
    EXPECT_EQ(relay.dropped(), 1);
  }
  EXPECT_EQ(Db("getUploadTaskCount")["data"]["count"].asInt(), 2);
  EXPECT_EQ(Db("getFromCompleteFile", R"({"taskid":1000000,"count":10})")["data"].size(), 1u);
}

}  // namespace
