#pragma once
// A counting wait object: Post adds one and wakes a waiter; Wait blocks until
// the count is positive and takes one. Posts are never lost or merged.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CCountEvent {
 public:
  CCountEvent() = default;
  CCountEvent(const CCountEvent&) = delete;
  CCountEvent& operator=(const CCountEvent&) = delete;

  void Post();
  void Wait();
  // As Wait, giving up after `timeout`; true when a post was taken.
  bool WaitFor(std::chrono::milliseconds timeout);
  int32_t Count() const;

 private:
  int32_t m_count = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
};
