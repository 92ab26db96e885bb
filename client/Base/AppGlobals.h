#pragma once
// The interface program's process-wide objects: the registered window messages
// and clipboard formats, and the window registry that maps a small window id
// to the window that registered under it.
//
// Window ids: 0 controller dialog, 1 personal-space file window, 2 company-space
// file window, 3 explorer window, 4 message window, 5 transfer window.
// A window registers itself on the window thread when its window is made;
// any thread looks ids up (a lookup of an unregistered id gives a null handle,
// and a message posted to it is lost).
#include <map>
#include <shared_mutex>

#include "kernel/Message.h"

enum AppWindowId : int {
  APP_WND_MAIN_DLG = 0,
  APP_WND_PERSONAL_FILES = 1,
  APP_WND_COMPANY_FILES = 2,
  APP_WND_EXPLORER = 3,
  APP_WND_MESSAGES = 4,
  APP_WND_TRANSFERS = 5,
};

// Registered once, before any other thread exists; only read afterwards.
struct AppRegisteredIds {
  UINT showModalForm = 0;          // "Vrdrive.WM_UM_SHOW_MODALFORM"
  UINT invoke = 0;                 // "Vrdrive.WM_UM_INVOKE"
  UINT trayMessage = 0;            // "CORVANTAAPP_WM_TRAY_MESSAGE"
  UINT taskbarCreated = 0;         // "TaskbarCreated"
  UINT cfPreferredDropEffect = 0;  // clipboard format "Preferred DropEffect"
  UINT cfItemInfo = 0;             // clipboard format "CF_PLOVANEFILEINFO"
};

// Registers the names on the first call (the program's entry makes that call
// first thing) and returns the numbers.
const AppRegisteredIds& AppRegistered();

class CWindowRegistry {
 public:
  // Replaces an earlier window of the id.
  void Register(int id, HWND hwnd);
  // Removes the id only while it still names `hwnd` (a newer window of the
  // id stays).
  void Unregister(int id, HWND hwnd);
  // The window of the id; NULL when none registered.
  HWND Lookup(int id) const;

 private:
  mutable std::shared_mutex m_lock;
  std::map<int, HWND> m_windows;
};

CWindowRegistry& GetWindowRegistry();
