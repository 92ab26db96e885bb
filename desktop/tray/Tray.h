#pragma once
// The notification-area icon of a program, as the shell's notification icon
// offers it: add one icon with a tip and a callback message, show a balloon,
// delete it. Mouse events on the icon reach the owner window as the callback
// message with the mouse message in lParam (WM_LBUTTONDOWN, WM_LBUTTONDBLCLK,
// WM_RBUTTONUP); when the desktop's tray comes back after a restart, the
// registered message "TaskbarCreated" is posted to the helper window given
// with SetHelperWindow.
//
// When the desktop's tray goes and takes the icon with it, the registered
// message TrayIconGoneMessage() is posted to the helper window.
//
// Balloons are desktop notifications (org.freedesktop.Notifications on the
// session bus) whatever the tray, with the server's own expiry; without a
// session bus they are only logged.
//
// Back-ends: on a desktop with a session bus the icon belongs to the
// desktop's StatusNotifierItem host (chosen when the session bus answers and
// a StatusNotifierWatcher owns its name); else, on an X display, to the
// freedesktop system tray (XEmbed), whenever one runs there; else there is
// no icon (Add fails, logged). Headless (CORVANTA_HEADLESS=1) a recorder
// keeps what would be shown and lets tests click the icon and restart or
// end the host.
//
// Window thread only, except the recorder's inspection calls (any thread).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/Message.h"

namespace tray {

// One entry of the icon's menu as the desktop shows it; command 0 is a
// separator. Choosing an entry posts WM_COMMAND(command) to the owner.
struct MenuItem {
  std::wstring label;
  UINT command = 0;
};

struct Balloon {
  int type = 0;  // 0 warning, 1 error, 2 information, 3 none
  std::wstring text;
  std::wstring title;
  unsigned timeoutMs = 0;
};

// A picture of the icon: straight (not premultiplied) ARGB, row by row.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

class ITrayHost {
 public:
  virtual ~ITrayHost() = default;
  virtual void SetHelperWindow(HWND helper) = 0;
  // Adds (or re-adds) the icon. False when the desktop refused it.
  virtual bool Add(HWND owner, UINT callbackMessage, UINT id, const std::wstring& tip, const std::string& icon) = 0;
  virtual bool ShowBalloon(const Balloon& balloon) = 0;
  virtual bool Delete() = 0;
  // Whether the desktop shows the icon now (added, and its tray still
  // there).
  virtual bool IconShown() const = 0;
  // The menu the desktop's host shows for the icon. Back-ends whose menu is
  // drawn by the program itself (the right-button callback) ignore it.
  virtual void SetMenu(const std::vector<MenuItem>& items) { (void)items; }
  // The icon's pixels (one picture per size), given before Add: a desktop
  // host draws these, the icon name being only a fallback.
  virtual void SetIconImages(const std::vector<IconImage>& images) { (void)images; }
};

std::unique_ptr<ITrayHost> CreateTrayHost();

// `icon` with its balloons sent as desktop notifications on the bus at
// `busAddress` (empty: none; they are only logged). CreateTrayHost wraps
// every back-end but the recorder so.
std::unique_ptr<ITrayHost> WithDesktopNotifications(std::unique_ptr<ITrayHost> icon, const std::string& busAddress);

// Posted to the helper window when the desktop's tray went with the icon.
UINT TrayIconGoneMessage();

// The StatusNotifierItem back-end on the bus at `address` (a D-Bus address
// string); null when the bus does not answer or no StatusNotifierWatcher is
// there. CreateTrayHost uses it with DBUS_SESSION_BUS_ADDRESS.
std::unique_ptr<ITrayHost> CreateStatusNotifierHost(const std::string& address);

// The XEmbed system-tray back-end on the X display `display` (empty:
// DISPLAY); null when there is no display to connect to. A display without
// a tray yet is no failure: the icon docks once one starts.
std::unique_ptr<ITrayHost> CreateXEmbedHost(const std::string& display = {});

class TrayRecorder : public ITrayHost {
 public:
  TrayRecorder();
  ~TrayRecorder() override;

  void SetHelperWindow(HWND helper) override;
  bool Add(HWND owner, UINT callbackMessage, UINT id, const std::wstring& tip, const std::string& icon) override;
  bool ShowBalloon(const Balloon& balloon) override;
  bool Delete() override;
  bool IconShown() const override { return Shown(); }

  // The recorder of the icon that lives now (null when none).
  static TrayRecorder* Current();

  // What the desktop would show.
  bool Shown() const;
  std::wstring Tip() const;
  std::string Icon() const;
  std::vector<Balloon> Balloons() const;
  int AddCount() const;
  // The next Add fails (the desktop refuses the icon).
  void RefuseNextAdd();
  // A mouse event on the icon: posts the callback message to the owner.
  bool Click(UINT mouseMessage);
  // The desktop's tray restarted: the icon is gone and "TaskbarCreated" is
  // posted to the helper window.
  void RestartHost();
  // The desktop's tray went: the icon is gone and TrayIconGoneMessage() is
  // posted to the helper window.
  void EndHost();

 private:
  mutable std::mutex m_lock;
  HWND m_helper = nullptr;
  HWND m_owner = nullptr;
  UINT m_callback = 0;
  UINT m_id = 0;
  bool m_shown = false;
  bool m_refuseNext = false;
  int m_adds = 0;
  std::wstring m_tip;
  std::string m_icon;
  std::vector<Balloon> m_balloons;
};

}  // namespace tray
