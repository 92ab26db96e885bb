#pragma once
// One download of one file, run once per start on a download pool thread:
// fills the engine's request from the row, runs the engine with a stop
// callback that watches the row's status and a progress callback throttled
// to one report per 800 ms, sets the row's end status and hands the result
// to the transfer manager.
#include <chrono>
#include <memory>
#include <mutex>

#include "NetTaskBase.h"
#include "TaskData.h"

class TransferMgr;

class FileDownloadTask : public CNetTaskBase {
 public:
  FileDownloadTask(TransferMgr* owner, std::shared_ptr<download_task_data> task);
  ~FileDownloadTask() override;

  int Run() override;

  bool isStopped();
  bool onProgress(int progressType, double total, double now, double speed);

  const std::shared_ptr<download_task_data>& taskData() const { return m_task; }

 private:
  TransferMgr* m_owner;
  std::shared_ptr<download_task_data> m_task;
  ProgressThrottle m_progress;
};
