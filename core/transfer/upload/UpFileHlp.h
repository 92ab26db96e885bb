#pragma once
// The work the three upload engines share: the whole-file SHA-1 before an
// upload (resumed from the hash cache for files above 120 MiB), the
// description of one block as it will be sent (weak and strong digest,
// size), the engine's dynamic key and block encryption.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "http/BlockRecords.h"
#include "http/ErrorNo.h"
#include "transfer/BlockCrypto.h"
#include "transfer/Digests.h"
#include "transfer/HashCache.h"
#include "transfer/IFileUpload.h"

namespace VRFILE_UPDOWN {

// Files above this size keep their SHA-1 state in the hash cache.
constexpr uint64_t kHashCacheThreshold = 125829120;

class CUpFileHlp {
 public:
  CUpFileHlp();

  // Copies of the engine's delegates and its record, before any other call.
  void Attach(CancelDelegate cancel, ProgressDelegate progress, UpInfo* request);

  // Size and time of the file into the record, then its SHA-1 (from the
  // cache when it is complete there, else resumed from the saved state).
  ErrorNo CalFileSha1();
  ErrorNo GetFileSha1();
  ErrorNo LoadHashState();
  void SaveHashState();
  // Records a whole-file SHA-1 computed elsewhere (the huge-file engine).
  ErrorNo SaveFinishedHash(const SHA1_CTX& object);

  // Weak, strong digest and size of the bytes as they will be sent. When
  // the upload is encrypted and `sealedOut` is given, the sealed bytes are
  // left there (its old contents replaced, its capacity reused) so they can
  // be sent without sealing the block a second time.
  static ErrorNo GetElemInfo(const final_block_ptr& block, CUpFileHlp& hlp, const char* data, int count,
                             std::string* sealedOut = nullptr);
  ErrorNo GenerateDynaicKey();
  static ErrorNo EncryBlock(std::string& out, CUpFileHlp& hlp, const char* data, int count);
  // Starts the sealing of a new block fed in pieces (BlockCrypto.h).
  ErrorNo BeginSeal(VAesFileVR3::CBlockSealer& sealer);

  uint64_t HashedBytes() const { return m_hashedBytes; }
  bool DigestFromCache() const { return m_digestComplete; }

 private:
  void Report();
  // What the file's hashing is remembered under: its own path (UpInfo).
  const std::wstring& HashKey() const;
  file_hash_info_ptr NewRecord(uint64_t mtime);

  CancelDelegate m_cancel;
  ProgressDelegate m_progress;
  UpInfo* request = nullptr;
  file_hash_info_ptr m_hashInfo;
  uint64_t m_hashedBytes = 0;
  bool m_digestComplete = false;
  SHA1_CTX m_sha1;
  VAesFileVR3::CBlockKey m_key{"CUpFileHlp"};
};

// The weak (MD5) and strong (SHA-1) digests and the size of one block as it
// will be sent, fed in pieces: both digests in one pass over each piece.
class CBlockDigests {
 public:
  CBlockDigests();
  void Add(const unsigned char* data, size_t n);
  void Finish(final_block& block);

 private:
  SHA1_CTX m_sha;
  MD5::MD5_CTX m_md5;
  uint64_t m_size = 0;
};

// Lower-case hex text of bytes.
std::string HexText(const unsigned char* data, size_t n);

// Counts the bytes the block transfers report and hands the total to the
// caller's progress delegate at most once a second, never past the file's
// size. Transfers of several threads report at once.
class CUploadProgressMeter {
 public:
  // Bytes sent over the network; reported with the bytes per second of the
  // interval, at most once a second. 0 bytes (a progress tick while nothing
  // moves) report once two seconds have passed: a stall is heard as a
  // speed that falls to nothing.
  void Add(double bytes, uint64_t fileSize, const ProgressDelegate& progress);
  // A transfer of `block` has sent its first `sent` bytes: only bytes past
  // the furthest any transfer of that block reached count (a block sent
  // again counts once).
  void Reached(const std::string& block, uint64_t sent, uint64_t fileSize, const ProgressDelegate& progress);
  // Bytes the service already holds (blocks it did not ask for): they move
  // the position, never the speed.
  void Found(double bytes);

 private:
  void AddLocked(double bytes, uint64_t fileSize, const ProgressDelegate& progress);

  std::mutex m_lock;
  int64_t m_lastReportMs = 0;
  double m_intervalBytes = 0;
  uint64_t m_uploadedBytes = 0;
  std::map<std::string, uint64_t> m_reached;  // by block: the furthest byte sent
};

}  // namespace VRFILE_UPDOWN
