#include "ServiceHost.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "CrashHandler.h"
#include "LogTools.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "ServicePortMgr.h"
#include "rpc/rpc.h"
#include "win32/ProgramHome.h"

ServiceHost::ServiceHost(std::string section, int defaultPort)
    : m_section(std::move(section)), m_defaultPort(defaultPort) {
  // Locks, the RPC key and the published port all hang on the runtime
  // folder: in one that another user made or can change, that user could
  // hold the locks or swap the key. Such a folder is never used.
  const win32::RuntimeFolder runtime = win32::CheckRuntimeDir();
  if (!runtime.problem.empty()) {
    std::fprintf(stderr, "%s: %s; the service stops\n", m_section.c_str(), runtime.problem.c_str());
    LogTools::LogPrintf("%s: %s; the service stops", m_section.c_str(), runtime.problem.c_str());
    std::exit(kUntrustedRuntimeDirExit);
  }
  CCrashHandler crash;
  crash.SetProcessExceptionHandlers();
  crash.SetThreadExceptionHandlers();
  InitRpcLibrary();
  win32::SecureProgramFolders();
}

ServiceHost::~ServiceHost() { StopServing(); }

int ServiceHost::Serve(rpc::rpc_service& service, const ServeLog& log) {
  return Serve(
      [&](int port) {
        auto server = std::make_unique<rpc::rpc_server>("127.0.0.1", port);
        server->bindService(service, "");
        if (m_maxRequestBytes > 0) {
          rpc::server_limits limits;
          limits.max_request_bytes = m_maxRequestBytes;
          server->setLimits(limits);
        }
        server->start();
        m_server = std::move(server);
      },
      log);
}

int ServiceHost::Serve(const std::function<void(int)>& start, const ServeLog& log) {
  const int port = ServicePortMgr::StartOnFreePort(
      ServicePortMgr::ReadPort(m_section, m_defaultPort),
      [&](int p) {
        if (log.trying) log.trying(p);
        start(p);
      },
      log.failed);
  if (port == 0) return 0;
  if (log.serving) log.serving(port);
  if (log.publishing) log.publishing(port);
  ServicePortMgr::SetOwnSection(m_section);
  ServicePortMgr::WritePort(port);
  if (log.published) log.published(port);
  return port;
}

void ServiceHost::Announce() {
  RPC_Caller ui;
  ui.connect_section(ServicePortMgr::kCorvantaAppSection, ServicePortMgr::kCorvantaAppPort);
  RPC_COMMON_CALL hello;
  hello.func = "serviceInitialized";
  hello.m_InputData["ServiceName"] = m_section;
  // The answer is not read; a word that did not arrive is logged.
  const RpcResult result = ui.remote_invoke(hello.ToJsonString(), 60);
  if (!result.answered())
    LogTools::LogPrintf("serviceInitialized: no answer from the interface program (%s)", RpcKindName(result.kind));
}

void ServiceHost::WaitForEnd() {
  int number = 0;
  std::cin >> number;
}

void ServiceHost::StopServing() {
  if (!m_server) return;
  m_server->stop();
  m_server.reset();
}
