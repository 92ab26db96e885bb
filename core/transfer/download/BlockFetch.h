#pragma once
// What both download engines share: the progress counters with their
// one-second report interval, and the fetch of one block (GET with up to four
// tries, SHA-1 check of the bytes as served, decryption, length check).
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "context/Delegates.h"
#include "http/BlockRecords.h"
#include "http/ErrorNo.h"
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
  // Counts n bytes that came over the network; reports (PT_DOWNLOAD, size,
  // received, bytes per second of the interval) when at least 1000 ms have
  // passed since the interval began. With n 0 (a progress tick while
  // nothing moves) it reports once 2000 ms have passed: a stall is heard as
  // a speed that falls to nothing. Received bytes never pass the size.
  void Add(uint64_t n);
  // Counts n bytes the file already holds from an earlier run: they move
  // the position, never the speed.
  void Found(uint64_t n);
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

// What one worker keeps from block to block: its connections (libcurl's shared
// connection cache). Used by one thread at a time.
class CBlockConnections {
 public:
  CBlockConnections();
  ~CBlockConnections();
  CBlockConnections(const CBlockConnections&) = delete;
  CBlockConnections& operator=(const CBlockConnections&) = delete;
  CURLSH* get() const { return m_share; }

 private:
  CURLSH* m_share = nullptr;
};

// The transfer of one block into `body` and its SHA-1 check (digested as the
// bytes arrive), without decryption: the results of FetchBlock up to 9000.
// The block's real length counts as received when it succeeds.
ErrorNo FetchCheckedBody(const char* owner, const final_block_ptr& block, uint64_t expect,
                         const std::function<bool()>& stop, CDownloadProgress& progress, CBlockConnections& connections,
                         std::string& body);

// The SHA-1 of a received body's first `taken` bytes; whoever checks the
// body digests the rest.
struct BodyDigest {
  BodyDigest() { SHA1Init(&ctx); }
  SHA1_CTX ctx{};
  uint64_t taken = 0;
};

// The transfer of one block into `body` as FetchCheckedBody, without its
// SHA-1 when the transfer succeeds: Err_None leaves the body to be checked
// with CheckBody before anything uses it. A body whose transfer reported an
// error is checked here (Err_None when it is complete and correct, else the
// transfer's code).
ErrorNo FetchBody(const char* owner, const final_block_ptr& block, uint64_t expect, const std::function<bool()>& stop,
                  CDownloadProgress& progress, CBlockConnections& connections, std::string& body);

// Digests at most `most` more bytes of `body` into `digest`.
void DigestSome(const std::string& body, BodyDigest& digest, size_t most);

// The SHA-1 check of a received body, finishing `digest`:
// Err_None, or 9000 when it does not match (logged as FetchCheckedBody does).
// With `whole`, the bytes also go into that digest (the item's whole-file
// SHA-1, at this block's place): the part `digest` has not taken in the same
// pass as the block's own.
ErrorNo CheckBody(const char* owner, const final_block_ptr& block, const std::string& body, const BodyDigest& digest,
                  SHA1_CTX* whole = nullptr);

// A checked body into the block's plain `content` (decrypted in place, and
// the buffers swapped): the decryption's codes, 810 when its length is not
// `expect`.
ErrorNo BlockContent(const char* owner, const final_block_ptr& block, uint64_t expect, CDownFileHlp& hlp,
                     std::string& body, std::string& content);

// One block into `content` (plain bytes). `body` is the caller's receive
// buffer, kept from block to block so that its memory is allocated once
// (plain blocks trade buffers with `content`). `owner` names the engine in the
// log lines; `stop` is polled by the transfer (the caller's cancel, or a
// failing sibling worker). Results: 803 no description; 8 at once when the
// transfer was cancelled; the transfer's own code when all four tries failed
// and no complete block came, or at once when the server refused the request
// (HttpOutcome::IsRefused); 9000 when a transferred body does not match
// its SHA-1; the decryption's codes; 810 when the block's length is not
// `expect` (the answer does not fit the file's size).
ErrorNo FetchBlock(const char* owner, const final_block_ptr& block, uint64_t expect, CDownFileHlp& hlp,
                   const std::function<bool()>& stop, CDownloadProgress& progress, CBlockConnections& connections,
                   std::string& body, std::string& content);

}  // namespace VRFILE_UPDOWN
