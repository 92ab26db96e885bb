#include "NetTaskBase.h"
#include "TaskData.h"
#include "TaskStatus.h"
#include "TransferControl/TransferMgr.h"

template <typename Data>
bool CFileTaskBase<Data>::isStopped() {
  return TaskStatus::IsStopped(LoadStatus(*m_task->row));
}

template <typename Data>
bool CFileTaskBase<Data>::onProgress(int progressType, double total, double now, double speed) {
  if (!m_progress.due(speed)) return true;
  m_owner->onTaskProgress(progressType, m_task, total, now, speed);
  return true;
}

template class CFileTaskBase<download_task_data>;
template class CFileTaskBase<upload_task_data>;
