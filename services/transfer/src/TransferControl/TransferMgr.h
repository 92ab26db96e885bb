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
// Threads and locks: commands arrive on RPC threads, loading and reports run
// on the manager's serial control worker, a task's progress and end on its
// pool thread. Each direction has one lock over its list and the statuses of
// its rows; commands, pool filling, loading and end handling hold it for
// their whole run (the latter two call the task database and the interface
// program under it). While a lock is held, work is only posted to the
// control worker, never run. The two direction locks are never held
// together. The running task writes its end status without the lock, as an
// atomic exchange that leaves a pause, cancel or restart that came first.
//
// Two exceptions keep the upload lock short: a finished upload is only taken
// off the list under it, and the upload-done recorder moves it to the
// completed table (many rows per transaction) and reports it without the
// lock (see UploadDoneRecorder.h); a finished row is never loaded again
// meanwhile, because loads only take rows above the largest key loaded. And
// an upload load asks and announces the task count outside the lock.
//
// Beyond the basic model: only paused and failed tasks go back to waiting on
// start, so a running task is never queued twice; paused and failed statuses
// are written to the task rows, so they survive a restart of the service.
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "SingleThreadWorker/SigleThreadWorker.h"
#include "TableData.h"
#include "TransferControl/UploadDoneRecorder.h"
#include "UploadFolderParser/RemoteFolderCache.h"
#include "ThreadPool/ThreadPoolV2.h"
#include "task/FileDownloadTask.h"
#include "task/FileUploadTask.h"

using DownloadRows = std::vector<std::shared_ptr<download_file_table_data>>;
using UploadRows = std::vector<std::shared_ptr<upload_file_table_data>>;

class TransferMgr {
 public:
  static constexpr int kDefaultLimit = 10;
  static constexpr int kDefaultThreads = 3;
  // A load fetches at most this many rows minus the list's size, and none
  // while the list holds more than kSkipLoadAbove tasks.
  static constexpr int kMaxListed = 500;
  static constexpr size_t kSkipLoadAbove = 400;

  TransferMgr();
  ~TransferMgr();
  TransferMgr(const TransferMgr&) = delete;
  TransferMgr& operator=(const TransferMgr&) = delete;

  // ---- commands ([{"taskid": id}, ...] or nothing); always true ----------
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
  void postOperation(const WorkOperationPtr& op);
  // Starts the control worker (once).
  void startWorker();
  SigleThreadWorker& controlWorker() { return m_controlWorker; }

  // ---- run on the control worker ------------------------------------------
  void postDownloadTasks();
  void postUploadTasks();
  void _loadDownloadTaskFromDb();
  void _loadUploadTaskFromDb();
  // Writes each row's current status and error code into its task row.
  void persistDownloadStatus(const DownloadRows& rows);
  void persistUploadStatus(const UploadRows& rows);

  // ---- counts ------------------------------------------------------------
  void _initializeTaskCount();
  // Under the upload lock, with the answer of "getUploadTaskCount".
  void _updateUploadTaskCount(const Json::Value& answer);
  void _updateDownloadTaskCount();

  // ---- from the tasks (pool threads) ---------------------------------------
  void onDownloadProgress(int progressType, const std::shared_ptr<download_task_data>& task, double total,
                          double now, double speed);
  void onUploadProgress(int progressType, const std::shared_ptr<upload_task_data>& task, double total, double now,
                        double speed);
  void _downloadTaskCompletev2(const std::shared_ptr<download_task_data>& task, int result);
  void _uploadTaskCompletev2(int result, const std::shared_ptr<upload_task_data>& task);
  // On the upload-done recorder's thread: moves finished rows to the
  // completed table in one transaction, then reports each row to the
  // interface program ("insert_tf_items" type 2, "complete_tf_item") and
  // loads (which reports the new count).
  void recordUploadsDone(const UploadRows& rows);

  // ---- making tasks ------------------------------------------------------
  std::vector<std::shared_ptr<FileDownloadTask>> createDownloadTasks(const DownloadRows& rows);
  std::vector<std::shared_ptr<FileUploadTask>> createUploadTasks(const UploadRows& rows);

  // "set_tf_thread_count": pool sizes and queue limits (each at least 1).
  void setThreadCounts(int upload, int download);

  // ---- state, for the service's own checks and tests ---------------------
  struct Snapshot {
    size_t listed = 0;      // tasks in the list
    int queued = 0;         // tasks waiting in the pool's queue
    int handedOver = 0;     // tasks with status 1
    int limit = 0;
    int count = 0;          // the task database's count
    int fullest = 0;        // the longest queue a fill has left behind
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
  // Under the direction's lock.
  void setDownloadTaskStatus(uint64_t id, int status);
  void setUploadTaskStatus(uint64_t id, int status);
  static std::vector<uint64_t> TaskIds(const Json::Value& list);

  std::atomic<uint64_t> lastDownloadId{0};
  std::atomic<uint64_t> lastUploadId{0};
  CThreadPoolV2 uploadPool{kDefaultThreads};
  CThreadPoolV2 downloadPool{kDefaultThreads};
  std::list<std::shared_ptr<FileDownloadTask>> downloadTasks;
  std::list<std::shared_ptr<FileUploadTask>> uploadTasks;
  std::mutex downloadLock;
  std::mutex uploadLock;
  std::atomic<int32_t> uploadCount{0};
  std::atomic<int32_t> downloadCount{0};
  std::atomic<int32_t> uploadLimit{kDefaultLimit};
  std::atomic<int32_t> downloadLimit{kDefaultLimit};
  int downloadFullest = 0;  // under downloadLock
  int uploadFullest = 0;    // under uploadLock
  std::atomic<bool> m_closing{false};
  // An upload load / pool fill is queued on the control worker and has not
  // started yet.
  std::atomic<bool> m_uploadLoadPosted{false};
  std::atomic<bool> m_uploadFillPosted{false};
  RemoteFolderCache m_folderCache;
  UploadDoneRecorder m_uploadDone{[this](const UploadRows& rows) { recordUploadsDone(rows); }};
  // Last so that it stops (and no operation runs) before the rest goes.
  SigleThreadWorker m_controlWorker;
};
