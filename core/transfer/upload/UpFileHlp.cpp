/*
 * Computes the digests an upload needs and reports its progress. CUpFileHlp takes the whole-file
 * SHA-1 of the attached request and keeps the running state of larger files in hash_cache, so that
 * a cancelled pass can go on where it stopped and a finished one need not be repeated. GetElemInfo
 * digests a single block through CBlockDigests, after sealing it when the request is encrypted.
 * Attach comes first, since the hashing and sealing work through the request pointer it sets.
 * CUploadProgressMeter stands apart and turns byte counts into timed progress and speed reports
 * under its own lock.
 */
#include "transfer/upload/UpFileHlp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "LogTools.h"
#include "StringHelper.h"
#include "operations/FileHelper.h"
#include "transfer/StepLog.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr size_t kHashChunk = 655360;            // 640 KiB per read
constexpr uint64_t kHashReportEvery = 10485760;  // report at most every 10 MiB
const char kEmptySha1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
}  // namespace

std::string HexText(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

CUpFileHlp::CUpFileHlp() { SHA1Init(&m_sha1); }

// Only the pointer to req is kept, so the request must outlive its use here. Either delegate may
// be empty, as both are tested before a call.
void CUpFileHlp::Attach(CancelDelegate cancel, ProgressDelegate progress, UpInfo* req) {
  m_cancel = std::move(cancel);
  m_progress = std::move(progress);
  request = req;
}

// ownPath, when set, names the cache record; the bytes are still read from localPath.
const std::wstring& CUpFileHlp::HashKey() const {
  return request->ownPath.empty() ? request->localPath : request->ownPath;
}

void CUpFileHlp::Report() {
  if (m_progress) m_progress(PT_HASH, static_cast<double>(request->fileSize), static_cast<double>(m_hashedBytes), 0.0);
}

ErrorNo CUpFileHlp::CalFileSha1() {
  ErrorNo code = Err_None;
  CStepLog step("CUpFileHlp::CalFileSha1开始调用", "CUpFileHlp::CalFileSha1结束调用,错误码:%d", code);
  if ((code = FileHelper::getFileTime(request->localPath, request->fileTime)) != Err_None) return code;
  uint64_t size = 0;
  if ((code = FileHelper::getFileSize(request->localPath, size)) != Err_None) return code;
  // Written only when it changed: an engine's readers may already be reading
  // the size it took a moment before.
  if (size != request->fileSize) request->fileSize = size;
  if ((code = LoadHashState()) != Err_None) return code;
  if (!m_digestComplete) code = GetFileSha1();
  return code;
}

file_hash_info_ptr CUpFileHlp::NewRecord(uint64_t mtime) {
  auto info = std::make_shared<file_hash_info>();
  info->local_path = HashKey();
  info->size = request->fileSize;
  info->mtime = mtime;
  info->complete_size = 0;
  return info;
}

ErrorNo CUpFileHlp::LoadHashState() {
  m_digestComplete = false;
  // Files up to the threshold never enter the cache; SaveHashState and SaveFinishedHash apply the
  // same limit.
  if (request->fileSize <= kHashCacheThreshold) return Err_None;
  uint64_t mtime = 0;
  ErrorNo code = FileHelper::getFileTime(request->localPath, mtime);
  if (code != Err_None) return code;
  hash_cache& cache = hash_cache::GetInstance();
  m_hashInfo = cache.find(HashKey());
  // A saved state is trusted only for the same file as it was (size, time)
  // and only when its position lies inside the file.
  if (m_hashInfo && m_hashInfo->mtime == mtime && m_hashInfo->size == request->fileSize &&
      m_hashInfo->sha1_obj.size() == sizeof(SHA1_CTX) && m_hashInfo->complete_size <= request->fileSize) {
    // Position and SHA-1 state belong together: GetFileSha1 seeks to m_hashedBytes and feeds this
    // state from there.
    m_hashedBytes = m_hashInfo->complete_size;
    std::memcpy(&m_sha1, m_hashInfo->sha1_obj.data(), sizeof(SHA1_CTX));
    // The state came from stored bytes; this ends the 40 hex digits before the text is read as a C
    // string.
    m_sha1.text[40] = '\0';
    Report();
    // An unfinished state is saved with an empty sha1, so only a finished one passes this test;
    // otherwise m_digestComplete stays false and hashing resumes.
    if (!m_hashInfo->sha1.empty() && m_hashInfo->sha1 == m_sha1.text) {
      m_digestComplete = true;
      request->sha1 = m_sha1.text;
    }
    return Err_None;
  }
  if (m_hashInfo) cache.remove(HashKey());
  m_hashInfo = NewRecord(mtime);
  m_hashedBytes = 0;
  SHA1Init(&m_sha1);
  cache.insert(m_hashInfo);
  return Err_None;
}

void CUpFileHlp::SaveHashState() {
  if (!m_hashInfo || request->fileSize <= kHashCacheThreshold) return;
  // A copy: other holders of the cached record never see it half written.
  auto next = std::make_shared<file_hash_info>(*m_hashInfo);
  next->sha1 = request->sha1;
  next->sha1_obj.assign(reinterpret_cast<const char*>(&m_sha1), sizeof(SHA1_CTX));
  next->complete_size = m_hashedBytes;
  m_hashInfo = next;
  hash_cache::GetInstance().update(m_hashInfo);
}

// Caches a digest finished outside this class, as the huge-file engine does. request->sha1 must
// already be the text of object, or LoadHashState would not take the record as complete.
ErrorNo CUpFileHlp::SaveFinishedHash(const SHA1_CTX& object) {
  if (request->fileSize <= kHashCacheThreshold) return Err_None;
  uint64_t mtime = 0;
  ErrorNo code = FileHelper::getFileTime(request->localPath, mtime);
  if (code != Err_None) return code;
  hash_cache& cache = hash_cache::GetInstance();
  file_hash_info_ptr found = cache.find(HashKey());
  if (!found) {
    found = NewRecord(mtime);
    cache.insert(found);
  }
  auto next = std::make_shared<file_hash_info>(*found);
  next->sha1 = request->sha1;
  next->sha1_obj.assign(reinterpret_cast<const char*>(&object), sizeof(SHA1_CTX));
  next->complete_size = request->fileSize;
  m_hashInfo = next;
  cache.update(next);
  return Err_None;
}

ErrorNo CUpFileHlp::GetFileSha1() {
  // An empty file has nothing to read, and the loop below would take a read of 0 bytes as an
  // error, so the SHA-1 of empty input is set directly.
  if (request->fileSize == 0) {
    request->sha1 = kEmptySha1;
    return Err_None;
  }
  ErrorNo code = Err_None;
  // No start line for this step; the end line from here on (the empty-file
  // road above writes none).
  CStepLog step("CUpFileHlp::GetFileSha1结束调用，错误代码:%d", code);
  std::unique_ptr<FILE, FileCloser> file(fopen(WideToUtf8(request->localPath).c_str(), "rb"));
  if (!file) return code = Err_Local_Open;
  if (fseeko(file.get(), static_cast<off_t>(m_hashedBytes), SEEK_SET) != 0) {
    LogTools::LogPrintf("CUpFileHlp::GetFileSha1 SeekFile:%llu", static_cast<unsigned long long>(m_hashedBytes));
    return code = Err_Local_Seek;
  }
  // No larger than what is left to hash (a small file needs a small
  // buffer) and not cleared: fread fills what is hashed.
  const uint64_t left = request->fileSize > m_hashedBytes ? request->fileSize - m_hashedBytes : 1;
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kHashChunk));
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
  uint64_t sinceReport = 0;
  for (;;) {
    size_t n = fread(buffer.get(), 1, chunk, file.get());
    // Nothing read is an error, but the part already hashed is saved; the cleared sha1 marks it as
    // unfinished.
    if (n == 0) {
      request->sha1.clear();
      SaveHashState();
      return code = Err_Local_Read;
    }
    SHA1Update(&m_sha1, buffer.get(), n);
    m_hashedBytes += n;
    if (n < chunk) break;
    // Asked after each full chunk; the saved position lets a later run continue from here.
    if (m_cancel && m_cancel()) {
      request->sha1.clear();
      SaveHashState();
      return code = Err_UserCancel;
    }
    sinceReport += kHashChunk;
    // 16 chunks of 655360 make exactly 10485760, so a report follows every sixteenth full read.
    if (m_progress && sinceReport >= kHashReportEvery) {
      Report();
      sinceReport = 0;
    }
    // A file of 1310720 bytes is two full chunks; without this stop a third read would return 0
    // and count as a read error.
    if (m_hashedBytes >= request->fileSize) break;
  }
  SHA1FinalText(&m_sha1);
  // Set before the save, so that the cached sha1 equals the text inside the cached state.
  request->sha1 = m_sha1.text;
  SaveHashState();
  Report();
  return code;
}

ErrorNo CUpFileHlp::GetElemInfo(const final_block_ptr& block, CUpFileHlp& hlp, const char* data, int count,
                                std::string* sealedOut) {
  ErrorNo code = Err_None;
  CStepLog step("CUpFileHlp::GetElemInfo开始调用", "CUpFileHlp::GetElemInfo 结束调用,错误代码:%d", code);
  if (!data || !block) return code = Err_Block_Missing;
  std::string local;
  // A caller that must send the sealed bytes passes sealedOut. Without encryption it is left
  // untouched, and the caller sends data itself.
  std::string& sealed = sealedOut ? *sealedOut : local;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  if (hlp.request->encrypt) {
    if ((code = hlp.m_key.EncryBlockInPlace(sealed, hlp.request->keyInfo, data, count)) != Err_None) return code;
    bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    n = sealed.size();
  }
  CBlockDigests digests;
  digests.Add(bytes, n);
  digests.Finish(*block);
  return code;
}

ErrorNo CUpFileHlp::GenerateDynaicKey() {
  ErrorNo code = Err_None;
  CStepLog step("CUpFileHlp::GenerateDynaicKey开始调用", "CUpFileHlp::GenerateDynaicKey 结束调用,错误代码:%d", code);
  return code = m_key.GenerateDynaicKey(request->keyInfo);
}

ErrorNo CUpFileHlp::BeginSeal(VAesFileVR3::CBlockSealer& sealer) { return m_key.BeginSeal(sealer, request->keyInfo); }

// One object serves one block: Add takes its pieces in order, and Finish closes both contexts, so
// nothing can be added after it.
CBlockDigests::CBlockDigests() {
  SHA1Init(&m_sha);
  MD5::Init(&m_md5);
}

void CBlockDigests::Add(const unsigned char* data, size_t n) {
  // Both digests in one pass, their block routines interleaved.
  SHA1MD5Update(&m_sha, &m_md5, data, n);
  m_size += n;
}

void CBlockDigests::Finish(final_block& block) {
  SHA1FinalText(&m_sha);
  unsigned char digest[16];
  MD5::Final(&m_md5, digest);
  // strong is the SHA-1 as 40 hex digits, weak the MD5 as 32; the block's index is left to the
  // caller.
  block.strong = m_sha.text;
  block.weak = HexText(digest, 16);
  block.size = m_size;
}

ErrorNo CUpFileHlp::EncryBlock(std::string& out, CUpFileHlp& hlp, const char* data, int count) {
  ErrorNo code = Err_None;
  CStepLog step("CUpFileHlp::EncryBlock开始调用", "CUpFileHlp::EncryBlock 结束调用,错误代码:%d", code);
  return code = hlp.m_key.EncryBlock(out, hlp.request->keyInfo, data, count);
}

void CUploadProgressMeter::Add(double bytes, uint64_t fileSize, const ProgressDelegate& progress) {
  std::lock_guard<std::mutex> g(m_lock);
  AddLocked(bytes, fileSize, progress);
}

void CUploadProgressMeter::Reached(const std::string& block, uint64_t sent, uint64_t fileSize,
                                   const ProgressDelegate& progress) {
  std::lock_guard<std::mutex> g(m_lock);
  uint64_t& furthest = m_reached[block];
  // A resent block counts only past its furthest point: 100 sent, then 40 after a restart, then
  // 150 add 100, 0 and 50.
  const uint64_t add = sent > furthest ? sent - furthest : 0;
  furthest = std::max(furthest, sent);
  AddLocked(static_cast<double>(add), fileSize, progress);
}

// The caller holds m_lock, and it stays held during progress, so a callback that used this meter
// again would deadlock.
void CUploadProgressMeter::AddLocked(double bytes, uint64_t fileSize, const ProgressDelegate& progress) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // The first call only starts the clock, so it does not report.
  if (m_lastReportMs == 0) m_lastReportMs = now;
  m_intervalBytes += bytes;
  m_uploadedBytes = static_cast<uint64_t>(static_cast<double>(m_uploadedBytes) + bytes);
  // A tick without bytes (a stall) reports after two seconds, so that bytes
  // that come a little late still report at once.
  if (now - m_lastReportMs >= (bytes > 0 ? 1000 : 2000)) {
    const double seconds = static_cast<double>(now - m_lastReportMs) / 1000.0;
    // 3 MiB gathered over 1500 ms are reported as 2 MiB per second. The total shown is capped at
    // fileSize, though m_uploadedBytes itself may run past it.
    if (progress)
      progress(PT_UPLOAD, static_cast<double>(fileSize), static_cast<double>(std::min(m_uploadedBytes, fileSize)),
               m_intervalBytes / seconds);
    m_lastReportMs = now;
    m_intervalBytes = 0;
  }
}

// Raises the total but not the interval, so these bytes do not inflate the speed; they show in the
// next report.
void CUploadProgressMeter::Found(double bytes) {
  std::lock_guard<std::mutex> g(m_lock);
  m_uploadedBytes = static_cast<uint64_t>(static_cast<double>(m_uploadedBytes) + bytes);
}

}  // namespace VRFILE_UPDOWN
