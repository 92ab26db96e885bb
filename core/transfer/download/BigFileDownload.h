#pragma once
// The block engine: downloads a file of more than 4 MiB. Workers fetch blocks
// in parallel, check each block's SHA-1, decrypt encrypted blocks, write each
// at its place in the pre-sized temporary data file, make it durable and then
// mark it in the progress file, so that an interrupted download resumes with
// the blocks already stored. When every block is stored the data file becomes
// the target file.
//
// Threads: Perform runs on the caller's thread and joins its workers before
// it returns. Locks, never nested except as listed: the prepare lock around
// the listing (it may take the queue, bitmap, progress and file locks, one at
// a time); the file lock around opening the files and writing the progress
// file (it takes the bitmap lock inside). Block data is written with
// positioned writes to distinct ranges, outside the file lock.
//
// Durability: a worker writes its block and hands the index to the syncer
// thread, which makes every block handed over so far durable with one sync
// of the data file and only then marks that group in the progress file. A
// block's mark therefore never precedes its data on disk; marks lag the
// writes by at most one group (and at most kMaxUnsynced blocks: a worker
// waits before handing over more). A failed sync ends the download with 802
// and marks nothing after it. The sync lock is taken alone, never inside
// another lock.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "http/BlockRecords.h"
#include "transfer/download/BlockFetch.h"
#include "transfer/download/DownFileHlp.h"
#include "transfer/download/FileHandle.h"
#include "transfer/download/IFileDownload.h"

namespace VRFILE_UPDOWN {

class CBigFileDownload : public IFileDownload {
 public:
  CBigFileDownload() = default;
  ~CBigFileDownload() override;
  CBigFileDownload(const CBigFileDownload&) = delete;
  CBigFileDownload& operator=(const CBigFileDownload&) = delete;

  void setCancelDelegate(CancelDelegate cancel) override { m_cancel = std::move(cancel); }
  void setProgressDelegate(ProgressDelegate progress) override { m_progress.SetDelegate(std::move(progress)); }
  ErrorNo Perform() override;
  void RemoveFiles() override;
  uint64_t GetFileVersion() override { return m_request.fileVersion; }
  uint64_t GetFileId() override { return m_request.xid; }
  void Init(const DlInfo& info) override;

  // Blocks written but not yet durable and marked, at most.
  static constexpr size_t kMaxUnsynced = 32;

 protected:
  // Makes the data file's written bytes durable; 0 on success (fdatasync).
  // Runs on the syncer thread only.
  virtual int SyncData(int fd);

 private:
  ErrorNo SafeCheck();
  void InitThread();
  ErrorNo Downdloading();
  void FileDowndThread(int number);
  ErrorNo PrepareAndDiff();
  // Fetches and checks a block, then writes it and hands it to the syncer.
  ErrorNo DownloadBlock(const final_block_ptr& block, CBlockConnections& connections, std::string& body,
                        std::string& content);
  ErrorNo FlushCache(const std::string& content, uint64_t index);
  void SyncThread();
  ErrorNo SyncAndMark(const std::vector<uint64_t>& group);
  void StopSyncer();
  // These two run under m_fileLock.
  ErrorNo WriteProgress();
  ErrorNo TryOpenFile();
  ErrorNo Finish();
  void CloseFiles();
  void RecordError(ErrorNo rc);
  bool StopRequested() const;

  CancelDelegate m_cancel;
  DlInfo m_request;
  CDownFileHlp m_hlp;
  CDownloadProgress m_progress;

  std::vector<std::thread> m_workers;
  std::atomic<int> m_firstError{0};
  // Set when a worker ended with an error: the others stop, and their
  // running transfers are aborted.
  std::atomic<bool> m_interrupt{false};

  std::mutex m_prepareLock;
  bool m_prepared = false;       // under m_prepareLock
  uint64_t m_listCursor = 0;     // under m_prepareLock
  uint64_t m_blockCount = 0;     // written under m_prepareLock before any block is queued
  std::atomic<bool> m_allListed{false};

  // Listing starts when fewer blocks than this wait (one per worker).
  size_t m_listAhead = 1;
  std::mutex m_queueLock;
  final_block_list m_queue;  // ascending block index

  std::mutex m_fileLock;
  FileHandle m_dataFile;
  FileHandle m_cfgFile;
  std::atomic<int> m_dataFd{-1};  // the open data file, for writes outside m_fileLock

  std::thread m_syncer;
  std::mutex m_syncLock;
  std::condition_variable m_syncWake;  // the syncer: blocks written, or the workers ended
  std::condition_variable m_syncRoom;  // workers: the syncer caught up
  std::vector<uint64_t> m_written;     // under m_syncLock: written, not yet synced
  size_t m_unsynced = 0;               // under m_syncLock: handed over, not yet marked
  bool m_workersDone = false;          // under m_syncLock
};

}  // namespace VRFILE_UPDOWN
