#pragma once
// A pool of 1 to 10 worker threads that take tasks from one first-in-first-out
// list; up to N tasks run at once. ExitAll runs what is still queued (each
// task cancelled first), then ends every thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "CountEvent.h"
#include "FunctionTask.h"
#include "TaskBase.h"

namespace ThreadPoolV2 {

// The task that carries a function object into the pool.
class CAsyncTaskRunner : public TFunctionTask<CAsyncTaskRunner> {
 public:
  using TFunctionTask::TFunctionTask;
};

}  // namespace ThreadPoolV2

class CThreadPoolV2 {
 public:
  static constexpr int kMaxThreads = 10;

  // Starts max(1, min(threadCount, 10)) threads at once.
  explicit CThreadPoolV2(int threadCount);
  // ExitAll, then ClearTasks.
  ~CThreadPoolV2();
  CThreadPoolV2(const CThreadPoolV2&) = delete;
  CThreadPoolV2& operator=(const CThreadPoolV2&) = delete;

  bool AddTask(const CTaskPtr& task);
  // Appends every non-null task of `tasks`, in order, under one lock.
  bool AddTasks(const std::vector<CTaskPtr>& tasks);
  // Wraps `fn` in a task named `name` (or "CThreadPoolV2::AsyncRun 异步task").
  bool AsyncRun(const wchar_t* name, std::function<void()> fn);
  bool AsyncRun(std::function<void()> fn) { return AsyncRun(nullptr, std::move(fn)); }
  // Stops the pool: cancels the queued tasks, lets the threads run them, and
  // returns when every thread has ended. Safe to call more than once.
  void ExitAll();
  // Releases the queued tasks without running them.
  void ClearTasks();
  // Ends the current threads (after the queued tasks ran) and starts
  // `threadCount` new ones (bounded as in the constructor). Tasks added
  // meanwhile wait for the new threads.
  void resize(int threadCount);
  // Makes `threadCount` (at least 1) the pool's target without waiting:
  // further threads start at once when it is higher than the number running;
  // when it is lower, surplus threads end after their current task.
  void SetThreadCount(int threadCount);
  // Tasks in the queue that no thread has taken yet.
  int QueuedCount();

  int ThreadCount() const { return m_threadCount.load(); }
  int LiveCount();

 private:
  void Start(int threadCount);
  void WorkThreadFunc(int index);

  std::mutex m_lock;
  CCountEvent m_taskCounter;
  std::list<CTaskPtr> m_tasks;
  int32_t m_live = 0;
  std::atomic<bool> m_running{true};
  CCountEvent m_end;
  std::atomic<int> m_threadCount{0};
  int32_t m_target = 0;   // under m_lock; threads above it end (SetThreadCount)
  std::mutex m_lifeLock;  // serialises ExitAll and resize
};
