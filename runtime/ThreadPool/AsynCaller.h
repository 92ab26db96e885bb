#pragma once
// The way work reaches a task queue: a function object wrapped into a named
// task and appended to the queue. It runs later on the queue's worker thread,
// so it must not rely on the caller's stack.
#include <functional>

#include "ThreadPoolManager.h"

class CAsynCaller {
 public:
  static constexpr const wchar_t* kDefaultTaskName = L"CAsynCaller::AsyncRun 异步task";

  // `name` may be null (the default name). False only without a queue.
  static bool AsyncRun(const wchar_t* name, CThreadPoolManager* queue, std::function<void()> fn);
  static bool AsyncRun(CThreadPoolManager* queue, std::function<void()> fn) {
    return AsyncRun(nullptr, queue, std::move(fn));
  }
};
