// The WebKitGTK back-end. GTK runs on a thread of its own (as a browser
// engine runs its own UI thread); every call from a window thread is handed
// to it with g_main_context_invoke and nothing there ever waits for a window
// thread, so the two never block each other.
//
// Each page is a WebKitWebView inside a GtkPlug. The plug's X window is
// reparented into the X window of the host's top-level window and mapped,
// moved and sized from here (the host is no XEmbed socket: it places the
// plug itself), following the view window's rectangle and visibility.
//
// HTTPS pages are verified by WebKit against the system's CAs. A page whose
// certificate chains to none of them fails with a TLS error; it loads only
// when its chain verifies against the program's own authorities (the CA file
// and PEM text of its settings) for the page's host, with no other fault.
// Then that certificate is accepted for that host and the page loaded again.

// Before X11, whose None macro would meet Backend::None.
#include "web/WebRuntime.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <json/json.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "LogTools.h"
#include "WebViewInternal.h"
#include "web/WebTrust.h"
#include "win32/JsonText.h"

namespace web {

namespace {

using detail::Event;

// The page side of window.external: the host's methods (names matched
// ignoring case) hand the call to the host with the arguments as strings;
// any other name is undefined, so calling it fails in the page.
std::string ExternalScript(const std::vector<std::string>& methods) {
  Json::Value names(Json::arrayValue);
  for (const auto& m : methods) names.append(Json::Value(m));
  std::string list = jsontext::WriteCompact(names);
  return "(function(){var h=window.webkit&&window.webkit.messageHandlers&&"
         "window.webkit.messageHandlers.corvantaExternal;if(!h)return;var names=" +
         list +
         ".map(function(s){return s.toLowerCase();});"
         "var ext=new Proxy({},{get:function(t,n){if(typeof n!=='string'||names.indexOf(n.toLowerCase())<0)"
         "return undefined;return function(){var a=[];for(var i=0;i<arguments.length;i++)a.push(String(arguments[i]));"
         "h.postMessage(JSON.stringify({name:n,args:a}));return 0;};}});"
         "try{Object.defineProperty(window,'external',{value:ext,configurable:true});}catch(e){}})();";
}

struct Page {
  GtkWidget* plug = nullptr;
  WebKitWebView* view = nullptr;
  WebViewOptions options;
  std::function<bool(Event)> post;
  unsigned long host = 0;
  bool mapped = false;
  // Times a certificate was allowed for each host since the page's last
  // load that reached its server (or the program's last navigation).
  std::map<std::string, int> allowed;
};

class WebKitEngine;
WebKitEngine* g_self = nullptr;  // GTK thread only

// Runs `fn` on the GTK thread, always from its loop. Not with
// g_main_context_invoke: that runs the function at once on the calling
// thread whenever that thread can take the default context, as it can while
// the GTK thread is not yet (or not just then) in its loop; a page made on
// a window thread aborts inside WebKit.
void Invoke(GMainContext* context, std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

bool InsideRoot(const std::string& uri, const std::string& root) {
  if (uri.rfind("file://", 0) != 0) return true;
  if (root.empty()) return false;
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (path == nullptr) return false;
  gchar* canonical = g_canonicalize_filename(path, nullptr);
  std::string p = canonical;
  g_free(path);
  g_free(canonical);
  std::string r = root;
  if (r.back() != '/') r.push_back('/');
  return p.rfind(r, 0) == 0;
}

class WebKitEngine final : public detail::Engine {
 public:
  // The environment WebKit needs (software drawing) was set by the runtime
  // at the program's start, before other threads read it.
  bool Start() override {
    std::promise<bool> started;
    auto result = started.get_future();
    m_thread = std::thread([this, &started] { Run(started); });
    if (!result.get()) {
      m_thread.join();
      return false;
    }
    return true;
  }

  void SetTrust(const TrustedAuthorities& trust) override {
    std::lock_guard<std::mutex> lk(m_trustLock);
    m_trust = trust;
  }

  void Stop() override {
    if (!m_thread.joinable()) return;
    Invoke(m_context, [this] {
      for (auto& [id, page] : m_pages) DestroyPage(page);
      m_pages.clear();
      g_main_loop_quit(m_loop);
    });
    m_thread.join();
  }

  void Create(int id, const WebViewOptions& options, std::function<bool(Event)> post) override {
    Invoke(m_context, [this, id, options, post] { MakePage(id, options, post); });
  }

  void Place(int id, const detail::Placement& where) override {
    Invoke(m_context, [this, id, where] {
      auto it = m_pages.find(id);
      if (it != m_pages.end()) PlacePage(it->second, where);
    });
  }

  void LoadURL(int id, const std::string& url) override {
    Invoke(m_context, [this, id, url] {
      auto it = m_pages.find(id);
      if (it == m_pages.end()) return;
      it->second.allowed.clear();
      webkit_web_view_load_uri(it->second.view, url.c_str());
    });
  }

  void LoadString(int id, const std::string& html, const std::string& url) override {
    Invoke(m_context, [this, id, html, url] {
      auto it = m_pages.find(id);
      if (it == m_pages.end()) return;
      it->second.allowed.clear();
      webkit_web_view_load_alternate_html(it->second.view, html.c_str(), url.c_str(), nullptr);
    });
  }

  void RunScript(int id, const std::string& code) override {
    Invoke(m_context, [this, id, code] {
      auto it = m_pages.find(id);
      if (it == m_pages.end()) return;
      webkit_web_view_evaluate_javascript(it->second.view, code.c_str(), static_cast<gssize>(code.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

  void Destroy(int id) override {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    Invoke(m_context, [this, id, done] {
      auto it = m_pages.find(id);
      if (it != m_pages.end()) {
        DestroyPage(it->second);
        m_pages.erase(it);
      }
      done->set_value();
    });
    // The page lives inside the host's X window: it must be gone before the
    // host is. A stuck GTK thread does not hold the window thread for long.
    finished.wait_for(std::chrono::seconds(3));
  }

 private:
  void Run(std::promise<bool>& started) {
    // GDK reads its X events through the default main context: the loop of
    // this thread runs that one.
    m_context = g_main_context_default();
    // Other threads of the program speak to X over connections of their own.
    XInitThreads();
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      LogTools::LogPrintf("WebKitGTK无法启动：没有可用的X显示");
      m_context = nullptr;
      started.set_value(false);
      return;
    }
    m_xdisplay = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // A page's zoom carries the program's scale whole, its text and its
    // layout (PlacePage): GTK's font resolution, which follows the desktop's
    // Xft.dpi, would make its text larger a second time. GTK draws nothing
    // else in this process.
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, nullptr);
    // Nothing a page does is kept on disk.
    m_web = webkit_web_context_new_ephemeral();
    // A certificate WebKit cannot verify fails the load, whatever a page
    // asks; OnTlsErrors alone may then accept it.
    webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(m_web),
                                                      WEBKIT_TLS_ERRORS_POLICY_FAIL);
    g_signal_connect(m_web, "download-started", G_CALLBACK(&WebKitEngine::OnDownload), this);
    m_loop = g_main_loop_new(m_context, FALSE);
    g_self = this;
    started.set_value(true);
    g_main_loop_run(m_loop);
    g_self = nullptr;
    g_object_unref(m_web);
    g_main_loop_unref(m_loop);
    // Run what is left once, so nothing refers to destroyed widgets.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
  }

  void MakePage(int id, const WebViewOptions& options, const std::function<bool(Event)>& post) {
    Page page;
    page.options = options;
    page.post = post;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (options.javascript && !options.externalMethods.empty()) {
      const std::string source = ExternalScript(options.externalMethods);
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      webkit_user_content_manager_register_script_message_handler(content, "corvantaExternal");
      g_signal_connect(content, "script-message-received::corvantaExternal", G_CALLBACK(&WebKitEngine::OnExternal),
                       GINT_TO_POINTER(id));
    }
    GtkWidget* widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web, "user-content-manager", content, nullptr));
    g_object_unref(content);
    page.view = WEBKIT_WEB_VIEW(widget);
    WebKitSettings* settings = webkit_web_view_get_settings(page.view);
    webkit_settings_set_enable_javascript(settings, options.javascript);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    gpointer tag = GINT_TO_POINTER(id);
    g_signal_connect(widget, "load-changed", G_CALLBACK(&WebKitEngine::OnLoadChanged), tag);
    g_signal_connect(widget, "load-failed", G_CALLBACK(&WebKitEngine::OnLoadFailed), tag);
    g_signal_connect(widget, "load-failed-with-tls-errors", G_CALLBACK(&WebKitEngine::OnTlsErrors), tag);
    g_signal_connect(widget, "notify::title", G_CALLBACK(&WebKitEngine::OnTitle), tag);
    g_signal_connect(widget, "context-menu", G_CALLBACK(&WebKitEngine::OnContextMenu), tag);
    g_signal_connect(widget, "decide-policy", G_CALLBACK(&WebKitEngine::OnPolicy), tag);

    page.plug = gtk_plug_new(0);
    gtk_container_add(GTK_CONTAINER(page.plug), widget);
    gtk_widget_realize(page.plug);
    m_pages[id] = page;

    Event created;
    created.kind = Event::Created;
    post(created);
    webkit_web_view_load_uri(page.view, options.url.empty() ? "about:blank" : options.url.c_str());
  }

  void PlacePage(Page& page, const detail::Placement& where) {
    GdkWindow* gdkWindow = gtk_widget_get_window(page.plug);
    if (gdkWindow == nullptr) return;
    const Window plug = gdk_x11_window_get_xid(gdkWindow);
    const int width = std::max(1, static_cast<int>(where.rect.right - where.rect.left));
    const int height = std::max(1, static_cast<int>(where.rect.bottom - where.rect.top));
    if (where.hostWindow == 0) {
      if (page.mapped) XUnmapWindow(m_xdisplay, plug);
      page.mapped = false;
      XFlush(m_xdisplay);
      return;
    }
    if (page.host != where.hostWindow) {
      XReparentWindow(m_xdisplay, plug, where.hostWindow, where.rect.left, where.rect.top);
      page.host = where.hostWindow;
    }
    // GTK counts in pixels of its own scale (GDK_SCALE), the X server in
    // the screen's; the page is zoomed by what GTK's scale leaves of the
    // program's, so it reads as large as the program's own text.
    const int gtkScale = std::max(1, gdk_window_get_scale_factor(gdkWindow));
    gtk_window_resize(GTK_WINDOW(page.plug), std::max(1, width / gtkScale), std::max(1, height / gtkScale));
    gtk_widget_set_size_request(GTK_WIDGET(page.view), std::max(1, width / gtkScale), std::max(1, height / gtkScale));
    XMoveResizeWindow(m_xdisplay, plug, where.rect.left, where.rect.top, width, height);
    const double zoom = where.scale / gtkScale;
    if (std::fabs(webkit_web_view_get_zoom_level(page.view) - zoom) > 1e-6)
      webkit_web_view_set_zoom_level(page.view, zoom);
    if (where.visible) {
      gtk_widget_show_all(page.plug);
      XMapRaised(m_xdisplay, plug);
    } else {
      XUnmapWindow(m_xdisplay, plug);
    }
    page.mapped = where.visible;
    XFlush(m_xdisplay);
  }

  void DestroyPage(Page& page) {
    if (page.plug == nullptr) return;
    GdkWindow* gdkWindow = gtk_widget_get_window(page.plug);
    // Back to the root first, so the page never outlives its host's window.
    if (gdkWindow != nullptr && page.host != 0) {
      Window plug = gdk_x11_window_get_xid(gdkWindow);
      XUnmapWindow(m_xdisplay, plug);
      XReparentWindow(m_xdisplay, plug, DefaultRootWindow(m_xdisplay), 0, 0);
      XSync(m_xdisplay, False);
    }
    gtk_widget_destroy(page.plug);
    page.plug = nullptr;
    page.view = nullptr;
    page.post = nullptr;
  }

  static Page* FindPage(gpointer tag) {
    if (g_self == nullptr) return nullptr;
    auto it = g_self->m_pages.find(GPOINTER_TO_INT(tag));
    return it == g_self->m_pages.end() ? nullptr : &it->second;
  }

  static void Report(gpointer tag, Event e) {
    Page* page = FindPage(tag);
    if (page != nullptr && page->post) page->post(std::move(e));
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer tag) {
    if (event == WEBKIT_LOAD_COMMITTED) {
      // The server answered: its certificate held.
      if (Page* page = FindPage(tag)) page->allowed.clear();
      return;
    }
    Event e;
    const char* uri = webkit_web_view_get_uri(view);
    e.text = uri != nullptr ? uri : "";
    if (event == WEBKIT_LOAD_STARTED)
      e.kind = Event::Navigate;
    else if (event == WEBKIT_LOAD_FINISHED)
      e.kind = Event::LoadEnd;
    else
      return;
    Report(tag, std::move(e));
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer tag) {
    Event e;
    e.kind = Event::LoadError;
    e.url = uri != nullptr ? uri : "";
    e.text = error != nullptr && error->message != nullptr ? error->message : "";
    // -3: the load was aborted (a newer navigation or the policy took over);
    // anything else is a failure of the page.
    const bool aborted =
        error != nullptr &&
        (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
    e.code = aborted ? -3 : -2;
    if (error != nullptr && error->domain == WEBKIT_NETWORK_ERROR &&
        error->code == WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)
      e.code = -6;
    Report(tag, std::move(e));
    return TRUE;  // the host shows its own page
  }

  // TRUE: the certificate is accepted for the page's host and the page
  // loads again. FALSE: "load-failed" follows, and the host learns of it.
  static gboolean OnTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                              GTlsCertificateFlags errors, gpointer tag) {
    Page* page = FindPage(tag);
    if (g_self == nullptr || page == nullptr || uri == nullptr || certificate == nullptr) return FALSE;
    return g_self->AcceptWithAuthorities(*page, view, uri, certificate, errors) ? TRUE : FALSE;
  }

  bool AcceptWithAuthorities(Page& page, WebKitWebView* view, const char* uri, GTlsCertificate* certificate,
                             GTlsCertificateFlags errors) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const bool https = g_strcmp0(g_uri_get_scheme(parsed), "https") == 0;
    const std::string host = g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : "";
    const int port = g_uri_get_port(parsed) > 0 ? g_uri_get_port(parsed) : 443;
    g_uri_unref(parsed);
    if (!https || host.empty()) return false;
    TrustedAuthorities trust;
    {
      std::lock_guard<std::mutex> lk(m_trustLock);
      trust = m_trust;
    }
    // The address carries the page's query (a token): only the host is
    // written down.
    if (!TrustedByAuthorities(trust, certificate, errors, host, port)) {
      LogTools::LogPrintf("网页的服务器证书不受信任，页面不加载：%s:%d，错误0x%x", host.c_str(), port,
                          static_cast<unsigned>(errors));
      return false;
    }
    // The allowance goes to the network process on its own channel and the
    // reload through the web process: on a busy machine the reload can reach
    // the network process first and fail on the same certificate again. So a
    // host is allowed again a few times, not once, whatever certificate it
    // shows each time (a server may show another one on every connection);
    // a page still refused after that fails instead of loading in a loop.
    if (++page.allowed[host] > kAllowTries) return false;
    LogTools::LogPrintf("网页的服务器证书由程序信任的证书颁发机构签发：%s:%d", host.c_str(), port);
    webkit_web_context_allow_tls_certificate_for_host(m_web, certificate, host.c_str());
    webkit_web_view_load_uri(view, uri);
    return true;
  }

  static void OnTitle(WebKitWebView* view, GParamSpec*, gpointer tag) {
    Event e;
    e.kind = Event::Title;
    const char* title = webkit_web_view_get_title(view);
    e.text = title != nullptr ? title : "";
    Report(tag, std::move(e));
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer tag) {
    Page* page = FindPage(tag);
    return page == nullptr || !page->options.contextMenu;
  }

  static gboolean OnPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer tag) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    Page* page = FindPage(tag);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // Local pages stay inside their own folder.
    if (page != nullptr && uri != nullptr && !InsideRoot(uri, page->options.localRoot) &&
        std::string(uri) != page->options.url) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void OnExternal(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer tag) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    Json::Value call;
    const bool ok = jsontext::ParseStrict(text, call) && call.isObject() && call["name"].isString();
    g_free(text);
    if (!ok) return;
    Event e;
    e.kind = Event::External;
    e.text = call["name"].asString();
    for (const auto& a : call["args"]) e.args.push_back(a.isString() ? a.asString() : std::string());
    Report(tag, std::move(e));
  }

  static void OnDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (g_self == nullptr) return;
    for (auto& [id, page] : g_self->m_pages)
      if (page.view == view && page.options.downloads) return;
    webkit_download_cancel(download);
  }

  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  Display* m_xdisplay = nullptr;
  WebKitWebContext* m_web = nullptr;
  std::map<int, Page> m_pages;  // GTK thread only
  // Allowances of a host in a row for one page, before its load fails.
  static constexpr int kAllowTries = 3;
  std::mutex m_trustLock;
  TrustedAuthorities m_trust;
};

}  // namespace

}  // namespace web

// The module's one entry: the runtime loads this module with dlopen and
// calls it (WebKitLoader.cpp). The caller owns the engine.
extern "C" __attribute__((visibility("default"))) web::detail::Engine* CorvantaMakeWebKitEngine() {
  return new web::WebKitEngine();
}
