#include "ShuttledMain.h"

#include <malloc.h>

#include <cstdlib>

#include "LogTools.h"
#include "RunLog.h"
#include "ServiceHost.h"
#include "ServicePortMgr.h"
#include "ShuttledApp.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "win32/ProgramHome.h"

int ShuttledMain(int /*argc*/, char** /*argv*/) {
  // The block-sized buffers the transfer threads free stay at the top of
  // their heap arenas (one per thread by default), where no trim reaches
  // them: with eight transfers at once that is about 4 MiB per arena, over
  // 80 MB held by an idle service. Two arenas keep the threads from queuing
  // for the allocator and bound what stays behind (EngineMemory.h hands the
  // rest back once the transfers are over). Before any thread starts.
  ::mallopt(M_ARENA_MAX, 2);
  ServiceHost host(ServicePortMgr::kShuttledSection, ServicePortMgr::kShuttledPort);

  const std::string folder = win32::ProgramHome();
  InitRunLog(Utf8ToWide(folder + "LogWrenkit/ShuttledRun.log"));
  // A folder of small files writes several lines per file.
  LogTools::SetLineHolding(true);
  int dbPort = ServicePortMgr::ReadPort(ServicePortMgr::kLedgerdSection, ServicePortMgr::kLedgerdPort);
  RUNLOG_INFO("Shuttled进程启动%d", dbPort);
  GLobalData::GetInstance().SetEnableDebugLog(false);

  ShuttledApp& app = ShuttledApp::instance();
  // Tests of the network retries shorten their waits: how many milliseconds
  // one second of a wait lasts (1 to 1000).
  if (const char* unit = std::getenv("CORVANTA_SHUTTLED_RETRY_SECOND_MS")) {
    const long ms = std::strtol(unit, nullptr, 10);
    if (ms >= 1 && ms <= 1000) {
      app.transferMgr().setRetrySecond(std::chrono::milliseconds(ms));
      RUNLOG_INFO("网络重试等待：每秒 %ld 毫秒", ms);
    }
  }
  app.run(host);

  ServiceHost::WaitForEnd();
  app.shutdown();
  return 0;
}
