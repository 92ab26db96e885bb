#pragma once
// The transfer service's process object. run() brings up the two RPC
// clients, the RPC server (from the published port upwards) and the
// handshake with the interface program; the transfer work (task counts,
// control worker, first loads) starts only with "startCairnTransferService".
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "SingleThreadWorker/SigleThreadWorker.h"
#include "TransferControl/TransferMgr.h"

class ServiceHost;
class ShuttledRPCServer;
class download_folder_parser;
class UploadFolderParser;

class ShuttledApp {
 public:
  static ShuttledApp& instance();

  // Clients, the server served by `host` and its port, "serviceInitialized".
  // Returns; the caller then waits for the end of the process.
  void run(ServiceHost& host);
  // Stops the server (running calls end first) and the transfer work.
  void shutdown();

  // Once per process; later calls (also concurrent ones) change nothing.
  // The task database may come up after this service (the supervisor starts
  // them side by side, and a restarted one may be slow): the start first
  // waits for it to answer, at most kTaskDatabaseWait, so that the first
  // loads find the tasks queued before. Past that it starts anyway, as
  // before (a later command's load then finds them).
  void startTransferService();
  static constexpr std::chrono::seconds kTaskDatabaseWait{30};

  TransferMgr& transferMgr() { return *m_transferMgr; }

  // The folder parsers expand folder transfers; null until the transfer
  // work has started (their commands then answer 9114 / 9113).
  download_folder_parser* getDownloadFolderParser() { return m_downloadParser.load(); }
  UploadFolderParser* getUploadFolderParser() { return m_uploadParser.load(); }
  // The parsers' serial workers ("DownloadFolderParserWorker",
  // "UploadFolderParserWorker"), on which their work and the cancel-all
  // steps run; null until the transfer work has started.
  SigleThreadWorker* downloadFolderWorker();
  SigleThreadWorker* uploadFolderWorker();

  // "set_tf_thread_count".
  void setThreadCounts(int upload, int download);

  int port() const { return m_port; }
  bool started() const { return m_started.load(); }

 private:
  ShuttledApp();
  void _startRpcServer(ServiceHost& host);
  void _startFolderParseService();
  // True once the task database answers; false after kTaskDatabaseWait or
  // when the process is ending.
  bool _waitForTaskDatabase();

  std::unique_ptr<ShuttledRPCServer> m_rpcServer;
  std::unique_ptr<TransferMgr> m_transferMgr;
  std::mutex m_startMutex;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_ending{false};
  std::atomic<download_folder_parser*> m_downloadParser{nullptr};
  std::atomic<UploadFolderParser*> m_uploadParser{nullptr};
  std::unique_ptr<download_folder_parser> m_downloadParserOwner;
  std::unique_ptr<UploadFolderParser> m_uploadParserOwner;
  std::atomic<int> m_uploadThreads{0};
  std::atomic<int> m_downloadThreads{0};
  int m_port = 0;
};
