#pragma once
// A private session bus for a test (a dbus-daemon of its own) and a listener
// on it that keeps every launcher-entry signal
// ("com.canonical.Unity.LauncherEntry.Update") sent there, as a desktop's
// task bar would hear them. The listener runs on a GLib thread of its own.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace launchertest {

struct LauncherUpdate {
  std::string appUri;
  std::string path;
  double progress = -1;  // -1: not given
  bool visible = false;
  bool hasVisible = false;
};

class LauncherWatch {
 public:
  // Whether dbus-daemon can be run here at all.
  static bool Available() { return access("/usr/bin/dbus-daemon", X_OK) == 0; }

  // Starts the bus (at `listen`, a D-Bus address, when given) and listens
  // on it; false when either failed.
  bool Start(const std::string& listen = std::string()) {
    std::vector<std::string> argv{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"};
    if (!listen.empty()) argv.push_back("--address=" + listen);
    m_bus = std::make_unique<testsupport::ChildProcess>(argv);
    if (!m_bus->running() || !m_bus->ReadLine(m_address, std::chrono::seconds(10)) || m_address.empty()) return false;
    m_ctx = g_main_context_new();
    m_loop = g_main_loop_new(m_ctx, FALSE);
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false, ok = false;
    m_thread = std::thread([&] {
      bool connected = false;  // the thread's own: Start's locals go when it returns
      g_main_context_push_thread_default(m_ctx);
      m_conn = g_dbus_connection_new_for_address_sync(
          m_address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (m_conn != nullptr) {
        m_subscription = g_dbus_connection_signal_subscribe(m_conn, nullptr, "com.canonical.Unity.LauncherEntry",
                                                            "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            &LauncherWatch::OnSignal, this, nullptr);
        // A round trip: the bus has the match rule before anyone is told to send.
        GVariant* id = g_dbus_connection_call_sync(m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        connected = id != nullptr;
        if (id) g_variant_unref(id);
      }
      {
        // Told under the lock: Start may return (and its lock and signal go)
        // as soon as the lock is let go.
        std::lock_guard<std::mutex> lock(mu);
        ok = connected;
        ready = true;
        cv.notify_all();
      }
      if (connected) g_main_loop_run(m_loop);
      g_main_context_pop_thread_default(m_ctx);
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return ready; });
    return ok;
  }

  ~LauncherWatch() {
    if (m_loop) g_main_loop_quit(m_loop);
    if (m_thread.joinable()) m_thread.join();
    if (m_conn) {
      if (m_subscription) g_dbus_connection_signal_unsubscribe(m_conn, m_subscription);
      g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
      g_object_unref(m_conn);
    }
    if (m_loop) g_main_loop_unref(m_loop);
    if (m_ctx) g_main_context_unref(m_ctx);
  }

  const std::string& Address() const { return m_address; }

  std::vector<LauncherUpdate> Updates() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_updates;
  }

 private:
  static void OnSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self) {
    auto* watch = static_cast<LauncherWatch*>(self);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
    LauncherUpdate u;
    u.path = path != nullptr ? path : "";
    const gchar* uri = nullptr;
    GVariantIter* properties = nullptr;
    g_variant_get(parameters, "(&sa{sv})", &uri, &properties);
    u.appUri = uri != nullptr ? uri : "";
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(properties, "{&sv}", &key, &value)) {
      const std::string k = key;
      if (k == "progress" && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
        u.progress = g_variant_get_double(value);
      if (k == "progress-visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        u.visible = g_variant_get_boolean(value);
        u.hasVisible = true;
      }
    }
    g_variant_iter_free(properties);
    std::lock_guard<std::mutex> lock(watch->m_lock);
    watch->m_updates.push_back(u);
  }

  std::unique_ptr<testsupport::ChildProcess> m_bus;
  std::string m_address;
  GMainContext* m_ctx = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_conn = nullptr;
  guint m_subscription = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<LauncherUpdate> m_updates;
};

}  // namespace launchertest
