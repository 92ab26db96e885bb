#include "EngineMemory.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace EngineMemory {

namespace {

// How long the engines must have been idle before the memory goes back: a
// queue of small transfers runs one engine after the other, and trimming
// between each two would only cost time.
constexpr auto kIdleFor = std::chrono::seconds(1);

class GiveBack {
 public:
  void Started() {
    std::lock_guard<std::mutex> lock(m_mu);
    ++m_running;
  }
  void Ended() {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_running > 0) --m_running;
    if (m_running > 0) return;
    m_due = true;
    m_lastEnd = std::chrono::steady_clock::now();
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    m_wake.notify_one();
  }
  unsigned long Count() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_count;
  }
  ~GiveBack() {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mu);
    while (!m_stop) {
      if (!m_due) {
        m_wake.wait(lock);
        continue;
      }
      const auto at = m_lastEnd + kIdleFor;
      if (m_running > 0) {
        m_due = false;  // the next end asks again
        continue;
      }
      if (std::chrono::steady_clock::now() < at) {
        m_wake.wait_until(lock, at);
        continue;
      }
      m_due = false;
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
      ++m_count;
    }
  }

  std::mutex m_mu;
  std::condition_variable m_wake;
  int m_running = 0;
  bool m_due = false;
  bool m_stop = false;
  unsigned long m_count = 0;
  std::chrono::steady_clock::time_point m_lastEnd{};
  std::thread m_thread;
};

GiveBack& Instance() {
  static GiveBack g;
  return g;
}

}  // namespace

Running::Running() { Instance().Started(); }
Running::~Running() { Instance().Ended(); }
unsigned long GivenBack() { return Instance().Count(); }

}  // namespace EngineMemory
