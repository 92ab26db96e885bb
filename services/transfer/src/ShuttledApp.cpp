#include "ShuttledApp.h"

#include "UploadFolderParser/UploadFolderParser.h"
#include "download_folder_parser/download_folder_parser.h"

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
  if (code != 0) RUNLOG_ERROR("serviceInitialized ret = %d", code);
}

void ShuttledApp::_startRpcServer() {
  rpc::rpc_init init;
  int port = ServicePortMgr::ReadPort(ServicePortMgr::kShuttledSection, ServicePortMgr::kShuttledPort);
  for (int tries = 0;; ++tries, ++port) {
    if (tries >= ServicePortMgr::kPortSearchLimit) {
      RUNLOG_ERROR("no port could be bound, last tried : %d", port - 1);
      return;
    }
    RUNLOG_INFO("启动RPC服务，端口：%d", port);
    try {
      m_rpcServer = std::make_unique<ShuttledRPCServer>(port);
      m_rpcServer->start();
      break;
    } catch (const std::exception&) {
      RUNLOG_INFO("RPC服务启动失败，端口：%d", port);
      m_rpcServer.reset();
    }
  }
  m_port = port;
  RUNLOG_INFO("传输服务开始写入端口号：%d", port);
  ServicePortMgr::SetOwnSection(ServicePortMgr::kShuttledSection);
  ServicePortMgr::WritePort(port);
  RUNLOG_INFO("传输服务写入端口号：%d完毕", port);
}

void ShuttledApp::startTransferService() {
  std::lock_guard<std::mutex> lock(m_startMutex);
  if (m_started.load()) return;
  RUNLOG_INFO("启动传输服务");
  _startFolderParseService();
  m_transferMgr->_initializeTaskCount();
  m_transferMgr->startWorker();
  m_transferMgr->loadUploadTasks();
  m_transferMgr->loadDownloadTasks();
  m_started.store(true);
}

void ShuttledApp::_startFolderParseService() {
  TransferMgr* mgr = m_transferMgr.get();
  DataBaseRpcClient& db = *RpcClientHolder::instance().getDataBaseClient();
  download_folder_parser::Hooks down;
  down.filesAdded = [mgr] { mgr->loadDownloadTasks(); };
  down.allCancelled = [mgr] { mgr->cancelAllDownloadTasks(); };
  m_downloadParserOwner = std::make_unique<download_folder_parser>(db, std::move(down));
  m_downloadParserOwner->start();
  m_downloadParserOwner->startLoad();
  UploadFolderParser::Hooks up;
  up.rowsAdded = [mgr] { mgr->loadUploadTasks(); };
  up.allCancelled = [mgr] { mgr->cancelAllUploadTasks(); };
  m_uploadParserOwner = std::make_unique<UploadFolderParser>(db, std::move(up));
  m_uploadParserOwner->start();
  m_uploadParserOwner->loadUploadFolders();
  m_downloadParser.store(m_downloadParserOwner.get());
  m_uploadParser.store(m_uploadParserOwner.get());
}

SigleThreadWorker* ShuttledApp::downloadFolderWorker() {
  download_folder_parser* p = m_downloadParser.load();
  return p ? &p->worker() : nullptr;
}
SigleThreadWorker* ShuttledApp::uploadFolderWorker() {
  UploadFolderParser* p = m_uploadParser.load();
  return p ? &p->worker() : nullptr;
}

void ShuttledApp::setThreadCounts(int upload, int download) {
  m_uploadThreads.store(upload);
  m_downloadThreads.store(download);
  m_transferMgr->setThreadCounts(upload, download);
}

void ShuttledApp::shutdown() {
  if (m_rpcServer) m_rpcServer->stop();
  m_downloadParser.store(nullptr);
  m_uploadParser.store(nullptr);
  if (m_downloadParserOwner) m_downloadParserOwner->worker().stop();
  if (m_uploadParserOwner) m_uploadParserOwner->worker().stop();
  m_transferMgr.reset();
  m_rpcServer.reset();
}
