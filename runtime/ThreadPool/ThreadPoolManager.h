#pragma once
// A task queue: tasks run one at a time, in the order added, on one worker
// thread that a control thread feeds. The control thread waits 50 ms after
// each task it hands over, so a queue starts at most about 20 tasks a second.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CountEvent.h"
#include "PoolThread.h"
#include "TaskBase.h"

class CThreadPoolManager {
 public:
  // Starts the control thread at once; it creates the worker.
  CThreadPoolManager();
  // Stops the control thread and the worker before anything they use goes
  // away. A running task is asked to cancel and waited for; tasks still
  // queued are released without being run.
  ~CThreadPoolManager();
  CThreadPoolManager(const CThreadPoolManager&) = delete;
  CThreadPoolManager& operator=(const CThreadPoolManager&) = delete;

  // Appends the task to the queue. Always true.
  bool AddTask(const CTaskPtr& task);
  // Removes and answers the first queued task; empty when none.
  CTaskPtr PeekOutOneTask();
  // Waits until some worker reported idle, then answers the first worker
  // without a task, or nullptr when all are busy.
  CPoolThread* FindOneIdleWorkThread();

  // The number of workers once the control thread made them (1).
  int32_t WorkerCount() const { return m_nCurrent.load(); }

 private:
  void _ControlPoolThread();

  const int32_t m_nWanted = 1;
  std::mutex m_lock;
  std::list<CTaskPtr> m_tasks;
  std::vector<std::unique_ptr<CPoolThread>> m_workers;
  std::atomic<int32_t> m_running{1};
  CCountEvent m_arrival;
  CCountEvent m_idle;
  CCountEvent m_stop;
  std::atomic<int32_t> m_nCurrent{0};
  std::thread m_control;  // last: starts once the members above exist
};
