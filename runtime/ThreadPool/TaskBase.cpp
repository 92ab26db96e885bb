#include "TaskBase.h"

#include "LogTools.h"

CTaskBase::~CTaskBase() = default;

int CTaskBase::Run() {
  OnBegin();
  return 1;
}

void CTaskBase::Cancel() { m_bCancel.store(1); }

std::wstring CTaskBase::GetTaskDesc() { return L"BaseTask"; }

// The description is data: it goes through "%s" so that a '%' in a task name
// cannot be read as a conversion.
void CTaskBase::OnBegin() { LogTools::LogPrintfW(L"%s", (L"开始执行任务:" + GetTaskDesc()).c_str()); }

void CTaskBase::OnEnd() { LogTools::LogPrintfW(L"%s", (L"结束任务:" + GetTaskDesc()).c_str()); }
