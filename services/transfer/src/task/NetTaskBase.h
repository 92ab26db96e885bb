#pragma once
// The base of the transfer service's queued tasks: the runtime's task base
// plus the task's result code (5, a failure without a specific cause, until
// the task has run).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "ThreadPool/TaskBase.h"

class CNetTaskBase : public CTaskBase {
 public:
  ~CNetTaskBase() override = default;
  int resultCode() const { return m_result.load(); }

 protected:
  std::atomic<int> m_result{5};
};

// The progress of one file task as the interface program is told it: one
// report per 800 ms at most, a speed of 0 replaced by the last one known.
// The engine may report from several threads.
class ProgressThrottle {
 public:
  // A run starts: its first report waits a whole interval.
  void restart() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastReport = std::chrono::steady_clock::now();
    m_lastSpeed = 0;
  }
  // True when a report is due now; `speed` is then the one to report.
  bool due(double& speed) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (speed == 0) speed = m_lastSpeed;
    m_lastSpeed = speed;
    if (now - m_lastReport < kInterval) return false;
    m_lastReport = now;
    return true;
  }

 private:
  static constexpr auto kInterval = std::chrono::milliseconds(800);
  std::mutex m_mutex;
  std::chrono::steady_clock::time_point m_lastReport{};
  double m_lastSpeed = 0;
};

class TransferMgr;

// What a file task of either direction holds: its manager, the task's data
// (Data: download_task_data or upload_task_data) and the throttle of its
// progress reports.
template <typename Data>
class CFileTaskBase : public CNetTaskBase {
 public:
  CFileTaskBase(TransferMgr* owner, std::shared_ptr<Data> task) : m_owner(owner), m_task(std::move(task)) {}
  ~CFileTaskBase() override = default;

  // Whether the row's status asks the running engine to stop.
  bool isStopped();
  // The engine's progress, passed on to the manager at most once per
  // throttle interval; never asks the engine to stop.
  bool onProgress(int progressType, double total, double now, double speed);
  // A run begins: the interface program hears at once that the task runs,
  // through a report of its kind without a speed, which its row shows as
  // transferring. The engines report only once bytes have flowed for a
  // while (a small file may end before that), so without it a running row
  // would go on reading "waiting". The throttle's interval starts here.
  // Nothing is sent for a task already told to stop.
  void reportStarted(int progressType);

  const std::shared_ptr<Data>& taskData() const { return m_task; }

 protected:
  TransferMgr* m_owner;
  std::shared_ptr<Data> m_task;
  ProgressThrottle m_progress;
  // The bytes done as this task's engine last told them (not the hashing's):
  // a run after a pause starts its report from there.
  std::atomic<double> m_lastDone{0};
};
