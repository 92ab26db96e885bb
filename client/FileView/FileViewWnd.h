#pragma once
// CFileViewWnd: the window that shows one space of the cloud disk (the
// company space or the user's personal space) with its tool bar, breadcrumb,
// search box and the two views of IFileViewUI. Its file-view control holds
// the current folder and runs every listing and item operation on its own
// one-thread pool; the answers come back as posted messages (AppMessages.h),
// whose heap records the handlers here take over.
//
// The window registers itself as window 1 (personal) or 2 (company) once it
// knows its space (SetSpaceType). Dropped local files reach it through its
// drop target (FileViewDropTarget.h), an object of its own that knows only
// the window's handle.
//
// Threads: the window thread only, except the tasks it queues on the
// control's pool (listings, jumps, lock checks), which post back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AsyncCallResult.h"
#include "DuiMenu.h"
#include "FileListViewUI.h"
#include "FileViewControl.h"
#include "FileViewUI.h"
#include "FormUI.h"

class FileViewDropTarget;
struct DroppedPaths;
class CNavFolderLinkUI;

// What the window needs from the world, each with a default for the program:
// tests hand in their own channel, views, message box and paste state.
struct FileViewWndSeams {
  CFileViewChannel* channel = nullptr;  // null: the program's channel
  CFileViewControl::Seams control;
  // The controls of the skin's custom classes (a null answer: the window
  // library's own class); default: the file views and the breadcrumb.
  std::function<DuiLib::CControlUI*(const std::wstring& className)> makeControl;
  // The message box (text, owner, caption, type) -> the button.
  std::function<int(const std::wstring&, HWND, const std::wstring&, int)> messageBox;
  // Whether a paste is possible now (Ctrl+V); default: CanPasteHere (the
  // copy-paste state, the folder's rights and the clipboard).
  std::function<bool()> canPaste;
  // A question with the program's own button words (text, owner, caption,
  // first, second, type) -> the button as ShowMessageBoxEx answers it.
  std::function<int(const std::wstring&, HWND, const std::wstring&, const std::wstring&, const std::wstring&, int)>
      question;
  // The dialogs the commands open ("details", "details_sub_files", "history", "members",
  // "member_roles", "share_link", "preview"; "history_row" from a row's own
  // button; "open_link", without an item, from the tool bar), with the item
  // and the file window, and whether a
  // name can be previewed; AddProgramDialogs (FileViewDialogs.h) gives the
  // program's own. Without them no dialog opens and nothing is previewable.
  std::function<void(const std::string& dialog, const CairnInfoPtr& item, HWND window)> dialog;
  std::function<bool(const std::wstring& name)> previewable;
  // The picture viewer over the pictures of the icon view (in view order)
  // from the one at `index`, and the icon view's thumbnail requests;
  // AddProgramDialogs gives the program's (the process's thumbnail loader).
  std::function<void(const std::vector<CairnInfoPtr>& pictures, int index, HWND window)> pictures;
  ThumbnailLoaderFn thumbnails;
  // The upload picker over the window -> the chosen local folders and files;
  // default: COpenFileDlg::Pick.
  std::function<bool(HWND, std::vector<std::string>& folders, std::vector<std::string>& files)> pickUpload;
  // Pops a menu up at a screen point and runs it; default: the menu's own popup.
  std::function<void(CorvantaMenu& menu, HWND owner, POINT at)> popupMenu;
};

// What the check of an item's local working copy found (the pool's answer
// before an edit opens, WM_UM_OPEN_CHECKED).
struct OpenCheckRecord {
  bool needUnlock = true;  // the edit service unlocks the file when the edit ends
  bool useLocal = false;   // a working copy exists; after the question: open it
  int64_t localVersion = 0;
  CairnInfoPtr item;
  CairnInfoPtr serverRecord;  // the item as the server knows it now (with a working copy)
};

// An item an upload or an edit elsewhere changed, as the file service
// describes it now (asked on the pool, WM_UM_ITEM_DESCRIBED).
struct ItemDescribedRecord {
  CairnInfoPtr told;     // what the sender said
  CairnInfoPtr server;   // the server's record; null when the server could not tell
  bool arrived = false;  // an upload finished (else an item changed)
};

// Whether another user holds a file's lock, asked on the pool before the
// file opens (WM_UM_OPEN_LOCK_CHECKED).
struct OpenLockRecord {
  CairnInfoPtr item;  // the record shown (only the window thread touches it)
  bool locked = false;
  bool lockedByOther = false;
  std::wstring holder;  // the lock holder's name, when another user
};

// The ancestors of an item the window is asked to go to, found on the pool.
struct FolderJumpRecord {
  CairnInfoPtr item;
  std::vector<CairnInfoPtr> ancestors;  // from the space root down to the item's parent
};

class CFileViewWnd : public CFormUI, public DuiLib::IDialogBuilderCallback {
 public:
  // A borderless popup that floats over its container in the explorer.
  static constexpr DWORD kStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  static constexpr UINT_PTR kFlyTimer = 3;
  // Uploads that found their content already in the cloud are told in one
  // box once they stop coming.
  static constexpr UINT_PTR kUnchangedTimer = 4;
  static constexpr UINT kUnchangedDelayMs = 400;

  explicit CFileViewWnd(FileViewWndSeams seams = FileViewWndSeams());
  ~CFileViewWnd() override;

  // Creates the window over `rc` (screen co-ordinates), owned by `parent`;
  // false when the skin cannot be built.
  bool CreateOver(HWND parent, const RECT& rc);

  DuiLib::CDuiString GetFormName() const override { return L"FileViewWnd"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"fileview.xml"; }
  DuiLib::LPCTSTR GetWindowClassName() const override { return L"FileViewWnd"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  void InitWindow() override;
  LRESULT OnDestroy(bool& bHandled) override;
  LRESULT OnClose(bool& bHandled) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  bool IsCaptionDragEnabled() const override { return false; }

  // ---- set by the explorer ------------------------------------------------
  // 1 company space, 0 personal space: registers the window and opens the
  // space's root.
  void SetSpaceType(int type);
  int GetSpaceType() const { return m_spaceType; }
  bool InCompanySpace() const { return m_spaceType == 1; }
  void SetLaidOut(bool laidOut) { m_laidOut = laidOut; }
  void LayoutLoadingIndicator();
  void ClearOpeningFiles();

  // ---- state, for the explorer and the tests -------------------------------
  CFileViewControl& Control() { return *m_control; }
  int GetListMode() const { return m_listMode; }
  int GetSortBy() const { return m_sortBy; }
  int GetOrder() const { return m_order; }
  IFileViewUI* ListView() const { return m_listView; }
  IFileViewUI* IconView() const { return m_iconView; }
  CairnInfoPtr CurrentFolder() const { return m_currentFolder; }
  // The breadcrumb's path, from the space root to the current folder (the
  // path bar shows the same).
  const std::vector<CairnInfoPtr>& NavPath() const { return m_navPath; }
  std::vector<uint64_t> PendingSelection() const { return m_pendingSelection; }
  bool IsOpening(uint64_t xid);
  void AddOpening(uint64_t xid);

  // ---- navigation, sorting and search --------------------------------------
  // The space's root, listed afresh; while a listing of the space is under
  // way, once it has ended.
  void ShowSpaceRoot();
  void GetPublicRootList();
  void ShowPersonalRoot();
  void GetFileList(const CairnInfoPtr& folder);
  void _GoIntoFolder(const CairnInfoPtr& folder);
  void NavItemClicked(const CairnInfoPtr& folder);
  void OnFileViewClick(const CairnInfoPtr& item);
  void OnHeaderClick(const std::wstring& headerName);
  // After a sort command (1 name, 2 size, 3 time); the order stays.
  void ApplySort(int sortBy);
  void OnBtnSearch();
  void DoSearch();
  void do_global_search(const std::wstring& keyword);
  void OnValueChangedInSearchInputEdit();
  void ShowSubFiles();
  void OnShowSubFiles(int page, int sortBy, int order, const CairnInfoPtr& folder);
  void OnViewItemInFileView(const CairnInfoPtr& item);
  void OnViewSelectItemInFileView(const CairnInfoPtr& item);
  void SelectItems();

  // ---- results ------------------------------------------------------------
  void AsyncCallComplete(std::unique_ptr<AsyncCallResult> result);
  // A listing or search that failed says why where an empty one says so (a
  // refused request with its HTTP status, as a transfer row words it).
  void ShowFailedListing(const AsyncCallResult& failed);
  // Code 2001: the controller switches the account (re-login).
  static void CheckReloginCode(int code);

  // ---- commands that this window runs itself --------------------------------
  void OnBtnRefresh();
  void OnChangeView();
  void OnBtnDelete();
  void OnBtnNewFolder();
  // Downloads the item a message names (by id) into the download folder.
  void OnDownloadFromMessage(uint64_t xid);
  // Uploads local files and folders into the current folder.
  void OnUploadFiles(const std::vector<std::string>& folders, const std::vector<std::string>& files);

  // ---- copy, cut and paste of items (FileViewClipboard.cpp) ---------------
  // Copy and cut put the selection on the clipboard and record it in the
  // process-wide CopyPasteState; paste pastes into the current folder and
  // clears the state's holds-items flag. CanPasteHere: the paste rule (the
  // state allows it, the folder takes new items, the clipboard offers the
  // program's items). Ctrl+C, Ctrl+X and Ctrl+V and the commands 1130, 1131
  // and 57637 lead here too.
  void OnBtnCopy();
  void OnBtnCut();
  void OnBtnPaste();
  bool CanPasteHere();
  // ---- commands and menus (FileViewCommands.cpp, FileViewMenus.cpp) --------
  // A command of the menus, the tool bar or the keys (fileview_cmd ids);
  // false for an id that is not the window's.
  bool OnCommand(UINT id);
  void OnBtnDownload();
  void OnBtnUpload();
  void OnBtnOpenLink();
  // The views' "menu": the item menu over an item, else the empty-space menu.
  void OnViewContextMenu(DuiLib::CControlUI* sender, POINT screen);
  // A rename or a new folder's name accepted in a row or a tile.
  void OnEditComplete(DuiLib::CControlUI* sender);
  // Which items of the two menus are on now (name -> enabled), and the lock
  // item's words.
  // `lockedByOther`: exactly one file selected whose lock another user
  // holds (the server's answer, asked on the pool before the menu opens).
  std::map<std::wstring, bool> ItemMenuState(bool lockedByOther = false);
  std::map<std::wstring, bool> EmptyMenuState();
  std::wstring LockItemText();
  CorvantaMenu* ItemMenu() const { return m_itemMenu.get(); }
  CorvantaMenu* EmptyMenu() const { return m_emptyMenu.get(); }

  // ---- opening files (FileViewOpen.cpp) --------------------------------------
  // A file chosen to be opened: a preview, a read-only copy, an edit, or a
  // download for one too large to open.
  void OpenItem(const CairnInfoPtr& item);
  // The online-edit path of OpenItem: the lock is asked on the pool first.
  void OpenFile(const CairnInfoPtr& item);
  void OnOpenLockChecked(std::unique_ptr<OpenLockRecord> record);
  void OnOpenChecked(std::unique_ptr<OpenCheckRecord> record);

  // The tool bar after a change of selection, list or view (message 1045).
  void RefreshToolbar();
  void RefreshFolderState();
  // Search header on: the search result title shows, the item buttons are off.
  void SetSearchHeader(bool on);
  // Starts the flying transfer icon.
  void StartFlyIcon();
  // The drop effect at a point of the window's client area (drop target).
  DWORD DropEffectAt(POINT client, bool internalDrag);

 private:
  void FindControls();
  CFileViewControl::Seams ControlSeams();
  // A request the user waits for runs (true) or answered (false); with a
  // listing under way the same indicator shows.
  void SetWaiting(bool on);
  void ShowLoading();
  void PopupItemMenu(POINT screen, bool lockedByOther);
  void OnMenuLockState(WPARAM ask, bool lockedByOther);
  // A public root the control made (or could not make): shown in its place.
  void OnPublicRootMade(std::unique_ptr<PublicRootRecord> record);
  // The entries of a local folder made a public root go up into it.
  void UploadFolderItemsToOneRoot(const std::string& localFolder, const CairnInfoPtr& root);
  // The callbacks the window's views are made with.
  FileViewHooks ViewHooks();
  void ApplyRootStyles();
  bool SpaceLoading() const;
  // Empties both views.
  void ClearViews();
  // The views' current one shown, as SetViewMode does.
  void RefreshCurrentView();
  // The breadcrumb: reset, go to a folder (truncate or append), whole path.
  void NavReset();
  void NavTo(const CairnInfoPtr& folder);
  void NavSetPath(const std::vector<CairnInfoPtr>& path);
  void SetEnabled(const wchar_t* name, bool enabled);
  void SetVisible(const wchar_t* name, bool visible);
  int Box(const std::wstring& text, int type);
  void OnFolderPage(std::unique_ptr<AsyncCallResult> page);
  void OnSearchPage(const AsyncCallResult& page);
  // The answers of the requests (WM_UM_ASYNC_CALL_DONE), one handler a
  // function name; AsyncCallComplete looks the name up here.
  using AnswerHandler = void (CFileViewWnd::*)(const AsyncCallResult&);
  static const std::unordered_map<std::string_view, AnswerHandler>& AnswerHandlers();
  void ReloadCurrentFolder();
  static CairnInfoPtr AttachedItem(const AsyncCallResult& result);
  void AddIfInCurrentFolder(const CairnInfoPtr& item);
  void OnDeleteAnswer(const AsyncCallResult& result);
  void OnBatchDeleteAnswer(const AsyncCallResult& result);
  void OnRenameAnswer(const AsyncCallResult& result);
  void OnCreateDirAnswer(const AsyncCallResult& result);
  void OnCreatePublicRootAnswer(const AsyncCallResult& result);
  void OnItemFlagAnswer(const AsyncCallResult& result, void (*mark)(CairnInfo&));
  void OnSubscribeAnswer(const AsyncCallResult& result);
  void OnUnsubscribeAnswer(const AsyncCallResult& result);
  void OnLockAnswer(const AsyncCallResult& result);
  void OnUnlockAnswer(const AsyncCallResult& result);
  void OnCopyOrMoveAnswer(const AsyncCallResult& result, bool move);
  void OnCopyAnswer(const AsyncCallResult& result);
  void OnMoveAnswer(const AsyncCallResult& result);
  void OnBatchCopyOrMoveAnswer(const AsyncCallResult& result, bool copy);
  void OnBatchCopyAnswer(const AsyncCallResult& result);
  void OnBatchMoveAnswer(const AsyncCallResult& result);
  void OnSearchAnswer(const AsyncCallResult& result);
  void OnRootCreateLimitAnswer(const AsyncCallResult& result);
  void OnTransferRefused(const AsyncCallResult& result);
  void OnSubFilesPage(std::unique_ptr<std::vector<CairnInfoPtr>> items);
  void OnFolderState(int listMode, int kind);
  // An upload finished or an item changed elsewhere: the server is asked
  // for the item on the pool, and the views show its answer.
  void DescribeFromServer(const CairnInfoPtr& item, bool arrived);
  void OnItemDescribed(std::unique_ptr<ItemDescribedRecord> record);
  void OnItemArrived(const CairnInfoPtr& item);
  // Whether the list view shows an item of that id.
  bool Shows(uint64_t xid);
  void ShowUnchangedUploads();
  void OnRootListLoaded();
  void OnLockState(WPARAM generation, bool lockedByOther);
  void OnFlyTick();
  // Local paths dropped here (or pasted, or one folder chosen at the company
  // root), files and folders by name, never by position.
  void OnFilesDropped(const DroppedPaths& dropped);
  void QueueJump(const CairnInfoPtr& item, bool select);
  void OnJumpReady(std::unique_ptr<FolderJumpRecord> record, bool select);
  void OnKeyDown(WPARAM key);
  // The clipboard commands (1130 copy, 1131 cut, 57637 paste); false for others.
  bool OnClipboardCommand(UINT id);
  // Ctrl+C / Ctrl+X outside the views (the views post their own commands):
  // the command when the selection's rights allow it.
  void OnClipboardKey(bool cut);
  // A folder is shown: the copy-paste state follows it.
  void NoteFolderShown(const CairnInfoPtr& folder);
  void UpdateItemInViews(const CairnInfoPtr& item);
  void AddItemInViews(const CairnInfoPtr& item);
  // An item that joins or changes outside a listing, in its place of the
  // order the header shows (a folder listing; elsewhere updated in place).
  void PlaceItemInViews(const CairnInfoPtr& item);
  // The header's sort mark and the views' order: m_sortBy, m_order.
  void ShowSortState();
  void CreateMenus();
  std::vector<CairnInfoPtr> SelectedItems();
  bool PasteAllowed();
  void ShowDialog(const std::string& dialog, const CairnInfoPtr& item);
  int Ask(const std::wstring& text, const std::wstring& caption, const std::wstring& first, const std::wstring& second,
          int type);
  int BoxWithCaption(const std::wstring& text, const std::wstring& caption, int type);
  CFileViewChannel& Channel();

  FileViewWndSeams m_seams;
  std::unique_ptr<CFileViewControl> m_control;
  int m_spaceType = -1;
  int m_listMode = 0;
  int m_sortBy = 1;
  int m_order = 1;
  bool m_laidOut = false;
  CairnInfoPtr m_currentFolder;  // the control keeps a weak reference
  std::vector<CairnInfoPtr> m_navPath;
  std::vector<uint64_t> m_pendingSelection;
  std::mutex m_openingLock;
  std::set<uint64_t> m_opening;
  std::shared_ptr<FileViewDropTarget> m_dropTarget;
  // Each tool-bar refresh has a number; a lock answer for an older one is stale.
  WPARAM m_toolbarGeneration = 0;
  bool m_deleteAllowedPending = false;
  // The right click whose lock answer the item menu waits for, and where.
  WPARAM m_menuAsk = 0;
  uint64_t m_menuItem = 0;
  POINT m_menuAt{0, 0};
  bool m_listLoading = false;
  int m_waiting = 0;
  // Files this window sent up over a file of the same name that it showed:
  // that file's id -> its version then (an upload that adds no version).
  std::map<uint64_t, int64_t> m_uploadOver;
  std::vector<std::wstring> m_unchangedUploads;  // waiting for kUnchangedTimer
  std::unique_ptr<CorvantaMenu> m_itemMenu;
  std::unique_ptr<CorvantaMenu> m_emptyMenu;

  IFileViewUI* m_listView = nullptr;
  IFileViewUI* m_iconView = nullptr;
  DuiLib::CControlUI* m_emptyLayout = nullptr;
  DuiLib::CControlUI* m_flyIcon = nullptr;
  DuiLib::CControlUI* m_loading = nullptr;
  DuiLib::CEditUI* m_searchInput = nullptr;
  CNavFolderLinkUI* m_nav = nullptr;
  // The space's root is to be shown when the listing under way ends.
  bool m_rootAfterListing = false;
};

// Posts a copy of `item` to a file window (WM_UM_ITEM_CHANGED,
// WM_UM_VIEW_ITEM_IN_FILEVIEW, WM_UM_VIEW_AND_SELECT_ITEM) as its payload; the
// window takes it, and the kernel frees it when it is not delivered.
bool PostItemRecord(HWND window, UINT message, const CairnInfo& item);
