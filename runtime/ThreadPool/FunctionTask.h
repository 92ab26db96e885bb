#pragma once
// A function object run as a task, named for the queues' begin and end log
// lines. The task queue and the fixed pool each have a runner type of their
// own (CAsyncTaskRunner, ThreadPoolV2::CAsyncTaskRunner); both are this code.
#include <functional>
#include <string>
#include <utility>

#include "TaskBase.h"

template <typename Runner>
class TFunctionTask : public CTaskBase {
 public:
  explicit TFunctionTask(std::function<void()> fn) : m_fn(std::move(fn)) {}
  // Begin line (when named), the function object (when any), end line.
  // The cancel flag is not consulted. Answers 1.
  int Run() override {
    if (!m_name.empty()) OnBegin();
    if (m_fn) m_fn();
    if (!m_name.empty()) OnEnd();
    return 1;
  }
  std::wstring GetTaskDesc() override { return m_name; }
  void SetTaskName(const std::wstring& name) { m_name = name; }

 private:
  std::function<void()> m_fn;
  std::wstring m_name;
};
