/*
 * Passes an engine's progress to the transfer manager, for downloads and uploads alike, and keeps
 * the byte count for the next start report.
 */
#include <algorithm>

#include "NetTaskBase.h"
#include "TaskData.h"
#include "TaskStatus.h"
#include "TransferControl/TransferMgr.h"
#include "context/Delegates.h"

template <typename Data>
bool CFileTaskBase<Data>::isStopped() {
  return TaskStatus::IsStopped(LoadStatus(*m_task->row));
}

template <typename Data>
bool CFileTaskBase<Data>::onProgress(int progressType, double total, double now, double speed) {
  // Stored before the throttle, so dropped reports count too.
  if (progressType != VRFILE_UPDOWN::PT_HASH) m_lastDone.store(now);
  if (!m_progress.due(speed)) return true;
  m_owner->onTaskProgress(progressType, m_task, total, now, speed);
  return true;
}

template <typename Data>
void CFileTaskBase<Data>::reportStarted(int progressType) {
  m_progress.restart();
  if (isStopped()) return;
  const auto& row = *m_task->row;
  // With 300 in the row and 500 last told, 500 is reported; a new task's 0 yields to the row.
  const double done = std::max(static_cast<double>(row.TRANSFER_SIZE), m_lastDone.load());
  m_owner->onTaskProgress(progressType, m_task, static_cast<double>(row.FILE_SIZE), done, 0);
}

// The bodies live in this .cpp, so another Data type needs its own line here to link.
template class CFileTaskBase<download_task_data>;
template class CFileTaskBase<upload_task_data>;
