#pragma once
// The table of open working copies and what happens when one changes.
//
// Edit sessions register each working copy they open with its item record.
// One CDirectoryChangesMonitor watches the whole edit folder; each settled
// batch of changed paths is matched to registered copies (by the path
// itself, or by the item id that names the copy's folder, so an editor's
// lock or temporary file beside the copy re-checks the copy). A copy whose
// SHA-1 differs from its record's is uploaded back, and the interface
// program is told the outcome; an unchanged copy uploads nothing. A copy
// is checked at most once per batch.
//
// Threads: registrations come from edit-request threads; batches, the SHA-1
// checks, the uploads back and their notices run on the monitor's settling
// thread, one batch at a time, so uploads never overlap. The table's lock is
// held only to pick the copies a batch touches and to store what an upload
// changed in a record: no upload runs under it. An item id can be suspended
// while its session downloads into the copy's folder: changes of a suspended
// item are ignored, and Suspend waits for a check or upload of the item that
// has already begun.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CairnInfo.h"
#include "DirectoryMonitor/DirectoryChangesMonitor.h"

class ChangeMonitorService {
 public:
  // Uploads `path` as a new version of `item`; its ErrorNo.
  using Uploader = std::function<int(const std::string& path, const CairnInfoPtr& item)>;
  // Told after every upload back, whatever its result.
  using Reporter = std::function<void(int code, const std::string& path, const CairnInfo& item)>;

  static ChangeMonitorService& GetInstance();

  ChangeMonitorService();
  ~ChangeMonitorService();
  ChangeMonitorService(const ChangeMonitorService&) = delete;
  ChangeMonitorService& operator=(const ChangeMonitorService&) = delete;

  void SetUploader(Uploader up) { m_uploader = std::move(up); }
  void SetReporter(Reporter rep) { m_reporter = std::move(rep); }

  // Starts the monitor on `folder` (once); `quiet` as the monitor's.
  void StartServiceW(const std::string& folder, std::chrono::milliseconds quiet = std::chrono::seconds(2));
  // Ends the monitor's threads (at process exit).
  void Stop();

  // Registers (or re-registers, replacing the record) a working copy.
  void AddMonitorFile(const std::string& path, const CairnInfoPtr& record);
  // A copy of the record registered for `path` (taken under the lock, so an
  // upload back that changes the record meanwhile is never half seen);
  // false when none.
  bool Find(const std::string& path, CairnInfo* copy = nullptr);
  // Asks for a check of `path` as if it had changed now.
  void Recheck(const std::string& path);

  void Suspend(uint64_t xid);
  void Resume(uint64_t xid);

  // The monitor's change callback.
  void OnEditFileChanged(const std::vector<std::string>& paths);

  // The item id of a changed path: the name of its parent folder read as a
  // decimal number (digits up to the first non-digit; 0 when none).
  static uint64_t XidOfPath(const std::string& path);
  // The key of a path: lexically normalised, case kept.
  static std::string Key(const std::string& path);

 private:
  std::mutex m_batchLock;          // one batch at a time
  std::mutex m_lock;               // m_mapOpenFile (and the records), m_suspended, m_busy
  std::condition_variable m_idle;  // an item left m_busy
  std::map<std::string, CairnInfoPtr> m_mapOpenFile;
  std::set<uint64_t> m_suspended;
  std::multiset<uint64_t> m_busy;  // items a batch checks or uploads now
  std::unique_ptr<CDirectoryChangesMonitor> m_monitor;
  Uploader m_uploader;
  Reporter m_reporter;
};
