// Opening a file of the file window: a preview for users who may only
// preview, a download for files too large to open, a read-only copy for
// viewers and files another user holds, and an edit through the online-edit
// service, with the choice between an unfinished local copy and the cloud's.
#include <json/json.h>

#include "AppMessages.h"
#include "ErrorText.h"
#include "FileViewWnd.h"
#include "FormText.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "http/ErrorNo.h"
#include "kernel/MessagePayload.h"
#include "operations/FileLock.h"
#include "win32/OpenGuard.h"

namespace {

using form_text::Str;

constexpr uint64_t kPreviewSizeLimit = 31457280;  // 30 MiB
constexpr uint64_t kOpenSizeLimit = 52428800;     // 50 MiB: larger files are downloaded

// The first button of a two-button question (OK or Yes), the second (Cancel or No).
bool FirstButton(int answer) { return answer == 1 || answer == 6; }
bool SecondButton(int answer) { return answer == 2 || answer == 7; }

// "%s" of a language text replaced by `value`.
std::wstring Fill(std::wstring text, const std::wstring& value) {
  const size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, value);
  return text;
}

// Tells the window that an edit will not start after all, so the file may
// be opened again.
void PostOpenFinished(const WindowAnswer& window, uint64_t xid) {
  window.Post(WM_UM_OPEN_FINISHED, 0, std::make_unique<uint64_t>(xid));
}

}  // namespace

void CFileViewWnd::OpenItem(const CairnInfoPtr& item) {
  if (!item || item->is_folder == 1) return;
  if (item->role_level == 1) {
    if (item->xsize > kPreviewSizeLimit) {
      Box(Str(L"Err_CODE_PREVIEW_FILE_SIZE_TOO_LARGE"), 0);
      return;
    }
    if (!m_seams.previewable || !m_seams.previewable(item->name)) {
      Box(Str(L"Err_CODE_PREVIEW_FILE_TYPE_NOT_SUPOORT"), 0);
      return;
    }
    ShowDialog("preview", item);
    return;
  }
  // Programs, scripts, installers and launchers are never handed to the
  // desktop's "open": the user learns so at once, before a lock is asked
  // for or a byte is fetched (the online-edit service refuses them too).
  if (const std::string name = WideToUtf8(item->name); win32::IsRefusedOpenType(name)) {
    LogTools::LogPrintf("CFileViewWnd::OpenItem: %s is not opened (a program, script or launcher type)", name.c_str());
    Box(ErrorCodeToText(Err_Open_Type_Refused), 0);
    return;
  }
  if (item->xsize > kOpenSizeLimit) {
    const int answer =
        Ask(Str(L"STR_NEED_DOWN_FOR_OPEN"), Str(L"STR_APPNAME"), Str(L"STR_DOWNLOAD"), Str(L"STR_CANCEL"), 1);
    if (!FirstButton(answer)) return;
    StartFlyIcon();
    const FileViewSession session = CurrentFileViewSession();
    const std::vector<CairnInfoPtr> files{std::make_shared<CairnInfo>(*item)};
    CFileViewControl* control = m_control.get();
    CFileViewChannel* channel = &Channel();
    control->PostTask(L"CFileViewWnd::OpenFile异步下载任务执行...", [control, channel, session, files] {
      std::vector<CairnInfoPtr> refused;
      const int code = CFileViewControl::DownloadItems(files, {}, "", session, &refused, *channel);
      if (code != 0) control->ReportRequestFailure("downloadFiles", code, refused);
    });
    return;
  }
  OpenFile(item);
}

void CFileViewWnd::OpenFile(const CairnInfoPtr& item) {
  if (!item) return;
  // Whether another user holds the file's lock is the server's to say: asked
  // on the pool, answered with WM_UM_OPEN_LOCK_CHECKED.
  const FileViewSession session = CurrentFileViewSession();
  const uint64_t xid = item->xid;
  const WindowAnswer self(m_hWnd);
  SetWaiting(true);
  m_control->PostTask(L"CFileViewWnd::OpenFile检查文件锁定状态", [self, session, xid, item] {
    auto record = std::make_unique<OpenLockRecord>();
    record->item = item;  // handed back untouched: only the window thread reads it
    CFileLock lock(xid, session.token);
    record->locked = lock.IsFileLocked();
    uint64_t holder = 0, since = 0;
    if (record->locked && lock.GetLockInfo(holder, since) && holder != session.userXid) {
      record->lockedByOther = true;
      record->holder = lock.GetLockUsrName();
    }
    self.Post(WM_UM_OPEN_LOCK_CHECKED, 0, std::move(record));
  });
}

void CFileViewWnd::OnOpenLockChecked(std::unique_ptr<OpenLockRecord> record) {
  SetWaiting(false);
  if (!record || !record->item) return;
  const CairnInfoPtr item = record->item;
  item->locked = record->locked ? 1 : 0;
  bool lockedByOther = false;
  if (record->lockedByOther) {
    const std::wstring text = Fill(Str(L"Err_CODE_PREVIEW_FILE_LOCK_BY_OTHERS"), record->holder);
    const int answer = Ask(text, Str(L"STR_ONLINE_EDIT_CAPTOPN"), Str(L"STR_BTN_TEXT_CONTINUE"), Str(L"STR_CANCEL"), 4);
    if (!FirstButton(answer)) return;
    lockedByOther = true;
  }
  const FileViewSession session = CurrentFileViewSession();
  CFileViewControl* control = m_control.get();
  CFileViewChannel* channel = &Channel();
  const CairnInfo copy = *item;
  if (item->role_level == 2 || lockedByOther) {
    control->PostTask(L"CFileViewWnd::OpenFile异步下载预览只读文件任务", [control, channel, copy] {
      const int code = CFileViewControl::AsyncDownloadPreview(copy, *channel);
      if (code != 0)
        control->ReportRequestFailure("online_edit_preview_download_file", code, {std::make_shared<CairnInfo>(copy)});
    });
    return;
  }
  // One edit of a file at a time: the id stays in the set until the edit ends.
  if (IsOpening(item->xid)) {
    LogTools::LogPrintf("CFileViewWnd::OpenFile: the file is being opened already");
    return;
  }
  AddOpening(item->xid);
  const WindowAnswer self(m_hWnd);
  control->PostTask(L"CFileViewWnd::OpenFile 检查缓存文件任务", [self, channel, session, copy] {
    auto record = std::make_unique<OpenCheckRecord>();
    record->item = std::make_shared<CairnInfo>(copy);
    if (copy.locked == 0) {
      record->needUnlock = true;
      record->useLocal = false;
    } else {
      // Locked by this user: an unfinished edit may have left a working copy.
      int64_t version = 0;
      bool locker = false;
      auto server = std::make_shared<CairnInfo>();
      record->useLocal = CFileViewControl::GetOnlineEditRecord(copy.xid, version, locker, *server, session, *channel);
      record->localVersion = version;
      // The row says whether this edit took the lock, whether or not its
      // copy is still on disk.
      record->needUnlock = locker;
      if (record->useLocal) record->serverRecord = server;
    }
    self.Post(WM_UM_OPEN_CHECKED, 0, std::move(record));
  });
}

void CFileViewWnd::OnOpenChecked(std::unique_ptr<OpenCheckRecord> record) {
  if (!record || !record->item) {
    BoxWithCaption(Str(L"Err_CODE_NULL_PTR"), Str(L"STR_ONLINE_EDIT_CAPTOPN"), 0);
    return;
  }
  const uint64_t xid = record->item->xid;
  if (record->useLocal && record->serverRecord) {
    const bool serverNewer = record->serverRecord->file_version > record->localVersion;
    const std::wstring caption = Str(L"STR_ONLINE_EDIT_CAPTOPN");
    // The first button offers the server's copy when it is newer, the local
    // copy otherwise; the second the other one.
    const int answer = serverNewer
                           ? Ask(Str(L"Err_CODE_ONLINE_EDIT_NEW_VER_UPDETE"), caption,
                                 Str(L"STR_ONLINE_YES_OPEN_CLOUD_FILE"), Str(L"STR_ONLINE_NO_OPEN_LOCAL_FILE"), 4)
                           : Ask(Str(L"Err_CODE_ONLINE_EDIT_UNDONE"), caption, Str(L"STR_ONLINE_YES_OPEN_LOCAL_FILE"),
                                 Str(L"STR_ONLINE_NO_OPEN_CLOUD_FILE"), 4);
    if (!FirstButton(answer) && !SecondButton(answer)) {
      std::lock_guard<std::mutex> lock(m_openingLock);
      m_opening.erase(xid);
      return;
    }
    record->useLocal = FirstButton(answer) != serverNewer;
    const int locked = record->item->locked;
    record->item = std::make_shared<CairnInfo>(*record->serverRecord);
    record->item->locked = locked;
  }
  const CairnInfo item = *record->item;
  const bool needUnlock = record->needUnlock;
  const bool useLocal = record->useLocal;
  const WindowAnswer self(m_hWnd);
  CFileViewControl* control = m_control.get();
  CFileViewChannel* channel = &Channel();
  control->PostTask(L"CFileViewWnd::OpenFile 下载文件", [self, control, channel, item, needUnlock, useLocal] {
    const int code = CFileViewControl::AsyncDownloadEdit(item, needUnlock, useLocal, *channel);
    if (code != 0) {
      // No edit starts, so none will end: the file may be opened again.
      PostOpenFinished(self, item.xid);
      control->ReportRequestFailure("online_edit_download_file", code, {std::make_shared<CairnInfo>(item)});
    }
  });
}
