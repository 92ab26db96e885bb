#include "ThreadPoolV2.h"

#include <unistd.h>
#include <cstdio>
#include <system_error>
#include <thread>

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

CThreadPoolV2::CThreadPoolV2(int threadCount) {
  std::lock_guard<std::mutex> life(m_lifeLock);
  Start(threadCount);
}

CThreadPoolV2::~CThreadPoolV2() {
  Print("线程池析构调用\n");
  ExitAll();
  ClearTasks();
  Print("线程池析构调用完毕\n");
}

// Under m_lifeLock.
void CThreadPoolV2::Start(int threadCount) {
  const int n = threadCount > kMaxThreads ? kMaxThreads : (threadCount < 1 ? 1 : threadCount);
  m_running.store(true);
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_target = n;
    m_closed = false;
  }
  const int started = Launch(n, 0);
  m_threadCount.store(started);
  if (started == 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "CThreadPoolV2: no thread could be started");
}

// Starts up to `count` threads and keeps them; the number started. Each is
// counted live before it runs, so ExitAll never misses one; a thread that
// could not be started is never counted.
int CThreadPoolV2::Launch(int count, int firstIndex) {
  int started = 0;
  for (int i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      ++m_live;
    }
    try {
      m_threads.emplace_back(&CThreadPoolV2::WorkThreadFunc, this, firstIndex + i);
      ++started;
    } catch (...) {
      std::lock_guard<std::mutex> lk(m_lock);
      --m_live;
      break;
    }
  }
  return started;
}

// Joins the surplus threads that have left their loop. Under m_lifeLock.
void CThreadPoolV2::JoinLeft() {
  std::vector<std::thread::id> left;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    left.swap(m_left);
  }
  for (const auto& id : left)
    for (auto it = m_threads.begin(); it != m_threads.end(); ++it)
      if (it->get_id() == id) {
        it->join();
        m_threads.erase(it);
        break;
      }
}

bool CThreadPoolV2::AddTask(const CTaskPtr& task) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_closed) return false;
    m_tasks.push_back(task);
  }
  m_taskCounter.Post();
  return true;
}

bool CThreadPoolV2::AddTasks(const std::vector<CTaskPtr>& tasks) {
  int added = 0;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_closed) return false;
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
  JoinLeft();
  const int n = threadCount < 1 ? 1 : threadCount;
  int toStart = 0;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_target = n;
    toStart = n > m_live ? n - m_live : 0;
  }
  Launch(toStart, m_threadCount.load());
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
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_closed = true;
  }
  StopThreads();
}

void CThreadPoolV2::Abandon() {
  std::lock_guard<std::mutex> life(m_lifeLock);
  std::list<CTaskPtr> dropped;  // released once the threads have ended
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_closed = true;
    dropped.swap(m_tasks);
    for (auto& t : m_active) t->Cancel();
  }
  StopThreads();
}

void CThreadPoolV2::SetStartGap(std::chrono::milliseconds gap) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_gap = gap;
}

// Under m_lifeLock.
void CThreadPoolV2::StopThreads() {
  Print("CThreadPoolV2::ExitAll开始调用\n");
  int32_t n = 0;
  {
    // The flag and the cancel of every waiting task under one hold of the
    // lock: a worker checks the flag under it before it waits for the start
    // gap (so the wake-up below cannot fall between the two), and a worker
    // that then takes a task finds it cancelled, never one that missed it.
    std::lock_guard<std::mutex> lk(m_lock);
    m_running.store(false);
    for (auto& t : m_tasks)
      if (t) t->Cancel();
    n = m_live;
  }
  m_stopWake.notify_all();
  for (int32_t i = 0; i < n; ++i) m_taskCounter.Post();
  if (!m_threads.empty()) {
    Print("开始等待线程池终结...\n");
    for (auto& t : m_threads) t.join();
    m_threads.clear();
    Print("等待线程池终结完毕！\n");
  }
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_left.clear();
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
  std::lock_guard<std::mutex> life(m_lifeLock);
  StopThreads();
  // Tasks added meanwhile have their posts counted already, so the new
  // threads take them first.
  Start(threadCount);
}

int CThreadPoolV2::LiveCount() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_live;
}

// The next task, listed as running; empty when the list is. With a start
// gap it first waits until the gap after the last start has passed, or the
// pool stops.
CTaskPtr CThreadPoolV2::TakeTask() {
  std::unique_lock<std::mutex> lk(m_lock);
  while (m_gap.count() > 0 && m_running.load() && !m_tasks.empty() && std::chrono::steady_clock::now() < m_nextStart)
    m_stopWake.wait_until(lk, m_nextStart);
  if (m_tasks.empty()) return nullptr;
  CTaskPtr task = m_tasks.front();
  m_tasks.pop_front();
  if (task) {
    m_active.push_back(task);
    m_nextStart = std::chrono::steady_clock::now() + m_gap;
  }
  return task;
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
        m_left.push_back(std::this_thread::get_id());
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
        m_left.push_back(std::this_thread::get_id());
        surplus = true;
      }
    }
    if (surplus) {
      m_taskCounter.Post();
      break;
    }
    CTaskPtr task = TakeTask();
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
    std::lock_guard<std::mutex> lk(m_lock);
    for (auto it = m_active.begin(); it != m_active.end(); ++it)
      if (*it == task) {
        m_active.erase(it);
        break;
      }
  }
  if (ConsoleOutput()) {
    std::printf("CThreadPoolV2::WorkThreadFunc退出，线程ID=%d\n", SystemThreadId());
    std::fflush(stdout);
  }
  // A surplus thread was uncounted when it left; ExitAll and SetThreadCount
  // join it, so the pool outlives it.
  if (surplus) return;
  std::lock_guard<std::mutex> lk(m_lock);
  --m_live;
}
