/*
 * Deletes the rows of a cancel-all, then reports them and posts a new load, which a failed report
 * does not hold back.
 */
#include "ControlOperations.h"

#include "RunLog.h"

template <typename Side>
void AllCancelledReportOperation<Side>::run() {
  Side::DeleteAll(this->m_rows);
  const int pushed = Side::ReportRows(this->m_rows);
  if (pushed != 0) RUNLOG_ERROR("complete_tf_items (type %d) ret = %d", Side::kType, pushed);
  this->m_mgr->template postLoad<Side>();
}

template class AllCancelledReportOperation<DownloadSide>;
template class AllCancelledReportOperation<UploadSide>;
