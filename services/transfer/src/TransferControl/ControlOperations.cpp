#include "ControlOperations.h"

#include <filesystem>

#include "LedgerJson.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "RunLog.h"
#include "task/TaskData.h"

namespace {

DataBaseRpcClient& Db() { return *RpcClientHolder::instance().getDataBaseClient(); }
CorvantaAppRpcClient& Ui() { return *RpcClientHolder::instance().getCorvantaAppClient(); }

template <typename Rows>
std::string TaskIdList(const Rows& rows) {
  Json::Value list(Json::arrayValue);
  for (const auto& r : rows) {
    Json::Value item(Json::objectValue);
    item["taskid"] = Json::UInt64(r->ID);
    list.append(item);
  }
  return ledger_json::WriteCompact(list);
}

// A download cancelled while it was not running (waiting, paused, failed)
// may have left the engine's partial data and progress files from an earlier
// run; no engine runs for it any more to remove them.
void RemovePartialFiles(const DownloadRows& rows) {
  for (const auto& r : rows) {
    if (!CheckLocalTarget(*r).empty()) continue;
    const std::string target = r->PATH + "/" + r->NAME;
    std::error_code ec;
    std::filesystem::remove(target + ".vtd", ec);
    std::filesystem::remove(target + ".vtd.cfg", ec);
  }
}

}  // namespace

void PauseDownloadSucessedOperation::run() {
  m_mgr->persistDownloadStatus(m_rows);
  Ui().completeDownloadItems(m_rows);
  m_mgr->dispatchDownloadTasks();
}

void CancelDwonloadSucessedOperation::run() {
  std::string msg;
  int code = Db()._invoke("deleteItemsInDownloadFile", TaskIdList(m_rows), msg);
  if (code != 0) RUNLOG_ERROR("deleteItemsFromDownloadFile  code = %d msg = %s", code, msg.c_str());
  RemovePartialFiles(m_rows);
  Ui().completeDownloadItems(m_rows);
  m_mgr->loadDownloadTasks();
  m_mgr->dispatchDownloadTasks();
}

void CancelAllDwonloadSucessedOperation::run() {
  Db().deleteAllInDownloadFile();
  RemovePartialFiles(m_rows);
  Ui().completeDownloadItems(m_rows);
  m_mgr->loadDownloadTasks();
}

void PauseUploadSucessedOperation::run() {
  m_mgr->persistUploadStatus(m_rows);
  Ui().tasksUploadCompleteToTransferList(m_rows);
  m_mgr->loadUploadTasks();
  m_mgr->dispatchUploadTasks();
}

void CancelUploadSucessedOperation::run() {
  std::string msg;
  int code = Db()._invoke("deleteItemsInUploadFile", TaskIdList(m_rows), msg);
  if (code != 0) RUNLOG_ERROR("deleteItemsInUploadFile  code = %d msg = %s", code, msg.c_str());
  Ui().tasksUploadCompleteToTransferList(m_rows);
  m_mgr->loadUploadTasks();
}

void CancelAllUploadSucessedOperation::run() {
  std::string msg;
  int code = Db().deleteAllInUploadFile(msg);
  if (code != 0) RUNLOG_ERROR("deleteAllInUploadFile  code = %d msg = %s", code, msg.c_str());
  int pushed = Ui().tasksUploadCompleteToTransferList(m_rows);
  if (pushed != 0) RUNLOG_ERROR("tasksUploadCompleteToTransferList ret = %d", pushed);
  m_mgr->loadUploadTasks();
}
