#include "transfer/download/BigFileDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "LogTools.h"
#include "context/GLobalData.h"
#include "http/DownloadAPI.h"
#include "operations/FileHelper.h"
#include "transfer/StepLog.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr size_t kListBatch = 16;
constexpr uint64_t kSpaceMargin = 655360;
constexpr size_t kMaxPathChars = 256;
// What the whole-file digest reads back of a block stored by an earlier
// attempt at a time: small enough to stay in the core's cache between the
// read and the digest.
constexpr size_t kReadBackPiece = 256 * 1024;
// What a waiting checker digests of its block's own SHA-1 at a time: the
// block's turn, when it comes meanwhile, waits for at most one piece.
constexpr size_t kPreDigestPiece = 256 * 1024;
}  // namespace

CBigFileDownload::~CBigFileDownload() {
  // Perform joins its workers; this only guards against an engine deleted
  // while a Perform of another thread still runs, which callers never do.
  Interrupt();
  for (auto& t : m_workers)
    if (t.joinable()) t.join();
  StopSyncer();
  StopDigest();
}

ErrorNo CBigFileDownload::Perform() {
  ErrorNo rc = Err_None;
  CStepLog step("CBigFileDownload::Perform开始调用", "CBigFileDownload::Perform结束调用,错误码:%d", rc);
  // The pool's spares are kept while any download runs.
  body_pool::Opened running(m_bodies);
  m_failedStatus.Clear();
  m_badBlock.store(false);
  HttpOutcome::StatusNoteScope noted(&m_failedStatus);
  m_firstError = 0;
  m_interrupt = false;
  m_prepared = false;
  m_listCursor = 0;
  m_blockCount = 0;
  m_allListed = false;
  m_queue.clear();
  m_inFlight.clear();
  {
    std::lock_guard<std::mutex> g(m_syncLock);
    m_written.clear();
    m_unsynced = 0;
    m_workersDone = false;
  }
  {
    std::lock_guard<std::mutex> g(m_digestLock);
    m_present.clear();
    m_digestStop = false;
    m_wholeNext = 0;
    m_wholeBusy = false;
    m_parked.clear();
    m_awaiting = 0;
    m_digestError = Err_None;
  }
  {
    std::lock_guard<std::mutex> g(m_orderLock);
    m_writeNext = 0;
  }
  m_progress.Start(m_request.fileSize);

  m_hlp.request = &m_request;
  m_hlp.BuildPaths();
  // A user's folder that is not there is said before anything is asked.
  rc = m_hlp.FolderThere();
  if (rc != Err_None) return rc;
  // So is a name the folder cannot hold.
  rc = m_hlp.NameFits();
  if (rc != Err_None) return rc;
  rc = SafeCheck();
  if (rc != Err_None) return rc;
  // The digest the bytes must have is known before any block is asked for.
  rc = FetchItemDigest("CBigFileDownload");
  if (rc != Err_None) return rc;
  rc = m_hlp.CheckDownloadFile();
  if (rc == Err_None) rc = ReserveTargetName("CBigFileDownload");
  if (rc == Err_None) {
    InitThread();
    rc = Downdloading();
    if (rc == Err_None) rc = CheckWhole();
    if (rc == Err_None) rc = Finish();
  }
  CloseFiles();
  m_hlp.Release();
  if (rc != Err_None) m_hlp.DropUnresumable();
  // Whatever failed on the way, a download folder gone meanwhile is why.
  if (rc != Err_None && rc != Err_UserCancel && m_hlp.FolderThere() != Err_None) rc = Err_Download_Folder_Missing;
  return rc;
}

ErrorNo CBigFileDownload::SafeCheck() {
  ErrorNo rc = Err_None;
  CStepLog step("CBigFileDownload::SafeCheck开始调用", "CBigFileDownload::SafeCheck结束调用,错误码:%d", rc);
  if (m_request.targetPath.size() >= kMaxPathChars) return rc = Err_filePathTooLen;
  // A folder that cannot be written is said as such, before the space check:
  // a read-only file system (a squashfs) reports no free space at all.
  rc = FileHelper::folderWritable(m_request.targetPath);
  if (rc != Err_None) return rc;
  // The whole size is asked for also when resuming.
  const uint64_t free = FileHelper::getfile_diskAvailSpace(m_request.targetPath);
  if (m_request.fileSize > UINT64_MAX - kSpaceMargin || free <= m_request.fileSize + kSpaceMargin)
    return rc = Err_Local_No_Enough_Space;
  return rc;
}

void CBigFileDownload::InitThread() {
  if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("CBigFileDownload::InitThread开始调用");
  m_firstError = 0;
  const int count = std::max(1, GLobalData::GetInstance().GetDowndloadBlockThreadCount());
  m_listAhead = static_cast<size_t>(count);
  m_workers.clear();
  try {
    m_syncer = std::thread(&CBigFileDownload::SyncThread, this);
  } catch (const std::system_error&) {
    RecordError(Err_Local_FileSystem);
    Interrupt();
    return;
  }
  for (int n = 0; n < count; ++n) {
    try {
      m_workers.emplace_back(&CBigFileDownload::FileDowndThread, this, n);
    } catch (const std::system_error&) {
      // Fewer workers still finish the download; none at all is an error.
      if (m_workers.empty()) RecordError(Err_Local_FileSystem);
      break;
    }
  }
  if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("CBigFileDownload::InitThread结束调用");
}

ErrorNo CBigFileDownload::Downdloading() {
  ErrorNo rc = Err_None;
  CStepLog step("CBigFileDownload::Downdloading开始调用", "CBigFileDownload::Downdloading结束调用,错误码:%d", rc);
  for (auto& t : m_workers)
    if (t.joinable()) t.join();
  m_workers.clear();
  // Blocks written by now still become durable and marked.
  StopSyncer();
  StopDigest();
  return rc = static_cast<ErrorNo>(m_firstError.load());
}

void CBigFileDownload::StopSyncer() {
  {
    std::lock_guard<std::mutex> g(m_syncLock);
    m_workersDone = true;
  }
  m_syncWake.notify_all();
  if (m_syncer.joinable()) m_syncer.join();
}

int CBigFileDownload::SyncData(int fd) { return ::fdatasync(fd); }

void CBigFileDownload::SyncThread() {
  std::vector<uint64_t> group;
  bool failed = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(m_syncLock);
      m_syncWake.wait(g, [this] { return !m_written.empty() || m_workersDone; });
      if (m_written.empty()) break;
      group.swap(m_written);
    }
    // After a failed sync nothing is marked any more; the blocks are only
    // let go so that no worker waits for room.
    if (!failed) {
      const ErrorNo rc = SyncAndMark(group);
      if (rc != Err_None) {
        failed = true;
        RecordError(rc);
        Interrupt();
      }
    }
    {
      std::lock_guard<std::mutex> g(m_syncLock);
      m_unsynced -= std::min(m_unsynced, group.size());
    }
    m_syncRoom.notify_all();
    group.clear();
  }
}

ErrorNo CBigFileDownload::SyncAndMark(const std::vector<uint64_t>& group) {
  ErrorNo rc = Err_None;
  // Every block of the group was written before it was handed over, so this
  // one sync makes all of them durable before any of them is marked.
  if (SyncData(m_dataFd.load()) != 0) {
    const int err = errno;
    LogTools::LogPrintf("CBigFileDownload::FlushCache(Td) fflush错误 返回值:%d,系统错误码:%d", -1, err);
    return rc = WriteFailure(err);
  }
  std::lock_guard<std::mutex> g(m_fileLock);
  for (uint64_t index : group) {
    rc = m_hlp.MarkBlockDone(index);
    if (rc != Err_None) return rc;
  }
  m_hlp.AdvanceCursor();
  return rc = WriteProgress();
}

void CBigFileDownload::Interrupt() {
  m_interrupt = true;
  // Checkers waiting for their block's turn to be written in order.
  { std::lock_guard<std::mutex> g(m_orderLock); }
  m_orderWake.notify_all();
  // Threads waiting for a turn at the whole digest look at the flag too.
  { std::lock_guard<std::mutex> g(m_digestLock); }
  m_digestWake.notify_all();
  // So do workers waiting for a lease of the body pool.
  m_bodies.Wake();
}

void CBigFileDownload::RecordError(ErrorNo rc) {
  int none = 0;
  m_firstError.compare_exchange_strong(none, static_cast<int>(rc));
}

bool CBigFileDownload::StopRequested() const { return m_interrupt.load() || (m_cancel && m_cancel()); }

void CBigFileDownload::FileDowndThread(int number) {
  ErrorNo rc = Err_None;
  HttpOutcome::StatusNoteScope noted(&m_failedStatus);
  // This worker's slots: it receives into a free one while its checker
  // holds the others.
  Slot slots[kSlotsPerWorker];
  CBlockConnections connections;
  Checker checker;
  for (size_t i = 0; i < (m_request.encrypt ? kEncryptedSlotsPerWorker : kSlotsPerWorker); ++i)
    checker.free.push_back(&slots[i]);
  std::thread checking;
  try {
    checking = std::thread(&CBigFileDownload::CheckerThread, this, std::ref(checker));
  } catch (const std::system_error&) {
    RecordError(Err_Local_FileSystem);
    Interrupt();
    return;
  }
  for (;;) {
    if (m_interrupt) break;
    if (m_cancel && m_cancel()) {
      rc = Err_UserCancel;
      break;
    }
    rc = PrepareAndDiff();
    if (rc != Err_None) break;
    final_block_ptr block;
    {
      std::lock_guard<std::mutex> g(m_queueLock);
      if (!m_queue.empty()) {
        block = m_queue.front();
        m_queue.erase(m_queue.begin());
        if (block) m_inFlight.insert(block->index);
      }
    }
    if (!block) {
      if (m_allListed) break;
      continue;
    }
    rc = DownloadBlock(block, connections, checker);
    if (rc != Err_None) break;
  }
  // A worker that stops on its own failure or a cancel stops the others
  // before it waits for its checker: checkers waiting for their turn at the
  // whole digest would wait for a block it never handed over.
  const bool interrupted = m_interrupt.load();
  if (rc != Err_None && !interrupted) {
    RecordError(rc);
    Interrupt();
  }
  // The handed-over blocks are stored (or fail) before the worker ends.
  {
    std::lock_guard<std::mutex> g(checker.lock);
    checker.done = true;
  }
  checker.wake.notify_all();
  checking.join();
  if (interrupted || (rc == Err_None && m_interrupt)) {
    LogTools::LogPrintf("CBigFileDownload::FileDowndThread(%d)退出", number);
    return;
  }
  const int first = m_firstError.load();
  if (LogTools::DebugLogEnabled() || first != 0)
    LogTools::LogPrintf("CBigFileDownload::FileDowndThread(%d)结束调用,错误码:%d", number, first);
}

ErrorNo CBigFileDownload::PrepareAndDiff() {
  std::lock_guard<std::mutex> prepare(m_prepareLock);
  {
    // The next batch is asked for while the other workers still have a
    // block each to fetch, so nobody waits for the listing.
    std::lock_guard<std::mutex> g(m_queueLock);
    if (m_queue.size() >= m_listAhead || m_allListed) return Err_None;
  }
  ErrorNo rc = Err_None;
  CStepLog step("CBigFileDownload::PrepareAndDiff开始调用", "CBigFileDownload::PrepareAndDiff结束调用,错误码:%d", rc);
  final_block_list batch;
  int64_t version = static_cast<int64_t>(m_request.fileVersion);
  uint64_t xid = m_request.xid;
  if (!m_prepared) {
    int64_t blockMax = -1;
    rc = DownloadAPI::PreDownloadBundle(m_request.token, version, blockMax, xid, batch, m_request.fileSize);
    if (rc != Err_None) return rc;
    m_request.fileVersion = static_cast<uint64_t>(version);
    m_request.xid = xid;
    rc = ServedIsRecorded("CBigFileDownload");
    if (rc != Err_None) return rc;
    if (blockMax < 0 || batch.empty()) return rc = Err_Down_BlockCount;
    m_blockCount = static_cast<uint64_t>(blockMax) + 1;
    // Another count than the size gives would leave the pre-sized zeros in
    // the file, or blocks beyond its end.
    if (m_blockCount != BlockCountOf(m_request.fileSize)) {
      LogTools::LogPrintf("CBigFileDownload::PrepareAndDiff 块数%llu与文件大小%llu不符",
                          static_cast<unsigned long long>(m_blockCount),
                          static_cast<unsigned long long>(m_request.fileSize));
      return rc = Err_Down_BlockCount;
    }
    // Blocks stored for another version (or item) must not be mixed with
    // this one: they are dropped, and the progress file says so at once.
    if (m_hlp.MatchServerFile(m_blockCount, m_request.xid, m_request.fileVersion)) {
      LogTools::LogPrintf("CBigFileDownload::PrepareAndDiff 文件版本已变(%llu),重新下载",
                          static_cast<unsigned long long>(m_request.fileVersion));
      std::lock_guard<std::mutex> g(m_fileLock);
      rc = WriteProgress();
      if (rc != Err_None) return rc;
    }
    m_prepared = true;
    StartDigest();
  } else {
    std::vector<int32_t> indexes;
    for (uint64_t i = m_listCursor; i < m_blockCount && indexes.size() < kListBatch; ++i)
      indexes.push_back(static_cast<int32_t>(i));
    rc = DownloadAPI::DiffDownloadBundle(m_request.token, version, xid, indexes, batch);
    if (rc != Err_None) return rc;
    m_request.fileVersion = static_cast<uint64_t>(version);
    m_request.xid = xid;
    rc = ServedIsRecorded("CBigFileDownload");
    if (rc != Err_None) return rc;
  }
  if (batch.empty()) return rc = Err_Down_EmptyBatch;
  // The answer must describe the blocks that follow the cursor, each once:
  // a repeated, missing or foreign block would leave a place of the file
  // unfetched (its pre-sized zeros) or fetched from another place.
  std::vector<char> seen(batch.size(), 0);
  for (const auto& block : batch) {
    if (!block) return rc = Err_Block_Missing;
    const uint64_t at = block->index - m_listCursor;
    if (block->index < m_listCursor || block->index >= m_blockCount || at >= batch.size() || seen[at]) {
      LogTools::LogPrintf("CBigFileDownload::PrepareAndDiff 块%lld不是所列的块(%llu起%zu块,共%llu块)",
                          static_cast<long long>(block->index), static_cast<unsigned long long>(m_listCursor),
                          batch.size(), static_cast<unsigned long long>(m_blockCount));
      return rc = Err_Down_BlockCount;
    }
    seen[at] = 1;
  }
  m_listCursor += batch.size();
  if (m_listCursor >= m_blockCount) m_allListed = true;
  for (const auto& block : batch) {
    if (m_hlp.IsBlockDone(block->index)) {
      m_progress.Found(BlockLengthOf(m_request.fileSize, block->index));
      continue;
    }
    std::lock_guard<std::mutex> g(m_queueLock);
    m_queue.push_back(block);
  }
  std::lock_guard<std::mutex> g(m_queueLock);
  std::stable_sort(m_queue.begin(), m_queue.end(),
                   [](const final_block_ptr& a, const final_block_ptr& b) { return a->index < b->index; });
  return rc;
}

ErrorNo CBigFileDownload::DownloadBlock(const final_block_ptr& block, CBlockConnections& connections,
                                        Checker& checker) {
  ErrorNo rc = Err_None;
  CStepLog step("CBigFileDownload::DownloadBlock开始调用", "CBigFileDownload::DownloadBlock结束调用,错误码:%d", rc);
  if (!block) return rc = Err_Block_Missing;
  // An index outside the progress bitmap could never be marked: no fetch.
  if (block->index >= m_hlp.BlockCount()) {
    GiveBackBodies(nullptr, block->index);
    return rc = Err_Progress_Index;
  }
  Slot* slot = nullptr;
  {
    std::unique_lock<std::mutex> g(checker.lock);
    // A worker whose slots are all taken would only wait: meanwhile it takes
    // a piece of the own digest of a block waiting for its turn, so that its
    // turn costs one pass of the whole digest.
    while (!m_request.encrypt && checker.free.empty() && checker.error == Err_None && !m_interrupt) {
      g.unlock();
      bool took = false;
      {
        std::unique_lock<std::mutex> d(m_digestLock);
        took = PreDigestSome(d);
      }
      g.lock();
      if (!took) break;
    }
    checker.wake.wait(g, [&checker] { return !checker.free.empty() || checker.error != Err_None; });
    // A failed block of this worker stops it: nothing fetched later is stored.
    if (checker.error != Err_None) {
      GiveBackBodies(nullptr, block->index);
      return rc = checker.error;
    }
    slot = checker.free.back();
    checker.free.pop_back();
  }
  slot->block = block;
  slot->expect = BlockLengthOf(m_request.fileSize, block->index);
  // The block's buffer from the process's pool (an encrypted block is
  // decrypted over its bytes as served).
  const size_t buffers = 1;
  const uint64_t at = block->index;
  slot->lease = m_bodies.Lend(
      buffers, slot->body, slot->content, [this, at] { return LowestInFlight(at); },
      [this] { return StopRequested(); });
  slot->lent = buffers;
  if (slot->lease == body_pool::Lease::kNone) rc = Err_UserCancel;
  // An encrypted block's own digest is of the bytes as served, which the
  // whole file's never takes: it is taken as they arrive. A plain block's is
  // left to the whole digest's turn, which takes both in one pass.
  const auto stop = [this] { return StopRequested(); };
  if (rc == Err_None)
    rc = NoteBlockCheck(
        m_request.encrypt
            ? FetchCheckedBody("CBigFileDownload", block, slot->expect, stop, m_progress, connections, slot->body)
            : FetchBody("CBigFileDownload", block, slot->expect, stop, m_progress, connections, slot->body));
  if (rc == Err_None && !m_request.encrypt) Park(*slot);
  if (rc != Err_None) {
    GiveBackBodies(slot, at);
    slot->block.reset();
  }
  {
    std::lock_guard<std::mutex> g(checker.lock);
    if (rc == Err_None) {
      checker.queue.push_back(slot);
    } else {
      checker.free.push_back(slot);
    }
  }
  checker.wake.notify_all();
  return rc;
}

void CBigFileDownload::CheckerThread(Checker& c) {
  std::unique_lock<std::mutex> g(c.lock);
  for (;;) {
    c.wake.wait(g, [&c] { return !c.queue.empty() || c.done; });
    if (c.queue.empty()) break;
    Slot& slot = *c.queue.front();
    c.queue.pop_front();
    const bool failed = c.error != Err_None;
    // The worker leaves handed-over blocks alone.
    g.unlock();
    const uint64_t index = slot.block->index;
    ErrorNo rc = Err_None;
    if (failed) {
      // After a failed block of this worker nothing later of it is stored.
      if (!m_request.encrypt) Unpark(slot);
    } else if (!m_request.encrypt) {
      // A plain block's bytes are the file's: at the block's turn the whole
      // file's digest takes them, and its own digest what it has not taken
      // while the block waited (both in one pass). Until then the block waits
      // in memory, parked by its worker, so no block is read back.
      rc = NoteBlockCheck(AwaitTurn(slot));
      if (rc == Err_None)
        rc = BlockContent("CBigFileDownload", slot.block, slot.expect, m_hlp, slot.body, slot.content);
    } else {
      // An encrypted block, checked as it arrived, is decrypted at once; its
      // plain bytes wait for their turn at the whole digest.
      rc = BlockContent("CBigFileDownload", slot.block, slot.expect, m_hlp, slot.body, slot.content);
      if (rc == Err_None) {
        Park(slot);
        rc = AwaitTurn(slot);
      }
    }
    if (!failed && rc == Err_None) rc = FlushCache(slot.content, index);
    // Plain blocks traded buffers: the receive buffer goes back to the body.
    if (!m_request.encrypt) slot.body.swap(slot.content);
    if (rc != Err_None) {
      RecordError(rc);
      Interrupt();
    }
    GiveBackBodies(&slot, index);
    slot.block.reset();
    g.lock();
    if (rc != Err_None && c.error == Err_None) c.error = rc;
    c.free.push_back(&slot);
    c.wake.notify_all();
  }
}

void CBigFileDownload::GiveBackBodies(Slot* slot, uint64_t index) {
  if (slot && slot->lease != body_pool::Lease::kNone) {
    m_bodies.GiveBack(slot->lease, slot->lent, std::move(slot->body), std::move(slot->content));
    slot->lease = body_pool::Lease::kNone;
  }
  bool wasLowest = false;
  {
    std::lock_guard<std::mutex> g(m_queueLock);
    wasLowest = !m_inFlight.empty() && *m_inFlight.begin() == index;
    m_inFlight.erase(index);
  }
  // The next block is the lowest now: it may take the reserve.
  if (wasLowest) m_bodies.Wake();
}

bool CBigFileDownload::LowestInFlight(uint64_t index) {
  std::lock_guard<std::mutex> g(m_queueLock);
  return !m_inFlight.empty() && *m_inFlight.begin() == index;
}

ErrorNo CBigFileDownload::TryOpenFile() {
  ErrorNo rc = Err_None;
  CStepLog step("CBigFileDownload::TryOpenFile开始调用", "CBigFileDownload::TryOpenFile结束调用,错误码:%d", rc);
  if (m_dataFd >= 0) return rc;
  // The data file is the one the helper claimed: no other download writes
  // it. The progress file is written anew each time (WriteProgress).
  m_dataFd = m_hlp.DataFd();
  if (m_dataFd < 0) return rc = Err_Local_Open;
  return rc;
}

ErrorNo CBigFileDownload::FlushCache(const std::string& content, uint64_t index) {
  ErrorNo rc = Err_None;
  CStepLog step("CBigFileDownload::FlushCache开始调用", "CBigFileDownload::FlushCache结束调用,错误码:%d", rc);
  {
    std::lock_guard<std::mutex> g(m_fileLock);
    rc = TryOpenFile();
    if (rc != Err_None) return rc;
  }
  // Once open, the data file stays open until every worker has ended, so
  // blocks (distinct ranges) are written without the file lock.
  const int data = m_dataFd.load();
  if (data < 0) return rc = Err_Local_Open;
  const uint64_t pos = index * kBlockSize;
  std::unique_lock<std::mutex> order(m_orderLock, std::defer_lock);
  if (m_hlp.InOrder()) {
    // A folder that writes only in order: the blocks before this one first.
    // The one written next is always taken, checked and in memory (blocks
    // are taken, checked and stored in index order), so the wait ends.
    order.lock();
    m_orderWake.wait(order, [this, index] { return m_writeNext == index || m_interrupt; });
    if (m_writeNext != index) return rc = Err_UserCancel;
  }
  const size_t put = FileHandle::WriteAt(data, content.data(), content.size(), pos);
  if (put != content.size()) {
    const int err = errno;
    LogTools::LogPrintf("CBigFileDownload::FlushCache(Td) 写错误:%d,%d/%d", err, static_cast<int>(put),
                        static_cast<int>(content.size()));
    return rc = m_hlp.WriteFailed(err);
  }
  if (order.owns_lock()) {
    ++m_writeNext;
    order.unlock();
    m_orderWake.notify_all();
  }
  // The syncer makes the block durable before the progress file may call it
  // stored; this worker goes on with its next block meanwhile.
  std::unique_lock<std::mutex> g(m_syncLock);
  m_syncRoom.wait(g, [this] { return m_unsynced < kMaxUnsynced; });
  m_written.push_back(index);
  ++m_unsynced;
  g.unlock();
  m_syncWake.notify_one();
  return rc;
}

ErrorNo CBigFileDownload::WriteProgress() {
  // The caller holds m_fileLock. In order nothing is resumed: no progress.
  if (m_hlp.InOrder()) return Err_None;
  return m_hlp.WriteProgressFile();
}

void CBigFileDownload::CloseFiles() {
  std::lock_guard<std::mutex> g(m_fileLock);
  m_dataFd = -1;
}

void CBigFileDownload::StartDigest() {
  // Runs under m_prepareLock, once: the block count and the bitmap are set.
  bool stored = false;
  {
    std::lock_guard<std::mutex> g(m_digestLock);
    m_present.assign(m_blockCount, 0);
    for (uint64_t i = 0; i < m_blockCount; ++i)
      if (m_hlp.IsBlockDone(i)) {
        m_present[i] = kStored;
        stored = true;
      }
  }
  SHA1Init(&m_wholeDigest);
  // Blocks of this attempt are digested from memory by their checkers; only
  // blocks an earlier attempt stored need reading back.
  if (!stored) return;
  try {
    m_digester = std::thread(&CBigFileDownload::DigestThread, this);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> g(m_digestLock);
    m_digestError = Err_Local_FileSystem;
  }
}

void CBigFileDownload::DigestThread() {
  ErrorNo rc = Err_None;
  // The claimed descriptor itself: see CDownFileHlp::Release.
  const int file = m_hlp.DataFd();
  std::string piece(kReadBackPiece, '\0');
  if (file < 0) rc = Err_Local_Open;
  std::unique_lock<std::mutex> g(m_digestLock);
  while (rc == Err_None) {
    m_digestWake.wait(g, [this] {
      return m_interrupt || m_wholeNext >= m_blockCount ||
             (!m_wholeBusy && (m_present[m_wholeNext] == kStored || m_digestStop));
    });
    if (m_interrupt || m_wholeNext >= m_blockCount || m_present[m_wholeNext] != kStored) break;
    // The next block was stored by an earlier attempt: read it back.
    const uint64_t i = m_wholeNext;
    m_wholeBusy = true;
    g.unlock();
    const uint64_t length = BlockLengthOf(m_request.fileSize, i);
    for (uint64_t at = 0; at < length && rc == Err_None;) {
      // A failed download wastes no reading on a digest it will not use.
      if (m_interrupt) {
        rc = Err_UserCancel;
        break;
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - at));
      const ssize_t got = ::pread(file, piece.data(), want, static_cast<off_t>(i * kBlockSize + at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        LogTools::LogPrintf("CBigFileDownload::CheckWhole 读数据文件错误:%d,Pos:%llu", errno,
                            static_cast<unsigned long long>(i * kBlockSize + at));
        rc = Err_Local_Read;
        break;
      }
      SHA1Update(&m_wholeDigest, reinterpret_cast<const unsigned char*>(piece.data()), static_cast<size_t>(got));
      at += static_cast<uint64_t>(got);
    }
    g.lock();
    m_wholeBusy = false;
    if (rc == Err_None) m_wholeNext = i + 1;
    m_digestWake.notify_all();
  }
  if (m_digestError == Err_None) m_digestError = rc;
  // Checkers waiting for a turn behind a block that could not be read back
  // stop with the download.
  if (rc != Err_None && rc != Err_UserCancel) {
    g.unlock();
    RecordError(rc);
    Interrupt();
  }
}

void CBigFileDownload::Park(Slot& slot) {
  slot.pre = BodyDigest();
  slot.preBusy = false;
  {
    std::lock_guard<std::mutex> g(m_digestLock);
    slot.turnDone = false;
    slot.turnRc = Err_None;
    m_parked[slot.block->index] = &slot;
  }
  // A thread waiting for a turn may take this one.
  m_digestWake.notify_all();
}

bool CBigFileDownload::TakeOneTurn(std::unique_lock<std::mutex>& g) {
  if (m_interrupt || m_wholeBusy) return false;
  auto next = m_parked.find(m_wholeNext);
  // A block whose checker is digesting a piece of it is taken by that
  // checker when the piece is done.
  if (next == m_parked.end() || next->second->preBusy) return false;
  // Whichever waiting thread is awake takes it, so that the one chain of the whole
  // digest goes on without waiting for a thread to be woken; the block's
  // checker then only stores it.
  const uint64_t at = next->first;
  Slot& p = *next->second;
  m_parked.erase(next);
  m_wholeBusy = true;
  g.unlock();
  ErrorNo rc = Err_None;
  if (!m_request.encrypt)
    rc = CheckBody("CBigFileDownload", p.block, p.body, p.pre, &m_wholeDigest);
  else
    SHA1Update(&m_wholeDigest, reinterpret_cast<const unsigned char*>(p.content.data()), p.content.size());
  g.lock();
  m_wholeBusy = false;
  if (rc == Err_None) m_wholeNext = at + 1;
  p.turnRc = rc;
  p.turnDone = true;
  m_digestWake.notify_all();
  // After a block that failed its check the chain stops: the download ends.
  return rc == Err_None;
}

ErrorNo CBigFileDownload::AwaitTurn(Slot& slot) {
  std::unique_lock<std::mutex> g(m_digestLock);
  ++m_awaiting;
  struct Leave {
    size_t& n;
    ~Leave() { --n; }
  } leave{m_awaiting};
  for (;;) {
    // Once this block's turn is over its checker goes on to store it while
    // another thread here carries the chain on (woken by the turn's end);
    // alone here, it carries the chain on itself: blocks parked after this
    // one may be due as well.
    if (slot.turnDone && m_awaiting > 1) return slot.turnRc;
    if (TakeOneTurn(g)) continue;
    if (slot.turnDone) return slot.turnRc;
    auto own = m_parked.find(slot.block->index);
    const bool parked = own != m_parked.end() && own->second == &slot;
    // Taken back only when no other thread digests a piece of it.
    if (m_interrupt && parked && !slot.preBusy) {
      m_parked.erase(own);
      return Err_UserCancel;
    }
    // Not due yet: a piece of a waiting block's own digest (this one's
    // first), outside the lock. The blocks stay parked, so a turn may come
    // meanwhile; this loop takes it once the piece is done.
    if (!m_interrupt && PreDigestSome(g)) continue;
    m_digestWake.wait(g);
  }
}

bool CBigFileDownload::PreDigestSome(std::unique_lock<std::mutex>& g) {
  if (m_request.encrypt || m_interrupt) return false;
  // The lowest waiting block is the next to be due; the one due now is left
  // to the turn, which takes it in one paired pass.
  Slot* pick = nullptr;
  for (auto it = m_parked.upper_bound(m_wholeNext); it != m_parked.end(); ++it) {
    Slot* p = it->second;
    if (!p->preBusy && p->pre.taken < p->body.size()) {
      pick = p;
      break;
    }
  }
  if (!pick) return false;
  pick->preBusy = true;
  g.unlock();
  DigestSome(pick->body, pick->pre, kPreDigestPiece);
  g.lock();
  pick->preBusy = false;
  // Its turn may have come meanwhile, or its checker may want it back.
  m_digestWake.notify_all();
  return true;
}

void CBigFileDownload::Unpark(Slot& slot) {
  std::unique_lock<std::mutex> g(m_digestLock);
  // Not while another thread digests a piece of it.
  m_digestWake.wait(g, [&slot] { return !slot.preBusy; });
  auto own = m_parked.find(slot.block->index);
  if (own != m_parked.end() && own->second == &slot) {
    m_parked.erase(own);
    return;
  }
  // Taken: its bytes are being digested; they stay until that ends.
  m_digestWake.wait(g, [&slot] { return slot.turnDone; });
}

void CBigFileDownload::StopDigest() {
  {
    std::lock_guard<std::mutex> g(m_digestLock);
    m_digestStop = true;
  }
  m_digestWake.notify_all();
  if (m_digester.joinable()) m_digester.join();
}

ErrorNo CBigFileDownload::CheckWhole() {
  ErrorNo rc = Err_None;
  CStepLog step("CBigFileDownload::CheckWhole开始调用", "CBigFileDownload::CheckWhole结束调用,错误码:%d", rc);
  // The workers ended without an error, so every block should be stored;
  // the rename relies on it, whatever the answers were.
  for (uint64_t i = 0; i < m_blockCount; ++i)
    if (!m_hlp.IsBlockDone(i)) {
      LogTools::LogPrintf("CBigFileDownload::CheckWhole 块%llu未下载", static_cast<unsigned long long>(i));
      return rc = Err_Block_Missing;
    }
  struct stat st {};
  if (::fstat(m_hlp.DataFd(), &st) != 0 || static_cast<uint64_t>(st.st_size) != m_request.fileSize) {
    LogTools::LogPrintf("CBigFileDownload::CheckWhole 数据文件大小%lld,应为%llu", static_cast<long long>(st.st_size),
                        static_cast<unsigned long long>(m_request.fileSize));
    return rc = Err_DATA_BAD_INOPERABLE;
  }
  bool done = false;
  {
    std::lock_guard<std::mutex> g(m_digestLock);
    rc = m_digestError;
    done = m_wholeNext == m_blockCount;
  }
  if (rc != Err_None) return rc;
  if (!done) return rc = Err_Block_Missing;
  if (WholeDigestMatches("CBigFileDownload", m_wholeDigest)) return rc;
  // Some stored block is not the file's, and nothing tells which: the next
  // attempt starts over instead of finding the same wrong bytes again.
  m_hlp.ForgetBlocks();
  std::lock_guard<std::mutex> g(m_fileLock);
  WriteProgress();
  return rc = Err_DATA_BAD_INOPERABLE;
}

ErrorNo CBigFileDownload::Finish() {
  ErrorNo rc = Err_None;
  CStepLog step("CBigFileDownload::Downdloading开始调用", "CBigFileDownload::Downdloading结束调用,错误码:%d", rc);
  // Nothing of the download is open while it is renamed.
  CloseFiles();
  if (!m_hlp.Release()) return rc = m_hlp.WriteFailed(errno);
  // Every block was synced before the progress file marked it, so the data
  // is on the disk already.
  rc = MoveIntoPlace("CBigFileDownload");
  // A failed rename keeps the progress file: the next attempt finds every
  // block stored and only renames.
  if (rc != Err_None) return rc;
  FileHelper::remove(m_request.cfgPath);
  return rc = SyncFolder("CBigFileDownload");
}

}  // namespace VRFILE_UPDOWN
