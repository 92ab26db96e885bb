#pragma once
// Finished uploads are recorded on a thread of their own, many at a time.
//
// Moving a finished row into the completed table is one database commit (a
// disk sync) and two pushes to the interface program; done under the
// manager's lock, one row at a time, that capped a folder of small files at
// one file per commit. The pool thread hands the finished row over here and
// takes its next task at once; this thread records whatever has gathered
// meanwhile with one call of `record` (one transaction for the batch).
//
// Rows are recorded in the order they were pushed, each exactly once. stop()
// records what is still pending before the thread ends, so a normal stop of
// the service does not leave finished rows to be uploaded again.
//
// A batch is not taken the moment its first row arrives: the thread lets
// rows gather for up to `gather` after the first (or until kMaxBatch are
// there). Each record is a database commit and two pushes to the interface
// program whatever its size, and the uploads of a folder of small files end
// a few milliseconds apart: taken one by one they cost a commit and two
// pushes each. flush() and stop() do not wait for the gathering.
//
// What follows the records (the reload of the task count and the next rows,
// the count pushed to the interface program) need not follow every batch: a
// folder of small files finishes hundreds of batches a second. `settle` runs
// on this thread after a batch, at most once per `every`; a batch recorded
// sooner is settled when `every` has passed since the last settle, so the
// last batch of a run is always followed by one. stop() does not settle.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TableData.h"

class UploadDoneRecorder {
 public:
  using Rows = std::vector<std::shared_ptr<upload_file_table_data>>;
  using RecordFn = std::function<void(const Rows&)>;

  // At most this many rows go into one call of `record`.
  static constexpr size_t kMaxBatch = 200;

  explicit UploadDoneRecorder(RecordFn record, std::function<void()> settle = nullptr,
                              std::chrono::milliseconds every = std::chrono::milliseconds(250),
                              std::chrono::milliseconds gather = std::chrono::milliseconds(20));
  ~UploadDoneRecorder();
  UploadDoneRecorder(const UploadDoneRecorder&) = delete;
  UploadDoneRecorder& operator=(const UploadDoneRecorder&) = delete;

  // Queues a finished row (starts the thread on first use).
  void push(std::shared_ptr<upload_file_table_data> row);
  // Waits until every row pushed before the call has been recorded.
  void flush();
  // Records what is pending, then ends the thread. Later pushes are recorded
  // on the caller's thread. Safe to call more than once.
  void stop();

 private:
  void loop();

  RecordFn m_record;
  std::function<void()> m_settle;
  std::chrono::milliseconds m_every;
  std::chrono::milliseconds m_gather;
  std::mutex m_mu;
  std::condition_variable m_wake;  // rows pushed, or stop
  std::condition_variable m_done;  // a batch was recorded
  std::deque<std::shared_ptr<upload_file_table_data>> m_pending;
  uint64_t m_pushed = 0;                                 // rows pushed so far
  uint64_t m_recorded = 0;                               // rows recorded so far
  std::chrono::steady_clock::time_point m_firstPending;  // when the oldest pending row came
  int m_flushing = 0;                                    // callers waiting in flush()
  bool m_stopping = false;
  bool m_settleOwed = false;  // a batch was recorded since the last settle
  std::thread m_thread;
};
