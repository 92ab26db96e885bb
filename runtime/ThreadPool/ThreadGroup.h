#pragma once
// Threads started for one-off background work (a form's request, a check
// that must not hold up the window), owned and joined here instead of being
// left to run on their own. Start keeps each thread; JoinAll, and the
// destructor, wait for every one of them. Threads that have ended are joined
// when the next one starts, so a long-lived group does not pile them up.
//
// A thread must not call JoinAll on its own group. The process-wide group is
// joined by the program before it tears down what the threads use.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class CThreadGroup {
 public:
  CThreadGroup() = default;
  ~CThreadGroup();
  CThreadGroup(const CThreadGroup&) = delete;
  CThreadGroup& operator=(const CThreadGroup&) = delete;

  // Runs `fn` on a new thread of the group; false when no thread could be
  // started (then `fn` has not run).
  bool Start(std::function<void()> fn);
  // Waits for every thread started so far.
  void JoinAll();
  // Threads started and not yet joined (those still running among them).
  size_t Size();

  // The group of the program's own background work.
  static CThreadGroup& Process();

 private:
  struct Member {
    std::thread thread;
    bool ended = false;  // under m_lock
  };
  void JoinEnded();

  std::mutex m_lock;
  std::list<std::shared_ptr<Member>> m_members;
};
