// The file window: creation, its message and notification tables, keys, the
// tool bar and folder state, the flying transfer icon and dropped files.
#include "FileViewWnd.h"

#include <json/json.h>

#include <filesystem>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "ErrorText.h"
#include "FileViewContainer.h"
#include "FileViewDropTarget.h"
#include "FileViewNames.h"
#include "FormText.h"
#include "GcContainer.h"
#include "ImageUI.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "NavFolderLinkUI.h"
#include "SpaceRoots.h"
#include "StringHelper.h"
#include "kernel/Display.h"
#include "kernel/MessagePayload.h"
#include "operations/FileLock.h"

namespace {

using form_text::Str;

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// A floating control of the root keeps this place through later layouts.
void PlaceFloat(DuiLib::CControlUI* control, const RECT& rc) {
  if (control == nullptr) return;
  control->SetFixedXY(SIZE{rc.left, rc.top});
  control->SetFixedWidth(rc.right - rc.left);
  control->SetFixedHeight(rc.bottom - rc.top);
  control->SetPos(rc);
}

}  // namespace

bool PostItemRecord(HWND window, UINT message, const CairnInfo& item) {
  return PostPayload(window, message, 0, std::make_unique<CairnInfo>(item)) != FALSE;
}

CFileViewWnd::CFileViewWnd(FileViewWndSeams seams)
    : CFormUI(false),
      m_seams(std::move(seams)),
      m_control(std::make_unique<CFileViewControl>(m_seams.channel ? *m_seams.channel : DefaultFileViewChannel(),
                                                   ControlSeams())) {
  SetHasShadow(false);
  if (!m_seams.canPaste) m_seams.canPaste = [this] { return CanPasteHere(); };
  GetGcContainer()->SetNumber(GC_ID_SORT_BY, m_sortBy);
  GetGcContainer()->SetNumber(GC_ID_SORT_ORDER, m_order);
}

CFileViewControl::Seams CFileViewWnd::ControlSeams() {
  CFileViewControl::Seams seams = m_seams.control;
  seams.waiting = [this](bool on) { SetWaiting(on); };
  return seams;
}

CFileViewWnd::~CFileViewWnd() {
  // The control goes first: its running task ends before the views do.
  m_control.reset();
}

bool CFileViewWnd::CreateOver(HWND parent, const RECT& rc) {
  return Create(parent, L"", kStyle, 0, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top) != nullptr;
}

DuiLib::CControlUI* CFileViewWnd::CreateControl(DuiLib::LPCTSTR pstrClass) {
  const std::wstring name = Lower(pstrClass);
  if (m_seams.makeControl)
    if (DuiLib::CControlUI* made = m_seams.makeControl(name)) return made;
  for (const wchar_t* cls : {L"FileListView", L"FileTileView", L"NavFolderLink", L"NavText"})
    if (name == Lower(cls)) return CreateFileViewControl(cls, ViewHooks());
  if (name == L"gifcontrol") return new CImageCoreCtrl();
  return nullptr;
}

FileViewHooks CFileViewWnd::ViewHooks() {
  FileViewHooks hooks;
  hooks.selectionRights = [this](const std::vector<FileItemInfo>& items, ItemRights& rights) {
    m_control->GetSelectionRights(items, rights);
  };
  hooks.warn = [this](const std::wstring& text) { Box(text, 48); };
  hooks.openHistory = [this](const CairnInfoPtr& file) { ShowDialog("history_row", file); };
  hooks.openPictures = [this](const std::vector<CairnInfoPtr>& pictures, int index) {
    if (m_seams.pictures)
      m_seams.pictures(pictures, index, m_hWnd);
    else
      LogTools::LogPrintf("CFileViewWnd: no picture viewer in this window");
  };
  hooks.thumbnails = m_seams.thumbnails;
  return hooks;
}

void CFileViewWnd::InitWindow() {
  // A page of the explorer, drawn on it wherever the desktop puts it.
  display::MarkPageOfOwner(m_hWnd);
  FindControls();
  m_control->Init(m_iconView, m_emptyLayout, m_hWnd, m_listView);
  ShowSortState();
  if (auto* change = m_pm.FindControl(L"btn_view_change")) {
    change->ApplyStyle(L"switchViewBtnStyleIcon");
    change->SetToolTip(Str(L"STR_SWITCH_TO_ICON_VIEW"));
  }
  m_dropTarget = std::make_shared<FileViewDropTarget>();
  RegisterDragDrop(m_hWnd, m_dropTarget);
  SetSearchHeader(false);
  NavReset();
  CreateMenus();
}

LRESULT CFileViewWnd::OnDestroy(bool& bHandled) {
  RevokeDragDrop(m_hWnd);
  ::KillTimer(m_hWnd, kFlyTimer);
  ::KillTimer(m_hWnd, kUnchangedTimer);
  if (m_spaceType >= 0)
    GetWindowRegistry().Unregister(m_spaceType == 1 ? APP_WND_COMPANY_FILES : APP_WND_PERSONAL_FILES, m_hWnd);
  return CFormUI::OnDestroy(bHandled);
}

LRESULT CFileViewWnd::OnClose(bool& bHandled) {
  bHandled = true;  // the explorer ends the window, the window never closes itself
  return 0;
}

void CFileViewWnd::FindControls() {
  auto view = [this](const wchar_t* name) -> IFileViewUI* {
    return dynamic_cast<IFileViewUI*>(m_pm.FindControl(name));
  };
  m_listView = view(L"fileListView");
  m_iconView = view(L"filetileview");
  // The views post their clipboard commands here.
  for (IFileViewUI* v : {m_listView, m_iconView})
    if (v) v->m_hOwner = m_hWnd;
  m_emptyLayout = m_pm.FindControl(L"emptyLayout");
  m_flyIcon = m_pm.FindControl(L"fly_to_tr");
  m_loading = m_pm.FindControl(L"loading_progress_gif");
  if (auto* c = m_pm.FindControl(L"search_input"))
    m_searchInput = static_cast<DuiLib::CEditUI*>(c->GetInterface(L"Edit"));
  if (auto* c = m_pm.FindControl(L"navLink")) m_nav = static_cast<CNavFolderLinkUI*>(c->GetInterface(L"NavFolderLink"));
  if (m_nav) m_nav->SetNavigate([this](const CairnInfoPtr& folder) { NavItemClicked(folder); });
}

void CFileViewWnd::SetSpaceType(int type) {
  m_spaceType = type == 1 ? 1 : 0;
  GetWindowRegistry().Register(InCompanySpace() ? APP_WND_COMPANY_FILES : APP_WND_PERSONAL_FILES, m_hWnd);
  ApplyRootStyles();
  ShowSpaceRoot();
}

void CFileViewWnd::ApplyRootStyles() {
  if (auto* layout = m_pm.FindControl(L"btn_set_layout"))
    layout->ApplyStyle(InCompanySpace() ? L"btn_set_public_style" : L"btn_set_private_style");
  SetVisible(L"btn_open_link", InCompanySpace());
}

void CFileViewWnd::ClearOpeningFiles() {
  std::lock_guard<std::mutex> lock(m_openingLock);
  m_opening.clear();
}

bool CFileViewWnd::IsOpening(uint64_t xid) {
  std::lock_guard<std::mutex> lock(m_openingLock);
  return m_opening.count(xid) != 0;
}

void CFileViewWnd::AddOpening(uint64_t xid) {
  std::lock_guard<std::mutex> lock(m_openingLock);
  m_opening.insert(xid);
}

void CFileViewWnd::SetEnabled(const wchar_t* name, bool enabled) {
  if (auto* c = m_pm.FindControl(name)) c->SetEnabled(enabled);
}

void CFileViewWnd::SetVisible(const wchar_t* name, bool visible) {
  if (auto* c = m_pm.FindControl(name)) c->SetVisible(visible);
}

void CFileViewWnd::SetWaiting(bool on) {
  m_waiting = std::max(0, m_waiting + (on ? 1 : -1));
  ShowLoading();
}

void CFileViewWnd::ShowLoading() {
  const bool on = m_listLoading || m_waiting > 0;
  SetVisible(L"loading_progress_gif", on);
  SetVisible(L"gifctrl", on);
}

int CFileViewWnd::Box(const std::wstring& text, int type) {
  const std::wstring caption = Str(L"STR_APPNAME");
  if (m_seams.messageBox) return m_seams.messageBox(text, m_hWnd, caption, type);
  return ShowMessageBox(text, m_hWnd, caption, type);
}

// ---------------------------------------------------------------- messages

bool CFileViewWnd::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  lRes = 0;
  if (uMsg == WM_COMMAND && OnClipboardCommand(LOWORD(static_cast<uintptr_t>(wParam)))) return true;
  switch (uMsg) {
    case WM_ACTIVATE:
      // The explorer stays directly behind its page.
      if (HWND parent = ::GetWindow(m_hWnd, GW_OWNER))
        ::SetWindowPos(parent, m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return true;
    case WM_NCACTIVATE:
      lRes = wParam == 0 ? TRUE : FALSE;
      return true;
    case WM_KEYDOWN:
      OnKeyDown(wParam);
      return false;  // the focused control gets the key as well
    case WM_TIMER:
      if (wParam == kFlyTimer) {
        OnFlyTick();
        return true;
      }
      if (wParam == kUnchangedTimer) {
        ::KillTimer(m_hWnd, kUnchangedTimer);
        ShowUnchangedUploads();
        return true;
      }
      return false;
    case WM_UM_FILEVIEW_PAGE:
      OnFolderPage(TakeAsyncCallResult(lParam));
      return true;
    case WM_UM_ASYNC_CALL_DONE:
      if (lParam != 0) AsyncCallComplete(TakeAsyncCallResult(lParam));
      return true;
    case WM_UM_REFRESH_TOOLBAR:
      RefreshToolbar();
      return true;
    case WM_UM_LIST_LOAD_BEGIN:
      m_listLoading = true;
      ShowLoading();
      SetEnabled(L"btn_reflash", false);
      return true;
    case WM_UM_LIST_LOAD_END:
      m_listLoading = false;
      ShowLoading();
      SetEnabled(L"btn_reflash", true);
      ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
      if (m_rootAfterListing) ShowSpaceRoot();
      return true;
    case WM_UM_FILES_DROPPED:
      if (std::unique_ptr<DroppedPaths> dropped = TakePayload<DroppedPaths>(lParam)) {
        OnFilesDropped(*dropped);
      }
      return true;
    case WM_UM_TF_UPLOAD_FINISHED:
      if (CairnInfoPtr item = TakePayload<CairnInfo>(lParam)) OnItemArrived(item);
      return true;
    case WM_UM_ITEM_CHANGED:
      if (CairnInfoPtr item = TakePayload<CairnInfo>(lParam)) {
        if (Shows(item->xid)) DescribeFromServer(item, false);
      }
      return true;
    case WM_UM_ITEM_DESCRIBED:
      if (auto record = TakePayload<ItemDescribedRecord>(lParam)) OnItemDescribed(std::move(record));
      return true;
    case WM_UM_LOCATE_ITEM:
      if (std::unique_ptr<Json::Value> v = TakePayload<Json::Value>(lParam)) {
        CairnInfo item;
        const Json::Value& xid = (*v)["XID"];
        if (xid.isUInt64()) {
          item.xid = xid.asUInt64();
          PostItemRecord(m_hWnd, WM_UM_VIEW_ITEM_IN_FILEVIEW, item);
        }
      }
      return true;
    case WM_UM_DOWNLOAD_FROM_MESSAGE:
      if (std::unique_ptr<Json::Value> v = TakePayload<Json::Value>(lParam)) {
        const Json::Value& xid = (*v)["XID"];
        if (xid.isUInt64() && xid.asUInt64() != 0)
          OnDownloadFromMessage(xid.asUInt64());
        else
          LogTools::LogPrintf("CFileViewWnd: a download from a message without an item id is ignored");
      }
      return true;
    case WM_UM_VIEW_ITEM_IN_FILEVIEW:
    case WM_UM_VIEW_AND_SELECT_ITEM:
      if (CairnInfoPtr item = TakePayload<CairnInfo>(lParam)) {
        if (uMsg == WM_UM_VIEW_ITEM_IN_FILEVIEW)
          OnViewItemInFileView(item);
        else
          OnViewSelectItemInFileView(item);
      }
      return true;
    case WM_UM_VIEW_ITEM_READY:
    case WM_UM_VIEW_AND_SELECT_READY:
      if (auto record = TakePayload<FolderJumpRecord>(lParam))
        OnJumpReady(std::move(record), uMsg == WM_UM_VIEW_AND_SELECT_READY);
      return true;
    case WM_UM_FOLDER_STATE:
      if (std::unique_ptr<std::pair<int, int>> state = TakePayload<std::pair<int, int>>(lParam)) {
        OnFolderState(state->first, state->second);
      }
      return true;
    case WM_UM_SUB_FILES:
      OnSubFilesPage(TakeSubFiles(lParam));
      return true;
    case WM_UM_ROOT_LIST_LOADED:
      OnRootListLoaded();
      return true;
    case WM_UM_OPEN_FINISHED:
      if (std::unique_ptr<uint64_t> xid = TakePayload<uint64_t>(lParam)) {
        std::lock_guard<std::mutex> lock(m_openingLock);
        m_opening.erase(*xid);
      }
      return true;
    case WM_COMMAND:
      if (OnCommand(LOWORD(wParam))) return true;
      break;
    case WM_UM_OPEN_CHECKED:
      OnOpenChecked(TakePayload<OpenCheckRecord>(lParam));
      return true;
    case WM_UM_SELECTION_LOCK_STATE:
      OnLockState(wParam, lParam != 0);
      return true;
    case WM_UM_DOWNLOAD_SENT:
      SetWaiting(false);
      return true;
    case WM_UM_MENU_LOCK_STATE:
      OnMenuLockState(wParam, lParam != 0);
      return true;
    case WM_UM_OPEN_LOCK_CHECKED:
      if (auto record = TakePayload<OpenLockRecord>(lParam)) OnOpenLockChecked(std::move(record));
      return true;
    case WM_UM_PUBLIC_ROOT_MADE:
      if (lParam != 0) OnPublicRootMade(TakePublicRoot(lParam));
      return true;
    case WM_UM_DROP_EFFECT:
      lRes = static_cast<LRESULT>(DropEffectAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, wParam != 0));
      return true;
    default:
      break;
  }
  return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}

void CFileViewWnd::OnKeyDown(WPARAM key) {
  if (key == VK_F5) {
    if (m_currentFolder) _GoIntoFolder(m_currentFolder);
  } else if (key == VK_BACK) {
    // Not while a text is being edited: there Backspace deletes a character.
    DuiLib::CControlUI* focus = m_pm.GetFocus();
    if (focus != nullptr && focus->GetInterface(L"Edit") != nullptr) return;
    // The bar's back button goes one level up, as a click on it does.
    auto* back = m_pm.FindControl(L"navBack");
    if (back != nullptr && back->IsEnabled()) m_pm.SendNotify(back, DUI_MSGTYPE_CLICK);
  } else if (key == 'V' && (DuiLib::CPaintManagerUI::GetKeyState() & MK_CONTROL) != 0) {
    if (m_seams.canPaste()) ::PostMessage(m_hWnd, WM_COMMAND, ID_CMD_FILEVIEW_PASTE, 0);
  } else if ((key == 'C' || key == 'X') && (DuiLib::CPaintManagerUI::GetKeyState() & MK_CONTROL) != 0) {
    OnClipboardKey(key == 'X');
  }
}

// ---------------------------------------------------------------- notifications

void CFileViewWnd::Notify(DuiLib::TNotifyUI& msg) {
  const std::wstring& type = msg.sType;
  DuiLib::CControlUI* sender = msg.pSender;
  if (type == DUI_MSGTYPE_ITEMACTIVATE) {
    // A row of the list view or a tile of the icon view: its record index.
    IFileViewUI* view = m_control->GetCurrentView();
    for (DuiLib::CControlUI* c = sender; c != nullptr && view != nullptr; c = c->GetParent()) {
      if (auto* row = static_cast<DuiLib::IListItemUI*>(c->GetInterface(L"ListItem"))) {
        if (CairnInfoPtr item = view->GetItemAt(row->GetIndex())) OnFileViewClick(item);
        return;
      }
    }
    return;
  }
  if (type == L"f2_rename") {
    ::PostMessage(m_hWnd, WM_COMMAND, ID_CMD_FILEVIEW_RENAME, 0);
    return;
  }
  if (type == DUI_MSGTYPE_HEADERCLICK) {
    if (sender) OnHeaderClick(sender->GetName());
    return;
  }
  if (type == L"existNameConflict") {
    bool folder = false;
    if (sender)
      if (IFileViewUI* view = m_control->GetCurrentView())
        for (DuiLib::CControlUI* c = sender; c != nullptr; c = c->GetParent())
          if (auto* row = static_cast<DuiLib::IListItemUI*>(c->GetInterface(L"ListItem"))) {
            CairnInfoPtr item = view->GetItemAt(row->GetIndex());
            folder = item && item->is_folder == 1;
            break;
          }
    Box(Str(folder ? L"STR_FOLDER_NAME_EXIST" : L"STR_FILE_NAME_EXIST"), 48);
    return;
  }
  if (type == L"emptyNameConflict") {
    Box(Str(L"STR_FILE_NAME_EMPTY"), 48);
    return;
  }
  if (type == L"existInvalidName") {
    Box(Str(L"STR_FILE_NAME_NOT_ALLOWED_INCLUDE"), 48);
    return;
  }
  if (type == L"name_overlength") {
    Box(Str(L"STR_FILENAME_LEN30"), 48);
    return;
  }
  if (sender == nullptr) return;
  if (type == DUI_MSGTYPE_MENU) {
    POINT at{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    if (msg.lParam == static_cast<LPARAM>(-1) || msg.lParam == 0) {
      // From the keyboard: at the pointer, or over the view when it has none.
      if (!display::GetPointerPosition(at)) {
        RECT rc = sender->GetPos();
        at = POINT{rc.left + 20, rc.top + 20};
        ::ClientToScreen(m_hWnd, &at);
      }
    }
    OnViewContextMenu(sender, at);
    return;
  }
  if (type == L"editComplete") {
    OnEditComplete(sender);
    return;
  }
  if (type == L"subscribe_msg" || type == L"unsubscribe_msg") {
    for (DuiLib::CControlUI* c = sender; c != nullptr; c = c->GetParent()) {
      auto* row = static_cast<DuiLib::IListItemUI*>(c->GetInterface(L"ListItem"));
      IFileViewUI* view = m_control->GetCurrentView();
      if (row == nullptr || view == nullptr) continue;
      if (CairnInfoPtr item = view->GetItemAt(row->GetIndex())) {
        if (type == L"subscribe_msg")
          m_control->subcribe_msg(item);
        else
          m_control->unsubscribe_msg(item);
      }
      break;
    }
    return;
  }
  const std::wstring name = sender->GetName();
  if (type == DUI_MSGTYPE_CLICK) {
    if (name == L"btn_newfolder")
      OnBtnNewFolder();
    else if (name == L"btn_delete")
      OnBtnDelete();
    else if (name == L"btn_reflash")
      OnBtnRefresh();
    else if (name == L"btn_view_change")
      OnChangeView();
    else if (name == L"btn_search")
      OnBtnSearch();
    else if (name == L"btn_show_sub_file")
      ShowSubFiles();
    else if (name == L"btn_download")
      OnBtnDownload();
    else if (name == L"btn_upload")
      OnBtnUpload();
    else if (name == L"btn_open_link")
      OnBtnOpenLink();
    return;
  }
  if (type == DUI_MSGTYPE_RETURN && name == L"search_input") {
    OnBtnSearch();
    return;
  }
  if (type == DUI_MSGTYPE_TEXTCHANGED && name == L"search_input") {
    OnValueChangedInSearchInputEdit();
    return;
  }
}

// ---------------------------------------------------------------- commands of the window

void CFileViewWnd::OnBtnRefresh() {
  if (m_currentFolder) _GoIntoFolder(m_currentFolder);
}

void CFileViewWnd::OnChangeView() {
  const int mode = m_control->GetViewMode() == 0 ? 1 : 0;
  m_control->SetViewMode(mode);
  if (auto* change = m_pm.FindControl(L"btn_view_change")) {
    change->ApplyStyle(mode == 0 ? L"switchViewBtnStyleIcon" : L"switchViewBtnStyleList");
    change->SetToolTip(Str(mode == 0 ? L"STR_SWITCH_TO_ICON_VIEW" : L"STR_SWITCH_TO_LIST_VIEW"));
  }
  ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
}

void CFileViewWnd::OnBtnDelete() { m_control->OnDeleteSelected(); }

void CFileViewWnd::OnBtnNewFolder() { m_control->OnNewFolderCommand(); }

void CFileViewWnd::OnUploadFiles(const std::vector<std::string>& folders, const std::vector<std::string>& files) {
  if (folders.empty() && files.empty()) return;
  const CairnInfoPtr folder = m_currentFolder;
  if (!folder) return;
  // A file of the same name shown here gets a new version, or none when the
  // cloud holds that content already: its version now tells which.
  if (m_listView && m_listMode == 0)
    for (const std::string& path : files) {
      const std::wstring name = Utf8ToWide(std::filesystem::path(path).filename().string());
      for (int i = 0; i < m_listView->GetItemCount(); ++i) {
        const CairnInfoPtr shown = m_listView->GetItemAt(i);
        if (shown && shown->is_folder != 1 && shown->xid != 0 && shown->name == name) {
          m_uploadOver[shown->xid] = shown->file_version;
          break;
        }
      }
    }
  StartFlyIcon();
  const ItemId target = IdOf(*folder);
  const SpaceKind space = SpaceOf(*folder);
  CFileViewControl* control = m_control.get();
  CFileViewChannel* channel = m_seams.channel ? m_seams.channel : &DefaultFileViewChannel();
  control->PostTask(L"CFileViewWnd::OnUploadFiles异步上传任务执行...",
                    [control, channel, files, folders, target, space] {
                      std::vector<CairnInfoPtr> none;
                      if (!files.empty()) {
                        const int code = CFileViewControl::UploadFiles(files, target, space, *channel);
                        if (code != 0) control->ReportRequestFailure("uploadFiles", code, none);
                      }
                      if (!folders.empty()) {
                        const int code = CFileViewControl::UploadFolders(folders, space, target, *channel);
                        if (code != 0) control->ReportRequestFailure("uploadFolders", code, none);
                      }
                    });
}

void CFileViewWnd::OnDownloadFromMessage(uint64_t xid) {
  StartFlyIcon();
  const FileViewSession session = CurrentFileViewSession();
  CFileViewControl* control = m_control.get();
  CFileViewChannel* channel = m_seams.channel ? m_seams.channel : &DefaultFileViewChannel();
  control->PostTask(L"CFileViewWnd::OnDownloadFileFromMessage异步下载任务执行...", [control, channel, session, xid] {
    // The message names the item only by its id: the server describes it
    // first, and an item it cannot describe is not downloaded.
    auto item = std::make_shared<CairnInfo>();
    item->xid = xid;
    const int fetched = FetchItemInfo(*item, session.token);
    if (fetched != 0) {
      control->ReportRequestFailure("downloadFiles", fetched, {});
      return;
    }
    std::vector<CairnInfoPtr> files, folders, refused;
    (item->is_folder == 1 ? folders : files).push_back(item);
    const int code = CFileViewControl::DownloadItems(files, folders, "", session, &refused, *channel);
    if (code != 0) control->ReportRequestFailure("downloadFiles", code, refused);
  });
}

void CFileViewWnd::OnFilesDropped(const DroppedPaths& dropped) {
  const CairnInfoPtr folder = m_currentFolder;
  if (!folder) return;
  if (!m_control->IsCompanyRoot(*folder)) {
    OnUploadFiles(dropped.folders, dropped.files);
    return;
  }
  // The company root takes one local folder, which becomes a public root.
  if (dropped.folders.size() != 1 || !dropped.files.empty()) {
    Box(Str(L"STR_WARNING_NODROP_PUBLICROOT"), 48);
    return;
  }
  const std::string local = dropped.folders.front();
  m_control->OnCreatePublicRoot(Utf8ToWide(std::filesystem::path(local).filename().string()),
                                [this, local](const CairnInfoPtr& root) { UploadFolderItemsToOneRoot(local, root); });
}

void CFileViewWnd::OnPublicRootMade(std::unique_ptr<PublicRootRecord> record) {
  const CairnInfoPtr root = m_control->OnPublicRootMade(*record);
  if (!root) return;
  PlaceItemInViews(root);
  RefreshCurrentView();
  if (record->then) record->then(root);
}

void CFileViewWnd::UploadFolderItemsToOneRoot(const std::string& localFolder, const CairnInfoPtr& root) {
  if (!root) return;
  std::vector<std::string> subFolders, subFiles;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(localFolder), ec)) {
    std::error_code kindError;
    if (entry.is_directory(kindError) && !entry.is_symlink(kindError))
      subFolders.push_back(entry.path().string());
    else
      subFiles.push_back(entry.path().string());
  }
  if (subFolders.empty() && subFiles.empty()) return;
  StartFlyIcon();
  const ItemId target = IdOf(*root);
  CFileViewControl* control = m_control.get();
  CFileViewChannel* channel = m_seams.channel ? m_seams.channel : &DefaultFileViewChannel();
  control->PostTask(
      L"CFileViewWnd::UploadFolderItemsToOneRoot异步上传任务执行...", [control, channel, subFiles, subFolders, target] {
        std::vector<CairnInfoPtr> none;
        if (!subFiles.empty()) {
          const int code = CFileViewControl::UploadFiles(subFiles, target, SpaceKind::Company, *channel);
          if (code != 0) control->ReportRequestFailure("uploadFiles", code, none);
        }
        if (!subFolders.empty()) {
          const int code = CFileViewControl::UploadFolders(subFolders, SpaceKind::Company, target, *channel);
          if (code != 0) control->ReportRequestFailure("uploadFolders", code, none);
        }
      });
}

DWORD CFileViewWnd::DropEffectAt(POINT client, bool internalDrag) {
  if (internalDrag) return DROPEFFECT_MOVE;
  DuiLib::CControlUI* at = m_pm.FindControl(client);
  bool overView = false;
  for (DuiLib::CControlUI* c = at; c != nullptr && !overView; c = c->GetParent()) {
    overView = c == m_emptyLayout || (m_listView && c == m_listView->GetViewControl()) ||
               (m_iconView && c == m_iconView->GetViewControl());
  }
  if (!overView || !m_currentFolder) return DROPEFFECT_NONE;
  if (m_control->IsCompanyRoot(*m_currentFolder)) {
    intptr_t allowed = 1;  // missing counts as allowed
    GetGcContainer()->GetNumber(GC_ID_ROOT_CREATE_ALLOWED, allowed);
    return allowed != 0 ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  }
  if (InCompanySpace() && m_currentFolder->role_level < 3) return DROPEFFECT_NONE;
  return DROPEFFECT_COPY;
}

// ---------------------------------------------------------------- tool bar and folder state

void CFileViewWnd::RefreshToolbar() {
  const CairnInfoPtr folder = m_currentFolder;
  if (!folder) return;
  IFileViewUI* view = m_control->GetCurrentView();
  std::vector<FileItemInfo> selected;
  if (view) view->GetSelectedItems(selected);
  ItemRights rights;
  m_control->InitItemRights(rights);
  if (!selected.empty())
    m_control->GetSelectionRights(selected, rights);
  else
    m_control->GetItemRights(*folder, rights);
  const bool any = !selected.empty();
  const bool mayDelete = rights.Has(RIGHT_DELETE) && any;

  if (m_listMode == 2) {
    SetSearchHeader(true);
    SetEnabled(L"btn_download", rights.Has(RIGHT_DOWNLOAD) && any);
  } else {
    const bool personal = !InCompanySpace();
    SetEnabled(L"btn_upload", personal || rights.Has(RIGHT_UPLOAD));
    SetEnabled(L"btn_newfolder", personal || rights.Has(RIGHT_NEW_FOLDER));
    SetEnabled(L"btn_download", rights.Has(RIGHT_DOWNLOAD) && any);
    if (m_control->IsCompanyRoot(*folder)) {
      intptr_t allowed = 1;
      GetGcContainer()->GetNumber(GC_ID_ROOT_CREATE_ALLOWED, allowed);
      SetEnabled(L"btn_upload", allowed == 1);
      SetEnabled(L"btn_newfolder", allowed == 1);
    }
  }
  // Whether another user holds the first selected item's lock is asked on
  // the pool; delete stays off until the answer says it may be on.
  SetEnabled(L"btn_delete", false);
  const WPARAM generation = ++m_toolbarGeneration;
  m_deleteAllowedPending = mayDelete;
  if (mayDelete) {
    const CairnInfo first = *selected.front().item;
    const FileViewSession session = CurrentFileViewSession();
    const WindowAnswer self(m_hWnd);
    m_control->PostTask(L"CFileViewWnd::RefreshToolbar检查文件锁定状态", [first, session, self, generation] {
      bool lockedByOther = false;
      if (first.is_folder != 1) {
        CFileLock lock(first.xid, session.token);
        uint64_t holder = 0, since = 0;
        if (lock.IsFileLocked() && lock.GetLockInfo(holder, since)) lockedByOther = holder != session.userXid;
      }
      self.Post(WM_UM_SELECTION_LOCK_STATE, generation, lockedByOther ? 1 : 0);
    });
  }
  if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
    ::PostMessage(explorer, WM_UM_SELECTION_COUNT, static_cast<WPARAM>(selected.size()), 0);
}

void CFileViewWnd::OnLockState(WPARAM generation, bool lockedByOther) {
  if (generation != m_toolbarGeneration) return;  // the selection changed since
  SetEnabled(L"btn_delete", m_deleteAllowedPending && !lockedByOther);
}

void CFileViewWnd::RefreshFolderState() {
  const CairnInfoPtr folder = m_currentFolder;
  if (!folder) return;
  int kind = folder->is_share == 1 ? 1 : 2;
  if (m_control->IsCompanyRoot(*folder)) {
    kind = 0;
    SetVisible(L"btn_show_sub_file", false);
  }
  PostPayload(m_hWnd, WM_UM_FOLDER_STATE, 0, std::make_unique<std::pair<int, int>>(m_listMode, kind));
}

void CFileViewWnd::OnFolderState(int listMode, int kind) {
  if (listMode == 0)
    SetVisible(L"btn_show_sub_file", kind != 0);
  else if (listMode == 2)
    SetVisible(L"btn_show_sub_file", false);
  if (m_control->m_onSubFilesMode) m_control->m_onSubFilesMode(listMode == 1);
}

void CFileViewWnd::SetSearchHeader(bool on) {
  SetVisible(L"navSearchResultText", on);
  SetVisible(L"navLinkText", !on);
  if (on)
    if (auto* tip = m_pm.FindControl(L"emptytip")) tip->SetText(Str(L"STR_SEARCH_RESULT_NO_MATCH"));
  if (!on)
    if (auto* tip = m_pm.FindControl(L"emptytip")) tip->SetText(Str(L"STR_FV_EMPTY_FOLDER"));
  for (const wchar_t* name : {L"btn_newfolder", L"btn_upload", L"btn_delete", L"btn_download"}) SetEnabled(name, !on);
}

// ---------------------------------------------------------------- indicators

void CFileViewWnd::LayoutLoadingIndicator() {
  RECT icon{320, 336, 368, 384}, loading{320, 236, 380, 296};
  if (m_laidOut) {
    RECT w{};
    ::GetWindowRect(m_hWnd, &w);
    const int x = (w.right - w.left) / 2 - 24;
    const int y = w.top + (w.bottom - w.top) / 2 - 24;
    icon = RECT{x, y, x + 48, y + 48};
    loading = RECT{x + w.left + 250, y + 50, x + w.left + 250 + 60, y + 50 + 60};
  }
  PlaceFloat(m_flyIcon, icon);
  PlaceFloat(m_loading, loading);
}

void CFileViewWnd::StartFlyIcon() {
  LayoutLoadingIndicator();
  if (!m_flyIcon) return;
  m_flyIcon->SetVisible(true);
  ::SetTimer(m_hWnd, kFlyTimer, 50, nullptr);
}

void CFileViewWnd::OnFlyTick() {
  if (!m_flyIcon) {
    ::KillTimer(m_hWnd, kFlyTimer);
    return;
  }
  RECT rc = m_flyIcon->GetPos();
  const int dx = m_laidOut ? 54 : 28, dy = m_laidOut ? 23 : 15;
  int left = rc.left - dx;
  const int top = rc.top - dy;
  if (left < 10) {
    left = 10;
    m_flyIcon->SetVisible(false);
    ::KillTimer(m_hWnd, kFlyTimer);
  }
  PlaceFloat(m_flyIcon, RECT{left, top, left + 48, top + 48});
}
