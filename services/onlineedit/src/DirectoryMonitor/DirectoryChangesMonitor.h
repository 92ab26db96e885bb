#pragma once
// Watches one folder tree for files whose contents changed and hands the
// changed paths on in batches once writing has settled.
//
// Three pieces, each with its own thread:
//   - DirectoryChangeReader: inotify watches on the folder and every folder
//     below it (folders that appear later are watched as they appear); it
//     turns events into ChangeNotification entries of a bounded queue.
//   - the taker (_ReadChangedItems): moves changed paths from the queue into
//     the pending set. Counted as a change: a write (IN_MODIFY,
//     IN_CLOSE_WRITE), a file created in place, and a file renamed into place
//     (editors that save by create-and-replace or rename-over).
//   - the settler (_CheckOutChangedItems): hands the whole pending set to the
//     change callback once its count stayed the same across one 100 ms wait
//     and no change came for the quiet time (2 s by default).
// When changes are lost (the kernel's queue or ours overflowed) the whole
// tree is rescanned: every folder is watched again and every file counts as
// changed, so the owner re-checks instead of missing a save.
//
// Paths are full UTF-8 paths as the file system spells them (case kept).
// The callback runs on the settler thread, one batch at a time; batches are
// in ascending byte order, each path once. Stop() (or the destructor) ends
// and joins all three threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The action of a notification, as the Windows monitor numbered them.
enum ChangeAction : uint32_t {
  kFileAdded = 1,
  kFileRemoved = 2,
  kFileModified = 3,
  kFileRenamedOld = 4,
  kFileRenamedNew = 5,
};

struct ChangeNotification {
  uint32_t action = 0;
  std::string path;
  bool is_dir = false;
};

// Entries in arrival order, at most `capacity` waiting. A push beyond that
// drops the entry and raises the overflow flag.
class ChangeNotificationQueue {
 public:
  explicit ChangeNotificationQueue(size_t capacity = 1000) : m_capacity(capacity) {}

  // False (and the overflow flag raised) when the queue is full.
  bool Push(ChangeNotification n);
  bool Pop(ChangeNotification& out);
  // Raises the overflow flag (the kernel lost events) and wakes the taker.
  void MarkOverflow();
  // When the flag is up: empties the list, clears the flag, returns true.
  bool TakeOverflow();
  // Blocks until an entry or the overflow flag is there, or `stop` is set
  // (then false).
  bool Wait(const std::atomic<bool>& stop);
  // Wakes a Wait so that it can see its stop flag.
  void Wake();
  size_t Size();

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<ChangeNotification> m_list;
  size_t m_capacity;
  bool m_overflow = false;
};

class DirectoryChangeReader {
 public:
  explicit DirectoryChangeReader(size_t capacity = 1000);
  ~DirectoryChangeReader();
  DirectoryChangeReader(const DirectoryChangeReader&) = delete;
  DirectoryChangeReader& operator=(const DirectoryChangeReader&) = delete;

  // Watches `folder` and every folder below it; starts the reader thread on
  // the first call. False when the folder cannot be watched.
  bool AddDirectory(const std::string& folder);
  // Watches every folder below `folder` not watched yet; appends the regular
  // files found to `files` when given.
  void WatchTree(const std::string& folder, std::vector<std::string>* files);
  bool Pop(uint32_t& action, std::string& path);
  ChangeNotificationQueue& Queue() { return m_queue; }
  void Stop();

 private:
  void Run();
  void Handle(const char* buffer, size_t length);
  bool WatchOne(const std::string& folder);

  ChangeNotificationQueue m_queue;
  int m_fd = -1;
  int m_wake = -1;  // eventfd that ends the reader's poll
  std::mutex m_watchLock;
  std::map<int, std::string> m_watches;  // watch descriptor -> folder
  std::set<std::string> m_folders;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class CDirectoryChangesMonitor {
 public:
  using Callback = std::function<void(const std::vector<std::string>&)>;
  using Clock = std::chrono::steady_clock;

  // `quiet`: how long no change may come before a batch leaves.
  explicit CDirectoryChangesMonitor(std::chrono::milliseconds quiet = std::chrono::seconds(2),
                                    size_t queueCapacity = 1000);
  ~CDirectoryChangesMonitor();
  CDirectoryChangesMonitor(const CDirectoryChangesMonitor&) = delete;
  CDirectoryChangesMonitor& operator=(const CDirectoryChangesMonitor&) = delete;

  // Starts watching `folder`; a missing folder logs one error line and
  // nothing is watched. Once only.
  void StartMonitor(const std::string& folder);
  void SetCallback(Callback cb);
  // Treats `path` as changed now (a re-check its owner asks for).
  void Inject(const std::string& path);
  // Ends and joins the threads; safe more than once.
  void Stop();

  bool started() const { return m_started.load(); }
  DirectoryChangeReader& reader() { return m_reader; }

 private:
  void _ReadChangedItems();
  void _CheckOutChangedItems();
  void _AddChangedItem(const std::string& path);
  void _Rescan();

  std::string m_MonitorPath;
  DirectoryChangeReader m_reader;
  std::mutex m_lock;  // pending set, count, last change, callback
  // Signalled at the stop and at every change taken into the pending set.
  std::condition_variable m_stopCv;
  std::set<std::string> m_pending;
  int32_t m_pendingCount = 0;
  Clock::time_point m_lastChange{};
  Callback m_callback;
  std::chrono::milliseconds m_quiet;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_started{false};
  std::thread m_taker;
  std::thread m_settler;
};
