#include "ThreadPoolManager.h"

#include <chrono>

#include "LogTools.h"

CThreadPoolManager::CThreadPoolManager() { m_control = std::thread(&CThreadPoolManager::_ControlPoolThread, this); }

CThreadPoolManager::~CThreadPoolManager() {
  // Clear the flag, then wake the control thread from whichever wait it is
  // in; it leaves its loop and posts the stop counter.
  m_running.store(0);
  m_arrival.Post();
  m_idle.Post();
  if (m_control.joinable()) {
    m_stop.Wait();
    m_control.join();
  }
  std::vector<std::unique_ptr<CPoolThread>> workers;
  std::list<CTaskPtr> tasks;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    workers.swap(m_workers);
    tasks.swap(m_tasks);
  }
  for (auto& w : workers) w->SendExit();
  workers.clear();
  tasks.clear();  // released without being run
}

bool CThreadPoolManager::AddTask(const CTaskPtr& task) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_tasks.push_back(task);
  }
  m_arrival.Post();
  return true;
}

CTaskPtr CThreadPoolManager::PeekOutOneTask() {
  CTaskPtr task;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_tasks.empty()) return task;
    task = m_tasks.front();
    m_tasks.pop_front();
  }
  if (LogTools::DebugLogEnabled()) {
    if (task) {
      LogTools::LogPrintfW(L"PeekOutOneTask返回Task =【%s】", task->GetTaskDesc().c_str());
    } else {
      LOG_ERROR_LINE_AT("PeekOutOneTask返回Task为空", "ThreadPool\\ThreadPoolManager",
                        "CThreadPoolManager::PeekOutOneTask");
    }
  }
  return task;
}

CPoolThread* CThreadPoolManager::FindOneIdleWorkThread() {
  m_idle.Wait();
  std::lock_guard<std::mutex> lk(m_lock);
  for (auto& w : m_workers)
    if (w->IsIdle()) return w.get();
  return nullptr;
}

void CThreadPoolManager::_ControlPoolThread() {
  LogTools::LogPrintf("CThreadPoolManager::_ControlPoolThread调用");
  {
    std::lock_guard<std::mutex> lk(m_lock);
    while (static_cast<int32_t>(m_workers.size()) < m_nWanted) {
      m_workers.push_back(std::make_unique<CPoolThread>(&m_idle));
      m_idle.Post();
    }
    m_nCurrent.store(m_nWanted);
    LogTools::LogPrintf("CThreadPoolManager::_ControlPoolThread开始，设置线程数为：%d",
                        static_cast<int>(m_workers.size()));
  }
  while (m_running.load()) {
    CPoolThread* worker = FindOneIdleWorkThread();
    if (!worker) continue;
    while (m_running.load()) {
      CTaskPtr task = PeekOutOneTask();
      if (task) {
        worker->AttchTask(task);
        task.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
      }
      m_arrival.Wait();  // the chosen worker stays reserved for the next task
    }
  }
  LOG_ERROR_LINE_AT("线程池退出循环", "ThreadPool\\ThreadPoolManager", "CThreadPoolManager::_ControlPoolThread");
  m_stop.Post();
  LogTools::LogPrintf("CThreadPoolManager::_ControlPoolThread退出...");
}
