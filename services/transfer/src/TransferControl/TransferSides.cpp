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

// Each call names the download's and the upload's peer call side by side;
// where the directions differ beyond the names, the comment says how.

template <typename T>
int TransferSide<T>::FetchRows(const TaskPageRequest& req, Json::Value& data, std::string& msg) {
  if constexpr (T::kDownload)
    return Db().getFromDownloadFile(req, data, msg);
  else
    return Db().getFromUploadFile(req, data, msg);
}

template <typename T>
Json::Value TransferSide<T>::CountAnswer() {
  if constexpr (T::kDownload)
    return Db().getDownloadTaskCount();
  else
    return Db().getUploadTaskCount();
}

template <typename T>
void TransferSide<T>::AnnounceRows(const Json::Value& rows) {
  if constexpr (T::kDownload)
    Ui().insertDownloadItems(rows);
  else
    Ui().insertUploadItems(rows);
}

template <typename T>
int TransferSide<T>::ReportRows(const Rows& rows) {
  if constexpr (T::kDownload)
    return Ui().completeDownloadItems(rows);
  else
    return Ui().tasksUploadCompleteToTransferList(rows);
}

template <typename T>
void TransferSide<T>::DeleteRows(const Rows& rows) {
  std::string msg;
  if constexpr (T::kDownload) {
    int code = Db()._invoke("deleteItemsInDownloadFile", TaskIdList(rows), msg);
    if (code != 0) RUNLOG_ERROR("deleteItemsFromDownloadFile  code = %d msg = %s", code, msg.c_str());
    RemovePartialFiles(rows);
  } else {
    int code = Db()._invoke("deleteItemsInUploadFile", TaskIdList(rows), msg);
    if (code != 0) RUNLOG_ERROR("deleteItemsInUploadFile  code = %d msg = %s", code, msg.c_str());
  }
}

// A download's cancel-all is not checked; an upload's is logged when it fails.
template <typename T>
void TransferSide<T>::DeleteAll(const Rows& reported) {
  if constexpr (T::kDownload) {
    Db().deleteAllInDownloadFile();
    RemovePartialFiles(reported);
  } else {
    std::string msg;
    int code = Db().deleteAllInUploadFile(msg);
    if (code != 0) RUNLOG_ERROR("deleteAllInUploadFile  code = %d msg = %s", code, msg.c_str());
  }
}

template <typename T>
void TransferSide<T>::PersistStatus(const Row& row) {
  PersistStatusOf(T::kDownload, row, T::kDownload ? "updateDownloadFileStatus" : "updateUploadFileStatus");
}

template <typename T>
void TransferSide<T>::PersistStatuses(const Rows& rows) {
  PersistStatusesOf(T::kDownload, rows, T::kDownload ? "updateDownloadFileStatus" : "updateUploadFileStatus");
}

// A finished download moves to the completed table here; a finished upload
// is left to the upload-done recorder.
template <typename T>
void TransferSide<T>::RecordEnd(const Row& row) {
  const int32_t status = row.STATUS;
  if (status == kCancelled) {
    Json::Value req(Json::objectValue);
    std::string msg;
    if constexpr (T::kDownload) {
      req["id"] = Json::UInt64(row.ID);
      Db().deleteInDownloadFile(ledger_json::WriteCompact(req), msg);
    } else {
      req["taskid"] = Json::UInt64(row.ID);
      Db().deleteInUploadFile(ledger_json::WriteCompact(req), msg);
    }
  } else if (status == kDone) {
    if constexpr (T::kDownload) {
      Json::Value answer = Db().itemDownloadComplete(ledger_json::WriteCompact(row.toJson()));
      if (DataBaseRpcClient::AnswerCode(answer) == 0)
        Ui().insertTransferItems(answer["data"]);
      else
        RUNLOG_ERROR("itemDownloadComplete = %s", ledger_json::WriteCompact(answer).c_str());
    }
  } else {
    // Paused, failed, or started again while it was stopping: the row keeps
    // its status (and a download its partial file, for a resume) for the
    // next start of the service.
    if constexpr (T::kDownload) {
      std::string msg;
      int code = Db().updateDownloadFileTempMergeFile(row.ID, row.TEMP_MERGE_FILE, msg);
      if (code != 0) RUNLOG_ERROR("updateDownloadFileTempMergeFile ret = %d msg = %s", code, msg.c_str());
    }
    PersistStatus(row);
  }
}

template <typename T>
void TransferSide<T>::ReportEnd(const Row& row, int retryIn) {
  if constexpr (T::kDownload)
    Ui().completeDownloadItem(row, retryIn);
  else
    Ui().completeUploadItem(row, retryIn);
}

template struct TransferSide<DownloadTraits>;
template struct TransferSide<UploadTraits>;
