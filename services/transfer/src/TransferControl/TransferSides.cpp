#include "TransferSides.h"

#include <filesystem>

#include "LedgerJson.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "RunLog.h"
#include "TaskStatus.h"
#include "task/TaskData.h"

using namespace TaskStatus;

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

void PersistStatusOf(bool download, const FileData& row, const char* what) {
  std::string msg;
  int code = Db().updateTaskStatus(download, row.ID, LoadStatus(row), LoadErrorCode(row), msg);
  if (code != 0) RUNLOG_ERROR("%s ret = %d msg = %s", what, code, msg.c_str());
}

template <typename Rows>
void PersistStatusesOf(bool download, const Rows& rows, const char* what) {
  std::vector<DataBaseRpcClient::StatusChange> changes;
  changes.reserve(rows.size());
  for (const auto& r : rows) changes.push_back({r->ID, LoadStatus(*r), LoadErrorCode(*r)});
  std::string msg;
  int code = Db().updateTaskStatuses(download, changes, msg);
  if (code != 0) RUNLOG_ERROR("%s ret = %d msg = %s", what, code, msg.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Downloads

int DownloadSide::FetchRows(const TaskPageRequest& req, Json::Value& data, std::string& msg) {
  return Db().getFromDownloadFile(req, data, msg);
}

Json::Value DownloadSide::CountAnswer() { return Db().getDownloadTaskCount(); }

void DownloadSide::AnnounceRows(const Json::Value& rows) { Ui().insertDownloadItems(rows); }

int DownloadSide::ReportRows(const Rows& rows) { return Ui().completeDownloadItems(rows); }

void DownloadSide::DeleteRows(const Rows& rows) {
  std::string msg;
  int code = Db()._invoke("deleteItemsInDownloadFile", TaskIdList(rows), msg);
  if (code != 0) RUNLOG_ERROR("deleteItemsFromDownloadFile  code = %d msg = %s", code, msg.c_str());
  RemovePartialFiles(rows);
}

void DownloadSide::DeleteAll(const Rows& reported) {
  Db().deleteAllInDownloadFile();
  RemovePartialFiles(reported);
}

void DownloadSide::PersistStatus(const Row& row) { PersistStatusOf(true, row, "updateDownloadFileStatus"); }

void DownloadSide::PersistStatuses(const Rows& rows) { PersistStatusesOf(true, rows, "updateDownloadFileStatus"); }

void DownloadSide::RecordEnd(const Row& row) {
  const int32_t status = row.STATUS;
  if (status == kDone) {
    Json::Value answer = Db().itemDownloadComplete(ledger_json::WriteCompact(row.toJson()));
    if (DataBaseRpcClient::AnswerCode(answer) == 0)
      Ui().insertTransferItems(answer["data"]);
    else
      RUNLOG_ERROR("itemDownloadComplete = %s", ledger_json::WriteCompact(answer).c_str());
  } else if (status == kCancelled) {
    Json::Value req(Json::objectValue);
    req["id"] = Json::UInt64(row.ID);
    std::string msg;
    Db().deleteInDownloadFile(ledger_json::WriteCompact(req), msg);
  } else {
    // Paused, failed, or started again while it was stopping: the row keeps
    // its partial file for a resume and its status for the next start of
    // the service.
    std::string msg;
    int code = Db().updateDownloadFileTempMergeFile(row.ID, row.TEMP_MERGE_FILE, msg);
    if (code != 0) RUNLOG_ERROR("updateDownloadFileTempMergeFile ret = %d msg = %s", code, msg.c_str());
    PersistStatus(row);
  }
}

void DownloadSide::ReportEnd(const Row& row, int retryIn) { Ui().completeDownloadItem(row, retryIn); }

// ---------------------------------------------------------------------------
// Uploads

int UploadSide::FetchRows(const TaskPageRequest& req, Json::Value& data, std::string& msg) {
  return Db().getFromUploadFile(req, data, msg);
}

Json::Value UploadSide::CountAnswer() { return Db().getUploadTaskCount(); }

void UploadSide::AnnounceRows(const Json::Value& rows) { Ui().insertUploadItems(rows); }

int UploadSide::ReportRows(const Rows& rows) { return Ui().tasksUploadCompleteToTransferList(rows); }

void UploadSide::DeleteRows(const Rows& rows) {
  std::string msg;
  int code = Db()._invoke("deleteItemsInUploadFile", TaskIdList(rows), msg);
  if (code != 0) RUNLOG_ERROR("deleteItemsInUploadFile  code = %d msg = %s", code, msg.c_str());
}

void UploadSide::DeleteAll(const Rows&) {
  std::string msg;
  int code = Db().deleteAllInUploadFile(msg);
  if (code != 0) RUNLOG_ERROR("deleteAllInUploadFile  code = %d msg = %s", code, msg.c_str());
}

void UploadSide::PersistStatus(const Row& row) { PersistStatusOf(false, row, "updateUploadFileStatus"); }

void UploadSide::PersistStatuses(const Rows& rows) { PersistStatusesOf(false, rows, "updateUploadFileStatus"); }

void UploadSide::RecordEnd(const Row& row) {
  const int32_t status = row.STATUS;
  if (status == kCancelled) {
    Json::Value req(Json::objectValue);
    req["taskid"] = Json::UInt64(row.ID);
    std::string msg;
    Db().deleteInUploadFile(ledger_json::WriteCompact(req), msg);
  } else if (status != kDone) {
    PersistStatus(row);
  }
}

void UploadSide::ReportEnd(const Row& row, int retryIn) { Ui().completeUploadItem(row, retryIn); }
