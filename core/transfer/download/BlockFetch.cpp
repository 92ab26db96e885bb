#include "transfer/download/BlockFetch.h"

#include <strings.h>

#include <algorithm>

#include "LogTools.h"
#include "context/GLobalData.h"
#include "http/BlockRecords.h"
#include "http/BlockRequests.h"
#include "http/ServerApi.h"
#include "transfer/Digests.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr int kTries = 4;

constexpr long kReceiveBuffer = 128 * 1024;

// The block GET. With a digest it takes the SHA-1 of the body as it arrives,
// each piece while it is still in this core's cache, so the check needs no
// second pass over the block; without one the body is only received and
// whoever checks it digests it.
class CBlockGet : public CHttpDown {
 public:
  CBlockGet(CURLSH* share, BodyDigest* digest) : m_share(share), m_digest(digest) {
    if (m_digest) {
      SHA1Init(&m_digest->ctx);
      m_digest->taken = 0;
    }
  }

 protected:
  int _curlSetDIY() override {
    int rc = CHttpDown::_curlSetDIY();
    if (rc == CURLE_OK && m_share) rc = curl_easy_setopt(m_curl.get(), CURLOPT_SHARE, m_share);
    // Larger pieces than libcurl's 16 KiB: an eighth of the calls into the
    // write callback per block on plain connections.
    if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_BUFFERSIZE, kReceiveBuffer);
    return rc;
  }
  int _curlSetRecvDataFunction() override {
    CURLcode rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &CBlockGet::writer);
    if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, this);
    return rc;
  }
  static size_t writer(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CBlockGet*>(user);
    const size_t n = size * count;
    if (self->m_progress) self->m_progress(PT_UPLOAD, 0.0, static_cast<double>(n), 0.0);
    if (!self->takeBlockBytes(data, n)) return 0;
    if (self->m_digest) {
      SHA1Update(&self->m_digest->ctx, reinterpret_cast<const unsigned char*>(data), n);
      self->m_digest->taken += n;
    }
    return n;
  }

  CURLSH* m_share;
  BodyDigest* m_digest;
};
constexpr auto kInterval = std::chrono::milliseconds(1000);
}  // namespace

CBlockConnections::CBlockConnections() : m_share(curl_share_init()) {
  if (m_share) curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

CBlockConnections::~CBlockConnections() {
  if (m_share) curl_share_cleanup(m_share);
}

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
  const auto elapsed = now - m_intervalStart;
  // A tick without bytes (a stall) reports after two intervals, so that
  // bytes that come a little late still report at once.
  if (elapsed >= (n > 0 ? kInterval : 2 * kInterval)) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (m_progress)
      m_progress(PT_DOWNLOAD, static_cast<double>(m_fileSize), static_cast<double>(std::min(m_received, m_fileSize)),
                 m_intervalBytes / seconds);
    m_intervalStart = now;
    m_intervalBytes = 0;
  }
}

void CDownloadProgress::Found(uint64_t n) {
  std::lock_guard<std::mutex> g(m_lock);
  m_received += n;
}

void CDownloadProgress::TakeBack(uint64_t n) {
  std::lock_guard<std::mutex> g(m_lock);
  m_received -= std::min(n, m_received);
}

uint64_t CDownloadProgress::Received() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_received;
}

namespace {
bool DigestMatches(const final_block_ptr& block, SHA1_CTX& digest) {
  SHA1FinalText(&digest);
  return block->strong.size() == 40 && strncasecmp(digest.text, block->strong.c_str(), 40) == 0;
}

ErrorNo CheckFailed(const char* owner, const final_block_ptr& block) {
  LogTools::LogPrintf("%s::DownloadBlock 块%llu校验失败", owner, static_cast<unsigned long long>(block->index));
  return Err_DATA_BAD_INOPERABLE;
}
}  // namespace

namespace {
// The SHA-1 check of a body whose first `digest.taken` bytes are digested.
bool BodyMatches(const final_block_ptr& block, const std::string& body, BodyDigest digest) {
  if (digest.taken > body.size()) return false;
  SHA1Update(&digest.ctx, reinterpret_cast<const unsigned char*>(body.data()) + digest.taken,
             body.size() - static_cast<size_t>(digest.taken));
  return DigestMatches(block, digest.ctx);
}

// The transfer of one block into `body` with its tries. Checked here when
// `checkHere` (digested as it arrives); otherwise a body that came whole is
// left to the caller's CheckBody, and a failed transfer's body is checked
// here all the same, since a complete, correct body counts even when the
// transfer reported an error after it.
ErrorNo TransferBody(const char* owner, const final_block_ptr& block, uint64_t expect,
                     const std::function<bool()>& stop, CDownloadProgress& progress, CBlockConnections& connections,
                     std::string& body, bool checkHere, BodyDigest& digest) {
  if (!block) return Err_Block_Missing;
  GLobalData& g = GLobalData::GetInstance();
  const std::string url = server_api::make_url_string(g.GetDownloadHost(), block->stub, g.IsUseHttps());

  // Bytes of this block counted so far, at most its real length.
  uint64_t counted = 0;
  body.reserve(static_cast<size_t>(VAesFileVR3::EncryptedSize(expect)));
  ErrorNo transfer = Err_None;
  for (int tries = 1; tries <= kTries; ++tries) {
    progress.TakeBack(counted);
    counted = 0;
    body.clear();
    // A request object serves one transfer: it forgets its settings after it.
    CBlockGet request(connections.get(), checkHere ? &digest : nullptr);
    request.setURL(url.c_str());
    request.setVrSendHeader(block->headers);
    // Asked on every progress tick, also while nothing moves: the line
    // hears the speed fall during a stall.
    request.setCancelDelegate([&] {
      progress.Add(0);
      return stop && stop();
    });
    request.setProgressDelegate([&](ProgressType, double, double chunk, double) {
      const uint64_t add = std::min(static_cast<uint64_t>(chunk), expect - counted);
      counted += add;
      if (add > 0) progress.Add(add);
      return false;
    });
    // Ended when nothing has moved for the download time-out, never while
    // the block still comes, however slow the link.
    request.setStallTimeout(static_cast<int>(std::min<uint64_t>(g.GetDefaultDownloadTimeOut(), 0x7fffffff)));
    // The default (-1, stored as 4294967295) means no limit; libcurl's rate
    // limiting is left off then instead of being fed an unreachable rate.
    if (g.GetDownLoadBandWidth() != 0xFFFFFFFFu) request.setDownLoadBandWidth(g.GetDownLoadBandWidth());
    // No block is longer than the largest block sealed: a longer body is
    // not a block at all and is not read on. (One that fits that but not
    // this block's size is read, and the checks below tell what is wrong.)
    request.setAnswerLimit(static_cast<size_t>(VAesFileVR3::EncryptedSize(std::max(expect, kBlockSize))));
    body.swap(request.m_block);
    transfer = request.perform();
    body.swap(request.m_block);
    if (transfer == Err_None) break;
    LogTools::LogPrintf("%s::DownloadBlock调用结束,下载url=【%s】,返回值【%d】,重试:%d", owner, url.c_str(),
                        static_cast<int>(transfer), tries);
    // A stop request ends the block at once: no further tries. Nor are there
    // any for a request the server refuses: it would refuse them too; nor
    // at once when the server said how long to wait (a 429 or 503 with its
    // Retry-After): the task waits so long.
    if (transfer == Err_UserCancel || HttpOutcome::IsRefused(transfer, request.getHttpCode()) ||
        request.getWaitAsked() > 0)
      break;
  }
  if (transfer == Err_UserCancel) return transfer;
  if (!checkHere) digest = BodyDigest();
  if (checkHere || transfer != Err_None) {
    // A failed transfer keeps its own code unless its body is complete and correct.
    if (!BodyMatches(block, body, digest)) return transfer != Err_None ? transfer : CheckFailed(owner, block);
  }
  if (counted < expect) progress.Add(expect - counted);
  return Err_None;
}
}  // namespace

ErrorNo FetchCheckedBody(const char* owner, const final_block_ptr& block, uint64_t expect,
                         const std::function<bool()>& stop, CDownloadProgress& progress, CBlockConnections& connections,
                         std::string& body) {
  BodyDigest digest;
  return TransferBody(owner, block, expect, stop, progress, connections, body, true, digest);
}

ErrorNo FetchBody(const char* owner, const final_block_ptr& block, uint64_t expect, const std::function<bool()>& stop,
                  CDownloadProgress& progress, CBlockConnections& connections, std::string& body) {
  BodyDigest unused;
  return TransferBody(owner, block, expect, stop, progress, connections, body, false, unused);
}

void DigestSome(const std::string& body, BodyDigest& digest, size_t most) {
  if (digest.taken >= body.size()) return;
  const size_t n = std::min(most, body.size() - static_cast<size_t>(digest.taken));
  SHA1Update(&digest.ctx, reinterpret_cast<const unsigned char*>(body.data()) + digest.taken, n);
  digest.taken += n;
}

ErrorNo CheckBody(const char* owner, const final_block_ptr& block, const std::string& body, const BodyDigest& digest,
                  SHA1_CTX* whole) {
  if (!block) return Err_Block_Missing;
  if (!whole) return BodyMatches(block, body, digest) ? Err_None : CheckFailed(owner, block);
  if (digest.taken > body.size()) return CheckFailed(owner, block);
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  const size_t taken = static_cast<size_t>(digest.taken);
  BodyDigest rest = digest;
  SHA1Update(whole, bytes, taken);
  SHA1UpdatePair(&rest.ctx, whole, bytes + taken, body.size() - taken);
  return DigestMatches(block, rest.ctx) ? Err_None : CheckFailed(owner, block);
}

ErrorNo BlockContent(const char* owner, const final_block_ptr& block, uint64_t expect, CDownFileHlp& hlp,
                     std::string& body, std::string& content) {
  content.clear();
  if (hlp.request->encrypt) {
    if (body.size() > 0x7fffffff) return Err_Down_BlockCount;
    // Decrypted over the bytes as served (checked already): a block holds
    // one buffer, not two.
    const ErrorNo rc = hlp.DecryptBlockInPlace(body);
    if (rc != Err_None) return rc;
  }
  content.swap(body);
  if (content.size() != expect) {
    LogTools::LogPrintf("%s::DownloadBlock 块%llu长度%llu,应为%llu", owner,
                        static_cast<unsigned long long>(block->index), static_cast<unsigned long long>(content.size()),
                        static_cast<unsigned long long>(expect));
    return Err_Down_BlockCount;
  }
  return Err_None;
}

ErrorNo FetchBlock(const char* owner, const final_block_ptr& block, uint64_t expect, CDownFileHlp& hlp,
                   const std::function<bool()>& stop, CDownloadProgress& progress, CBlockConnections& connections,
                   std::string& body, std::string& content) {
  const ErrorNo rc = FetchCheckedBody(owner, block, expect, stop, progress, connections, body);
  if (rc != Err_None) return rc;
  return BlockContent(owner, block, expect, hlp, body, content);
}

}  // namespace VRFILE_UPDOWN
