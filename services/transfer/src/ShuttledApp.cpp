/*
 * Brings the service up in two stages and takes it down again. run makes the clients, binds the
 * server and reports to the interface program; startTransferService, later and under a mutex,
 * waits for the task database, starts the folder parsers and the transfer manager and asks for the
 * first loads. The parsers' hooks hold a bare pointer to the manager, so shutdown stops their
 * workers before it destroys the manager.
 */
#include "ShuttledApp.h"

#include <thread>

#include "UploadFolderParser/UploadFolderParser.h"
#include "download_folder_parser/download_folder_parser.h"

#include "LogTools.h"
#include "RPCService/ShuttledRPCServer.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "RunLog.h"
#include "ServiceHost.h"
#include "ServicePortMgr.h"

ShuttledApp& ShuttledApp::instance() {
  static ShuttledApp app;  // made on first use; main shuts it down before returning
  return app;
}

ShuttledApp::ShuttledApp() : m_transferMgr(std::make_unique<TransferMgr>()) {}

void ShuttledApp::run(ServiceHost& host) {
  RpcClientHolder::instance().init();
  _startRpcServer(host);
  // Sent even when no port could be bound: _startRpcServer then only logs and leaves m_port at 0.
  int code = RpcClientHolder::instance().getCorvantaAppClient()->serviceInitialized();
  if (code != 0) RUNLOG_ERROR("serviceInitialized ret = %d", code);
}

void ShuttledApp::_startRpcServer(ServiceHost& host) {
  ServiceHost::ServeLog log;
  log.trying = [](int p) { RUNLOG_INFO("启动RPC服务，端口：%d", p); };
  log.failed = [this](int p) {
    RUNLOG_INFO("RPC服务启动失败，端口：%d", p);
    // The server object belongs to the port that failed; each try makes a new one for its own
    // port.
    m_rpcServer.reset();
  };
  log.publishing = [](int p) { RUNLOG_INFO("传输服务开始写入端口号：%d", p); };
  log.published = [](int p) { RUNLOG_INFO("传输服务写入端口号：%d完毕", p); };
  const int first = ServicePortMgr::ReadPort(ServicePortMgr::kShuttledSection, ServicePortMgr::kShuttledPort);
  const int port = host.Serve(
      [this](int p) {
        m_rpcServer = std::make_unique<ShuttledRPCServer>(p);
        m_rpcServer->start();
      },
      log);
  if (port == 0) {
    RUNLOG_ERROR("no port could be bound, last tried : %d", first + ServicePortMgr::kPortSearchLimit - 1);
    return;
  }
  m_port = port;
}

void ShuttledApp::startTransferService() {
  // Held through the whole start, the wait included: a concurrent caller blocks here and, once the
  // first start has finished, finds m_started set.
  std::lock_guard<std::mutex> lock(m_startMutex);
  if (m_started.load()) return;
  RUNLOG_INFO("启动传输服务");
  if (!_waitForTaskDatabase()) {
    // When the process is ending, m_started stays false and neither the parsers nor the worker are
    // started.
    if (m_ending.load()) return;
    RUNLOG_ERROR("the task database did not answer within %d s; the transfer service starts without it",
                 static_cast<int>(kTaskDatabaseWait.count()));
  }
  _startFolderParseService();
  m_transferMgr->_initializeTaskCount();
  m_transferMgr->startWorker();
  m_transferMgr->loadUploadTasks();
  m_transferMgr->loadDownloadTasks();
  m_started.store(true);
}

bool ShuttledApp::_waitForTaskDatabase() {
  DataBaseRpcClient& db = *RpcClientHolder::instance().getDataBaseClient();
  const auto until = std::chrono::steady_clock::now() + kTaskDatabaseWait;
  bool logged = false;
  while (!m_ending.load()) {
    if (db.answers()) {
      if (logged) RUNLOG_INFO("the task database answers; the transfer service starts");
      return true;
    }
    // Checked only after a failed call, so unless the process is ending the database is asked at
    // least once. A slow call can carry the wait past 30 s, and still counts if it gets an answer.
    if (std::chrono::steady_clock::now() >= until) return false;
    if (!logged) RUNLOG_WARN("the task database does not answer yet; waiting for it");
    logged = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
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
  // Published last, so a command on another thread sees either null or a parser that has been
  // started; the owner members keep the objects alive.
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
  m_ending.store(true);  // a start still waiting for the task database gives up
  // Running calls end before this returns, and one of them may be a start in its wait; with
  // m_ending set first, that wait does not last its full 30 s.
  if (m_rpcServer) m_rpcServer->stop();
  m_downloadParser.store(nullptr);
  m_uploadParser.store(nullptr);
  if (m_downloadParserOwner) m_downloadParserOwner->worker().stop();
  if (m_uploadParserOwner) m_uploadParserOwner->worker().stop();
  m_transferMgr.reset();
  m_rpcServer.reset();
}
