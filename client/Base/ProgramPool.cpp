/*
 * Keeps one runner for background work; a call copies it under the lock and runs the copy
 * unlocked, so that queuing never blocks SetProgramPool.
 */
#include "ProgramPool.h"

#include <mutex>

namespace {

std::mutex g_poolLock;
ProgramPoolRunner g_pool;

}  // namespace

void SetProgramPool(ProgramPoolRunner runner) {
  std::lock_guard<std::mutex> lk(g_poolLock);
  g_pool = std::move(runner);
}

bool RunOnProgramPool(std::function<void()> fn, const wchar_t* taskName) {
  ProgramPoolRunner pool;
  {
    std::lock_guard<std::mutex> lk(g_poolLock);
    pool = g_pool;
  }
  return pool && pool(std::move(fn), taskName);
}
