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
// file (it takes the bitmap lock inside). The fold takes the digest lock and
// a worker's checker lock one at a time. Block data is written with
// positioned writes to distinct ranges, outside the file lock.
//
// Checking: a worker receives blocks; its checker thread decrypts and writes
// them in order while the worker receives the next (a worker holds
// kSlotsPerWorker blocks at most, and waits only when all of them are
// taken). Nothing of a block is written before its SHA-1 matched: a plain
// block's is taken by the fold (below) in the same pass as the whole file's,
// an encrypted block's (of the bytes as served) as its bytes arrive.
//
// Durability: a worker's checker writes its block and hands the index to the syncer
// thread, which makes every block handed over so far durable with one sync
// of the data file and only then marks that group in the progress file. A
// block's mark therefore never precedes its data on disk; marks lag the
// writes by at most one group (and at most kMaxUnsynced blocks: a worker
// waits before handing over more). A failed sync ends the download with 802
// and marks nothing after it. The sync lock is taken alone, never inside
// another lock.
//
// Listing: every answer must describe exactly the blocks that follow the
// listing cursor (in any order, each once, none past the block count);
// anything else ends the download with 810 before a block of it is fetched.
//
// The whole file: before the rename, every block must be marked stored, the
// data file must have exactly the file's size, and the bytes must have the
// whole-file SHA-1 of the item's record (DownloadEngine.h). That digest is
// one sequential chain over the file, the longest single piece of work of a
// download, so it has a thread of its own, the fold, which does nothing
// else: a block's plain bytes are parked for it in memory (a plain block by
// its worker as soon as it arrived, an encrypted one by its checker once
// decrypted) and the fold takes them in block order. A plain block's own
// digest goes with the whole file's (two SHA-1s in one pass cost little
// more than one) and its checker writes it once that matched; an encrypted
// block is written while the fold digests it. A slot is free again once
// both the fold and the write are done with it, so the carry of bodies
// waiting for their turn is bounded by the workers' slots, and no block of
// this attempt is read back.
// Blocks stored by an earlier attempt are read back by the fold when their
// turn comes. A mismatch is 9000 and makes every block missing in the
// progress file, so that the next attempt fetches the whole file again
// rather than keeping the wrong bytes.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "http/BlockRecords.h"
#include "transfer/download/BlockFetch.h"
#include "transfer/download/DownFileHlp.h"
#include "transfer/download/DownloadEngine.h"
#include "transfer/download/FileHandle.h"

namespace VRFILE_UPDOWN {

class CBigFileDownload : public CDownloadEngine {
 public:
  CBigFileDownload() = default;
  ~CBigFileDownload() override;
  CBigFileDownload(const CBigFileDownload&) = delete;
  CBigFileDownload& operator=(const CBigFileDownload&) = delete;

  ErrorNo Perform() override;

  // Blocks written but not yet durable and marked, at most.
  static constexpr size_t kMaxUnsynced = 32;
  // Blocks a worker holds in memory at most: the one it receives and those
  // waiting for their turn at the whole digest or being stored. An encrypted
  // block holds its bytes twice (as served and decrypted), so it gets fewer.
  static constexpr size_t kSlotsPerWorker = 3;
  static constexpr size_t kEncryptedSlotsPerWorker = 2;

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
  struct Checker;
  // A received block and its buffers. Each worker has kSlotsPerWorker: it
  // receives into a free one while the fold and its checker hold the others.
  // `content` holds the block's plain bytes once it is checked (a plain
  // block's buffers are swapped, not copied); the fold and the write read
  // them at the same time.
  struct Slot {
    final_block_ptr block;
    uint64_t expect = 0;
    std::string body, content;
    Checker* owner = nullptr;
    // Under the owner's lock: the fold and the write, those of them that
    // still use the bytes. The slot is free again when both are done.
    int holds = 0;
    bool folded = false;        // under the owner's lock: the fold is done with it
    ErrorNo foldRc = Err_None;  // and its result: 9000 for a plain block that did not match, 8 when dropped
  };
  // One worker's checker thread: decryption and write of each block its
  // worker received, in order, while the worker receives the next ones. A
  // block is checked before anything of it is written; after a failed block
  // the checker stores no later one of its worker.
  struct Checker {
    std::mutex lock;
    std::condition_variable wake;  // both sides: a block handed over, a slot freed, or the worker ends
    bool done = false;             // the worker hands over no more
    ErrorNo error = Err_None;      // the first failed block's code
    std::deque<Slot*> queue;       // handed over, oldest first
    std::vector<Slot*> free;       // slots the worker may receive into
  };
  // Gives up one hold of the slot (the fold's or the write's); the last one
  // hands the slot back to its worker.
  void Release(Slot& slot, bool fold = false, ErrorNo rc = Err_None);
  void CheckerThread(Checker& checker);
  // Fetches a block into a free slot of the worker (waiting for one) and
  // hands it to the worker's checker. A plain block is parked for the fold
  // at once; an encrypted block's own digest is taken as it arrives.
  ErrorNo DownloadBlock(const final_block_ptr& block, CBlockConnections& connections, Checker& checker);
  ErrorNo FlushCache(const std::string& content, uint64_t index);
  void SyncThread();
  ErrorNo SyncAndMark(const std::vector<uint64_t>& group);
  void StopSyncer();
  // These two run under m_fileLock.
  ErrorNo WriteProgress();
  ErrorNo TryOpenFile();
  ErrorNo Finish();
  void CloseFiles();
  // The whole-file digest (set up by the listing once the block count is
  // known), its thread (the fold), and the checks before the rename.
  void StartDigest();
  void FoldThread();
  void StopDigest();
  // Hands a block's plain bytes to the fold, which releases its hold once
  // they are digested (a plain block's own digest checked with them), or at
  // once when the fold has ended (8).
  void Park(Slot& slot);
  ErrorNo CheckWhole();
  // Stops every thread of the download at its next look (and wakes those
  // waiting for the whole digest).
  void Interrupt();
  void RecordError(ErrorNo rc);
  bool StopRequested() const;

  std::vector<std::thread> m_workers;
  std::atomic<int> m_firstError{0};
  // Set when a worker ended with an error: the others stop, and their
  // running transfers are aborted.
  std::atomic<bool> m_interrupt{false};

  std::mutex m_prepareLock;
  bool m_prepared = false;    // under m_prepareLock
  uint64_t m_listCursor = 0;  // under m_prepareLock
  uint64_t m_blockCount = 0;  // written under m_prepareLock before any block is queued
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

  std::thread m_digester;
  std::mutex m_digestLock;
  // The fold: a block parked, the workers ended, or the download stops.
  std::condition_variable m_digestWake;
  enum : char { kAbsent, kStored };
  std::vector<char> m_present;  // under m_digestLock: blocks an earlier attempt stored
  bool m_digestStop = false;    // under m_digestLock: the workers ended
  bool m_foldOpen = false;      // under m_digestLock: the fold runs and takes parked blocks
  uint64_t m_wholeNext = 0;     // under m_digestLock: the next block of the whole digest
  // Under m_digestLock: blocks waiting in memory for their turn, by index
  // (at most kSlotsPerWorker per worker).
  std::map<uint64_t, Slot*> m_parked;
  ErrorNo m_digestError = Err_None;  // under m_digestLock
  SHA1_CTX m_wholeDigest{};          // the fold's alone while it runs
};

}  // namespace VRFILE_UPDOWN
