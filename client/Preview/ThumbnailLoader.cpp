/*
 * Serves picture requests from a disk cache and downloads what is missing. Request tries the
 * remembered file, then a full check of the file on disk, and only then queues the work.
 * WorkerLoop passes queued entries to the pool, where Download fetches, checks and stores the body
 * and answers the record. The queue lock guards the queue and the stop flag, while the folder and
 * the remembered names have locks of their own. Uncached requests are served only between Start
 * and Stop.
 */
#include "ThumbnailLoader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "FileViewSession.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "ThreadPoolV2.h"
#include "context/GLobalData.h"
#include "http/HttpBase.h"
#include "http/HttpRequests.h"
#include "http/ServerApi.h"
#include "ui/UIImage.h"
#include "win32/JsonText.h"

namespace {

// A query value with every byte but the unreserved ones (letters, digits,
// "-", ".", "_", "~") percent-encoded, so no value can end its field or the
// query ("&", "=", "#", "?", blanks, control bytes).
std::string QueryValue(const std::string& text) { return PercentEncode(text, "-._~"); }

constexpr int kDownloadThreads = 5;

// Posts instead of sending, since it is called on a download thread that should not wait for the
// window. Without a registered controller window nothing happens.
void PostSwitchAccount() {
  HWND controller = GetWindowRegistry().Lookup(APP_WND_MAIN_DLG);
  if (controller != nullptr) ::PostMessage(controller, WM_COMMAND, ID_CMD_SWITCH_ACCOUNT, 0);
}

// The answer names the login as missing or expired.
bool SaysLoginRequired(ErrorNo result, const std::string& body) {
  // The refusal can arrive as the request's own result or as a code inside a JSON body. A body
  // that is not a JSON object, such as a picture, gives false.
  if (result == Err_Login_Required) return true;
  Json::Value root;
  if (!jsontext::ParseStrict(body, root) || !root.isObject()) return false;
  const Json::Value& code = root["code"];
  return code.isInt() && code.asInt() == Err_Login_Required;
}

}  // namespace

// ---------------------------------------------------------- CThumbnailLoader

CThumbnailLoader& ProcessThumbnailLoader() {
  static CThumbnailLoader loader;
  return loader;
}

CThumbnailLoader::CThumbnailLoader() : CThumbnailLoader(Options()) {}

CThumbnailLoader::CThumbnailLoader(Options options) : m_options(std::move(options)) {
  if (!m_options.onLoginRequired) m_options.onLoginRequired = PostSwitchAccount;
}

CThumbnailLoader::~CThumbnailLoader() { Stop(); }

// Trailing slashes are cut because FullPath adds its own: "/cache/" becomes "/cache", while a lone
// "/" is kept.
void CThumbnailLoader::SetFolder(const std::wstring& folder) {
  std::lock_guard<std::mutex> g(m_folderLock);
  m_folder = folder;
  while (m_folder.size() > 1 && m_folder.back() == L'/') m_folder.pop_back();
}

std::wstring CThumbnailLoader::GetFolder() const {
  std::lock_guard<std::mutex> g(m_folderLock);
  return m_folder;
}

bool CThumbnailLoader::Start() {
  std::lock_guard<std::mutex> g(m_queueLock);
  // A joinable worker means the loader is running. The pool is created before the thread, because
  // WorkerLoop uses m_pool without testing it.
  if (m_worker.joinable()) return false;
  m_stopping = false;
  m_pool = std::make_unique<CThreadPoolV2>(kDownloadThreads);
  m_worker = std::thread([this] { WorkerLoop(); });
  return true;
}

void CThumbnailLoader::Stop() {
  {
    std::lock_guard<std::mutex> g(m_queueLock);
    m_stopping = true;
    m_queue.clear();
  }
  m_queueWake.notify_all();
  // The worker is joined before the pool is torn down, as it may still be handing a request over.
  // m_stopping stays set until the next Start.
  if (m_worker.joinable()) m_worker.join();
  // The pool's queued downloads see m_stopping and end without a request;
  // the running ones finish.
  if (m_pool) {
    m_pool->ExitAll();
    m_pool.reset();
  }
}

size_t CThumbnailLoader::PendingCount() const {
  std::lock_guard<std::mutex> g(m_queueLock);
  // m_inPool drops only after Download returns, so running downloads are counted too.
  return m_queue.size() + m_inPool.load();
}

std::wstring CThumbnailLoader::CacheFileName(uint64_t xid, int64_t fileVersion) {
  // The unsigned cast keeps a minus sign out of the name: version -1 becomes 18446744073709551615.
  if (fileVersion != 0)
    return std::to_wstring(xid) + L"_" + std::to_wstring(static_cast<uint64_t>(fileVersion)) + L".jpg";
  return std::to_wstring(xid) + L".jpg";
}

std::string CThumbnailLoader::MakeAddress(const std::string& mediaHost, bool useHttps, const ThumbnailImage& image,
                                          const std::string& userAgent) {
  char base[2048];
  server_api::make_url(base, sizeof base, mediaHost.c_str(), server_api::img_thumbnail_get_api, useHttps);
  if (base[0] == '\0') return "";
  return std::string(base) + "?xid=" + QueryValue(std::to_string(image.xid)) +
         "&width=" + QueryValue(std::to_string(image.width)) + "&height=" + QueryValue(std::to_string(image.height)) +
         "&fileVer=" + QueryValue(std::to_string(image.version)) + "&agent=" + QueryValue(userAgent);
}

bool CThumbnailLoader::IsUsableFile(const std::wstring& path) {
  return !path.empty() && DuiLib::IsUsableImageFile(WideToUtf8(path));
}

std::wstring CThumbnailLoader::FullPath(const std::wstring& name) const { return GetFolder() + L"/" + name; }

bool CThumbnailLoader::Stamp(const std::wstring& path, uint64_t& size, int64_t& changed) {
  struct stat st {};
  if (::stat(WideToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  // Status change time in nanoseconds. Unlike the modification time it cannot be set back by a
  // program, so a rewritten file of equal size is still noticed.
  changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

void CThumbnailLoader::Remember(const std::wstring& name, const std::wstring& path) {
  Known k;
  k.path = path;
  // If the file cannot be examined nothing is remembered, and the next request decodes it again.
  if (!Stamp(path, k.size, k.changed)) return;
  std::unique_lock<std::shared_mutex> g(m_namesLock);
  m_names[name] = k;
}

void CThumbnailLoader::Answer(const ThumbnailImage& image, ErrorNo result) {
  if (image.cancelled.load() || !image.done) return;
  image.done(image.xid, static_cast<int>(result));
}

void CThumbnailLoader::Request(const std::string& token, int priority, const ThumbnailImagePtr& image) {
  if (!image) return;
  const std::wstring name = CacheFileName(image->xid, image->version);
  Known known;
  bool seen = false;
  {
    // The entry is copied out, so neither the file check nor the callback below runs under the
    // lock.
    std::shared_lock<std::shared_mutex> g(m_namesLock);
    auto it = m_names.find(name);
    if (it != m_names.end()) {
      known = it->second;
      seen = true;
    }
  }
  if (seen) {
    uint64_t size = 0;
    int64_t changed = 0;
    // On a mismatch control falls through to the full check, and Remember then replaces the
    // outdated entry.
    if (Stamp(known.path, size, changed) && size == known.size && changed == known.changed) {
      image->SetLocalPath(WideToUtf8(known.path));
      Answer(*image, Err_None);
      return;
    }
  }
  const std::wstring path = FullPath(name);
  if (IsUsableFile(path)) {
    image->SetLocalPath(WideToUtf8(path));
    Remember(name, path);
    Answer(*image, Err_None);
    return;
  }
  {
    std::lock_guard<std::mutex> g(m_queueLock);
    // After Stop an uncached request is dropped without a callback.
    if (m_stopping) return;
    m_queue.push_back({priority, token, image});
  }
  m_queueWake.notify_one();
}

void CThumbnailLoader::Request(const ThumbnailImagePtr& image) { Request(CurrentFileViewSession().token, 0, image); }

void CThumbnailLoader::WorkerLoop() {
  for (;;) {
    Pending next;
    {
      std::unique_lock<std::mutex> g(m_queueLock);
      m_queueWake.wait(g, [&] { return m_stopping || !m_queue.empty(); });
      if (m_stopping) return;
      next = std::move(m_queue.front());
      m_queue.pop_front();
      // Raised under the same lock that removed the entry, so PendingCount never misses a request
      // that is between queue and pool.
      ++m_inPool;
    }
    m_pool->AsyncRun(L"CThumbnailLoader::Download", [this, request = std::move(next)] {
      Download(request);
      --m_inPool;
    });
  }
}

void CThumbnailLoader::Download(const Pending& request) {
  ThumbnailImage& image = *request.image;
  {
    std::lock_guard<std::mutex> g(m_queueLock);
    if (m_stopping) return;
  }
  if (image.cancelled.load()) return;

  GLobalData& global = GLobalData::GetInstance();
  const std::string address = MakeAddress(global.GetMediaHost(), global.IsUseHttps(), image, global.GetUserAgent());
  CHttpGetRequest get;
  get.setSendHeader(("X-Auth-Token: " + request.token).c_str());
  get.setConnectionShare(ThreadConnectionCache());
  ErrorNo result = get.requestURL(address.c_str(), m_options.timeoutSeconds);
  const std::string& body = get.getRecvData();

  // Tested before the picture check, which would otherwise report this answer as an ordinary
  // failure.
  if (SaysLoginRequired(result, body)) {
    LogTools::LogPrintf("下载缩略图失败,需要重新登录,logo请求地址为=【%s】", address.c_str());
    m_options.onLoginRequired();
    return;
  }
  // A transfer that succeeded still fails here if the status is not 200 or the body is no picture,
  // so an error page never reaches the cache.
  if (result == Err_None && (get.getHttpCode() != 200 || !DuiLib::IsUsableImage(body))) result = Err_Server_Unknown;
  if (result != Err_None) {
    LogTools::LogPrintf("下载缩略图失败,logo请求地址为=【%s】", address.c_str());
    Answer(image, result);
    return;
  }
  if (image.cancelled.load()) return;

  // Written beside its final name and renamed, so a request that looks at
  // the cache meanwhile sees the whole picture or none.
  const std::wstring name = CacheFileName(image.xid, image.version);
  const std::wstring path = FullPath(name);
  const std::string target = WideToUtf8(path);
  // Process id and serial keep writers apart when the same picture is downloaded twice at once,
  // for example "42_7.jpg.part1234_5".
  const std::string temp = target + ".part" + std::to_string(::getpid()) + "_" + std::to_string(++m_tempSerial);
  bool written = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(body.data(), static_cast<std::streamsize>(body.size()));
      // Closed before the state is read, so that an error while flushing the last buffered bytes
      // counts as a failed write.
      out.close();
      written = static_cast<bool>(out);
    }
  }
  std::error_code ec;
  if (written) {
    std::filesystem::rename(temp, target, ec);
    written = !ec;
  }
  if (!written) {
    std::filesystem::remove(temp, ec);
    LogTools::WriteLogW(L"缩略图写入缓存失败:" + path);
    Answer(image, Err_Local_FileSystem);
    return;
  }
  // The path is set before the answer, because the receiver of the callback reads it from the
  // record.
  image.SetLocalPath(target);
  Remember(name, path);
  Answer(image, Err_None);
}
