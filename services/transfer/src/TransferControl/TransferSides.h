#pragma once
// What differs between the two directions of the transfer manager: the task
// and row types, the calls to the task database and to the interface
// program, and the two follow-ups in which the interface program expects the
// directions to differ. The commands, the pool filling, the loading and the
// end of a task are written once, in TransferMgr, for both.
//
// The calls below talk to other processes: they are made without any lock of
// the manager.
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "TableData.h"
#include "http/HttpOutcome.h"

class FileDownloadTask;
class FileUploadTask;
struct download_task_data;
struct upload_task_data;
struct TaskPageRequest;

using DownloadRows = std::vector<std::shared_ptr<download_file_table_data>>;
using UploadRows = std::vector<std::shared_ptr<upload_file_table_data>>;

// One direction: its types and settings (each naming the download's and the
// upload's side by side) and its calls (defined in TransferSides.cpp).
template <bool Download>
struct TransferSide {
  using Task = std::conditional_t<Download, FileDownloadTask, FileUploadTask>;
  using Data = std::conditional_t<Download, download_task_data, upload_task_data>;
  using Row = std::conditional_t<Download, download_file_table_data, upload_file_table_data>;
  using Rows = std::conditional_t<Download, DownloadRows, UploadRows>;

  static constexpr int kType = Download ? 0 : 1;  // the wire "type" of the interface program's pushes
  static constexpr const char* kLoadLine = Download ? "从数据库中加载下载任务" : "从数据库中加载上传任务";
  static constexpr const char* kCountCall = Download ? "getCountFromDownloadFile" : "getCountFromUploadFile";
  // Starting a paused or failed upload reports its row (status 0) at once,
  // and a reported upload pause loads; a download's start is not reported
  // until it runs, and its reported pause does not load.
  static constexpr bool kStartIsReported = !Download;
  static constexpr bool kPauseReportLoads = !Download;
  // Finished uploads are recorded many at a time by the upload-done
  // recorder; a finished download is recorded like any other end.
  static constexpr bool kDoneRecordedApart = !Download;

  // The rows of a page of the task table, as records (see DataBaseRpcClient).
  static int FetchRows(const TaskPageRequest& req, std::vector<Row>& rows, std::string& msg);
  static Json::Value CountAnswer();
  // "insert_tf_items" with the rows a load took.
  static void AnnounceRows(const Json::Value& rows);
  // "complete_tf_items" for rows a command stopped; the push's code.
  static int ReportRows(const Rows& rows);
  // The rows of cancelled tasks leave the task table; a download's partial
  // files go.
  static void DeleteRows(const Rows& rows);
  // Cancel-all: every row of the direction leaves the task table.
  static void DeleteAll(const Rows& reported);
  // The row's status and error code into its task row.
  static void PersistStatus(const Row& row);
  // The same for many rows, a list of them per call.
  static void PersistStatuses(const Rows& rows);
  // The task database's part of a task's end, from the row as it ended
  // (status 3, 6, or a stop that keeps the row).
  static void RecordEnd(const Row& ended);
  // The same for the ends of many tasks, in their order: the statuses of
  // the stopped ones in one list call, the rows of the cancelled ones out in
  // one list call; a finished download still moves on its own.
  static void RecordEnds(const std::vector<Row>& ended);
  // "complete_tf_item" for the row (with the seconds until a retry of a
  // network failure, when one is due, the HTTP status behind a failure 3,
  // when one is known, the cause behind a local failure, when its code
  // does not say it, why a proxy's 407 stood, and a page of the server's
  // own where its answer was due).
  static void ReportEnd(const Row& row, int retryIn, int httpStatus, int cause, HttpOutcome::ProxyDoubt proxyDoubt,
                        bool serverPage);
  // A finished task the task database did not record (no answer, or
  // refused): the interface program still lists it among the finished ones,
  // as a completed row made here. Its key is the task's own in a range the
  // database never draws from, one for each direction, so it replaces
  // neither a recorded row nor the other direction's.
  static constexpr uint64_t kUnrecordedKey = Download ? uint64_t{1} << 63 : uint64_t{3} << 62;
  static void AnnounceUnrecordedDone(const Row& row);
};

extern template struct TransferSide<true>;
extern template struct TransferSide<false>;
using DownloadSide = TransferSide<true>;
using UploadSide = TransferSide<false>;
