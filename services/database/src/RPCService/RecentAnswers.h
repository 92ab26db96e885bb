#pragma once
// The answers of the calls made once (OnceCall.h), kept by request id so
// that a repeated attempt gets the first attempt's answer instead of running
// the operation again.
//
// Only answers of runs that took effect are kept (an answer whose "code" is
// a non-zero integer is not: that run was rolled back and a repeat runs
// again). Kept answers go oldest first once there are more than kMaxKept or
// they take more than kMaxBytes together; a repeat comes within seconds of
// its first attempt, long before that. They live in memory only: a Ledgerd
// that ended between running a call and answering it does not know the id
// when the repeat reaches the next one.
//
// Threads: any number of RPC threads at once. A repeat that arrives while
// the first attempt still runs waits for it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

class RecentAnswers {
 public:
  static constexpr size_t kMaxKept = 8192;
  static constexpr size_t kMaxBytes = 32u << 20;

  // The answer for `id`: the kept one, or `run()`'s (kept when it took
  // effect). Runs of different ids go on side by side.
  std::string Answer(const std::string& id, const std::function<std::string()>& run);

  // How many answers are kept (tests).
  size_t Kept() const;

 private:
  struct Entry {
    bool running = true;
    std::string answer;
  };
  void Keep(const std::string& id, std::string answer);

  mutable std::mutex m_mu;
  std::condition_variable m_finished;
  std::unordered_map<std::string, Entry> m_entries;
  std::deque<std::string> m_order;  // kept ids, oldest first
  size_t m_bytes = 0;
};
