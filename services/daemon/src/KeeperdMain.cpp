/*
 * Runs the operations daemon from start to end on the main thread. The RPC functions are
 * registered before the host starts serving, and the port is announced only after serving
 * succeeded. The thread then blocks until standard input yields a read.
 */
#include "KeeperdMain.h"

#include "LogTools.h"
#include "RPCService/RpcService.h"
#include "ServiceHost.h"
#include "ServicePortMgr.h"
#include "context/GLobalData.h"
#include "rpc/rpc.h"

int KeeperdMain(int /*argc*/, char** /*argv*/) {
  LogTools::LogPrintf("Keeperd begin run...");
  ServiceHost host(ServicePortMgr::kKeeperdSection, ServicePortMgr::kKeeperdPort);

  rpc::rpc_service service;
  CRpcService::Register(service);
  ServiceHost::ServeLog log;
  log.failed = [](int p) { LogTools::LogPrintf("Keeperd Server start error on port [%d],retry port[%d]", p, p + 1); };
  log.publishing = [](int p) { LogTools::LogPrintfW(L"通用服务开始写入端口号：%d", p); };
  log.published = [](int p) { LogTools::LogPrintfW(L"通用服务写入端口号：%d完毕", p); };
  host.SetRequestLimit(4u << 20);  // arguments of one server operation
  if (host.Serve(service, log) == 0) {
    LOG_ERROR_LINE("Keeperd: no port could be served");
    return 1;
  }
  host.Announce();

  GLobalData::GetInstance().SetEnableDebugLog(true);

  ServiceHost::WaitForEnd();
  // Stops the server while `service` still exists; being declared after `host`, it is destroyed
  // first.
  host.StopServing();
  LogTools::LogPrintf("Keeperd exit！");
  return 0;
}
