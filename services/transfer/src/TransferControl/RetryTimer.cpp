#include "RetryTimer.h"

#include <utility>

void RetryTimer::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_stopping) return;
  m_due.emplace(Clock::now() + delay, std::move(fn));
  if (!m_thread.joinable()) m_thread = std::thread(&RetryTimer::loop, this);
  m_wake.notify_one();
}

void RetryTimer::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
    m_due.clear();
    t = std::move(m_thread);
  }
  m_wake.notify_one();
  if (t.joinable()) t.join();
}

void RetryTimer::loop() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_stopping) {
    if (m_due.empty()) {
      m_wake.wait(lock);
      continue;
    }
    const auto first = m_due.begin();
    // The wait is handed a copy: stop() may clear the list (the node and its
    // key with it) while this thread waits, and the wait reads the time again
    // when it wakes.
    const Clock::time_point due = first->first;
    if (Clock::now() < due) {
      m_wake.wait_until(lock, due);
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    m_due.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
}
