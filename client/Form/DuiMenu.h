#pragma once
// Skinned popup menus. A menu file (XML of the skin) has a "MenuContainer"
// root holding "Menu" lists (one of them "major", the main menu); each list
// gets a popup window of its own. "MenuItem"s are choosable ("extendmenu"
// names the list that opens as their submenu, "command" is the text Popup
// answers, "hotKey" the item's key), "StaticMenuItem"s are separators and
// labels. Sub-controls found by name inside items: "menu_label", "ico",
// "ico_hover", "extend", "extend_hover".
//
// CDuiMenu::Popup loads the file, shows the main list at a point kept inside
// the work area and runs a loop of its own until an item is chosen, a click
// lands outside the menu (on the program's windows or, on a display, on any
// other), Escape is pressed on the main list (on a submenu it closes that
// submenu), the owner loses the focus or stops being the foreground window,
// or the program quits (the WM_QUIT is posted again). The file is unloaded
// again when the loop ends.
//
// CorvantaMenu is what windows use: callbacks by item name (run on the
// item's "itemclick", from a click, Return or the hot key, while the menu is
// still open), disabled flags and label texts, all kept across popups and
// applied at each load.
//
// Window thread only.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/UIlib.h"

class CDuiMenu;
class CMenuUI;
class CMenuElementUI;

// The root of a menu file: "interval" (gap between a menu and its submenu),
// "keyevent" (keys go to the open menu).
class CMenuContainer : public DuiLib::CContainerUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"MenuContainerUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void SetAttribute(const DuiLib::CDuiString& name, const DuiLib::CDuiString& value) override;
  int GetInterval() const { return m_interval; }
  bool IsKeyEvent() const { return m_keyEvent; }

 private:
  int m_interval = 0;
  bool m_keyEvent = false;
};

// The popup window of one menu list.
class CMenuWnd : public DuiLib::CPopupWnd {
 public:
  explicit CMenuWnd(CMenuUI* list) : m_list(list) {}
  DuiLib::LPCTSTR GetWindowClassName() const override { return L"MenuWndCls"; }

 protected:
  // Right presses stay in the menu; keys go to its list.
  bool PopupMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;

 private:
  CMenuUI* m_list;
};

class CMenuUI : public DuiLib::CListUI, public DuiLib::INotifyUI {
 public:
  CMenuUI();
  DuiLib::LPCTSTR GetClass() const override { return L"MenuUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void SetAttribute(const DuiLib::CDuiString& name, const DuiLib::CDuiString& value) override;
  bool AddAt(DuiLib::CControlUI* pControl, int iIndex) override;
  bool Add(DuiLib::CControlUI* pControl) override { return AddAt(pControl, GetCount()); }
  void Notify(DuiLib::TNotifyUI& msg) override;

  virtual void OnItemHot(CMenuElementUI*) {}
  virtual void OnItemNormal(CMenuElementUI*) {}
  // An "itemclick" of one of this list's items (before the item is chosen).
  virtual void OnItemClick(CMenuElementUI*) {}

  bool IsMajor() const { return m_major; }
  bool IsBkTrans() const { return m_bkTrans; }
  CMenuWnd* GetMenuWnd() const { return m_wnd; }
  void SetMenuWnd(CMenuWnd* w) { m_wnd = w; }
  CDuiMenu* GetOwnerMenu() const { return m_owner; }
  void SetOwnerMenu(CDuiMenu* m) { m_owner = m; }
  CMenuUI* GetParentMenu() const { return m_parentMenu; }
  void SetParentMenu(CMenuUI* m) { m_parentMenu = m; }
  CMenuElementUI* GetHotItem() const { return m_hot; }
  void ClearHotItem() { m_hot = nullptr; }
  CMenuUI* GetOpenSubMenu() const { return m_openSub; }

  // The "MenuItem"s of the list, in order.
  std::vector<CMenuElementUI*> MenuItems() const;
  // Makes an item hot: the others normal, their submenus closed, its own
  // submenu opened.
  void SetHotItem(CMenuElementUI* item);
  // Shows this list as a submenu of `item`.
  void ShowAsSubMenu(CMenuElementUI* item);
  // Hides this submenu (never the major list) and the submenu below it; the
  // parent becomes the keyboard's menu.
  void HideSubMenu();
  // Keys of the menu window.
  void OnKeyDown(WPARAM vk);

 protected:
  bool m_major = false;
  bool m_bkTrans = false;
  CMenuWnd* m_wnd = nullptr;
  CDuiMenu* m_owner = nullptr;
  CMenuElementUI* m_hot = nullptr;
  CMenuUI* m_parentMenu = nullptr;
  CMenuUI* m_openSub = nullptr;
  std::map<wchar_t, CMenuElementUI*> m_hotKeys;
};

class CMenuElementUI : public DuiLib::CListContainerElementUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"MenuElementUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void SetAttribute(const DuiLib::CDuiString& name, const DuiLib::CDuiString& value) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  // Children are parts of the item: a press anywhere on it is the item's.
  DuiLib::CControlUI* FindControl(DuiLib::FINDCONTROLPROC Proc, void* pData, unsigned uFlags) override;
  void SetEnabled(bool bEnable = true) override;

  bool HasExtend() const { return !m_extendName.empty(); }
  const DuiLib::CDuiString& GetExtendName() const { return m_extendName; }
  const DuiLib::CDuiString& GetCommand() const { return m_command; }
  wchar_t GetHotKey() const { return m_hotKey; }
  CMenuUI* GetMenuList() const;
  CMenuUI* GetSubMenu() const { return m_subMenu; }
  void SetSubMenu(CMenuUI* m) { m_subMenu = m; }
  bool IsSubMenuShown() const { return m_subShown; }
  void SetSubMenuShown(bool b) { m_subShown = b; }
  // Sends "itemclick" to the list's notifiers (the callbacks run there).
  void SendItemClick();
  // Chooses the item: ends the menu with its command (items with a
  // submenu are not chosen).
  void Choose();
  DuiLib::CControlUI* FindPart(const wchar_t* name);

  static constexpr uint32_t kDisabledTextColor = 0xFFD1D5D9;

 private:
  DuiLib::CDuiString m_extendName;
  DuiLib::CDuiString m_command;
  CMenuUI* m_subMenu = nullptr;
  bool m_subShown = false;
  wchar_t m_hotKey = 0;
};

// A separator or label: never chosen, never navigated to.
class CStaticMenuElementUI : public DuiLib::CListContainerElementUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"StaticMenuElementUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoEvent(DuiLib::TEventUI&) override {}
};

class CDuiMenu : public DuiLib::IDialogBuilderCallback {
 public:
  explicit CDuiMenu(const DuiLib::CDuiString& xmlName);
  ~CDuiMenu() override;
  CDuiMenu(const CDuiMenu&) = delete;
  CDuiMenu& operator=(const CDuiMenu&) = delete;

  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  virtual bool Load(const DuiLib::CDuiString& xmlName);
  void Unload();

  // Shows the menu at the screen point and runs it; the chosen item's
  // command, or "null" when none was chosen.
  DuiLib::CDuiString Popup(HWND owner, int x, int y);
  // The same at the pointer (headless: at the work area's far corner).
  DuiLib::CDuiString PopupAtPointer(HWND owner);
  DuiLib::CControlUI* FindItemByName(const DuiLib::CDuiString& name) const;

  bool IsLoaded() const { return m_loaded; }
  CMenuUI* GetMainMenu() const { return m_mainMenu; }
  CMenuUI* GetKeyboardMenu() const { return m_keyMenu; }
  void SetKeyboardMenu(CMenuUI* m) { m_keyMenu = m; }
  CMenuContainer* GetRoot() const { return m_root; }
  HWND GetOwner() const { return m_owner; }
  const std::vector<CMenuUI*>& GetMenus() const { return m_menus; }
  bool IsMenuWindow(HWND hwnd) const;
  bool IsOutsidePress(const MSG& msg) const;
  void SetChosen(const DuiLib::CDuiString& command);

  // True while any menu's loop runs (windows hold back updates meanwhile).
  static bool IsAnyMenuOpen();

 protected:
  // Runs after a successful load, before the menu is shown.
  virtual void OnLoaded() {}
  int RunLoop();

  DuiLib::CDuiString m_xml;
  HWND m_owner = nullptr;
  CMenuUI* m_keyMenu = nullptr;
  CMenuUI* m_mainMenu = nullptr;
  CMenuContainer* m_root = nullptr;
  std::vector<CMenuUI*> m_menus;
  std::vector<std::unique_ptr<CMenuWnd>> m_windows;
  bool m_loaded = false;
  bool m_chosen = false;
  DuiLib::CDuiString m_command = L"null";
};

using MenuItemHandler = std::function<void()>;
using MenuHandlerMap = std::map<DuiLib::CDuiString, MenuItemHandler>;

// A menu list whose item clicks run the owning CorvantaMenu's callbacks and
// whose hot item takes the "hotMenu…" colours.
class CorvantaMenuUI : public CMenuUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"CorvantaMenuUI"; }
  void SetAttribute(const DuiLib::CDuiString& name, const DuiLib::CDuiString& value) override;
  void OnItemHot(CMenuElementUI* item) override;
  void OnItemNormal(CMenuElementUI* item) override;
  void OnItemClick(CMenuElementUI* item) override;
  void SetHandlers(const MenuHandlerMap& handlers) { m_handlers = handlers; }

 private:
  void Paint(CMenuElementUI* item, bool hot);
  MenuHandlerMap m_handlers;
  uint32_t m_hotBk = 0, m_hotText = 0, m_normalBk = 0, m_normalText = 0;
};

class CorvantaMenu : public CDuiMenu {
 public:
  explicit CorvantaMenu(const DuiLib::CDuiString& xmlName) : CDuiMenu(xmlName) {}
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  // The first callback registered for a name stays.
  void AddItemHandler(const DuiLib::CDuiString& itemName, MenuItemHandler handler);
  void DisableItem(const DuiLib::CDuiString& itemName, bool disabled);
  bool IsItemDisabled(const DuiLib::CDuiString& itemName) const {
    const auto it = m_disabled.find(itemName);
    return it != m_disabled.end() && it->second;
  }
  // Label of "menu_lock" (lock or unlock wording).
  void SetLockItemText(const DuiLib::CDuiString& text);
  CorvantaMenuUI* GetCorvantaMenuUI() const { return m_menuUI; }

 protected:
  void OnLoaded() override;

  MenuHandlerMap m_handlers;
  std::map<DuiLib::CDuiString, bool> m_disabled;
  std::map<DuiLib::CDuiString, DuiLib::CDuiString> m_texts;
  CorvantaMenuUI* m_menuUI = nullptr;
};

// The explorer window's settings menu: also the label of "menu_space".
class CorvantaSetMenu : public CorvantaMenu {
 public:
  using CorvantaMenu::CorvantaMenu;
  void SetSpaceText(const DuiLib::CDuiString& text) { m_spaceText = text; }

 protected:
  void OnLoaded() override;

 private:
  DuiLib::CDuiString m_spaceText;
};

// Sets a label's text; markup labels get it escaped.
void SetMenuLabelText(DuiLib::CControlUI* label, const DuiLib::CDuiString& text);
