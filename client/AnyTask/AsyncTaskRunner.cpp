/*
 * Adapts a stored callable to the task interface; whatever it captures must stay valid until Run.
 */
#include "AsyncTaskRunner.h"

CAsyncTaskRunner::CAsyncTaskRunner(std::function<void()> fn) : m_fn(std::move(fn)) {}

int CAsyncTaskRunner::Run() {
  if (!m_name.empty()) OnBegin();
  if (m_fn) m_fn();
  if (!m_name.empty()) OnEnd();
  return 1;
}

std::wstring CAsyncTaskRunner::GetTaskDesc() { return m_name; }
