// The file window's commands: what each menu item, tool-bar button and key
// command does, the names typed into a row or a tile, and subscriptions
// from an item's own buttons.
#include <json/json.h>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "FileListItemUI.h"
#include "FileViewCommandIds.h"
#include "FileViewDropTarget.h"
#include "FileViewWnd.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "OpenFileDlg.h"
#include "StringHelper.h"
#include "TileItemUI.h"
#include "kernel/FolderBrowser.h"
#include "kernel/MessagePayload.h"

namespace {

const char* const kSource = "FileView\\FileViewWnd";

// The entry and exit lines of a tool-bar handler.
class ButtonLog {
 public:
  // The name and the method are kept as pointers, not copied, so callers pass string literals.
  // Declared first in a handler, the object writes the exit line on whichever return is taken.
  ButtonLog(const char* name, const char* method) : m_name(name), m_method(method) {
    LOG_ERROR_LINE_AT(std::string(m_name) + "按钮点击事件进入", kSource, m_method);
  }
  ~ButtonLog() { LOG_ERROR_LINE_AT(std::string(m_name) + "按钮点击事件退出", kSource, m_method); }

 private:
  const char* m_name;
  const char* m_method;
};

// The controller's watch of copied links is off while a link dialog is open.
class ClipboardWatchPause {
 public:
  // The watch is switched off here and on again in the destructor, so it comes back however the
  // scope is left. Both messages are posted, not sent, and without a controller window nothing
  // happens.
  ClipboardWatchPause() { Post(WM_UM_CLIPBOARD_WATCH_OFF); }
  ~ClipboardWatchPause() { Post(WM_UM_CLIPBOARD_WATCH_ON); }

 private:
  static void Post(UINT message) {
    if (HWND controller = GetWindowRegistry().Lookup(APP_WND_MAIN_DLG)) ::PostMessage(controller, message, 0, 0);
  }
};

// The record shown by a row of the list view or a tile of the icon view.
CairnInfoPtr RecordOfItemControl(DuiLib::CControlUI* control) {
  // A notification may come from a control deep inside an item, so the search climbs the parents
  // until it meets a row or a tile. Outside any item, or for a null control, the result is null.
  for (DuiLib::CControlUI* c = control; c != nullptr; c = c->GetParent()) {
    if (auto* row = dynamic_cast<CFileListItemUI*>(c)) return row->Record();
    if (auto* tile = dynamic_cast<TileItemUI*>(c)) return tile->Record();
  }
  return nullptr;
}

}  // namespace

CFileViewChannel& CFileViewWnd::Channel() { return m_seams.channel ? *m_seams.channel : DefaultFileViewChannel(); }

std::vector<CairnInfoPtr> CFileViewWnd::SelectedItems() {
  std::vector<CairnInfoPtr> out;
  IFileViewUI* view = m_control->GetCurrentView();
  if (view == nullptr) return out;
  std::vector<FileItemInfo> selected;
  view->GetSelectedItems(selected);
  for (const FileItemInfo& i : selected)
    if (i.item) out.push_back(i.item);
  return out;
}

void CFileViewWnd::ShowDialog(const std::string& dialog, const CairnInfoPtr& item) {
  if (m_seams.dialog)
    m_seams.dialog(dialog, item, m_hWnd);
  else
    LogTools::LogPrintf("CFileViewWnd: no dialog \"%s\" in this window", dialog.c_str());
}

int CFileViewWnd::Ask(const std::wstring& text, const std::wstring& caption, const std::wstring& first,
                      const std::wstring& second, int type) {
  // A handler handed in with the window takes the question and its answer becomes the result; only
  // without one does the message box open.
  if (m_seams.question) return m_seams.question(text, m_hWnd, caption, first, second, type);
  return ShowMessageBoxEx(text, m_hWnd, caption, first, second, type, 0);
}

int CFileViewWnd::BoxWithCaption(const std::wstring& text, const std::wstring& caption, int type) {
  if (m_seams.messageBox) return m_seams.messageBox(text, m_hWnd, caption, type);
  return ShowMessageBox(text, m_hWnd, caption, type);
}

bool CFileViewWnd::OnCommand(UINT id) {
  // The selection is read once, before the switch, so each case works on the same items. The
  // result tells whether the id is handled here, not whether anything was done: kOpen with two
  // items selected returns true and does nothing, while kCopy, kCut and kPaste have no case and
  // return false.
  const std::vector<CairnInfoPtr> selected = SelectedItems();
  const CairnInfoPtr first = selected.empty() ? nullptr : selected.front();
  const bool one = selected.size() == 1;
  switch (id) {
    case fvcmd::kOpen:
      if (!one) return true;
      if (first->is_folder == 1)
        GetFileList(first);
      else
        OpenItem(first);
      return true;
    case fvcmd::kDelete:
      m_control->OnDeleteSelected();
      return true;
    case fvcmd::kRename: {
      if (selected.empty()) return true;
      // InitItemRights comes first because some rights compare an item with the space roots it
      // fills in. The empty test above is needed too, since an empty selection would keep every
      // right.
      ItemRights rights;
      m_control->InitItemRights(rights);
      m_control->GetSelectionRights(selected, rights);
      if (rights.Has(RIGHT_RENAME))
        if (IFileViewUI* view = m_control->GetCurrentView()) view->EnterEditMode(-1);
      return true;
    }
    case fvcmd::kDownload:
      OnBtnDownload();
      return true;
    case fvcmd::kLock:
      if (one) m_control->change_lock_state(first);
      return true;
    case fvcmd::kSubscribe:
    case fvcmd::kUnsubscribe:
      for (const CairnInfoPtr& item : selected) {
        if (id == fvcmd::kSubscribe)
          m_control->subcribe_msg(item);
        else
          m_control->unsubscribe_msg(item);
      }
      return true;
    case fvcmd::kShareMembers:
      if (!first) return true;
      // However many items are selected, the dialog is for the first; its role level, 5 or 6
      // against the rest, picks which of the two dialogs opens.
      ShowDialog(first->role_level == 5 || first->role_level == 6 ? "member_roles" : "members", first);
      return true;
    case fvcmd::kDetails:
      if (one) ShowDialog(m_listMode == 1 ? "details_sub_files" : "details", first);
      return true;
    case fvcmd::kDownloadToDesktop:
      m_control->OnDownloadTo(true);
      StartFlyIcon();
      return true;
    case fvcmd::kDownloadToFolder:
      // OnDownloadTo returns false when the folder chooser is cancelled; then nothing was queued
      // and the icon must not fly.
      if (m_control->OnDownloadTo(false)) StartFlyIcon();
      return true;
    case fvcmd::kShareLink: {
      ClipboardWatchPause pause;
      if (first) ShowDialog("share_link", first);
      return true;
    }
    case fvcmd::kHistory:
      if (first) ShowDialog("history", first);
      return true;
    case fvcmd::kRefresh:
      OnBtnRefresh();
      return true;
    case fvcmd::kUpload:
      OnBtnUpload();
      return true;
    case fvcmd::kSortByName:
    case fvcmd::kSortBySize:
    case fvcmd::kSortByTime:
      // Rests on the three sort ids being consecutive: 1142 gives 1, 1143 gives 2 and 1144 gives
      // 3. A renumbering in the header must keep them in a row.
      ApplySort(static_cast<int>(id - fvcmd::kSortByName) + 1);
      return true;
    case fvcmd::kNewFolder:
      m_control->OnNewFolderCommand();
      return true;
    default:
      return false;
  }
}

void CFileViewWnd::OnBtnDownload() {
  ButtonLog log("下载", "CFileViewWnd::OnBtnDownload");
  IFileViewUI* view = m_control->GetCurrentView();
  if (view == nullptr) return;
  std::vector<FileItemInfo> fileInfos, folderInfos;
  view->GetSelectedFilesAndFolders(fileInfos, folderInfos);
  if (fileInfos.empty() && folderInfos.empty()) return;
  std::vector<CairnInfoPtr> files, folders;
  // The task gets copies, as the window may change its records while the download request runs on
  // another thread.
  for (const FileItemInfo& i : fileInfos) files.push_back(std::make_shared<CairnInfo>(*i.item));
  for (const FileItemInfo& i : folderInfos) folders.push_back(std::make_shared<CairnInfo>(*i.item));
  StartFlyIcon();
  const FileViewSession session = CurrentFileViewSession();
  // The task holds bare pointers to the control and the channel. The control's destructor drops
  // waiting tasks and waits for the running one, so the control outlasts the task; the channel
  // must do so too.
  CFileViewControl* control = m_control.get();
  CFileViewChannel* channel = &Channel();
  const WindowAnswer self(m_hWnd);
  SetWaiting(true);
  control->PostTask(
      L"CFileViewWnd::OnBtnDownload异步下载任务执行...", [control, channel, session, files, folders, self] {
        std::vector<CairnInfoPtr> refused;
        const int code = CFileViewControl::DownloadItems(files, folders, "", session, &refused, *channel);
        // Two files and a folder are reported as downloadFiles; only a selection of folders alone
        // is reported as downloadFolders.
        if (code != 0)
          control->ReportRequestFailure(files.empty() ? "downloadFolders" : "downloadFiles", code, refused);
        // Posted after success and failure alike, and after any failure report, so the window
        // hears of the end in both cases.
        self.Post(WM_UM_DOWNLOAD_SENT);
      });
}

void CFileViewWnd::OnBtnUpload() {
  ButtonLog log("上传", "CFileViewWnd::OnBtnUpload");
  const CairnInfoPtr folder = m_currentFolder;
  if (!folder) return;
  if (m_control->IsCompanyRoot(*folder)) {
    // The company root takes one local folder, which becomes a public root.
    win32::BrowseFolderRequest request;
    request.owner = m_hWnd;
    request.title = WideToUtf8(DuiLib::CStringResourceUI::GetString(L"STR_SELECT_UPLOAD_FOLDER"));
    std::string chosen;
    if (!win32::BrowseForFolder(request, chosen) || chosen.empty()) return;
    DroppedPaths dropped;
    dropped.folders.push_back(chosen);
    OnFilesDropped(dropped);
    return;
  }
  std::vector<std::string> folders, files;
  const bool picked =
      m_seams.pickUpload ? m_seams.pickUpload(m_hWnd, folders, files) : COpenFileDlg::Pick(m_hWnd, folders, files);
  if (picked) OnUploadFiles(folders, files);
}

void CFileViewWnd::OnBtnOpenLink() {
  ButtonLog log("打开链接", "CFileViewWnd::OnBtnOpenLink");
  ClipboardWatchPause pause;
  // The open-link dialog lives above the file window: whoever makes the
  // window hands it in with the other dialogs.
  if (m_seams.dialog)
    m_seams.dialog("open_link", nullptr, m_hWnd);
  else
    LogTools::LogPrintf("CFileViewWnd::OnBtnOpenLink: no dialogs handed in");
}

void CFileViewWnd::OnEditComplete(DuiLib::CControlUI* sender) {
  const CairnInfoPtr record = RecordOfItemControl(sender);
  if (!record) return;
  // The new name is taken from the record itself, so the item's control must have stored the typed
  // text there before it notifies.
  const std::wstring name = record->name;
  if (record->xid != 0 || record->parent_xid != 0) {
    m_control->OnRenameItem(record, name);
    return;
  }
  // The placeholder of a folder being made: the folder is created in the
  // folder shown, with its role.
  const CairnInfoPtr folder = m_currentFolder;
  if (!folder) return;
  record->SetRoleLevel(folder->role_level);
  m_control->OnNewFolder(InCompanySpace(), folder, name);
}
