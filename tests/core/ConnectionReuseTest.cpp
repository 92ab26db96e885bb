// Requests of one thread given its connection cache (ThreadConnectionCache),
// and also its kept easy handle (setKeptHandle), share a kept-alive
// connection and nothing else: a small server on loopback
// records, per request, the client's port (one port = one connection), the
// method, the token and block-ticket headers and the body. A token, a block
// ticket, the PUT method or a body must never carry over to the next request
// on the same connection; a PUT whose kept-alive connection the server closed
// meanwhile still arrives whole; another thread has connections of its own.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include "http/BlockRequests.h"
#include "http/HttpBase.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"

namespace {

struct Seen {
  int port;
  std::string method, token, ticket, body;
};

class ConnectionReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> g(lock_);
        seen_.push_back({req.remote_port, req.method, req.get_header_value("X-Auth-Token"),
                         req.get_header_value("x-block-auth"), req.body});
      }
      res.set_content("{\"code\":0}", "application/json");
    };
    server_.Post("/api/call", record);
    server_.Put("/block", record);
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(server_.is_running());
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  ErrorNo Call(const char* token, const char* member) {
    HttpHeaderList headers;
    if (token) headers.Add(token, "X-Auth-Token");
    Json::Value body(Json::objectValue);
    body[member] = 1;
    CJsonRequest request(Url("/api/call"), headers, body);
    request.setConnectionShare(ThreadConnectionCache());
    request.setKeptHandle(kept_);
    return request.perform();
  }
  ErrorNo Put(const std::string& bytes, const char* ticket) {
    VRFILE_UPDOWN::CHttpUp put;
    put.setURL(Url("/block").c_str());
    Json::Value headers(Json::objectValue);
    headers["x-block-auth"] = ticket;
    put.setVrSendHeader(headers);
    put.setSendHeader("Expect:");
    put.setBlock(bytes.data(), static_cast<int>(bytes.size()));
    put.setConnectionShare(ThreadConnectionCache());
    put.setKeptHandle(kept_);
    return put.perform();
  }
  std::vector<Seen> Recorded() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }
  void Forget() {
    std::lock_guard<std::mutex> g(lock_);
    seen_.clear();
  }
  bool kept_ = false;

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::vector<Seen> seen_;
};

TEST_F(ConnectionReuse, OneConnectionCarriesNothingFromOneRequestIntoTheNext) {
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept handle" : "handle per request");
    kept_ = kept;
    Forget();
    const std::string block(300000, 'b');
    ASSERT_EQ(Call("token-one", "first"), Err_None);
    ASSERT_EQ(Put(block, "ticket-one"), Err_None);
    ASSERT_EQ(Call(nullptr, "second"), Err_None);
    ASSERT_EQ(Call("token-two", "third"), Err_None);

    const std::vector<Seen> seen = Recorded();
    ASSERT_EQ(seen.size(), 4u);
    for (const Seen& s : seen) EXPECT_EQ(s.port, seen[0].port) << "the connection was not kept alive";
    struct Expect {
      const char *method, *token, *ticket, *body;
    } expect[] = {
        {"POST", "token-one", "", "{\"first\":1}"},
        {"PUT", "", "ticket-one", nullptr},
        {"POST", "", "", "{\"second\":1}"},
        {"POST", "token-two", "", "{\"third\":1}"},
    };
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(seen[i].method, expect[i].method);
      EXPECT_EQ(seen[i].token, expect[i].token);
      EXPECT_EQ(seen[i].ticket, expect[i].ticket);
      if (expect[i].body) {
        EXPECT_EQ(seen[i].body, expect[i].body);
      }
    }
    EXPECT_TRUE(seen[1].body == block);

    // The server drops the idle connection after a second; the next PUT on
    // this thread still arrives whole (on a new connection).
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    ASSERT_EQ(Put(block, "ticket-two"), Err_None);
    // Another thread does not get this thread's connection.
    std::thread other([this] { EXPECT_EQ(Call(nullptr, "other"), Err_None); });
    other.join();
    const std::vector<Seen> later = Recorded();
    ASSERT_EQ(later.size(), 6u);
    EXPECT_TRUE(later[4].body == block);
    EXPECT_EQ(later[4].ticket, "ticket-two");
    EXPECT_NE(later[5].port, later[4].port);
    EXPECT_EQ(later[5].token, "");
  }
}

}  // namespace
