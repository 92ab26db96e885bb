/*
 * Keeps one icon on the desktop's tray host and turns clicks, menu items and balloon notices into
 * calls on the host or commands posted to the owner window. The tray host reports back through a
 * helper window, whose procedure either adds the icon again or runs the gone callback, which posts
 * a message to the owner. Menu names map to command numbers in a single table, shared by the
 * program's own menu, the host-drawn menu and RunMenuItem, so each route posts the same command.
 * Work is posted rather than run in place, so it starts only after the tray callback has returned.
 */
#include "TrayIcon.h"

#include "AppGlobals.h"
#include "AppMessages.h"
#include "DuiMenu.h"
#include "LogTools.h"
#include "SkinIcon.h"
#include "StringHelper.h"
#include "ui/UIResource.h"
#include "win32/ProgramHome.h"

// ---------------------------------------------------------------- CTrayNotifyIcon

CTrayNotifyIcon::CTrayNotifyIcon(std::function<void()> onGone)
    : m_onGone(std::move(onGone)), m_host(tray::CreateTrayHost()) {
  // The object's address travels as the window's user data; HelperProc reads it back and leaves
  // messages to DefWindowProc while it is null.
  m_helper = CreateWindowWithProc(&CTrayNotifyIcon::HelperProc, reinterpret_cast<LONG_PTR>(this),
                                  L"CTrayNotifyIcon Helper Window", 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  m_host->SetHelperWindow(m_helper);
}

CTrayNotifyIcon::~CTrayNotifyIcon() {
  // Order matters: the icon goes while the host still has its helper, then the host lets go of the
  // handle, and only then is the window destroyed.
  Remove();
  m_host->SetHelperWindow(nullptr);
  if (m_helper) DestroyWindow(m_helper);
}

LRESULT CTrayNotifyIcon::HelperProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CTrayNotifyIcon*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (self && msg == AppRegistered().taskbarCreated) {
    self->OnTaskbarCreated();
    return 0;
  }
  if (self && msg == tray::TrayIconGoneMessage()) {
    LogTools::LogPrintf("CTrayNotifyIcon: 桌面的托盘已不在");
    if (self->m_onGone) self->m_onGone();
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// An unreadable image is only logged and the icon is still added by name. Owner, tip and icon name
// are stored because OnTaskbarCreated repeats the add from them.
bool CTrayNotifyIcon::Create(HWND owner, const std::wstring& tip, const std::string& icon) {
  m_owner = owner;
  m_tip = tip.substr(0, 127);
  m_icon = icon;
  // A desktop's panel draws the pixels; the name alone shows nothing there.
  tray::IconImage image;
  if (LoadSkinIcon(Utf8ToWide(icon), image.width, image.height, image.argb))
    m_host->SetIconImages({image});
  else
    LogTools::LogPrintf("托盘图标图片无法读取：%s", icon.c_str());
  m_added = m_host->Add(m_owner, AppRegistered().trayMessage, kTrayIconId, m_tip, m_icon);
  return m_added;
}

void CTrayNotifyIcon::OnTaskbarCreated() {
  LogTools::LogPrintf("CTrayNotifyIcon::ProcessWindowMessage wm_TaskbarCreated调用");
  // The earlier registration is dropped before adding again. The flag takes the new result, so
  // after a failed add Remove does nothing.
  if (m_added) m_host->Delete();
  m_added = m_host->Add(m_owner, AppRegistered().trayMessage, kTrayIconId, m_tip, m_icon);
}

bool CTrayNotifyIcon::ShowBalloon(int type, const std::wstring& text, const std::wstring& title, unsigned timeoutMs) {
  // A desktop notification, with the icon or without: the notification
  // server is no part of the tray.
  tray::Balloon b;
  b.type = type;
  b.text = text.substr(0, 255);
  b.title = title.substr(0, 63);
  b.timeoutMs = timeoutMs;
  return m_host->ShowBalloon(b);
}

void CTrayNotifyIcon::Remove() {
  if (!m_added) return;
  m_host->Delete();
  m_added = false;
}

// ---------------------------------------------------------------- CTrayIcon

const std::map<std::wstring, UINT>& CTrayIcon::MenuCommands() {
  static const std::map<std::wstring, UINT> commands = {
      {L"menu_open_vrcloud", 1115},  {L"menu_open_web", 1116},     {L"menu_about", 1117},
      {L"menu_exit", 1114},          {L"menu_checkupdate", 1118},  {L"menu_open_down_dir", 1119},
      {L"menu_export_log", 1120},    {L"menu_web_feedback", 1121}, {L"menu_web_recycle", 1122},
      {L"menu_swith_account", 1124},
  };
  return commands;
}

std::vector<tray::MenuItem> CTrayIcon::HostMenu() {
  // Same entries, order and texts as tray_menu.xml (the language's string
  // table); a desktop host draws the menu itself from this list, and each
  // entry posts the command its item in the program's own menu posts.
  const std::vector<std::pair<std::wstring, const wchar_t*>> entries = {
      {L"menu_open_vrcloud", L"STR_TRAY_OPEN_MAIN"},
      {L"menu_open_web", L"STR_TRAY_OPEN_WEB"},
      {L"menu_open_down_dir", L"STR_TRAY_OPEN_DOWN_DIR"},
      {L"", nullptr},
      {L"menu_checkupdate", L"STR_TRAY_CHECK_UPDATE"},
      {L"menu_export_log", L"STR_TRAY_EXPORT_LOG"},
      {L"menu_web_feedback", L"STR_TRAY_FEEDBACK"},
      {L"menu_web_recycle", L"STR_TRAY_RECYCLE"},
      {L"menu_about", L"STR_TRAY_ABOUT"},
      {L"", nullptr},
      {L"menu_swith_account", L"STR_TRAY_SWITCH_ACCOUNT"},
      {L"menu_exit", L"STR_TRAY_EXIT"},
  };
  std::vector<tray::MenuItem> items;
  for (const auto& [name, text] : entries) {
    // Separators have an empty name, which is not in the table, so they become an item with an
    // empty label and command 0.
    auto it = MenuCommands().find(name);
    const std::wstring label = text != nullptr ? std::wstring(DuiLib::CStringResourceUI::GetString(text)) : L"";
    items.push_back({label, it == MenuCommands().end() ? 0u : it->second});
  }
  return items;
}

// The callback captures the window handle by value, not this object, so it depends on no member
// that is still being built.
CTrayIcon::CTrayIcon(HWND owner) : m_owner(owner), m_icon([owner] { PostMessage(owner, WM_UM_TRAY_ICON_GONE, 0, 0); }) {
  const std::wstring tip = DuiLib::CStringResourceUI::GetString(L"STR_APPNAME");
  // The menu is handed over before the icon is added, so the host has the entries from the moment
  // the icon appears.
  m_icon.SetMenu(HostMenu());
  m_icon.Create(owner, tip.empty() ? L"CorvantaApp" : tip, "image/logo.png");
  m_menu = std::make_shared<CorvantaMenu>(L"tray_menu.xml");
  for (const auto& [item, command] : MenuCommands()) {
    const UINT cmd = command;
    m_menu->AddItemHandler(item.c_str(), [owner, cmd] { PostMessage(owner, WM_COMMAND, cmd, 0); });
  }
  // Attached last, when the icon can already take a balloon; the destructor detaches first for the
  // same reason.
  GetBalloonMsgSub().Attach(this);
  m_created = true;
}

CTrayIcon::~CTrayIcon() {
  GetBalloonMsgSub().Detach(this);
  m_menu.reset();
  m_icon.Remove();
}

bool CTrayIcon::OnTrayMessage(UINT mouseMessage) {
  switch (mouseMessage) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      PostMessage(m_owner, WM_COMMAND, 1115, 0);
      return true;
    case WM_RBUTTONUP: {
      SetForegroundWindow(m_owner);
      m_menu->PopupAtPointer(m_owner);
      return true;
    }
    default:
      return false;
  }
}

bool CTrayIcon::RunMenuItem(const std::wstring& item) {
  auto it = MenuCommands().find(item);
  if (it == MenuCommands().end()) return false;
  PostMessage(m_owner, WM_COMMAND, it->second, 0);
  return true;
}

void CTrayIcon::Update(CSubject* subject) {
  // A notice from a subject of another type is ignored.
  auto* balloon = dynamic_cast<CBalloonMsgSub*>(subject);
  if (!balloon) return;
  m_icon.ShowBalloon(balloon->GetKind(), balloon->GetText(), balloon->GetTitle(), balloon->GetTimeout());
}
