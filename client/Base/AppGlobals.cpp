/*
 * Holds two process-wide objects, each built on first use as a function-local static: the
 * system-assigned numbers of named messages and clipboard formats, and a map from window id to
 * handle behind a reader-writer lock.
 */
#include "AppGlobals.h"

#include <mutex>

const AppRegisteredIds& AppRegistered() {
  // Registering inside the initialiser makes the calls run once, even when several threads arrive
  // here together.
  static const AppRegisteredIds ids = [] {
    AppRegisteredIds r;
    r.showModalForm = RegisterWindowMessage(L"Vrdrive.WM_UM_SHOW_MODALFORM");
    r.invoke = RegisterWindowMessage(L"Vrdrive.WM_UM_INVOKE");
    r.trayMessage = RegisterWindowMessage(L"CORVANTAAPP_WM_TRAY_MESSAGE");
    r.taskbarCreated = RegisterWindowMessage(L"TaskbarCreated");
    r.cfPreferredDropEffect = RegisterClipboardFormat(L"Preferred DropEffect");
    r.cfItemInfo = RegisterClipboardFormat(L"CF_PLOVANEFILEINFO");
    return r;
  }();
  return ids;
}

void CWindowRegistry::Register(int id, HWND hwnd) {
  std::unique_lock<std::shared_mutex> lk(m_lock);
  m_windows[id] = hwnd;
}

void CWindowRegistry::Unregister(int id, HWND hwnd) {
  std::unique_lock<std::shared_mutex> lk(m_lock);
  auto it = m_windows.find(id);
  if (it != m_windows.end() && it->second == hwnd) m_windows.erase(it);
}

HWND CWindowRegistry::Lookup(int id) const {
  // Shared, so lookups do not block one another; only Register and Unregister exclude them.
  std::shared_lock<std::shared_mutex> lk(m_lock);
  auto it = m_windows.find(id);
  return it == m_windows.end() ? nullptr : it->second;
}

CWindowRegistry& GetWindowRegistry() {
  static CWindowRegistry registry;
  return registry;
}
