#include "transfer/download/BlockFetch.h"

#include <strings.h>

#include <algorithm>

#include "LogTools.h"
#include "http/BlockRequests.h"
#include "http/ServerApi.h"
#include "context/GLobalData.h"
#include "transfer/Digests.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr int kTries = 4;

// Bytes handed to the hasher in one go at least; fewer wake-ups than one per
// received chunk, and the digest still runs well ahead of the block's end.
constexpr size_t kHashBatch = 256 * 1024;
constexpr long kReceiveBuffer = 128 * 1024;

// The block GET that hands the body to the worker's hasher while it arrives,
// so the SHA-1 check costs (almost) no time of its own after the transfer.
class CBlockGet : public CHttpDown {
 public:
  CBlockGet(CURLSH* share, CBlockHasher& hasher) : m_share(share), m_hasher(hasher) { m_hasher.Begin(); }

 protected:
  int _curlSetDIY() override {
    int rc = CHttpDown::_curlSetDIY();
    if (rc == CURLE_OK && m_share) rc = curl_easy_setopt(m_curl.get(), CURLOPT_SHARE, m_share);
    // Larger pieces than libcurl's 16 KiB: an eighth of the calls into the
    // write callback and the hasher per block.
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
    std::string& body = self->m_block;
    // Growing the body moves it: the hasher must not be reading it then.
    if (n > body.capacity() - body.size()) self->m_hasher.Drain();
    try {
      body.append(data, n);
    } catch (const std::exception&) {
      return 0;
    }
    self->m_hasher.Publish(body.data(), body.size());
    return n;
  }

  CURLSH* m_share;
  CBlockHasher& m_hasher;
};
constexpr int kLowSpeedSeconds = 300;
constexpr size_t kInlineBytes = 64;
constexpr auto kInterval = std::chrono::milliseconds(1000);
}  // namespace

CBlockHasher::CBlockHasher() : m_thread([this] { Run(); }) { SHA1Init(&m_sha); }

CBlockHasher::~CBlockHasher() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_quit = true;
  }
  m_work.notify_one();
  m_thread.join();
}

void CBlockHasher::Begin() {
  Drain();
  std::lock_guard<std::mutex> g(m_lock);
  SHA1Init(&m_sha);
  m_base = nullptr;
  m_published = 0;
  m_digested = 0;
}

void CBlockHasher::Publish(const char* base, size_t end) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_base = base;
    m_published = end;
    wake = m_published - m_digested >= kHashBatch;
  }
  if (wake) m_work.notify_one();
}

void CBlockHasher::Drain() {
  std::unique_lock<std::mutex> g(m_lock);
  if (m_digested == m_published) return;
  m_draining = true;
  m_work.notify_one();
  m_idle.wait(g, [this] { return m_digested == m_published; });
  m_draining = false;
}

SHA1_CTX CBlockHasher::Finish() {
  Drain();
  std::lock_guard<std::mutex> g(m_lock);
  return m_sha;
}

void CBlockHasher::Run() {
  std::unique_lock<std::mutex> g(m_lock);
  for (;;) {
    m_work.wait(g, [this] {
      return m_quit || (m_published > m_digested && (m_draining || m_published - m_digested >= kHashBatch));
    });
    if (m_quit) return;
    const char* from = m_base + m_digested;
    const size_t n = m_published - m_digested;
    // m_sha is only touched by this thread while bytes are outstanding.
    g.unlock();
    SHA1Update(&m_sha, reinterpret_cast<const unsigned char*>(from), n);
    g.lock();
    m_digested += n;
    if (m_digested == m_published) m_idle.notify_one();
  }
}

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

CBlockWriter::CBlockWriter() {
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: Hand writes on the worker itself.
  }
}

CBlockWriter::~CBlockWriter() {
  Drain();
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_quit = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void CBlockWriter::Hand(std::string& body, Work work) {
  if (!m_thread.joinable()) {
    work(body, m_content);
    return;
  }
  std::unique_lock<std::mutex> g(m_lock);
  m_done.wait(g, [this] { return !m_pending; });
  m_body.swap(body);
  m_work = std::move(work);
  m_pending = true;
  g.unlock();
  m_wake.notify_one();
}

void CBlockWriter::Drain() {
  std::unique_lock<std::mutex> g(m_lock);
  m_done.wait(g, [this] { return !m_pending; });
}

void CBlockWriter::Run() {
  std::unique_lock<std::mutex> g(m_lock);
  for (;;) {
    m_wake.wait(g, [this] { return m_quit || m_pending; });
    if (m_pending) {
      Work work = std::move(m_work);
      // The buffers are this thread's until m_pending is cleared.
      g.unlock();
      work(m_body, m_content);
      g.lock();
      m_pending = false;
      m_done.notify_all();
      continue;
    }
    return;
  }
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

ErrorNo CheckDeferred(const char* owner, const final_block_ptr& block, CBlockHasher& hasher) {
  SHA1_CTX digest = hasher.Finish();
  return DigestMatches(block, digest) ? Err_None : CheckFailed(owner, block);
}

ErrorNo FetchCheckedBody(const char* owner, const final_block_ptr& block, uint64_t expect,
                         const std::function<bool()>& stop, CDownloadProgress& progress,
                         CBlockConnections& connections, std::string& body, CBlockHasher** deferred) {
  if (deferred) *deferred = nullptr;
  if (!block) return Err_Block_Missing;
  GLobalData& g = GLobalData::GetInstance();
  const std::string url = server_api::make_url_string(g.GetDownloadHost(), block->stub, g.IsUseHttps());

  // Bytes of this block counted so far, at most its real length.
  uint64_t counted = 0;
  body.reserve(static_cast<size_t>(VAesFileVR3::EncryptedSize(expect)));
  SHA1_CTX digest{};
  ErrorNo transfer = Err_None;
  for (int tries = 1; tries <= kTries; ++tries) {
    progress.TakeBack(counted);
    counted = 0;
    body.clear();
    // A request object serves one transfer: it forgets its settings after it.
    CBlockGet request(connections.get(), connections.hasher());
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
    // The default (-1, stored as 4294967295) means no limit; libcurl's rate
    // limiting is left off then instead of being fed an unreachable rate.
    if (g.GetDownLoadBandWidth() != 0xFFFFFFFFu) request.setDownLoadBandWidth(g.GetDownLoadBandWidth());
    request.setLowSpeedTime(kLowSpeedSeconds);
    body.swap(request.m_block);
    transfer = request.perform();
    // A body in the string's own storage (a few bytes) would move with it,
    // so only a heap buffer is left to the hasher.
    const bool defer = deferred && transfer == Err_None && request.m_block.capacity() > kInlineBytes;
    // Otherwise, also after a failed or cancelled transfer, the body is not
    // touched again before the hasher has let go of it.
    if (!defer) digest = connections.hasher().Finish();
    body.swap(request.m_block);
    if (defer) {
      if (counted < expect) progress.Add(expect - counted);
      *deferred = &connections.hasher();
      return Err_None;
    }
    if (transfer == Err_None) break;
    LogTools::LogPrintf("%s::DownloadBlock调用结束,下载url=【%s】,返回值【%d】,重试:%d", owner, url.c_str(),
                        static_cast<int>(transfer), tries);
    // A stop request ends the block at once: no further tries.
    if (transfer == Err_UserCancel) break;
  }
  if (transfer == Err_UserCancel) return transfer;

  // A complete, correct body counts even when the transfer reported an error
  // after it; otherwise a failed transfer keeps its own code.
  if (!DigestMatches(block, digest)) return transfer != Err_None ? transfer : CheckFailed(owner, block);
  if (counted < expect) progress.Add(expect - counted);
  return Err_None;
}

ErrorNo BlockContent(const char* owner, const final_block_ptr& block, uint64_t expect, CDownFileHlp& hlp,
                     std::string& body, std::string& content) {
  content.clear();
  if (hlp.request->encrypt) {
    if (body.size() > 0x7fffffff) return Err_Down_BlockCount;
    const ErrorNo rc = hlp.DecryptBlock(content, body.data(), static_cast<int>(body.size()));
    if (rc != Err_None) return rc;
  } else {
    content.swap(body);
  }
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
