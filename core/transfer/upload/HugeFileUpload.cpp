/*
 * Samples a file at three places, sends that sample digest to the service's check, and then either
 * hashes the whole file up front or lets the block readers build its SHA-1 as they go. In the
 * second case the readers take turns in OnBlockRead by m_digest.next, BeforeCommit closes the
 * digest, and ResetRound starts it over for another round. Where both locks are held, m_turnLock
 * is taken before m_digest.lock, and that order must stay.
 */
#include "transfer/upload/HugeFileUpload.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "LogTools.h"
#include "StringHelper.h"
#include "http/UploadAPI.h"
#include "operations/FileHelper.h"
#include "transfer/StepLog.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr size_t kSample = 0x100000;  // 1 MiB per sample
}

CHugeFileUpload::CHugeFileUpload() { SHA1Init(&m_digest.ctx); }

ErrorNo CHugeFileUpload::GetHugeFileCheckSum() {
  ErrorNo code = Err_None;
  CStepLog step("CHugeFileUpload::GetHugeFileCheckSum结束调用,错误码:%d", code);
  FILE* file = fopen(WideToUtf8(m_info.localPath).c_str(), "rb");
  if (!file) {
    LogTools::LogPrintf("CHugeFileUpload::GetHugeFileCheckSum 打开文件错误,错误代码:%d", errno);
    return code = Err_Local_Open;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &fclose);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kSample]());
  const uint64_t size = m_info.fileSize;
  // For a 10 MiB file the samples start at 0, 5 MiB and 9 MiB. Each must be a full 1 MiB, so the
  // middle one needs a file of at least 2 MiB.
  const uint64_t offsets[3] = {0, size / 2, size >= kSample ? size - kSample : 0};
  SHA1_CTX sha;
  SHA1Init(&sha);
  for (uint64_t offset : offsets) {
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
      LogTools::LogPrintf("CHugeFileUpload::GetHugeFileCheckSum Seek文件错误:%d,Pos:%llu", errno,
                          static_cast<unsigned long long>(offset));
      return code = Err_Local_Seek;
    }
    if (fread(buffer.get(), 1, kSample, file) != kSample) {
      LogTools::LogPrintf("CHugeFileUpload::GetHugeFileCheckSum 读取文件错误,错误代码:%d", errno);
      return code = Err_Local_Open;
    }
    SHA1Update(&sha, buffer.get(), kSample);
  }
  SHA1FinalText(&sha);
  m_rsum = sha.text;
  return code;
}

ErrorNo CHugeFileUpload::CheckHuge() {
  return UploadAPI::HugeUploadCheck(m_info.token, m_fullCheck, m_rsum, m_info.parentXid);
}

void CHugeFileUpload::InterruptThread() {
  if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("CHugeFileUpload::InterruptThread开始调用");
  InterruptAll();
  if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("CHugeFileUpload::InterruptThread结束调用");
}

void CHugeFileUpload::WakeWaiters() {
  // Waiters hold this lock from their check of m_digest.next until they sleep, so a wake sent
  // under it cannot fall between the two.
  std::lock_guard<std::mutex> g(m_turnLock);
  m_turn.notify_all();
}

ErrorNo CHugeFileUpload::Prepare() {
  ErrorNo code = Err_None;
  if ((code = BeginUpload()) != Err_None) return code;
  if ((code = FileHelper::getFileTime(m_info.localPath, m_info.fileTime)) != Err_None) return code;
  // The size must be known before sampling, and the sample digest before the check that sends it.
  if ((code = FileHelper::getFileSize(m_info.localPath, m_info.fileSize)) != Err_None) return code;
  if ((code = GetHugeFileCheckSum()) != Err_None) return code;
  if ((code = CheckHuge()) != Err_None) return code;
  if (!m_fullCheck) return InitThread();
  // The whole-file SHA-1 first: the readers take the blocks' digests
  // meanwhile, the uploaders start once it is known.
  return HashWhileReading();
}

ErrorNo CHugeFileUpload::OnBlockRead(int64_t k, const char* data, size_t n) {
  if (m_fullCheck) return Err_None;
  {
    std::unique_lock<std::mutex> turn(m_turnLock);
    // Poll now and then as well: a cancel does not wake the waiters.
    while (true) {
      {
        std::lock_guard<std::mutex> g(m_digest.lock);
        // With next at 3, the reader of block 5 sleeps until blocks 3 and 4 are in. Each block
        // must come once a round, as a repeated one would never match.
        if (m_digest.next == static_cast<uint64_t>(k)) break;
      }
      InterruptionPoint();
      if (Cancelled()) return Err_UserCancel;
      m_turn.wait_for(turn, std::chrono::milliseconds(50));
    }
    {
      std::lock_guard<std::mutex> g(m_digest.lock);
      SHA1Update(&m_digest.ctx, reinterpret_cast<const unsigned char*>(data), n);
      m_digest.next = static_cast<uint64_t>(k) + 1;
    }
    m_turn.notify_all();
  }
  if (Cancelled()) return Err_UserCancel;
  return Err_None;
}

ErrorNo CHugeFileUpload::BeforeCommit() {
  if (m_fullCheck) return Err_None;
  SHA1_CTX finished;
  {
    std::lock_guard<std::mutex> g(m_digest.lock);
    // Every block must have gone into the digest, in order.
    if (m_digest.next * kBlockSize < m_info.fileSize) return Err_Block_Missing;
    SHA1FinalText(&m_digest.ctx);
    finished = m_digest.ctx;
  }
  // SaveFinishedHash stores request->sha1 beside this state, so the text is set first.
  m_info.sha1 = finished.text;
  m_hlp.SaveFinishedHash(finished);
  return Err_None;
}

void CHugeFileUpload::ResetRound() {
  CBigFileUpload::ResetRound();
  // The readers of the next round feed the whole-file digest from block 0.
  std::lock_guard<std::mutex> g(m_digest.lock);
  SHA1Init(&m_digest.ctx);
  // Left at its old value, next would keep block 0 waiting.
  m_digest.next = 0;
}

}  // namespace VRFILE_UPDOWN
