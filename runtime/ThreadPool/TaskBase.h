#pragma once
// The base of every background task: created on the heap, owned through
// shared pointers, run once on a thread other than its creator's.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CTaskBase {
 public:
  CTaskBase() = default;
  virtual ~CTaskBase();
  CTaskBase(const CTaskBase&) = delete;
  CTaskBase& operator=(const CTaskBase&) = delete;

  // The task's work. The base only writes the begin line and answers 1.
  virtual int Run();
  // Asks the task to stop; a running task reads IsCanceled() when it can.
  virtual void Cancel();
  // The description used in log lines.
  virtual std::wstring GetTaskDesc();
  // "开始执行任务:" / "结束任务:" followed by the description, to Common_log.
  virtual void OnBegin();
  virtual void OnEnd();

  bool IsCanceled() const { return m_bCancel.load() != 0; }

 protected:
  std::atomic<int32_t> m_bCancel{0};
};

using CTaskPtr = std::shared_ptr<CTaskBase>;
