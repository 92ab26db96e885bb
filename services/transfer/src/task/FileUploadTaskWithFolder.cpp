#include "FileUploadTaskWithFolder.h"

#include <algorithm>

#include "EngineMemory.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "LogTools.h"
#include "LongPath.h"
#include "RunLog.h"
#include "ServiceSession.h"
#include "ShuttledText.h"
#include "TaskStatus.h"
#include "TransferControl/TransferMgr.h"
#include "UploadFolderParser/RemoteFolderCache.h"
#include "UploadSource.h"
#include "http/HttpOutcome.h"
#include "operations/ItemLookup.h"
#include "operations/ItemOperations.h"
#include "transfer/UpFileFactory.h"

using namespace VRFILE_UPDOWN;

namespace {

std::mutex& FolderLock() {
  static std::mutex mu;
  return mu;
}

std::atomic<int> g_levelPauseMs{100};
std::atomic<int> g_retryPauseMs{500};

constexpr int kSuppressAfter = 10;
constexpr uint64_t kSuppressSeconds = 5;

uint64_t Now() { return static_cast<uint64_t>(std::time(nullptr)); }

std::string LastLevel(const std::string& relPath) {
  size_t p = relPath.find_last_of('/');
  return p == std::string::npos ? relPath : relPath.substr(p + 1);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What stood in the way of every request (a proxy's refusal, a certificate
// or CA file not trusted): no failure of the folder's name, and asked again
// at once it is refused again.
bool RefusedOnTheWay(ErrorNo r) {
  return r == Err_Proxy_Refused || r == Err_Certificate_Untrusted || r == Err_CaFile_Unusable;
}

}  // namespace

void split_string(const std::wstring& text, std::vector<std::wstring>& out) {
  std::wstring segment;
  for (wchar_t c : text) {
    if (c == L'\\') {
      out.push_back(segment);
      segment.clear();
    } else {
      segment += c;
    }
  }
  if (!segment.empty()) out.push_back(segment);
}

void FileUploadTaskWithFolder::SetPausesForTests(int levelMs, int retryMs) {
  g_levelPauseMs.store(levelMs);
  g_retryPauseMs.store(retryMs);
}

FileUploadTaskWithFolder::FileUploadTaskWithFolder(TransferMgr* owner, RemoteFolderCache* cache,
                                                   std::shared_ptr<upload_task_data> task)
    : FileUploadTask(owner, std::move(task)), m_cache(cache) {}

void FileUploadTaskWithFolder::ExtractFolderNodes(std::vector<std::wstring>& nodes) {
  const upload_file_table_data& row = *m_task->row;
  const std::wstring remote = Utf8ToUtf16(row.REMOTE_PATH);
  split_string(remote, nodes);
  std::wstring joined;
  for (size_t i = 0; i < nodes.size(); ++i) joined += (i ? L"\\" : L"") + nodes[i];
  if (joined != remote)
    RUNLOG_ERROR("split_string ret = %s src = %s", Utf16ToUtf8(joined).c_str(), row.REMOTE_PATH.c_str());
  // Looked at folder by folder: a tree may lie deeper than a path may be long.
  if (!long_path::IsFolder(row.PATH) && !nodes.empty()) nodes.pop_back();
}

ErrorNo FileUploadTaskWithFolder::searchFolder(uint64_t& version, uint64_t& folderTime, uint64_t& folderId,
                                               uint64_t parentId, const std::string& name) {
  CSearchFile search(ServiceSession::Current()->token, parentId, name);
  ErrorNo r = search.Excute(folderId, version, 1);
  if (r == Err_None && folderId != 0) folderTime = search.GetMTime();
  return r;
}

ErrorNo FileUploadTaskWithFolder::createFolder(uint64_t& folderId, uint64_t& folderTime, uint64_t parentId,
                                               const std::string& relPath) {
  const std::string name = LastLevel(relPath);
  if (m_cache) {
    RemoteFolderCache::Failure f = m_cache->getFailure(parentId, name);
    if (f.count >= kSuppressAfter) {
      if (f.time == 0) {
        m_cache->setFailure(parentId, name, {f.count, f.code, Now()});
      } else if (Now() - f.time < kSuppressSeconds) {
        return static_cast<ErrorNo>(f.code);
      } else {
        m_cache->setFailure(parentId, name, {0, f.code, 0});
      }
    }
  }
  CreateFolderItem create(Utf8ToUtf16(name), parentId, ServiceSession::Current()->token);
  ErrorNo r = create.Excute(m_task->row->SPACE_TYPE == 1);
  if (r == Err_None) {
    folderId = create.xid;
    folderTime = create.mtime;
  }
  return r;
}

ErrorNo FileUploadTaskWithFolder::resolveFolderOnce(uint64_t& folderId, uint64_t parentId, const std::string& relPath,
                                                    uint64_t& folderTime, bool& fromCache) {
  fromCache = false;
  upload_file_table_data& row = *m_task->row;
  if (TaskStatus::IsStopped(LoadStatus(row))) return Err_Task_Cancelled;
  if (m_cache) {
    uint64_t cached = m_cache->find(parentId, relPath);
    if (cached != 0) {
      folderId = cached;
      fromCache = true;
      return Err_None;
    }
  }
  const std::string name = LastLevel(relPath);
  ErrorNo r = Err_None;
  bool search = true;
  // Folders directly below the company root are public roots, which this
  // task does not create: it only looks for them.
  if (parentId != ServiceSession::Current()->shareHome) {
    r = createFolder(folderId, folderTime, parentId, relPath);
    search = r == Err_File_Name_Invalid || r == Err_File_Name_Exists;
  }
  if (search) {
    uint64_t version = 0;
    uint64_t found = 0;
    ErrorNo s = searchFolder(version, folderTime, found, parentId, name);
    if (s == Err_None && found != 0) {
      folderId = found;
      r = Err_None;
    } else if (r == Err_None) {
      // Nothing was found where nothing could be created: a failure, not a
      // folder id 0 to upload into.
      r = s != Err_None ? s : Err_Parent_No_Exist;
    }
  } else if (r == Err_None && folderId == 0) {
    r = Err_Parent_No_Exist;
  }
  if (r == Err_None && folderId != 0) {
    if (m_cache) {
      upload_folder_table_data rec;
      rec.CTIME = Now();
      rec.XID = folderId;
      rec.P_XID = parentId;
      rec.ROOT_XID = row.P_XID;
      rec.FULL_PATH = relPath;
      m_cache->add(rec);
      m_cache->clearFailure(parentId, name);
    }
  } else if (m_cache && !RefusedOnTheWay(r)) {
    m_cache->addFailure(name, parentId, r);
  }
  return r;
}

ErrorNo FileUploadTaskWithFolder::findOrCreateFolder(uint64_t& folderId, uint64_t parentId, const std::string& relPath,
                                                     uint64_t& folderTime, bool& fromCache) {
  folderId = 0;
  ErrorNo r = resolveFolderOnce(folderId, parentId, relPath, folderTime, fromCache);
  if (folderId != 0 || r == Err_Task_Cancelled || RefusedOnTheWay(r)) return r;
  for (int i = 0; i < 5; ++i) {
    if (isStopped()) return Err_Task_Cancelled;
    Sleep(g_retryPauseMs.load());
    r = resolveFolderOnce(folderId, parentId, relPath, folderTime, fromCache);
    if (folderId != 0 || r == Err_Task_Cancelled || RefusedOnTheWay(r)) return r;
  }
  return r;
}

ErrorNo FileUploadTaskWithFolder::CreateDependFolders(uint64_t& parentId, uint64_t& folderId) {
  std::lock_guard<std::mutex> lock(FolderLock());
  m_folderTime = 0;
  std::vector<std::wstring> nodes;
  ExtractFolderNodes(nodes);
  const upload_file_table_data& row = *m_task->row;
  // A row of a folder upload always lies in at least one folder level.
  if (nodes.empty()) {
    RUNLOG_ERROR("上传文件：%s 时，远程路径没有文件夹层级：%s", row.PATH.c_str(), row.REMOTE_PATH.c_str());
    return Err_ParamError;
  }
  uint64_t current = row.P_XID;
  std::string rel;
  for (size_t i = 0; i < nodes.size(); ++i) {
    parentId = current;
    const std::string level = Utf16ToUtf8(nodes[i]);
    rel += level;
    if (level.empty()) {
      RUNLOG_ERROR("上传文件：%s 时，远程路径有空的层级：%s", row.PATH.c_str(), row.REMOTE_PATH.c_str());
      return i + 1 < nodes.size() ? Err_Depend_Task_Failed : Err_ParamError;
    }
    bool fromCache = false;
    ErrorNo r = findOrCreateFolder(folderId, current, rel, m_folderTime, fromCache);
    if (r == Err_None && folderId == 0) r = Err_Parent_No_Exist;
    if (r != Err_None) {
      RUNLOG_ERROR("上传文件：%s 时，创建父路径失败，节点名称：%s，code = %d", row.PATH.c_str(), rel.c_str(),
                   static_cast<int>(r));
      // What stood in the way of the requests is said as itself at any level.
      return i + 1 < nodes.size() && r != Err_Task_Cancelled && !RefusedOnTheWay(r) ? Err_Depend_Task_Failed : r;
    }
    rel += "/";
    current = folderId;
    if (!fromCache) Sleep(g_levelPauseMs.load());
  }
  return Err_None;
}

ErrorNo FileUploadTaskWithFolder::uploadFile(uint64_t folderId, const upload_source::Source& source) {
  upload_file_table_data& row = *m_task->row;
  auto session = ServiceSession::Current();
  UpInfo info;
  info.token = session->token;
  info.parentXid = folderId;
  info.localPath = Utf8ToUtf16(source.enginePath());
  info.ownPath = Utf8ToUtf16(row.PATH);
  info.fileName = Utf8ToUtf16(row.NAME);
  info.encrypt = session->cryptoType != 0;
  info.keyInfo = session->key;
  std::shared_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(info));
  if (!engine) return Err_Failded;
  engine->Encrypt(session->cryptoType == 1);
  engine->setCancelDelegate([this] { return isStopped(); });
  engine->setProgressDelegate([this](ProgressType type, double total, double now, double speed) {
    return onProgress(static_cast<int>(type), total, now, speed);
  });
  // The end of each file is logged; its start only as a debug line.
  if (LogTools::DebugLogEnabled())
    RUNLOG_INFO("开始上传文件： local path = %s remote path = %s", row.PATH.c_str(), row.REMOTE_PATH.c_str());
  ErrorNo r = engine->perform();
  m_task->failedStatus.store(HttpOutcome::StatusBehind(r, engine->FailedStatus()));
  m_task->proxyDoubt.store(r == Err_Proxy_Refused ? engine->FailedPath().proxyDoubt : HttpOutcome::ProxyDoubt::Asks);
  const HttpOutcome::Met met = engine->AnswersMet();
  m_engineMet.served |= met.served;
  m_engineMet.diverted |= met.diverted;
  m_engineMet.serverPages |= met.serverPages;
  m_engineMet.waitAsked = std::max(m_engineMet.waitAsked, met.waitAsked);
  if (r == Err_None) {
    RUNLOG_INFO("上传文件成功：%s taskid = %llu", row.PATH.c_str(), static_cast<unsigned long long>(row.ID));
    updateData(engine->GetFileInfoFinal());
    row.XID = engine->GetFileId();
    row.P_XID = folderId;
    row.VERSION = static_cast<int64_t>(engine->GetFileVersion());
    row.SHA1 = engine->GetFileSha1();
  } else {
    RUNLOG_ERROR("上传文件失败：%s，code = %d taskid = %llu%s", row.PATH.c_str(), static_cast<int>(r),
                 static_cast<unsigned long long>(row.ID), StatusWords(r, m_task->failedStatus.load()).c_str());
    if (r == 4004 && m_cache) m_cache->removeFolder(folderId);
  }
  return r;
}

int FileUploadTaskWithFolder::Run() {
  // First, so that it ends after the engine is gone.
  EngineMemory::Running running;
  upload_file_table_data& row = *m_task->row;
  m_task->failedStatus.store(0);
  m_task->proxyDoubt.store(HttpOutcome::ProxyDoubt::Asks);
  m_engineMet = HttpOutcome::Met();
  reportStarted(PT_UPLOAD);
  m_task->changesAtStart.store(net_watch::Changes());
  ErrorNo result = Err_Failded;
  // What the folder calls meet (the engine notes its own requests).
  HttpOutcome::StatusNote folderCalls;
  HttpOutcome::StatusNoteScope noted(&folderCalls);
  // A name the server cannot hold, or a local entry that is no regular file
  // or folder of the user's (any more), fails with its reason; no server
  // folder is made for it. The entry stays open for the upload.
  upload_source::Source source;
  int refused = UploadNameRefusal(row);
  if (refused == 0) {
    source = upload_source::Open(row.PATH, row.FILE_TYPE != 0);
    refused = source.code();
  }
  if (refused != 0) {
    result = ToErrorNo(refused);
    RUNLOG_ERROR("上传文件失败：%s，code = %d taskid = %llu", row.PATH.c_str(), refused,
                 static_cast<unsigned long long>(row.ID));
  }
  for (int attempt = 0; refused == 0 && attempt < kAttempts; ++attempt) {
    if (attempt > 0 && isStopped()) break;
    m_task->failedStatus.store(0);
    m_task->proxyDoubt.store(HttpOutcome::ProxyDoubt::Asks);
    uint64_t parentId = 0, folderId = 0;
    result = CreateDependFolders(parentId, folderId);
    if (result != Err_None) {
      // What stood in the way of the folder requests, as of an engine's.
      m_task->failedStatus.store(HttpOutcome::StatusBehind(result, folderCalls.Status()));
      m_task->proxyDoubt.store(result == Err_Proxy_Refused ? folderCalls.Path().proxyDoubt
                                                           : HttpOutcome::ProxyDoubt::Asks);
      // Refused on the way (a proxy, a certificate), the next attempt would
      // be refused too.
      if (result == Err_Task_Cancelled || result == Err_ParamError || folderCalls.Answers().waitAsked > 0 ||
          HttpOutcome::IsRefused(result, m_task->failedStatus.load()))
        break;
      continue;
    }
    if (row.FILE_TYPE == 0) {
      result = uploadFile(folderId, source);
      // Refused by the server, the next attempt would be refused too; a
      // server that said how long to wait (Retry-After) is not asked sooner.
      if (result == Err_None || HttpOutcome::IsRefused(result, m_task->failedStatus.load()) ||
          m_engineMet.waitAsked > 0)
        break;
      continue;
    }
    // A folder row: the top level of an upload is checked once more against
    // the server, so a stale cache entry cannot pass for the folder.
    if (row.REMOTE_PATH == row.NAME) {
      uint64_t version = 0, found = 0, time = 0;
      ErrorNo s = searchFolder(version, time, found, row.P_XID, row.NAME);
      if (s != Err_None || found != folderId) {
        if (m_cache) m_cache->removeFolder(folderId);
        result = s != Err_None ? s : Err_Parent_No_Exist;
        continue;
      }
      if (time) m_folderTime = time;
    }
    row.XID = folderId;
    row.P_XID = parentId;
    row.CTIME = m_folderTime;
    row.MTIME = m_folderTime;
    result = Err_None;
    break;
  }
  HttpOutcome::Met met = folderCalls.Answers();
  met.served |= m_engineMet.served;
  met.diverted |= m_engineMet.diverted;
  met.serverPages |= m_engineMet.serverPages;
  met.waitAsked = std::max(met.waitAsked, m_engineMet.waitAsked);
  m_task->diverted.store(RunMet(m_task->served, met, result));
  m_task->serverPage.store(RunMetServerPage(met, result));
  m_task->waitAsked.store(result != Err_None ? met.waitAsked : 0);
  m_result.store(result);
  FinishStatus(row, result);
  m_owner->_uploadTaskCompletev2(result, m_task);
  return 1;
}
