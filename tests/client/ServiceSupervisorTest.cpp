// The supervisor's rules in this process, on small stand-in programs named
// like the services (copies of cat: they run until their standard input
// ends, as the services do): the input pipe is held, a first death is
// restarted, a second death within 120 s is given up, a later one restarted,
// a program that cannot start is given up on its next death, KillAll
// ends every child, SIGKILL for one that ignores the stop, and a service
// that takes the hand-over call and never answers counts as dead within a
// few seconds and holds up nothing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "AppGlobals.h"
#include "ChildProcess.h"
#include "HomeTest.h"
#include "RPC_Caller.h"
#include "ServiceManager.h"
#include "kernel/Message.h"
#include "rpc/rpc.h"

using namespace std::chrono_literals;

namespace {

std::vector<std::pair<UINT, WPARAM>> g_posted;

// A port that takes connections (the kernel completes them) and never says a
// word: what a stuck service looks like from outside.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

LRESULT RecordProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg >= 1024) g_posted.emplace_back(msg, wParam);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class ServiceSupervisorTest : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    for (const auto& s : kServiceTable) std::filesystem::copy_file("/bin/cat", bin.path() + s.executable);
    sm.SetProgramFolder(bin.path());
    sm.SetClock([this] { return now; });
    sm.SetKillWait(1500ms);
    // The controller and the explorer, as windows that record what they get.
    controller = CreateWindowWithProc(&RecordProc, 0, L"controller", 0, 0, 0, 0, 10, 10, nullptr, nullptr);
    explorer = CreateWindowWithProc(&RecordProc, 0, L"explorer", 0, 0, 0, 0, 10, 10, nullptr, nullptr);
    GetWindowRegistry().Register(APP_WND_MAIN_DLG, controller);
    GetWindowRegistry().Register(APP_WND_EXPLORER, explorer);
    g_posted.clear();
  }
  void TearDown() override {
    sm.KillAllIn(bin.path());
    GetWindowRegistry().Unregister(APP_WND_MAIN_DLG, controller);
    GetWindowRegistry().Unregister(APP_WND_EXPLORER, explorer);
    DestroyWindow(controller);
    DestroyWindow(explorer);
  }
  std::vector<std::pair<UINT, WPARAM>> Posted() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    auto out = g_posted;
    g_posted.clear();
    return out;
  }
  void KillAndReap(int index) {
    const pid_t pid = sm.ServicePid(index);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    for (int i = 0; i < 200 && testsupport::ProcessAlive(pid); ++i) std::this_thread::sleep_for(10ms);
  }

  testsupport::TempEnvDir bin{"CORVANTA_TEST_SERVICE_BIN", "corvanta-svc-", true};
  ServiceManager sm;
  int64_t now = 1000000;
  HWND controller = nullptr;
  HWND explorer = nullptr;
};

}  // namespace

TEST_F(ServiceSupervisorTest, ChildrenKeepRunningOnTheHeldInputAndKillAllEndsEachOfThem) {
  // One that ignores both the end of its input and SIGTERM.
  std::filesystem::remove(bin.path() + "Draftwatch");
  {
    std::ofstream script(bin.path() + "Draftwatch");
    script << "#!/bin/sh\ntrap '' TERM\nexec 0</dev/null\nwhile :; do sleep 0.05; done\n";
  }
  std::filesystem::permissions(bin.path() + "Draftwatch", std::filesystem::perms::owner_all);
  // A process of the same program that is not ours (another home).
  testsupport::TempEnvDir otherHome("CORVANTA_TEST_OTHER_HOME", "corvanta-home-", true);
  setenv("CORVANTA_HOME", otherHome.path().c_str(), 1);
  testsupport::ChildProcess foreign({bin.path() + "Keeperd"});
  setenv("CORVANTA_HOME", home.path().c_str(), 1);

  sm.StartAll();
  std::vector<pid_t> pids;
  for (int i = 0; i < kServiceCount; ++i) {
    pids.push_back(sm.ServicePid(i));
    EXPECT_GT(pids.back(), 0) << i;
    EXPECT_EQ(sm.StartTime(i), 0) << i;
  }
  std::this_thread::sleep_for(300ms);
  for (pid_t p : pids) EXPECT_TRUE(testsupport::ProcessAlive(p)) << p;  // their input stays open
  // A second StartAll starts nothing new.
  sm.StartAll();
  for (int i = 0; i < kServiceCount; ++i) EXPECT_EQ(sm.ServicePid(i), pids[i]);

  const auto begin = std::chrono::steady_clock::now();
  sm.KillAllIn(bin.path());
  const auto took = std::chrono::steady_clock::now() - begin;
  for (pid_t p : pids) EXPECT_FALSE(testsupport::ProcessAlive(p)) << p;
  EXPECT_TRUE(foreign.running());
  EXPECT_TRUE(testsupport::ProcessAlive(foreign.pid()));
  EXPECT_LT(took, 6s);
  EXPECT_TRUE(sm.IsStopping());
  // Only while not stopping: a second KillAll does nothing.
  sm.KillAllIn(bin.path());
  EXPECT_NE(AllLogs().find("finished to exit all service"), std::string::npos);
}

TEST_F(ServiceSupervisorTest, AFirstDeathIsRestartedASecondWithin120SecondsIsGivenUp) {
  sm.StartAll();
  sm.SetTransferServiceReady(true);
  Posted();

  // Database service: dies, restarted at `now`; dies 119 s later, given up.
  const pid_t first = sm.ServicePid(SERVICE_DATABASE);
  KillAndReap(SERVICE_DATABASE);
  sm.MonitorRound();
  EXPECT_EQ(sm.StartTime(SERVICE_DATABASE), now);
  EXPECT_GT(sm.ServicePid(SERVICE_DATABASE), 0);
  EXPECT_NE(sm.ServicePid(SERVICE_DATABASE), first);
  KillAndReap(SERVICE_DATABASE);
  now += 119;
  sm.MonitorRound();
  EXPECT_EQ(sm.StartTime(SERVICE_DATABASE), -1);
  EXPECT_EQ(sm.ServicePid(SERVICE_DATABASE), -1);
  EXPECT_EQ(Posted(), (std::vector<std::pair<UINT, WPARAM>>{{WM_UM_SERVICE_UNRECOVERABLE, SERVICE_DATABASE}}));
  EXPECT_NE(AllLogs().find("服务【Ledgerd】出现严重崩溃，无法通过重启恢复！"), std::string::npos);
  // Given up stays given up.
  now += 1000;
  sm.MonitorRound();
  EXPECT_EQ(sm.StartTime(SERVICE_DATABASE), -1);

  // Transfer service: its death clears the ready flag; dying 120 s after the
  // restart is a restart again.
  KillAndReap(SERVICE_TRANSFER);
  sm.MonitorRound();
  EXPECT_FALSE(sm.IsTransferServiceReady());
  const int64_t restarted = now;
  EXPECT_EQ(sm.StartTime(SERVICE_TRANSFER), restarted);
  KillAndReap(SERVICE_TRANSFER);
  now += 120;
  sm.MonitorRound();
  EXPECT_EQ(sm.StartTime(SERVICE_TRANSFER), now);
  EXPECT_GT(sm.ServicePid(SERVICE_TRANSFER), 0);

  // Online-edit service: the explorer hears of the restart before it and of
  // the start after it.
  Posted();
  KillAndReap(SERVICE_ONLINE_EDIT);
  sm.MonitorRound();
  EXPECT_EQ(Posted(), (std::vector<std::pair<UINT, WPARAM>>{{WM_UM_EDIT_SERVICE_RESTARTING, 4},
                                                            {WM_UM_EDIT_SERVICE_STARTED, 1}}));

  // A program that cannot be started counts as restarted, and its next death
  // gives it up.
  std::filesystem::remove(bin.path() + "Bulletind");
  KillAndReap(SERVICE_MESSAGE);
  sm.MonitorRound();
  EXPECT_EQ(sm.StartTime(SERVICE_MESSAGE), now);
  EXPECT_EQ(sm.ServicePid(SERVICE_MESSAGE), -1);
  EXPECT_NE(AllLogs().find("启动服务【Bulletind】失败:"), std::string::npos);
  now += 2;
  sm.MonitorRound();
  EXPECT_EQ(sm.StartTime(SERVICE_MESSAGE), -1);

  // StartAll starts the given-up services again and forgets the restarts.
  std::filesystem::copy_file("/bin/cat", bin.path() + "Bulletind");
  sm.StartAll();
  for (int i = 0; i < kServiceCount; ++i) {
    EXPECT_EQ(sm.StartTime(i), 0) << i;
    EXPECT_GT(sm.ServicePid(i), 0) << i;
  }
}

TEST_F(ServiceSupervisorTest, TheMonitorThreadRestartsWithinItsPeriodAndEndsWithKillAll) {
  sm.SetClock(nullptr);
  sm.SetMonitorPeriod(100ms);
  sm.StartAll();
  sm.StartMonitor();
  const pid_t first = sm.ServicePid(SERVICE_DAEMON);
  KillAndReap(SERVICE_DAEMON);
  pid_t second = -1;
  for (int i = 0; i < 200; ++i) {
    second = sm.ServicePid(SERVICE_DAEMON);
    if (second > 0 && second != first) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(second, first);
  EXPECT_TRUE(testsupport::ProcessAlive(second));
  EXPECT_EQ(ServiceManager::DisplayName(0), L"常用服务进程");
  EXPECT_EQ(ServiceManager::DisplayName(5), L"扩展服务进程");
  EXPECT_EQ(ServiceManager::DisplayName(6), L"服务不存在");
  sm.KillAllIn(bin.path());
  EXPECT_FALSE(testsupport::ProcessAlive(second));
  std::this_thread::sleep_for(300ms);  // the monitor has ended: nothing comes back
  EXPECT_EQ(sm.ServicePid(SERVICE_DAEMON), -1);
}

TEST_F(ServiceSupervisorTest, AServiceThatNeverAnswersTheHandOverIsTreatedAsDead) {
  rpc::rpc_init init;
  SilentPort silent;
  ASSERT_GT(silent.port(), 0);
  sm.StartAll();
  Posted();
  // Nothing listens yet (as right after a start): no harm done.
  GetDaemonCaller().connect(testsupport::FreeLoopbackPort());
  const pid_t first = sm.ServicePid(SERVICE_DAEMON);
  EXPECT_TRUE(sm.InitClientContext(SERVICE_DAEMON));
  EXPECT_EQ(sm.ServicePid(SERVICE_DAEMON), first);

  // Stuck: ended within a few seconds, then restarted once as after a death.
  GetDaemonCaller().connect(silent.port());
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(sm.InitClientContext(SERVICE_DAEMON));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 6s);
  EXPECT_FALSE(testsupport::ProcessAlive(first));
  EXPECT_EQ(sm.ServicePid(SERVICE_DAEMON), -1);
  sm.MonitorRound();  // restarted, and its hand-over is stuck again
  EXPECT_EQ(sm.StartTime(SERVICE_DAEMON), now);
  EXPECT_EQ(sm.ServicePid(SERVICE_DAEMON), -1);
  now += 5;
  sm.MonitorRound();
  EXPECT_EQ(sm.StartTime(SERVICE_DAEMON), -1);
  EXPECT_EQ(Posted(), (std::vector<std::pair<UINT, WPARAM>>{{WM_UM_SERVICE_UNRECOVERABLE, SERVICE_DAEMON}}));
  // The others were left alone.
  EXPECT_GT(sm.ServicePid(SERVICE_DATABASE), 0);

  // The monitor thread stuck in a hand-over does not hold KillAll up.
  sm.StartAll();
  sm.SetMonitorPeriod(50ms);
  sm.StartMonitor();
  KillAndReap(SERVICE_DAEMON);
  std::this_thread::sleep_for(500ms);  // restarted, its hand-over waiting
  begin = std::chrono::steady_clock::now();
  sm.KillAllIn(bin.path());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 6s);
  GetDaemonCaller().connect(testsupport::FreeLoopbackPort());
}

// Only a hand-over that ran into its time limit makes a service stuck: one
// that is refused or gets any answer, good or bad, leaves the child alone.
// The peer is a real RPC server standing in for the daemon's port.
TEST_F(ServiceSupervisorTest, OnlyATimedOutHandOverCountsAsStuck) {
  rpc::rpc_init init;
  std::mutex mu;
  std::condition_variable released;
  bool release = false;
  std::string answer;
  rpc::rpc_service service;
  service.regFunction("invoke", [&](const rpc::rpc_request&, rpc::rpc_response& resp) {
    std::unique_lock<std::mutex> lk(mu);
    if (answer == "never") released.wait(lk, [&] { return release; });
    resp.setContent(answer);
  });
  const int port = testsupport::FreeLoopbackPort();
  rpc::rpc_server server("127.0.0.1", port);
  server.bindService(service, "");
  server.start();
  GetDaemonCaller().connect(port);
  sm.StartAll();

  struct Case {
    const char* name;
    const char* answer;
    bool otherSecret;
    bool stuck;
  } cases[] = {
      {"answered", "{\"code\":0,\"data\":null}\n", false, false},
      {"service code", "{\"code\":-1,\"msg\":\"not logged in\"}\n", false, false},
      {"malformed answer", "<html>", false, false},
      {"empty answer", "", false, false},
      {"refused: the peer holds another secret", "{\"code\":0}", true, false},
      {"never answers", "never", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lk(mu);
      answer = c.answer;
    }
    const pid_t before = sm.ServicePid(SERVICE_DAEMON);
    ASSERT_GT(before, 0);
    bool handedOver;
    if (c.otherSecret) {
      testsupport::TempEnvDir otherRuntime("XDG_RUNTIME_DIR", "corvanta-other-run-", false);
      handedOver = sm.InitClientContext(SERVICE_DAEMON);
    } else {
      handedOver = sm.InitClientContext(SERVICE_DAEMON);
    }
    EXPECT_EQ(handedOver, !c.stuck);
    EXPECT_EQ(testsupport::ProcessAlive(before), !c.stuck);
    EXPECT_EQ(sm.ServicePid(SERVICE_DAEMON), c.stuck ? -1 : before);
  }
  {
    std::lock_guard<std::mutex> lk(mu);
    release = true;
  }
  released.notify_all();
  server.stop();
  GetDaemonCaller().connect(testsupport::FreeLoopbackPort());
}
