// The transport in one process: a real server and real clients on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <future>
#include <thread>

#include "RpcEnvelope.h"
#include "RpcTestEnv.h"
#include "rpc/RpcWire.h"
#include "rpc/rpc.h"

using namespace std::chrono;

namespace {

class RpcTransport : public rpctest::RpcTest {
 protected:
  rpc::rpc_init init;
  rpc::rpc_service service;
  std::unique_ptr<rpc::rpc_server> server;
  int port = 0;

  void SetUp() override {
    service.regFunction("echo", [](const rpc::rpc_request& q, rpc::rpc_response& r) { r.setContent(q.getContent()); });
    service.regFunction("sleep", [](const rpc::rpc_request& q, rpc::rpc_response& r) {
      std::this_thread::sleep_for(milliseconds(std::atoi(q.getContent().c_str())));
      r.setContent("slept");
    });
    service.regFunction("throw",
                        [](const rpc::rpc_request&, rpc::rpc_response&) { throw std::runtime_error("disk on fire"); });
    service.regFunction("silent", [](const rpc::rpc_request&, rpc::rpc_response&) {});
    // A port found free can be taken by another test's connection before
    // the server binds it: a few fresh ports are tried before giving up.
    for (int attempt = 1;; ++attempt) {
      port = testsupport::FreeLoopbackPort();
      ASSERT_GT(port, 0);
      server = std::make_unique<rpc::rpc_server>("0.0.0.0", port);  // bound to loopback anyway
      server->bindService(service, "");
      try {
        server->start();
        return;
      } catch (const std::exception&) {
        if (attempt == 5) throw;
      }
    }
  }
  void TearDown() override {
    if (server) server->stop();
  }

  std::string Call(rpc::rpc_client& c, const std::string& fn, const std::string& text, int timeout = 10) {
    rpc::rpc_request req(text);
    rpc::rpc_response resp;
    resp.setContent("stale");
    if (!c.invoke(fn, req, resp, timeout)) {
      EXPECT_EQ(resp.getContent(), "");
      return "<failed>";
    }
    return resp.getContent();
  }
};

// A connection that has said hello properly, for sending hand-made frames.
struct RawConnection {
  int fd = -1;
  rpc::wire::Key key{};
  rpc::wire::Nonce nc{}, ns{};
  explicit RawConnection(int port) {
    auto deadline = rpc::wire::DeadlineIn(5);
    fd = rpc::wire::ConnectLoopback(rpc::TcpPort(port), deadline);
    std::string hello;
    rpc::wire::RandomNonce(nc);
    auto k = rpc::wire::LoadKey();
    if (k) key = *k;
    if (fd < 0 || !k || !rpc::wire::SendAll(fd, rpc::wire::ClientHello(nc), deadline) ||
        !rpc::wire::RecvExact(fd, rpc::wire::kServerHelloBytes, hello, deadline) ||
        !rpc::wire::CheckServerHello(key, nc, hello, ns)) {
      ADD_FAILURE() << "handshake failed";
    }
  }
  ~RawConnection() {
    if (fd >= 0) ::close(fd);
  }
  // A request as the client builds it, with this connection's nonces.
  std::string Frame(uint64_t seq, const std::string& fn, const std::string& body) const {
    return rpc::wire::RequestFrame(key, nc, ns, seq, fn, body);
  }
  // The status byte of the answer, or -1 when the server closed instead.
  int Send(const std::string& frame, std::string* answer = nullptr) {
    if (!rpc::wire::SendAll(fd, frame, rpc::wire::DeadlineIn(5))) return -1;
    std::string payload;
    if (!rpc::wire::RecvFrame(fd, payload, rpc::wire::DeadlineIn(5)) || payload.empty()) return -1;
    if (answer) *answer = payload.substr(1);
    return static_cast<uint8_t>(payload[0]);
  }
  // Whether the server ended the connection within `limit`; any answer bytes
  // before the end are kept in `answer`.
  bool ClosedWithin(milliseconds limit, std::string* answer = nullptr) {
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
      auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return false;
      char buf[256];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
      if (n > 0) {
        if (!answer)
          ADD_FAILURE() << "the server answered an incomplete frame";
        else
          answer->append(buf, static_cast<size_t>(n));
      }
    }
  }
};

}  // namespace

TEST(RpcPortMapping, LowSixteenBitsOnBothSides) {
  EXPECT_EQ(rpc::TcpPort(70000), 4464);
  EXPECT_EQ(rpc::TcpPort(80000), 14464);
  EXPECT_EQ(rpc::TcpPort(30000), 30000);
  EXPECT_EQ(rpc::TcpPort(65536), 0);
  EXPECT_EQ(rpc::TcpPort(0), 0);
}

// A frame length is only a claim until the bytes arrive: reading a frame that
// announces hundreds of megabytes and then ends holds no more memory than
// what came.
TEST(RpcWire, AnnouncedLengthReservesNoMemoryByItself) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string frame;
  rpc::wire::PutU32(frame, 400u * 1024u * 1024u);
  frame += "only a few bytes";
  ASSERT_TRUE(rpc::wire::SendAll(sv[1], frame, rpc::wire::DeadlineIn(5)));
  ::close(sv[1]);
  std::string payload;
  EXPECT_FALSE(rpc::wire::RecvFrame(sv[0], payload, rpc::wire::DeadlineIn(5)));
  EXPECT_LT(payload.capacity(), 1024u * 1024u);
  ::close(sv[0]);

  // Frames that do arrive whole are read whole, across many reads.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string body(5 * 1024 * 1024 + 3, 'b');
  body[0] = 'a';
  body.back() = 'z';
  std::thread writer([&] {
    std::string f;
    rpc::wire::PutU32(f, static_cast<uint32_t>(body.size()));
    rpc::wire::SendAll(sv[1], f + body, rpc::wire::DeadlineIn(10));
  });
  EXPECT_TRUE(rpc::wire::RecvFrame(sv[0], payload, rpc::wire::DeadlineIn(10)));
  writer.join();
  EXPECT_EQ(payload, body);
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST_F(RpcTransport, AnswersAndKeepsTheSecretPrivate) {
  rpc::rpc_client client("127.0.0.1", port);
  EXPECT_EQ(Call(client, "echo", "héllo\n{\"x\":1}"), "héllo\n{\"x\":1}");
  EXPECT_EQ(Call(client, "echo", ""), "");
  std::string big(3 * 1024 * 1024, 'z');
  EXPECT_EQ(Call(client, "echo", big), big);
  EXPECT_EQ(Call(client, "silent", "x"), "");  // a handler that sets nothing answers empty text

  RPC_COMMON_RETURN ret;
  ASSERT_TRUE(RPC_COMMON_RETURN::Parse(Call(client, "nope", "x"), ret));
  EXPECT_EQ(ret.code, -1);

  struct stat st {};
  ASSERT_EQ(::stat(rpc::wire::KeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

// A secret file that someone made readable by others is made private again
// when it is read, and its secret is kept.
using RpcKeyFile = rpctest::RpcTest;
TEST_F(RpcKeyFile, ALoosenedSecretFileIsMadePrivateAgain) {
  for (mode_t loose : {0644, 0640, 0604, 0660, 0666}) {
    SCOPED_TRACE(loose);
    testsupport::RuntimeDir fresh;  // a file this process has not read yet
    const std::string path = rpc::wire::KeyPath();
    const std::string secret(32, static_cast<char>(0x5A));
    testsupport::WriteAll(path, secret);
    ASSERT_EQ(::chmod(path.c_str(), loose), 0);
    auto key = rpc::wire::LoadKey();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(std::string(key->begin(), key->end()), secret);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(RpcTransport, OneClientFromEightThreadsGetsEveryAnswerRight) {
  rpc::rpc_client client("127.0.0.1", port);
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string text = std::string("t").append(std::to_string(t)).append("-").append(std::to_string(i));
        text.append(static_cast<size_t>(i * 37 % 5000), 'x');
        rpc::rpc_request req(text);
        rpc::rpc_response resp;
        if (!client.invoke("echo", req, resp, 10) || resp.getContent() != text) ++wrong;
        ++done;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(done.load(), 1600);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RpcTransport, SlowHandlerDoesNotStallOthers) {
  rpc::rpc_client client("127.0.0.1", port);
  std::thread slow([&] { EXPECT_EQ(Call(client, "sleep", "1500"), "slept"); });
  std::this_thread::sleep_for(milliseconds(100));
  auto t0 = steady_clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Call(client, "echo", "quick"), "quick");
  EXPECT_LT(steady_clock::now() - t0, milliseconds(1000));
  slow.join();
}

TEST_F(RpcTransport, ThrowingHandlerAnswersMinusOneAndServerGoesOn) {
  rpc::rpc_client client("127.0.0.1", port);
  for (int i = 0; i < 3; ++i) {
    RPC_COMMON_RETURN ret;
    std::string text = Call(client, "throw", "");
    ASSERT_TRUE(RPC_COMMON_RETURN::Parse(text, ret)) << text;
    EXPECT_EQ(ret.code, -1);
    EXPECT_NE(text.find("disk on fire"), std::string::npos);
    EXPECT_EQ(Call(client, "echo", "still here"), "still here");
  }
  EXPECT_NE(AllLogs().find("disk on fire"), std::string::npos);
}

TEST_F(RpcTransport, AbsentPeerAndTimeOutGiveEmptyAnswerInTime) {
  int absent = testsupport::FreeLoopbackPort();
  rpc::rpc_client nobody("127.0.0.1", absent);
  auto t0 = steady_clock::now();
  EXPECT_EQ(Call(nobody, "echo", "x", 2), "<failed>");
  EXPECT_LT(steady_clock::now() - t0, seconds(2));

  rpc::rpc_client client("127.0.0.1", port);
  t0 = steady_clock::now();
  EXPECT_EQ(Call(client, "sleep", "2500", 1), "<failed>");
  auto took = steady_clock::now() - t0;
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, milliseconds(2000));
  // The late answer must not turn up as the answer of the next call.
  EXPECT_EQ(Call(client, "echo", "next"), "next");

  // No limit at 0 or below: a handler slower than a second is waited for.
  auto slowCall = [&](int timeout) {
    return std::async(std::launch::async, [&, timeout] { return Call(client, "sleep", "1200", timeout); });
  };
  auto zero = slowCall(0), negative = slowCall(-1);
  EXPECT_EQ(zero.get(), "slept");
  EXPECT_EQ(negative.get(), "slept");
}

// Only a head that proves the secret gets its body read: a peer without it
// that announces the largest body and streams is refused after the head, and
// what it sends after that is never taken in.
TEST_F(RpcTransport, PeerWithoutTheSecretIsCutOffAfterTheHead) {
  RawConnection peer(port);
  rpc::wire::Tag forged{};
  forged.fill(0x5A);
  std::string start = rpc::wire::RequestHead(forged, "echo", rpc::kMaxFrameBytes);
  ASSERT_TRUE(rpc::wire::SendAll(peer.fd, start, rpc::wire::DeadlineIn(5)));
  // Keep streaming: the server must end the connection long before 64 MiB went.
  std::string chunk(1024 * 1024, 'x');
  size_t sent = 0;
  const auto t0 = steady_clock::now();
  while (sent < 64u * 1024 * 1024 && rpc::wire::SendAll(peer.fd, chunk, rpc::wire::DeadlineIn(2))) sent += chunk.size();
  EXPECT_LT(sent, 16u * 1024 * 1024);
  EXPECT_LT(steady_clock::now() - t0, seconds(3));

  // Heads that cannot be heads are refused as soon as their name length shows.
  for (const char* bad : {"\x00\x00", "\x01\x00"}) {
    RawConnection c(port);
    ASSERT_TRUE(rpc::wire::SendAll(c.fd, std::string(bad, 2), rpc::wire::DeadlineIn(5)));
    std::string answer;
    EXPECT_TRUE(c.ClosedWithin(seconds(2), &answer));
    EXPECT_EQ(answer, rpc::wire::ResponseFrame(rpc::wire::kStatusRefused, ""));
  }
  rpc::rpc_client client("127.0.0.1", port);
  EXPECT_EQ(Call(client, "echo", "still serving"), "still serving");
}

TEST_F(RpcTransport, FramesWithoutTheSecretAreRefused) {
  auto key = rpc::wire::LoadKey();
  ASSERT_TRUE(key);
  rpc::wire::Key other = *key;
  other[0] ^= 1;
  auto withHeadTag = [](const rpc::wire::Tag& t, const RawConnection& c) {
    std::string body = "x";
    rpc::wire::Tag bt = rpc::wire::BodyTag(c.key, c.nc, c.ns, 0, body);
    return rpc::wire::RequestHead(t, "echo", 1) + body +
           std::string(reinterpret_cast<const char*>(bt.data()), bt.size());
  };
  struct Case {
    const char* what;
    std::function<std::string(const RawConnection&)> frame;
  } cases[] = {
      {"no tag", [&](const RawConnection& c) { return withHeadTag(rpc::wire::Tag{}, c); }},
      {"another key",
       [&](const RawConnection& c) { return rpc::wire::RequestFrame(other, c.nc, c.ns, 0, "echo", "x"); }},
      {"the raw secret",
       [&](const RawConnection& c) {
         rpc::wire::Tag t{};
         std::copy(key->begin(), key->end(), t.begin());
         return withHeadTag(t, c);
       }},
      {"replayed sequence", [&](const RawConnection& c) { return c.Frame(1, "echo", "x"); }},
      {"body changed after its head",
       [&](const RawConnection& c) {
         std::string f = c.Frame(0, "echo", "x");
         f[f.size() - rpc::wire::kTagBytes - 1] = 'y';
         return f;
       }},
  };
  for (const auto& c : cases) {
    RawConnection conn(port);
    EXPECT_EQ(conn.Send(c.frame(conn)), rpc::wire::kStatusRefused) << c.what;
    // and the connection is closed afterwards
    EXPECT_EQ(conn.Send(conn.Frame(1, "echo", "x")), -1) << c.what;
  }
  // The same frame with the right tags is answered, and so is the next one.
  RawConnection good(port);
  std::string answer;
  EXPECT_EQ(good.Send(good.Frame(0, "echo", "x"), &answer), rpc::wire::kStatusAnswer);
  EXPECT_EQ(answer, "x");
  EXPECT_EQ(good.Send(good.Frame(1, "echo", "y"), &answer), rpc::wire::kStatusAnswer);
  EXPECT_EQ(answer, "y");
  EXPECT_NE(AllLogs().find("refused"), std::string::npos);
}

TEST_F(RpcTransport, ClientDoesNotTalkToServerWithoutTheSecret) {
  // A server started with another user's secret: the client stops at its hello.
  server->stop();
  rpctest::RuntimeDir other_user;
  rpc::rpc_server foreign("127.0.0.1", port);
  foreign.bindService(service, "");
  foreign.start();
  rpc::rpc_client client("127.0.0.1", port);
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(Call(client, "echo", "x", 2), "<failed>");
  foreign.stop();
}

TEST_F(RpcTransport, BindFailuresThrowAndStoppedServerFreesPortAtOnce) {
  rpc::rpc_service other;
  rpc::rpc_server taken("127.0.0.1", port);
  taken.bindService(other, "");
  EXPECT_THROW(taken.start(), std::runtime_error);
  rpc::rpc_server zero("127.0.0.1", 65536);
  zero.bindService(other, "");
  EXPECT_THROW(zero.start(), std::runtime_error);

  // Leave a connection behind, then rebuild the server on the same port.
  rpc::rpc_client client("127.0.0.1", port);
  EXPECT_EQ(Call(client, "echo", "a"), "a");
  server.reset();
  EXPECT_EQ(Call(client, "echo", "b", 2), "<failed>");
  server = std::make_unique<rpc::rpc_server>("127.0.0.1", port);
  server->bindService(service, "");
  ASSERT_NO_THROW(server->start());
  EXPECT_EQ(Call(client, "echo", "c"), "c");
}

TEST_F(RpcTransport, StopWaitsForRunningHandlers) {
  std::atomic<bool> started{false}, finished{false};
  service.regFunction("long", [&](const rpc::rpc_request&, rpc::rpc_response& r) {
    started = true;
    std::this_thread::sleep_for(milliseconds(500));
    finished = true;
    r.setContent("done");
  });
  rpc::rpc_client client("127.0.0.1", port);
  std::thread caller([&] { Call(client, "long", "", 5); });
  // Stop only once the handler runs, however slowly the call got there.
  const auto limit = steady_clock::now() + seconds(5);
  while (!started && steady_clock::now() < limit) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(started.load());
  server->stop();
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(server->running());
  caller.join();
}

namespace {

// Between requests the server takes whatever has come in one read: bytes of
// the next requests that came with it are served in order, each checked
// against its own tag, and a request whose head comes in pieces is read
// whole.
TEST_F(RpcTransport, RequestsSentTogetherAreEachAnsweredInOrderAndChecked) {
  RawConnection raw(port);
  std::string answer;
  ASSERT_EQ(raw.Send(raw.Frame(0, "echo", "first"), &answer), rpc::wire::kStatusAnswer);
  EXPECT_EQ(answer, "first");

  const std::string large(6000, 'L');  // larger than one read between requests
  ASSERT_TRUE(rpc::wire::SendAll(raw.fd,
                                 raw.Frame(1, "echo", "a") + raw.Frame(2, "echo", large) + raw.Frame(3, "echo", "c"),
                                 rpc::wire::DeadlineIn(5)));
  for (const std::string& want : {std::string("a"), large, std::string("c")}) {
    std::string payload;
    ASSERT_TRUE(rpc::wire::RecvFrame(raw.fd, payload, rpc::wire::DeadlineIn(5)));
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(static_cast<uint8_t>(payload[0]), rpc::wire::kStatusAnswer);
    EXPECT_EQ(payload.substr(1), want);
  }

  // A head that arrives a few bytes at a time.
  const std::string split = raw.Frame(4, "echo", "split");
  ASSERT_TRUE(rpc::wire::SendAll(raw.fd, split.substr(0, 3), rpc::wire::DeadlineIn(5)));
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(raw.Send(split.substr(3), &answer), rpc::wire::kStatusAnswer);
  EXPECT_EQ(answer, "split");

  // A good request and one with a wrong sequence number in one write: the
  // first is answered, the second refused, and the connection ends.
  ASSERT_TRUE(rpc::wire::SendAll(raw.fd, raw.Frame(5, "echo", "good") + raw.Frame(9, "echo", "forged"),
                                 rpc::wire::DeadlineIn(5)));
  std::string payload;
  ASSERT_TRUE(rpc::wire::RecvFrame(raw.fd, payload, rpc::wire::DeadlineIn(5)));
  EXPECT_EQ(payload.substr(1), "good");
  ASSERT_TRUE(rpc::wire::RecvFrame(raw.fd, payload, rpc::wire::DeadlineIn(5)));
  ASSERT_FALSE(payload.empty());
  EXPECT_EQ(static_cast<uint8_t>(payload[0]), rpc::wire::kStatusRefused);
  EXPECT_TRUE(raw.ClosedWithin(seconds(5)));
}

// The frame tags are HMAC-SHA256 of their message under the key given,
// whichever key the same thread (or another) used before, for messages that
// end on either side of SHA-256's block boundaries (the message with the
// body's prefix of 57 bytes) and for a long one.
TEST(RpcWireTags, AreHmacSha256UnderTheKeyGivenEachTime) {
  rpc::wire::Key a{}, b{};
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i);
    b[i] = static_cast<uint8_t>(255 - i);
  }
  rpc::wire::Nonce nc{}, ns{};
  nc.fill(7);
  ns.fill(9);
  auto expected = [&](const rpc::wire::Key& key, uint64_t seq, const std::string& body) {
    std::string msg = "corvanta-rpc body";
    msg.append(reinterpret_cast<const char*>(nc.data()), nc.size());
    msg.append(reinterpret_cast<const char*>(ns.data()), ns.size());
    for (int shift = 56; shift >= 0; shift -= 8) msg += static_cast<char>((seq >> shift) & 0xFF);
    msg += body;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
         msg.size(), out, &len);
    rpc::wire::Tag t{};
    std::memcpy(t.data(), out, t.size());
    return t;
  };
  auto check = [&] {
    uint64_t seq = 0;
    for (size_t size : {0, 1, 6, 7, 8, 63, 64, 70, 71, 72, 127, 128, 135, 4096 + 5}) {
      std::string body(size, 'x');
      for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
      for (const rpc::wire::Key* key : {&a, &b, &a, &a, &b}) {
        EXPECT_EQ(rpc::wire::BodyTag(*key, nc, ns, seq, body), expected(*key, seq, body)) << size << " " << seq;
        ++seq;
      }
    }
  };
  check();
  std::thread(check).join();
  EXPECT_NE(rpc::wire::BodyTag(a, nc, ns, 0, "{}"), rpc::wire::BodyTag(b, nc, ns, 0, "{}"));
}

}  // namespace
