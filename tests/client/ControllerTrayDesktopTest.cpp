// The controller's tray icon on a desktop: a private session bus, and a small
// StatusNotifierWatcher owned by the test standing for the desktop's panel.
// The icon registers with the watcher; a click and a menu entry chosen over
// D-Bus reach the controller's command handler; removing the icon releases
// its bus name. Without a watcher there is no icon and nothing breaks, and
// the balloons still reach the desktop's notification server (dunst).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppGlobals.h"
#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "LoginTestSupport.h"
#include "MainDlg.h"
#include "PrivateXvfb.h"
#include "TrayIcon.h"
#include "context/ClientContext.h"
#include "tray/Tray.h"
#include "ui/UIResource.h"

namespace {

using namespace std::chrono_literals;

// A StatusNotifierWatcher on its own GLib thread (the item calls it
// synchronously from the window thread).
class TestWatcher {
 public:
  explicit TestWatcher(const std::string& address) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([&, address] {
      g_main_context_push_thread_default(ctx_);
      conn_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (conn_) {
        info_ = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {&TestWatcher::OnMethod, nullptr, nullptr, {}};
        g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr,
                                          nullptr);
        GVariant* r =
            g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) g_variant_unref(r);
      }
      {
        // Notified under the lock: mu and cv live on the constructor's stack,
        // which is gone once the constructor has seen `ready`.
        std::lock_guard<std::mutex> lk(mu);
        ready = true;
        cv.notify_all();
      }
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return ready; });
  }
  ~TestWatcher() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    if (info_) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  bool ok() const { return conn_ != nullptr; }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> lk(mu_);
    return items_;
  }
  // A call on the bus from the panel's side; null on error.
  GVariant* Call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(conn_, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       2000, nullptr, nullptr);
  }
  bool HasOwner(const std::string& name) {
    GVariant* r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", name.c_str()));
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return has;
  }

 private:
  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<TestWatcher*>(data);
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    {
      std::lock_guard<std::mutex> lk(self->mu_);
      self->items_.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> items_;
};

// A plain client of the bus, for calls made from the test's thread.
class BusClient {
 public:
  explicit BusClient(const std::string& address) {
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~BusClient() {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }
  bool ok() const { return conn_ != nullptr; }
  // The reply, or null on error (the caller unrefs it).
  GVariant* Call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(conn_, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
  }
  bool HasOwner(const char* name) {
    GVariant* r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", name));
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return has;
  }

 private:
  GDBusConnection* conn_ = nullptr;
};

// What dunst keeps of a notification it was sent (its history).
struct Notice {
  std::string app, summary, body;
  int64_t timeoutUs = -1;
};

class ControllerTrayOnDesktop : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    bus = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus->running());
    ASSERT_TRUE(bus->ReadLine(address, 10s));
    ASSERT_FALSE(address.empty());
    Keep("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    Keep("CORVANTA_HEADLESS", nullptr);
    Keep("DISPLAY", nullptr);  // the windows stay headless; only the tray is on the "desktop"
    logintest::LoadStrings();
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
  }
  void TearDown() override {
    if (created) dlg.Destroy();
    Pump();
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  void Keep(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::make_optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  // Dispatches what arrives within `wait`, except the login message;
  // returns the commands and login messages seen.
  std::vector<std::pair<UINT, WPARAM>> Pump(std::chrono::milliseconds wait = 0ms, size_t until = 0) {
    std::vector<std::pair<UINT, WPARAM>> seen;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;
        if (msg.message == WM_COMMAND || msg.message == WM_UM_LOGIN) seen.emplace_back(msg.message, msg.wParam);
        if (msg.message != WM_UM_LOGIN) DispatchMessage(&msg);
      }
      if (until && seen.size() >= until) break;
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return seen;
  }

  std::unique_ptr<testsupport::ChildProcess> bus;
  std::string address;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  CMainDlg dlg{nullptr};
  bool created = false;
};

using Seen = std::vector<std::pair<UINT, WPARAM>>;

}  // namespace

TEST_F(ControllerTrayOnDesktop, TheIconRegistersWithTheWatcherAndItsMenuReachesTheController) {
  TestWatcher watcher(address);
  ASSERT_TRUE(watcher.ok());
  // The language package the program loads before its controller.
  ASSERT_TRUE(
      DuiLib::CResourceUI::Default().SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
  ASSERT_TRUE(created = dlg.Create());
  Pump();
  EXPECT_EQ(tray::TrayRecorder::Current(), nullptr);
  ASSERT_EQ(watcher.Items().size(), 1u);
  const std::string item = watcher.Items()[0];
  EXPECT_TRUE(watcher.HasOwner(item));

  // What the panel reads: the program's name as title and the menu's path.
  GVariant* title = watcher.Call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
  ASSERT_NE(title, nullptr);
  GVariant* v = nullptr;
  g_variant_get(title, "(v)", &v);
  EXPECT_STREQ(g_variant_get_string(v, nullptr), "Corvanta云盘");
  g_variant_unref(v);
  g_variant_unref(title);

  // The icon's pixels (a panel draws these): the skin's 64-pixel logo as
  // ARGB32 in network byte order, opaque in its middle.
  GVariant* pixmap = watcher.Call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_NE(pixmap, nullptr);
  g_variant_get(pixmap, "(v)", &v);
  ASSERT_TRUE(g_variant_is_of_type(v, G_VARIANT_TYPE("a(iiay)")));
  ASSERT_EQ(g_variant_n_children(v), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(v, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);
  gsize size = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
  ASSERT_EQ(size, 64u * 64u * 4u);
  EXPECT_EQ(argb[(32 * 64 + 32) * 4], 0xFF) << "alpha first, opaque";
  g_variant_unref(bytes);
  g_variant_unref(v);
  g_variant_unref(pixmap);

  // A left click on the icon shows the main window: nobody is logged in, so
  // the controller starts a login.
  GVariant* r = watcher.Call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 10, 10));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  EXPECT_EQ(Pump(5s, 2), (Seen{{WM_COMMAND, ID_CMD_SHOW_MAIN}, {WM_UM_LOGIN, 0}}));

  // The panel draws the menu from the layout; choosing an entry sends its
  // command, a separator or an unknown id sends nothing.
  GVariant* layout = watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::pair<gint32, std::string>> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_child_value(children, i);
    GVariant* node = g_variant_get_variant(child);
    gint32 id = 0;
    g_variant_get_child(node, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(node, 1);
    const gchar* label = nullptr;
    if (!g_variant_lookup(props, "label", "&s", &label)) label = "";
    entries.emplace_back(id, label);
    g_variant_unref(props);
    g_variant_unref(node);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  ASSERT_EQ(entries.size(), CTrayIcon::HostMenu().size());

  const std::vector<std::pair<std::string, UINT>> cases = {{"检查更新", 1118}, {"导出日志", 1120}, {"切换账号", 1124}};
  for (const auto& [label, command] : cases) {
    gint32 id = -1;
    for (const auto& e : entries)
      if (e.second == label) id = e.first;
    ASSERT_GT(id, 0) << label;
    r = watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    const Seen seen = Pump(5s, 1);
    ASSERT_FALSE(seen.empty()) << label;
    EXPECT_EQ(seen[0], (std::pair<UINT, WPARAM>{WM_COMMAND, command})) << label;
  }
  for (gint32 id : {4, 0, 999, -3}) {  // 4 is the separator
    r = watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }
  EXPECT_TRUE(Pump(200ms).empty());

  // Closing the controller removes the icon: its bus name is released.
  dlg.Destroy();
  created = false;
  Pump();
  EXPECT_FALSE(watcher.HasOwner(item));
}

TEST_F(ControllerTrayOnDesktop, WithoutAWatcherThereIsNoIconAndTheControllerStillRuns) {
  EXPECT_EQ(tray::CreateStatusNotifierHost(address), nullptr);
  EXPECT_EQ(tray::CreateStatusNotifierHost("unix:path=/nonexistent/bus"), nullptr);
  ASSERT_TRUE(created = dlg.Create());
  Pump();
  ASSERT_NE(dlg.Tray(), nullptr);
  GetBalloonMsgSub().SetMessage(L"t", L"x", 2, 1000);  // no icon, nowhere to show it
  PostMessage(dlg.GetHWND(), WM_COMMAND, ID_CMD_SHOW_MAIN, 0);
  EXPECT_EQ(Pump(), (Seen{{WM_COMMAND, ID_CMD_SHOW_MAIN}, {WM_UM_LOGIN, 0}}));
}

// No tray of either kind (no watcher on the bus, no X display for the
// program), and dunst as the desktop's notification server: a balloon the
// program publishes is a notification there all the same, and it stays as
// long as the server's own settings say (7 s here), not the balloon's 1 s.
// Balloons sent just before the icon's host goes are not lost.
TEST_F(ControllerTrayOnDesktop, ABalloonReachesTheNotificationServerWithoutATrayForTheServersOwnTime) {
  if (access("/usr/bin/dunst", X_OK) != 0) GTEST_SKIP() << "dunst is not installed (scripts/install-deps.sh)";
  if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  // dunst draws on an X server of its own; the program stays off it.
  testsupport::PrivateXvfb xvfb;
  const std::string display = xvfb.Start("640x480x24");
  unsetenv("DISPLAY");
  unsetenv("CORVANTA_HEADLESS");
  ASSERT_FALSE(display.empty()) << "no X server for dunst";
  const std::string config = home.file("dunstrc");
  {
    std::ofstream out(config);
    out << "[urgency_low]\n    timeout = 7\n[urgency_normal]\n    timeout = 7\n[urgency_critical]\n    timeout = 0\n";
  }
  testsupport::ChildProcess dunst({"/usr/bin/env", "DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + address,
                                   "/usr/bin/dunst", "-config", config});
  ASSERT_TRUE(dunst.running());
  BusClient client(address);
  ASSERT_TRUE(client.ok());
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s * testsupport::kStartSlowdown;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return client.HasOwner("org.freedesktop.Notifications"); })) << "dunst did not come up";
  ASSERT_FALSE(client.HasOwner("org.kde.StatusNotifierWatcher"));

  ASSERT_TRUE(
      DuiLib::CResourceUI::Default().SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
  ASSERT_TRUE(created = dlg.Create());
  Pump();
  ASSERT_NE(dlg.Tray(), nullptr);
  EXPECT_FALSE(dlg.Tray()->Shown());
  GetBalloonMsgSub().SetMessage(L"在线编辑", L"报告.docx 已保存到云盘", 2, 1000);

  // dunst's count of what it shows and what it has closed.
  const auto received = [&] {
    GVariant* r =
        client.Call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                    "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "org.dunstproject.cmd0"));
    if (r == nullptr) return 0u;
    GVariant* all = g_variant_get_child_value(r, 0);
    guint32 shown = 0, closed = 0;
    g_variant_lookup(all, "displayedLength", "u", &shown);
    g_variant_lookup(all, "historyLength", "u", &closed);
    g_variant_unref(all);
    g_variant_unref(r);
    return shown + closed;
  };
  ASSERT_TRUE(waitFor([&] { return received() > 0; })) << "no notification reached dunst";
  // Closed by hand, a notice goes to the history, which tells the time it
  // was given; the newest first.
  const auto closeAllAndRead = [&](size_t count) {
    GVariant* r = client.Call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              "org.dunstproject.cmd0", "NotificationCloseAll", nullptr);
    EXPECT_NE(r, nullptr);
    if (r != nullptr) g_variant_unref(r);
    std::vector<Notice> notices;
    waitFor([&] {
      notices.clear();
      GVariant* history = client.Call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                      "org.dunstproject.cmd0", "NotificationListHistory", nullptr);
      if (history == nullptr) return false;
      GVariant* list = g_variant_get_child_value(history, 0);
      for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        GVariant* entry = g_variant_get_child_value(list, i);
        Notice n;
        const gchar* text = nullptr;
        if (g_variant_lookup(entry, "appname", "&s", &text)) n.app = text;
        if (g_variant_lookup(entry, "summary", "&s", &text)) n.summary = text;
        if (g_variant_lookup(entry, "body", "&s", &text)) n.body = text;
        gint64 timeout = -1;
        if (g_variant_lookup(entry, "timeout", "x", &timeout)) n.timeoutUs = timeout;
        notices.push_back(n);
        g_variant_unref(entry);
      }
      g_variant_unref(list);
      g_variant_unref(history);
      return notices.size() >= count;
    });
    return notices;
  };
  std::vector<Notice> notices = closeAllAndRead(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].app, "CorvantaApp");
  EXPECT_EQ(notices[0].summary, "在线编辑");
  EXPECT_EQ(notices[0].body, "报告.docx 已保存到云盘");
  EXPECT_EQ(notices[0].timeoutUs, 7'000'000) << "not the server's own time";

  // Balloons sent just before the tray icon's host goes (the program ends
  // right after its last notices): each of them reaches the server all the
  // same, in the order sent.
  {
    CTrayNotifyIcon icon;
    EXPECT_TRUE(icon.ShowBalloon(2, L"报告.docx 已上传", L"上传完成", 1000));
    EXPECT_TRUE(icon.ShowBalloon(2, L"Corvanta云盘已退出", L"再见", 1000));
  }
  ASSERT_TRUE(waitFor([&] { return received() >= 3; }))
      << "the balloons sent just before the host went did not reach dunst (" << received() << " of 3 there)";
  notices = closeAllAndRead(3);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[1].summary, "上传完成");
  EXPECT_EQ(notices[0].summary, "再见");
}
