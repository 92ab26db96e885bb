// The tray icon on a Linux desktop: a StatusNotifierItem with a dbusmenu,
// spoken directly over GDBus. All D-Bus work runs on one private GLib thread
// with its own main context, so the program's window thread never iterates a
// GLib loop; what the desktop asks for (activate, menu entry chosen) is posted
// to the owner window and so handled on the window thread.
#include <gio/gio.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <thread>

#include "LogTools.h"
#include "StringHelper.h"
#include "tray/LauncherEntry.h"
#include "tray/SessionBus.h"
#include "tray/Tray.h"

namespace tray {

namespace {

// The watcher uses one string for its bus name and its interface, so this constant serves both for
// the presence check and watch in Start and for the registration call in Register.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
// The menu object is registered here and the item's Menu property hands out the same path, which
// is how the desktop finds the menu; the two uses have to stay equal.
constexpr const char* kMenuPath = "/MenuBar";

// The order of the two interfaces matters: Register takes interfaces[0] for the item and
// interfaces[1] for the menu. A method or property added here also needs a branch in OnMethod or
// OnGetProperty, since GDBus checks incoming calls against this description and then passes them
// to those two callbacks.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow"><arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
 </interface>
</node>)xml";

std::string ToUtf8(const std::wstring& w) { return WideToUtf8Lossy(w); }

// A desktop without a StatusNotifierWatcher (or without a session bus): no
// icon. Add fails so the icon code knows nothing is shown.
class NoTrayHost : public ITrayHost {
 public:
  void SetHelperWindow(HWND) override {}
  bool Add(HWND, UINT, UINT, const std::wstring&, const std::string&) override { return false; }
  bool ShowBalloon(const Balloon&) override { return false; }
  bool Delete() override { return false; }
  bool IconShown() const override { return false; }
};

// Two threads meet in this class. The window thread calls the ITrayHost methods, which store their
// data under m_lock and then use Run to do the D-Bus part on the GLib thread; the static callbacks
// run on the GLib thread and answer from the stored data. The registration state is changed on the
// GLib thread alone.
class StatusNotifierHost : public ITrayHost {
 public:
  StatusNotifierHost() = default;
  ~StatusNotifierHost() override {
    // The order of the teardown matters. The item is unregistered while the loop still turns,
    // because Run needs the loop to carry the job; then the loop is stopped and joined, so no
    // callback can use this object while the rest is released. Start may have ended early, or
    // never been called, so each member is tested first.
    Run([this] { Unregister(); });
    if (m_loop) {
      g_main_loop_quit(m_loop);
      if (m_thread.joinable()) m_thread.join();
    }
    if (m_watch) g_bus_unwatch_name(m_watch);
    if (m_conn) {
      g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
      g_object_unref(m_conn);
    }
    if (m_info) g_dbus_node_info_unref(m_info);
    if (m_loop) g_main_loop_unref(m_loop);
    if (m_ctx) g_main_context_unref(m_ctx);
  }

  // Connects and checks for a watcher; false leaves nothing running.
  bool Start(const std::string& address) {
    m_ctx = g_main_context_new();
    m_loop = g_main_loop_new(m_ctx, FALSE);
    m_thread = std::thread([this] {
      // GDBus delivers name-watch callbacks and calls on registered objects to the context that
      // was the thread default when they were set up. Pushing m_ctx here, and setting them up
      // through Run, keeps all of those callbacks on this thread.
      g_main_context_push_thread_default(m_ctx);
      g_main_loop_run(m_loop);
      g_main_context_pop_thread_default(m_ctx);
    });
    bool ok = false;
    // Run returns only after the job has finished, so the lambda may capture the local ok and the
    // address by reference.
    Run([&] {
      m_conn = ConnectSessionBus(address, "托盘");
      if (!m_conn) return;
      GError* err = nullptr;
      // The check is made synchronously, with a limit of 2000 ms, so that the caller knows at once
      // whether to try another kind of tray. A failed call leaves has at FALSE and counts as no
      // watcher.
      GVariant* r = g_dbus_connection_call_sync(
          m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
      gboolean has = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
      }
      g_clear_error(&err);
      if (!has) {
        LogTools::LogPrintf("托盘: 桌面没有StatusNotifierWatcher，不显示托盘图标");
        return;
      }
      m_info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // The watch also reports the state at its start: with the watcher present, WatcherAppeared
      // runs once soon after this, finds m_watcherLost false and posts nothing.
      m_watch = g_bus_watch_name_on_connection(m_conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &StatusNotifierHost::WatcherAppeared,
                                               &StatusNotifierHost::WatcherVanished, this, nullptr);
      ok = m_info != nullptr;
    });
    return ok;
  }

  void SetHelperWindow(HWND helper) override {
    std::lock_guard<std::mutex> lk(m_lock);
    m_helper = helper;
  }

  bool Add(HWND owner, UINT callbackMessage, UINT id, const std::wstring& tip, const std::string& icon) override {
    {
      // The new data is stored before any signal or registration, because the desktop answers
      // either by reading the properties back. The lock is released before Run: jobs and callbacks
      // on the GLib thread take m_lock themselves, and waiting for them while holding it would
      // deadlock.
      std::lock_guard<std::mutex> lk(m_lock);
      m_owner = owner;
      m_callback = callbackMessage;
      m_id = id;
      m_tip = ToUtf8(tip);
      SetIconLocked(icon);
    }
    bool ok = false;
    Run([&] {
      // A repeated Add keeps the registration and its bus name. The two signals carry no data;
      // they only tell the desktop to read the icon and tooltip properties again, and
      // OnGetProperty then serves the values stored above.
      if (m_itemReg) {  // already shown: the tip or the icon changed
        EmitSignal(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
        EmitSignal(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
        ok = true;
        return;
      }
      ok = Register();
    });
    return ok;
  }

  void SetMenu(const std::vector<MenuItem>& items) override {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_menu.clear();
      for (const auto& it : items) m_menu.push_back({ToUtf8(it.label), it.command});
      // The revision rises under the same lock as the entries change. It starts at 1, so the first
      // SetMenu makes it 2, and both LayoutUpdated and the GetLayout reply carry the current
      // number.
      ++m_revision;
    }
    Run([this] {
      // Before registration there is no menu object to send the signal for; the stored entries are
      // served when a desktop asks for the layout later.
      if (m_menuReg)
        EmitSignal(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", Revision(), 0));
    });
  }

  // Balloons are notifications of the desktop's server (see
  // WithDesktopNotifications), not of the item.
  bool ShowBalloon(const Balloon&) override { return false; }

  bool Delete() override {
    bool was = false;
    // The old state is read in the same job that unregisters, so no other job can change it in
    // between. A second Delete returns false and does nothing more, as Unregister has already
    // cleared its ids and name.
    Run([&] {
      was = m_itemReg.load();
      Unregister();
    });
    return was;
  }

  // Being registered is not enough: while the watcher is away the objects may still be exported,
  // but no panel draws them. Both flags are atomic, so this can be read without m_lock or a trip
  // to the GLib thread.
  bool IconShown() const override { return m_itemReg.load() && !m_watcherGone.load(); }

 private:
  struct Entry {
    std::string label;
    UINT command;
  };

  // Runs `fn` on the GLib thread and waits for it.
  void Run(const std::function<void()>& fn) {
    // A call made on the GLib thread itself runs at once, since queueing it and waiting would
    // block the very loop that has to run it. Without a context, before Start, the job is dropped
    // and the caller's result keeps its initial value.
    if (!m_ctx || std::this_thread::get_id() == m_thread.get_id()) {
      if (m_ctx) fn();
      return;
    }
    // The job lives on the caller's stack, which is sound because the caller does not leave this
    // function until done is set.
    struct Job {
      const std::function<void()>* fn;
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    } job{&fn, {}, {}, false};
    g_main_context_invoke(
        m_ctx,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          (*j->fn)();
          // The notification is sent with the mutex held. The waiter cannot see done and return,
          // destroying the condition variable with its stack frame, until this thread has finished
          // notifying and released the lock.
          std::lock_guard<std::mutex> lk(j->mu);
          j->done = true;
          j->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock<std::mutex> lk(job.mu);
    job.cv.wait(lk, [&] { return job.done; });
  }

  void SetIconImages(const std::vector<IconImage>& images) override {
    std::lock_guard<std::mutex> lk(m_lock);
    m_images.clear();
    for (const IconImage& image : images) {
      // IconPixmapLocked writes width and height beside the raw pixels, so the three must agree: a
      // 16 by 16 image needs exactly 256 values. An image that does not match is left out. No
      // signal is sent here; the desktop is told to reread the icon by the next Add on a shown
      // item.
      if (image.width > 0 && image.height > 0 &&
          image.argb.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        m_images.push_back(image);
    }
  }

  // IconPixmap: ARGB32 in network byte order, one entry per size.
  GVariant* IconPixmapLocked() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (const IconImage& image : m_images) {
      // Shifting, rather than copying the memory, gives the same order on any machine: the pixel
      // 0xFF102030 becomes the bytes FF 10 20 30. The array constructor below copies the bytes, so
      // this vector may end with the loop round.
      std::vector<guchar> bytes;
      bytes.reserve(image.argb.size() * 4);
      for (uint32_t px : image.argb) {
        bytes.push_back(static_cast<guchar>(px >> 24));
        bytes.push_back(static_cast<guchar>(px >> 16));
        bytes.push_back(static_cast<guchar>(px >> 8));
        bytes.push_back(static_cast<guchar>(px));
      }
      GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", image.width, image.height, data);
    }
    return g_variant_builder_end(&list);
  }

  void SetIconLocked(const std::string& icon) {
    // A file is offered as a theme path plus the file's stem; anything else
    // is taken as an icon-theme name.
    std::error_code ec;
    std::filesystem::path p(icon);
    // "/opt/app/tray.png" gives the name "tray" and the theme path "/opt/app". The error-code
    // overload makes an unreadable path count as no file instead of throwing. The caller holds
    // m_lock, as name and path have to change together.
    if (p.is_absolute() && std::filesystem::is_regular_file(p, ec)) {
      m_iconName = p.stem().string();
      m_iconPath = p.parent_path().string();
    } else {
      m_iconName = icon;
      m_iconPath.clear();
    }
  }

  guint Revision() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_revision;
  }

  void EmitSignal(const char* path, const char* iface, const char* name, GVariant* params) {
    if (m_conn) g_dbus_connection_emit_signal(m_conn, nullptr, path, iface, name, params, nullptr);
  }

  bool Register() {
    if (!m_conn || !m_info) return false;
    static const GDBusInterfaceVTable vtable = {
        &StatusNotifierHost::OnMethod, &StatusNotifierHost::OnGetProperty, nullptr, {}};
    GError* err = nullptr;
    // The objects are exported before the watcher hears of the item, so they are there when a
    // panel starts asking. Such questions wait in the context while the synchronous calls below
    // block this thread, and are answered once the job returns to the loop.
    m_itemRegId =
        g_dbus_connection_register_object(m_conn, kItemPath, m_info->interfaces[0], &vtable, this, nullptr, &err);
    m_menuRegId =
        g_dbus_connection_register_object(m_conn, kMenuPath, m_info->interfaces[1], &vtable, this, nullptr, &err);
    g_clear_error(&err);
    // An id of 0 means that the export failed. Unregister copes with a half-done registration, so
    // one failed object takes the other down with it and a later Add starts afresh.
    if (!m_itemRegId || !m_menuRegId) {
      Unregister();
      return false;
    }
    m_menuReg = true;
    static std::atomic<int> counter{0};
    // The process id keeps programs apart and the counter keeps registrations apart: an icon
    // added, deleted and added again in process 4321 uses names ending in -4321-1 and then
    // -4321-2.
    m_busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    GVariant* r =
        g_dbus_connection_call_sync(m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", m_busName.c_str(), 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    if (r) g_variant_unref(r);
    g_clear_error(&err);
    r = g_dbus_connection_call_sync(m_conn, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                    "RegisterStatusNotifierItem", g_variant_new("(s)", m_busName.c_str()), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    if (!r) {
      LogTools::LogPrintf("托盘: StatusNotifierWatcher拒绝了图标: %s", err ? err->message : "");
      g_clear_error(&err);
      Unregister();
      return false;
    }
    g_variant_unref(r);
    // Set last, after the watcher has accepted the item, so IconShown and the short path in Add
    // never take an attempt still under way for a shown icon.
    m_itemReg = true;
    return true;
  }

  // Can be called in any state: each step tests its own id or name and clears it afterwards.
  // Delete, the failure paths of Register and the destructor all rely on this, and a repeated call
  // makes no bus call. It has to run on the GLib thread, which owns these fields.
  void Unregister() {
    if (!m_conn) return;
    if (m_itemRegId) g_dbus_connection_unregister_object(m_conn, m_itemRegId);
    if (m_menuRegId) g_dbus_connection_unregister_object(m_conn, m_menuRegId);
    m_itemRegId = m_menuRegId = 0;
    if (!m_busName.empty()) {
      // Releasing the name is what tells the watcher the item is gone.
      GVariant* r = g_dbus_connection_call_sync(
          m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", m_busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      m_busName.clear();
    }
    m_itemReg = false;
    m_menuReg = false;
  }

  void Post(UINT msg, WPARAM wp, LPARAM lp) {
    HWND owner;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      // Only the handle is copied under the lock, and the message is posted after the lock is
      // released, so nothing outside this class is called with m_lock held.
      owner = m_owner;
    }
    if (owner) PostMessage(owner, msg, wp, lp);
  }

  void OnMenuEvent(gint32 id, const char* eventId) {
    // Other events, such as hovering or the menu opening, arrive by the same route and are dropped
    // here; only a click chooses an entry.
    if (g_strcmp0(eventId, "clicked") != 0) return;
    UINT command = 0;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      // Menu ids are positions counted from 1, as 0 is the root: id 3 is m_menu[2]. An id outside
      // the list, which a desktop can send from a layout it read before the menu shrank, leaves
      // the command at 0 and nothing is posted. A separator does the same.
      if (id >= 1 && static_cast<size_t>(id) <= m_menu.size()) command = m_menu[static_cast<size_t>(id - 1)].command;
    }
    if (command) Post(WM_COMMAND, command, 0);
  }

  // Builds the property dictionary of one entry, either bare or wrapped as a layout node with its
  // id and an empty child list. The result is a floating reference: a caller that puts it into
  // another variant or builder hands it over, and any other caller has to sink and release it.
  GVariant* ItemProperties(size_t index, bool wrapAsChild) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    std::string label;
    UINT command = 0;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      // Label and command are copied together under one lock. Callers take the menu's size in a
      // separate lock, so the list may have shrunk since; an index past its end then keeps command
      // 0 and is described as a separator instead of reading outside the list.
      if (index < m_menu.size()) {
        label = m_menu[index].label;
        command = m_menu[index].command;
      }
    }
    if (command == 0) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      // "_" marks a mnemonic in this protocol; a literal one is doubled.
      std::string escaped;
      // "save_all" is sent as "save__all", which the desktop shows with one underscore and no
      // mnemonic.
      for (char c : label) escaped += c == '_' ? std::string("__") : std::string(1, c);
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(escaped.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    GVariant* p = g_variant_builder_end(&props);
    if (!wrapAsChild) return p;
    return g_variant_new("(i@a{sv}@av)", static_cast<gint32>(index + 1), p,
                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
  }

  size_t MenuSize() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_menu.size();
  }

  GVariant* Layout(gint32 parent) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Only the root has children, since the menu is one level deep. Any other parent id gets a
    // node with no properties and no children, under the current revision.
    if (parent == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      for (size_t i = 0; i < MenuSize(); ++i) g_variant_builder_add(&children, "v", ItemProperties(i, true));
    }
    return g_variant_new("(u(i@a{sv}@av))", Revision(), parent, g_variant_builder_end(&props),
                         g_variant_builder_end(&children));
  }

  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    if (g_strcmp0(iface, "org.kde.StatusNotifierItem") == 0) {
      UINT callback;
      UINT id;
      {
        std::lock_guard<std::mutex> lk(self->m_lock);
        callback = self->m_callback;
        id = self->m_id;
      }
      // The desktop's clicks become the mouse messages the icon code expects.
      if (g_strcmp0(method, "Activate") == 0)
        self->Post(callback, id, WM_LBUTTONDOWN);
      else if (g_strcmp0(method, "ContextMenu") == 0)
        self->Post(callback, id, WM_RBUTTONUP);
      // Each invocation has to be answered exactly once, or the desktop's call stays open until it
      // times out. SecondaryActivate and Scroll are answered here too, though they post nothing.
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    if (g_strcmp0(method, "GetLayout") == 0) {
      gint32 parent = 0;
      g_variant_get_child(params, 0, "i", &parent);
      g_dbus_method_invocation_return_value(inv, self->Layout(parent));
    } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      GVariant* ids = g_variant_get_child_value(params, 0);
      const size_t n = self->MenuSize();
      auto addOne = [&](gint32 id) {
        // Ids come from the desktop, so each is checked before it becomes an index; 0 and unknown
        // ids are left out of the reply. With three entries, a request for 0, 2 and 9 returns
        // entry 2 alone.
        if (id >= 1 && static_cast<size_t>(id) <= n)
          g_variant_builder_add(&out, "(i@a{sv})", id, self->ItemProperties(static_cast<size_t>(id - 1), false));
      };
      const gsize count = g_variant_n_children(ids);
      // An empty id list asks for all entries in this protocol, not for none.
      if (count == 0) {
        for (size_t i = 1; i <= n; ++i) addOne(static_cast<gint32>(i));
      } else {
        for (gsize i = 0; i < count; ++i) {
          gint32 id = 0;
          g_variant_get_child(ids, i, "i", &id);
          addOne(id);
        }
      }
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &out));
    } else if (g_strcmp0(method, "GetProperty") == 0) {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* value = nullptr;
      if (id >= 1 && static_cast<size_t>(id) <= self->MenuSize()) {
        GVariant* props = self->ItemProperties(static_cast<size_t>(id - 1), false);
        value = g_variant_lookup_value(props, name, nullptr);
        // The dictionary is not put into any other variant here, so its floating reference is sunk
        // and released by hand. The value found is a reference of its own and stays valid after
        // that.
        g_variant_unref(g_variant_ref_sink(props));
      }
      if (value) {
        g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
        g_variant_unref(value);
      } else {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
      }
    } else if (g_strcmp0(method, "Event") == 0) {
      gint32 id = 0;
      const gchar* eventId = nullptr;
      g_variant_get_child(params, 0, "i", &id);
      g_variant_get_child(params, 1, "&s", &eventId);
      self->OnMenuEvent(id, eventId);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (g_strcmp0(method, "EventGroup") == 0) {
      GVariant* events = g_variant_get_child_value(params, 0);
      for (gsize i = 0; i < g_variant_n_children(events); ++i) {
        gint32 id = 0;
        const gchar* eventId = nullptr;
        GVariant* data = nullptr;
        guint32 ts = 0;
        // The & format borrows the string from the message, while v returns a new reference, so
        // data is released in each round and eventId is not freed.
        g_variant_get_child(events, i, "(i&svu)", &id, &eventId, &data, &ts);
        self->OnMenuEvent(id, eventId);
        if (data) g_variant_unref(data);
      }
      g_variant_unref(events);
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else if (g_strcmp0(method, "AboutToShow") == 0) {
      // FALSE means that the desktop need not fetch the menu again before showing it: SetMenu has
      // already announced each change with LayoutUpdated.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                             g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    }
  }

  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* prop,
                                 GError**, gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    // The lock is held for the whole function, so the members can be read directly, and
    // IconPixmapLocked counts on it. Helpers that lock for themselves, such as Revision or
    // MenuSize, must not be called from here: the mutex is not recursive.
    std::lock_guard<std::mutex> lk(self->m_lock);
    if (g_strcmp0(iface, "com.canonical.dbusmenu") == 0) {
      if (g_strcmp0(prop, "Version") == 0) return g_variant_new_uint32(3);
      if (g_strcmp0(prop, "TextDirection") == 0) return g_variant_new_string("ltr");
      if (g_strcmp0(prop, "Status") == 0) return g_variant_new_string("normal");
      return g_variant_new_strv(nullptr, 0);
    }
    if (g_strcmp0(prop, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (g_strcmp0(prop, "Id") == 0) return g_variant_new_string("CorvantaApp");
    if (g_strcmp0(prop, "Title") == 0) return g_variant_new_string(self->m_tip.c_str());
    if (g_strcmp0(prop, "Status") == 0) return g_variant_new_string("Active");
    if (g_strcmp0(prop, "WindowId") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(prop, "IconName") == 0) return g_variant_new_string(self->m_iconName.c_str());
    if (g_strcmp0(prop, "IconThemePath") == 0) return g_variant_new_string(self->m_iconPath.c_str());
    if (g_strcmp0(prop, "IconPixmap") == 0) return self->IconPixmapLocked();
    if (g_strcmp0(prop, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
    if (g_strcmp0(prop, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
    // The four parts are icon name, pixmaps, title and longer text. The tip goes in as the title,
    // and the pixmap list stays empty because the icon has its own property.
    if (g_strcmp0(prop, "ToolTip") == 0)
      return g_variant_new("(s@a(iiay)ss)", self->m_iconName.c_str(),
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), self->m_tip.c_str(), "");
    return nullptr;
  }

  // The watcher came back (the desktop's panel restarted): the icon is asked
  // for again, as after "TaskbarCreated".
  static void WatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    HWND helper = nullptr;
    {
      std::lock_guard<std::mutex> lk(self->m_lock);
      // The helper window is told only if the watcher had been lost before, so the first report
      // after Start stays silent. The message is the one Windows broadcasts when its task bar is
      // created, so the icon code needs no separate path for Linux.
      if (self->m_watcherLost) helper = self->m_helper;
      self->m_watcherLost = false;
    }
    self->m_watcherGone = false;
    if (helper) {
      static const UINT taskbarCreated = RegisterWindowMessage(L"TaskbarCreated");
      PostMessage(helper, taskbarCreated, 0, 0);
    }
  }
  static void WatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    HWND helper = nullptr;
    {
      std::lock_guard<std::mutex> lk(self->m_lock);
      self->m_watcherLost = true;
      // The helper is told only if an icon was registered. The exchange below lets just the first
      // of several reports in a row post the message, until WatcherAppeared clears the flag again.
      if (self->m_itemReg.load()) helper = self->m_helper;
    }
    // The panel went, and the icon with it.
    if (!self->m_watcherGone.exchange(true) && helper) PostMessage(helper, TrayIconGoneMessage(), 0, 0);
  }

  GMainContext* m_ctx = nullptr;
  GMainLoop* m_loop = nullptr;
  std::thread m_thread;
  GDBusConnection* m_conn = nullptr;
  GDBusNodeInfo* m_info = nullptr;
  guint m_watch = 0;
  guint m_itemRegId = 0;
  guint m_menuRegId = 0;
  std::string m_busName;
  // Atomic because IconShown reads it on the caller's thread; m_menuReg beside it is used on the
  // GLib thread alone and needs no protection.
  std::atomic<bool> m_itemReg{false};
  bool m_menuReg = false;

  std::mutex m_lock;  // what the GLib thread reads and the window thread sets
  HWND m_helper = nullptr;
  HWND m_owner = nullptr;
  UINT m_callback = 0;
  UINT m_id = 0;
  std::string m_tip;
  std::string m_iconName;
  std::vector<IconImage> m_images;
  std::string m_iconPath;
  std::vector<Entry> m_menu;
  guint m_revision = 1;
  bool m_watcherLost = false;
  std::atomic<bool> m_watcherGone{false};  // no watcher shows the icon now
};

}  // namespace

std::unique_ptr<ITrayHost> CreateStatusNotifierHost(const std::string& address) {
  if (address.empty()) return nullptr;
  auto host = std::make_unique<StatusNotifierHost>();
  // When Start fails, dropping the host runs its destructor, which stops the thread and closes
  // whatever had been opened.
  if (!host->Start(address)) return nullptr;
  return host;
}

std::unique_ptr<ITrayHost> CreateTrayHost() {
  const char* headless = std::getenv("CORVANTA_HEADLESS");
  // Only the exact value "1" selects the recorder. It is returned before the bus is looked up and
  // without the notification wrapper, so a headless run neither connects to the desktop nor sends
  // it balloons.
  if (headless && std::string(headless) == "1") return std::make_unique<TrayRecorder>();
  const std::string address = SessionBusAddress();
  if (address.empty()) LogTools::LogPrintf("托盘: 没有会话总线");
  std::unique_ptr<ITrayHost> icon;
  if (!address.empty()) icon = CreateStatusNotifierHost(address);
  // The older kind of tray, which panels without a StatusNotifierItem host
  // still offer.
  if (!icon) icon = CreateXEmbedHost();
  if (!icon) {
    LogTools::LogPrintf("托盘: 没有X显示，不显示托盘图标");
    // A host object is returned in every case, so callers need no null test; with this one Add
    // reports failure. The wrapper below still goes around it, so balloons can reach the
    // notification server on a desktop that shows no icon. With an empty address the wrapper's
    // ShowBalloon returns false.
    icon = std::make_unique<NoTrayHost>();
  }
  return WithDesktopNotifications(std::move(icon), address);
}

}  // namespace tray
