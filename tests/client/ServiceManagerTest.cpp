// Ending the service programs an earlier run left: only this user's
// processes of the service programs in this program's folder and with this
// program home are ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "HomeTest.h"
#include "ServiceManager.h"

namespace {

// Runs copies of sleep under chosen names, folders and CORVANTA_HOME values, then checks which of
// them ServiceManager finds and ends. Start records each pid, Alive polls it without blocking, and
// TearDown kills and reaps what is left.
class ServiceManagerTest : public testsupport::HomeTest {
 protected:
  // Starts `folder`/`name` (a copy of sleep) with CORVANTA_HOME = `home`.
  pid_t Start(const std::string& folder, const std::string& name, const std::string& homeDir) {
    const std::string exe = folder + name;
    // Several children may share one program file; copy_file would throw on a target that exists.
    if (!std::filesystem::exists(exe)) std::filesystem::copy_file("/bin/sleep", exe);
    pid_t pid = fork();
    if (pid == 0) {
      // Set after the fork, so the test's own environment keeps its home.
      setenv("CORVANTA_HOME", homeDir.c_str(), 1);
      execl(exe.c_str(), name.c_str(), "600", static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit skips the exit handlers and buffered output inherited
      // from the test process.
      _exit(127);
    }
    children.push_back(pid);
    return pid;
  }
  // waitpid gives 0 while the child runs, its pid on the call that reaps it and -1 after that, so
  // an ended child never counts as alive.
  bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
  void TearDown() override {
    for (pid_t p : children) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  static bool Has(const std::vector<pid_t>& v, pid_t p) { return std::find(v.begin(), v.end(), p) != v.end(); }

  std::vector<pid_t> children;
};

}  // namespace

TEST_F(ServiceManagerTest, EndsOnlyTheServicesOfThisFolderAndHome) {
  testsupport::TempEnvDir binA("CORVANTA_TEST_BIN_A", "corvanta-bin-", true);
  testsupport::TempEnvDir binB("CORVANTA_TEST_BIN_B", "corvanta-bin-", true);
  testsupport::TempEnvDir otherHome("CORVANTA_TEST_HOME_B", "corvanta-home-", true);
  const pid_t ours1 = Start(binA.path(), "Keeperd", home.path());
  const pid_t ours2 = Start(binA.path(), "Keeperd", home.path());  // a duplicate goes too
  const pid_t ours3 = Start(binA.path(), "Shuttled", home.path());
  // The three bystanders each miss one condition: the home here, then the folder, then the name,
  // which only begins like a service's.
  const pid_t otherHomeSvc = Start(binA.path(), "Ledgerd", otherHome.path());
  const pid_t otherFolder = Start(binB.path(), "Ledgerd", home.path());
  const pid_t notAService = Start(binA.path(), "Keeperd-tool", home.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // exec done

  auto found = ServiceManager::FindOurServices(binA.path());
  EXPECT_TRUE(Has(found, ours1) && Has(found, ours2) && Has(found, ours3));
  EXPECT_FALSE(Has(found, otherHomeSvc) || Has(found, otherFolder) || Has(found, notAService));

  ServiceManager::KillServices(binA.path());
  // Alive does not wait, so the ended children get a moment to exit first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Alive(ours1));
  EXPECT_FALSE(Alive(ours2));
  EXPECT_FALSE(Alive(ours3));
  EXPECT_TRUE(Alive(otherHomeSvc));
  EXPECT_TRUE(Alive(otherFolder));
  EXPECT_TRUE(Alive(notAService));
  EXPECT_NE(AllLogs().find("结束进程【"), std::string::npos);
}
