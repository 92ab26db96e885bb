// The launcher-entry signal over GDBus. The thread connects once (a bus that
// cannot be reached is logged once and nothing is sent after), then sends
// each state it is handed; g_dbus_connection_emit_signal only queues the
// message, so a flush before the connection closes makes sure the last one
// leaves.
#include "tray/LauncherEntry.h"
#include "tray/SessionBus.h"

#include <gio/gio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LogTools.h"

namespace tray {

LauncherEntry::LauncherEntry(std::string desktopId, std::string busAddress)
    : m_appUri("application://" + desktopId), m_address(std::move(busAddress)) {
  if (HasBus()) m_thread = std::thread([this] { Run(); });
}

LauncherEntry::~LauncherEntry() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void LauncherEntry::SetProgress(double fraction) { Post(State{std::clamp(fraction, 0.0, 1.0), true}); }

void LauncherEntry::ClearProgress() { Post(State{0, false}); }

void LauncherEntry::Post(State state) {
  if (!HasBus()) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pending = state;
  }
  m_wake.notify_all();
}

void LauncherEntry::Run() {
  GDBusConnection* bus = ConnectSessionBus(m_address, "任务栏进度");
  for (;;) {
    State state;
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_wake.wait(lock, [this] { return m_stopping || m_pending.has_value(); });
      stopping = m_stopping;
      if (!m_pending) break;
      state = *m_pending;
      m_pending.reset();
    }
    if (bus != nullptr) {
      GError* error = nullptr;
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(state.progress));
      g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(state.visible));
      if (!g_dbus_connection_emit_signal(bus, nullptr, kObjectPath, "com.canonical.Unity.LauncherEntry", "Update",
                                         g_variant_new("(sa{sv})", m_appUri.c_str(), &properties), &error)) {
        LogTools::LogPrintf("任务栏进度: 信号发送失败: %s", error != nullptr ? error->message : "");
        g_clear_error(&error);
      }
    }
    if (stopping) break;
  }
  if (bus != nullptr) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
}

GDBusConnection* ConnectSessionBus(const std::string& address, const char* who) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    LogTools::LogPrintf("%s: 会话总线无法连接: %s", who, error != nullptr ? error->message : "");
    g_clear_error(&error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::string SessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return address;
  // Where the desktop's login starts one bus per user, it listens at
  // $XDG_RUNTIME_DIR/bus, and programs that were handed no address use it.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return std::string();
  const std::string path = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::string();
  // A D-Bus address escapes every byte outside its plain set as %XX.
  std::string escaped;
  for (unsigned char c : path) {
    if (std::isalnum(c) != 0 || std::strchr("-_/.\\*", c) != nullptr) {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  return "unix:path=" + escaped;
}

}  // namespace tray
