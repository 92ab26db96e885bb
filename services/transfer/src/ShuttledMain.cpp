#include "ShuttledMain.h"

#include <iostream>

#include "CrashHandler.h"
#include "RunLog.h"
#include "ServicePortMgr.h"
#include "ShuttledApp.h"
#include "StringHelper.h"
#include "session/GLobalData.h"
#include "win32/ProgramHome.h"

int ShuttledMain(int /*argc*/, char** /*argv*/) {
  CCrashHandler crash;
  crash.SetProcessExceptionHandlers();
  crash.SetThreadExceptionHandlers();

  const std::string folder = win32::ProgramHome();
  win32::SecureProgramFolders();
  InitRunLog(Utf8ToWide(folder + "LogWrenkit/ShuttledRun.log"));
  int dbPort = ServicePortMgr::ReadPort(ServicePortMgr::kLedgerdSection, ServicePortMgr::kLedgerdPort);
  RUNLOG_INFO("Shuttled进程启动%d", dbPort);
  GLobalData::GetInstance().SetEnableDebugLog(false);

  ShuttledApp& app = ShuttledApp::instance();
  app.run();

  int ignored = 0;
  std::cin >> ignored;
  app.shutdown();
  return 0;
}
