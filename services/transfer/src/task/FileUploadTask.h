#pragma once
// One upload of one local file into a known server folder (the row's P_XID),
// run once per start on an upload pool thread: the engine gets the stop
// callback on the row's status and a progress callback throttled to one
// report per 800 ms; at the end the row takes the server's id, version,
// times and SHA-1 and the transfer manager gets the result.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "NetTaskBase.h"
#include "TaskData.h"

class TransferMgr;

class FileUploadTask : public CNetTaskBase {
 public:
  FileUploadTask(TransferMgr* owner, std::shared_ptr<upload_task_data> task);
  ~FileUploadTask() override;

  int Run() override;

  bool isStopped();
  bool onProgress(int progressType, double total, double now, double speed);
  // CTIME and MTIME from the server's final record of the file.
  void updateData(const std::string& fileInfoFinal);

  const std::shared_ptr<upload_task_data>& taskData() const { return m_task; }

 protected:
  TransferMgr* m_owner;
  std::shared_ptr<upload_task_data> m_task;
  ProgressThrottle m_progress;
};
