// The file window's navigation (the space roots, folders, the breadcrumb,
// jumps to an item), its listing pages, sorting, search, the sub-files
// listing, and the answers of the item operations.
#include <json/json.h>
#include <malloc.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "ErrorText.h"
#include "FileViewContainer.h"
#include "FileViewNames.h"
#include "FileViewWnd.h"
#include "FormText.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "NavFolderLinkUI.h"
#include "RpcEnvelope.h"
#include "ShownName.h"
#include "SpaceRoots.h"
#include "StringHelper.h"
#include "kernel/MessagePayload.h"
#include "operations/FolderInfo.h"

namespace {

// A folder of at least this many items is given back to the system when the
// views let it go.
constexpr size_t kTrimAfterItems = 10000;

using form_text::Str;

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::wstring Trim(const std::wstring& s) {
  const wchar_t* blanks = L" \t\r\n\u3000";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The root of a space as the window shows it: its name in the user's language.
CairnInfoPtr SpaceRoot(bool company) {
  auto root = std::make_shared<CairnInfo>();
  root->is_folder = 1;
  if (company)
    FillShareSpaceRootInfo(*root);
  else
    FillPersonalSpaceRootInfo(*root);
  root->name = Str(company ? L"STR_PUBLIC_SPACE" : L"STR_PERSONAL_SPACE");
  return root;
}

}  // namespace

// ---------------------------------------------------------------- helpers

bool CFileViewWnd::SpaceLoading() const {
  intptr_t loading = 0;
  GetGcContainer()->GetNumber(InCompanySpace() ? GC_ID_SHARE_OP_RUNNING : GC_ID_PRIVATE_OP_RUNNING, loading);
  return loading != 0;
}

void CFileViewWnd::ClearViews() {
  size_t dropped = 0;
  for (IFileViewUI* v : {m_listView, m_iconView})
    if (v) {
      dropped = std::max(dropped, static_cast<size_t>(v->GetItemCount()));
      v->RemoveAllItems(true);
    }
  // The records of a large folder go back to the system with it, not only
  // to the heap, where they would stay counted against the program.
  if (dropped >= kTrimAfterItems) ::malloc_trim(0);
}

void CFileViewWnd::RefreshCurrentView() { m_control->SetViewMode(m_control->GetViewMode()); }

void CFileViewWnd::UpdateItemInViews(const CairnInfoPtr& item) {
  for (IFileViewUI* v : {m_listView, m_iconView})
    if (v) v->UpdateItem(item);
}

void CFileViewWnd::AddItemInViews(const CairnInfoPtr& item) {
  for (IFileViewUI* v : {m_listView, m_iconView})
    if (v) v->AddOrUpdateItem(item, false);
}

void CFileViewWnd::PlaceItemInViews(const CairnInfoPtr& item) {
  // Search hits and a sub-files page keep the server's selection and order.
  if (m_listMode != 0) {
    UpdateItemInViews(item);
    return;
  }
  for (IFileViewUI* v : {m_listView, m_iconView})
    if (v) v->PlaceItem(item, m_sortBy, m_order == -1);  // order 1 lists ascending
}

void CFileViewWnd::ShowSortState() {
  // The header draws order 1 (ascending) with its downward mark.
  for (IFileViewUI* v : {m_listView, m_iconView})
    if (v) v->SetSortState(m_sortBy, m_order == 1);
}

void CFileViewWnd::CheckReloginCode(int code) {
  if (code != 2001) return;
  if (HWND main = GetWindowRegistry().Lookup(APP_WND_MAIN_DLG))
    ::PostMessage(main, WM_COMMAND, ID_CMD_SWITCH_ACCOUNT, 0);
}

void CFileViewWnd::ShowFailedListing(const AsyncCallResult& failed) {
  if (auto* tip = m_pm.FindControl(L"emptytip"))
    tip->SetText(failed.serverPage ? Str(L"STR_SERVER_PAGE") : ErrorCodeToText(failed.code, failed.httpStatus));
  RefreshCurrentView();
}

// ---------------------------------------------------------------- breadcrumb

void CFileViewWnd::NavReset() {
  m_navPath.clear();
  if (m_nav) m_nav->Reset();
}

void CFileViewWnd::NavTo(const CairnInfoPtr& folder) {
  if (!folder) return;
  auto at = std::find_if(m_navPath.begin(), m_navPath.end(),
                         [&](const CairnInfoPtr& p) { return p && p->xid == folder->xid; });
  if (at != m_navPath.end()) {
    m_navPath.erase(at + 1, m_navPath.end());
    *at = folder;
  } else {
    m_navPath.push_back(folder);
  }
  if (m_nav) m_nav->ShowFolder(folder);
}

void CFileViewWnd::NavSetPath(const std::vector<CairnInfoPtr>& path) {
  m_navPath = path;
  if (m_nav && m_nav->Text()) m_nav->Text()->SetPath(path);
  SetEnabled(L"navBack", path.size() > 1);
}

// ---------------------------------------------------------------- navigation

void CFileViewWnd::ShowSpaceRoot() {
  // A listing still under way (the first one, asked for before the daemon
  // held the session, say) is left to end: the root listed now would be
  // dropped as a click during a load is, leaving the window without its
  // root and the path bar empty for good. The listing's end brings it.
  m_rootAfterListing = SpaceLoading();
  if (m_rootAfterListing) return;
  if (InCompanySpace())
    GetPublicRootList();
  else
    ShowPersonalRoot();
}

void CFileViewWnd::GetPublicRootList() {
  if (SpaceLoading()) return;
  NavReset();
  const CairnInfoPtr root = SpaceRoot(true);
  m_currentFolder = root;
  m_control->SetCurrentFolder(root);
  NoteFolderShown(root);
  NavTo(root);
  ClearViews();
  RefreshFolderState();
  if (m_sortBy == 2) m_sortBy = 1;  // the root list is never sorted by size
  ShowSortState();
  const WindowAnswer self(m_hWnd);
  const int sortBy = m_sortBy, order = m_order;
  CFileViewControl* control = m_control.get();
  m_control->PostTask(L"CFileViewWnd::GetPublicRootList异步拉取根列表",
                      [control, self, sortBy, order] { control->LoadCompanyRoots(self, sortBy, order); });
}

void CFileViewWnd::ShowPersonalRoot() {
  // Nothing changes while a listing is under way (GetFileList would refuse
  // the root after the path bar had been emptied).
  if (SpaceLoading()) return;
  NavReset();
  GetFileList(SpaceRoot(false));
}

void CFileViewWnd::GetFileList(const CairnInfoPtr& folder) {
  if (!folder) {
    LogTools::LogPrintf("异常，pInfo为空");
    return;
  }
  if (SpaceLoading()) return;
  if (folder->is_folder == 1) GetFolderRoleTable().SetRole(folder->xid, folder->role_level);
  m_currentFolder = folder;
  m_control->SetCurrentFolder(folder);
  NoteFolderShown(folder);
  NavTo(folder);
  m_listMode = 0;
  RefreshFolderState();
  ClearViews();
  const WindowAnswer self(m_hWnd);
  const uint64_t xid = folder->xid;
  const bool company = InCompanySpace();
  const int sortBy = m_sortBy, order = m_order;
  CFileViewControl* control = m_control.get();
  m_control->PostTask(L"CFileViewWnd::GetFileList异步任务", [control, self, xid, company, sortBy, order] {
    control->LoadFolderPages(self, xid, company, sortBy, order);
  });
}

void CFileViewWnd::_GoIntoFolder(const CairnInfoPtr& folder) {
  if (!folder) {
    LogTools::LogPrintf("异常，fileInfo为空");
    return;
  }
  LogTools::LogPrintf("CFileViewWnd::_GoIntoFolder进入");
  NavTo(folder);
  if (folder->parent_xid != 0 || !InCompanySpace())
    GetFileList(folder);
  else
    GetPublicRootList();
  LogTools::LogPrintf("CFileViewWnd::_GoIntoFolder退出");
}

void CFileViewWnd::NavItemClicked(const CairnInfoPtr& folder) {
  if (SpaceLoading()) {
    LogTools::LogPrintf("列表正在加载,导航事件退出");
    return;
  }
  _GoIntoFolder(folder);
}

void CFileViewWnd::OnFileViewClick(const CairnInfoPtr& item) {
  if (!item) return;
  if (item->xid == 0) {
    LogTools::LogPrintf("阻止新建文件夹进入子目录");
    return;
  }
  if (item->is_folder == 1)
    GetFileList(item);
  else
    OpenItem(item);
}

void CFileViewWnd::OnFolderPage(std::unique_ptr<AsyncCallResult> page) {
  if (!page) return;
  m_listMode = 0;
  SetSearchHeader(false);
  if (page->code != 0) {
    CheckReloginCode(page->code);
    ShowFailedListing(*page);
    return;
  }
  if (page->data.isArray()) {
    for (const Json::Value& entry : page->data) {
      auto item = std::make_shared<CairnInfo>();
      if (!ReadCairnInfo(entry, *item)) {
        LogTools::LogPrintf("CFileViewWnd: an entry of a folder page is no item, left out");
        continue;
      }
      if (item->status == 0) AddItemInViews(item);
    }
  }
  RefreshCurrentView();
  ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
  SelectItems();
}

void CFileViewWnd::SelectItems() {
  LogTools::LogPrintf("CFileViewWnd::SelectItems开始");
  // SelectItemByXid selects in both views and scrolls the item into view.
  for (uint64_t xid : m_pendingSelection) m_control->SelectItemByXid(xid);
  m_pendingSelection.clear();
  LogTools::LogPrintf("CFileViewWnd::SelectItems结束");
}

// ---------------------------------------------------------------- sorting

void CFileViewWnd::OnHeaderClick(const std::wstring& headerName) {
  const std::wstring name = Lower(headerName);
  if (name == L"header_checkbox") {
    if (IFileViewUI* view = m_control->GetCurrentView()) view->ToggleCheckAll();
    return;
  }
  const int before = m_sortBy;
  if (name == L"header_filename") {
    m_sortBy = 1;
  } else if (name == L"header_filesize") {
    if (m_currentFolder && m_control->IsCompanyRoot(*m_currentFolder)) return;
    m_sortBy = 2;
  } else if (name == L"header_time") {
    m_sortBy = 3;
  }
  m_order = m_sortBy == before ? -m_order : 1;
  ShowSortState();
  if (m_listMode == 0) {
    if (m_currentFolder) _GoIntoFolder(m_currentFolder);
  } else if (m_listMode == 1) {
    ShowSubFiles();
  } else {
    DoSearch();
  }
  GetGcContainer()->SetNumber(GC_ID_SORT_BY, m_sortBy);
  GetGcContainer()->SetNumber(GC_ID_SORT_ORDER, m_order);
}

void CFileViewWnd::ApplySort(int sortBy) {
  if (sortBy < 1 || sortBy > 3) return;
  m_sortBy = sortBy;
  ShowSortState();
  if (m_listMode == 2)
    DoSearch();
  else if (m_listMode == 0 && m_currentFolder)
    _GoIntoFolder(m_currentFolder);
}

// ---------------------------------------------------------------- search

void CFileViewWnd::OnBtnSearch() { DoSearch(); }

void CFileViewWnd::DoSearch() {
  if (!m_searchInput) return;
  const std::wstring text = Trim(m_searchInput->GetText());
  if (text.empty()) return;
  do_global_search(text);
  m_searchInput->SetFocus();
}

void CFileViewWnd::do_global_search(const std::wstring& keyword) {
  ClearViews();
  const WindowAnswer self(m_hWnd);
  const bool company = InCompanySpace();
  const int sortBy = m_sortBy, order = m_order;
  CFileViewControl* control = m_control.get();
  m_control->PostTask(
      L"CFileViewWnd::do_global_search异步全文搜索任务",
      [control, self, keyword, company, sortBy, order] { control->SearchAll(self, keyword, company, sortBy, order); });
}

void CFileViewWnd::OnSearchPage(const AsyncCallResult& page) {
  if (page.code != 0) {
    CheckReloginCode(page.code);
    ShowFailedListing(page);
    return;
  }
  m_listMode = 2;
  std::vector<CairnInfoPtr> hits;
  for (const Json::Value& entry : SearchRecords(page.data)) {
    auto item = std::make_shared<CairnInfo>();
    if (!ReadCairnInfo(entry, *item)) continue;
    if (item->status != 0 || item->role_level == 0 || item->role_level == -1) continue;
    hits.push_back(std::move(item));
  }
  m_control->ShowSearchResult(hits, m_searchInput ? m_searchInput->GetText() : std::wstring());
  SetEnabled(L"navBack", false);
  if (auto* title = m_pm.FindControl(L"navSearchResultText"))
    title->SetText(Str(InCompanySpace() ? L"STR_PUBLIC_SPACE" : L"STR_PERSONAL_SPACE") + L"/" +
                   Str(L"STR_SEARCH_RESULT"));
  SetSearchHeader(true);
  RefreshFolderState();
}

void CFileViewWnd::OnValueChangedInSearchInputEdit() {
  if (!m_searchInput || !m_searchInput->GetText().empty() || m_listMode != 2) return;
  LogTools::LogPrintf("搜索框清空事件进入");
  if (m_currentFolder) _GoIntoFolder(m_currentFolder);
  SetSearchHeader(false);
  LogTools::LogPrintf("搜索框清空事件退出");
}

// ---------------------------------------------------------------- sub files

void CFileViewWnd::ShowSubFiles() {
  if (m_control->m_onSubFilesMode) m_control->m_onSubFilesMode(true);
  if (m_control->m_onSubFilesPaging) m_control->m_onSubFilesPaging(0, 0, 0, 0);
  if (m_control->m_onSubFilesStart) m_control->m_onSubFilesStart();
  if (!m_currentFolder) return;
  m_control->ForgetSubFilePages(m_currentFolder->xid);
  m_listMode = 1;
  OnShowSubFiles(0, m_sortBy, m_order, m_currentFolder);
  RefreshFolderState();
}

void CFileViewWnd::OnShowSubFiles(int page, int sortBy, int order, const CairnInfoPtr& folder) {
  const CairnInfoPtr target = folder ? folder : m_currentFolder;
  const WindowAnswer self(m_hWnd);
  CFileViewControl* control = m_control.get();
  m_control->PostTask(L"CFileViewWnd::OnShowSubFiles异步获取子文件任务", [control, self, target, page, sortBy, order] {
    self.Post(WM_UM_LIST_LOAD_BEGIN);
    control->LoadSubFilePage(target, page, sortBy, order);
    self.Post(WM_UM_LIST_LOAD_END);
  });
}

void CFileViewWnd::OnSubFilesPage(std::unique_ptr<std::vector<CairnInfoPtr>> items) {
  if (!items) return;
  m_listMode = 1;
  ClearViews();
  SetSearchHeader(false);
  for (const CairnInfoPtr& item : *items)
    for (IFileViewUI* v : {m_listView, m_iconView})
      if (v && item) v->AddOrUpdateItem(item, true);
  RefreshCurrentView();
  if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
    ::PostMessage(explorer, WM_UM_SUB_FILE_COUNT, static_cast<WPARAM>(items->size()), 0);
  ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
}

// ---------------------------------------------------------------- jumps

void CFileViewWnd::OnViewItemInFileView(const CairnInfoPtr& item) {
  if (SpaceLoading()) {
    LogTools::LogPrintf("列表正在加载,无法跳转");
    return;
  }
  QueueJump(item, false);
}

void CFileViewWnd::OnViewSelectItemInFileView(const CairnInfoPtr& item) {
  if (SpaceLoading()) {
    LogTools::LogPrintf("Ex列表正在加载,无法跳转");
    return;
  }
  QueueJump(item, true);
}

void CFileViewWnd::QueueJump(const CairnInfoPtr& item, bool select) {
  if (!item) return;
  const WindowAnswer self(m_hWnd);
  const bool company = InCompanySpace();
  const std::string token = CurrentFileViewSession().token;
  // The root of the space, as the window thread knows the session.
  const CairnInfoPtr root = SpaceRoot(company);
  const CairnInfo copy = *item;
  const char* ex = select ? "Ex" : "";
  m_control->PostTask(
      select ? L"CFileViewWnd::_FillAncestorInfoEx异步获取祖先信息"
             : L"CFileViewWnd::_FillAncestorInfo异步获取祖先信息",
      [self, company, token, root, copy, select, ex] {
        auto record = std::make_unique<FolderJumpRecord>();
        record->item = std::make_shared<CairnInfo>(copy);
        // A jump to an item the server cannot describe has nowhere to go.
        const int own = FetchItemInfo(*record->item, token);
        if (own != 0) {
          LogTools::LogPrintf(
              "%s%s", select ? "填充FileInfoEx失败:" : "填充FileInfo失败:", WideToUtf8(ErrorCodeToText(own)).c_str());
          return;
        }
        record->ancestors.push_back(root);
        ErrorNo result = Err_None;
        CFileAncestorInfoFetch fetch(copy.xid, token);
        const std::string answer = fetch.GetInfo(result);
        Json::Value parsed;
        if (result != Err_None || !rpc_envelope::ReadStrict(answer, parsed) || !parsed["data"].isArray()) {
          const int code = result != Err_None ? static_cast<int>(result) : -1;
          LogTools::LogPrintf("%s%s", select ? "跳转失败，Ex获取祖先接口失败:" : "跳转失败，获取祖先接口失败:",
                              WideToUtf8(ErrorCodeToText(code)).c_str());
          return;
        }
        const Json::Value& chain = parsed["data"];
        // The chain runs from the item up to the root: the first and the last
        // are left out, the rest reversed runs from the root down.
        for (int i = static_cast<int>(chain.size()) - 2; i >= 1; --i) {
          auto folder = std::make_shared<CairnInfo>();
          if (!ReadCairnInfo(chain[i], *folder)) {
            LogTools::LogPrintf("跳转失败，祖先记录无法读取%s", ex);
            return;
          }
          folder->is_folder = 1;
          folder->is_share = company ? 1 : 0;
          record->ancestors.push_back(folder);
        }
        for (size_t i = 1; i < record->ancestors.size(); ++i) {
          const int code = FetchItemInfo(*record->ancestors[i], token);
          if (code != 0) {
            LogTools::LogPrintf("%s%s", select ? "填充FileInfoEx失败:" : "填充FileInfo失败:",
                                WideToUtf8(ErrorCodeToText(code)).c_str());
            return;
          }
        }
        self.Post(select ? WM_UM_VIEW_AND_SELECT_READY : WM_UM_VIEW_ITEM_READY, 0, std::move(record));
      });
}

void CFileViewWnd::OnJumpReady(std::unique_ptr<FolderJumpRecord> record, bool select) {
  if (!record || !record->item) return;
  if (!select) {
    NavSetPath(record->ancestors);
    if (record->item->is_folder == 1)
      _GoIntoFolder(record->item);
    else if (!record->ancestors.empty())
      _GoIntoFolder(record->ancestors.back());
    return;
  }
  if (record->ancestors.empty()) {
    LogTools::LogPrintf("异步跳转到网盘目录Ex事件退出,祖先列表值小于等于0");
    return;
  }
  if (InCompanySpace())
    if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER)) ::PostMessage(explorer, WM_UM_SELECT_SPACE, 1, 0);
  m_pendingSelection = {record->item->xid};
  NavSetPath(record->ancestors);
  _GoIntoFolder(record->ancestors.back());
}

// ---------------------------------------------------------------- answers

void CFileViewWnd::OnItemArrived(const CairnInfoPtr& item) {
  if (!item || !m_currentFolder || item->parent_xid != m_currentFolder->xid) return;
  // The notice tells what the transfer recorded, which may be an older
  // version's time (or none) when the name was taken: the row shows what
  // the server holds.
  DescribeFromServer(item, true);
}

bool CFileViewWnd::Shows(uint64_t xid) {
  if (!m_listView || xid == 0) return false;
  for (int i = 0; i < m_listView->GetItemCount(); ++i)
    if (CairnInfoPtr item = m_listView->GetItemAt(i); item && item->xid == xid) return true;
  return false;
}

void CFileViewWnd::DescribeFromServer(const CairnInfoPtr& item, bool arrived) {
  if (!item || item->xid == 0) return;
  const WindowAnswer self(m_hWnd);
  const std::string token = CurrentFileViewSession().token;
  const CairnInfo told = *item;
  m_control->PostTask(L"CFileViewWnd::DescribeFromServer异步获取条目信息", [self, token, told, arrived] {
    auto record = std::make_unique<ItemDescribedRecord>();
    record->told = std::make_shared<CairnInfo>(told);
    record->arrived = arrived;
    ErrorNo result = Err_None;
    const std::string answer = CFileInfoFetch(told.xid, token).GetInfo(result);
    Json::Value parsed;
    auto server = std::make_shared<CairnInfo>(told);
    if (result == Err_None && rpc_envelope::ReadStrict(answer, parsed) && parsed.isObject() &&
        ReadCairnInfo(parsed["data"], *server) && server->xid == told.xid)
      record->server = server;
    else
      LogTools::LogPrintf("CFileViewWnd: the server did not describe item %llu (%d)",
                          static_cast<unsigned long long>(told.xid), static_cast<int>(result));
    self.Post(WM_UM_ITEM_DESCRIBED, 0, std::move(record));
  });
}

void CFileViewWnd::OnItemDescribed(std::unique_ptr<ItemDescribedRecord> record) {
  if (!record || !record->told) return;
  CairnInfoPtr item = record->server;
  if (!item) {
    // Without the server's word the sender's record serves, unless it
    // names no time (a row dated 1970 would be no answer at all).
    if (record->arrived && record->told->mtime == 0) return;
    item = record->told;
  }
  if (!record->arrived) {
    if (Shows(item->xid)) PlaceItemInViews(item);
    return;
  }
  if (!m_currentFolder || item->parent_xid != m_currentFolder->xid || item->status != 0) return;
  item->SetRoleLevel(m_currentFolder->role_level);
  if (auto over = m_uploadOver.find(item->xid); over != m_uploadOver.end()) {
    if (record->server && item->file_version == over->second) {
      m_unchangedUploads.push_back(item->name);
      ::SetTimer(m_hWnd, kUnchangedTimer, kUnchangedDelayMs, nullptr);
    }
    m_uploadOver.erase(over);
  }
  if (m_listMode == 0) {
    PlaceItemInViews(item);
    RefreshCurrentView();
    ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
  }
}

void CFileViewWnd::ShowUnchangedUploads() {
  if (m_unchangedUploads.empty()) return;
  std::wstring names;
  constexpr size_t kNamed = 5;
  for (size_t i = 0; i < m_unchangedUploads.size() && i < kNamed; ++i)
    names += (i == 0 ? L"\u201c" : L"\u201d, \u201c") + m_unchangedUploads[i];
  names += L"\u201d";
  if (m_unchangedUploads.size() > kNamed) names += L" \u2026";
  m_unchangedUploads.clear();
  Box(FormatStringW(Str(L"STR_FV_UPLOAD_UNCHANGED").c_str(), names.c_str()), 64);
}

void CFileViewWnd::OnRootListLoaded() {
  intptr_t ending = 0;
  if (GetGcContainer()->GetNumber(GC_ID_SESSION_CLOSED, ending) && ending == 1) return;
  m_control->QueryRootCreateLimit();
}

// The answers the window acts on, one handler each; an answer of any other
// name is left alone (a refused transfer aside, below).
const std::unordered_map<std::string_view, CFileViewWnd::AnswerHandler>& CFileViewWnd::AnswerHandlers() {
  static const std::unordered_map<std::string_view, AnswerHandler> handlers = {
      {"cairn_delete", &CFileViewWnd::OnDeleteAnswer},
      {"cairn_batch_delete", &CFileViewWnd::OnBatchDeleteAnswer},
      {"cairn_rename", &CFileViewWnd::OnRenameAnswer},
      {"cairn_create_dir", &CFileViewWnd::OnCreateDirAnswer},
      {"cairn_create_public_root", &CFileViewWnd::OnCreatePublicRootAnswer},
      {"folder_subscribe", &CFileViewWnd::OnSubscribeAnswer},
      {"folder_unsubscribe", &CFileViewWnd::OnUnsubscribeAnswer},
      {"file_lock", &CFileViewWnd::OnLockAnswer},
      {"file_unlock", &CFileViewWnd::OnUnlockAnswer},
      {"cairn_copy", &CFileViewWnd::OnCopyAnswer},
      {"cairn_move", &CFileViewWnd::OnMoveAnswer},
      {"cairn_batch_copy", &CFileViewWnd::OnBatchCopyAnswer},
      {"cairn_batch_move", &CFileViewWnd::OnBatchMoveAnswer},
      {"gloabal_content_search", &CFileViewWnd::OnSearchAnswer},
      {"get_root_create_limit_info", &CFileViewWnd::OnRootCreateLimitAnswer},
  };
  return handlers;
}

void CFileViewWnd::AsyncCallComplete(std::unique_ptr<AsyncCallResult> result) {
  if (!result) return;
  const std::string& name = result->function;
  LogTools::LogPrintf("CFileViewWnd::AsyncCallComplete开始");
  LogTools::LogPrintf("CFileViewWnd::AsyncCallComplete FunNameCode:%s", name.c_str());
  // A call that brought no answer keeps its -1; what became of it goes to
  // the log, so that a service that is not there reads apart from one that
  // did not answer in time.
  if (result->CallFailed())
    LogTools::LogPrintf("CFileViewWnd: %s 调用失败 code=%d (%s)", name.c_str(), result->code,
                        RpcKindName(result->kind));
  const auto& handlers = AnswerHandlers();
  const auto handler = handlers.find(name);
  if (handler != handlers.end())
    (this->*handler->second)(*result);
  else if (result->code != 0 && (name.rfind("download", 0) == 0 || name.rfind("upload", 0) == 0))
    OnTransferRefused(*result);
  LogTools::LogPrintf("CFileViewWnd::AsyncCallComplete结束");
}

void CFileViewWnd::ReloadCurrentFolder() {
  if (m_currentFolder) _GoIntoFolder(m_currentFolder);
}

// A copy of the item that came with the request, so that the views get a
// record of their own.
CairnInfoPtr CFileViewWnd::AttachedItem(const AsyncCallResult& result) {
  return result.items.empty() || !result.items.front() ? nullptr : std::make_shared<CairnInfo>(*result.items.front());
}

// An item that lands in the folder shown gets the folder's rights.
void CFileViewWnd::AddIfInCurrentFolder(const CairnInfoPtr& item) {
  if (!item || !m_currentFolder || item->parent_xid != m_currentFolder->xid) return;
  item->SetRoleLevel(m_currentFolder->role_level);
  PlaceItemInViews(item);
}

void CFileViewWnd::OnDeleteAnswer(const AsyncCallResult& result) {
  // The answer carries the item that was deleted: that one goes, whatever
  // is selected now.
  const CairnInfoPtr gone = AttachedItem(result);
  if (result.code == 0 && gone) {
    m_control->RemoveItemFromViews(gone);
    RefreshCurrentView();
    ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
  } else {
    if (result.code != 0) CheckReloginCode(result.code);
    ReloadCurrentFolder();
  }
}

void CFileViewWnd::OnBatchDeleteAnswer(const AsyncCallResult& result) {
  if (result.code != 0) CheckReloginCode(result.code);
  ReloadCurrentFolder();
}

void CFileViewWnd::OnRenameAnswer(const AsyncCallResult& result) {
  // The server's data may be the whole item; otherwise (its new operation
  // version only) the renamed item that came with the answer is shown.
  CairnInfoPtr item = std::make_shared<CairnInfo>();
  const Json::Value& d = result.data;
  const bool whole = d.isObject() && d["xid"].isUInt64() && d["xid"].asUInt64() != 0;
  if (!whole || !ReadCairnInfo(d, *item)) {
    item = AttachedItem(result);
    if (item && d.isObject()) {
      if (d["op_version"].isUInt64()) item->op_version = d["op_version"].asUInt64();
      if (d["locked"].isInt()) item->locked = d["locked"].asInt();
      if (d["subscribe"].isInt()) item->subscribe = d["subscribe"].asInt();
    }
  }
  if (result.code == 0 && item) {
    PlaceItemInViews(item);
    ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
  } else {
    CheckReloginCode(result.code);
    ReloadCurrentFolder();
  }
}

void CFileViewWnd::OnCreateDirAnswer(const AsyncCallResult& result) {
  const Json::Value& d = result.data;
  if (result.code != 0 || !d.isObject() || !d["new_xid"].isUInt64()) {
    CheckReloginCode(result.code);
    ReloadCurrentFolder();
    return;
  }
  auto folder = std::make_shared<CairnInfo>();
  folder->is_folder = 1;
  folder->xid = d["new_xid"].asUInt64();
  folder->mtime = d["mod_time"].isUInt64() ? d["mod_time"].asUInt64() : 0;
  folder->parent_xid = d["p_xid"].isUInt64() ? d["p_xid"].asUInt64() : 0;
  folder->is_share =
      d["is_share"].isBool() ? (d["is_share"].asBool() ? 1 : 0) : (d["is_share"].isInt() ? d["is_share"].asInt() : 0);
  folder->name = d["name"].isString() ? Utf8ToWide(d["name"].asString()) : std::wstring();
  // The maker of a folder has the rights of the folder it was made in.
  if (m_currentFolder && folder->parent_xid == m_currentFolder->xid) folder->SetRoleLevel(m_currentFolder->role_level);
  PlaceItemInViews(folder);
  // The folder the user has just named stays selected, now in its place
  // and in sight; the tool bar and the explorer's count follow it.
  if (IFileViewUI* view = m_control->GetCurrentView()) {
    std::vector<FileItemInfo> selected;
    view->GetSelectedItems(selected);
    if (selected.size() == 1 && selected.front().item == folder)
      for (int i = 0; i < view->GetItemCount(); ++i)
        if (view->GetItemAt(i) == folder) view->SelectItem(i);
  }
  RefreshCurrentView();
  ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
}

void CFileViewWnd::OnCreatePublicRootAnswer(const AsyncCallResult& result) {
  if (result.code != 0) CheckReloginCode(result.code);
}

// A subscription or lock answer: on success `mark` sets the item's flag and
// the views show it.
void CFileViewWnd::OnItemFlagAnswer(const AsyncCallResult& result, void (*mark)(CairnInfo&)) {
  const CairnInfoPtr item = AttachedItem(result);
  if (result.code == 0 && item) {
    mark(*item);
    UpdateItemInViews(item);
    ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
  } else {
    CheckReloginCode(result.code);
  }
}

void CFileViewWnd::OnSubscribeAnswer(const AsyncCallResult& result) {
  OnItemFlagAnswer(result, [](CairnInfo& item) { item.subscribe = 1; });
}

void CFileViewWnd::OnUnsubscribeAnswer(const AsyncCallResult& result) {
  OnItemFlagAnswer(result, [](CairnInfo& item) { item.subscribe = 0; });
}

void CFileViewWnd::OnLockAnswer(const AsyncCallResult& result) {
  OnItemFlagAnswer(result, [](CairnInfo& item) { item.locked = 1; });
}

void CFileViewWnd::OnUnlockAnswer(const AsyncCallResult& result) {
  OnItemFlagAnswer(result, [](CairnInfo& item) { item.locked = 0; });
}

// A single copy or move: the new item, read from the answer (a move's is
// the item that was moved), joins the folder shown when it landed there.
void CFileViewWnd::OnCopyOrMoveAnswer(const AsyncCallResult& result, bool move) {
  if (result.code != 0) {
    CheckReloginCode(result.code);
    return;
  }
  CairnInfoPtr item = move ? AttachedItem(result) : nullptr;
  if (!item) {
    item = std::make_shared<CairnInfo>();
    if (!ReadCairnInfo(result.data, *item) || item->xid == 0) item.reset();
  }
  // Keeperd answers a copy without the new item: the folder is listed
  // again so that the copy shows.
  if (item) {
    AddIfInCurrentFolder(item);
    RefreshCurrentView();
  } else {
    ReloadCurrentFolder();
  }
}

void CFileViewWnd::OnCopyAnswer(const AsyncCallResult& result) { OnCopyOrMoveAnswer(result, false); }

void CFileViewWnd::OnMoveAnswer(const AsyncCallResult& result) { OnCopyOrMoveAnswer(result, true); }

// One page of a batch copy or move: its new items join the folder shown.
void CFileViewWnd::OnBatchCopyOrMoveAnswer(const AsyncCallResult& result, bool copy) {
  const int code = result.code;
  if (code == 0 && result.data.isArray()) {
    for (const Json::Value& entry : result.data) {
      auto item = std::make_shared<CairnInfo>();
      if (ReadCairnInfo(entry, *item)) AddIfInCurrentFolder(item);
    }
    RefreshCurrentView();
  }
  CheckReloginCode(code);
  // The last answer of a batch carries the batch's overall code.
  if (result.hasBatchCode && result.batchCode != 0) CheckReloginCode(result.batchCode);
  // A batch copy answered without the new items: listed again at its end.
  if (copy && result.hasBatchCode && code == 0 && !result.data.isArray()) ReloadCurrentFolder();
}

void CFileViewWnd::OnBatchCopyAnswer(const AsyncCallResult& result) { OnBatchCopyOrMoveAnswer(result, true); }

void CFileViewWnd::OnBatchMoveAnswer(const AsyncCallResult& result) { OnBatchCopyOrMoveAnswer(result, false); }

void CFileViewWnd::OnSearchAnswer(const AsyncCallResult& result) { OnSearchPage(result); }

void CFileViewWnd::OnRootCreateLimitAnswer(const AsyncCallResult& result) {
  if (result.code != 0) {
    CheckReloginCode(result.code);
    return;
  }
  const bool enable = result.data["enable"].isBool() && result.data["enable"].asBool();
  GetGcContainer()->SetNumber(GC_ID_ROOT_CREATE_ALLOWED, enable ? 1 : 0);
  SetEnabled(L"btn_newfolder", enable);
  SetEnabled(L"btn_upload", enable);
  LogTools::LogPrintf("获取允许共享根创建的限制信息完毕，允许状态:%d", enable ? 1 : 0);
}

// A transfer the transfer service did not take: the user is told, the item
// names where a name was the reason.
void CFileViewWnd::OnTransferRefused(const AsyncCallResult& result) {
  const int code = result.code;
  CheckReloginCode(code);
  if (code == kUnsafeItemName && !result.items.empty() && result.items.front())
    Box(FormatStringW(Str(L"STR_FV_UNSAFE_NAME").c_str(), ShownName(result.items.front()->name).c_str()), 48);
  else if (code != 2001)
    Box(Str(L"STR_FV_TRANSFER_FAILED") + ErrorCodeToText(code), 48);
}
