#include "TransferMgr.h"

#include <algorithm>
#include <type_traits>

#include "task/FileUploadTaskWithFolder.h"

#include "ControlOperations.h"
#include "LedgerJson.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "RunLog.h"
#include "TaskStatus.h"
#include "http/ErrorNo.h"
#include "http/HttpOutcome.h"
#include "task/TaskData.h"
#include "transfer/download/BodyPool.h"

using namespace TaskStatus;

namespace {

DataBaseRpcClient& Db() { return *RpcClientHolder::instance().getDataBaseClient(); }
CorvantaAppRpcClient& Ui() { return *RpcClientHolder::instance().getCorvantaAppClient(); }

// A row read from the task database keeps a paused or failed status; any
// other stored status (waiting, or handed to a pool when the service ended)
// means it still has to run.
int32_t LoadedStatus(int32_t stored) { return stored == kPaused || stored == kFailed ? stored : kWaiting; }

// A paused or cancelled download may be waiting for a lease of the body
// pool, where nothing else would have it look at its status: every waiting
// download asks again at once.
template <typename Side>
void WakeStopped() {
  if constexpr (std::is_same_v<Side, DownloadSide>) VRFILE_UPDOWN::body_pool::Shared().Wake();
}

}  // namespace

TransferMgr::TransferMgr() = default;

bool TransferMgr::IsNetworkFailure(int code) {
  switch (code) {
    case Err_Http_No_return:
    case Err_Curl_ReturnDataErr:
    case Err_Curl_CouldntConnect:
    case Err_Curl_CouldntResolveHost:
    case Err_Curl_Operation_Timedout:
      return true;
    default:
      return false;
  }
}

bool TransferMgr::IsNetworkFailure(int code, int httpStatus) {
  return IsNetworkFailure(code) && !HttpOutcome::IsRefused(ToErrorNo(code), httpStatus);
}

int TransferMgr::RetryWaitSeconds(int made) {
  int wait = kFirstRetrySeconds;
  for (int i = 0; i < made && wait < kLongestRetrySeconds; ++i) wait *= 2;
  return std::min(wait, kLongestRetrySeconds);
}

TransferMgr::~TransferMgr() {
  m_networkWatch.reset();
  m_closing.store(true);
  m_retryTimer.stop();
  m_controlWorker.stop();
  // Queued tasks are dropped; running ones see the stop and end quickly.
  m_up.pool.ClearTasks();
  m_down.pool.ClearTasks();
  m_up.pool.ExitAll();
  m_down.pool.ExitAll();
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
// Commands: one path, for either side

bool TransferMgr::pauseDownloadTasks(const Json::Value& list) { return setStatuses<DownloadSide>(list, kPaused); }
bool TransferMgr::startDownloadTasks(const Json::Value& list) { return setStatuses<DownloadSide>(list, kWaiting); }
bool TransferMgr::cancelDownloadTasks(const Json::Value& list) { return setStatuses<DownloadSide>(list, kCancelled); }
bool TransferMgr::pauseAllDownloadTasks() { return allTasks<DownloadSide>(All::kPause); }
bool TransferMgr::startAllDownloadTasks() { return allTasks<DownloadSide>(All::kStart); }
bool TransferMgr::cancelAllDownloadTasks() { return allTasks<DownloadSide>(All::kCancel); }
bool TransferMgr::pauseUploadTasks(const Json::Value& list) { return setStatuses<UploadSide>(list, kPaused); }
bool TransferMgr::startUploadTasks(const Json::Value& list) { return setStatuses<UploadSide>(list, kWaiting); }
bool TransferMgr::cancelUploadTasks(const Json::Value& list) { return setStatuses<UploadSide>(list, kCancelled); }
bool TransferMgr::pauseAllUploadTasks() { return allTasks<UploadSide>(All::kPause); }
bool TransferMgr::startAllUploadTasks() { return allTasks<UploadSide>(All::kStart); }
bool TransferMgr::cancelAllUploadTasks() { return allTasks<UploadSide>(All::kCancel); }

template <typename Side>
bool TransferMgr::setStatuses(const Json::Value& list, int status) {
  {
    std::lock_guard<std::mutex> lock(queue<Side>().lock);
    for (uint64_t id : TaskIds(list)) setStatus<Side>(id, status);
  }
  if (status == kWaiting)
    postFill<Side>();
  else
    WakeStopped<Side>();
  return true;
}

template <typename Side>
void TransferMgr::setStatus(uint64_t id, int status) {
  auto& tasks = queue<Side>().tasks;
  typename Side::Rows reported;
  for (auto it = tasks.begin(); it != tasks.end(); ++it) {
    auto& data = *(*it)->taskData();
    typename Side::Row& row = *data.row;
    if (row.ID != id) continue;
    const int32_t old = LoadStatus(row);
    // Start only takes paused and failed tasks back; a running, finished or
    // cancelled one is left alone. Pause and cancel leave finished and
    // cancelled tasks, whose end is being handled.
    if (status == kWaiting && old != kPaused && old != kFailed) break;
    if (status != kWaiting && (old == kDone || old == kCancelled)) break;
    if (old == kWaiting || old == kPaused || old == kFailed) reported.push_back(data.row);
    StoreStatus(row, status);
    // The user's own start or stop: no retry of an earlier failure is due.
    queue<Side>().retries.erase(id);
    if (status == kCancelled && !data.inPool.load()) tasks.erase(it);
    break;
  }
  if (reported.empty()) return;
  if (status == kPaused || (status == kWaiting && Side::kStartIsReported))
    postOperation(std::make_shared<StoppedReportOperation<Side>>(this, reported));
  else if (status == kCancelled)
    postOperation(std::make_shared<CancelledReportOperation<Side>>(this, reported));
  else
    postOperation(std::make_shared<PersistStatusOperation<Side>>(this, reported));
}

template <typename Side>
typename Side::Rows TransferMgr::applyAll(std::list<std::shared_ptr<typename Side::Task>>& tasks, All command) {
  typename Side::Rows reported;
  for (auto it = tasks.begin(); it != tasks.end();) {
    auto& data = *(*it)->taskData();
    typename Side::Row& row = *data.row;
    const int32_t s = LoadStatus(row);
    switch (command) {
      case All::kPause:
        // Running tasks are paused too and stop through their stop callback;
        // only the waiting and failed ones are reported now.
        if (s == kWaiting || s == kFailed) reported.push_back(data.row);
        if (s != kDone && s != kCancelled) StoreStatus(row, kPaused);
        break;
      case All::kStart:
        if (s == kPaused || s == kFailed) {
          queue<Side>().retries.erase(row.ID);
          StoreStatus(row, kWaiting);
          reported.push_back(data.row);
        }
        break;
      case All::kCancel:
        if (s == kDone) break;
        StoreStatus(row, kCancelled);
        if ((s == kWaiting || s == kPaused || s == kFailed) && !data.inPool.load()) {
          reported.push_back(data.row);
          it = tasks.erase(it);
          continue;
        }
        break;
    }
    ++it;
  }
  return reported;
}

template <typename Side>
void TransferMgr::postAllFollowUp(All command, const typename Side::Rows& reported, bool evenIfEmpty) {
  if (reported.empty() && !evenIfEmpty) return;
  switch (command) {
    case All::kPause:
      postOperation(std::make_shared<StoppedReportOperation<Side>>(this, reported));
      break;
    case All::kStart:
      if (!reported.empty()) postOperation(std::make_shared<PersistStatusOperation<Side>>(this, reported));
      break;
    case All::kCancel:
      postOperation(std::make_shared<AllCancelledReportOperation<Side>>(this, reported));
      break;
  }
}

template <typename Side>
bool TransferMgr::allTasks(All command) {
  {
    auto& q = queue<Side>();
    std::lock_guard<std::mutex> lock(q.lock);
    const typename Side::Rows reported = applyAll<Side>(q.tasks, command);
    ++q.allCount;
    if (q.fetching || q.loadPosted.load()) q.sinceFetch.emplace_back(q.allCount, command);
    // Pause-all and cancel-all report (and cancel-all empties the table)
    // also when no row changed.
    postAllFollowUp<Side>(command, reported, true);
  }
  if (command == All::kStart)
    postFill<Side>();
  else
    WakeStopped<Side>();
  return true;
}

// ---------------------------------------------------------------------------
// Posting

void TransferMgr::postOperation(const WorkOperationPtr& op) {
  std::lock_guard<std::mutex> lock(m_postLock);
  m_openEnds.reset();
  m_controlWorker.post(op);
}

template <typename Side>
void TransferMgr::postEnd(const typename Side::Row& ended, int retryIn, int httpStatus, int cause,
                          HttpOutcome::ProxyDoubt proxyDoubt, bool serverPage) {
  std::lock_guard<std::mutex> lock(m_postLock);
  if (auto open = std::dynamic_pointer_cast<TaskEndsOperation<Side>>(m_openEnds);
      open && open->add(ended, retryIn, httpStatus, cause, proxyDoubt, serverPage))
    return;
  auto batch = std::make_shared<TaskEndsOperation<Side>>(this);
  batch->add(ended, retryIn, httpStatus, cause, proxyDoubt, serverPage);
  m_openEnds = batch;
  m_controlWorker.post(batch);
}
void TransferMgr::startWorker() {
  m_controlWorker.start();
  if (!m_networkWatch) m_networkWatch = std::make_unique<net_watch::CNetworkWatch>([this] { onNetworkChanged(); });
}

void TransferMgr::onNetworkChanged() {
  if (closing()) return;
  RUNLOG_INFO("本机的网络地址或路由已变化：失效的连接已断开，等待网络重试的任务立即重试");
  retriesDueNow<DownloadSide>();
  retriesDueNow<UploadSide>();
}

template <typename Side>
void TransferMgr::retriesDueNow() {
  auto& q = queue<Side>();
  std::lock_guard<std::mutex> lock(q.lock);
  for (auto& [id, r] : q.retries) {
    if (!r.network) continue;
    r.token = ++m_retryTokens;
    m_retryTimer.schedule(std::chrono::milliseconds(0),
                          [this, id = id, token = r.token] { retryDue<Side>(id, token); });
  }
}
void TransferMgr::loadDownloadTasks() { postLoad<DownloadSide>(); }
void TransferMgr::loadUploadTasks() { postLoad<UploadSide>(); }
void TransferMgr::dispatchDownloadTasks() { postFill<DownloadSide>(); }
void TransferMgr::dispatchUploadTasks() { postFill<UploadSide>(); }

// A load or fill that is already waiting on the control worker covers every
// request made before it starts, so no second one is queued.
// Loads and fills leave the open batch of ends open: a later end may be
// recorded before them (a load then finds the table as it is after it).
template <typename Side>
void TransferMgr::postLoad() {
  auto& q = queue<Side>();
  // Posted under the lock, so that an all-tasks command either comes before
  // the load is posted (its operation runs first and the load finds its
  // effect) or after it (its operation runs after the load, which applies
  // the command to the rows it fetched).
  std::lock_guard<std::mutex> lock(q.lock);
  if (q.loadPosted.exchange(true)) return;
  q.waitingAfter = q.allCount;
  m_controlWorker.post(std::make_shared<LoadTaskOperation<Side>>(this));
}

// After a load: the noted commands a load still waiting needs, and no others.
template <typename Side>
void TransferMgr::endFetch() {
  auto& q = queue<Side>();
  q.fetching = false;
  if (!q.loadPosted.load()) {
    q.sinceFetch.clear();
    return;
  }
  const uint64_t after = q.waitingAfter;
  std::erase_if(q.sinceFetch, [after](const auto& noted) { return noted.first <= after; });
}

template <typename Side>
void TransferMgr::postFill() {
  if (!queue<Side>().fillPosted.exchange(true)) m_controlWorker.post(std::make_shared<FillPoolOperation<Side>>(this));
}

template <typename Side>
void TransferMgr::fill() {
  auto& q = queue<Side>();
  q.fillPosted.store(false);
  std::lock_guard<std::mutex> lock(q.lock);
  const int before = q.pool.QueuedCount();
  int n = q.limit.load() - before;
  if (n <= 0) return;
  std::vector<CTaskPtr> taken;
  for (auto& t : q.tasks) {
    if (static_cast<int>(taken.size()) >= n) break;
    auto& data = *t->taskData();
    if (data.inPool.load() || !ExchangeStatus(*data.row, kWaiting, kInPool)) continue;
    data.inPool.store(true);
    taken.push_back(t);
  }
  if (!taken.empty()) q.pool.AddTasks(taken);
  // What the fill left queued; the threads may take from it at once, so the
  // queue itself shows this length only for an instant.
  q.fullest = std::max(q.fullest, before + static_cast<int>(taken.size()));
}

void TransferMgr::setThreadCounts(int upload, int download) {
  upload = upload < 1 ? 1 : upload;
  download = download < 1 ? 1 : download;
  m_up.limit.store(upload);
  m_down.limit.store(download);
  m_up.pool.SetThreadCount(upload);
  m_down.pool.SetThreadCount(download);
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

template <typename Side>
void TransferMgr::load() {
  auto& q = queue<Side>();
  RUNLOG_INFO("%s", Side::kLoadLine);
  // The count and the rows are asked for without the lock; the lock is taken
  // to decide what to ask for and to list what came. All-tasks commands are
  // noted from here on: their operations run after this load, so the rows it
  // fetches may still be there for them when they were meant to be gone.
  {
    std::lock_guard<std::mutex> lock(q.lock);
    // A request for a load that comes from now on needs a load of its own.
    q.loadPosted.store(false);
    q.fetching = true;
    q.fetchAfter = q.waitingAfter;
    const uint64_t after = q.fetchAfter;
    std::erase_if(q.sinceFetch, [after](const auto& noted) { return noted.first <= after; });
  }
  const Json::Value countAnswer = Side::CountAnswer();
  TaskPageRequest req;
  bool fetch = false;
  {
    std::lock_guard<std::mutex> lock(q.lock);
    applyCount<Side>(countAnswer);
    if (q.tasks.size() <= kSkipLoadAbove) {
      fetch = true;
      req.id = q.lastId.load();
      req.count = kMaxListed - static_cast<int32_t>(q.tasks.size());
    } else {
      endFetch<Side>();
    }
  }
  if (fetch) {
    std::vector<typename Side::Row> fetchedRows;
    std::string msg;
    // Rows that cannot be read are left out (and logged) by the client.
    const bool fetched = Side::FetchRows(req, fetchedRows, msg) == 0;
    // The interface program lists the rows as they are stored.
    Json::Value data;
    typename Side::Rows rows;
    // Rows that failed on the network before the service stopped: they are
    // tried again as if they had just failed.
    std::vector<uint64_t> retryLoaded;
    uint64_t highest = req.id;
    if (fetched)
      for (auto& fetchedRow : fetchedRows) {
        data.append(fetchedRow.toJson());
        auto row = std::make_shared<typename Side::Row>(std::move(fetchedRow));
        row->STATUS = LoadedStatus(row->STATUS);
        highest = std::max<uint64_t>(highest, row->ID);
        if (row->STATUS == kFailed && IsNetworkFailure(row->ERROR_CODE)) retryLoaded.push_back(row->ID);
        rows.push_back(row);
      }
    auto made = createTasks<Side>(rows);
    std::list<std::shared_ptr<typename Side::Task>> fresh(made.begin(), made.end());
    bool listed = false;
    {
      std::lock_guard<std::mutex> lock(q.lock);
      if (highest > q.lastId.load()) q.lastId.store(highest);
      // All-tasks commands that came while the rows were fetched apply to
      // them as if they had been listed already; after a cancel-all they are
      // not listed (its operation, queued behind this load, deletes them).
      bool cancelled = false;
      for (const auto& [number, command] : q.sinceFetch) {
        if (number <= q.fetchAfter) continue;
        if (command == All::kCancel) {
          cancelled = true;
          break;
        }
        postAllFollowUp<Side>(command, applyAll<Side>(fresh, command), false);
      }
      endFetch<Side>();
      if (!cancelled && !fresh.empty()) {
        q.tasks.splice(q.tasks.end(), fresh);
        listed = true;
        postFill<Side>();
        for (uint64_t id : retryLoaded) scheduleRetry<Side>(id, Err_Curl_CouldntConnect);
      }
    }
    // Announced after listing, so a command for one of these rows finds it;
    // their tasks start only after this load (the fill runs on this worker).
    if (listed) Side::AnnounceRows(data);
  }
  Json::Value count(Json::objectValue);
  count["type"] = Side::kType;
  count["count"] = q.count.load();
  int code = Ui().taskCountChanged(count);
  if (code != 0) RUNLOG_ERROR("taskCountChanged = %d", code);
}

template <typename Side>
void TransferMgr::persist(const typename Side::Rows& rows) {
  Side::PersistStatuses(rows);
}

// ---------------------------------------------------------------------------
// Counts

void TransferMgr::_initializeTaskCount() {
  Json::Value answer = Db().initializeTaskCount();
  const std::string text = ledger_json::WriteCompact(answer);
  RUNLOG_INFO("_initializeTaskCount ret = %s", text.c_str());
  m_up.count.store(0);
  m_down.count.store(0);
  if (DataBaseRpcClient::AnswerCode(answer) != 0) {
    RUNLOG_ERROR("_initializeTaskCount ret = %s", text.c_str());
    return;
  }
  int up = answer["data"]["upload_count"].asInt();
  int down = answer["data"]["download_count"].asInt();
  {
    std::lock_guard<std::mutex> lock(m_up.lock);
    if (up == 0 && !m_up.tasks.empty()) up = static_cast<int>(m_up.tasks.size());
  }
  {
    std::lock_guard<std::mutex> lock(m_down.lock);
    if (down == 0 && !m_down.tasks.empty()) down = static_cast<int>(m_down.tasks.size());
  }
  m_up.count.store(up);
  m_down.count.store(down);
}

// Under the side's lock, with the answer of its count call.
template <typename Side>
void TransferMgr::applyCount(const Json::Value& answer) {
  auto& q = queue<Side>();
  int code = DataBaseRpcClient::AnswerCode(answer);
  if (code != 0) {
    // Without the database's word the tasks listed here are what there is:
    // a count kept from before would go on naming tasks that ended since.
    RUNLOG_ERROR("%s ret = %d", Side::kCountCall, code);
    q.count.store(static_cast<int>(q.tasks.size()));
    return;
  }
  int n = answer["data"]["count"].asInt();
  if (n == 0 && !q.tasks.empty()) n = static_cast<int>(q.tasks.size());
  q.count.store(n);
}

// ---------------------------------------------------------------------------
// Progress and ends

void TransferMgr::onTaskProgress(int progressType, const std::shared_ptr<download_task_data>& task, double total,
                                 double now, double speed) {
  if (closing()) return;
  Ui().updateDownloadItem(progressType, *task->row, total, now, speed);
}

void TransferMgr::onTaskProgress(int progressType, const std::shared_ptr<upload_task_data>& task, double total,
                                 double now, double speed) {
  if (closing()) return;
  Ui().updateUploadItem(progressType, *task->row, total, now, speed);
}

void TransferMgr::_downloadTaskCompletev2(const std::shared_ptr<download_task_data>& task, int result) {
  taskEnded<DownloadSide>(task, result);
}

void TransferMgr::_uploadTaskCompletev2(int result, const std::shared_ptr<upload_task_data>& task) {
  taskEnded<UploadSide>(task, result);
}

template <typename Side>
void TransferMgr::taskEnded(const std::shared_ptr<typename Side::Data>& task, int result) {
  if (closing()) {
    task->inPool.store(false);
    return;
  }
  auto& q = queue<Side>();
  {
    std::lock_guard<std::mutex> lock(q.lock);
    typename Side::Row& row = *task->row;
    task->inPool.store(false);
    const int32_t status = LoadStatus(row);
    const int httpStatus = status == kFailed ? task->failedStatus.load() : 0;
    const int cause = status == kFailed ? task->failedCause.load() : 0;
    const HttpOutcome::ProxyDoubt proxyDoubt =
        status == kFailed ? task->proxyDoubt.load() : HttpOutcome::ProxyDoubt::Asks;
    bool badBlock = false;
    if constexpr (std::is_same_v<typename Side::Data, download_task_data>)
      badBlock = status == kFailed && task->badBlock.load();
    const bool diverted = status == kFailed && task->diverted.load();
    const bool serverPage = status == kFailed && task->serverPage.load();
    const bool changedUnder = status == kFailed && net_watch::Changes() != task->changesAtStart.load();
    const int waitAsked = status == kFailed ? task->waitAsked.load() : 0;
    int retryIn = 0;
    if (status != kDone && status != kCancelled) {
      // Paused, failed, or started again while it was stopping: the task
      // stays listed.
      StoreErrorCode(row, status == kFailed ? result : 0);
      if (status == kFailed)
        retryIn =
            scheduleRetry<Side>(row.ID, result, httpStatus, badBlock, diverted, waitAsked, serverPage, changedUnder);
      else if (status == kPaused)
        q.retries.erase(row.ID);
    } else {
      q.retries.erase(row.ID);
      // Listed once; tasks end roughly in the order they were listed, so the
      // search stops near the front instead of walking the whole list.
      auto it = std::find_if(q.tasks.begin(), q.tasks.end(),
                             [&](const std::shared_ptr<typename Side::Task>& t) { return t->taskData() == task; });
      if (it != q.tasks.end()) q.tasks.erase(it);
      if (status == kDone) StoreErrorCode(row, 0);
    }
    // Recorded and reported off the lock; the pool goes on at once.
    if (status == kDone && Side::kDoneRecordedApart) {
      if constexpr (Side::kDoneRecordedApart) m_uploadDone.push(task->row);
    } else {
      // A copy: every writer of the row holds the lock or has ended.
      postEnd<Side>(row, retryIn, httpStatus, cause, proxyDoubt, serverPage);
    }
  }
  postFill<Side>();
}

template <typename Side>
int TransferMgr::scheduleRetry(uint64_t id, int result, int httpStatus, bool badBlock, bool diverted, int waitAsked,
                               bool serverPage, bool changedUnder) {
  auto& retries = queue<Side>().retries;
  auto it = retries.find(id);
  const bool network = IsNetworkFailure(result, httpStatus) || diverted;
  const bool spoiled = !network && badBlock && result == Err_DATA_BAD_INOPERABLE;
  // The server's own wait is in real seconds, whatever a second of the
  // backoff lasts.
  const int asked = std::clamp(waitAsked, 0, HttpOutcome::kLongestWaitAsked);
  // Its connections ended by a change of the machine's network (a
  // hand-over, a VPN): the network, not the server, failed the run.
  const bool moved = network && !diverted && asked == 0 && changedUnder;
  const bool spent = !moved && it != retries.end() &&
                     (network ? it->second.made >= kNetworkRetries : it->second.badBlocks >= kBadBlockRetries);
  if ((!network && !spoiled) || spent) {
    if (it != retries.end()) retries.erase(it);
    return 0;
  }
  auto& r = retries[id];
  r.network = network && !diverted && asked == 0;
  int& made = network ? r.made : r.badBlocks;
  const int backoff = moved ? kMovedRetrySeconds : RetryWaitSeconds(made);
  if (!moved) ++made;
  const int wait = std::max(backoff, asked);
  const auto delay =
      std::max(std::chrono::milliseconds(backoff * m_retrySecondMs.load()), std::chrono::milliseconds(asked * 1000));
  r.token = ++m_retryTokens;
  const uint64_t token = r.token;
  RUNLOG_INFO("任务 %llu %s（code = %d%s），%d 秒后第 %d 次重试", static_cast<unsigned long long>(id),
              moved                    ? "网络地址或路由变化中断了连接（不计入重试次数）"
              : diverted && serverPage ? "服务器未正常应答（经验证的服务器连接上收到网页，可能在维护）"
              : diverted               ? "被网络转到别处（请求被转向其他地址或收到网页）"
              : network                ? "网络失败"
                                       : "块数据校验失败",
              result, StatusWords(result, httpStatus).c_str(), wait, made);
  if (asked > 0) RUNLOG_INFO("任务 %llu 服务器要求 %d 秒后再试", static_cast<unsigned long long>(id), asked);
  m_retryTimer.schedule(delay, [this, id, token] { retryDue<Side>(id, token); });
  return wait;
}

template <typename Side>
void TransferMgr::retryDue(uint64_t id, uint64_t token) {
  if (closing()) return;
  auto& q = queue<Side>();
  {
    std::lock_guard<std::mutex> lock(q.lock);
    auto r = q.retries.find(id);
    if (r == q.retries.end() || r->second.token != token) return;
    bool found = false;
    for (auto& t : q.tasks) {
      typename Side::Row& row = *t->taskData()->row;
      if (row.ID != id) continue;
      // Only a task still failed goes back; a pause, start or cancel that
      // came meanwhile stays.
      found = ExchangeStatus(row, kFailed, kWaiting);
      break;
    }
    if (!found) {
      q.retries.erase(r);
      return;
    }
  }
  postFill<Side>();
}

void TransferMgr::recordUploadsDone(const UploadRows& rows) {
  if (rows.empty()) return;
  if (!RpcClientHolder::instance().getDataBaseClient() || !RpcClientHolder::instance().getCorvantaAppClient()) {
    RUNLOG_ERROR("%zu finished uploads not recorded : no task database client", rows.size());
    return;
  }
  Json::Value list(Json::arrayValue);
  for (const auto& r : rows) list.append(r->toJson());
  Json::Value answer = Db().itemsUploadComplete(ledger_json::WriteCompact(list));
  const bool report = !closing();
  const int code = DataBaseRpcClient::AnswerCode(answer);
  if (code == 0 && answer["data"].isArray() && answer["data"].size() == rows.size()) {
    // The batch reaches the interface program as one list of completed rows
    // and one list of ends, not as two pushes per file.
    if (report) {
      // The rows are not read again: handed over, not copied.
      Ui().insertTransferItems(std::move(answer["data"]));
      Ui().completeUploadItems(rows);
    }
  } else if (code != DataBaseRpcClient::kNoAnswer) {
    // The database refused the batch (and stored none of it): one row at a
    // time, so a row it cannot take does not keep the others unrecorded.
    RUNLOG_ERROR("itemsUploadComplete = %s", ledger_json::WriteCompact(answer).c_str());
    for (const auto& r : rows) {
      Json::Value one = Db().itemUploadComplete(ledger_json::WriteCompact(r->toJson()));
      if (DataBaseRpcClient::AnswerCode(one) == 0) {
        if (report) Ui().insertTransferItems(one["data"]);
      } else {
        RUNLOG_ERROR("itemUploadComplete = %s", ledger_json::WriteCompact(one).c_str());
        if (report) UploadSide::AnnounceUnrecordedDone(*r);
      }
      if (report) Ui().completeUploadItem(*r);
    }
  } else {
    // No answer: the batch may or may not be stored, so it is not sent
    // again row by row (that could store a row twice). Rows left in the task
    // table upload again at the next start, as a lost single record would.
    // The files did go up: the finished list shows them all the same.
    RUNLOG_ERROR("itemsUploadComplete = %s", ledger_json::WriteCompact(answer).c_str());
    if (report)
      for (const auto& r : rows) {
        UploadSide::AnnounceUnrecordedDone(*r);
        Ui().completeUploadItem(*r);
      }
  }
}

// ---------------------------------------------------------------------------
// State

template <typename Side>
TransferMgr::Snapshot TransferMgr::state() {
  auto& q = queue<Side>();
  std::lock_guard<std::mutex> lock(q.lock);
  Snapshot s;
  s.listed = q.tasks.size();
  s.queued = q.pool.QueuedCount();
  for (auto& t : q.tasks)
    if (LoadStatus(*t->taskData()->row) == kInPool) ++s.handedOver;
  s.limit = q.limit.load();
  s.count = q.count.load();
  s.fullest = q.fullest;
  return s;
}

template <typename Side>
int TransferMgr::status(uint64_t id) {
  auto& q = queue<Side>();
  std::lock_guard<std::mutex> lock(q.lock);
  for (auto& t : q.tasks)
    if (t->taskData()->row->ID == id) return LoadStatus(*t->taskData()->row);
  return -1;
}

TransferMgr::Snapshot TransferMgr::downloadState() { return state<DownloadSide>(); }
TransferMgr::Snapshot TransferMgr::uploadState() { return state<UploadSide>(); }
int TransferMgr::downloadStatus(uint64_t id) { return status<DownloadSide>(id); }
int TransferMgr::uploadStatus(uint64_t id) { return status<UploadSide>(id); }

// The operations of ControlOperations.h reach these for both sides.
template void TransferMgr::postLoad<DownloadSide>();
template void TransferMgr::postLoad<UploadSide>();
template void TransferMgr::postFill<DownloadSide>();
template void TransferMgr::postFill<UploadSide>();
template void TransferMgr::fill<DownloadSide>();
template void TransferMgr::fill<UploadSide>();
template void TransferMgr::load<DownloadSide>();
template void TransferMgr::load<UploadSide>();
template void TransferMgr::persist<DownloadSide>(const DownloadRows&);
template void TransferMgr::persist<UploadSide>(const UploadRows&);
