#pragma once
// The operations the transfer manager posts to its control worker: reports
// of paused or cancelled rows to the interface program (and removal of
// cancelled rows from the task database), loads, pool fills, the persistence
// of statuses and the record of a task's end. Each is written once for both
// directions; the side (TransferSides.h) supplies the calls that differ.
// Each carries the rows the manager collected; the rows stay shared with the
// tasks, so a report shows each row as it is when the operation runs.
#include "SingleThreadWorker/SigleThreadWorker.h"
#include "TransferMgr.h"

class TransferOperation : public WorkOperation {
 public:
  explicit TransferOperation(TransferMgr* mgr) : m_mgr(mgr) {}

 protected:
  TransferMgr* m_mgr;
};

template <typename Side>
class RowsOperation : public TransferOperation {
 public:
  RowsOperation(TransferMgr* mgr, typename Side::Rows rows) : TransferOperation(mgr), m_rows(std::move(rows)) {}

 protected:
  typename Side::Rows m_rows;
};

// Paused rows (and, for uploads, started ones): their statuses into the task
// rows, the report, then the next tasks.
template <typename Side>
class StoppedReportOperation : public RowsOperation<Side> {
 public:
  using RowsOperation<Side>::RowsOperation;
  void run() override {
    this->m_mgr->template persist<Side>(this->m_rows);
    Side::ReportRows(this->m_rows);
    if (Side::kPauseReportLoads) this->m_mgr->template postLoad<Side>();
    this->m_mgr->template postFill<Side>();
  }
};

// Cancelled rows that no engine runs: out of the task table, reported.
template <typename Side>
class CancelledReportOperation : public RowsOperation<Side> {
 public:
  using RowsOperation<Side>::RowsOperation;
  void run() override {
    Side::DeleteRows(this->m_rows);
    Side::ReportRows(this->m_rows);
    this->m_mgr->template postLoad<Side>();
    this->m_mgr->template postFill<Side>();
  }
};

// Cancel-all: the direction's task table emptied, the stopped rows reported.
template <typename Side>
class AllCancelledReportOperation : public RowsOperation<Side> {
 public:
  using RowsOperation<Side>::RowsOperation;
  void run() override;
};

// Writes the carried rows' statuses into the task database.
template <typename Side>
class PersistStatusOperation : public RowsOperation<Side> {
 public:
  using RowsOperation<Side>::RowsOperation;
  void run() override { this->m_mgr->template persist<Side>(this->m_rows); }
};

// The task database's and the interface program's part of a task's end,
// decided under the lock: it carries the row as it was then (status 3, 6, or
// a stop that keeps the row listed), so a start that comes meanwhile neither
// changes what is recorded and reported for this end nor is undone by it (its
// own operation comes after this one).
template <typename Side>
class TaskEndOperation : public TransferOperation {
 public:
  TaskEndOperation(TransferMgr* mgr, const typename Side::Row& ended, int retryIn = 0)
      : TransferOperation(mgr), m_row(ended), m_retryIn(retryIn) {}
  void run() override {
    Side::RecordEnd(m_row);
    Side::ReportEnd(m_row, m_retryIn);
    m_mgr->postLoad<Side>();
  }

 private:
  typename Side::Row m_row;
  int m_retryIn;
};

template <typename Side>
class LoadTaskOperation : public TransferOperation {
 public:
  using TransferOperation::TransferOperation;
  void run() override { m_mgr->load<Side>(); }
};

template <typename Side>
class FillPoolOperation : public TransferOperation {
 public:
  using TransferOperation::TransferOperation;
  void run() override { m_mgr->fill<Side>(); }
};

using PauseDownloadSucessedOperation = StoppedReportOperation<DownloadSide>;
using PauseUploadSucessedOperation = StoppedReportOperation<UploadSide>;
using CancelDwonloadSucessedOperation = CancelledReportOperation<DownloadSide>;
using CancelUploadSucessedOperation = CancelledReportOperation<UploadSide>;
using CancelAllDwonloadSucessedOperation = AllCancelledReportOperation<DownloadSide>;
using CancelAllUploadSucessedOperation = AllCancelledReportOperation<UploadSide>;
using LoadDownloadTaskOperation = LoadTaskOperation<DownloadSide>;
using LoadUploadTaskOperation = LoadTaskOperation<UploadSide>;
using PostDownloadTaskOperation = FillPoolOperation<DownloadSide>;
using PostUploadFileOperation = FillPoolOperation<UploadSide>;
