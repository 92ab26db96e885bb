// The file window's two context menus: the item menu over a row or a tile,
// the empty-space menu elsewhere in a view, and the rules that switch their
// items on and off for the selection, its rights and its lock.
#include "AppGlobals.h"
#include "AppMessages.h"
#include "FileViewCommandIds.h"
#include "FileViewWnd.h"
#include "FormText.h"
#include "LogTools.h"
#include "kernel/Display.h"
#include "kernel/MessagePayload.h"
#include "operations/FileLock.h"
#include "session/UserContext.h"

namespace {

using form_text::Str;

// Menu item -> the command it posts.
const std::pair<const wchar_t*, UINT> kItemMenuCommands[] = {
    {L"menu_open", fvcmd::kOpen},
    {L"menu_delete", fvcmd::kDelete},
    {L"menu_rename", fvcmd::kRename},
    {L"menu_download", fvcmd::kDownload},
    {L"menu_lock", fvcmd::kLock},
    {L"menu_copy", fvcmd::kCopy},
    {L"menu_cut", fvcmd::kCut},
    {L"menu_subscribe", fvcmd::kSubscribe},
    {L"menu_unsubscribe", fvcmd::kUnsubscribe},
    {L"menu_share_member", fvcmd::kShareMembers},
    {L"menu_show_details", fvcmd::kDetails},
    {L"download_to_desktop", fvcmd::kDownloadToDesktop},
    {L"download_to_anywhere", fvcmd::kDownloadToFolder},
    {L"menu_makeout_link", fvcmd::kShareLink},
    {L"menu_history_version", fvcmd::kHistory},
    {L"menu_paste", fvcmd::kPaste},
};
// Paste posts the same command from both menus. The entry menu_sortby, which EmptyMenuState
// switches on, has no row here and so posts no command.
const std::pair<const wchar_t*, UINT> kEmptyMenuCommands[] = {
    {L"menu_refresh", fvcmd::kRefresh},
    {L"menu_upload", fvcmd::kUpload},
    {L"menu_sortby_name", fvcmd::kSortByName},
    {L"menu_sortby_size", fvcmd::kSortBySize},
    {L"menu_sortby_time", fvcmd::kSortByTime},
    {L"menu_new_folder", fvcmd::kNewFolder},
    {L"menu_paste", fvcmd::kPaste},
};

}  // namespace

// Must run before a menu is opened, since the popup code uses both menu objects unchecked. The
// handlers hold the window's handle and a command id by value, not the window object.
void CFileViewWnd::CreateMenus() {
  m_itemMenu = std::make_unique<CorvantaMenu>(L"fileview_menu.xml");
  m_emptyMenu = std::make_unique<CorvantaMenu>(L"empty_view_menu.xml");
  // The items post their commands: the menu's loop has ended when they run.
  const HWND self = m_hWnd;
  for (const auto& [item, command] : kItemMenuCommands) {
    const UINT id = command;
    m_itemMenu->AddItemHandler(item, [self, id] { ::PostMessage(self, WM_COMMAND, id, 0); });
  }
  for (const auto& [item, command] : kEmptyMenuCommands) {
    const UINT id = command;
    m_emptyMenu->AddItemHandler(item, [self, id] { ::PostMessage(self, WM_COMMAND, id, 0); });
  }
}

// Without the canPaste seam, CanPasteHere decides alone. With it, a current folder with a role
// level of at least 3 is needed as well, and the seam is not called when that fails.
bool CFileViewWnd::PasteAllowed() {
  const CairnInfoPtr folder = m_currentFolder;
  if (!m_seams.canPaste) return CanPasteHere();
  return folder && folder->role_level > 2 && m_seams.canPaste();
}

// Maps each item name to whether it is enabled, from the rights of the whole selection and the
// lock answer. Entries that act on a single item also need exactly one selected: with two files
// and full rights, delete, copy, cut and download stay on while open and rename go off.
std::map<std::wstring, bool> CFileViewWnd::ItemMenuState(bool lockedByOther) {
  const std::vector<CairnInfoPtr> selected = SelectedItems();
  ItemRights rights;
  m_control->InitItemRights(rights);
  m_control->GetSelectionRights(selected, rights);
  const bool one = selected.size() == 1;
  const bool superuser = CUserContext::GetInstance().getUserInfo().super_user;
  const bool download = rights.Has(RIGHT_DOWNLOAD);
  std::map<std::wstring, bool> state;
  state[L"menu_open"] = one && rights.Has(RIGHT_OPEN);
  // Another user's lock blocks what would change or move the file: delete, rename and cut. Copy
  // and download ignore it.
  state[L"menu_delete"] = rights.Has(RIGHT_DELETE) && !lockedByOther;
  state[L"menu_rename"] = one && rights.Has(RIGHT_RENAME) && !lockedByOther;
  for (const wchar_t* name : {L"menu_download", L"download_to_item", L"download_to_desktop", L"download_to_anywhere"})
    state[name] = download;
  state[L"menu_cut"] = rights.Has(RIGHT_CUT) && !lockedByOther;
  state[L"menu_copy"] = rights.Has(RIGHT_COPY);
  state[L"menu_paste"] = PasteAllowed();
  // Details are offered in the sub-files listing (1) and among search hits (2), but not in a plain
  // folder listing (0).
  state[L"menu_show_details"] = one && (m_listMode == 1 || m_listMode == 2);
  state[L"menu_subscribe"] = one && rights.Has(RIGHT_SUBSCRIBE);
  state[L"menu_unsubscribe"] = one && rights.Has(RIGHT_UNSUBSCRIBE);
  state[L"menu_share_member"] = one && rights.Has(RIGHT_SHARE_MEMBERS);
  state[L"menu_makeout_link"] = one && rights.Has(RIGHT_SHARE_LINK);
  state[L"menu_history_version"] = one && rights.Has(RIGHT_HISTORY);
  // A superuser gets this entry whatever the selection, the rights or the lock; others need one
  // item, the right, and no lock held by another user.
  state[L"menu_lock"] = superuser || (one && rights.Has(RIGHT_LOCK) && !lockedByOther);
  return state;
}

// The unlock text needs exactly one selected item whose locked field is 1; an empty or multiple
// selection gets the lock text. Who holds the lock plays no part.
std::wstring CFileViewWnd::LockItemText() {
  const std::vector<CairnInfoPtr> selected = SelectedItems();
  const bool locked = selected.size() == 1 && selected.front()->locked == 1;
  return Str(locked ? L"STR_UNLOCK_FILE" : L"STR_LOCK_FILE");
}

// Gives an empty map when no folder is shown. In the personal space new folder and upload are on
// without a look at the rights; in the company space each needs its own right.
std::map<std::wstring, bool> CFileViewWnd::EmptyMenuState() {
  std::map<std::wstring, bool> state;
  const CairnInfoPtr folder = m_currentFolder;
  if (!folder) return state;
  ItemRights rights;
  m_control->InitItemRights(rights);
  m_control->GetItemRights(*folder, rights);
  const bool personal = !InCompanySpace();
  state[L"menu_paste"] = PasteAllowed();
  state[L"menu_new_folder"] = personal || rights.Has(RIGHT_NEW_FOLDER);
  state[L"menu_upload"] = personal || rights.Has(RIGHT_UPLOAD);
  for (const wchar_t* name :
       {L"menu_refresh", L"menu_sortby", L"menu_sortby_name", L"menu_sortby_size", L"menu_sortby_time"})
    state[name] = true;
  return state;
}

// Picks the menu from what lies under the pointer. The empty-space menu, and the item menu for a
// folder or several items, open at once; for a single file the work is split, and OnMenuLockState
// opens the menu once the lock answer arrives.
void CFileViewWnd::OnViewContextMenu(DuiLib::CControlUI* sender, POINT screen) {
  IFileViewUI* view = m_control->GetCurrentView();
  // A row or a tile, or a part of one; the list's own body reports the
  // list, so the control under the pointer decides then.
  bool overItem = view != nullptr && sender != nullptr && view->IsItemControl(sender);
  if (!overItem && view != nullptr) {
    POINT client = screen;
    ::ScreenToClient(m_hWnd, &client);
    DuiLib::CControlUI* at = m_pm.FindControl(client);
    overItem = at != nullptr && view->IsItemControl(at);
  }
  if (overItem) {
    const std::vector<CairnInfoPtr> selected = SelectedItems();
    // Over an item with nothing selected no menu opens, not even the one for empty space.
    if (selected.empty()) return;
    // The lock is not asked for here, so these selections are treated as not locked by another
    // user.
    if (selected.size() != 1 || selected.front()->is_folder == 1) {
      PopupItemMenu(screen, false);
      return;
    }
    // Whether another user holds the file's lock decides some items: the
    // server is asked on the pool, and the menu opens with its answer.
    const WPARAM ask = ++m_menuAsk;
    // The item and the point are kept for OnMenuLockState, because the answer brings back only the
    // ask number and the lock flag.
    m_menuItem = selected.front()->xid;
    m_menuAt = screen;
    const uint64_t xid = m_menuItem;
    // The session is read before the task is posted, so the pool works on a copy of the token and
    // the user's id.
    const FileViewSession session = CurrentFileViewSession();
    const WindowAnswer self(m_hWnd);
    SetWaiting(true);
    m_control->PostTask(L"CFileViewWnd::OnViewContextMenu检查文件锁定状态", [self, ask, xid, session] {
      CFileLock lock(xid, session.token);
      uint64_t holder = 0, since = 0;
      // The holder is compared only after both calls succeed, so an unlocked file or failed lock
      // details count as not locked by another. For user 7, a lock held by 9 posts 1 and one held
      // by 7 posts 0.
      const bool lockedByOther = lock.IsFileLocked() && lock.GetLockInfo(holder, since) && holder != session.userXid;
      self.Post(WM_UM_MENU_LOCK_STATE, ask, lockedByOther ? 1 : 0);
    });
    return;
  }
  if (!m_currentFolder) return;
  // The map says what is enabled while DisableItem takes the opposite, hence the negation: an
  // upload entry of false becomes DisableItem(name, true).
  for (const auto& [item, enabled] : EmptyMenuState()) m_emptyMenu->DisableItem(item, !enabled);
  ::SetForegroundWindow(m_hWnd);
  if (m_seams.popupMenu)
    m_seams.popupMenu(*m_emptyMenu, m_hWnd, screen);
  else
    m_emptyMenu->Popup(m_hWnd, screen.x, screen.y);
}

void CFileViewWnd::OnMenuLockState(WPARAM ask, bool lockedByOther) {
  // The wait ends before the checks, so an answer that is then dropped still ends it. If asks 4
  // and 5 are both out, answer 4 opens nothing and answer 5 may open the menu.
  SetWaiting(false);
  // A later right click asked again; or the selection moved on meanwhile.
  if (ask != m_menuAsk) return;
  const std::vector<CairnInfoPtr> selected = SelectedItems();
  if (selected.size() != 1 || selected.front()->xid != m_menuItem) return;
  PopupItemMenu(m_menuAt, lockedByOther);
}

// The states and the lock text are worked out afresh from the selection at this moment, not at the
// click, so they match what the commands will act on when the menu opens. A popupMenu seam takes
// the place of the menu's own Popup.
void CFileViewWnd::PopupItemMenu(POINT screen, bool lockedByOther) {
  for (const auto& [item, enabled] : ItemMenuState(lockedByOther)) m_itemMenu->DisableItem(item, !enabled);
  m_itemMenu->SetLockItemText(LockItemText());
  ::SetForegroundWindow(m_hWnd);
  if (m_seams.popupMenu)
    m_seams.popupMenu(*m_itemMenu, m_hWnd, screen);
  else
    m_itemMenu->Popup(m_hWnd, screen.x, screen.y);
}
