// The test build of the interface program: the shipped program's entry, with
// the two answers a process test needs and the shipped program never takes
// from its environment:
//   CORVANTA_TEST_WEB_DOWNLOAD_ANSWER  "yes"/other answers the question
//       whether a web-started download may go ahead;
//   CORVANTA_INSTALLER_LAUNCHER        a program run in place of the
//       verified installer, with the installer's argument vector;
//   CORVANTA_TEST_RESTART_ONCE=1       the controller is asked to restart
//       the program (as a changed language or server address does) once
//       it runs, unless this start is itself a restart.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "CorvantaAppMain.h"
#include "ExplorerWiring.h"
#include "LogTools.h"
#include "SysHelp.h"
#include "Updator.h"

namespace {

// Asks the controller for a restart as soon as it is registered; joined
// before the program returns.
class RestartOnce {
 public:
  RestartOnce() {
    m_thread = std::thread([this] {
      while (!m_stop.load()) {
        if (HWND controller = GetWindowRegistry().Lookup(0)) {
          PostMessage(controller, WM_UM_RESTART_APP, 0, 0);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~RestartOnce() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<RestartOnce> restart;
  if (const char* once = std::getenv("CORVANTA_TEST_RESTART_ONCE"); once && std::strcmp(once, "1") == 0) {
    bool restarted = false;
    for (int i = 1; i < argc; ++i) restarted = restarted || std::strcmp(argv[i], "-Restart") == 0;
    if (!restarted) restart = std::make_unique<RestartOnce>();
  }
  if (const char* launcher = std::getenv("CORVANTA_INSTALLER_LAUNCHER"); launcher && *launcher) {
    const std::string program = launcher;
    CUpdator::SetLauncher([program](const std::vector<std::string>& args) {
      std::vector<std::string> run{program};
      run.insert(run.end(), args.begin(), args.end());
      return SysHelp::RunAsDesktopUser(run) > 0;
    });
  }
  const int code = CorvantaAppMain(argc, argv, [](CMainDlgSeams& seams) {
    ConnectExplorer(seams);
    const char* answer = std::getenv("CORVANTA_TEST_WEB_DOWNLOAD_ANSWER");
    if (answer == nullptr) return;
    const bool yes = std::string(answer) == "yes";
    seams.confirmWebDownload = [yes](const std::wstring& name, bool) {
      LogTools::WriteLogW(L"Web下载确认（测试应答）：" + name, LogTools::LOG_WARN, COMMON_LOG);
      return yes;
    };
  });
  StopExplorerObjects();
  return code;
}
