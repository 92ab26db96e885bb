#pragma once
// What both download engines share: the progress counters with their
// one-second report interval, and the fetch of one block (GET with up to four
// tries, SHA-1 check of the bytes as served, decryption, length check); the
// block engine's per-worker hasher and writer threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "http/BlockRecords.h"
#include "http/ErrorNo.h"
#include "context/Delegates.h"
#include "transfer/Digests.h"
#include "transfer/download/DownFileHlp.h"

namespace VRFILE_UPDOWN {

// Bytes received so far and the report interval. Every block counts its real
// length, however many bytes travelled (retries, encryption padding), so the
// received bytes never exceed the file size.
class CDownloadProgress {
 public:
  void SetDelegate(ProgressDelegate progress) { m_progress = std::move(progress); }
  void Start(uint64_t fileSize);
  // Counts n bytes; reports (PT_DOWNLOAD, size, received, interval bytes)
  // when at least 1000 ms have passed since the interval began.
  void Add(uint64_t n);
  // Takes back bytes of a try that failed.
  void TakeBack(uint64_t n);
  uint64_t Received();

 private:
  using Clock = std::chrono::steady_clock;
  // Called under m_lock, so reports of one engine never overlap.
  ProgressDelegate m_progress;
  std::mutex m_lock;
  bool m_started = false;
  Clock::time_point m_intervalStart;
  double m_intervalBytes = 0;
  uint64_t m_received = 0;
  uint64_t m_fileSize = 0;
};

// SHA-1 of a block body on a thread of its own, so the receiving thread goes
// on receiving while the bytes before are digested; at the body's end only
// the last bytes are left to wait for. The receiving thread appends to the
// body and hands over how far it is filled; the hasher reads only bytes before
// that point, which the receiver never touches again until Finish or Drain.
// Used by one receiving thread at a time.
class CBlockHasher {
 public:
  CBlockHasher();
  ~CBlockHasher();
  CBlockHasher(const CBlockHasher&) = delete;
  CBlockHasher& operator=(const CBlockHasher&) = delete;
  // A new body: fresh digest, nothing handed over yet.
  void Begin();
  // The body (at `base`) now holds `end` bytes, all of which may be digested.
  // `base` may only change after Drain (the body moved).
  void Publish(const char* base, size_t end);
  // Waits until everything handed over is digested; afterwards the body may
  // be moved or changed.
  void Drain();
  // Drain, then the digest of everything handed over since Begin.
  SHA1_CTX Finish();

 private:
  void Run();

  std::mutex m_lock;
  std::condition_variable m_work;  // hasher waits for bytes or the end
  std::condition_variable m_idle;  // receiver waits for the hasher to catch up
  const char* m_base = nullptr;
  size_t m_published = 0;
  size_t m_digested = 0;
  bool m_draining = false;
  bool m_quit = false;
  SHA1_CTX m_sha{};
  std::thread m_thread;
};

// What one worker keeps from block to block: its connections (libcurl's shared
// connection cache) and two hasher threads, so that one can still digest the
// last bytes of a block while the next block arrives on the other. Used by
// one thread at a time.
class CBlockConnections {
 public:
  CBlockConnections();
  ~CBlockConnections();
  CBlockConnections(const CBlockConnections&) = delete;
  CBlockConnections& operator=(const CBlockConnections&) = delete;
  CURLSH* get() const { return m_share; }
  // The hasher of the block being fetched.
  CBlockHasher& hasher() { return m_hashers[m_turn]; }
  // The next block digests on the other hasher.
  void NextHasher() { m_turn ^= 1; }

 private:
  CURLSH* m_share = nullptr;
  CBlockHasher m_hashers[2];
  int m_turn = 0;
};

// Writes a worker's checked blocks on a thread of its own, so the worker goes
// on receiving the next block meanwhile. One block waits at most: handing
// over another waits until the one before has been written. The body handed
// over is swapped with the buffer of the block written before, so both keep
// their memory from block to block. Used by one worker thread at a time.
class CBlockWriter {
 public:
  // Turns the body into the block's content (`content` is the writer's own
  // second buffer) and stores it.
  using Work = std::function<void(std::string& body, std::string& content)>;
  CBlockWriter();
  // Writes what was handed over, then ends the thread.
  ~CBlockWriter();
  CBlockWriter(const CBlockWriter&) = delete;
  CBlockWriter& operator=(const CBlockWriter&) = delete;
  // Hands `body` over to `work`; afterwards `body` is a spare buffer. Without
  // a thread (it could not start) the work runs here.
  void Hand(std::string& body, Work work);
  // Waits until everything handed over is written.
  void Drain();

 private:
  void Run();

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  bool m_pending = false;
  bool m_quit = false;
  Work m_work;
  std::string m_body, m_content;
  std::thread m_thread;
};

// The transfer of one block into `body` and its SHA-1 check, without
// decryption: the results of FetchBlock up to 9000. The block's real length
// counts as received when it succeeds.
// With `deferred`, a successful transfer may leave the check to the caller:
// *deferred is then the hasher still digesting the body, whose bytes must
// stay where they are (the string may be moved or swapped, not changed)
// until CheckDeferred; the caller moves `connections` on to its next hasher.
// Otherwise *deferred is null and the body has been checked.
ErrorNo FetchCheckedBody(const char* owner, const final_block_ptr& block, uint64_t expect,
                         const std::function<bool()>& stop, CDownloadProgress& progress,
                         CBlockConnections& connections, std::string& body, CBlockHasher** deferred = nullptr);

// The check left by FetchCheckedBody: waits for the hasher, then 9000 when
// the body does not match the block's SHA-1.
ErrorNo CheckDeferred(const char* owner, const final_block_ptr& block, CBlockHasher& hasher);

// A checked body into the block's plain `content` (decrypted, or the buffers
// swapped): the decryption's codes, 810 when its length is not `expect`.
ErrorNo BlockContent(const char* owner, const final_block_ptr& block, uint64_t expect, CDownFileHlp& hlp,
                     std::string& body, std::string& content);

// One block into `content` (plain bytes). `body` is the caller's receive
// buffer, kept from block to block so that its memory is allocated once
// (plain blocks trade buffers with `content`). `owner` names the engine in the
// log lines; `stop` is polled by the transfer (the caller's cancel, or a
// failing sibling worker). Results: 803 no description; 8 at once when the
// transfer was cancelled; the transfer's own code when all four tries failed
// and no complete block came; 9000 when a transferred body does not match
// its SHA-1; the decryption's codes; 810 when the block's length is not
// `expect` (the answer does not fit the file's size).
ErrorNo FetchBlock(const char* owner, const final_block_ptr& block, uint64_t expect, CDownFileHlp& hlp,
                   const std::function<bool()>& stop, CDownloadProgress& progress, CBlockConnections& connections,
                   std::string& body, std::string& content);

}  // namespace VRFILE_UPDOWN
