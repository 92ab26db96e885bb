#include "ThreadPoolManager.h"

#include <chrono>
#include <memory>

#include "LogTools.h"

namespace {

// A task as the queue hands it to its worker: the hand-over is logged with
// the debug log on, and a cancel reaches the task itself.
class QueuedTask : public CTaskBase {
 public:
  explicit QueuedTask(CTaskPtr task) : m_task(std::move(task)) {}
  int Run() override {
    if (LogTools::DebugLogEnabled()) {
      if (m_task) {
        LogTools::LogPrintfW(L"PeekOutOneTask返回Task =【%s】", m_task->GetTaskDesc().c_str());
      } else {
        LOG_ERROR_LINE_AT("PeekOutOneTask返回Task为空", "ThreadPool\\ThreadPoolManager",
                          "CThreadPoolManager::PeekOutOneTask");
      }
    }
    return m_task ? m_task->Run() : 0;
  }
  void Cancel() override {
    CTaskBase::Cancel();
    if (m_task) m_task->Cancel();
  }
  std::wstring GetTaskDesc() override { return m_task ? m_task->GetTaskDesc() : CTaskBase::GetTaskDesc(); }

 private:
  CTaskPtr m_task;
};

}  // namespace

CThreadPoolManager::CThreadPoolManager() {
  m_pool.SetStartGap(std::chrono::milliseconds(50));
  LogTools::LogPrintf("CThreadPoolManager::_ControlPoolThread开始，设置线程数为：%d", static_cast<int>(kWorkers));
}

CThreadPoolManager::~CThreadPoolManager() { m_pool.Abandon(); }

bool CThreadPoolManager::AddTask(const CTaskPtr& task) { return m_pool.AddTask(std::make_shared<QueuedTask>(task)); }
