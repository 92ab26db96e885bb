#pragma once
// How a form runs its background work: through a runner put in place (tests
// do, to run the work where they can wait for it), else the form's own way.
// Any thread.
#include <functional>
#include <mutex>

class CWorkRunner {
 public:
  using Runner = std::function<void(std::function<void()>)>;

  // An empty runner puts the form's own way back.
  void Set(Runner runner) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_runner = std::move(runner);
  }
  // Hands `work` to the runner in place: true. False when there is none, and
  // `work` is left for the form's own way.
  bool TryRun(std::function<void()>& work) {
    Runner runner;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      runner = m_runner;
    }
    if (!runner) return false;
    runner(std::move(work));
    return true;
  }

 private:
  std::mutex m_lock;
  Runner m_runner;
};
