/*
 * Keeps capture-block requests and hot-key claims as plain process memory under one mutex; no
 * system hook is installed and no key is grabbed here.
 */
#include "Capveil.h"

#include <map>
#include <mutex>
#include <tuple>

namespace {

std::mutex g_lock;
int g_blocks = 0;

struct Holder {
  HWND hwnd;
  int id;
};
// (modifiers, key) -> the window that holds it.
std::map<std::pair<UINT, UINT>, Holder> g_keys;

}  // namespace

extern "C" int Capveil_HookAllApps(int enable, int /*reserved*/) {
  std::lock_guard<std::mutex> g(g_lock);
  // The count stops at zero, so a surplus release is not carried over: calls with 0, then 1 leave
  // one block, not none.
  if (enable != 0)
    ++g_blocks;
  else if (g_blocks > 0)
    --g_blocks;
  return 1;
}

namespace capveil {

bool IsCaptureBlocked() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_blocks > 0;
}

bool RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  if (hwnd == nullptr || !::IsWindow(hwnd)) return false;
  std::lock_guard<std::mutex> g(g_lock);
  auto key = std::make_pair(modifiers, vk);
  auto it = g_keys.find(key);
  if (it != g_keys.end()) {
    // A holder whose window went lets the key go with it.
    if (::IsWindow(it->second.hwnd)) return false;
    g_keys.erase(it);
  }
  g_keys[key] = {hwnd, id};
  return true;
}

bool UnregisterHotKey(HWND hwnd, int id) {
  std::lock_guard<std::mutex> g(g_lock);
  // The table is ordered by key, not by holder, hence the scan; one call drops one claim, even if
  // the same id holds several keys.
  for (auto it = g_keys.begin(); it != g_keys.end(); ++it) {
    if (it->second.hwnd == hwnd && it->second.id == id) {
      g_keys.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace capveil
