#pragma once
// The operations the transfer manager posts to its control worker: reports
// of paused or cancelled rows to the interface program (and removal of
// cancelled rows from the task database), loads, pool fills, and the
// persistence of statuses. Each carries the rows the manager collected; the
// rows stay shared with the tasks, so a report shows each row as it is when
// the operation runs.
#include "SingleThreadWorker/SigleThreadWorker.h"
#include "TransferMgr.h"

class TransferOperation : public WorkOperation {
 public:
  explicit TransferOperation(TransferMgr* mgr) : m_mgr(mgr) {}

 protected:
  TransferMgr* m_mgr;
};

template <typename Rows>
class RowsOperation : public TransferOperation {
 public:
  RowsOperation(TransferMgr* mgr, Rows rows) : TransferOperation(mgr), m_rows(std::move(rows)) {}

 protected:
  Rows m_rows;
};

class PauseDownloadSucessedOperation : public RowsOperation<DownloadRows> {
 public:
  using RowsOperation::RowsOperation;
  void run() override;
};
class CancelDwonloadSucessedOperation : public RowsOperation<DownloadRows> {
 public:
  using RowsOperation::RowsOperation;
  void run() override;
};
class CancelAllDwonloadSucessedOperation : public RowsOperation<DownloadRows> {
 public:
  using RowsOperation::RowsOperation;
  void run() override;
};
class PauseUploadSucessedOperation : public RowsOperation<UploadRows> {
 public:
  using RowsOperation::RowsOperation;
  void run() override;
};
class CancelUploadSucessedOperation : public RowsOperation<UploadRows> {
 public:
  using RowsOperation::RowsOperation;
  void run() override;
};
class CancelAllUploadSucessedOperation : public RowsOperation<UploadRows> {
 public:
  using RowsOperation::RowsOperation;
  void run() override;
};
// Writes the carried rows' statuses into the task database.
class PersistDownloadStatusOperation : public RowsOperation<DownloadRows> {
 public:
  using RowsOperation::RowsOperation;
  void run() override { m_mgr->persistDownloadStatus(m_rows); }
};
class PersistUploadStatusOperation : public RowsOperation<UploadRows> {
 public:
  using RowsOperation::RowsOperation;
  void run() override { m_mgr->persistUploadStatus(m_rows); }
};

class LoadDownloadTaskOperation : public TransferOperation {
 public:
  using TransferOperation::TransferOperation;
  void run() override { m_mgr->_loadDownloadTaskFromDb(); }
};
class LoadUploadTaskOperation : public TransferOperation {
 public:
  using TransferOperation::TransferOperation;
  void run() override { m_mgr->_loadUploadTaskFromDb(); }
};
class PostDownloadTaskOperation : public TransferOperation {
 public:
  using TransferOperation::TransferOperation;
  void run() override { m_mgr->postDownloadTasks(); }
};
class PostUploadFileOperation : public TransferOperation {
 public:
  using TransferOperation::TransferOperation;
  void run() override { m_mgr->postUploadTasks(); }
};
