#pragma once
// Runs callbacks after a delay, on a thread of its own (owned here, joined
// by stop() and the destructor). The transfer manager uses it to try again,
// after a wait that grows, a task that failed on the network.
//
// A callback runs without any lock of the timer held, one at a time, and not
// at all once stop() has begun; callbacks still waiting are dropped.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class RetryTimer {
 public:
  using Clock = std::chrono::steady_clock;

  RetryTimer() = default;
  ~RetryTimer() { stop(); }
  RetryTimer(const RetryTimer&) = delete;
  RetryTimer& operator=(const RetryTimer&) = delete;

  // Runs `fn` once `delay` has passed (the thread starts with the first call).
  void schedule(std::chrono::milliseconds delay, std::function<void()> fn);
  void stop();

 private:
  void loop();

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::multimap<Clock::time_point, std::function<void()>> m_due;
  bool m_stopping = false;
  std::thread m_thread;
};
