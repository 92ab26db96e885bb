#pragma once
// The transfer manager: every upload and download task the service has
// loaded from the task database, their statuses, the two pools that run
// them and the interface program's commands on them.
//
// Statuses (row STATUS): 0 waiting, 1 handed to a pool, 3 done, 4 paused,
// 5 failed, 6 cancelled. A pool holds at most the direction's limit of tasks
// waiting in its queue (10, or the thread count "set_tf_thread_count"
// gives), besides the ones its threads run; tasks start in load order.
//
// One command path serves both directions: each direction is a
// TransferQueue (its list, pool, counts and limit) and a side
// (TransferSides.h) with the calls that differ; the commands, the filling of
// a pool, the loading of rows and the end of a task are written once.
//
// Threads and locks: commands arrive on RPC threads, loading and reports run
// on the manager's serial control worker, a task's progress and end on its
// pool thread. Each direction has one lock over its list and the statuses of
// its rows. The lock is held only to decide (change statuses, take tasks,
// list rows); every call to the task database or the interface program is
// made without it: a load asks for the count and the rows before it takes
// the lock to list them, and the end of a task is recorded and reported by
// an operation on the control worker. While a lock is held, work is only
// posted to the control worker, never run; posting under the lock keeps the
// operations in the order of the decisions. The two direction locks are
// never held together. The running task writes its end status without the
// lock, as an atomic exchange that leaves a pause, cancel or restart that
// came first.
//
// A load asks for rows without the lock, so an all-tasks command can come
// while it runs: the manager notes such commands and applies them to the
// fetched rows before it lists them (rows fetched around a cancel-all are not
// listed at all; the cancel-all's own operation, queued behind the load,
// deletes them from the task database).
//
// Finished uploads are only taken off the list under the lock; the
// upload-done recorder moves them to the completed table (many rows per
// transaction) and reports them (see UploadDoneRecorder.h). A finished row is
// never loaded again meanwhile, because loads only take rows above the
// largest key loaded.
//
// Beyond the basic model: only paused and failed tasks go back to waiting on
// start, so a running task is never queued twice; paused and failed statuses
// are written to the task rows, so they survive a restart of the service.
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "SingleThreadWorker/SigleThreadWorker.h"
#include "TableData.h"
#include "ThreadPool/ThreadPoolV2.h"
#include "TransferControl/RetryTimer.h"
#include "TransferControl/TransferSides.h"
#include "TransferControl/UploadDoneRecorder.h"
#include "UploadFolderParser/RemoteFolderCache.h"
#include "http/NetworkWatch.h"
#include "task/FileDownloadTask.h"
#include "task/FileUploadTask.h"

class TransferMgr;

// The commands on all tasks of a direction.
enum class AllTasks { kPause, kStart, kCancel };

// One direction's tasks: the list, the pool that runs them, the task
// database's count and the queue limit.
template <typename Side>
struct TransferQueue {
  static constexpr int kDefaultLimit = 10;
  static constexpr int kDefaultThreads = 3;

  std::mutex lock;
  // Guarded by `lock`, with the STATUS of the listed rows.
  std::list<std::shared_ptr<typename Side::Task>> tasks;
  CThreadPoolV2 pool{kDefaultThreads};
  std::atomic<uint64_t> lastId{0};
  std::atomic<int32_t> count{0};
  std::atomic<int32_t> limit{kDefaultLimit};
  int fullest = 0;  // under lock
  // A load / pool fill is queued on the control worker and has not started
  // yet: it covers every request made before it starts.
  std::atomic<bool> loadPosted{false};
  std::atomic<bool> fillPosted{false};
  // Under lock: a load is running; the all-tasks commands, numbered, since
  // the running or the waiting load was posted (a command's own operation
  // queues behind a load posted before it, so that load's rows are still
  // there for it); the number of the last command before each of the two.
  bool fetching = false;
  uint64_t allCount = 0;
  uint64_t fetchAfter = 0;
  uint64_t waitingAfter = 0;
  std::vector<std::pair<uint64_t, AllTasks>> sinceFetch;
  // Under lock: tasks that failed on the network, by row id: the retries
  // made so far and the token of the one due (a retry whose token no longer
  // matches was overtaken by the user or by a later failure).
  struct Retry {
    int made = 0;
    int badBlocks = 0;  // retries after a bad block answer (TransferMgr::kBadBlockRetries)
    uint64_t token = 0;
    // The retry due waits out a network failure, not a wait the server
    // asked for nor a diversion: a change of the network makes it due now.
    bool network = false;
  };
  std::unordered_map<uint64_t, Retry> retries;
};

class TransferMgr {
 public:
  static constexpr int kDefaultLimit = TransferQueue<DownloadSide>::kDefaultLimit;
  static constexpr int kDefaultThreads = TransferQueue<DownloadSide>::kDefaultThreads;
  // A load fetches at most this many rows minus the list's size, and none
  // while the list holds more than kSkipLoadAbove tasks.
  static constexpr int kMaxListed = 500;
  static constexpr size_t kSkipLoadAbove = 400;

  // A task that fails on the network (no connection, no answer, a time-out,
  // an answer cut off on the way, a 502, 503 or 504 of the server or a
  // gateway, whatever its body; not a status that refuses the request,
  // HttpOutcome::IsRefusal) is tried again by the manager after a
  // wait that doubles from kFirstRetrySeconds up to kLongestRetrySeconds, at
  // most kNetworkRetries times in a row; a 429 or 503 (the server asks to
  // wait: a rate limit, an overload) no sooner than its Retry-After asks
  // (up to HttpOutcome::kLongestWaitAsked). So is a network in between that
  // diverts the requests of a transfer the server was answering (a captive
  // portal: its redirect elsewhere, 47, or its page in place of an answer or
  // a block, 13 or 9000; TaskData.h's RunMet). The interface program hears the
  // wait with the failure ("retry_in"). A start by the user begins the count
  // anew; a pause, a cancel or any other end drops the pending retry. The
  // machine's network watched (net_watch::CNetworkWatch): a run whose
  // connections a change of its addresses or routes ended is tried again
  // after kMovedRetrySeconds, uncounted, and a change makes every pending
  // retry of a network failure due at once (not a wait the server asked for,
  // nor a diversion).
  static constexpr int kFirstRetrySeconds = 5;
  static constexpr int kLongestRetrySeconds = 300;
  static constexpr int kNetworkRetries = 10;
  // The wait before the retry of a run whose connections a change of the
  // machine's network ended (not counted among kNetworkRetries).
  static constexpr int kMovedRetrySeconds = 1;
  // A download that failed on a block whose bytes did not match their digest
  // (a middle-man's page in place of a block, download_task_data::badBlock)
  // is tried again after the same waits, at most kBadBlockRetries times in
  // a row: the block may come right once the middle-man is gone. A whole
  // file whose digest does not match is not tried again.
  static constexpr int kBadBlockRetries = 3;
  static bool IsNetworkFailure(int code);
  // The same for a result whose HTTP status is known (0: none).
  static bool IsNetworkFailure(int code, int httpStatus);
  // The wait before retry number `made` + 1.
  static int RetryWaitSeconds(int made);
  // How long one second of those waits lasts on the retry timer (the
  // waits reported stay in seconds). Shuttled's tests shorten it through
  // the environment (ShuttledMain); 1 s otherwise.
  void setRetrySecond(std::chrono::milliseconds unit) { m_retrySecondMs.store(unit.count()); }

  TransferMgr();
  ~TransferMgr();
  TransferMgr(const TransferMgr&) = delete;
  TransferMgr& operator=(const TransferMgr&) = delete;

  // ---- commands ([{"taskid": id}, ...] or nothing); always true ----------
  // Each is the one command path of the manager for its direction's side.
  bool pauseDownloadTasks(const Json::Value& list);
  bool startDownloadTasks(const Json::Value& list);
  bool cancelDownloadTasks(const Json::Value& list);
  bool pauseAllDownloadTasks();
  bool startAllDownloadTasks();
  bool cancelAllDownloadTasks();
  bool pauseUploadTasks(const Json::Value& list);
  bool startUploadTasks(const Json::Value& list);
  bool cancelUploadTasks(const Json::Value& list);
  bool pauseAllUploadTasks();
  bool startAllUploadTasks();
  bool cancelAllUploadTasks();

  // ---- posting to the control worker --------------------------------------
  void loadDownloadTasks();
  void loadUploadTasks();
  void dispatchDownloadTasks();
  void dispatchUploadTasks();
  template <typename Side>
  void postLoad();
  template <typename Side>
  void postFill();
  template <typename Side>
  void endFetch();
  // Any other operation; it closes the open batch of task ends (postEnd).
  void postOperation(const WorkOperationPtr& op);
  // A task's end: joins the batch of ends posted last when no other
  // operation (but loads and fills) was posted since and it has not
  // started; otherwise it opens a new batch.
  template <typename Side>
  void postEnd(const typename Side::Row& ended, int retryIn, int httpStatus, int cause,
               HttpOutcome::ProxyDoubt proxyDoubt, bool serverPage);
  // Starts the control worker (once).
  void startWorker();
  SigleThreadWorker& controlWorker() { return m_controlWorker; }

  // ---- run on the control worker ------------------------------------------
  // Fills the side's pool up to its limit of queued tasks.
  template <typename Side>
  void fill();
  // Loads the side's next rows from the task database.
  template <typename Side>
  void load();
  // Writes each row's current status and error code into its task row.
  template <typename Side>
  void persist(const typename Side::Rows& rows);

  // ---- counts ------------------------------------------------------------
  void _initializeTaskCount();

  // ---- from the tasks (pool threads) ---------------------------------------
  void onTaskProgress(int progressType, const std::shared_ptr<download_task_data>& task, double total, double now,
                      double speed);
  void onTaskProgress(int progressType, const std::shared_ptr<upload_task_data>& task, double total, double now,
                      double speed);
  void _downloadTaskCompletev2(const std::shared_ptr<download_task_data>& task, int result);
  void _uploadTaskCompletev2(int result, const std::shared_ptr<upload_task_data>& task);
  // On the upload-done recorder's thread: moves finished rows to the
  // completed table in one transaction, then reports each row to the
  // interface program ("insert_tf_items" type 2, "complete_tf_item"); the
  // recorder's settle step loads after it (which reports the new count).
  void recordUploadsDone(const UploadRows& rows);

  // ---- making tasks ------------------------------------------------------
  std::vector<std::shared_ptr<FileDownloadTask>> createDownloadTasks(const DownloadRows& rows);
  std::vector<std::shared_ptr<FileUploadTask>> createUploadTasks(const UploadRows& rows);

  // "set_tf_thread_count": pool sizes and queue limits (each at least 1).
  void setThreadCounts(int upload, int download);

  // ---- state, for the service's own checks and tests ---------------------
  struct Snapshot {
    size_t listed = 0;   // tasks in the list
    int queued = 0;      // tasks waiting in the pool's queue
    int handedOver = 0;  // tasks with status 1
    int limit = 0;
    int count = 0;    // the task database's count
    int fullest = 0;  // the longest queue a fill has left behind
  };
  Snapshot downloadState();
  Snapshot uploadState();
  // Status of a listed task; -1 when the id is not listed.
  int downloadStatus(uint64_t id);
  int uploadStatus(uint64_t id);

  // True once the manager is being destroyed: engines stop, ends are not
  // recorded (the rows stay as they are for the next start).
  bool closing() const { return m_closing.load(); }

  // The server folders that the rows of folder uploads have resolved.
  RemoteFolderCache& folderCache() { return m_folderCache; }

 private:
  using All = AllTasks;

  template <typename Side>
  TransferQueue<Side>& queue() {
    if constexpr (std::is_same_v<Side, DownloadSide>)
      return m_down;
    else
      return m_up;
  }
  template <typename Side>
  std::vector<std::shared_ptr<typename Side::Task>> createTasks(const typename Side::Rows& rows) {
    if constexpr (std::is_same_v<Side, DownloadSide>)
      return createDownloadTasks(rows);
    else
      return createUploadTasks(rows);
  }
  template <typename Side>
  bool setStatuses(const Json::Value& list, int status);
  // Under the side's lock.
  template <typename Side>
  void setStatus(uint64_t id, int status);
  template <typename Side>
  bool allTasks(All command);
  // Applies an all-tasks command to `tasks` (the listed ones, or rows just
  // fetched) under the side's lock; the rows its follow-up reports. Cancelled
  // tasks that no pool holds leave `tasks`.
  template <typename Side>
  typename Side::Rows applyAll(std::list<std::shared_ptr<typename Side::Task>>& tasks, All command);
  // Posts the follow-up operation of an all-tasks command.
  template <typename Side>
  void postAllFollowUp(All command, const typename Side::Rows& reported, bool evenIfEmpty);
  template <typename Side>
  void applyCount(const Json::Value& answer);
  template <typename Side>
  void taskEnded(const std::shared_ptr<typename Side::Data>& task, int result);
  // Under the side's lock, at a task's end: the wait before the retry of a
  // network failure, a diversion that passes (`diverted`: the task data's)
  // or a bad block answer (`badBlock`; scheduled now), or 0 when none comes.
  // A wait the server asked for (`waitAsked` seconds: a 429 or 503 with
  // Retry-After) makes it no shorter. `serverPage`: the diversion was a
  // page of the server's own (the task data's), which its log line says.
  // `changedUnder`: the machine's addresses or routes changed while the run
  // went (net_watch::Changes), which ended its connections: a network
  // failure then is tried again at once and not counted.
  template <typename Side>
  int scheduleRetry(uint64_t id, int result, int httpStatus = 0, bool badBlock = false, bool diverted = false,
                    int waitAsked = 0, bool serverPage = false, bool changedUnder = false);
  // The machine's addresses or routes changed (the network watch's thread):
  // the retries that wait out a network failure are due now.
  void onNetworkChanged();
  template <typename Side>
  void retriesDueNow();
  // On the retry timer: the failed task goes back to waiting, unless the
  // retry was overtaken.
  template <typename Side>
  void retryDue(uint64_t id, uint64_t token);
  template <typename Side>
  Snapshot state();
  template <typename Side>
  int status(uint64_t id);
  static std::vector<uint64_t> TaskIds(const Json::Value& list);

  TransferQueue<DownloadSide> m_down;
  TransferQueue<UploadSide> m_up;
  std::atomic<bool> m_closing{false};
  RemoteFolderCache m_folderCache;
  RetryTimer m_retryTimer;
  std::atomic<uint64_t> m_retryTokens{0};
  std::atomic<int64_t> m_retrySecondMs{1000};
  // After recorded batches, at most four loads a second (each reports the
  // new count), and always one after the last batch.
  UploadDoneRecorder m_uploadDone{[this](const UploadRows& rows) { recordUploadsDone(rows); },
                                  [this] {
                                    if (!closing()) loadUploadTasks();
                                  }};
  // The batch of task ends posted last, while still open to more: under
  // m_postLock, with the posting itself, so that the ends keep their place
  // among the other operations.
  std::mutex m_postLock;
  std::shared_ptr<WorkOperation> m_openEnds;
  // Last so that it stops (and no operation runs) before the rest goes.
  SigleThreadWorker m_controlWorker;
  // Made with the worker; stopped first of all (its thread calls in).
  std::unique_ptr<net_watch::CNetworkWatch> m_networkWatch;
};
