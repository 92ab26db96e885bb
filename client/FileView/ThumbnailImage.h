#pragma once
// A request for the thumbnail of a picture on the server, as the icon view
// hands it to the thumbnail loader. The loader fills the local path of the
// cached picture and calls `done` with the item id and an error code (0:
// loaded) at once on the calling thread when the picture is cached, or later
// on its own thread; it never calls back for a cancelled request.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct ThumbnailImage {
  ThumbnailImage(uint64_t id, int64_t fileVersion, int w, int h) : xid(id), version(fileVersion), width(w), height(h) {}
  const uint64_t xid;
  const int64_t version;
  const int width, height;
  std::atomic<bool> cancelled{false};
  std::function<void(uint64_t xid, int code)> done;

  void SetLocalPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_path = path;
  }
  std::string LocalPath() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_path;
  }

 private:
  mutable std::mutex m_lock;
  std::string m_path;  // UTF-8
};

using ThumbnailImagePtr = std::shared_ptr<ThumbnailImage>;
// The loader's request: with the session's login token, which the loader
// takes itself.
using ThumbnailLoaderFn = std::function<void(const ThumbnailImagePtr&)>;
