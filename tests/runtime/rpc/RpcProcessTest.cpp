// Real programs on loopback: rpc-test-server starts its server the way the
// services do, rpc-call calls it from outside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RpcTestEnv.h"
#include "ServicePortMgr.h"
#include "rpc/rpc.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace {

// Runs the server and the caller as separate child processes, so that port choice, its publication
// in config.ini and the shared secret are exercised between real programs. A test starts
// rpc-test-server, learns from its PORT line which port it got, then runs rpc-call against that
// port and compares exit code and output. Closing a server's standard input is what tells it to
// end, so that comes before the wait for exit code 0.
class RpcProcess : public rpctest::RpcTest {
 protected:
  // Starts a server for `section` and returns the port it printed (0 on failure).
  int StartServer(std::unique_ptr<ChildProcess>& child, const std::string& section, int default_port) {
    child = std::make_unique<ChildProcess>(
        std::vector<std::string>{BinPath("rpc-test-server"), section, std::to_string(default_port)});
    return ReadPort(*child);
  }
  static int ReadPort(ChildProcess& child) {
    std::string line;
    if (!child.ReadLine(line, seconds(20)) || line.rfind("PORT ", 0) != 0) return 0;
    // Skips the five characters of "PORT ", so "PORT 30001" gives 30001.
    return std::atoi(line.c_str() + 5);
  }

  // Runs rpc-call; its exit code, and its output in `out`.
  static int RpcCall(const std::vector<std::string>& args, std::string& out, const std::string& stdin_text = "") {
    std::vector<std::string> argv{BinPath("rpc-call")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess call(argv);
    if (!stdin_text.empty()) call.WriteStdin(stdin_text);
    // Closed even when nothing was written, so a caller reading its text from standard input meets
    // the end instead of waiting.
    call.CloseStdin();
    out.clear();
    std::string line;
    // A flag rather than a test for empty output: the lines "" and "a" must give "\na", with the
    // leading blank line kept.
    bool first = true;
    while (call.ReadLine(line, seconds(70))) {
      if (!first) out += "\n";
      out += line;
      first = false;
    }
    return call.Wait(seconds(70));
  }
};

// A listener that keeps a port taken while it lives.
struct PortHolder {
  int fd = -1;
  explicit PortHolder(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(rpc::TcpPort(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure fd goes back to -1, which tells the test that the port is not held.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~PortHolder() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

TEST_F(RpcProcess, TwoProgramsTakeNextPortsAndBothPublish) {
  // Both sections start on the same port, which someone else holds.
  int base = 0;
  std::unique_ptr<PortHolder> holder;
  for (int tries = 0; tries < 20 && !holder; ++tries) {
    base = testsupport::FreeLoopbackPort();
    // Stays at 60000 or below so that the servers have higher TCP ports to move on to.
    if (base <= 0 || base > 60000) continue;
    holder = std::make_unique<PortHolder>(base);
    if (holder->fd < 0) holder.reset();
  }
  ASSERT_TRUE(holder);
  // The "#" in the address and the ";" in the filter look like comment starts; the comparison
  // below shows that publishing a port leaves them whole.
  const std::string settings = "[common]\nserver=https://files.example/a#b\nfilter=*.tmp;*.bak\n\n";
  testsupport::WriteAll(home.file("config.ini"), settings + "[Alpha]\nport=" + std::to_string(base) +
                                                     "\n[Beta]\n; beta's port\nport=" + std::to_string(base) + "\n");

  std::unique_ptr<ChildProcess> a, b;
  a = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("rpc-test-server"), "Alpha", "1"});
  // Started before Alpha's port is read, so both may be searching for a port and rewriting
  // config.ini at the same time.
  b = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("rpc-test-server"), "Beta", "1"});
  int pa = ReadPort(*a), pb = ReadPort(*b);
  ASSERT_GT(pa, base);
  ASSERT_GT(pb, base);
  EXPECT_NE(pa, pb);

  // The fallback 0 can't pass for a published port, as pa is above base.
  EXPECT_EQ(ServicePortMgr::ReadPort("Alpha", 0), pa);
  EXPECT_EQ(ServicePortMgr::ReadPort("Beta", 0), pb);
  EXPECT_EQ(
      testsupport::ReadAll(home.file("config.ini")),
      settings + "[Alpha]\nport=" + std::to_string(pa) + "\n[Beta]\n; beta's port\nport=" + std::to_string(pb) + "\n");

  std::string out;
  EXPECT_EQ(RpcCall({std::to_string(pa), "echo", "to alpha"}, out), 0);
  EXPECT_EQ(out, "to alpha");
  EXPECT_EQ(RpcCall({std::to_string(pb), "invoke", "{\"data\":[1,2],\"func\":\"x\"}"}, out), 0);
  EXPECT_EQ(out, "{\"code\":0,\"data\":[1,2]}");

  a->CloseStdin();
  b->CloseStdin();
  EXPECT_EQ(a->Wait(seconds(10)), 0);
  EXPECT_EQ(b->Wait(seconds(10)), 0);
}

TEST_F(RpcProcess, PortsAboveSixtyFiveThousandWorkOnBothSides) {
  testsupport::WriteAll(home.file("config.ini"), "[common]\nx=1\n");
  // TCP keeps the low 16 bits, 70000 - 65536 = 4464 and 80000 - 65536 = 14464, while the full
  // number is what gets printed and published.
  for (int configured : {70000, 80000}) {
    std::unique_ptr<ChildProcess> server;
    std::string section = "Above" + std::to_string(configured);
    int port = StartServer(server, section, configured);
    ASSERT_GE(port, configured);  // the next port when the mapped one is taken
    EXPECT_EQ(ServicePortMgr::ReadPort(section, 0), port);
    std::string out;
    EXPECT_EQ(RpcCall({std::to_string(port), "echo", "hi"}, out), 0) << port;
    EXPECT_EQ(out, "hi");
    // The same TCP port reached through its plain number is the same server.
    EXPECT_EQ(RpcCall({std::to_string(rpc::TcpPort(port)), "echo", "low"}, out), 0);
    server->CloseStdin();
    EXPECT_EQ(server->Wait(seconds(10)), 0);
  }
}

TEST_F(RpcProcess, RpcCallFailsWithoutServerOrSecret) {
  std::string out;
  auto t0 = steady_clock::now();
  EXPECT_EQ(RpcCall({std::to_string(testsupport::FreeLoopbackPort()), "echo", "x"}, out), 1);
  EXPECT_LT(steady_clock::now() - t0, seconds(10));
  EXPECT_EQ(out, "");
  EXPECT_EQ(RpcCall({"65536", "echo", "x"}, out), 1);  // maps to TCP port 0
  // Exit code 2 marks a port that is no number, apart from 1 for a call that failed.
  EXPECT_EQ(RpcCall({"abc", "echo"}, out), 2);

  // A caller of another user (another runtime folder, another rpc.key).
  std::unique_ptr<ChildProcess> server;
  int port = StartServer(server, "Gamma", testsupport::FreeLoopbackPort());
  ASSERT_GT(port, 0);
  EXPECT_EQ(RpcCall({std::to_string(port), "echo", "mine"}, out), 0);
  // With "-" as the text, rpc-call sends what it reads from standard input.
  EXPECT_EQ(RpcCall({std::to_string(port), "echo", "-"}, out, "from stdin"), 0);
  EXPECT_EQ(out, "from stdin");
  {
    // Only callers started in this block see the other folder; the server runs on with the secret
    // it began with, and later calls succeed again.
    rpctest::RuntimeDir stranger;
    EXPECT_EQ(RpcCall({std::to_string(port), "echo", "theirs"}, out), 1);
  }
  // A throwing handler still produces an answer, so the exit code is 0 and the error shows only in
  // the text.
  EXPECT_EQ(RpcCall({std::to_string(port), "throw"}, out), 0);
  EXPECT_NE(out.find("\"code\":-1"), std::string::npos);
  EXPECT_EQ(RpcCall({std::to_string(port), "echo", "after"}, out), 0);
  EXPECT_EQ(out, "after");
  server->CloseStdin();
  EXPECT_EQ(server->Wait(seconds(10)), 0);
}
