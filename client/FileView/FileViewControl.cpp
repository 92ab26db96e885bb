// The file-view control: set-up, view chores, rights, the item commands and
// their task bodies, and the window-thread commands (confirmed delete, new
// folder, download-to, public root).
#include "FileViewControl.h"
#include "ShownName.h"

#include <json/json.h>

#include "AppMessages.h"
#include "AppSettings.h"
#include "ErrorText.h"
#include "FormText.h"
#include "FormUI.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "RpcEnvelope.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "ThreadPool/ThreadPoolV2.h"
#include "http/ErrorNo.h"
#include "kernel/FolderBrowser.h"
#include "kernel/MessagePayload.h"
#include "operations/ItemOperations.h"
#include "ui/UIControl.h"
#include "ui/UIManager.h"
#include "ui/UIResource.h"

namespace {

using form_text::Str;

// The cast picks one number constructor of Json::Value; a plain uint64_t could be ambiguous where
// it is a different type from Json::UInt64.
Json::Value Id(uint64_t id) { return Json::Value(static_cast<Json::UInt64>(id)); }

// The largest number of ids that one batch-delete request carries.
constexpr size_t kDeleteChunk = 1000;

// Where the folder chooser of "download to" starts: the folder chosen last
// (process-wide, as both file windows share it).
std::mutex g_lastFolderLock;
// A UTF-8 path, empty until a folder has been chosen in this process. Read and write it only under
// g_lastFolderLock.
std::string g_lastDownloadFolder;

}  // namespace

CFileViewControl::CFileViewControl(CFileViewChannel& channel, Seams seams)
    : m_channel(channel), m_seams(std::move(seams)), m_pool(std::make_unique<CThreadPoolV2>(1)) {}

CFileViewControl::~CFileViewControl() {
  // The flag goes up before anything else: from here on PostTask takes no new work and running
  // tasks that test Stopping() cut themselves short, which keeps the wait in ExitAll brief.
  m_stopping.store(true);
  {
    // A listing waiting for the window to take a page stops waiting.
    std::lock_guard<std::mutex> lock(m_pages->lock);
  }
  // The lock taken and released just before closes a gap: a listing that tests the flag under that
  // lock has either seen it or is already waiting when this call wakes it. Without the lock the
  // wake-up could fall between test and wait, and ExitAll would hang.
  m_pages->taken.notify_all();
  m_pool->ClearTasks();  // not yet started: dropped
  m_pool->ExitAll();     // the running one: waited for
  // The caches are emptied last, when no task is left that could fill them again.
  std::lock_guard<std::mutex> lock(m_cacheLock);
  m_ascCache.clear();
  m_descCache.clear();
}

// ---------------------------------------------------------------- set-up and views

void CFileViewControl::Init(IFileViewUI* iconView, DuiLib::CControlUI* emptyLayout, HWND owner, IFileViewUI* listView) {
  m_iconView = iconView;
  m_emptyLayout = emptyLayout;
  m_owner = owner;
  // Task answers are posted through this copy of the owner, so Init must run before any command.
  // Commands copy it into their tasks instead of reading the member there.
  m_answer = WindowAnswer(owner);
  m_listView = listView;
  // The list view is the current one until SetViewMode picks another.
  m_curView = listView;
  for (IFileViewUI* view : {iconView, listView}) {
    DuiLib::CControlUI* control = view ? view->GetViewControl() : nullptr;
    if (!control) continue;
    // Captures the owner only: the handler may outlive this control.
    control->OnNotify += [owner = m_answer](void* param) {
      auto* msg = static_cast<DuiLib::TNotifyUI*>(param);
      if (msg && msg->sType == L"itemselect") owner.Post(WM_UM_REFRESH_TOOLBAR);
      return true;
    };
  }
}

void CFileViewControl::SetViewMode(int mode) {
  // Mode 0 is the list and mode 1 the icons. Any other value changes neither the mode nor the
  // current view and only brings the visible layout up to date.
  if (mode == 0 || mode == 1) {
    m_viewMode = mode;
    if (IFileViewUI* view = mode == 0 ? m_listView : m_iconView) m_curView = view;
  }
  if (m_curView) ShowCurrentView(m_curView->IsEmpty());
}

void CFileViewControl::ShowCurrentView(bool empty) {
  if (!m_emptyLayout) return;
  // One of three things shows at a time: the empty layout, the list or the icons. Both views are
  // hidden for an empty folder, or they would show along with the empty layout.
  m_emptyLayout->SetVisible(empty);
  auto show = [](IFileViewUI* view, bool visible) {
    if (view && view->GetViewControl()) view->GetViewControl()->SetVisible(visible);
  };
  if (empty) {
    show(m_listView, false);
    show(m_iconView, false);
  } else if (m_viewMode == 0) {
    show(m_listView, true);
    show(m_iconView, false);
  } else {
    show(m_listView, false);
    show(m_iconView, true);
    // Thumbnails are asked for only when the icon view comes into sight, so a folder looked at as
    // a list does not cause these requests from here.
    if (m_iconView) m_iconView->RequestMissingThumbnails();
  }
}

void CFileViewControl::AddItemToViews(const CairnInfoPtr& item, int index) {
  // Both views get the same record at the same index, shown or hidden, so a change of view needs
  // no new listing. RemoveItemFromViews keeps them in step the same way.
  if (m_listView) m_listView->InsertItemAt(item, index);
  if (m_iconView) m_iconView->InsertItemAt(item, index);
}

void CFileViewControl::RemoveItemFromViews(const CairnInfoPtr& item) {
  if (m_listView) m_listView->RemoveItem(item);
  if (m_iconView) m_iconView->RemoveItem(item);
}

int CFileViewControl::SelectItemByXid(uint64_t xid) {
  // Both views, so the item shows selected and in view in either; the one
  // hidden now scrolls to it when it is shown.
  int found = -1;
  // The list view is searched last, so its index is the one returned when both views hold the
  // item. The result is -1 when neither does.
  for (IFileViewUI* view : {m_iconView, m_listView}) {
    if (!view) continue;
    const int n = view->GetItemCount();
    for (int i = 0; i < n; ++i) {
      CairnInfoPtr item = view->GetItemAt(i);
      if (item && item->xid == xid) {
        view->SelectItem(i);
        found = i;
        break;
      }
    }
  }
  return found;
}

// ---------------------------------------------------------------- rights

bool CFileViewControl::IsCompanyRoot(const CairnInfo& item) const {
  // The test for a nonzero root matters before the session knows its company root: the record of a
  // folder being made has both ids 0 and would otherwise pass for the root.
  const uint64_t root = CurrentFileViewSession().companyRoot;
  return item.parent_xid == 0 && root != 0 && item.xid == root;
}

void CFileViewControl::InitItemRights(ItemRights& rights) const {
  const FileViewSession s = CurrentFileViewSession();
  // Fills in only the root ids, not the flags. Call it before GetItemRights or GetSelectionRights,
  // which compare items with these ids and do not fetch them.
  rights.companyRoot = s.companyRoot;
  rights.personalRoot = s.personalRoot;
}

bool CFileViewControl::ItemRightHolds(const CairnInfo& item, int flag, const ItemRights& rights) const {
  const int level = item.role_level;
  const bool folder = item.is_folder == 1;
  const bool company = item.is_share == 1;
  // Whether something may be put into a folder depends on the role recorded for it in the folder
  // role table, not on the record's own role_level. A folder with role_level 4 but no entry in the
  // table gives no right to upload; the company root needs no entry.
  auto mayCreateInside = [&] {
    if (item.parent_xid == 0 && rights.companyRoot != 0 && item.xid == rights.companyRoot) return true;
    int32_t recorded = 0;
    return GetFolderRoleTable().GetRole(item.xid, recorded) && recorded >= 3;
  };
  // The thresholds rise with the harm an action can do: level 1 opens, level 2 also downloads,
  // level 3 also renames, and deleting takes level 4.
  switch (flag) {
    case RIGHT_DELETE:
      return level > 3;
    case RIGHT_UPLOAD:
    case RIGHT_NEW_FOLDER:
      return mayCreateInside();
    case RIGHT_DOWNLOAD: {
      // The space roots are told by their ids, whatever the language.
      const bool root = item.xid != 0 && (item.xid == rights.companyRoot || item.xid == rights.personalRoot);
      return !root && level > 1;
    }
    case RIGHT_OPEN:
      return level > 0;
    case RIGHT_RENAME:
    case RIGHT_EDIT:
      return level > 2;
    case RIGHT_CUT:
      // Personal items can be cut at any level. A company item needs level 3 and must not lie
      // directly under the company root, so the public roots themselves stay where they are.
      if (item.is_share == 0) return true;
      return item.is_share == 1 && item.parent_xid != rights.companyRoot && level >= 3;
    case RIGHT_COPY:
      return !folder && level > 2;
    case RIGHT_ANY:
      return true;
    case RIGHT_SUBSCRIBE:
      return company && folder && item.subscribe == 0;
    case RIGHT_UNSUBSCRIBE:
      return company && folder && item.subscribe != 0;
    case RIGHT_SHARE_MEMBERS:
      return company && folder;
    case RIGHT_LOCK:
      // A locked file keeps this right at any level, since the same command also unlocks; an
      // unlocked one needs level 3.
      return company && !folder && (level >= 3 || item.locked != 0);
    case RIGHT_SHARE_LINK:
      return level > 1;
    case RIGHT_HISTORY:
      return !folder && level > 1;
    default:
      return false;
  }
}

void CFileViewControl::GetItemRights(const CairnInfo& item, ItemRights& rights) const {
  rights.flags.fill(true);
  for (int f = 0; f < RIGHT_COUNT; ++f) rights.flags[f] = ItemRightHolds(item, f, rights);
}

void CFileViewControl::GetSelectionRights(const std::vector<CairnInfoPtr>& items, ItemRights& rights) const {
  // All flags start set and each item can only clear them, so the result is what holds for the
  // whole selection. Files of levels 4 and 2 together may be downloaded but not deleted. An empty
  // selection, or one of null records, leaves every flag set, so callers test for that first.
  rights.flags.fill(true);
  for (const CairnInfoPtr& item : items) {
    if (!item) continue;
    for (int f = 0; f < RIGHT_COUNT; ++f)
      if (rights.flags[f]) rights.flags[f] = ItemRightHolds(*item, f, rights);
  }
}

void CFileViewControl::GetSelectionRights(const std::vector<FileItemInfo>& items, ItemRights& rights) const {
  std::vector<CairnInfoPtr> records;
  records.reserve(items.size());
  for (const FileItemInfo& i : items) records.push_back(i.item);
  GetSelectionRights(records, rights);
}

// ---------------------------------------------------------------- task bodies

void CFileViewControl::PostTask(const wchar_t* name, std::function<void()> fn) {
  // Once the control is being destroyed the task is dropped without a word, and the answer it
  // would have posted does not come.
  if (Stopping()) return;
  m_pool->AsyncRun(name, std::move(fn));
}

RpcResult CFileViewControl::Send(FileViewService service, const std::string& function, const Json::Value& data,
                                 int timeout) {
  // Waits for the channel's answer on the calling thread, so it belongs in a task and not on the
  // window's thread.
  RPC_COMMON_CALL call;
  call.func = function;
  call.m_InputData = data;
  return m_channel.Invoke(service, call.ToJsonString(), timeout);
}

void CFileViewControl::RunItemRequest(const WindowAnswer& owner, const std::string& function, const Json::Value& data,
                                      int timeout, const char* logLabel, std::vector<CairnInfoPtr> items,
                                      const std::function<void(AsyncCallResult&)>& amend) {
  const RpcResult answer = Send(FileViewService::Daemon, function, data, timeout);
  LogTools::LogPrintfTo(COMMON_LOG, "%s%s", logLabel, secret::BodyForLog(answer.text).c_str());
  // The record is built in a fixed order: Parse resets the result fields, then the function and
  // the items are added, and amend comes last so that it sees the finished record. A failed call
  // is posted as well, with its code, so the window learns of every outcome unless the control is
  // stopping.
  auto record = std::make_unique<AsyncCallResult>();
  record->Parse(answer);
  record->function = function;
  record->items = std::move(items);
  if (amend) amend(*record);
  if (!Stopping()) PostAsyncCallResult(owner, WM_UM_ASYNC_CALL_DONE, std::move(record));
}

// ---------------------------------------------------------------- item commands

void CFileViewControl::OnRenameItem(const CairnInfoPtr& item, const std::wstring& newName) {
  if (!item) return;
  LogTools::LogPrintf("重命名网络调用\n");
  // The task works on values taken now, on the calling thread, because the shown record may change
  // before the request is built.
  const CairnInfo copy = *item;
  const WindowAnswer owner = m_answer;
  const std::string name = WideToUtf8(newName);
  // The answer names no item: the item with its new name goes with it.
  auto renamed = std::make_shared<CairnInfo>(*item);
  renamed->name = newName;
  PostTask(L"CFileViewControl::OnRenameItem异步重命名", [this, copy, owner, name, renamed] {
    Json::Value d(Json::objectValue);
    d["xid"] = Id(copy.xid);
    d["is_share"] = copy.is_share == 1;
    d["name"] = name;
    // The amendment refers to the task's own copy of the item. That is valid because
    // RunItemRequest calls it before returning and does not keep it.
    RunItemRequest(owner, "cairn_rename", d, kFileViewCallTimeout, "重命名接口返回：", {renamed},
                   [&copy](AsyncCallResult& r) {
                     if (r.code != 0) return;
                     // The answer carries the new record; the flags the
                     // window shows come from the item it had.
                     if (!r.data.isObject()) r.data = Json::Value(Json::objectValue);
                     r.data["locked"] = copy.locked;
                     r.data["subscribe"] = copy.subscribe;
                   });
  });
}

void CFileViewControl::OnNewFolder(bool inCompanySpace, const CairnInfoPtr& parent, const std::wstring& name) {
  if (!parent) return;
  LogTools::LogPrintf("新建文件夹或根网络调用\n");
  // Only the parent's id goes to the task, and the answer carries no item, since there is no
  // record of the new folder yet.
  const uint64_t parentXid = parent->xid;
  const WindowAnswer owner = m_answer;
  const std::string text = WideToUtf8(name);
  PostTask(L"CFileViewControl::OnNewFolder异步新建文件夹", [this, parentXid, inCompanySpace, owner, text] {
    Json::Value d(Json::objectValue);
    d["xid"] = Id(parentXid);
    d["is_share"] = inCompanySpace;
    d["name"] = text;
    RunItemRequest(owner, "cairn_create_dir", d, kFileViewCallTimeout, "创建共享根接口返回：", {});
  });
}

void CFileViewControl::DeleteItem(const CairnInfoPtr& item) {
  if (!item) return;
  // The copy travels with the answer and tells the window which item the delete was for.
  auto copy = std::make_shared<CairnInfo>(*item);
  const WindowAnswer owner = m_answer;
  PostTask(L"CFileViewControl::DeleteItem异步删除", [this, copy, owner] {
    Json::Value d(Json::objectValue);
    d["xid"] = Id(copy->xid);
    d["is_share"] = copy->is_share == 1;
    RunItemRequest(owner, "cairn_delete", d, kFileViewCallTimeout, "删除接口返回：", {copy});
  });
}

void CFileViewControl::DeleteItems(const std::vector<CairnInfoPtr>& items) {
  const CairnInfoPtr folder = GetCurrentFolder();
  if (!folder) return;
  // The space is taken from the folder shown and applied to the whole batch, so the items must all
  // come from that folder. Without a current folder nothing is sent.
  const bool share = folder->is_share == 1;
  std::vector<CairnInfoPtr> copies;
  copies.reserve(items.size());
  for (const CairnInfoPtr& i : items)
    if (i) copies.push_back(std::make_shared<CairnInfo>(*i));
  const WindowAnswer owner = m_answer;
  PostTask(L"CFileViewControl::DeleteItems异步批量删除", [this, copies, share, owner] {
    // The begin and end messages bracket all chunks, so the window gets one pair for the whole
    // delete, however many answers come between them.
    if (!Stopping()) owner.Post(WM_UM_LIST_LOAD_BEGIN);
    size_t at = 0;
    // Stopping is tested between chunks: those already sent stay as they are and the rest are not
    // requested.
    while (at < copies.size() && !Stopping()) {
      // With 2001 items the chunks are 1000, 999 and 2: when 1001 are left, a full chunk would
      // leave one item over, so this one is cut short by one.
      const size_t left = copies.size() - at;
      // The last chunk never holds a single item.
      const size_t n = left == kDeleteChunk + 1 ? kDeleteChunk - 1 : std::min(left, kDeleteChunk);
      std::vector<CairnInfoPtr> chunk(copies.begin() + static_cast<std::ptrdiff_t>(at),
                                      copies.begin() + static_cast<std::ptrdiff_t>(at + n));
      Json::Value d(Json::objectValue);
      Json::Value& xids = d["xids"] = Json::Value(Json::arrayValue);
      for (const CairnInfoPtr& i : chunk) xids.append(Id(i->xid));
      d["is_share"] = share;
      // The ids were read from the chunk above, so it can now be moved into the answer. Each chunk
      // has an answer of its own, with just its own items.
      RunItemRequest(owner, "cairn_batch_delete", d, kFileViewBatchTimeout, "批量删除接口返回：", std::move(chunk));
      at += n;
    }
    if (!Stopping()) owner.Post(WM_UM_LIST_LOAD_END);
  });
}

void CFileViewControl::subcribe_msg(const CairnInfoPtr& item) {
  PostSubscription(item, L"CFileViewControl::subcribe_msg异步订阅消息", "folder_subscribe", "文件夹订阅接口返回：");
}

void CFileViewControl::unsubscribe_msg(const CairnInfoPtr& item) {
  PostSubscription(item, L"CFileViewControl::unsubscribe_msg异步取消订阅消息", "folder_unsubscribe",
                   "文件夹取消订阅接口返回：");
}

void CFileViewControl::PostSubscription(const CairnInfoPtr& item, const wchar_t* taskName, const char* function,
                                        const char* logLabel) {
  if (!item) return;
  // The record itself goes along, not a copy, so the answer leads back to the object the caller
  // passed. The function name and the label are captured as bare pointers and must be string
  // literals, as both callers pass them.
  const CairnInfoPtr ref = item;
  const WindowAnswer owner = m_answer;
  const std::string token = CurrentFileViewSession().token;
  PostTask(taskName, [this, ref, owner, token, function, logLabel] {
    Json::Value d(Json::objectValue);
    d["xid"] = Id(ref->xid);
    d["token"] = token;
    RunItemRequest(owner, function, d, kFileViewCallTimeout, logLabel, {ref});
  });
}

void CFileViewControl::change_lock_state(const CairnInfoPtr& item) {
  // A lock state other than 0 or 1 is ignored. The direction is settled here, before the task is
  // queued, so a later change to the record cannot turn a lock request into an unlock.
  if (!item || (item->locked != 0 && item->locked != 1)) return;
  const bool lock = item->locked == 0;
  const CairnInfoPtr ref = item;
  const WindowAnswer owner = m_answer;
  const std::string token = CurrentFileViewSession().token;
  PostTask(lock ? L"CFileViewControl::change_lock_state锁定文件" : L"CFileViewControl::change_lock_state解锁文件",
           [this, ref, owner, token, lock] {
             Json::Value d(Json::objectValue);
             d["xid"] = Id(ref->xid);
             d["token"] = token;
             RunItemRequest(owner, lock ? "file_lock" : "file_unlock", d, kFileViewCallTimeout,
                            lock ? "文件锁定接口返回：" : "文件解锁接口返回：", {ref});
           });
}

void CFileViewControl::QueryRootCreateLimit() {
  const WindowAnswer owner = m_answer;
  // The user is read when the query is made, so a change of session before the task runs does not
  // alter whom it asks about.
  const uint64_t user = CurrentFileViewSession().userXid;
  PostTask(L"CFileViewWnd::OnRootLoadFinished异步获取根创建限制信息",
           [this, owner, user] { SendRootCreateLimitInfo(owner, user); });
}

void CFileViewControl::SendRootCreateLimitInfo(const WindowAnswer& owner, uint64_t userXid) {
  Json::Value d(Json::objectValue);
  d["user_xid"] = Id(userXid);
  RunItemRequest(owner, "get_root_create_limit_info", d, kFileViewCallTimeout, "获取共享根创建限制返回数据：", {});
}

// ---------------------------------------------------------------- window-thread commands

int CFileViewControl::Box(const std::wstring& text, int type) {
  const std::wstring caption = Str(L"STR_APPNAME");
  if (m_seams.messageBox) return m_seams.messageBox(text, m_owner, caption, type);
  return ShowMessageBox(text, m_owner, caption, type);
}

void CFileViewControl::OnDeleteSelected() {
  if (!m_curView) return;
  std::vector<FileItemInfo> selected;
  m_curView->GetSelectedItems(selected);
  // The first item names the question, so without its record nothing is asked or deleted.
  if (selected.empty() || !selected.front().item) return;
  const CairnInfo& first = *selected.front().item;
  if (selected.size() == 1) {
    // A single item gets a question worded for a folder or a file and goes through DeleteItem. The
    // delete goes ahead on answer 1 only; any other answer leaves everything in place.
    const wchar_t* id = first.is_folder == 1 ? L"STR_DELET_FOLDER_QU_MSG" : L"STR_DELET_FILE_QU_MSG";
    if (Box(FormatStringW(Str(id).c_str(), ShownName(first.name).c_str()), 33) == 1) DeleteItem(selected.front().item);
    return;
  }
  // Several items are asked about once, with the first name and the count: for three files, the
  // name of the first and 3.
  const std::wstring text = FormatStringW(Str(L"STR_DELET_ITEM_QU_MSG").c_str(), ShownName(first.name).c_str(),
                                          static_cast<int>(selected.size()));
  if (Box(text, 33) != 1) return;
  std::vector<CairnInfoPtr> items;
  for (const FileItemInfo& i : selected) items.push_back(i.item);
  DeleteItems(items);
}

void CFileViewControl::OnNewFolderCommand() {
  const CairnInfoPtr folder = GetCurrentFolder();
  // Directly under the company root a new folder is a public root, which needs the wizard.
  // Elsewhere the view shows a placeholder whose name is typed in place, and the folder is
  // requested when that edit is complete.
  if (folder && IsCompanyRoot(*folder)) {
    OnCreatePublicRoot(L"");
  } else if (m_curView && folder) {
    // An empty folder shows its empty-folder layout instead of the view: the
    // view shows (and is laid out) first, or its name box could not take
    // the focus and what the user types would go nowhere.
    if (m_curView->IsEmpty()) {
      ShowCurrentView(false);
      if (DuiLib::CControlUI* view = m_curView->GetViewControl())
        if (DuiLib::CPaintManagerUI* pm = view->GetManager()) pm->UpdateLayout();
    }
    m_curView->CreateNewFolderItem(folder);
  }
  // Settles the layout once more from what the view holds now: if no placeholder was made in an
  // empty folder, the empty layout returns.
  if (m_curView) ShowCurrentView(m_curView->IsEmpty());
}

bool CFileViewControl::OnDownloadTo(bool toDesktop) {
  // True means that the download was handed on, not that it succeeded; a failure comes later as a
  // message. False means no view or no folder chosen.
  if (!m_curView) return false;
  std::vector<FileItemInfo> files, folders;
  m_curView->GetSelectedFilesAndFolders(files, folders);
  std::string target;
  if (toDesktop) {
    target = WideToUtf8(SysHelp::GetDesktopPath());
  } else {
    win32::BrowseFolderRequest request;
    request.owner = m_owner;
    request.title = WideToUtf8(Str(L"STR_SELECTF_FOLDER_DLG_TITLE"));
    {
      // The lock covers only the read and is released before the chooser opens. Held across the
      // chooser, it would block the other file window for as long as the user takes.
      std::lock_guard<std::mutex> lock(g_lastFolderLock);
      // The folder chosen last, at first the download folder.
      request.startFolder = g_lastDownloadFolder.empty() ? WideToUtf8(GetDownLoadPath()) : g_lastDownloadFolder;
    }
    if (!win32::BrowseForFolder(request, target) || target.empty()) return false;
    std::lock_guard<std::mutex> lock(g_lastFolderLock);
    g_lastDownloadFolder = target;
  }
  // One trailing slash is removed, so "/a/b/" becomes "/a/b", while a lone "/" is kept.
  if (target.size() > 1 && target.back() == '/') target.pop_back();
  std::vector<CairnInfoPtr> fileItems, folderItems;
  for (const FileItemInfo& f : files) fileItems.push_back(std::make_shared<CairnInfo>(*f.item));
  for (const FileItemInfo& f : folders) folderItems.push_back(std::make_shared<CairnInfo>(*f.item));
  const FileViewSession session = CurrentFileViewSession();
  const WindowAnswer owner = m_answer;
  // Waiting starts only after the folder is chosen, so a cancelled chooser has nothing to undo.
  Waiting(true);
  PostTask(L"CFileViewControl::OnDownloadTo异步执行下载到任务", [this, target, fileItems, folderItems, session, owner] {
    std::vector<CairnInfoPtr> refused;
    const int code = DownloadItemsTo(target, fileItems, folderItems, session, &refused, m_channel);
    if (code != 0) ReportRequestFailure(fileItems.empty() ? "downloadFolders" : "downloadFiles", code, refused);
    owner.Post(WM_UM_DOWNLOAD_SENT);
  });
  return true;
}

void CFileViewControl::ReportRequestFailure(const std::string& function, int code,
                                            const std::vector<CairnInfoPtr>& items) {
  if (Stopping()) return;
  // A failed download uses the same record and message as an item request, so the window receives
  // both kinds of failure in one form. The refused items go along with the code.
  auto record = std::make_unique<AsyncCallResult>();
  record->code = code;
  record->function = function;
  record->items = items;
  PostAsyncCallResult(m_answer, WM_UM_ASYNC_CALL_DONE, std::move(record));
}

void CFileViewControl::OnCreatePublicRoot(const std::wstring& initialName,
                                          std::function<void(const CairnInfoPtr&)> then) {
  // Only one wizard is open at a time. A second call brings the open one to the front and drops
  // its own name and its follow-up function.
  if (CFormUI* open = CFormUI::FindFormByName(L"PublicRootFolderCreateWizardDlg")) {
    open->BringToFront();
    return;
  }
  if (!m_seams.publicRootWizard) {
    LogTools::LogPrintf("CFileViewControl::OnCreatePublicRoot: no public-root wizard in this build");
    return;
  }
  // The wizard works on a record of the company root built here from the session, as a folder of
  // the company space with role level 6.
  auto root = std::make_shared<CairnInfo>();
  const FileViewSession session = CurrentFileViewSession();
  root->xid = session.companyRoot;
  root->is_folder = 1;
  root->is_share = 1;
  root->SetRoleLevel(6);
  ShareSettingResult chosen;
  if (!m_seams.publicRootWizard(m_owner, root, initialName, chosen)) return;
  const WindowAnswer owner = m_answer;
  Waiting(true);
  PostTask(L"CFileViewControl::OnCreatePublicRoot异步创建共享根", [this, owner, chosen, session, then] {
    const std::wstring name = Utf8ToWide(chosen.name);
    CreatePulbicRootItem op(name, Utf8ToWide(chosen.description), chosen.selection, session.token);
    auto record = std::make_unique<PublicRootRecord>();
    record->code = static_cast<int>(op.Excute());
    // The follow-up is not called on this thread; it travels in the record for the window to use.
    // When the wizard is cancelled no record is posted and it is not called.
    record->then = then;
    // The ids and times are read from the operation only after it succeeded. On failure the record
    // goes out without a root.
    if (record->code == 0) {
      auto made = std::make_shared<CairnInfo>();
      made->xid = op.xid;
      made->ctime = op.ctime;
      made->mtime = op.mtime;
      made->parent_xid = op.parent_xid;
      made->name = name;
      made->SetRoleLevel(6);
      made->is_folder = 1;
      made->is_share = 1;
      record->root = made;
    }
    if (!Stopping()) PostPublicRoot(owner, std::move(record));
  });
}

CairnInfoPtr CFileViewControl::OnPublicRootMade(const PublicRootRecord& record) {
  // Waiting ends before the box opens, on failure as on success. A code of 0 without a root also
  // counts as a failure, and the follow-up function in the record is left to the caller.
  Waiting(false);
  if (record.code != 0 || !record.root) {
    Box(Str(L"STR_CREATE_PUBLIC_ROOT_FAILED") + ErrorCodeToText(record.code), 64);
    return nullptr;
  }
  return record.root;
}

// ---------------------------------------------------------------- records

void AsyncCallResult::Parse(const std::string& answer) {
  // The fields are reset first, so a reused record keeps nothing old. The code stays -1 when the
  // answer is not a JSON object, or when its code is missing, not a number or too large for an
  // int.
  code = -1;
  httpStatus = 0;
  serverPage = false;
  data = Json::Value();
  Json::Value root;
  if (!rpc_envelope::ReadStrict(answer, root) || !root.isObject()) return;
  const Json::Value& c = root["code"];
  if (!c.isIntegral() || !c.isInt()) return;
  code = c.asInt();
  const Json::Value& status = root["http_status"];
  if (status.isInt() && status.asInt() > 0) httpStatus = status.asInt();
  // An answer counts as a server page only when the flag is a true boolean and the code is
  // Err_Server_Unknown; the flag beside any other code is ignored.
  serverPage = code == Err_Server_Unknown && root["server_page"].isBool() && root["server_page"].asBool();
  if (root.isMember("data")) data.swap(root["data"]);
}

void AsyncCallResult::Parse(const RpcResult& result) {
  kind = result.kind;
  // Text is parsed only if the call was answered. Otherwise the fields get the same values as for
  // an unreadable answer, and kind alone tells the two apart.
  if (result.answered()) return Parse(result.text);
  code = -1;
  httpStatus = 0;
  serverPage = false;
  data = Json::Value();
}

void PostAsyncCallResult(const WindowAnswer& owner, UINT message, std::unique_ptr<AsyncCallResult> record) {
  if (record) owner.Post(message, 0, std::move(record));  // a failed post frees the record
}

// Takes ownership back from the message, so call it once for each message received; a second call
// would take the same record again.
std::unique_ptr<AsyncCallResult> TakeAsyncCallResult(LPARAM lParam) {
  std::unique_ptr<AsyncCallResult> record = TakePayload<AsyncCallResult>(lParam);
  if (record) record->ticket.reset();
  return record;
}

void PostPublicRoot(const WindowAnswer& owner, std::unique_ptr<PublicRootRecord> record) {
  if (record) owner.Post(WM_UM_PUBLIC_ROOT_MADE, 0, std::move(record));
}

std::unique_ptr<PublicRootRecord> TakePublicRoot(LPARAM lParam) { return TakePayload<PublicRootRecord>(lParam); }

void PostSubFiles(const WindowAnswer& owner, std::unique_ptr<std::vector<CairnInfoPtr>> records) {
  if (records) owner.Post(WM_UM_SUB_FILES, 0, std::move(records));
}

std::unique_ptr<std::vector<CairnInfoPtr>> TakeSubFiles(LPARAM lParam) {
  return TakePayload<std::vector<CairnInfoPtr>>(lParam);
}

// The result refers into the data passed in, or to an empty array that lives as long as the
// program. Callers must keep the data alive while they use it and can loop without a null test.
const Json::Value& SearchRecords(const Json::Value& data) {
  static const Json::Value kNone(Json::arrayValue);
  if (data.isArray()) return data;  // the hits themselves
  if (!data.isObject()) return kNone;
  // The two pointers mark the start and end of the key, so 7 is the length of "records" and must
  // change with it.
  const Json::Value* records = data.find("records", "records" + 7);  // the hits inside a page object
  return records && records->isArray() ? *records : kNone;
}
