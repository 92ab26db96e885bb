/*
 * Runs attached tasks on one thread through a single task slot guarded by m_lock. Attaching fills
 * the slot and posts m_attach; the worker wakes, runs the task, empties the slot and posts the
 * idle counter. Stopping sets a flag and posts m_attach once more, and the worker answers through
 * m_end before it is joined.
 */
#include "PoolThread.h"

#include <chrono>

#include "LogTools.h"
#include "StringHelper.h"
#include "win32/Process.h"

using win32::SystemThreadId;

CPoolThread::CPoolThread(CCountEvent* idleCounter) : m_idle(idleCounter) {
  m_thread = std::thread(&CPoolThread::WorkThread, this);
}

CPoolThread::~CPoolThread() { SendExit(); }

bool CPoolThread::AttchTask(const CTaskPtr& task) {
  if (m_exit.load()) {
    const std::wstring desc = task ? task->GetTaskDesc() : std::wstring();
    LogTools::WriteLogW(FormatStringW(L"CPoolThread::AttchTask收到退出信号,返回FALSE TaskAddress:%p, TaskDesc:%s",
                                              static_cast<void*>(task.get()), desc.c_str()),
                        LogTools::LOG_WARN, COMMON_LOG);
    return false;
  }
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_pTask) LOG_ERROR_LINE_AT("异常，m_pTask!=NULL", "ThreadPool\\PoolThread", "CPoolThread::AttchTask");
    m_pTask = task;
  }
  m_attach.Post();
  return true;
}

// Must not run on the worker's own thread, which would then wait for its own m_end. Concurrent
// callers block in call_once until the first has finished.
void CPoolThread::SendExit() {
  std::call_once(m_stopOnce, [this] {
    m_exit.store(1);
    {
      std::lock_guard<std::mutex> lk(m_lock);
      if (m_pTask) m_pTask->Cancel();
    }
    // Wakes a worker waiting with an empty slot; the flag is set first, so it then leaves its
    // loop.
    m_attach.Post();
    LogTools::LogPrintf("CPoolThread::SendExit等待线程退出,PoolThread地址:0x%08p", static_cast<void*>(this));
    m_end.Wait();
    LogTools::LogPrintf("CPoolThread::SendExit线程退出完毕,PoolThread地址:0x%08p", static_cast<void*>(this));
    if (m_thread.joinable()) m_thread.join();
  });
}

bool CPoolThread::IsIdle() {
  std::lock_guard<std::mutex> lk(m_lock);
  return !m_pTask;
}

void CPoolThread::WorkThread() {
  LogTools::LogPrintf("CPoolThread::WorkThread进入,线程id=%06d,PoolThread地址:0x%08p", SystemThreadId(),
                      static_cast<void*>(this));
  while (!m_exit.load()) {
    m_attach.Wait();
    CTaskPtr task;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      task = m_pTask;
    }
    if (!task) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (m_exit.load()) break;  // told to stop while the task waited: it stays unrun
    task->Run();
    task.reset();
    // The slot is emptied before the post, so a thread woken by it finds the worker idle.
    std::lock_guard<std::mutex> lk(m_lock);
    m_pTask.reset();
    m_idle->Post();
  }
  {
    // A task left unrun in the slot is released here and still earns its idle post.
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_pTask) {
      m_pTask.reset();
      m_idle->Post();
    }
  }
  m_end.Post();
  LogTools::LogPrintf("CPoolThread::WorkThread返回,线程id=%06d,PoolThread地址:0x%08p", SystemThreadId(),
                      static_cast<void*>(this));
}
