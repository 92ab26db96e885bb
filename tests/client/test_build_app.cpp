// The test build of the interface program: the shipped program's entry, with
// the two answers a process test needs and the shipped program never takes
// from its environment:
//   CORVANTA_TEST_WEB_DOWNLOAD_ANSWER  "yes"/other answers the question
//       whether a web-started download may go ahead;
//   CORVANTA_INSTALLER_LAUNCHER        a program run in place of the
//       verified installer, with the installer's argument vector.
#include <cstdlib>
#include <string>
#include <vector>

#include "CorvantaAppMain.h"
#include "LogTools.h"
#include "SysHelp.h"
#include "Updator.h"

int main(int argc, char** argv) {
  if (const char* launcher = std::getenv("CORVANTA_INSTALLER_LAUNCHER"); launcher && *launcher) {
    const std::string program = launcher;
    CUpdator::SetLauncher([program](const std::vector<std::string>& args) {
      std::vector<std::string> run{program};
      run.insert(run.end(), args.begin(), args.end());
      return SysHelp::RunAsDesktopUser(run) > 0;
    });
  }
  return CorvantaAppMain(argc, argv, [](CMainDlgSeams& seams) {
    const char* answer = std::getenv("CORVANTA_TEST_WEB_DOWNLOAD_ANSWER");
    if (answer == nullptr) return;
    const bool yes = std::string(answer) == "yes";
    seams.confirmWebDownload = [yes](const std::wstring& name, bool) {
      LogTools::WriteLogW(L"Web下载确认（测试应答）：" + name, LogTools::LOG_WARN, COMMON_LOG);
      return yes;
    };
  });
}
