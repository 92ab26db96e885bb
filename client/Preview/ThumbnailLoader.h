#pragma once
// Thumbnails of server files: CThumbnailLoader fetches scaled pictures from
// the media host ("/image/view") and keeps them as files in a disk cache, so
// that the icon view and the picture viewer show a picture without fetching
// it again. A caller describes what it wants in a ThumbnailImage and hands it
// to Request; once the file is on disk the record carries its path (UTF-8)
// and the record's `done` is told (xid, 0), or the failure's code.
//
// What counts as a thumbnail: only a 200 answer whose body decodes to a
// picture of at least 1 x 1 pixels is written to the cache; anything else
// (an error page, a JSON envelope, a damaged picture) is a failure and the
// next request for the item fetches it again. Cache files are written under
// a temporary name and renamed into place, so no reader ever sees half a
// picture. A cache file that is empty or damaged counts as missing.
//
// The token travels in the "X-Auth-Token" header, never in the address; the
// query's values are URL-encoded, and the address (which then holds nothing
// secret) is what a failure logs.
//
// Threads
//  - Request runs on the caller's thread (the window thread). A worker
//    thread takes queued requests and hands them to a fixed pool of five
//    download threads (at most five downloads at once). The loader owns both
//    and joins them in Stop (and its destructor).
//  - `done` runs on the caller's thread, before Request returns, when
//    the file is already cached; otherwise on a download thread, so a window
//    posts to itself from it. A record whose `cancelled` flag is set gets no
//    callback from then on (the flag is read before the download, before
//    writing and before the callback).
//
// The interface program owns one loader among its process-wide objects
// (ProcessThumbnailLoader, started with the explorer window); tests make as
// many as they like.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "ThumbnailImage.h"
#include "http/ErrorNo.h"

class CThreadPoolV2;

// The record of one wanted picture is the file views' ThumbnailImage: the
// caller keeps one shared pointer, the loader another while the request
// runs; a cancelled record stays cancelled (a caller that wants the picture
// again makes a new record).
class CThumbnailLoader {
 public:
  struct Options {
    // Called (on a download thread) when the media host answers "login
    // required" (code 2001); the request then gets no callback. Default:
    // WM_COMMAND ID_CMD_SWITCH_ACCOUNT to the controller dialog.
    std::function<void()> onLoginRequired;
    unsigned timeoutSeconds = 500;
  };

  CThumbnailLoader();
  explicit CThumbnailLoader(Options options);
  ~CThumbnailLoader();
  CThumbnailLoader(const CThumbnailLoader&) = delete;
  CThumbnailLoader& operator=(const CThumbnailLoader&) = delete;

  // The cache folder (created by the caller); set before Start.
  void SetFolder(const std::wstring& folder);
  std::wstring GetFolder() const;
  // Starts the worker thread and the download pool; false when running.
  bool Start();
  // Stops taking requests, drops the queued ones (no callback), lets the
  // running downloads end and joins every thread. Safe to call twice.
  void Stop();

  // Returns at once; the result comes through the record's callback.
  // `priority` is kept with the request and plays no part in the order.
  void Request(const std::string& token, int priority, const ThumbnailImagePtr& image);
  // The same with the current session's token and priority 0: what the icon
  // view's ThumbnailLoaderFn asks for.
  void Request(const ThumbnailImagePtr& image);

  // "42_7.jpg" for xid 42 and version 7; "42.jpg" for version 0.
  static std::wstring CacheFileName(uint64_t xid, int64_t fileVersion);
  // The media host's address of a picture: host and path as the server API
  // makes them, then "?xid=..&width=..&height=..&fileVer=..&agent=.." with
  // every value URL-encoded. The token is not part of it.
  static std::string MakeAddress(const std::string& mediaHost, bool useHttps, const ThumbnailImage& image,
                                 const std::string& userAgent);
  // A file that decodes to a picture of at least 1 x 1.
  static bool IsUsableFile(const std::wstring& path);

  // Requests waiting for a download thread (queued or handed over).
  size_t PendingCount() const;

 private:
  struct Pending {
    int priority = 0;
    std::string token;  // secret
    ThumbnailImagePtr image;
  };

  void WorkerLoop();
  void Download(const Pending& request);
  std::wstring FullPath(const std::wstring& name) const;
  void Remember(const std::wstring& name, const std::wstring& path);
  static bool Stamp(const std::wstring& path, uint64_t& size, int64_t& changed);
  static void Answer(const ThumbnailImage& image, ErrorNo result);

  Options m_options;
  mutable std::mutex m_folderLock;
  std::wstring m_folder;

  // A cache file checked in this run: its path, and its size and change
  // time then. A file that still has both is the picture that was checked,
  // so a later request does not decode it again.
  struct Known {
    std::wstring path;
    uint64_t size = 0;
    int64_t changed = 0;
  };
  mutable std::shared_mutex m_namesLock;
  std::map<std::wstring, Known> m_names;  // cache file name -> the file

  mutable std::mutex m_queueLock;
  std::condition_variable m_queueWake;
  std::deque<Pending> m_queue;
  bool m_stopping = false;
  std::atomic<size_t> m_inPool{0};

  std::thread m_worker;
  std::unique_ptr<CThreadPoolV2> m_pool;
  std::atomic<uint64_t> m_tempSerial{0};
};

// The process's one loader: the icon views and the picture viewer share its
// cache. Its owner (the explorer window's wiring) gives it its folder and
// starts and stops it.
CThumbnailLoader& ProcessThumbnailLoader();
