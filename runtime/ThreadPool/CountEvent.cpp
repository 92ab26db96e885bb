#include "CountEvent.h"

// Notifies under the mutex: a waiter that returns may destroy the object at
// once, so nothing of it may be touched after the mutex is released.
void CCountEvent::Post() {
  std::lock_guard<std::mutex> lk(m_mutex);
  ++m_count;
  m_cond.notify_one();
}

void CCountEvent::Wait() {
  std::unique_lock<std::mutex> lk(m_mutex);
  m_cond.wait(lk, [this] { return m_count > 0; });
  --m_count;
}

bool CCountEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(m_mutex);
  if (!m_cond.wait_for(lk, timeout, [this] { return m_count > 0; })) return false;
  --m_count;
  return true;
}

int32_t CCountEvent::Count() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_count;
}
