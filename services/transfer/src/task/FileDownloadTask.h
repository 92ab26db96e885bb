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

class FileDownloadTask : public CFileTaskBase<download_task_data> {
 public:
  using CFileTaskBase::CFileTaskBase;

  int Run() override;
};
