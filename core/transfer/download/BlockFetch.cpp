#include "transfer/download/BlockFetch.h"

#include <strings.h>

#include <algorithm>

#include "LogTools.h"
#include "http/BlockRequests.h"
#include "http/ServerApi.h"
#include "session/GLobalData.h"
#include "transfer/Digests.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr int kTries = 4;
constexpr int kLowSpeedSeconds = 300;
constexpr auto kInterval = std::chrono::milliseconds(1000);
}  // namespace

void CDownloadProgress::Start(uint64_t fileSize) {
  std::lock_guard<std::mutex> g(m_lock);
  m_started = false;
  m_intervalBytes = 0;
  m_received = 0;
  m_fileSize = fileSize;
}

void CDownloadProgress::Add(uint64_t n) {
  std::lock_guard<std::mutex> g(m_lock);
  const Clock::time_point now = Clock::now();
  if (!m_started) {
    m_started = true;
    m_intervalStart = now;
  }
  m_received += n;
  m_intervalBytes += static_cast<double>(n);
  if (now - m_intervalStart >= kInterval) {
    if (m_progress)
      m_progress(PT_DOWNLOAD, static_cast<double>(m_fileSize), static_cast<double>(m_received), m_intervalBytes);
    m_intervalStart = now;
    m_intervalBytes = 0;
  }
}

void CDownloadProgress::TakeBack(uint64_t n) {
  std::lock_guard<std::mutex> g(m_lock);
  m_received -= std::min(n, m_received);
}

uint64_t CDownloadProgress::Received() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_received;
}

ErrorNo FetchBlock(const char* owner, const final_block_ptr& block, uint64_t expect, CDownFileHlp& hlp,
                   const std::function<bool()>& stop, CDownloadProgress& progress, std::string& content) {
  if (!block) return Err_Block_Missing;
  GLobalData& g = GLobalData::GetInstance();
  const std::string url = server_api::make_url_string(g.GetDownloadHost(), block->stub, g.IsUseHttps());

  // Bytes of this block counted so far, at most its real length.
  uint64_t counted = 0;
  CHttpDown request;
  request.setURL(url.c_str());
  request.setVrSendHeader(block->headers);
  request.setCancelDelegate(stop);
  request.setProgressDelegate([&](ProgressType, double, double chunk, double) {
    const uint64_t add = std::min(static_cast<uint64_t>(chunk), expect - counted);
    counted += add;
    if (add > 0) progress.Add(add);
    return false;
  });
  request.setTimeout(static_cast<int>(std::min<uint64_t>(g.GetDefaultDownloadTimeOut() * 1000ull, 0x7fffffff)));
  request.setDownLoadBandWidth(g.GetDownLoadBandWidth());
  request.setLowSpeedTime(kLowSpeedSeconds);
  request.m_block.reserve(static_cast<size_t>(VAesFileVR3::EncryptedSize(expect)));

  ErrorNo transfer = Err_None;
  for (int tries = 1; tries <= kTries; ++tries) {
    request.m_block.clear();
    progress.TakeBack(counted);
    counted = 0;
    transfer = request.perform();
    if (transfer == Err_None) break;
    LogTools::LogPrintf("%s::DownloadBlock调用结束,下载url=【%s】,返回值【%d】,重试:%d", owner, url.c_str(),
                        static_cast<int>(transfer), tries);
    // A stop request ends the block at once: no further tries.
    if (transfer == Err_UserCancel) break;
  }
  if (transfer == Err_UserCancel) return transfer;

  SHA1_CTX ctx;
  SHA1Init(&ctx);
  SHA1Update(&ctx, reinterpret_cast<const unsigned char*>(request.m_block.data()), request.m_block.size());
  SHA1FinalText(&ctx);
  // A complete, correct body counts even when the transfer reported an error
  // after it; otherwise a failed transfer keeps its own code.
  if (block->strong.size() != 40 || strncasecmp(ctx.text, block->strong.c_str(), 40) != 0) {
    if (transfer != Err_None) return transfer;
    LogTools::LogPrintf("%s::DownloadBlock 块%llu校验失败", owner, static_cast<unsigned long long>(block->index));
    return Err_DATA_BAD_INOPERABLE;
  }

  content.clear();
  if (hlp.request->encrypt) {
    if (request.m_block.size() > 0x7fffffff) return Err_Down_BlockCount;
    content.reserve(request.m_block.size());
    const ErrorNo rc = hlp.DecryptBlock(content, request.m_block.data(), static_cast<int>(request.m_block.size()));
    if (rc != Err_None) return rc;
  } else {
    content.swap(request.m_block);
  }
  if (content.size() != expect) {
    LogTools::LogPrintf("%s::DownloadBlock 块%llu长度%llu,应为%llu", owner,
                        static_cast<unsigned long long>(block->index), static_cast<unsigned long long>(content.size()),
                        static_cast<unsigned long long>(expect));
    return Err_Down_BlockCount;
  }
  if (counted < expect) progress.Add(expect - counted);
  return Err_None;
}

}  // namespace VRFILE_UPDOWN
