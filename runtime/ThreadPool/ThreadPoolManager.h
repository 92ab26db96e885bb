#pragma once
// A task queue: tasks run one at a time, in the order added, on the one
// thread of a pool (CThreadPoolV2). The queue starts a task no sooner than
// 50 ms after the one before it started, so it starts at most about 20 tasks
// a second however short they are.
#include <cstdint>

#include "TaskBase.h"
#include "ThreadPoolV2.h"

class CThreadPoolManager {
 public:
  static constexpr int32_t kWorkers = 1;

  // Starts the worker at once.
  CThreadPoolManager();
  // Stops the worker before anything it uses goes away: a running task is
  // asked to cancel and waited for; tasks still queued are released without
  // being run.
  ~CThreadPoolManager();
  CThreadPoolManager(const CThreadPoolManager&) = delete;
  CThreadPoolManager& operator=(const CThreadPoolManager&) = delete;

  // Appends the task to the queue. True while the queue lives.
  bool AddTask(const CTaskPtr& task);

  // The number of workers (1).
  int32_t WorkerCount() const { return kWorkers; }

 private:
  CThreadPoolV2 m_pool{kWorkers};
};
