#pragma once
// The base of the transfer service's queued tasks: the runtime's task base
// plus the task's result code (5, a failure without a specific cause, until
// the task has run).
#include <atomic>

#include "ThreadPool/TaskBase.h"

class CNetTaskBase : public CTaskBase {
 public:
  ~CNetTaskBase() override = default;
  int resultCode() const { return m_result.load(); }

 protected:
  std::atomic<int> m_result{5};
};
