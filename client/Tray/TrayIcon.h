#pragma once
// The program's notification-area icon. CTrayNotifyIcon keeps the one icon
// (tip, callback, balloons) on the desktop's tray host and adds it again when
// the tray comes back ("TaskbarCreated" on its helper window), and hears when
// the tray went with it. CTrayIcon is
// what the controller owns: the icon with the program's name, the tray menu
// whose items post commands to the controller, the mouse handling, and the
// balloons published through the balloon subject.
//
// Window thread only (the balloon subject calls from the publishing code).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GcContainer.h"
#include "kernel/Message.h"
#include "tray/Tray.h"

class CorvantaMenu;

constexpr UINT kTrayIconId = 1113;

class CTrayNotifyIcon {
 public:
  // `onGone` runs (window thread) when the desktop's tray went and took the
  // icon with it.
  explicit CTrayNotifyIcon(std::function<void()> onGone = nullptr);
  ~CTrayNotifyIcon();
  CTrayNotifyIcon(const CTrayNotifyIcon&) = delete;
  CTrayNotifyIcon& operator=(const CTrayNotifyIcon&) = delete;

  // Adds the icon for `owner` (which gets the callbacks); the tip is cut to
  // 127 characters. True when the tray took it.
  bool Create(HWND owner, const std::wstring& tip, const std::string& icon);
  // Shown whether or not the icon is (a desktop notification): text cut to
  // 255, title to 63 characters.
  bool ShowBalloon(int type, const std::wstring& text, const std::wstring& title, unsigned timeoutMs);
  // The menu the desktop's tray host shows for the icon (where it draws one).
  void SetMenu(const std::vector<tray::MenuItem>& items) { m_host->SetMenu(items); }
  // Removes the icon (once).
  void Remove();
  bool Added() const { return m_added; }
  // Added, and the desktop shows it now.
  bool Shown() const { return m_added && m_host->IconShown(); }

 private:
  static LRESULT HelperProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnTaskbarCreated();

  std::function<void()> m_onGone;
  std::unique_ptr<tray::ITrayHost> m_host;
  HWND m_helper = nullptr;
  HWND m_owner = nullptr;
  std::wstring m_tip;
  std::string m_icon;
  bool m_added = false;
};

class CTrayIcon : public CObserver {
 public:
  // Creates the icon for the controller window `owner` and attaches to the
  // balloon subject. When the desktop's tray goes with the icon, the owner
  // gets WM_UM_TRAY_ICON_GONE.
  explicit CTrayIcon(HWND owner);
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // The tray callback (lParam of the registered tray message): true when
  // handled.
  bool OnTrayMessage(UINT mouseMessage);
  // Balloon subject notification.
  void Update(CSubject* subject) override;
  // Runs the handler of a tray-menu item (what a click on it does).
  bool RunMenuItem(const std::wstring& item);
  // Removes the icon now (the exit sequence); later calls do nothing.
  void Remove() { m_icon.Remove(); }
  bool Created() const { return m_created; }
  // Whether the desktop shows the icon now.
  bool Shown() const { return m_icon.Shown(); }

  // Tray-menu item -> controller command.
  static const std::map<std::wstring, UINT>& MenuCommands();
  // The tray menu as the desktop's host shows it, in the menu's order.
  static std::vector<tray::MenuItem> HostMenu();

 private:
  HWND m_owner;
  CTrayNotifyIcon m_icon;
  std::shared_ptr<CorvantaMenu> m_menu;
  bool m_created = false;
};
