#pragma once
// One worker thread of a task queue: it runs the tasks the queue's control
// thread attaches to it, one at a time, and posts the queue's idle counter
// after each.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "CountEvent.h"
#include "TaskBase.h"

class CPoolThread {
 public:
  // Starts the worker's thread at once.
  explicit CPoolThread(CCountEvent* idleCounter);
  // Stops the worker (SendExit) when nobody did.
  ~CPoolThread();
  CPoolThread(const CPoolThread&) = delete;
  CPoolThread& operator=(const CPoolThread&) = delete;

  // Hands a task to the worker; false (the task dropped unrun) once the
  // worker was told to exit.
  bool AttchTask(const CTaskPtr& task);
  // Tells the worker to stop, cancels its task and waits until its thread
  // has ended. Safe to call more than once.
  void SendExit();
  // True while no task is attached.
  bool IsIdle();

 private:
  void WorkThread();

  std::mutex m_lock;
  CTaskPtr m_pTask;
  CCountEvent m_attach;
  std::atomic<int32_t> m_exit{0};
  CCountEvent* m_idle;
  CCountEvent m_end;
  std::once_flag m_stopOnce;
  std::thread m_thread;  // last: starts once the members above exist
};
