/*
 * Wraps a function object in a named, shared task and appends it to the given queue.
 */
#include "AsynCaller.h"

#include <memory>

#include "AsyncTaskRunner.h"

bool CAsynCaller::AsyncRun(const wchar_t* name, CThreadPoolManager* queue, std::function<void()> fn) {
  if (!queue) return false;
  auto task = std::make_shared<CAsyncTaskRunner>(std::move(fn));
  task->SetTaskName(name ? name : kDefaultTaskName);
  return queue->AddTask(task);
}
