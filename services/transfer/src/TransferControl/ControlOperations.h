#pragma once
// The operations the transfer manager posts to its control worker: reports
// of paused or cancelled rows to the interface program (and removal of
// cancelled rows from the task database), loads, pool fills, the persistence
// of statuses and the record of a task's end. Each is written once for both
// directions; the side (TransferSides.h) supplies the calls that differ.
// Each carries the rows the manager collected; the rows stay shared with the
// tasks, so a report shows each row as it is when the operation runs.
#include <mutex>
#include <vector>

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

// The task database's and the interface program's part of tasks' ends,
// decided under the lock: each carries the row as it was then (status 3, 6,
// or a stop that keeps the row listed), so a start that comes meanwhile
// neither changes what is recorded and reported for this end nor is undone
// by it (its own operation comes after this one). The ends of tasks that
// came one after another while nothing else was posted are recorded and
// reported together: their task database part first
// (the stopped rows' statuses in one list call), then the report of each,
// in order, so that what the interface program hears is stored by then (a
// kill of the service in between loses no reported state). Ends join the
// operation until it starts or any other operation is posted behind it
// (loads and fills excepted: they neither write rows nor report them).
template <typename Side>
class TaskEndsOperation : public TransferOperation {
 public:
  using TransferOperation::TransferOperation;
  struct End {
    typename Side::Row row;
    int retryIn;
    int httpStatus;
    int cause;
    HttpOutcome::ProxyDoubt proxyDoubt;
    bool serverPage;
  };
  // False once the operation started: the end needs an operation of its own.
  bool add(const typename Side::Row& ended, int retryIn, int httpStatus, int cause, HttpOutcome::ProxyDoubt proxyDoubt,
           bool serverPage) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_started) return false;
    m_ends.push_back({ended, retryIn, httpStatus, cause, proxyDoubt, serverPage});
    return true;
  }
  void run() override {
    std::vector<End> ends;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_started = true;
      ends.swap(m_ends);
    }
    std::vector<typename Side::Row> rows;
    rows.reserve(ends.size());
    for (const End& e : ends) rows.push_back(e.row);
    Side::RecordEnds(rows);
    for (const End& e : ends) Side::ReportEnd(e.row, e.retryIn, e.httpStatus, e.cause, e.proxyDoubt, e.serverPage);
    m_mgr->postLoad<Side>();
  }

 private:
  std::mutex m_lock;
  bool m_started = false;
  std::vector<End> m_ends;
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
