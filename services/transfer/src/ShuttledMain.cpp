#include "ShuttledMain.h"

#include "LogTools.h"
#include "RunLog.h"
#include "ServiceHost.h"
#include "ServicePortMgr.h"
#include "ShuttledApp.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "win32/ProgramHome.h"

int ShuttledMain(int /*argc*/, char** /*argv*/) {
  ServiceHost host(ServicePortMgr::kShuttledSection, ServicePortMgr::kShuttledPort);

  const std::string folder = win32::ProgramHome();
  InitRunLog(Utf8ToWide(folder + "LogWrenkit/ShuttledRun.log"));
  // A folder of small files writes several lines per file.
  LogTools::SetLineHolding(true);
  int dbPort = ServicePortMgr::ReadPort(ServicePortMgr::kLedgerdSection, ServicePortMgr::kLedgerdPort);
  RUNLOG_INFO("Shuttled进程启动%d", dbPort);
  GLobalData::GetInstance().SetEnableDebugLog(false);

  ShuttledApp& app = ShuttledApp::instance();
  app.run(host);

  ServiceHost::WaitForEnd();
  app.shutdown();
  return 0;
}
