#pragma once
// CFileViewControl: the non-visual controller behind one file window (the
// personal or the company space). It knows the folder being shown, the two
// views and which one is current, runs the window's item operations,
// listings, searches and transfer requests as named tasks on its own pool,
// and computes the rights that decide which commands are offered.
//
// Threads
//  - Every public method runs on the window thread, except the request loops
//    (LoadFolderPages, LoadCompanyRoots, SearchAll, LoadSubFilePage,
//    GetSubItems, SendRootCreateLimitInfo), which the window queues on the
//    control's pool through PostTask and which run there.
//  - The pool has exactly one thread: the tasks of one window run strictly in
//    the order they were queued, each sending its request and waiting for
//    the answer before the next starts. The two file windows have their own
//    controls, so their tasks may overlap.
//  - A task holds copies of what it needs (item records, the owner window,
//    texts, the session values taken when the command was given), never the
//    caller's objects, and reaches the window only by posting a message
//    (AppMessages.h) whose heap record the window takes over
//    (TakeAsyncCallResult, TakeSubFiles). Nothing is posted after the
//    control began to go.
//  - Destruction drops the tasks not yet started, asks a running listing to
//    stop after its current request, and waits for it.
//
// Answers: every item operation posts WM_UM_ASYNC_CALL_DONE with the answer
// (code -1 when the service gave none); listings post one message per page
// between WM_UM_LIST_LOAD_BEGIN and WM_UM_LIST_LOAD_END. Transfer and edit
// requests post nothing when the service took them; when an item's name
// cannot become a local file name, or the service refused the request, they
// post WM_UM_ASYNC_CALL_DONE with the request's name, the code and the items.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "AsyncCallResult.h"
#include "CairnInfo.h"
#include "FileViewServices.h"
#include "FileViewSession.h"
#include "FileViewUI.h"
#include "kernel/MessagePayload.h"

class CThreadPoolV2;
namespace DuiLib {
class CControlUI;
}

// The rights record: which commands an item (or every item of a selection)
// allows, and the two space roots it was computed against.
enum ItemRight : int {
  RIGHT_DELETE = 0,          // level above 3
  RIGHT_UPLOAD = 1,          // create inside: the company root, or a folder recorded with level 3 or more
  RIGHT_DOWNLOAD = 2,        // not a space root, level above 1
  RIGHT_OPEN = 3,            // level above 0
  RIGHT_NEW_FOLDER = 4,      // as RIGHT_UPLOAD
  RIGHT_RENAME = 5,          // level above 2
  RIGHT_EDIT = 6,            // level above 2 (no command reads it)
  RIGHT_CUT = 7,             // personal items; company items below a public root with level 3 or more
  RIGHT_COPY = 8,            // files with level above 2
  RIGHT_ANY = 9,             // always (no command reads it)
  RIGHT_SUBSCRIBE = 10,      // company folders not subscribed
  RIGHT_UNSUBSCRIBE = 11,    // company folders subscribed
  RIGHT_SHARE_MEMBERS = 12,  // company folders
  RIGHT_LOCK = 13,           // company files with level 3 or more, or locked
  RIGHT_SHARE_LINK = 14,     // level above 1
  RIGHT_HISTORY = 15,        // files with level above 1
  RIGHT_COUNT = 16,
};

struct ItemRights {
  std::array<bool, RIGHT_COUNT> flags{};
  uint64_t companyRoot = 0;   // the session's share_home
  uint64_t personalRoot = 0;  // the session's private_home

  bool Has(ItemRight right) const { return flags[right]; }
};

// What the public-root wizard hands back (texts UTF-8; `selection` the
// members and their roles as the server takes them).
struct ShareSettingResult {
  std::string name;
  std::string description;
  Json::Value selection;
};

// A page of the sub-files listing as the control caches it: the cursors of
// the requests that produced its records, and the cursor that starts the
// page after it (empty when the listing ended there).
struct SubFilePageCursors {
  std::set<std::string> cursors;
  std::string next;
};

class CFileViewControl {
 public:
  // What the control asks of the user and of other windows; each has a
  // default that shows the program's own dialogs.
  struct Seams {
    // The message box (text, owner, caption, type) -> the button (1 OK).
    std::function<int(const std::wstring&, HWND, const std::wstring&, int)> messageBox;
    // The public-root wizard, modal over `owner` for the company root; true
    // with the result when the user confirmed. Without one no root is made.
    std::function<bool(HWND owner, const CairnInfoPtr& companyRoot, const std::wstring& initialName,
                       ShareSettingResult& result)>
        publicRootWizard;
    // The clock that paces batch pastes and the wait on it; the steady
    // clock and a sleep when empty (a test moves its own time instead).
    std::function<std::chrono::steady_clock::time_point()> pasteClock;
    std::function<void(std::chrono::steady_clock::duration)> pasteWait;
    // A request the user waits for runs (true) or answered (false): the
    // window shows that it waits.
    std::function<void(bool)> waiting;
  };

  explicit CFileViewControl(CFileViewChannel& channel = DefaultFileViewChannel(), Seams seams = Seams());
  ~CFileViewControl();
  CFileViewControl(const CFileViewControl&) = delete;
  CFileViewControl& operator=(const CFileViewControl&) = delete;

  // ---- set-up and view chores -------------------------------------------
  // Keeps the views, the empty-folder layout (may be null) and the owner;
  // the list view becomes current; "itemselect" of either view posts
  // WM_UM_REFRESH_TOOLBAR to the owner.
  void Init(IFileViewUI* iconView, DuiLib::CControlUI* emptyLayout, HWND owner, IFileViewUI* listView);
  // 0 list, 1 icon (any other value keeps the current view); then shows the
  // current view or the empty-folder layout.
  void SetViewMode(int mode);
  int GetViewMode() const { return m_viewMode; }
  IFileViewUI* GetCurrentView() const { return m_curView; }
  // Shows the empty-folder layout exactly when `empty`, else the current
  // view; the icon view then asks for its missing thumbnails. Without an
  // empty-folder layout nothing changes.
  void ShowCurrentView(bool empty);
  void AddItemToViews(const CairnInfoPtr& item, int index);
  void RemoveItemFromViews(const CairnInfoPtr& item);
  // Selects the first item with that id in each view and scrolls it into
  // view; its index in the list view, or -1.
  int SelectItemByXid(uint64_t xid);
  HWND GetOwner() const { return m_owner; }

  // The folder the window shows (the window sets it when it opens one).
  void SetCurrentFolder(const CairnInfoPtr& folder) { m_currentFolder = folder; }
  CairnInfoPtr GetCurrentFolder() const { return m_currentFolder.lock(); }

  // The explorer's sub-files callbacks: stored here, called by the window.
  std::function<void(bool)> m_onSubFilesMode;
  std::function<void(int, int, int, int)> m_onSubFilesPaging;
  std::function<void()> m_onSubFilesStart;

  // ---- rights ------------------------------------------------------------
  // Parent 0 and the session's company root id.
  bool IsCompanyRoot(const CairnInfo& item) const;
  // The two root ids of the session.
  void InitItemRights(ItemRights& rights) const;
  // Every flag for one item (the root ids of `rights` are kept).
  void GetItemRights(const CairnInfo& item, ItemRights& rights) const;
  // A flag holds only when it holds for every item; none: every flag holds.
  void GetSelectionRights(const std::vector<FileItemInfo>& items, ItemRights& rights) const;
  void GetSelectionRights(const std::vector<CairnInfoPtr>& items, ItemRights& rights) const;

  // ---- item commands (each queues one task and returns at once) ----------
  void OnRenameItem(const CairnInfoPtr& item, const std::wstring& newName);
  void OnNewFolder(bool inCompanySpace, const CairnInfoPtr& parent, const std::wstring& name);
  void DeleteItem(const CairnInfoPtr& item);
  // Chunks of at most 1000 ("cairn_batch_delete" each, one answer each),
  // 999 when exactly 1001 remain, between WM_UM_LIST_LOAD_BEGIN and _END.
  // Nothing without a current folder (its space flag goes with the request).
  void DeleteItems(const std::vector<CairnInfoPtr>& items);
  void subcribe_msg(const CairnInfoPtr& item);
  void unsubscribe_msg(const CairnInfoPtr& item);
  // Locks an unlocked file (locked 0), unlocks a locked one (1); any other
  // value queues nothing.
  void change_lock_state(const CairnInfoPtr& item);
  // The window's request after the public roots arrived (WM_UM_ROOT_LIST_LOADED).
  void QueryRootCreateLimit();

  // The current view's selection confirmed and deleted (one item:
  // DeleteItem; more: DeleteItems).
  void OnDeleteSelected();
  // A new folder: at the company root the public-root wizard, elsewhere a
  // new folder in edit mode in the current view.
  void OnNewFolderCommand();
  // Downloads the current view's selection to the desktop folder or to a
  // folder the user chooses; false when the user cancelled.
  bool OnDownloadTo(bool toDesktop);
  // The public-root wizard (modal over the owner); confirmed, the root is
  // made on the pool and its answer posted to the owner
  // (WM_UM_PUBLIC_ROOT_MADE, OnPublicRootMade).
  void OnCreatePublicRoot(const std::wstring& initialName, std::function<void(const CairnInfoPtr&)> then = nullptr);
  // The answer: a refusal told the user (nullptr), else the new root, which
  // the owner shows in its place and hands to `then`.
  CairnInfoPtr OnPublicRootMade(const PublicRootRecord& record);

  // ---- tasks of the window ------------------------------------------------
  // Queues `fn` on the control's pool under `name`.
  void PostTask(const wchar_t* name, std::function<void()> fn);

  // The request loops (pool thread). `owner` receives the pages.
  void LoadFolderPages(const WindowAnswer& owner, uint64_t folderXid, bool inCompanySpace, int sortBy, int order);
  void LoadCompanyRoots(const WindowAnswer& owner, int sortBy, int order);
  void SearchAll(const WindowAnswer& owner, const std::wstring& keyword, bool inCompanySpace, int sortBy, int order);
  // One "cairn_get_sub_items": the records of the batch appended to `out`,
  // and the next cursor (the string the answer gives; empty when it gives
  // none or the request failed).
  std::string GetSubItems(bool inCompanySpace, uint64_t folderXid, const std::string& cursor, int sortBy, int order,
                          std::vector<CairnInfoPtr>& out);
  // One page of the files below `folder` (nullptr: an empty page), posted
  // as WM_UM_SUB_FILES. Page 0 forgets what was cached for the folder.
  void LoadSubFilePage(const CairnInfoPtr& folder, int page, int sortBy, int order);
  // Forgets the cached sub-file pages of a folder (any thread).
  void ForgetSubFilePages(uint64_t folderXid);
  void SendRootCreateLimitInfo(const WindowAnswer& owner, uint64_t userXid);

  // Search hits into both views with the keywords highlighted (window thread).
  void ShowSearchResult(const std::vector<CairnInfoPtr>& records, const std::wstring& keywordText);

  // ---- transfer and edit requests (any thread; block until answered) ----
  // Files, then folders, into the default download folder; `webToken` is
  // empty for downloads started in the file browser. 0 when the transfer
  // service took every item; otherwise the first failure (9 for an item whose
  // name cannot be a local file name; those items are not sent), with the
  // refused items in `refused`.
  static int DownloadItems(const std::vector<CairnInfoPtr>& files, const std::vector<CairnInfoPtr>& folders,
                           const std::string& webToken, const FileViewSession& session,
                           std::vector<CairnInfoPtr>* refused = nullptr,
                           CFileViewChannel& channel = DefaultFileViewChannel());
  // The same into `targetFolder` (UTF-8, absolute) with no web token.
  static int DownloadItemsTo(const std::string& targetFolder, const std::vector<CairnInfoPtr>& files,
                             const std::vector<CairnInfoPtr>& folders, const FileViewSession& session,
                             std::vector<CairnInfoPtr>* refused = nullptr,
                             CFileViewChannel& channel = DefaultFileViewChannel());
  static int SendDownloadFiles(const std::vector<CairnInfoPtr>& items, const std::string& webToken,
                               const std::string& targetFolder, const FileViewSession& session,
                               std::vector<CairnInfoPtr>* refused, CFileViewChannel& channel);
  static int SendDownloadFolders(const std::vector<CairnInfoPtr>& items, const std::string& webToken,
                                 const std::string& targetFolder, const FileViewSession& session,
                                 std::vector<CairnInfoPtr>* refused, CFileViewChannel& channel);
  // Local files (UTF-8 paths) into a server folder; 0 when the transfer
  // service took them. The folder and its space come in opposite orders in
  // the two: their types keep a swap from compiling.
  static int UploadFiles(const std::vector<std::string>& localPaths, ItemId targetXid, SpaceKind spaceType,
                         CFileViewChannel& channel = DefaultFileViewChannel());
  static int UploadFolders(const std::vector<std::string>& localFolders, SpaceKind spaceType, ItemId targetXid,
                           CFileViewChannel& channel = DefaultFileViewChannel());
  // An online edit or a preview of `item` by the online-edit service; 0 when
  // it took the request, 9 when the name cannot be a local file name.
  static int AsyncDownloadEdit(const CairnInfo& item, bool needUnlock, bool useLocalFile,
                               CFileViewChannel& channel = DefaultFileViewChannel());
  static int AsyncDownloadPreview(const CairnInfo& item, CFileViewChannel& channel = DefaultFileViewChannel());
  // The working copy of an online edit: its version, whether it is locked,
  // and the file's current record from the server. False when the task
  // database has no row, the copy is gone, or the server cannot be asked.
  static bool GetOnlineEditRecord(uint64_t fileXid, int64_t& version, bool& locked, CairnInfo& record,
                                  const FileViewSession& session, CFileViewChannel& channel = DefaultFileViewChannel());

  // Posts the failure of a transfer or edit request to the owner window.
  void ReportRequestFailure(const std::string& function, int code, const std::vector<CairnInfoPtr>& items);

  // ---- copy, cut and paste of items (FileViewClipboard.cpp) ---------------
  // Paste groups: the records by parent id, ascending, each group in the
  // order the records came from the clipboard.
  using PasteGroups = std::map<uint64_t, std::vector<CairnInfoPtr>>;
  // The current view's selection onto the clipboard as the program's item
  // content (a cut also dims the cut rows). The ids put there, in selection
  // order; empty when nothing was selected or the clipboard refused them.
  std::vector<uint64_t> CopySelected();
  std::vector<uint64_t> CutSelected();
  // Pastes what the clipboard holds into the current folder: the program's
  // items are moved (after a cut) or copied and the clipboard is emptied; a
  // list of local files is uploaded as a drop would be and the clipboard
  // stays. Anything unreadable pastes nothing and leaves the clipboard.
  // True when items were queued.
  bool OnPaste();
  // Groups the records and queues the move or the copy into the current
  // folder; nothing without a current folder, without records, or when the
  // first record already lies in the current folder (false then).
  bool PasteItems(const std::vector<CairnInfoPtr>& records, bool move);
  // Local paths pasted from the desktop: without the right to create in the
  // current folder a warning; otherwise posted to the owner as a drop
  // (WM_UM_FILES_DROPPED).
  void PasteDroppedFiles(const std::vector<std::string>& paths);
  // The jobs (pool thread): per group one "cairn_move"/"cairn_copy", or
  // batches of 500 (499 when exactly 501 remain) at most two a second.
  void _MoveItems(const PasteGroups& groups, uint64_t targetXid, bool batchShare, const WindowAnswer& owner);
  void _CopyItems(const PasteGroups& groups, uint64_t targetXid, bool batchShare, const WindowAnswer& owner);
  // The chunk sizes of a batch of n records.
  static std::vector<size_t> PasteChunkSizes(size_t n);

 private:
  // Subscribes to or unsubscribes from a folder's messages (`function`).
  void PostSubscription(const CairnInfoPtr& item, const wchar_t* taskName, const char* function, const char* logLabel);
  // The common body of the item operations: send, log, post 1044.
  void RunItemRequest(const WindowAnswer& owner, const std::string& function, const Json::Value& data, int timeout,
                      const char* logLabel, std::vector<CairnInfoPtr> items,
                      const std::function<void(AsyncCallResult&)>& amend = nullptr);
  RpcResult Send(FileViewService service, const std::string& function, const Json::Value& data, int timeout);
  // Asks `first` with `request`, then `more` with each page's cursor added,
  // posting every page to `owner`, until a page fails or says no more, a
  // page names no new cursor, the session ends or the control stops.
  void PageThrough(const WindowAnswer& owner, const std::string& first, const std::string& more,
                   const Json::Value& request, const char* logText);
  bool ItemRightHolds(const CairnInfo& item, int flag, const ItemRights& rights) const;
  int Box(const std::wstring& text, int type);
  bool Stopping() const { return m_stopping.load(); }
  void Waiting(bool on) {
    if (m_seams.waiting) m_seams.waiting(on);
  }
  // The pages of a listing posted to the window and not yet taken by it: a
  // listing asks for its next page only once the window has taken the page
  // before, so a folder of any size holds at most two pages on their way
  // (one being shown, one fetched) instead of as many as the service sends
  // faster than the window shows them.
  struct PageGate {
    std::mutex lock;
    std::condition_variable taken;
    int waiting = 0;
  };
  // A ticket for one posted page: counted until the window takes it.
  static std::shared_ptr<void> PageTicket(const std::shared_ptr<PageGate>& gate);
  // Until the window took every posted page, or the control stops.
  void WaitForPagesTaken();
  std::vector<uint64_t> PutSelectionOnClipboard(bool cut);
  void RunPasteJob(bool move, const PasteGroups& groups, uint64_t targetXid, bool batchShare,
                   const WindowAnswer& owner);
  bool SessionEnding() const;

  std::weak_ptr<CairnInfo> m_currentFolder;
  CFileViewChannel& m_channel;
  Seams m_seams;
  IFileViewUI* m_curView = nullptr;
  IFileViewUI* m_listView = nullptr;
  IFileViewUI* m_iconView = nullptr;
  DuiLib::CControlUI* m_emptyLayout = nullptr;
  HWND m_owner = nullptr;
  // Where the pool's answers go: the owner for as long as it lives (Init).
  WindowAnswer m_answer;
  int m_viewMode = 0;
  std::vector<std::pair<DuiLib::CControlUI*, int>> m_notifyTokens;

  // Folder id -> page -> cursors; ascending order (1) and any other order.
  std::mutex m_cacheLock;
  std::map<uint64_t, std::map<int, SubFilePageCursors>> m_ascCache;
  std::map<uint64_t, std::map<int, SubFilePageCursors>> m_descCache;

  std::atomic<bool> m_stopping{false};
  // Shared with the tickets, which may outlive the control.
  std::shared_ptr<PageGate> m_pages = std::make_shared<PageGate>();
  std::unique_ptr<CThreadPoolV2> m_pool;  // last: goes first
};

// The keywords of a search text: split at single blanks, empty words left out.
std::set<std::wstring> SplitKeywords(const std::wstring& text);
