/*
 * Carries out, for one direction at a time, what the manager has decided: writes to the task
 * database and pushes to the interface program. The bool template parameter picks the peer call at
 * compile time, and nothing is kept here between calls, so the order of the operations is the
 * caller's. Where a task's end is recorded, the row's status chooses between deleting the row,
 * completing it and writing back its stopped state; a batch of ends is first sorted into lists so
 * that many rows share one call. A database error that is checked here is logged and not passed
 * on, except by the fetch and count calls, which hand their result back.
 */
#include "TransferSides.h"

#include "LedgerJson.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "RunLog.h"
#include "ShuttledText.h"
#include "TaskStatus.h"
#include "task/TaskData.h"
#include "transfer/download/DownFileHlp.h"

using namespace TaskStatus;

namespace {

// The client is taken from the holder at each call and dereferenced unchecked, so the holder must
// already have its clients when an operation runs.
DataBaseRpcClient& Db() { return *RpcClientHolder::instance().getDataBaseClient(); }
CorvantaAppRpcClient& Ui() { return *RpcClientHolder::instance().getCorvantaAppClient(); }

// Rows 7 and 9 give [{"taskid":7},{"taskid":9}].
template <typename Rows>
std::string TaskIdList(const Rows& rows) {
  // Typed as an array from the start, so that no rows give an empty list and not a JSON null.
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
    // A non-empty answer of the check skips the row before a path is built from its PATH and NAME;
    // the other rows still get their turn.
    if (!CheckLocalTarget(*r).empty()) continue;
    VRFILE_UPDOWN::RemovePartialFiles(Utf8ToUtf16(r->PATH) + L"/" + Utf8ToUtf16(r->NAME), r->ID, r->XID);
  }
}

// The status is read when the call is made, not when it was decided. `what` only labels the log
// line; `download` chooses the table.
void PersistStatusOf(bool download, const FileData& row, const char* what) {
  std::string msg;
  int code = Db().updateTaskStatus(download, row.ID, LoadStatus(row), LoadErrorCode(row), msg);
  if (code != 0) RUNLOG_ERROR("%s ret = %d msg = %s", what, code, msg.c_str());
}

// Each row is read in turn without a lock, so the list is no snapshot of one moment across the
// rows. Empty `rows` still make a call, with an empty list.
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

template <bool Download>
int TransferSide<Download>::FetchRows(const TaskPageRequest& req, std::vector<Row>& rows, std::string& msg) {
  // The branch must be `if constexpr`: the two calls fill vectors of different row types, so the
  // other direction's call is discarded, not compiled.
  if constexpr (Download)
    return Db().getFromDownloadFile(req, rows, msg);
  else
    return Db().getFromUploadFile(req, rows, msg);
}

template <bool Download>
Json::Value TransferSide<Download>::CountAnswer() {
  if constexpr (Download)
    return Db().getDownloadTaskCount();
  else
    return Db().getUploadTaskCount();
}

template <bool Download>
void TransferSide<Download>::AnnounceRows(const Json::Value& rows) {
  if constexpr (Download)
    Ui().insertDownloadItems(rows);
  else
    Ui().insertUploadItems(rows);
}

template <bool Download>
int TransferSide<Download>::ReportRows(const Rows& rows) {
  if constexpr (Download)
    return Ui().completeDownloadItems(rows);
  else
    return Ui().tasksUploadCompleteToTransferList(rows);
}

template <bool Download>
void TransferSide<Download>::DeleteRows(const Rows& rows) {
  std::string msg;
  if constexpr (Download) {
    int code = Db()._invoke("deleteItemsInDownloadFile", TaskIdList(rows), msg);
    if (code != 0) RUNLOG_ERROR("deleteItemsFromDownloadFile  code = %d msg = %s", code, msg.c_str());
    // Runs whatever the code above was: the partial files go even when the rows could not be
    // deleted.
    RemovePartialFiles(rows);
  } else {
    int code = Db()._invoke("deleteItemsInUploadFile", TaskIdList(rows), msg);
    if (code != 0) RUNLOG_ERROR("deleteItemsInUploadFile  code = %d msg = %s", code, msg.c_str());
  }
}

// A download's cancel-all is not checked; an upload's is logged when it fails.
template <bool Download>
void TransferSide<Download>::DeleteAll(const Rows& reported) {
  // `reported` limits only the removal of partial files; the database call takes no rows, and the
  // upload side ignores the list.
  if constexpr (Download) {
    Db().deleteAllInDownloadFile();
    RemovePartialFiles(reported);
  } else {
    std::string msg;
    int code = Db().deleteAllInUploadFile(msg);
    if (code != 0) RUNLOG_ERROR("deleteAllInUploadFile  code = %d msg = %s", code, msg.c_str());
  }
}

template <bool Download>
void TransferSide<Download>::PersistStatus(const Row& row) {
  PersistStatusOf(Download, row, Download ? "updateDownloadFileStatus" : "updateUploadFileStatus");
}

template <bool Download>
void TransferSide<Download>::PersistStatuses(const Rows& rows) {
  PersistStatusesOf(Download, rows, Download ? "updateDownloadFileStatus" : "updateUploadFileStatus");
}

// A finished download moves to the completed table here; a finished upload
// is left to the upload-done recorder.
template <bool Download>
void TransferSide<Download>::RecordEnd(const Row& row) {
  const int32_t status = row.STATUS;
  if (status == kCancelled) {
    Json::Value req(Json::objectValue);
    std::string msg;
    // The single-row calls name the key differently, "id" for a download and "taskid" for an
    // upload, while the list calls use "taskid" for both.
    if constexpr (Download) {
      req["id"] = Json::UInt64(row.ID);
      Db().deleteInDownloadFile(ledger_json::WriteCompact(req), msg);
    } else {
      req["taskid"] = Json::UInt64(row.ID);
      Db().deleteInUploadFile(ledger_json::WriteCompact(req), msg);
    }
  } else if (status == kDone) {
    if constexpr (Download) {
      Json::Value answer = Db().itemDownloadComplete(ledger_json::WriteCompact(row.toJson()));
      // On success the interface program gets the completed row as the database returned it; any
      // other code falls back to a row made here.
      if (DataBaseRpcClient::AnswerCode(answer) == 0) {
        Ui().insertTransferItems(answer["data"]);
      } else {
        RUNLOG_ERROR("itemDownloadComplete = %s", ledger_json::WriteCompact(answer).c_str());
        AnnounceUnrecordedDone(row);
      }
    }
  } else {
    // Paused, failed, or started again while it was stopping: the row keeps
    // its status (and a download its partial file, for a resume) for the
    // next start of the service.
    if constexpr (Download) {
      // The temp merge file and the status are two separate calls; when the first fails, the
      // status is still written.
      std::string msg;
      int code = Db().updateDownloadFileTempMergeFile(row.ID, row.TEMP_MERGE_FILE, msg);
      if (code != 0) RUNLOG_ERROR("updateDownloadFileTempMergeFile ret = %d msg = %s", code, msg.c_str());
    }
    PersistStatus(row);
  }
}

template <bool Download>
void TransferSide<Download>::RecordEnds(const std::vector<Row>& ended) {
  // A single end takes the single-row calls. For downloads ending with 6, 5, 3, 4, the loop saves
  // the merge files of the second and fourth and completes the third at once; then one call
  // deletes the first and one writes the statuses 5 and 4.
  if (ended.size() == 1) return RecordEnd(ended.front());
  std::vector<DataBaseRpcClient::StatusChange> stopped;
  Json::Value cancelled(Json::arrayValue);
  for (const Row& row : ended) {
    const int32_t status = row.STATUS;
    if (status == kCancelled) {
      Json::Value item(Json::objectValue);
      item["taskid"] = Json::UInt64(row.ID);
      cancelled.append(item);
    } else if (status == kDone) {
      // A finished download moves to the completed table (one call each: the
      // list form exists for uploads only); a finished upload is left to the
      // upload-done recorder.
      if constexpr (Download) RecordEnd(row);
    } else {
      // Made once per row inside the loop: five stopped downloads cost five of these calls and one
      // status call.
      if constexpr (Download) {
        std::string msg;
        int code = Db().updateDownloadFileTempMergeFile(row.ID, row.TEMP_MERGE_FILE, msg);
        if (code != 0) RUNLOG_ERROR("updateDownloadFileTempMergeFile ret = %d msg = %s", code, msg.c_str());
      }
      stopped.push_back({row.ID, LoadStatus(row), LoadErrorCode(row)});
    }
  }
  std::string msg;
  // Both lists are sent only when they hold something, so a batch of nothing but finished uploads
  // makes no database call.
  if (!cancelled.empty()) {
    const char* name = Download ? "deleteItemsInDownloadFile" : "deleteItemsInUploadFile";
    int code = Db()._invoke(name, ledger_json::WriteCompact(cancelled), msg);
    if (code != 0) RUNLOG_ERROR("%s  code = %d msg = %s", name, code, msg.c_str());
  }
  if (!stopped.empty()) {
    int code = Db().updateTaskStatuses(Download, stopped, msg);
    if (code != 0)
      RUNLOG_ERROR("%s ret = %d msg = %s", Download ? "updateDownloadFileStatus" : "updateUploadFileStatus", code,
                   msg.c_str());
  }
}

template <bool Download>
void TransferSide<Download>::ReportEnd(const Row& row, int retryIn, int httpStatus, int cause,
                                       HttpOutcome::ProxyDoubt proxyDoubt, bool serverPage) {
  // `cause` reaches the interface program for downloads only; the upload push has no place for it.
  if constexpr (Download)
    Ui().completeDownloadItem(row, retryIn, httpStatus, cause, proxyDoubt, serverPage);
  else
    Ui().completeUploadItem(row, retryIn, httpStatus, proxyDoubt, serverPage);
}

template <bool Download>
void TransferSide<Download>::AnnounceUnrecordedDone(const Row& row) {
  complete_file_table_data done;
  if constexpr (Download)
    done = complete_file_table_data::fromDownload(row);
  else
    done = complete_file_table_data::fromUpload(row);
  // Set after the conversion, which would overwrite it. Id 7 becomes 0x8000000000000007 for a
  // download and 0xC000000000000007 for an upload; the ranges stay apart as long as ids are below
  // 2^62.
  done.ID = kUnrecordedKey | row.ID;
  Ui().insertTransferItems(done.toJson());
}

// The member templates are defined only in this source and the header declares both instances
// extern, so without these two lines their callers would not link.
template struct TransferSide<true>;
template struct TransferSide<false>;
