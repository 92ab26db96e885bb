// Balloons as desktop notifications: org.freedesktop.Notifications.Notify on
// the session bus, whatever the desktop's tray is (a StatusNotifierItem
// host, an XEmbed tray, or none at all), since the notification server is a
// program of its own. A balloon's time-out is not handed on: Windows shows a
// balloon for some seconds whatever it asks, and a server's own default
// (expiry -1) is what its user chose; a short one taken literally closes the
// notice before it is read.
//
// The connection is made and the calls are made on a thread of this object,
// never on the window thread: the window thread only queues the balloon.
// What is queued when the object goes is sent first.
#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LogTools.h"
#include "StringHelper.h"
#include "tray/SessionBus.h"
#include "tray/Tray.h"

namespace tray {

namespace {

constexpr gint kServerDefaultExpiry = -1;
constexpr gint kCallTimeoutMs = 5000;

class DesktopNotifications {
 public:
  explicit DesktopNotifications(std::string address) : m_address(std::move(address)) {
    if (!m_address.empty()) m_thread = std::thread([this] { Run(); });
  }
  ~DesktopNotifications() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  bool HasBus() const { return !m_address.empty(); }

  void Show(const Balloon& balloon) {
    if (!HasBus()) return;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_pending.push_back(balloon);
    }
    m_wake.notify_all();
  }

 private:
  void Run() {
    GDBusConnection* bus = ConnectSessionBus(m_address, "桌面通知");
    for (;;) {
      Balloon balloon;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty()) break;
        balloon = std::move(m_pending.front());
        m_pending.pop_front();
      }
      if (bus != nullptr) Send(bus, balloon);
    }
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  static void Send(GDBusConnection* bus, const Balloon& balloon) {
    const std::string title = WideToUtf8Lossy(balloon.title);
    const std::string text = WideToUtf8Lossy(balloon.text);
    const guchar urgency = balloon.type == 1 ? 2 : 1;  // an error is critical, the rest normal
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency));
    GError* error = nullptr;
    // A server the bus starts on demand is started by the call.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susss@asa{sv}i)", "CorvantaApp", 0u, "", title.c_str(), text.c_str(),
                      g_variant_new_strv(nullptr, 0), &hints, kServerDefaultExpiry),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      LogTools::LogPrintf("桌面通知: 没有送到通知服务: %s", error != nullptr ? error->message : "");
      g_clear_error(&error);
      return;
    }
    g_variant_unref(reply);
  }

  const std::string m_address;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<Balloon> m_pending;
  bool m_stopping = false;
  std::thread m_thread;
};

// The desktop's icon host, with its balloons sent as notifications.
class NotifyingHost : public ITrayHost {
 public:
  NotifyingHost(std::unique_ptr<ITrayHost> icon, const std::string& busAddress)
      : m_icon(std::move(icon)), m_notifications(busAddress) {}

  void SetHelperWindow(HWND helper) override { m_icon->SetHelperWindow(helper); }
  bool Add(HWND owner, UINT callbackMessage, UINT id, const std::wstring& tip, const std::string& icon) override {
    return m_icon->Add(owner, callbackMessage, id, tip, icon);
  }
  bool ShowBalloon(const Balloon& balloon) override {
    LogTools::LogPrintf("托盘提示: %s %s", WideToUtf8Lossy(balloon.title).c_str(),
                        WideToUtf8Lossy(balloon.text).c_str());
    if (!m_notifications.HasBus()) return false;
    m_notifications.Show(balloon);
    return true;
  }
  bool Delete() override { return m_icon->Delete(); }
  bool IconShown() const override { return m_icon->IconShown(); }
  void SetMenu(const std::vector<MenuItem>& items) override { m_icon->SetMenu(items); }
  void SetIconImages(const std::vector<IconImage>& images) override { m_icon->SetIconImages(images); }

 private:
  std::unique_ptr<ITrayHost> m_icon;
  DesktopNotifications m_notifications;
};

}  // namespace

std::unique_ptr<ITrayHost> WithDesktopNotifications(std::unique_ptr<ITrayHost> icon, const std::string& busAddress) {
  return std::make_unique<NotifyingHost>(std::move(icon), busAddress);
}

}  // namespace tray
