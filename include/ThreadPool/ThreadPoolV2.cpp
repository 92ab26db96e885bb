#include "ThreadPoolV2.h"

#include <cstdio>
#include <thread>
#include <unistd.h>

#include "LogTools.h"
#include "win32/Process.h"

using win32::SystemThreadId;

namespace {

// The pool's console texts and colours are debugging aids: a program started
// from a terminal shows them only with the debug log on (a desktop program
// has no console to show them in).
bool ConsoleOutput() { return LogTools::DebugLogEnabled(); }

// Console text colour by thread index, when standard output is a terminal.
void SetConsoleColour(int index) {
  static const char* const kColours[] = {"\033[31m", "\033[32m", "\033[34m", "\033[33m", "\033[36m", "\033[35m"};
  if (index < 0 || index > 5 || !ConsoleOutput() || !::isatty(STDOUT_FILENO)) return;
  std::fputs(kColours[index], stdout);
  std::fflush(stdout);
}

void Print(const char* text) {
  if (!ConsoleOutput()) return;
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

CThreadPoolV2::CThreadPoolV2(int threadCount) { Start(threadCount); }

CThreadPoolV2::~CThreadPoolV2() {
  Print("线程池析构调用\n");
  ExitAll();
  ClearTasks();
  Print("线程池析构调用完毕\n");
}

void CThreadPoolV2::Start(int threadCount) {
  const int n = threadCount > kMaxThreads ? kMaxThreads : (threadCount < 1 ? 1 : threadCount);
  m_running.store(true);
  int started = 0;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_target = n;
  }
  for (int i = 0; i < n; ++i) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      ++m_live;
    }
    try {
      std::thread(&CThreadPoolV2::WorkThreadFunc, this, i).detach();
      ++started;
    } catch (...) {
      // Count only the threads that run, so that ExitAll never waits for one
      // that never started.
      std::lock_guard<std::mutex> lk(m_lock);
      --m_live;
      if (started == 0) {
        m_threadCount.store(0);
        throw;
      }
      break;
    }
  }
  m_threadCount.store(started);
}

bool CThreadPoolV2::AddTask(const CTaskPtr& task) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_tasks.push_back(task);
  }
  m_taskCounter.Post();
  return true;
}

bool CThreadPoolV2::AddTasks(const std::vector<CTaskPtr>& tasks) {
  int added = 0;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    for (const auto& t : tasks)
      if (t) {
        m_tasks.push_back(t);
        ++added;
      }
  }
  for (int i = 0; i < added; ++i) m_taskCounter.Post();
  return true;
}

void CThreadPoolV2::SetThreadCount(int threadCount) {
  std::lock_guard<std::mutex> life(m_lifeLock);
  if (!m_running.load()) return;
  const int n = threadCount < 1 ? 1 : threadCount;
  int toStart = 0;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_target = n;
    toStart = n > m_live ? n - m_live : 0;
    m_live += toStart;
  }
  int started = 0;
  for (int i = 0; i < toStart; ++i) {
    try {
      std::thread(&CThreadPoolV2::WorkThreadFunc, this, m_threadCount.load() + i).detach();
      ++started;
    } catch (...) {
      std::lock_guard<std::mutex> lk(m_lock);
      m_live -= toStart - started;
      break;
    }
  }
  m_threadCount.store(n);
}

int CThreadPoolV2::QueuedCount() {
  std::lock_guard<std::mutex> lk(m_lock);
  return static_cast<int>(m_tasks.size());
}

bool CThreadPoolV2::AsyncRun(const wchar_t* name, std::function<void()> fn) {
  auto task = std::make_shared<ThreadPoolV2::CAsyncTaskRunner>(std::move(fn));
  task->SetTaskName(name ? name : L"CThreadPoolV2::AsyncRun 异步task");
  return AddTask(task);
}

void CThreadPoolV2::ExitAll() {
  std::lock_guard<std::mutex> life(m_lifeLock);
  Print("CThreadPoolV2::ExitAll开始调用\n");
  m_running.store(false);
  int32_t n = 0;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    for (auto& t : m_tasks)
      if (t) t->Cancel();
    n = m_live;
  }
  for (int32_t i = 0; i < n; ++i) m_taskCounter.Post();
  if (n > 0) {
    Print("开始等待线程池终结...\n");
    m_end.Wait();
    Print("等待线程池终结完毕！\n");
  }
  m_threadCount.store(0);
  Print("CThreadPoolV2::ExitAll调用结束\n");
}

void CThreadPoolV2::ClearTasks() {
  std::list<CTaskPtr> removed;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    removed.swap(m_tasks);
  }
}

void CThreadPoolV2::resize(int threadCount) {
  ExitAll();
  std::lock_guard<std::mutex> life(m_lifeLock);
  // Tasks added since ExitAll have their posts counted already, so the new
  // threads take them first.
  Start(threadCount);
}

int CThreadPoolV2::LiveCount() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_live;
}

void CThreadPoolV2::WorkThreadFunc(int index) {
  bool surplus = false;
  for (;;) {
    {
      // A lowered target ends surplus threads between tasks; the count drops
      // under the same lock, so two threads never both leave for one surplus.
      std::lock_guard<std::mutex> lk(m_lock);
      if (m_running.load() && m_live > m_target) {
        --m_live;
        surplus = true;
        break;
      }
    }
    m_taskCounter.Wait();
    {
      // A surplus thread woken for a task hands the wake-up on to a thread
      // that stays, so a lowered count holds for the next tasks at once.
      std::lock_guard<std::mutex> lk(m_lock);
      if (m_running.load() && m_live > m_target) {
        --m_live;
        surplus = true;
      }
    }
    if (surplus) {
      m_taskCounter.Post();
      break;
    }
    CTaskPtr task;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      if (!m_tasks.empty()) {
        task = m_tasks.front();
        m_tasks.pop_front();
      }
    }
    if (!task) {
      if (!m_running.load()) {
        Print("线程池退出循环\n");
        break;
      }
      Print("逻辑异常或任务被清空\n");
      continue;
    }
    SetConsoleColour(index);
    task->Run();
  }
  if (ConsoleOutput()) {
    std::printf("CThreadPoolV2::WorkThreadFunc退出，线程ID=%d\n", SystemThreadId());
    std::fflush(stdout);
  }
  // The last thread to end posts the end counter. Nothing of the pool is
  // touched after that post, so ExitAll may return and the pool go away.
  if (surplus) return;
  bool last = false;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    last = --m_live == 0;
  }
  if (last) m_end.Post();
}
