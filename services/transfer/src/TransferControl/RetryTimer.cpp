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
    if (Clock::now() < first->first) {
      m_wake.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    m_due.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
}
