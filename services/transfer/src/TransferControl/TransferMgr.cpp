#include "TransferMgr.h"

#include "task/FileUploadTaskWithFolder.h"

#include "ControlOperations.h"
#include "LedgerJson.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "RunLog.h"
#include "TaskStatus.h"

using namespace TaskStatus;

namespace {

DataBaseRpcClient& Db() { return *RpcClientHolder::instance().getDataBaseClient(); }
CorvantaAppRpcClient& Ui() { return *RpcClientHolder::instance().getCorvantaAppClient(); }

int AnswerCode(const Json::Value& answer) {
  return answer.isObject() && answer["code"].isInt() ? answer["code"].asInt() : DataBaseRpcClient::kNoAnswer;
}

// A row read from the task database keeps a paused or failed status; any
// other stored status means it still has to run.
int32_t LoadedStatus(int32_t stored) { return stored == kPaused || stored == kFailed ? stored : kWaiting; }

}  // namespace

TransferMgr::TransferMgr() = default;

TransferMgr::~TransferMgr() {
  m_closing.store(true);
  m_controlWorker.stop();
  // Queued tasks are dropped; running ones see the stop and end quickly.
  uploadPool.ClearTasks();
  downloadPool.ClearTasks();
  uploadPool.ExitAll();
  downloadPool.ExitAll();
  // Uploads that finished before the stop are still moved to the completed
  // table, so the next start does not upload them again.
  m_uploadDone.stop();
}

std::vector<uint64_t> TransferMgr::TaskIds(const Json::Value& list) {
  std::vector<uint64_t> ids;
  if (!list.isArray()) return ids;
  for (const auto& item : list) {
    const Json::Value& id = item.isObject() ? item["taskid"] : Json::Value::nullSingleton();
    ids.push_back(id.isConvertibleTo(Json::uintValue) && !id.isNull() && !id.isString() ? id.asUInt64() : 0);
  }
  return ids;
}

// ---------------------------------------------------------------------------
// Status changes

void TransferMgr::setDownloadTaskStatus(uint64_t id, int status) {
  DownloadRows reported;
  for (auto it = downloadTasks.begin(); it != downloadTasks.end(); ++it) {
    download_file_table_data& row = *(*it)->taskData()->row;
    if (row.ID != id) continue;
    const int32_t old = LoadStatus(row);
    // Start only takes paused and failed tasks back; a running, finished or
    // cancelled one is left alone. Pause and cancel leave finished and
    // cancelled tasks, whose end is being handled.
    if (status == kWaiting && old != kPaused && old != kFailed) break;
    if (status != kWaiting && (old == kDone || old == kCancelled)) break;
    if (old == kWaiting || old == kPaused || old == kFailed) reported.push_back((*it)->taskData()->row);
    StoreStatus(row, status);
    if (status == kCancelled && !(*it)->taskData()->inPool.load()) downloadTasks.erase(it);
    break;
  }
  if (reported.empty()) return;
  if (status == kPaused)
    postOperation(std::make_shared<PauseDownloadSucessedOperation>(this, reported));
  else if (status == kCancelled)
    postOperation(std::make_shared<CancelDwonloadSucessedOperation>(this, reported));
  else if (status == kWaiting)
    postOperation(std::make_shared<PersistDownloadStatusOperation>(this, reported));
}

void TransferMgr::setUploadTaskStatus(uint64_t id, int status) {
  UploadRows reported;
  for (auto it = uploadTasks.begin(); it != uploadTasks.end(); ++it) {
    upload_file_table_data& row = *(*it)->taskData()->row;
    if (row.ID != id) continue;
    const int32_t old = LoadStatus(row);
    if (status == kWaiting && old != kPaused && old != kFailed) break;
    if (status != kWaiting && (old == kDone || old == kCancelled)) break;
    if (old == kWaiting || old == kPaused || old == kFailed) reported.push_back((*it)->taskData()->row);
    StoreStatus(row, status);
    if (status == kCancelled && !(*it)->taskData()->inPool.load()) uploadTasks.erase(it);
    break;
  }
  if (reported.empty()) return;
  if (status == kPaused || status == kWaiting)
    postOperation(std::make_shared<PauseUploadSucessedOperation>(this, reported));
  else if (status == kCancelled)
    postOperation(std::make_shared<CancelUploadSucessedOperation>(this, reported));
}

bool TransferMgr::pauseDownloadTasks(const Json::Value& list) {
  std::lock_guard<std::mutex> lock(downloadLock);
  for (uint64_t id : TaskIds(list)) setDownloadTaskStatus(id, kPaused);
  return true;
}

bool TransferMgr::startDownloadTasks(const Json::Value& list) {
  {
    std::lock_guard<std::mutex> lock(downloadLock);
    for (uint64_t id : TaskIds(list)) setDownloadTaskStatus(id, kWaiting);
  }
  dispatchDownloadTasks();
  return true;
}

bool TransferMgr::cancelDownloadTasks(const Json::Value& list) {
  std::lock_guard<std::mutex> lock(downloadLock);
  for (uint64_t id : TaskIds(list)) setDownloadTaskStatus(id, kCancelled);
  return true;
}

bool TransferMgr::pauseAllDownloadTasks() {
  std::lock_guard<std::mutex> lock(downloadLock);
  DownloadRows reported;
  for (auto& t : downloadTasks) {
    download_file_table_data& row = *t->taskData()->row;
    const int32_t s = LoadStatus(row);
    if (s == kWaiting || s == kFailed) reported.push_back(t->taskData()->row);
    if (s != kDone && s != kCancelled) StoreStatus(row, kPaused);
  }
  postOperation(std::make_shared<PauseDownloadSucessedOperation>(this, reported));
  return true;
}

bool TransferMgr::startAllDownloadTasks() {
  {
    std::lock_guard<std::mutex> lock(downloadLock);
    DownloadRows started;
    for (auto& t : downloadTasks) {
      download_file_table_data& row = *t->taskData()->row;
      const int32_t s = LoadStatus(row);
      if (s == kPaused || s == kFailed) {
        StoreStatus(row, kWaiting);
        started.push_back(t->taskData()->row);
      }
    }
    if (!started.empty()) postOperation(std::make_shared<PersistDownloadStatusOperation>(this, started));
  }
  dispatchDownloadTasks();
  return true;
}

bool TransferMgr::cancelAllDownloadTasks() {
  std::lock_guard<std::mutex> lock(downloadLock);
  DownloadRows reported;
  for (auto it = downloadTasks.begin(); it != downloadTasks.end();) {
    download_file_table_data& row = *(*it)->taskData()->row;
    const int32_t s = LoadStatus(row);
    if (s == kDone) {
      ++it;
      continue;
    }
    StoreStatus(row, kCancelled);
    if ((s == kWaiting || s == kPaused || s == kFailed) && !(*it)->taskData()->inPool.load()) {
      reported.push_back((*it)->taskData()->row);
      it = downloadTasks.erase(it);
    } else {
      ++it;
    }
  }
  postOperation(std::make_shared<CancelAllDwonloadSucessedOperation>(this, reported));
  return true;
}

bool TransferMgr::pauseUploadTasks(const Json::Value& list) {
  std::lock_guard<std::mutex> lock(uploadLock);
  for (uint64_t id : TaskIds(list)) setUploadTaskStatus(id, kPaused);
  return true;
}

bool TransferMgr::startUploadTasks(const Json::Value& list) {
  {
    std::lock_guard<std::mutex> lock(uploadLock);
    for (uint64_t id : TaskIds(list)) setUploadTaskStatus(id, kWaiting);
  }
  dispatchUploadTasks();
  return true;
}

bool TransferMgr::cancelUploadTasks(const Json::Value& list) {
  std::lock_guard<std::mutex> lock(uploadLock);
  for (uint64_t id : TaskIds(list)) setUploadTaskStatus(id, kCancelled);
  return true;
}

bool TransferMgr::pauseAllUploadTasks() {
  std::lock_guard<std::mutex> lock(uploadLock);
  UploadRows reported;
  for (auto& t : uploadTasks) {
    upload_file_table_data& row = *t->taskData()->row;
    const int32_t s = LoadStatus(row);
    if (s == kWaiting || s == kFailed) reported.push_back(t->taskData()->row);
    if (s != kDone && s != kCancelled) StoreStatus(row, kPaused);
  }
  postOperation(std::make_shared<PauseUploadSucessedOperation>(this, reported));
  return true;
}

bool TransferMgr::startAllUploadTasks() {
  {
    std::lock_guard<std::mutex> lock(uploadLock);
    UploadRows started;
    for (auto& t : uploadTasks) {
      upload_file_table_data& row = *t->taskData()->row;
      const int32_t s = LoadStatus(row);
      if (s == kPaused || s == kFailed) {
        StoreStatus(row, kWaiting);
        started.push_back(t->taskData()->row);
      }
    }
    if (!started.empty()) postOperation(std::make_shared<PersistUploadStatusOperation>(this, started));
  }
  dispatchUploadTasks();
  return true;
}

bool TransferMgr::cancelAllUploadTasks() {
  std::lock_guard<std::mutex> lock(uploadLock);
  UploadRows reported;
  for (auto it = uploadTasks.begin(); it != uploadTasks.end();) {
    upload_file_table_data& row = *(*it)->taskData()->row;
    const int32_t s = LoadStatus(row);
    if (s == kDone) {
      ++it;
      continue;
    }
    StoreStatus(row, kCancelled);
    if ((s == kWaiting || s == kPaused || s == kFailed) && !(*it)->taskData()->inPool.load()) {
      reported.push_back((*it)->taskData()->row);
      it = uploadTasks.erase(it);
    } else {
      ++it;
    }
  }
  postOperation(std::make_shared<CancelAllUploadSucessedOperation>(this, reported));
  return true;
}

// ---------------------------------------------------------------------------
// Posting

void TransferMgr::postOperation(const WorkOperationPtr& op) { m_controlWorker.post(op); }
void TransferMgr::startWorker() { m_controlWorker.start(); }
void TransferMgr::loadDownloadTasks() { postOperation(std::make_shared<LoadDownloadTaskOperation>(this)); }
// A load or fill that is already waiting on the control worker covers
// every request made before it starts, so no second one is queued.
void TransferMgr::loadUploadTasks() {
  if (!m_uploadLoadPosted.exchange(true)) postOperation(std::make_shared<LoadUploadTaskOperation>(this));
}
void TransferMgr::dispatchDownloadTasks() { postOperation(std::make_shared<PostDownloadTaskOperation>(this)); }
void TransferMgr::dispatchUploadTasks() {
  if (!m_uploadFillPosted.exchange(true)) postOperation(std::make_shared<PostUploadFileOperation>(this));
}

void TransferMgr::postDownloadTasks() {
  std::lock_guard<std::mutex> lock(downloadLock);
  const int before = downloadPool.QueuedCount();
  int n = downloadLimit.load() - before;
  if (n <= 0) return;
  std::vector<CTaskPtr> taken;
  for (auto& t : downloadTasks) {
    if (static_cast<int>(taken.size()) >= n) break;
    auto& data = *t->taskData();
    if (data.inPool.load() || !ExchangeStatus(*data.row, kWaiting, kInPool)) continue;
    data.inPool.store(true);
    taken.push_back(t);
  }
  if (!taken.empty()) downloadPool.AddTasks(taken);
  // What the fill left queued; the threads may take from it at once, so the
  // queue itself shows this length only for an instant.
  downloadFullest = std::max(downloadFullest, before + static_cast<int>(taken.size()));
}

void TransferMgr::postUploadTasks() {
  m_uploadFillPosted.store(false);
  std::lock_guard<std::mutex> lock(uploadLock);
  const int before = uploadPool.QueuedCount();
  int n = uploadLimit.load() - before;
  if (n <= 0) return;
  std::vector<CTaskPtr> taken;
  for (auto& t : uploadTasks) {
    if (static_cast<int>(taken.size()) >= n) break;
    auto& data = *t->taskData();
    if (data.inPool.load() || !ExchangeStatus(*data.row, kWaiting, kInPool)) continue;
    data.inPool.store(true);
    taken.push_back(t);
  }
  if (!taken.empty()) uploadPool.AddTasks(taken);
  uploadFullest = std::max(uploadFullest, before + static_cast<int>(taken.size()));
}

void TransferMgr::setThreadCounts(int upload, int download) {
  upload = upload < 1 ? 1 : upload;
  download = download < 1 ? 1 : download;
  uploadLimit.store(upload);
  downloadLimit.store(download);
  uploadPool.SetThreadCount(upload);
  downloadPool.SetThreadCount(download);
}

// ---------------------------------------------------------------------------
// Tasks

std::vector<std::shared_ptr<FileDownloadTask>> TransferMgr::createDownloadTasks(const DownloadRows& rows) {
  std::vector<std::shared_ptr<FileDownloadTask>> tasks;
  for (const auto& r : rows)
    tasks.push_back(std::make_shared<FileDownloadTask>(this, std::make_shared<download_task_data>(r)));
  return tasks;
}

std::vector<std::shared_ptr<FileUploadTask>> TransferMgr::createUploadTasks(const UploadRows& rows) {
  std::vector<std::shared_ptr<FileUploadTask>> tasks;
  for (const auto& r : rows) {
    auto data = std::make_shared<upload_task_data>(r);
    // Rows of a folder upload first find or create their server folders.
    if (r->FILE_TYPE != 0 || !r->REMOTE_PATH.empty())
      tasks.push_back(std::make_shared<FileUploadTaskWithFolder>(this, &m_folderCache, data));
    else
      tasks.push_back(std::make_shared<FileUploadTask>(this, data));
  }
  return tasks;
}

// ---------------------------------------------------------------------------
// Loading

void TransferMgr::_loadDownloadTaskFromDb() {
  std::lock_guard<std::mutex> lock(downloadLock);
  RUNLOG_INFO("从数据库中加载下载任务");
  _updateDownloadTaskCount();
  if (downloadTasks.size() <= kSkipLoadAbove) {
    TaskPageRequest req;
    req.id = lastDownloadId.load();
    req.count = kMaxListed - static_cast<int32_t>(downloadTasks.size());
    Json::Value data;
    std::string msg;
    if (Db().getFromDownloadFile(req, data, msg) == 0) {
      if (data.isArray() && !data.empty()) Ui().insertDownloadItems(data);
      DownloadRows rows;
      if (data.isArray())
        for (const auto& item : data) {
          auto row = std::make_shared<download_file_table_data>();
          try {
            row->fromJson(item);
          } catch (const std::exception& e) {
            RUNLOG_ERROR("unreadable download row skipped : %s", e.what());
            continue;
          }
          row->STATUS = LoadedStatus(row->STATUS);
          if (row->ID > lastDownloadId.load()) lastDownloadId.store(row->ID);
          rows.push_back(row);
        }
      auto tasks = createDownloadTasks(rows);
      downloadTasks.insert(downloadTasks.end(), tasks.begin(), tasks.end());
      if (!tasks.empty()) dispatchDownloadTasks();
    }
  }
  Json::Value count(Json::objectValue);
  count["type"] = 0;
  count["count"] = downloadCount.load();
  int code = Ui().taskCountChanged(count);
  if (code != 0) RUNLOG_ERROR("taskCountChanged = %d", code);
}

void TransferMgr::_loadUploadTaskFromDb() {
  // A request for a load that comes from now on needs a load of its own.
  m_uploadLoadPosted.store(false);
  RUNLOG_INFO("从数据库中加载上传任务");
  // The count is asked and announced without the lock, so finished tasks
  // can leave the list meanwhile; the rows are fetched under it, so a
  // cancel-all cannot come between fetching rows and listing them.
  const Json::Value countAnswer = Db().getUploadTaskCount();
  {
    std::lock_guard<std::mutex> lock(uploadLock);
    _updateUploadTaskCount(countAnswer);
    if (uploadTasks.size() <= kSkipLoadAbove) {
      TaskPageRequest req;
      req.id = lastUploadId.load();
      req.count = kMaxListed - static_cast<int32_t>(uploadTasks.size());
      Json::Value data;
      std::string msg;
      if (Db().getFromUploadFile(req, data, msg) == 0) {
        if (data.isArray() && !data.empty()) Ui().insertUploadItems(data);
        UploadRows rows;
        if (data.isArray())
          for (const auto& item : data) {
            auto row = std::make_shared<upload_file_table_data>();
            try {
              row->fromJson(item);
            } catch (const std::exception& e) {
              RUNLOG_ERROR("unreadable upload row skipped : %s", e.what());
              continue;
            }
            row->STATUS = LoadedStatus(row->STATUS);
            if (row->ID > lastUploadId.load()) lastUploadId.store(row->ID);
            rows.push_back(row);
          }
        auto tasks = createUploadTasks(rows);
        uploadTasks.insert(uploadTasks.end(), tasks.begin(), tasks.end());
        if (!tasks.empty()) dispatchUploadTasks();
      }
    }
  }
  Json::Value count(Json::objectValue);
  count["type"] = 1;
  count["count"] = uploadCount.load();
  int code = Ui().taskCountChanged(count);
  if (code != 0) RUNLOG_ERROR("taskCountChanged = %d", code);
}

void TransferMgr::persistDownloadStatus(const DownloadRows& rows) {
  for (const auto& r : rows) {
    std::string msg;
    int code = Db().updateTaskStatus(true, r->ID, LoadStatus(*r), LoadErrorCode(*r), msg);
    if (code != 0) RUNLOG_ERROR("updateDownloadFileStatus ret = %d msg = %s", code, msg.c_str());
  }
}

void TransferMgr::persistUploadStatus(const UploadRows& rows) {
  for (const auto& r : rows) {
    std::string msg;
    int code = Db().updateTaskStatus(false, r->ID, LoadStatus(*r), LoadErrorCode(*r), msg);
    if (code != 0) RUNLOG_ERROR("updateUploadFileStatus ret = %d msg = %s", code, msg.c_str());
  }
}

// ---------------------------------------------------------------------------
// Counts

void TransferMgr::_initializeTaskCount() {
  Json::Value answer = Db().initializeTaskCount();
  const std::string text = ledger_json::WriteCompact(answer);
  RUNLOG_INFO("_initializeTaskCount ret = %s", text.c_str());
  uploadCount.store(0);
  downloadCount.store(0);
  if (AnswerCode(answer) != 0) {
    RUNLOG_ERROR("_initializeTaskCount ret = %s", text.c_str());
    return;
  }
  int up = answer["data"]["upload_count"].asInt();
  int down = answer["data"]["download_count"].asInt();
  {
    std::lock_guard<std::mutex> lock(uploadLock);
    if (up == 0 && !uploadTasks.empty()) up = static_cast<int>(uploadTasks.size());
  }
  {
    std::lock_guard<std::mutex> lock(downloadLock);
    if (down == 0 && !downloadTasks.empty()) down = static_cast<int>(downloadTasks.size());
  }
  uploadCount.store(up);
  downloadCount.store(down);
}

void TransferMgr::_updateUploadTaskCount(const Json::Value& answer) {
  int code = AnswerCode(answer);
  if (code != 0) {
    RUNLOG_ERROR("getCountFromUploadFile ret = %d", code);
    return;
  }
  int n = answer["data"]["count"].asInt();
  if (n == 0 && !uploadTasks.empty()) n = static_cast<int>(uploadTasks.size());
  uploadCount.store(n);
}

void TransferMgr::_updateDownloadTaskCount() {
  Json::Value answer = Db().getDownloadTaskCount();
  int code = AnswerCode(answer);
  if (code != 0) {
    RUNLOG_ERROR("getCountFromDownloadFile ret = %d", code);
    return;
  }
  int n = answer["data"]["count"].asInt();
  if (n == 0 && !downloadTasks.empty()) n = static_cast<int>(downloadTasks.size());
  downloadCount.store(n);
}

// ---------------------------------------------------------------------------
// Progress and ends

void TransferMgr::onDownloadProgress(int progressType, const std::shared_ptr<download_task_data>& task, double total,
                                     double now, double speed) {
  if (closing()) return;
  Ui().updateDownloadItem(progressType, *task->row, total, now, speed);
}

void TransferMgr::onUploadProgress(int progressType, const std::shared_ptr<upload_task_data>& task, double total,
                                   double now, double speed) {
  if (closing()) return;
  Ui().updateUploadItem(progressType, *task->row, total, now, speed);
}

void TransferMgr::_downloadTaskCompletev2(const std::shared_ptr<download_task_data>& task, int result) {
  if (closing()) {
    task->inPool.store(false);
    return;
  }
  std::lock_guard<std::mutex> lock(downloadLock);
  download_file_table_data& row = *task->row;
  task->inPool.store(false);
  const int32_t status = LoadStatus(row);
  if (status != kDone && status != kCancelled) {
    // Paused, failed, or started again while it was stopping: the row stays
    // listed, keeps its partial file for a resume and its status for the
    // next start of the service.
    std::string msg;
    int code = Db().updateDownloadFileTempMergeFile(row.ID, row.TEMP_MERGE_FILE, msg);
    if (code != 0)
      RUNLOG_ERROR("updateDownloadFileTempMergeFile ret = %d msg = %s", code, msg.c_str());
    StoreErrorCode(row, status == kFailed ? result : 0);
    msg.clear();
    code = Db().updateTaskStatus(true, row.ID, status, LoadErrorCode(row), msg);
    if (code != 0) RUNLOG_ERROR("updateDownloadFileStatus ret = %d msg = %s", code, msg.c_str());
  } else {
    downloadTasks.remove_if([&](const std::shared_ptr<FileDownloadTask>& t) { return t->taskData() == task; });
    if (status == kDone) {
      StoreErrorCode(row, 0);
      Json::Value answer = Db().itemDownloadComplete(ledger_json::WriteCompact(row.toJson()));
      if (AnswerCode(answer) == 0)
        Ui().insertTransferItems(answer["data"]);
      else
        RUNLOG_ERROR("itemDownloadComplete = %s", ledger_json::WriteCompact(answer).c_str());
    } else {
      Json::Value req(Json::objectValue);
      req["id"] = Json::UInt64(row.ID);
      std::string msg;
      Db().deleteInDownloadFile(ledger_json::WriteCompact(req), msg);
    }
  }
  Ui().completeDownloadItem(row);
  dispatchDownloadTasks();
  loadDownloadTasks();
}

void TransferMgr::_uploadTaskCompletev2(int result, const std::shared_ptr<upload_task_data>& task) {
  if (closing()) {
    task->inPool.store(false);
    return;
  }
  bool handedOver = false;
  {
    std::lock_guard<std::mutex> lock(uploadLock);
    upload_file_table_data& row = *task->row;
    task->inPool.store(false);
    const int32_t status = LoadStatus(row);
    if (status != kDone && status != kCancelled) {
      StoreErrorCode(row, status == kFailed ? result : 0);
      std::string msg;
      int code = Db().updateTaskStatus(false, row.ID, status, LoadErrorCode(row), msg);
      if (code != 0) RUNLOG_ERROR("updateUploadFileStatus ret = %d msg = %s", code, msg.c_str());
    } else {
      uploadTasks.remove_if([&](const std::shared_ptr<FileUploadTask>& t) { return t->taskData() == task; });
      if (status == kDone) {
        StoreErrorCode(row, 0);
        // Recorded and reported off the lock, together with the uploads
        // that finish meanwhile; the pool goes on at once.
        m_uploadDone.push(task->row);
        handedOver = true;
      } else {
        Json::Value req(Json::objectValue);
        req["taskid"] = Json::UInt64(row.ID);
        std::string msg;
        Db().deleteInUploadFile(ledger_json::WriteCompact(req), msg);
      }
    }
    if (!handedOver) Ui().completeUploadItem(row);
  }
  if (!handedOver) loadUploadTasks();
  dispatchUploadTasks();
}

void TransferMgr::recordUploadsDone(const UploadRows& rows) {
  if (rows.empty()) return;
  if (!RpcClientHolder::instance().getDataBaseClient() || !RpcClientHolder::instance().getCorvantaAppClient()) {
    RUNLOG_ERROR("%zu finished uploads not recorded : no task database client", rows.size());
    return;
  }
  Json::Value list(Json::arrayValue);
  for (const auto& r : rows) list.append(r->toJson());
  const Json::Value answer = Db().itemsUploadComplete(ledger_json::WriteCompact(list));
  const bool report = !closing();
  const int code = AnswerCode(answer);
  if (code == 0 && answer["data"].isArray() && answer["data"].size() == rows.size()) {
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
      if (!report) break;
      Ui().insertTransferItems(answer["data"][i]);
      Ui().completeUploadItem(*rows[i]);
    }
  } else if (code != DataBaseRpcClient::kNoAnswer) {
    // The database refused the batch (and stored none of it): one row at a
    // time, so a row it cannot take does not keep the others unrecorded.
    RUNLOG_ERROR("itemsUploadComplete = %s", ledger_json::WriteCompact(answer).c_str());
    for (const auto& r : rows) {
      Json::Value one = Db().itemUploadComplete(ledger_json::WriteCompact(r->toJson()));
      if (AnswerCode(one) == 0) {
        if (report) Ui().insertTransferItems(one["data"]);
      } else {
        RUNLOG_ERROR("itemUploadComplete = %s", ledger_json::WriteCompact(one).c_str());
      }
      if (report) Ui().completeUploadItem(*r);
    }
  } else {
    // No answer: the batch may or may not be stored, so it is not sent
    // again row by row (that could store a row twice). Rows left in the task
    // table upload again at the next start, as a lost single record would.
    RUNLOG_ERROR("itemsUploadComplete = %s", ledger_json::WriteCompact(answer).c_str());
    if (report)
      for (const auto& r : rows) Ui().completeUploadItem(*r);
  }
  if (report) loadUploadTasks();
}

// ---------------------------------------------------------------------------
// State

TransferMgr::Snapshot TransferMgr::downloadState() {
  std::lock_guard<std::mutex> lock(downloadLock);
  Snapshot s;
  s.listed = downloadTasks.size();
  s.queued = downloadPool.QueuedCount();
  for (auto& t : downloadTasks)
    if (LoadStatus(*t->taskData()->row) == kInPool) ++s.handedOver;
  s.limit = downloadLimit.load();
  s.count = downloadCount.load();
  s.fullest = downloadFullest;
  return s;
}

TransferMgr::Snapshot TransferMgr::uploadState() {
  std::lock_guard<std::mutex> lock(uploadLock);
  Snapshot s;
  s.listed = uploadTasks.size();
  s.queued = uploadPool.QueuedCount();
  for (auto& t : uploadTasks)
    if (LoadStatus(*t->taskData()->row) == kInPool) ++s.handedOver;
  s.limit = uploadLimit.load();
  s.fullest = uploadFullest;
  s.count = uploadCount.load();
  return s;
}

int TransferMgr::downloadStatus(uint64_t id) {
  std::lock_guard<std::mutex> lock(downloadLock);
  for (auto& t : downloadTasks)
    if (t->taskData()->row->ID == id) return LoadStatus(*t->taskData()->row);
  return -1;
}

int TransferMgr::uploadStatus(uint64_t id) {
  std::lock_guard<std::mutex> lock(uploadLock);
  for (auto& t : uploadTasks)
    if (t->taskData()->row->ID == id) return LoadStatus(*t->taskData()->row);
  return -1;
}
