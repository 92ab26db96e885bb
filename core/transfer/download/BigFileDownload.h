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
// Checking: a worker receives blocks; its checker thread checks each one's
// SHA-1, decrypts and writes the blocks in order while the worker receives
// the next (a worker holds kSlotsPerWorker blocks at most, and waits for its
// checker only when all of them are taken).
//
// Memory: besides its own slot, a worker takes a lease of the process's
// body pool (BodyPool.h) before it receives a block, and gives it back when
// the block is stored or failed, so that every download running at once
// holds at most the pool's bound of bodies together. The blocks in flight
// (taken from the queue, not yet stored) are kept by index, so the pool
// knows the lowest, which never waits behind the others' leases.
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
// Folders that write only in order (CDownFileHlp::InOrder): the data file
// grows block by block, each checker waiting before its write until the
// blocks before its own are written (the lowest unwritten block is always
// taken, checked and in memory, so the wait ends). Nothing is resumed
// there: no progress file is written.
//
// Listing: every answer must describe exactly the blocks that follow the
// listing cursor (in any order, each once, none past the block count);
// anything else ends the download with 810 before a block of it is fetched.
//
// The whole file: before the rename, every block must be marked stored, the
// data file must have exactly the file's size, and the bytes must have the
// whole-file SHA-1 of the item's record (DownloadEngine.h). That digest is
// taken in block order from the blocks' bodies in memory: a checker parks
// its block until the block's turn comes (the blocks before it are
// digested); then a plain block's own digest and the whole file's take it in
// one pass, an encrypted block's plain bytes go into the whole digest. A
// plain block that waits for its turn is not idle: a thread that would
// otherwise wait (a checker waiting for its turn, a worker with no free
// slot) takes the block's own digest meanwhile, piece by piece, so that at
// its turn the whole digest takes those bytes alone (one pass, the chain's
// only sequential work) and only the rest in the paired pass. A block due
// at once costs no more CPU than before.
// A checker waiting for its turn digests the parked block whose turn it is,
// so the one chain of the whole digest never waits for a thread to wake; a
// checker whose own turn is over goes on to store its block when another
// checker is there to carry the chain on. The
// carry of bodies waiting for their turn is bounded by the workers' slots,
// and no block of this attempt is read back. Blocks stored by an earlier attempt
// are read back by the digest thread when their turn comes. The bytes digested
// are the bytes on disk: the data file is the helper's claimed one, which no
// other download opens while this one runs (DownFileHlp.h). A mismatch is
// 9000 and makes every block missing in the progress file, so that the next
// attempt fetches the whole file again rather than keeping the wrong bytes.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http/BlockRecords.h"
#include "transfer/download/BlockFetch.h"
#include "transfer/download/BodyPool.h"
#include "transfer/download/DownFileHlp.h"
#include "transfer/download/DownloadEngine.h"
#include "transfer/download/FileHandle.h"

namespace VRFILE_UPDOWN {

class CBigFileDownload : public CDownloadEngine {
 public:
  // `bodies` is the pool the received blocks are counted in (tests give
  // their own).
  explicit CBigFileDownload(body_pool& bodies = body_pool::Shared()) : m_bodies(bodies) {}
  ~CBigFileDownload() override;
  CBigFileDownload(const CBigFileDownload&) = delete;
  CBigFileDownload& operator=(const CBigFileDownload&) = delete;

  ErrorNo Perform() override;

  // Blocks written but not yet durable and marked, at most.
  static constexpr size_t kMaxUnsynced = 32;
  // Blocks a worker holds in memory at most: the one it receives and those
  // waiting for their turn at the whole digest or being stored. Encrypted
  // blocks keep the smaller count they had when each held its bytes twice
  // (they are decrypted in place now).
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
  // A received block and its buffers. Each worker has kSlotsPerWorker: it
  // receives into a free one while its checker holds the others.
  struct Slot {
    final_block_ptr block;
    uint64_t expect = 0;
    std::string body, content;
    // The body pool's lease this slot holds, and its buffers.
    body_pool::Lease lease = body_pool::Lease::kNone;
    size_t lent = 0;
    // Under m_digestLock: the block's turn at the whole digest is over, and
    // its result (whichever thread took it).
    bool turnDone = false;
    ErrorNo turnRc = Err_None;
    // A plain block's own digest of its first bytes, taken while the block
    // waits for its turn by a thread that would otherwise wait (its checker,
    // or a worker with no free slot). Written only by the thread that set
    // `preBusy` (under m_digestLock) while the block is parked; the turn
    // takes a parked block, and its checker takes it back, only while
    // `preBusy` is clear, and a block taken is digested no further.
    BodyDigest pre;
    bool preBusy = false;
  };
  // One worker's checker thread: the block's turn at the whole digest,
  // decryption and write of each block its worker received, in order, while
  // the worker receives the next ones. A block is checked before anything of
  // it is written; after a failed block the checker stores no later one of
  // its worker.
  struct Checker {
    std::mutex lock;
    std::condition_variable wake;  // both sides: a block handed over, a slot freed, or the worker ends
    bool done = false;             // the worker hands over no more
    ErrorNo error = Err_None;      // the first failed block's code
    std::deque<Slot*> queue;       // handed over, oldest first
    std::vector<Slot*> free;       // slots the worker may receive into
  };
  void CheckerThread(Checker& checker);
  // Fetches a block into a free slot of the worker (waiting for one, and
  // meanwhile taking pieces of waiting plain blocks' own digests) and
  // hands it to the worker's checker. A plain block is parked for its turn at
  // the whole digest as soon as it arrived, so that any thread waiting for a
  // turn can digest it while the checkers still store the blocks before; an
  // encrypted block's own digest is taken here as it arrives.
  ErrorNo DownloadBlock(const final_block_ptr& block, CBlockConnections& connections, Checker& checker);
  ErrorNo FlushCache(const std::string& content, uint64_t index);
  // The slot's lease back to the body pool (when it holds one), and block
  // `index` out of flight.
  void GiveBackBodies(Slot* slot, uint64_t index);
  bool LowestInFlight(uint64_t index);
  void SyncThread();
  ErrorNo SyncAndMark(const std::vector<uint64_t>& group);
  void StopSyncer();
  // These two run under m_fileLock. WriteProgress writes the progress file
  // anew (none in order).
  ErrorNo WriteProgress();
  ErrorNo TryOpenFile();
  ErrorNo Finish();
  void CloseFiles();
  // The whole-file digest (set up by the listing once the block count is
  // known), its thread for the blocks an earlier attempt stored, and the
  // checks before the rename.
  void StartDigest();
  void DigestThread();
  void StopDigest();
  // The whole digest's turns. A parked block waits in memory for its turn;
  // a thread waiting for a turn digests the parked block whose turn it is:
  // the bytes a plain block's own digest already took into the whole one,
  // the rest into both in one pass; an encrypted block's plain bytes into
  // the whole one.
  void Park(Slot& slot);
  // Waits until the slot's turn is over, digesting parked blocks in turn
  // meanwhile, and a plain block's own digest while its turn is not due:
  // Err_None, 9000 when the block's own digest did not match, 8 when the
  // download stops before its turn.
  ErrorNo AwaitTurn(Slot& slot);
  // Takes a parked slot back (waiting while a thread digests it).
  void Unpark(Slot& slot);
  // Under m_digestLock (`g`, released while digesting): a piece of the own
  // digest of the lowest parked plain block whose turn is not due yet, if
  // any; false when there is none.
  bool PreDigestSome(std::unique_lock<std::mutex>& g);
  // Under m_digestLock (`g`, released while digesting): digests the parked
  // block whose turn it is, if any; false when there is none.
  bool TakeOneTurn(std::unique_lock<std::mutex>& g);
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
  // Under m_queueLock: blocks taken from the queue and not yet stored or
  // failed. Every block taken later has a higher index, so the lowest stays
  // the lowest until it is done.
  std::set<uint64_t> m_inFlight;
  body_pool& m_bodies;

  std::mutex m_fileLock;
  // The helper's claimed data file (never a copy of it: see
  // CDownFileHlp::Release), for writes outside m_fileLock; -1 once closed.
  std::atomic<int> m_dataFd{-1};

  // A folder that writes only in order (CDownFileHlp::InOrder): the block
  // written next, and its wake-up. The order lock is taken alone.
  std::mutex m_orderLock;
  std::condition_variable m_orderWake;
  uint64_t m_writeNext = 0;  // under m_orderLock

  std::thread m_syncer;
  std::mutex m_syncLock;
  std::condition_variable m_syncWake;  // the syncer: blocks written, or the workers ended
  std::condition_variable m_syncRoom;  // workers: the syncer caught up
  std::vector<uint64_t> m_written;     // under m_syncLock: written, not yet synced
  size_t m_unsynced = 0;               // under m_syncLock: handed over, not yet marked
  bool m_workersDone = false;          // under m_syncLock

  std::thread m_digester;
  std::mutex m_digestLock;
  // Turns at the whole digest: a turn handed back, or no more will come.
  std::condition_variable m_digestWake;
  enum : char { kAbsent, kStored };
  std::vector<char> m_present;  // under m_digestLock: blocks an earlier attempt stored
  bool m_digestStop = false;    // under m_digestLock: the workers ended
  uint64_t m_wholeNext = 0;     // under m_digestLock: the next block of the whole digest
  bool m_wholeBusy = false;     // under m_digestLock: a thread is digesting m_wholeNext
  // Under m_digestLock: blocks waiting in memory for their turn, by index
  // (at most kSlotsPerWorker per worker).
  std::map<uint64_t, Slot*> m_parked;
  size_t m_awaiting = 0;             // under m_digestLock: threads in AwaitTurn
  ErrorNo m_digestError = Err_None;  // under m_digestLock
  SHA1_CTX m_wholeDigest{};          // only the thread that holds the turn (m_wholeBusy) uses it
};

}  // namespace VRFILE_UPDOWN
