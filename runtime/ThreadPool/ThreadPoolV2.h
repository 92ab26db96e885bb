#pragma once
// A pool of 1 to 10 worker threads that take tasks from one first-in-first-out
// list; up to N tasks run at once, and with one thread strictly one after
// another in the order added. ExitAll runs what is still queued (each task
// cancelled first), then ends every thread; Abandon releases what is queued
// unrun and asks the running tasks to cancel. After either, the pool refuses
// new tasks (resize starts it again).
//
// The pool owns its threads and joins every one of them (surplus threads
// that left after SetThreadCount included) before ExitAll returns, so no
// thread touches the pool once it is gone. ExitAll, resize and the
// destructor must not be called from one of the pool's own threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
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

  // Appends the task; false (the task released unrun) once the pool was
  // stopped by ExitAll or Abandon.
  bool AddTask(const CTaskPtr& task);
  // Appends every non-null task of `tasks`, in order, under one lock; false
  // as AddTask.
  bool AddTasks(const std::vector<CTaskPtr>& tasks);
  // Wraps `fn` in a task named `name` (or "CThreadPoolV2::AsyncRun 异步task").
  bool AsyncRun(const wchar_t* name, std::function<void()> fn);
  bool AsyncRun(std::function<void()> fn) { return AsyncRun(nullptr, std::move(fn)); }
  // Stops the pool: cancels the queued tasks, lets the threads run them, and
  // returns when every thread has ended and been joined. Safe to call more
  // than once.
  void ExitAll();
  // Stops the pool without running what is queued: the queued tasks are
  // released unrun, each running task is asked to cancel (CTaskBase::Cancel)
  // and waited for; returns when every thread has ended and been joined.
  void Abandon();
  // Releases the queued tasks without running them.
  void ClearTasks();
  // Keeps at least `gap` between the starts of two tasks of the pool, so a
  // burst of short tasks is spread out; the wait is on the pool's condition
  // and ends at once when the pool stops. Zero (the default) for none.
  void SetStartGap(std::chrono::milliseconds gap);
  // Ends the current threads (after the queued tasks ran) and starts
  // `threadCount` new ones (bounded as in the constructor). Tasks added
  // meanwhile wait for the new threads.
  void resize(int threadCount);
  // Makes `threadCount` (at least 1) the pool's target without waiting:
  // further threads start at once when it is higher than the number running;
  // when it is lower, surplus threads end after their current task (they are
  // joined by a later call or by ExitAll).
  void SetThreadCount(int threadCount);
  // Tasks in the queue that no thread has taken yet.
  int QueuedCount();

  int ThreadCount() const { return m_threadCount.load(); }
  int LiveCount();

 private:
  // These four under m_lifeLock.
  void Start(int threadCount);
  void StopThreads();
  int Launch(int count, int firstIndex);
  void JoinLeft();
  void WorkThreadFunc(int index);
  CTaskPtr TakeTask();

  std::mutex m_lock;
  CCountEvent m_taskCounter;
  std::list<CTaskPtr> m_tasks;
  int32_t m_live = 0;
  std::atomic<bool> m_running{true};
  std::atomic<int> m_threadCount{0};
  int32_t m_target = 0;                               // under m_lock; threads above it end (SetThreadCount)
  std::vector<std::thread::id> m_left;                // under m_lock: surplus threads that left their loop
  bool m_closed = false;                              // under m_lock: ExitAll or Abandon refused further tasks
  std::vector<CTaskPtr> m_active;                     // under m_lock: the tasks being run
  std::chrono::steady_clock::duration m_gap{0};       // under m_lock
  std::chrono::steady_clock::time_point m_nextStart;  // under m_lock
  std::condition_variable m_stopWake;                 // with m_lock: ends a wait for the start gap
  std::mutex m_lifeLock;                              // serialises ExitAll, resize and SetThreadCount
  std::vector<std::thread> m_threads;                 // under m_lifeLock
};
