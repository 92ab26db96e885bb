#pragma once
// The block upload engine: reader threads digest 4 MiB blocks, uploader
// threads offer them to the service in batches of 16 (create, then diff),
// PUT only the blocks the service asks for and confirm them; the engine then
// commits, sending again every block the commit names as not committed.
// The huge-file engine (HugeFileUpload.h) reuses it with its own preparation,
// the huge request paths and an ordered whole-file digest in the readers.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/BlockRecords.h"
#include "transfer/BlockCrypto.h"
#include "transfer/upload/BlockQueue.h"
#include "transfer/upload/UploadEngine.h"

namespace VRFILE_UPDOWN {

// Thrown at an interruption point once the engine interrupts its threads.
struct thread_interrupted {};

class CBigFileUpload : public CUploadEngine {
 public:
  CBigFileUpload() = default;
  ~CBigFileUpload() override;

  ErrorNo perform() override;

  // Blocks offered so far and blocks sent (PUT attempts that succeeded), for
  // tests and the benchmark.
  int SentCount() const { return m_sentCount.load(); }

 protected:
  const char* Name() const override { return "CBigFileUpload"; }
  virtual ErrorNo Prepare();
  // Called by a reader with block k's plain bytes before its digests, when
  // WholeBlocks says so (a reader then holds each whole plain block).
  virtual ErrorNo OnBlockRead(int64_t k, const char* data, size_t n);
  virtual bool WholeBlocks() const { return false; }
  // After the threads, before the commits.
  virtual ErrorNo BeforeCommit() { return Err_None; }
  // Starts a second round of the same upload (after 4010 that the service
  // could not satisfy from content it holds).
  virtual void ResetRound();
  ErrorNo SendAgain() override;

  // Readers, then uploaders (InitThread starts both at once).
  ErrorNo InitThread();
  static int UploaderCount();
  void StartReaders();
  void StartUploaders();
  // The whole-file SHA-1 on this thread while the readers run; then the
  // uploaders. On failure the readers are stopped and joined.
  ErrorNo HashWhileReading();
  void FileBlockThread(int i);
  void FileUploadThread(int i);
  ErrorNo CreateAndDiff(uint64_t& skippedBytes);
  // What a reader keeps from block to block: the cipher, a piece of a block
  // and (whole blocks only) a plain block.
  struct ReaderScratch {
    VAesFileVR3::CBlockSealer sealer;
    std::unique_ptr<unsigned char[]> piece;
    block_buffer whole;
  };
  // Reads block `block->index` from `fd` and fills its digests and size;
  // when `sealed` is given (an encrypted upload), the block's sealed bytes
  // are left there.
  ErrorNo DigestBlock(int fd, const final_block_ptr& block, block_buffer* sealed, ReaderScratch& scratch);
  // Sends a block: as its reader sealed it, or read (and sealed) from the
  // file as it goes out.
  ErrorNo UploadBlock(const final_block_ptr& block);
  class BlockStream;
  ErrorNo Uploading();
  ErrorNo Commit();
  ErrorNo RememberBlock(const final_block_ptr& block);
  // The confirm of a sent block: handed to the confirming thread while it
  // runs (the uploader goes on with its next PUT), sent at once otherwise.
  void ConfirmBlock(const final_block_ptr& block);
  void ConfirmThread();
  // Sends the confirms still waiting (none after an interruption) and ends
  // the confirming thread; called once the uploaders have ended.
  void StopConfirms();
  ErrorNo UpdateBlock(const final_block_ptr& block);

  // Threads stop at their next interruption point.
  void InterruptAll();
  virtual void WakeWaiters() {}
  void InterruptionPoint() const {
    if (m_interrupt.load()) throw thread_interrupted{};
  }
  void SleepInterruptible(int ms) const;
  static void Record(std::atomic<int>& slot, ErrorNo code);
  uint64_t PlainLength(uint64_t index) const;
  void Log(const char* format, ...) const;

  std::vector<std::thread> m_threads;
  block_queue m_readQueue;
  std::mutex m_indexLock;
  std::atomic<bool> m_allRead{false};
  int64_t m_nextIndex = 0;
  block_queue m_uploadQueue;
  // Encrypted blocks as their readers sealed them, until their PUT.
  sealed_carry m_carry;
  std::atomic<bool> m_allQueued{false};
  std::atomic<int> m_readerError{0};
  std::atomic<int> m_uploaderError{0};
  std::mutex m_createLock;
  bool m_created = false;
  // The upload's item and version as the last create or diff answered them
  // (written under m_createLock), for the confirms the uploaders send while
  // another thread may be asking for the next batch.
  std::atomic<uint64_t> m_openXid{0};
  std::atomic<uint64_t> m_openVersion{0};
  std::map<int, final_block_ptr> m_blocks;
  std::mutex m_mapLock;
  std::atomic<int> m_sentCount{0};

  std::atomic<bool> m_interrupt{false};

  // The confirms are advisory (their answers change nothing here); one
  // thread sends them in order, each with the item and version its block
  // was sent for, and all of them before the commit.
  struct PendingConfirm {
    uint64_t xid = 0;
    uint64_t version = 0;
    final_block_ptr block;
  };
  std::thread m_confirmer;
  std::mutex m_confirmLock;
  std::condition_variable m_confirmWake;
  std::deque<PendingConfirm> m_confirms;  // under m_confirmLock
  bool m_confirmsEnd = false;             // under m_confirmLock
  bool m_confirming = false;              // under m_confirmLock: the thread takes confirms
};

}  // namespace VRFILE_UPDOWN
