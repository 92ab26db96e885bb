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

class FileUploadTask : public CFileTaskBase<upload_task_data> {
 public:
  using CFileTaskBase::CFileTaskBase;

  int Run() override;

  // CTIME and MTIME from the server's final record of the file.
  void updateData(const std::string& fileInfoFinal);
};
