#include "ShuttledApp.h"

#include "LogTools.h"
#include "RPCService/ShuttledRPCServer.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "RunLog.h"
#include "ServicePortMgr.h"
#include "rpc/rpc.h"

ShuttledApp& ShuttledApp::instance() {
  static ShuttledApp app;  // made on first use; main shuts it down before returning
  return app;
}

ShuttledApp::ShuttledApp() : m_transferMgr(std::make_unique<TransferMgr>()) {}

void ShuttledApp::run() {
  RpcClientHolder::instance().init();
  _startRpcServer();
  int code = RpcClientHolder::instance().getCorvantaAppClient()->serviceInitialized();
  if (code != 0) RUNLOG_ERROR("error : serviceInitialized ret = %d", code);
}

void ShuttledApp::_startRpcServer() {
  rpc::rpc_init init;
  int port = ServicePortMgr::ReadPort(ServicePortMgr::kShuttledSection, ServicePortMgr::kShuttledPort);
  for (int tries = 0;; ++tries, ++port) {
    if (tries >= ServicePortMgr::kPortSearchLimit) {
      RUNLOG_ERROR("error : no port could be bound, last tried : %d", port - 1);
      return;
    }
    RUNLOG_INFO("info : 启动RPC服务，端口：%d", port);
    try {
      m_rpcServer = std::make_unique<ShuttledRPCServer>(port);
      m_rpcServer->start();
      break;
    } catch (const std::exception&) {
      RUNLOG_INFO("info : RPC服务启动失败，端口：%d", port);
      m_rpcServer.reset();
    }
  }
  m_port = port;
  RUNLOG_INFO("info : 传输服务开始写入端口号：%d", port);
  ServicePortMgr::SetOwnSection(ServicePortMgr::kShuttledSection);
  ServicePortMgr::WritePort(port);
  RUNLOG_INFO("info : 传输服务写入端口号：%d完毕", port);
}

void ShuttledApp::startTransferService() {
  std::lock_guard<std::mutex> lock(m_startMutex);
  if (m_started.load()) return;
  RUNLOG_INFO("info : 启动传输服务");
  _startFolderParseService();
  m_transferMgr->_initializeTaskCount();
  m_transferMgr->startWorker();
  m_transferMgr->loadUploadTasks();
  m_transferMgr->loadDownloadTasks();
  m_started.store(true);
}

void ShuttledApp::_startFolderParseService() {
  // The token is a secret: it is never written to a log.
  TransferMgr* mgr = m_transferMgr.get();
  m_downloadWorkerOwner = std::make_unique<SigleThreadWorker>("DownloadFolderParserWorker");
  m_downloadWorkerOwner->setCompletionCallback([mgr] {
    std::string msg;
    int code = RpcClientHolder::instance().getDataBaseClient()->cancelAllDownloadTasks(msg);
    if (code != 0) RUNLOG_ERROR("error : cancelAllDownloadFolderParse msg = %s", msg.c_str());
    mgr->cancelAllDownloadTasks();
  });
  m_downloadWorkerOwner->start();
  m_uploadWorkerOwner = std::make_unique<SigleThreadWorker>("UploadFolderParserWorker");
  m_uploadWorkerOwner->setClearsUploadTables(true);
  m_uploadWorkerOwner->setCompletionCallback([mgr] { mgr->cancelAllUploadTasks(); });
  m_uploadWorkerOwner->start();
  m_downloadFolderWorker.store(m_downloadWorkerOwner.get());
  m_uploadFolderWorker.store(m_uploadWorkerOwner.get());
}

SigleThreadWorker* ShuttledApp::downloadFolderWorker() { return m_downloadFolderWorker.load(); }
SigleThreadWorker* ShuttledApp::uploadFolderWorker() { return m_uploadFolderWorker.load(); }

void ShuttledApp::setThreadCounts(int upload, int download) {
  m_uploadThreads.store(upload);
  m_downloadThreads.store(download);
  m_transferMgr->setThreadCounts(upload, download);
}

void ShuttledApp::shutdown() {
  if (m_rpcServer) m_rpcServer->stop();
  m_downloadFolderWorker.store(nullptr);
  m_uploadFolderWorker.store(nullptr);
  if (m_downloadWorkerOwner) m_downloadWorkerOwner->stop();
  if (m_uploadWorkerOwner) m_uploadWorkerOwner->stop();
  m_transferMgr.reset();
  m_rpcServer.reset();
}
