#include "ChangeMonitorService.h"

#include <cctype>
#include <filesystem>

#include "LogTools.h"
#include "ServerItem.h"
#include "StringHelper.h"
#include "operations/FileHelper.h"

namespace fs = std::filesystem;

ChangeMonitorService& ChangeMonitorService::GetInstance() {
  static ChangeMonitorService instance;
  return instance;
}

ChangeMonitorService::ChangeMonitorService() = default;

ChangeMonitorService::~ChangeMonitorService() {
  Stop();
  std::lock_guard<std::mutex> lock(m_lock);
  m_mapOpenFile.clear();
}

void ChangeMonitorService::StartServiceW(const std::string& folder, std::chrono::milliseconds quiet) {
  if (m_monitor) return;
  m_monitor = std::make_unique<CDirectoryChangesMonitor>(quiet);
  m_monitor->StartMonitor(folder);
  m_monitor->SetCallback([this](const std::vector<std::string>& paths) { OnEditFileChanged(paths); });
}

void ChangeMonitorService::Stop() {
  if (m_monitor) m_monitor->Stop();
}

std::string ChangeMonitorService::Key(const std::string& path) { return fs::path(path).lexically_normal().string(); }

uint64_t ChangeMonitorService::XidOfPath(const std::string& path) {
  std::string folder = fs::path(Key(path)).parent_path().filename().string();
  uint64_t xid = 0;
  size_t i = 0;
  while (i < folder.size() && std::isspace(static_cast<unsigned char>(folder[i]))) ++i;
  for (; i < folder.size() && std::isdigit(static_cast<unsigned char>(folder[i])); ++i)
    xid = xid * 10 + static_cast<uint64_t>(folder[i] - '0');
  return xid;
}

void ChangeMonitorService::AddMonitorFile(const std::string& path, const CairnInfoPtr& record) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::string key = Key(path);
  LOG_ERROR_LINE_AT("增强监控路径：" + key, __FILE__, "ChangeMonitorService::AddMonitorFile");
  m_mapOpenFile[key] = record;
}

bool ChangeMonitorService::Find(const std::string& path, CairnInfo* copy) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_mapOpenFile.find(Key(path));
  if (it == m_mapOpenFile.end()) return false;
  if (copy) *copy = *it->second;
  return true;
}

void ChangeMonitorService::Recheck(const std::string& path) {
  if (m_monitor) m_monitor->Inject(Key(path));
}

void ChangeMonitorService::Suspend(uint64_t xid) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_suspended.insert(xid);
  // A check or upload of the item that has begun ends first, so nothing is
  // written into the copy while it is read for an upload.
  m_idle.wait(lock, [&] { return m_busy.count(xid) == 0; });
}

void ChangeMonitorService::Resume(uint64_t xid) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_suspended.erase(xid);
}

void ChangeMonitorService::OnEditFileChanged(const std::vector<std::string>& paths) {
  // One batch at a time, so uploads never overlap.
  std::lock_guard<std::mutex> serial(m_batchLock);
  struct Due {
    std::string key;
    CairnInfoPtr record;  // the registered record, written only under m_lock
    CairnInfo work;       // the copy the check and the upload work on
  };
  std::vector<Due> due;
  {
    // Decided under the table's lock: which registered copies the batch
    // touches. Hashing, uploading and reporting happen without it, so
    // registrations, lookups and other items' suspensions never wait for an
    // upload; the items are marked busy meanwhile.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_mapOpenFile.empty()) return;
    // Several paths of one batch often lead to the same copy (the copy and an
    // editor's temporary file beside it): each copy is checked once a batch,
    // so a failed upload is not repeated at once.
    std::set<std::string> checked;
    for (const auto& changed : paths) {
      std::string path = Key(changed);
      if (FileHelper::is_directory(Utf8ToWide(path))) {
        LOG_ERROR_LINE_AT("忽略目录变化：" + path, __FILE__, "ChangeMonitorService::OnEditFileChanged");
        continue;
      }
      uint64_t xid = XidOfPath(path);
      LogTools::LogPrintf("变化路径:%s,xid=%llu", path.c_str(), static_cast<unsigned long long>(xid));
      bool matched = false;
      for (auto& [key, record] : m_mapOpenFile) {
        if (key != path && record->xid != xid) continue;
        matched = true;
        if (!checked.insert(key).second) continue;
        if (m_suspended.count(record->xid)) {
          LogTools::LogPrintf("文件正在下载，忽略变化：%s", key.c_str());
          continue;
        }
        m_busy.insert(record->xid);
        due.push_back({key, record, *record});
      }
      if (!matched) LogTools::LogPrintf("mapOpenFile未找到对应的文件记录：%s", path.c_str());
    }
  }
  for (auto& d : due) {
    std::string sha1;
    if (FileHelper::GetFileSha1(Utf8ToWide(d.key), sha1) != 0) sha1.clear();
    if (SameSha1(sha1, d.work.sha1)) {
      LogTools::LogPrintf("文件内容未变化，不执行上传：%s", d.key.c_str());
    } else {
      auto work = std::make_shared<CairnInfo>(d.work);
      int code = m_uploader ? m_uploader(d.key, work) : -1;
      {
        // What the upload changed (new version, SHA-1, size) becomes the
        // record's, unless the copy was registered anew meanwhile.
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_mapOpenFile.find(d.key);
        if (it != m_mapOpenFile.end() && it->second == d.record) *d.record = *work;
      }
      if (m_reporter) m_reporter(code, d.key, *work);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_busy.erase(m_busy.find(d.work.xid));
    m_idle.notify_all();
  }
}
