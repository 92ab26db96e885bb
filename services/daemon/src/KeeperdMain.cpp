#include "KeeperdMain.h"

#include <iostream>
#include <memory>

#include "CrashHandler.h"
#include "LogTools.h"
#include "RPCService/RpcService.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "ServicePortMgr.h"
#include "rpc/rpc.h"
#include "session/GLobalData.h"

namespace {

// The process's one client of the interface program.
RPC_Caller& UiCaller() {
  static RPC_Caller caller;
  return caller;
}

}  // namespace

int KeeperdMain(int /*argc*/, char** /*argv*/) {
  LogTools::LogPrintf("Keeperd begin run...");
  CCrashHandler crash;
  crash.SetProcessExceptionHandlers();
  crash.SetThreadExceptionHandlers();
  rpc::rpc_init init;

  std::unique_ptr<rpc::rpc_service> service;
  std::unique_ptr<rpc::rpc_server> server;
  int port = ServicePortMgr::StartOnFreePort(
      ServicePortMgr::ReadPort(ServicePortMgr::kKeeperdSection, ServicePortMgr::kKeeperdPort),
      [&](int p) {
        service = std::make_unique<rpc::rpc_service>();
        CRpcService::Register(*service);
        server = std::make_unique<rpc::rpc_server>("127.0.0.1", p);
        server->bindService(*service, "");
        server->setLimits({.max_request_bytes = 4u << 20});  // arguments of one server operation
        server->start();
      },
      [&](int p) {
        LogTools::LogPrintf("Keeperd Server start error on port [%d],retry port[%d]", p, p + 1);
        server.reset();
        service.reset();
      });
  if (port == 0) {
    LOG_ERROR_LINE("Keeperd: no port could be served");
    return 1;
  }

  LogTools::LogPrintfW(L"通用服务开始写入端口号：%d", port);
  ServicePortMgr::SetOwnSection(ServicePortMgr::kKeeperdSection);
  ServicePortMgr::WritePort(port);
  LogTools::LogPrintfW(L"通用服务写入端口号：%d完毕", port);

  int uiPort = ServicePortMgr::ReadPort(ServicePortMgr::kCorvantaAppSection, ServicePortMgr::kCorvantaAppPort);
  InitRpcLibrary();
  UiCaller().connect(uiPort);
  RPC_COMMON_CALL hello;
  hello.func = "serviceInitialized";
  hello.m_InputData["ServiceName"] = ServicePortMgr::kKeeperdSection;
  std::string ignored;
  UiCaller().remote_invoke(hello.ToJsonString(), ignored, 60);

  GLobalData::GetInstance().SetEnableDebugLog(true);

  int number = 0;
  std::cin >> number;

  server->stop();
  server.reset();
  service.reset();
  LogTools::LogPrintf("Keeperd exit！");
  return 0;
}
