#pragma once
// A function object run as a task; named for the begin and end log lines.
#include <functional>
#include <string>

#include "TaskBase.h"

class CAsyncTaskRunner : public CTaskBase {
 public:
  explicit CAsyncTaskRunner(std::function<void()> fn);
  // Begin line (when named), the function object (when any), end line.
  // The cancel flag is not consulted. Answers 1.
  int Run() override;
  std::wstring GetTaskDesc() override;
  void SetTaskName(const std::wstring& name) { m_name = name; }

 private:
  std::function<void()> m_fn;
  std::wstring m_name;
};
