/*
 * Turns raw inotify events into settled batches of changed paths. The reader thread resolves each
 * event's watch descriptor to a folder and pushes notifications into a bounded queue, the taker
 * thread moves them into a sorted pending set, and the settler thread gives that set to the
 * callback after a quiet spell. A loss in the kernel or in the queue raises one flag, on which the
 * taker drops the queue and walks the tree again. Queue, watch maps and pending set have separate
 * mutexes, so stopping wakes each thread's wait on its own before the joins.
 */
#include "DirectoryMonitor/DirectoryChangesMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "LogTools.h"
#include "StringHelper.h"

namespace fs = std::filesystem;

// ---- ChangeNotificationQueue ----

bool ChangeNotificationQueue::Push(ChangeNotification n) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_list.size() >= m_capacity) {
      m_overflow = true;
    } else {
      m_list.push_back(std::move(n));
      m_cv.notify_all();
      return true;
    }
  }
  // The taker is woken for a dropped entry too, because the overflow flag alone satisfies the
  // condition in Wait.
  m_cv.notify_all();
  return false;
}

bool ChangeNotificationQueue::Pop(ChangeNotification& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_list.empty()) return false;
  out = std::move(m_list.front());
  m_list.pop_front();
  return true;
}

void ChangeNotificationQueue::MarkOverflow() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_overflow = true;
  m_cv.notify_all();
}

bool ChangeNotificationQueue::TakeOverflow() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_overflow) return false;
  // Waiting entries can go because the rescan that follows reports the files again. List and flag
  // change under one lock, so an entry pushed afterwards is kept.
  m_list.clear();
  m_overflow = false;
  return true;
}

bool ChangeNotificationQueue::Wait(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_cv.wait(lock, [&] { return stop.load() || m_overflow || !m_list.empty(); });
  // The stop wins over waiting entries: the result is false even when the list is not empty.
  return !stop.load();
}

void ChangeNotificationQueue::Wake() {
  // The stop flag is not guarded by this mutex. Taking it here means a Wait either sees the flag,
  // set before this call, or is already asleep and gets the signal.
  std::lock_guard<std::mutex> lock(m_lock);
  m_cv.notify_all();
}

size_t ChangeNotificationQueue::Size() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_list.size();
}

// ---- DirectoryChangeReader ----

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make adding a watch fail on a plain file or a symbolic link, and
// IN_EXCL_UNLINK silences files that were unlinked but are still held open.
constexpr uint32_t kWatchMask = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr size_t kReadBuffer = 16384;

// Gives m_folders one spelling per folder and keeps joined paths free of double slashes: "/a//"
// becomes "/a", while "/" stays as it is.
std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

DirectoryChangeReader::DirectoryChangeReader(size_t capacity) : m_queue(capacity) {}

DirectoryChangeReader::~DirectoryChangeReader() { Stop(); }

bool DirectoryChangeReader::WatchOne(const std::string& folder) {
  int wd = inotify_add_watch(m_fd, folder.c_str(), kWatchMask);
  if (wd < 0) return false;
  std::lock_guard<std::mutex> lock(m_watchLock);
  // The kernel returns the same descriptor for a folder it already watches, so a repeated call
  // overwrites the entry with the current path. The lock is needed because the reader and a rescan
  // on the taker both get here.
  m_watches[wd] = folder;
  m_folders.insert(folder);
  return true;
}

void DirectoryChangeReader::WatchTree(const std::string& top, std::vector<std::string>* files) {
  std::string folder = WithoutTrailingSlash(top);
  // The watch comes first, then the listing: a file written in between is
  // seen by one or the other.
  if (!WatchOne(folder)) return;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code se;
    // The link itself is examined, not its target, so a link to a folder is not watched and a link
    // to a file is not reported.
    auto status = it->symlink_status(se);
    if (se) continue;
    // The iterator enters a subfolder on the next increment, so its watch is in place before its
    // contents are listed.
    if (fs::is_directory(status))
      WatchOne(it->path().string());
    else if (files && fs::is_regular_file(status))
      files->push_back(it->path().string());
  }
}

bool DirectoryChangeReader::AddDirectory(const std::string& folder) {
  if (m_fd < 0) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd < 0 || m_wake < 0) return false;
  }
  std::vector<std::string> none;
  WatchTree(folder, nullptr);
  {
    std::lock_guard<std::mutex> lock(m_watchLock);
    // WatchTree returns nothing, so success is read from whether the top folder made it into
    // m_folders. A subfolder that could not be watched does not fail the call.
    if (!m_folders.count(WithoutTrailingSlash(folder))) return false;
  }
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  return true;
}

void DirectoryChangeReader::Run() {
  pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
  // Handle casts this buffer to inotify_event, hence the alignment. A record takes at most 16 +
  // 256 = 272 bytes, so one read holds at least 60 of them.
  alignas(inotify_event) char buffer[kReadBuffer];
  while (!m_stop.load()) {
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      LogTools::LogPrintf("DirectoryChangeReader poll failed: %d", errno);
      break;
    }
    // The poll has no timeout, so on a quiet folder this descriptor is what ends the wait. It is
    // tested first, which lets a stop win over waiting events.
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    // Drain everything that waits. An empty or failed read only ends this
    // round: the watches stay, so the folder never goes quiet for good.
    for (;;) {
      ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      Handle(buffer, static_cast<size_t>(n));
    }
  }
}

void DirectoryChangeReader::Handle(const char* buffer, size_t length) {
  size_t offset = 0;
  while (offset + sizeof(inotify_event) <= length) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + offset);
    // Records vary in length: with a len of 16 the next one starts 32 bytes further on. The offset
    // moves before the checks below, so their continue cannot repeat a record.
    offset += sizeof(inotify_event) + ev->len;
    // The overflow record has the descriptor -1 and must be caught before the lookup, which would
    // discard it as unknown.
    if (ev->mask & IN_Q_OVERFLOW) {
      m_queue.MarkOverflow();
      continue;
    }
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(m_watchLock);
      auto it = m_watches.find(ev->wd);
      if (it == m_watches.end()) continue;
      // The kernel sends this once a watch has ended, for instance because the folder was deleted,
      // so both maps forget the folder.
      if (ev->mask & IN_IGNORED) {
        m_folders.erase(it->second);
        m_watches.erase(it);
        continue;
      }
      folder = it->second;
    }
    std::string name = ev->len ? std::string(ev->name) : std::string();
    // An event without a name concerns the watched folder itself, not an entry in it.
    if (name.empty()) continue;
    std::string path = folder + "/" + name;
    if (ev->mask & IN_ISDIR) {
      // A new folder (a new item's working folder, or one moved in) is
      // watched at once; files already written into it count as added.
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
        std::vector<std::string> files;
        WatchTree(path, &files);
        for (auto& f : files) m_queue.Push({kFileAdded, std::move(f), false});
      }
      continue;
    }
    uint32_t action = 0;
    if (ev->mask & IN_CREATE)
      action = kFileAdded;
    else if (ev->mask & IN_DELETE)
      action = kFileRemoved;
    else if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE))
      action = kFileModified;
    else if (ev->mask & IN_MOVED_FROM)
      action = kFileRenamedOld;
    else if (ev->mask & IN_MOVED_TO)
      action = kFileRenamedNew;
    if (action) m_queue.Push({action, std::move(path), false});
  }
}

bool DirectoryChangeReader::Pop(uint32_t& action, std::string& path) {
  ChangeNotification n;
  if (!m_queue.Pop(n)) return false;
  action = n.action;
  path = std::move(n.path);
  return true;
}

void DirectoryChangeReader::Stop() {
  // The flag is set before the eventfd write, and the descriptors are closed after the join
  // because Run still polls them. Setting them to -1 lets a second call pass through.
  m_stop = true;
  if (m_wake >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(m_wake, &one, sizeof one);
    (void)ignored;
  }
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) close(m_fd);
  if (m_wake >= 0) close(m_wake);
  m_fd = m_wake = -1;
}

// ---- CDirectoryChangesMonitor ----

CDirectoryChangesMonitor::CDirectoryChangesMonitor(std::chrono::milliseconds quiet, size_t queueCapacity)
    : m_reader(queueCapacity), m_quiet(quiet) {}

CDirectoryChangesMonitor::~CDirectoryChangesMonitor() { Stop(); }

void CDirectoryChangesMonitor::StartMonitor(const std::string& folder) {
  LogTools::LogPrintf("CDirectoryChangesMonitor::StartMonitor()开始调用");
  if (m_started.load()) return;
  m_MonitorPath = folder;
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec)) {
    LOG_ERROR_LINE_AT(
        FormatString("ERROR_CHECK_BOOLEX_ERR:%s,ErrMsg=%s", "m_MonitorPath.IsDirectory() && m_MonitorPath.FileExists()",
                     "CDirectoryChangesMonitor::StartMonitor Failed: MonitorPath Not Exist!"),
        __FILE__, "CDirectoryChangesMonitor::StartMonitor");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pending.clear();
    m_pendingCount = 0;
    m_lastChange = Clock::time_point{};
  }
  m_stop = false;
  if (!m_reader.AddDirectory(folder)) {
    LOG_ERROR_LINE_AT("CDirectoryChangesMonitor::StartMonitor Failed: cannot watch " + folder, __FILE__,
                      "CDirectoryChangesMonitor::StartMonitor");
    return;
  }
  m_taker = std::thread([this] { _ReadChangedItems(); });
  m_settler = std::thread([this] { _CheckOutChangedItems(); });
  m_started = true;
}

void CDirectoryChangesMonitor::SetCallback(Callback cb) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_callback = std::move(cb);
}

void CDirectoryChangesMonitor::Inject(const std::string& path) { _AddChangedItem(path); }

void CDirectoryChangesMonitor::Stop() {
  {
    // The settler tests m_stop under this lock. Setting it here rules out a signal that falls
    // between its test and its sleep.
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
    m_stopCv.notify_all();
  }
  m_reader.Queue().Wake();
  m_reader.Stop();
  if (m_taker.joinable()) m_taker.join();
  if (m_settler.joinable()) m_settler.join();
}

void CDirectoryChangesMonitor::_ReadChangedItems() {
  ChangeNotificationQueue& queue = m_reader.Queue();
  while (queue.Wait(m_stop)) {
    if (queue.TakeOverflow()) {
      LOG_ERROR_LINE_AT("Directory change overflow!", __FILE__, "CDirectoryChangesMonitor::_ReadChangedItems");
      _Rescan();
      continue;
    }
    uint32_t action = 0;
    std::string path;
    if (!m_reader.Pop(action, path)) continue;
    // Removals and old names of renames are taken off the queue and ignored, as no contents remain
    // under those paths.
    if (action == kFileModified || action == kFileAdded || action == kFileRenamedNew) _AddChangedItem(path);
  }
}

void CDirectoryChangesMonitor::_Rescan() {
  std::vector<std::string> files;
  m_reader.WatchTree(m_MonitorPath, &files);
  for (const auto& f : files) _AddChangedItem(f);
}

void CDirectoryChangesMonitor::_AddChangedItem(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The time moves even when the path is already pending, so a file written again and again holds
  // the batch back although the count stays the same.
  m_lastChange = Clock::now();
  m_pending.insert(path);
  m_pendingCount = static_cast<int32_t>(m_pending.size());
  m_stopCv.notify_all();
}

void CDirectoryChangesMonitor::_CheckOutChangedItems() {
  LogTools::LogPrintf("进入监控");
  for (;;) {
    int32_t c0 = 0;
    std::vector<std::string> batch;
    Callback callback;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      // With nothing pending there is nothing to settle: sleep until a
      // change comes in (or the stop) instead of looking every 100 ms.
      m_stopCv.wait(lock, [this] { return m_stop.load() || m_pendingCount != 0; });
      if (m_stop.load()) return;
      c0 = m_pendingCount;
      // The wait releases the lock, so the taker can add paths meanwhile.
      if (m_stopCv.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop.load(); })) return;
      int32_t c1 = m_pendingCount;
      if (c1 != c0 || c1 == 0) continue;
      // With a quiet time of 2 s, a count of 3 that held for 100 ms still waits if the last change
      // came 1.5 s ago.
      if (Clock::now() - m_lastChange < m_quiet) continue;
      batch.assign(m_pending.begin(), m_pending.end());
      m_pending.clear();
      m_pendingCount = 0;
      // The callback is copied under the lock and called without it, so it may call Inject or
      // SetCallback without a deadlock.
      callback = m_callback;
    }
    if (callback) callback(batch);
  }
}
