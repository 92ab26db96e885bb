/*
 * Runs one online-edit request from parsing to the opened file. Exec checks the name, takes the
 * item's lock, lets DownLoadFile decide between the copy on disk and a fresh download, opens the
 * file, and only then registers it with the watch service and the edit store. The version and hash
 * in m_item are the base that later uploads are compared with, so each path through DownLoadFile
 * has to leave them matching the copy. Failures travel as codes to a scope guard that sends the
 * notice.
 */
#include "FileGuard.h"

#include <ctime>
#include <map>
#include <mutex>

#include "ChangeMonitorService.h"
#include "EditPaths.h"
#include "EditStore.h"
#include "JsonArgs.h"
#include "LogTools.h"
#include "RPCClient/RpcNotify.h"
#include "ServerItem.h"
#include "SessionState.h"
#include "StringHelper.h"
#include "operations/FileHelper.h"
#include "transfer/download/DLFileFactory.h"
#include "win32/Process.h"

using namespace VRFILE_UPDOWN;

namespace {

// One lock per item id: sessions of the same item never overlap.
std::shared_ptr<std::mutex> ItemLock(uint64_t xid) {
  static std::mutex guard;
  static std::map<uint64_t, std::shared_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> lock(guard);
  // The first request for an id inserts an empty slot, which is filled below. Entries are not
  // removed, so later sessions of the item get the same mutex.
  auto& slot = locks[xid];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::string Sha1Of(const std::string& path) {
  std::string sha1;
  // An empty result means the file could not be hashed.
  if (FileHelper::GetFileSha1(Utf8ToWide(path), sha1) != 0) sha1.clear();
  return sha1;
}

}  // namespace

ErrorNo CFileGuard::ParseRequest() {
  try {
    // The item is created before the parse, so the failure notice has one to send even when the
    // request is malformed.
    m_item = std::make_shared<CairnInfo>();
    CairnInfo::FromJson(m_request, *m_item);
    m_needUnlock = json_args::Flag(m_request, "IsNeedUnlock");
    m_useLocalFile = json_args::Flag(m_request, "IsUseLocalFile");
  } catch (const std::exception&) {
    return Err_ParamError;
  }
  return Err_None;
}

void CFileGuard::Exec() {
  int result = Err_None;
  // Runs on every return from Exec. It holds result by reference and therefore sees the last code
  // assigned, and it lifts the suspension whether or not the download worked.
  struct Finally {
    CFileGuard& g;
    int& result;
    ~Finally() {
      if (g.m_suspended) ChangeMonitorService::GetInstance().Resume(g.m_item->xid);
      if (result != Err_None) g.NotifyFailed(result);
    }
  } finally{*this, result};

  result = ParseRequest();
  if (result != Err_None) return;
  const std::string name = WideToUtf8(m_item->name);
  m_workingPath = editpaths::ItemPath(editpaths::EditRoot(), m_item->xid, name);
  // The path is empty for an id of 0 as well as for an unusable name.
  if (m_workingPath.empty()) {
    LOG_ERROR_LINE_AT("CFileGuard::Exec 文件名不能作为本地文件名：" + name, "FileGuard", "CFileGuard::Exec");
    result = Err_ParamError;
    return;
  }
  // Checked by name before any transfer; OpenFile checks again once there are contents to look at.
  if (editpaths::IsRefusedType(name)) {
    LOG_ERROR_LINE_AT("CFileGuard::Exec 可执行或脚本类型的文件不能在线编辑：" + name, "FileGuard", "CFileGuard::Exec");
    result = Err_Open_Type_Refused;
    return;
  }
  std::shared_ptr<std::mutex> itemLock = ItemLock(m_item->xid);
  // Held until Exec returns, so a second request for the item waits through download, opening and
  // registration. The shared pointer is declared first and so outlives the guard.
  std::lock_guard<std::mutex> serial(*itemLock);

  result = DownLoadFile();
  if (result != Err_None) return;
  // A copy that could not be opened is no edit: it is neither watched nor
  // recorded, and the failure notice carries the reason.
  result = OpenFile();
  if (result != Err_None) return;
  LOG_ERROR_LINE_AT("CFileGuard::Exec 打开未知实例", "FileGuard", "CFileGuard::Exec");
  // Once registered, the record belongs to the watch service (an upload back
  // may change it at any time): what follows works on a copy.
  CairnInfo opened = *m_item;
  ChangeMonitorService& watch = ChangeMonitorService::GetInstance();
  watch.AddMonitorFile(m_workingPath, m_item);
  // With this row KnownBase can still tell what the copy is based on when the watch service has no
  // record of it.
  edit_store::Save({opened.xid, opened.file_version, m_workingPath, m_needUnlock, opened.sha1});
  m_item = std::make_shared<CairnInfo>(opened);
  m_onlyRemoveCache = true;
  NotifyOpened();
  // Comes after the registration, since the watch service has to know the path. The flag means the
  // copy differs from its base, so it holds edits to upload.
  if (m_recheck) watch.Recheck(m_workingPath);
}

// Asks the watch service first, whose record follows uploads made while running, and then the
// stored row. Null means the origin of a copy at this path is unknown.
CairnInfoPtr CFileGuard::KnownBase() {
  auto known = std::make_shared<CairnInfo>();
  if (ChangeMonitorService::GetInstance().Find(m_workingPath, known.get())) return known;
  auto row = edit_store::Load(m_item->xid);
  if (!row || ChangeMonitorService::Key(row->path) != ChangeMonitorService::Key(m_workingPath)) return nullptr;
  auto base = std::make_shared<CairnInfo>(*m_item);
  base->file_version = row->version;
  base->sha1 = row->sha1;
  return base;
}

void CFileGuard::KeepAside() {
  // The stamp needs 15 characters and a terminator. "plan.txt" becomes "plan.txt.local-" followed
  // by date and time, in the same folder.
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tmNow {};
  localtime_r(&now, &tmNow);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmNow);
  std::string aside = m_workingPath + ".local-" + stamp;
  ErrorNo moved = FileHelper::rename(Utf8ToWide(m_workingPath), Utf8ToWide(aside), 0);
  LogTools::LogPrintf("本地副本来源未知，另存为：%s,返回值：%d", aside.c_str(), int(moved));
}

ErrorNo CFileGuard::DownLoadFile() {
  LOG_ERROR_LINE_AT("CFileGuard::DownLoadFile下载文件", "FileGuard", "CFileGuard::DownLoadFile");
  std::string folder = editpaths::ItemFolder(editpaths::EditRoot(), m_item->xid);
  ChangeMonitorService& watch = ChangeMonitorService::GetInstance();

  // What the copy on disk is based on: a later upload or download knows
  // better than the request.
  CairnInfoPtr base = KnownBase();
  bool onDisk = FileHelper::exists(Utf8ToWide(m_workingPath));
  // Without a known base the request's version and hash stand. A missing file is not noticed here
  // but in OpenFile.
  if (m_useLocalFile) {
    if (base) {
      m_item->file_version = base->file_version;
      m_item->sha1 = base->sha1;
      m_recheck = onDisk && !SameSha1(Sha1Of(m_workingPath), base->sha1);
    }
    return Err_None;
  }
  if (onDisk) {
    std::string local = Sha1Of(m_workingPath);
    // If the base hash is A and the disk holds B, the copy stays and is rechecked; if both are A,
    // it is downloaded again.
    if (base && !SameSha1(local, base->sha1)) {
      // Edits that never reached the server: never downloaded over.
      LogTools::LogPrintf("本地副本有未上传的修改，不下载：%s", m_workingPath.c_str());
      m_item->file_version = base->file_version;
      m_item->sha1 = base->sha1;
      m_recheck = true;
      return Err_None;
    }
    if (!base && !SameSha1(local, m_item->sha1)) KeepAside();
  }

  FileHelper::createFolders(Utf8ToWide(folder));
  notify::NotifyShowPro(*m_item, false);
  TransferCredentials cred = session_state::Current();
  LogTools::LogPrintf("开始下载文件【%s】,xid:%llu,版本号：%lld,文件大小：%llu,sha1：%s", m_workingPath.c_str(),
                      static_cast<unsigned long long>(m_item->xid), static_cast<long long>(m_item->file_version),
                      static_cast<unsigned long long>(m_item->xsize), m_item->sha1.c_str());
  DlInfo info;
  // A version of zero or below is passed on as 0, as the field is unsigned.
  info.fileVersion = m_item->file_version > 0 ? static_cast<uint64_t>(m_item->file_version) : 0;
  info.xid = m_item->xid;
  info.fileSize = m_item->xsize;
  info.encrypt = cred.cryptoType == 1;
  info.token = cred.token;
  info.targetPath = Utf8ToWide(m_workingPath);
  info.keyInfo = cred.keyInfo;

  // Suspended before the engine touches the working copy, and lifted by the guard in Exec.
  watch.Suspend(m_item->xid);
  m_suspended = true;
  // This code stands when the factory returns no engine.
  ErrorNo result = Err_Memory_Not_Enough;
  uint64_t version = 0;
  {
    // The inner block destroys the engine before the file is hashed below.
    std::unique_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(info));
    if (engine) {
      engine->setCancelDelegate([this] { return IsCancelled(); });
      engine->setProgressDelegate([this](ProgressType type, double total, double now, double speed) {
        return OnProgress(type, total, now, speed);
      });
      result = engine->Perform();
      version = engine->GetFileVersion();
    }
  }
  // The version the engine reports replaces the requested one: asked for 5 and told 6, the item
  // carries 6.
  if (version > 0) m_item->file_version = static_cast<int64_t>(version);
  if (result == Err_None || !base) {
    std::string sha1 = Sha1Of(m_workingPath);
    // A file that cannot be hashed leaves the earlier value in place.
    if (!sha1.empty()) m_item->sha1 = sha1;
  }
  LogTools::LogPrintf("下载文件【%s】结束，返回值：%d", m_workingPath.c_str(), int(result));
  // Sent after a failed download too, to match the NotifyShowPro above.
  notify::NotifyEndPro(false, m_workingPath, *m_item, result);
  return result;
}

ErrorNo CFileGuard::OpenFile() {
  std::string reason;
  if (!editpaths::MayOpen(m_workingPath, reason)) {
    LOG_ERROR_LINE_AT("CFileGuard::OpenFile 拒绝打开（" + reason + "）：" + m_workingPath, "FileGuard",
                      "CFileGuard::OpenFile");
    return Err_Open_Type_Refused;
  }
  if (!FileHelper::exists(Utf8ToWide(m_workingPath))) {
    LogTools::LogPrintf("CFileGuard::OpenFile 本地副本不存在：%s", m_workingPath.c_str());
    return Err_File_Not_Exist;
  }
  std::string error;
  if (!win32::ShellOpen(m_workingPath, &error)) {
    LogTools::LogPrintf("CFileGuard::OpenFile 打开失败：%s,%s", m_workingPath.c_str(), error.c_str());
    return Err_Local_Open;
  }
  return Err_None;
}

bool CFileGuard::OnProgress(int type, double first, double second, double) {
  // The answer to the progress notice decides whether the transfer goes on; a false is both stored
  // and returned to the engine.
  bool goOn = notify::NotifyPro(type, first, second, *m_item);
  *m_cancelled = !goOn;
  return goOn;
}

void CFileGuard::NotifyFailed(int code) {
  // The path is still empty when the failure came before Exec had built it.
  notify::NotifyStatusChange(code, false, m_workingPath, m_needUnlock, false, m_item ? *m_item : CairnInfo());
}

void CFileGuard::NotifyOpened() {
  // Runs after Exec has swapped m_item for its own copy, so an upload back cannot change the
  // values while they are sent.
  notify::NotifyStatusChange(0, false, m_workingPath, m_needUnlock, m_onlyRemoveCache, *m_item);
}
