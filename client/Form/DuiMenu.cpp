/*
 * Builds popup menus from skin XML and runs a private message loop for them. Load moves the lists
 * out of the root into windows and links items to submenus; Popup places the main list and enters
 * RunLoop. Pointer events reach an item's DoEvent and keys reach the list's OnKeyDown; both send
 * the itemclick, which runs the callback, and then call Choose, which sets a flag the loop reads
 * on its next turn. CDuiMenu holds the one list that takes the keys, and it changes as submenus
 * open and close. Control pointers last only from Load to Unload.
 */
#include "DuiMenu.h"

#include <atomic>
#include <chrono>
#include <cwchar>
#include <optional>

#include "LogTools.h"
#include "kernel/Display.h"
#include "kernel/Monitor.h"

using namespace DuiLib;

namespace {

// Raised and lowered by OpenMark in RunLoop. It is a count and not a flag because a callback runs
// inside the loop and may open a second menu, whose end must not mark the first as closed.
std::atomic<int> g_openMenus{0};

// Fixed sizes win; otherwise the width is 160 and the height is added up from the visible items,
// 24 for one without a fixed height. With insets 4 and 4, border 1 and three items, one of them
// fixed at 30, that is 8 + 2 + 30 + 24 + 24 = 88.
SIZE MenuSize(CMenuUI* list) {
  SIZE sz{list->GetFixedWidth(), list->GetFixedHeight()};
  if (sz.cx <= 0) sz.cx = 160;
  if (sz.cy <= 0) {
    RECT inset = list->GetInset();
    LONG h = inset.top + inset.bottom + 2 * list->GetBorderSize();
    for (int i = 0; i < list->GetCount(); ++i) {
      CControlUI* item = list->GetItemAt(i);
      if (item == nullptr || !item->IsVisible()) continue;
      h += item->GetFixedHeight() > 0 ? item->GetFixedHeight() : 24;
    }
    // A list without visible items, insets or border still gets a window one pixel high.
    sz.cy = std::max<LONG>(h, 1);
  }
  return sz;
}

RECT WorkAreaOf(HWND hwnd) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfo(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
  return mi.rcWork;
}

// Reads hex digits after an optional '#', so "#FF102030" gives 0xFF102030. No alpha is added:
// "#102030" gives 0x00102030. Text that does not start as a number gives 0.
uint32_t ParseMenuColor(const CDuiString& value) {
  const wchar_t* p = value.c_str();
  if (*p == L'#') ++p;
  return static_cast<uint32_t>(std::wcstoul(p, nullptr, 16));
}

}  // namespace

void SetMenuLabelText(CControlUI* label, const CDuiString& text) {
  if (label == nullptr) return;
  auto* l = static_cast<CLabelUI*>(label->GetInterface(L"Label"));
  label->SetText(l != nullptr && l->IsShowHtml() ? EscapeHtmlText(text) : text);
}

// ---------------------------------------------------------------- container

void* CMenuContainer::GetInterface(const CDuiString& name) {
  if (name == L"MenuContainer") return this;
  return CContainerUI::GetInterface(name);
}

void CMenuContainer::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"interval")
    m_interval = static_cast<int>(ParseLong(value));
  else if (name == L"keyevent")
    m_keyEvent = ParseBool(value);
  else
    CContainerUI::SetAttribute(name, value);
}

// ---------------------------------------------------------------- window

bool CMenuWnd::PopupMessage(UINT uMsg, WPARAM wParam, LPARAM, LRESULT& lRes) {
  // The key goes to the list here, and the true returned below with result 0 marks the message as
  // handled.
  if (uMsg == WM_KEYDOWN && m_list != nullptr) m_list->OnKeyDown(wParam);
  lRes = 0;
  return uMsg == WM_RBUTTONDOWN || uMsg == WM_KEYDOWN;
}

// ---------------------------------------------------------------- list

CMenuUI::CMenuUI() {
  if (GetHeader() != nullptr) GetHeader()->SetVisible(false);
}

void* CMenuUI::GetInterface(const CDuiString& name) {
  // The pointer travels as void*, so it must be exactly the type that callers cast it back to.
  // This class has two bases, and a pointer to the second one would hold another address.
  if (name == L"Menu") return static_cast<CMenuUI*>(this);
  return CListUI::GetInterface(name);
}

void CMenuUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"major")
    m_major = ParseBool(value);
  else if (name == L"bktrans")
    m_bkTrans = ParseBool(value);
  else
    CListUI::SetAttribute(name, value);
}

// The hot key is read at the moment of insertion, so an item needs its attributes before it is
// added. When two items of a list share a key, emplace keeps the first.
bool CMenuUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!CListUI::AddAt(pControl, iIndex)) return false;
  auto* item = static_cast<CMenuElementUI*>(pControl->GetInterface(L"MenuItem"));
  if (item != nullptr && item->GetHotKey() != 0) m_hotKeys.emplace(item->GetHotKey(), item);
  return true;
}

std::vector<CMenuElementUI*> CMenuUI::MenuItems() const {
  std::vector<CMenuElementUI*> items;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = GetItemAt(i);
    auto* item = c != nullptr ? static_cast<CMenuElementUI*>(c->GetInterface(L"MenuItem")) : nullptr;
    if (item != nullptr) items.push_back(item);
  }
  return items;
}

// Load registers each list as a notifier of its own window's paint manager, which is how
// SendItemClick arrives here. Clicks from controls that are not items of this list are dropped.
void CMenuUI::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_ITEMCLICK || msg.pSender == nullptr) return;
  auto* item = static_cast<CMenuElementUI*>(msg.pSender->GetInterface(L"MenuItem"));
  if (item != nullptr && item->GetMenuList() == this) OnItemClick(item);
}

void CMenuUI::SetHotItem(CMenuElementUI* item) {
  if (item == nullptr) return;
  m_hot = item;
  // Siblings are reset before the new item is painted. Closing a sibling's submenu also hands the
  // keyboard back to this list, so moving the pointer to another item takes the keys away from the
  // submenu that closes.
  for (CMenuElementUI* other : MenuItems()) {
    if (other == item) continue;
    OnItemNormal(other);
    if (other->GetSubMenu() != nullptr && other->IsSubMenuShown()) other->GetSubMenu()->HideSubMenu();
  }
  OnItemHot(item);
  CMenuUI* sub = item->GetSubMenu();
  if (sub != nullptr && !item->IsSubMenuShown()) {
    sub->ShowAsSubMenu(item);
    m_openSub = sub;
  }
}

// Needs both lists to have their windows; otherwise it returns with the item's shown flag still
// unset. The window is shown without activation, because RunLoop ends the menu once the owner is
// no longer the foreground window.
void CMenuUI::ShowAsSubMenu(CMenuElementUI* item) {
  CMenuUI* parent = item->GetMenuList();
  if (parent == nullptr || parent->GetMenuWnd() == nullptr || m_wnd == nullptr) return;
  m_parentMenu = parent;
  HWND parentWnd = parent->GetMenuWnd()->GetHWND();
  int interval = m_owner != nullptr && m_owner->GetRoot() != nullptr ? m_owner->GetRoot()->GetInterval() : 0;
  parent->GetMenuWnd()->GetPaintManager().UpdateLayout();  // the item may not have been laid out yet
  RECT rc = item->GetPos();
  SIZE sz = MenuSize(this);
  POINT pt{rc.right + interval, rc.top};
  ::ClientToScreen(parentWnd, &pt);
  RECT work = WorkAreaOf(parentWnd);
  // With no room on the right the submenu goes to the left of the item. Example: the item spans
  // 1640 to 1800, the interval is 2, the width 160 and the work area ends at 1920. 1802 + 160 =
  // 1962 is too far, so x becomes 1640 - 2 - 160 = 1478.
  if (pt.x + sz.cx > work.right) {
    POINT left{rc.left, rc.top};
    ::ClientToScreen(parentWnd, &left);
    pt.x = left.x - interval - sz.cx;
  }
  ::MoveWindow(m_wnd->GetHWND(), pt.x, pt.y, sz.cx, sz.cy, FALSE);
  ::ShowWindow(m_wnd->GetHWND(), SW_SHOWNOACTIVATE);
  item->SetSubMenuShown(true);
}

void CMenuUI::HideSubMenu() {
  if (m_major) return;
  if (m_wnd != nullptr) ::ShowWindow(m_wnd->GetHWND(), SW_HIDE);
  // Goes down the chain through the hot item, whose submenu closes its own in turn, so no deeper
  // list stays on screen without its parent.
  if (m_hot != nullptr && m_hot->GetSubMenu() != nullptr && m_hot->IsSubMenuShown()) m_hot->GetSubMenu()->HideSubMenu();
  if (m_parentMenu != nullptr) {
    // Several items may name the same list in "extendmenu", so the flag is cleared on each item
    // that points here. A flag left set would keep SetHotItem from opening the submenu again.
    for (CMenuElementUI* item : m_parentMenu->MenuItems()) {
      if (item->GetSubMenu() == this) item->SetSubMenuShown(false);
    }
    if (m_parentMenu->m_openSub == this) m_parentMenu->m_openSub = nullptr;
    if (m_owner != nullptr) m_owner->SetKeyboardMenu(m_parentMenu);
  }
}

void CMenuUI::OnKeyDown(WPARAM vk) {
  std::vector<CMenuElementUI*> items = MenuItems();
  if (items.empty()) return;
  // Opening by key also makes the submenu's first item hot and moves the keyboard there. Hovering,
  // through SetHotItem alone, shows the submenu but leaves the keys with the parent. The submenu
  // is often visible already, since the arrow keys open it in passing.
  auto openSub = [this](CMenuElementUI* item) {
    CMenuUI* sub = item->GetSubMenu();
    if (sub == nullptr) return;
    if (!item->IsSubMenuShown()) {
      sub->ShowAsSubMenu(item);
      m_openSub = sub;
    }
    std::vector<CMenuElementUI*> subItems = sub->MenuItems();
    if (!subItems.empty()) sub->SetHotItem(subItems.front());
    if (m_owner != nullptr) m_owner->SetKeyboardMenu(sub);
  };
  switch (vk) {
    case VK_RETURN:
      if (m_hot == nullptr) return;
      if (m_hot->GetSubMenu() != nullptr) {
        openSub(m_hot);
      } else if (m_hot->IsEnabled()) {
        // The keyboard choice runs the item's callback as a click does.
        m_hot->SendItemClick();
        m_hot->Choose();
      }
      return;
    case VK_LEFT:
      if (!m_major) HideSubMenu();
      return;
    case VK_UP:
    case VK_DOWN: {
      int n = static_cast<int>(items.size());
      // -1 stands for no hot item: Down then starts at the first item and Up at the last. Both
      // wrap around: with 3 items, Down from 2 gives (2 + 1) % 3 = 0 and Up from 0 gives 2.
      // Disabled items are stopped at too, so Return checks IsEnabled before it chooses.
      int i = -1;
      for (int k = 0; k < n; ++k) {
        if (items[k] == m_hot) i = k;
      }
      int next = vk == VK_DOWN ? (i + 1) % n : (i <= 0 ? n - 1 : i - 1);
      SetHotItem(items[next]);
      return;
    }
    case VK_RIGHT:
      if (m_hot != nullptr) openSub(m_hot);
      return;
    default: {
      // The map is searched by virtual key code, and for letters that is the upper-case character:
      // the L key arrives as 0x4C, 'L'.
      auto it = m_hotKeys.find(static_cast<wchar_t>(vk));
      if (it == m_hotKeys.end() || !it->second->IsEnabled()) return;
      CMenuElementUI* item = it->second;
      item->SendItemClick();
      item->Choose();
      return;
    }
  }
}

// ---------------------------------------------------------------- items

void* CMenuElementUI::GetInterface(const CDuiString& name) {
  if (name == L"MenuItem") return static_cast<CMenuElementUI*>(this);
  return CListContainerElementUI::GetInterface(name);
}

void CMenuElementUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"extendmenu")
    m_extendName = value;
  else if (name == L"command")
    m_command = value;
  else if (name == L"hotKey" || name == L"hotkey")
    m_hotKey = value.empty() ? 0 : value[0];
  else
    CListContainerElementUI::SetAttribute(name, value);
}

// Climbs the parents because an item sits in the list's body and not directly in the list. Null
// when the item is not inside a menu list.
CMenuUI* CMenuElementUI::GetMenuList() const {
  CControlUI* p = GetParent();  // the list body
  while (p != nullptr) {
    auto* menu = static_cast<CMenuUI*>(p->GetInterface(L"Menu"));
    if (menu != nullptr) return menu;
    p = p->GetParent();
  }
  return nullptr;
}

CControlUI* CMenuElementUI::FindPart(const wchar_t* name) { return FindSubControl(name); }

CControlUI* CMenuElementUI::FindControl(FINDCONTROLPROC Proc, void* pData, unsigned uFlags) {
  // Only hit tests stop at the item. Searches by name must still go down into the children, or
  // FindPart would not find the label and icons.
  if ((uFlags & UIFIND_HITTEST) != 0) return CControlUI::FindControl(Proc, pData, uFlags);
  return CListContainerElementUI::FindControl(Proc, pData, uFlags);
}

void CMenuElementUI::SetEnabled(bool bEnable) {
  CListContainerElementUI::SetEnabled(bEnable);
  // Only disabling touches the colour. CorvantaMenuUI::Paint leaves the text of disabled items
  // alone, so this grey stays while the pointer passes over them.
  if (!bEnable) {
    auto* label =
        static_cast<CLabelUI*>(FindPart(L"menu_label") ? FindPart(L"menu_label")->GetInterface(L"Label") : nullptr);
    if (label != nullptr) label->SetTextColor(kDisabledTextColor);
  }
}

void CMenuElementUI::SendItemClick() {
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
}

// Only records the choice. The call comes from inside a menu window's message, so the windows must
// outlive it; RunLoop sees the flag on its next turn and unloads them.
void CMenuElementUI::Choose() {
  if (m_subMenu != nullptr) return;
  CMenuUI* list = GetMenuList();
  if (list != nullptr && list->GetOwnerMenu() != nullptr) list->GetOwnerMenu()->SetChosen(m_command);
}

void CMenuElementUI::DoEvent(TEventUI& event) {
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    CListContainerElementUI::DoEvent(event);
    return;
  }
  CMenuUI* list = GetMenuList();
  switch (event.Type) {
    case UIEVENT_MOUSEENTER:
      if (IsEnabled() && list != nullptr) list->SetHotItem(this);
      return;
    case UIEVENT_MOUSELEAVE:
      // An item whose submenu is showing stays hot when the pointer leaves, so that the pointer
      // can cross into the submenu without the parent item losing its highlight.
      if (!m_subShown && list != nullptr) {
        list->OnItemNormal(this);
        // Another item may have become hot in the meantime, by key for instance, and must not be
        // cleared by this one's leave event.
        if (list->GetHotItem() == this) list->ClearHotItem();
      }
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
      if (IsEnabled()) Select();
      return;
    // The choice is made on release; the press only selects. The callback runs before Choose,
    // while the menu and its controls still exist.
    case UIEVENT_BUTTONUP:
      if (IsEnabled()) {
        SendItemClick();
        Choose();
      }
      return;
    case UIEVENT_DBLCLICK:
      if (IsEnabled()) Activate();
      return;
    case UIEVENT_KEYDOWN:
      if (event.chKey == VK_RETURN && IsEnabled()) {
        Activate();
        return;
      }
      break;
    default:
      break;
  }
  CListContainerElementUI::DoEvent(event);
}

void* CStaticMenuElementUI::GetInterface(const CDuiString& name) {
  // Static items do not answer to "MenuItem", which is what keeps them out of MenuItems and so out
  // of arrow keys, hot keys and name lookup.
  if (name == L"StaticMenuItem") return static_cast<CStaticMenuElementUI*>(this);
  return CListContainerElementUI::GetInterface(name);
}

// ---------------------------------------------------------------- menu

CDuiMenu::CDuiMenu(const CDuiString& xmlName) : m_xml(xmlName) {}

CDuiMenu::~CDuiMenu() { Unload(); }

bool CDuiMenu::IsAnyMenuOpen() { return g_openMenus.load() > 0; }

// The builder asks here for each class name it needs made by the menu. Null means the name is not
// one of the menu's own.
CControlUI* CDuiMenu::CreateControl(LPCTSTR pstrClass) {
  CDuiString cls = pstrClass;
  if (cls == L"Menu") return new CMenuUI();
  if (cls == L"MenuItem") return new CMenuElementUI();
  if (cls == L"StaticMenuItem") return new CStaticMenuElementUI();
  if (cls == L"MenuContainer") return new CMenuContainer();
  return nullptr;
}

bool CDuiMenu::Load(const CDuiString& xmlName) {
  Unload();
  CDialogBuilder builder;
  CControlUI* root = builder.Create(xmlName, L"", this);
  if (root == nullptr) {
    LogTools::WriteLogW(L"menu " + xmlName + L" cannot be built: " + builder.GetLastErrorMessage(),
                        LogTools::LOG_ERROR);
    return false;
  }
  m_root = static_cast<CMenuContainer*>(root->GetInterface(L"MenuContainer"));
  if (m_root == nullptr) {
    LogTools::WriteLogW(L"menu " + xmlName + L" has no MenuContainer root", LogTools::LOG_ERROR);
    delete root;
    return false;
  }
  // The lists are collected first, because taking them out of the root in the same pass would
  // shift the indices and skip some.
  std::vector<CMenuUI*> lists;
  for (int i = 0; i < m_root->GetCount(); ++i) {
    auto* list = static_cast<CMenuUI*>(m_root->GetItemAt(i)->GetInterface(L"Menu"));
    if (list != nullptr) lists.push_back(list);
  }
  for (CMenuUI* list : lists) {
    // From here the list belongs to its window's paint manager.
    m_root->Remove(list, true);
    list->SetManager(nullptr, nullptr, false);
    auto wnd = std::make_unique<CMenuWnd>(list);
    SIZE sz = MenuSize(list);
    if (wnd->Create(nullptr, L"", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | CPopupWnd::kExNoActivate, 0, 0, sz.cx,
                    sz.cy) == nullptr) {
      // The list has left the root and no paint manager has taken it yet, so it has to be freed
      // here. The other lists are still loaded.
      delete list;
      continue;
    }
    wnd->GetPaintManager().AttachDialog(list);
    wnd->GetPaintManager().AddNotifier(list);
    list->SetOwnerMenu(this);
    list->SetMenuWnd(wnd.get());
    // The first major list with a window becomes the main menu. If there is none, Load still
    // succeeds and Popup gives up with "null".
    if (list->IsMajor() && m_mainMenu == nullptr) m_mainMenu = list;
    m_menus.push_back(list);
    m_windows.push_back(std::move(wnd));
  }
  // Linking takes a second pass, since an item may name a list that comes later in the file. The
  // first list with a matching name is taken, and a list cannot be its own submenu.
  for (CMenuUI* list : m_menus) {
    for (CMenuElementUI* item : list->MenuItems()) {
      if (!item->HasExtend()) continue;
      for (CMenuUI* sub : m_menus) {
        if (sub->GetName() == item->GetExtendName() && sub != list) {
          item->SetSubMenu(sub);
          // A list opened from several places ends up with the last parent found here;
          // ShowAsSubMenu sets the right one each time it opens.
          sub->SetParentMenu(list);
          break;
        }
      }
    }
  }
  m_loaded = true;
  // The items exist and are linked by now, so an override can find them by name and change them
  // before the size is measured.
  OnLoaded();
  return true;
}

// With nothing loaded this finds empty vectors and null pointers and does nothing, so Load, the
// loop and the destructor can each call it. The root is deleted separately, because the lists were
// taken out of it. m_command and m_chosen are left alone, so the answer outlives the controls.
void CDuiMenu::Unload() {
  // Each window's paint manager frees its list with it.
  for (auto& wnd : m_windows) {
    if (wnd->GetHWND() != nullptr) ::DestroyWindow(wnd->GetHWND());
  }
  m_windows.clear();
  m_menus.clear();
  delete m_root;
  m_root = nullptr;
  m_mainMenu = nullptr;
  m_keyMenu = nullptr;
  m_loaded = false;
}

bool CDuiMenu::IsOutsidePress(const MSG& msg) const {
  switch (msg.message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!IsMenuWindow(msg.hwnd)) return true;
      // While the menu holds the display's grab, a press anywhere else on
      // the screen comes to a menu window, outside its rectangle.
      RECT client{};
      ::GetClientRect(msg.hwnd, &client);
      // These macros keep the sign. A press 20 pixels left of the window has x = -20 and counts as
      // outside, where LOWORD would give 65516.
      POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      return !::PtInRect(&client, pt);
    }
    case WM_NCLBUTTONDOWN:
    case 0x00A4:  // WM_NCRBUTTONDOWN
      return !IsMenuWindow(msg.hwnd);
    default:
      return false;
  }
}

bool CDuiMenu::IsMenuWindow(HWND hwnd) const {
  if (hwnd == nullptr) return false;
  for (const auto& wnd : m_windows) {
    if (wnd->GetHWND() == hwnd) return true;
  }
  return false;
}

void CDuiMenu::SetChosen(const CDuiString& command) {
  m_chosen = true;
  m_command = command;
}

// Searches the items of all lists, submenus included; the first match in load order wins. Null
// when nothing is loaded.
CControlUI* CDuiMenu::FindItemByName(const CDuiString& name) const {
  for (CMenuUI* list : m_menus) {
    for (CMenuElementUI* item : list->MenuItems()) {
      if (item->GetName() == name) return item;
    }
  }
  return nullptr;
}

CDuiString CDuiMenu::Popup(HWND owner, int x, int y) {
  m_chosen = false;
  // The answer for each way out without a choice, a failed load included.
  m_command = L"null";
  m_owner = owner;
  if (!Load(m_xml) || m_mainMenu == nullptr) {
    Unload();
    m_owner = nullptr;
    return m_command;
  }
  HWND mainWnd = m_mainMenu->GetMenuWnd()->GetHWND();
  RECT work = WorkAreaOf(mainWnd);
  SIZE sz = MenuSize(m_mainMenu);
  // Horizontally the menu is pushed back inside: x 1900 with width 160 and right edge 1920 gives
  // 1760. Vertically it flips above the point: y 1000 with height 200 and bottom 1080 gives 800.
  // If it does not fit above either, it rests on the bottom edge, and a menu taller than the work
  // area starts at its top.
  if (x + sz.cx > work.right) x = work.right - sz.cx;
  if (x < work.left) x = work.left;
  if (y + sz.cy > work.bottom) {
    y -= sz.cy;
    if (y < work.top) y = work.bottom - sz.cy;
  }
  if (y < work.top) y = work.top;
  ::MoveWindow(mainWnd, x, y, sz.cx, sz.cy, FALSE);
  ::ShowWindow(mainWnd, SW_SHOWNOACTIVATE);
  // Keys start at the main list; openSub and HideSubMenu move them from there.
  m_keyMenu = m_mainMenu;
  // On a display the menu takes the pointer and the keyboard, so that a
  // press on another program's window or Escape reaches it too.
  struct Grab {
    explicit Grab(HWND wnd) { display::GrabForPopup(wnd); }
    ~Grab() { display::ReleasePopupGrab(); }
  } grab(mainWnd);
  RunLoop();
  m_owner = nullptr;
  m_mainMenu = nullptr;
  return m_command;
}

CDuiString CDuiMenu::PopupAtPointer(HWND owner) {
  POINT pt{};
  if (!display::GetPointerPosition(pt)) {
    // No pointer to ask (headless): the work area's far corner, where the
    // notification area usually is; the menu is kept inside.
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    ::GetMonitorInfo(::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &mi);
    pt = POINT{mi.rcWork.right, mi.rcWork.bottom};
  }
  return Popup(owner, pt.x, pt.y);
}

// Returns 0 when an item was chosen and -1 otherwise. Each turn checks the focus timer, the choice
// and the foreground window before it takes a message, so a choice made during one dispatch ends
// the loop before the next message is handled.
int CDuiMenu::RunLoop() {
  struct OpenMark {
    OpenMark() { ++g_openMenus; }
    ~OpenMark() { --g_openMenus; }
  } mark;
  int result = -1;
  // The focus may leave the owner for a moment and come back: a page's
  // keys taken by the window that holds it (which hands them back), a
  // compositor refocusing that window as the pointer moves, or the focus
  // moved by the very press that opened the menu, told only now. The menu
  // goes once neither the owner nor the window it belongs to has had the
  // focus back for a while: the user went to another program.
  constexpr auto kFocusSettle = std::chrono::milliseconds(500);
  const HWND ownerRoot = m_owner != nullptr ? ::GetAncestor(m_owner, GA_ROOTOWNER) : nullptr;
  // Both count as active at the start, so only a deactivation seen by this loop can start the
  // timer.
  bool ownerActive = true, rootActive = true;
  std::optional<std::chrono::steady_clock::time_point> focusLostAt;
  for (;;) {
    if (focusLostAt && std::chrono::steady_clock::now() - *focusLostAt >= kFocusSettle) break;
    if (m_chosen) {
      result = 0;
      break;
    }
    if (m_owner != nullptr && ::GetForegroundWindow() != m_owner) break;
    MSG msg{};
    // A press outside ends the menu; so does the program's quitting.
    const PopupTurn turn = TakePopupMessage(msg, [this](const MSG& m) { return IsOutsidePress(m); });
    if (turn == PopupTurn::kEnd) break;
    // An idle turn goes back to the checks above, which lets the focus timer run out even when no
    // message comes.
    if (turn == PopupTurn::kIdle) continue;
    bool stop = false;
    switch (msg.message) {
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_NCLBUTTONDOWN:
      case 0x00A4:  // WM_NCRBUTTONDOWN
        if (!IsMenuWindow(msg.hwnd)) {
          // The menu is gone before the press is posted on, so the target window handles it with
          // no menu on the screen.
          Unload();
          if (msg.hwnd != nullptr) ::PostMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
          stop = true;
        }
        break;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
      case 0x00A2:  // WM_NCLBUTTONUP
      case 0x00A5:  // WM_NCRBUTTONUP
      case WM_CONTEXTMENU:
        if (!IsMenuWindow(msg.hwnd)) {
          if (msg.hwnd != nullptr) ::PostMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
          stop = true;
        }
        break;
      case WM_ACTIVATE:
        if (msg.hwnd == m_owner || (ownerRoot != nullptr && msg.hwnd == ownerRoot)) {
          const bool active = LOWORD(msg.wParam) != WA_INACTIVE;
          (msg.hwnd == m_owner ? ownerActive : rootActive) = active;
          // When the owner is its own root, or has none, there is no second window to report. The
          // flag then follows the owner; left at true, it would keep the timer from ever starting.
          if (ownerRoot == nullptr || ownerRoot == m_owner) rootActive = ownerActive;
          if (ownerActive || rootActive)
            focusLostAt.reset();
          else if (!focusLostAt)
            focusLostAt = std::chrono::steady_clock::now();
        }
        break;
      case WM_KEYDOWN:
        // Escape closes the open submenu, or the menu itself.
        if (msg.wParam == VK_ESCAPE) {
          if (m_keyMenu == nullptr || m_keyMenu->IsMajor()) {
            stop = true;
            break;
          }
          m_keyMenu->HideSubMenu();
          // Skips the dispatch, so the Escape that closed a submenu reaches no window.
          continue;
        }
        [[fallthrough]];
      case WM_KEYUP:
      case WM_CHAR:
      case WM_SYSKEYDOWN:
      case WM_SYSKEYUP:
      case 0x0286:  // WM_IME_CHAR
        // The menu windows are shown without activation, so keys come addressed to another window.
        // With "keyevent" set they are redirected to the list that has the keyboard; without it
        // they go where they were sent.
        if (m_root != nullptr && m_root->IsKeyEvent() && m_keyMenu != nullptr && m_keyMenu->GetMenuWnd() != nullptr)
          msg.hwnd = m_keyMenu->GetMenuWnd()->GetHWND();
        break;
      case WM_MOUSEMOVE:
        // Moves over other windows are dropped, so nothing outside the menu reacts to the pointer
        // while it is open.
        if (!IsMenuWindow(msg.hwnd)) continue;
        break;
      default:
        break;
    }
    if (stop) break;
    ::TranslateMessage(&msg);
    ::DispatchMessage(&msg);
  }
  // A press outside may have unloaded the menu already.
  if (m_loaded) Unload();
  return result;
}

// ---------------------------------------------------------------- Corvanta menus

void CorvantaMenuUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"hotMenubkcolor")
    m_hotBk = ParseMenuColor(value);
  else if (name == L"hotMenutextcolor")
    m_hotText = ParseMenuColor(value);
  else if (name == L"normalMenubkcolor")
    m_normalBk = ParseMenuColor(value);
  else if (name == L"normalMenutextcolor")
    m_normalText = ParseMenuColor(value);
  else
    CMenuUI::SetAttribute(name, value);
}

void CorvantaMenuUI::Paint(CMenuElementUI* item, bool hot) {
  item->SetBkColor(hot ? m_hotBk : m_normalBk);
  // A disabled item still changes background and icons, but keeps the grey text set by SetEnabled.
  if (item->IsEnabled()) {
    CControlUI* label = item->FindPart(L"menu_label");
    auto* l = label != nullptr ? static_cast<CLabelUI*>(label->GetInterface(L"Label")) : nullptr;
    if (l != nullptr) l->SetTextColor(hot ? m_hotText : m_normalText);
  }
  // The hover parts and the plain parts are shown in turn, never together. An item may lack any of
  // them.
  for (const wchar_t* name : {L"ico_hover", L"extend_hover"}) {
    if (CControlUI* c = item->FindPart(name)) c->SetVisible(hot);
  }
  for (const wchar_t* name : {L"ico", L"extend"}) {
    if (CControlUI* c = item->FindPart(name)) c->SetVisible(!hot);
  }
}

void CorvantaMenuUI::OnItemHot(CMenuElementUI* item) { Paint(item, true); }
void CorvantaMenuUI::OnItemNormal(CMenuElementUI* item) { Paint(item, false); }

void CorvantaMenuUI::OnItemClick(CMenuElementUI* item) {
  // Handlers are found by the item's name, not its command. An item without one, or with an empty
  // function, is still chosen afterwards.
  auto it = m_handlers.find(item->GetName());
  if (it != m_handlers.end() && it->second) it->second();
}

CControlUI* CorvantaMenu::CreateControl(LPCTSTR pstrClass) {
  if (CDuiString(pstrClass) == L"CorvantaMenu") {
    m_menuUI = new CorvantaMenuUI();
    // The list gets a copy of the map as it is built, so a handler added while the menu is open
    // takes effect only at the next load.
    m_menuUI->SetHandlers(m_handlers);
    return m_menuUI;
  }
  return CDuiMenu::CreateControl(pstrClass);
}

void CorvantaMenu::AddItemHandler(const CDuiString& itemName, MenuItemHandler handler) {
  m_handlers.emplace(itemName, std::move(handler));
}

void CorvantaMenu::DisableItem(const CDuiString& itemName, bool disabled) { m_disabled[itemName] = disabled; }

void CorvantaMenu::SetLockItemText(const CDuiString& text) { m_texts[L"menu_lock"] = text; }

// Load builds new controls each time, so the stored flags and texts are applied again here. Names
// that the menu file does not have are skipped.
void CorvantaMenu::OnLoaded() {
  for (const auto& [name, disabled] : m_disabled) {
    if (CControlUI* item = FindItemByName(name)) item->SetEnabled(!disabled);
  }
  for (const auto& [name, text] : m_texts) {
    auto* item =
        static_cast<CMenuElementUI*>(FindItemByName(name) ? FindItemByName(name)->GetInterface(L"MenuItem") : nullptr);
    if (item != nullptr) SetMenuLabelText(item->FindPart(L"menu_label"), text);
  }
}

// The label is overwritten at each load, even with an empty text, so SetSpaceText has to be called
// before Popup.
void CorvantaSetMenu::OnLoaded() {
  CorvantaMenu::OnLoaded();
  auto* item = static_cast<CMenuElementUI*>(
      FindItemByName(L"menu_space") ? FindItemByName(L"menu_space")->GetInterface(L"MenuItem") : nullptr);
  if (item != nullptr) SetMenuLabelText(item->FindPart(L"menu_label"), m_spaceText);
}
