// The part of a view every back-end shares: its kernel window, the events
// posted to it, and the placement handed to the back-end when the window
// moves, changes size or is shown or hidden.
#include "web/WebView.h"

#include <json/json.h>

#include <atomic>
#include <mutex>

#include "WebViewInternal.h"
#include "kernel/Display.h"
#include "kernel/MessagePayload.h"
#include "kernel/Scale.h"

namespace web {

namespace {

using detail::Event;

std::atomic<int> g_nextId{1};

UINT EventMessage() {
  static const UINT msg = RegisterWindowMessage(L"Corvanta.WM_WEBVIEW_EVENT");
  return msg;
}

constexpr UINT_PTR kPlaceRetryTimer = 1;
constexpr UINT kPlaceRetryMillis = 100;

class CWebView final : public IWebView, public std::enable_shared_from_this<CWebView> {
 public:
  CWebView(int id, const WebViewOptions& options, std::shared_ptr<IWebViewClient> client)
      : m_id(id), m_options(options), m_client(std::move(client)) {}

  int GetId() const override { return m_id; }
  HWND GetWindowHandle() const override { return m_window.load(); }

  void LoadURL(const std::string& url) override {
    SetUrl(url);
    if (auto engine = Engine()) engine->LoadURL(m_id, url);
  }
  void LoadString(const std::string& html, const std::string& url) override {
    SetUrl(url);
    if (auto engine = Engine()) engine->LoadString(m_id, html, url);
  }
  void ExecuteJavaScript(const std::string& code) override {
    if (auto engine = Engine()) engine->RunScript(m_id, code);
  }
  void CallFunction(const std::string& name, const std::vector<std::string>& args) override {
    ExecuteJavaScript(MakeScriptCall(name, args));
  }
  std::string GetURL() const override {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_url;
  }
  void CloseBrowser(bool force) override {
    Event e;
    e.kind = Event::Close;
    e.code = force ? 1 : 0;
    Post(std::move(e));
  }
  bool IsClosed() const override { return m_closed.load(); }

  // --- window thread ---------------------------------------------------
  bool MakeWindow() {
    const RECT& r = m_options.rect;
    HWND wnd = CreateWindowWithProc(&CWebView::Proc, reinterpret_cast<LONG_PTR>(this), L"", WS_CHILD, 0, r.left, r.top,
                                    r.right - r.left, r.bottom - r.top, m_options.parent, nullptr);
    if (wnd == nullptr) return false;
    m_window = wnd;
    m_self = shared_from_this();  // released when the view closes
    SetUrl(m_options.url.empty() ? std::string("about:blank") : m_options.url);
    return true;
  }

  // Any thread: hands an event to the view's thread.
  bool Post(Event e) {
    HWND wnd = m_window.load();
    if (wnd == nullptr) return false;
    return PostPayload(wnd, EventMessage(), 0, std::make_unique<Event>(std::move(e))) != FALSE;
  }

 private:
  static std::shared_ptr<detail::Engine> Engine() { return detail::CurrentEngine(); }

  void SetUrl(const std::string& url) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_url = url;
  }

  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWebView*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (msg == EventMessage()) {
      std::unique_ptr<Event> e = TakePayload<Event>(lParam);  // ours whatever happens
      if (self == nullptr || e == nullptr) return 0;
      // The view may close inside the handler: keep it alive until done.
      std::shared_ptr<CWebView> keep = self->m_self;
      if (keep) keep->OnEvent(*e);
      return 0;
    }
    if (self == nullptr) return DefWindowProc(hwnd, msg, wParam, lParam);
    switch (msg) {
      case WM_MOVE:
      case WM_SIZE:
        self->Place();
        break;
      case WM_SHOWWINDOW:
        self->Place(wParam != 0);
        break;
      case WM_TIMER:
        if (wParam == kPlaceRetryTimer) self->Place();
        return 0;
      case WM_DESTROY:
        // The host went away with the view still open.
        if (!self->m_closed) self->Finish(false);
        break;
      default:
        break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }

  void OnEvent(const Event& e) {
    if (m_closed) return;
    std::shared_ptr<CWebView> me = m_self;
    switch (e.kind) {
      case Event::Created:
        m_created = true;
        m_client->OnAfterCreated(me);
        Place();
        break;
      case Event::Navigate:
        SetUrl(e.text);
        m_client->OnNavigate(me, e.text);
        break;
      case Event::LoadEnd:
        m_client->OnLoadEnd(me, e.text);
        break;
      case Event::LoadError:
        m_client->OnLoadError(me, e.code, e.text, e.url);
        break;
      case Event::Title:
        m_client->OnTitleChange(me, e.text);
        break;
      case Event::External:
        m_client->OnExternalCall(me, e.text, e.args);
        break;
      case Event::Close:
        if (m_client->DoClose(me) && e.code == 0) return;
        Finish(true);
        break;
    }
  }

  // Removes the page, tells the client and lets go of the window and the
  // client (the client usually holds the view too).
  void Finish(bool destroyWindow) {
    m_closed = true;
    std::shared_ptr<CWebView> me = std::move(m_self);
    if (auto engine = Engine()) engine->Destroy(m_id);
    std::shared_ptr<IWebViewClient> client = std::move(m_client);
    HWND wnd = m_window.exchange(nullptr);
    if (wnd != nullptr) {
      KillTimer(wnd, kPlaceRetryTimer);
      SetWindowLongPtr(wnd, GWLP_USERDATA, 0);
    }
    if (client) client->OnBeforeClose(me);
    if (destroyWindow && wnd != nullptr) DestroyWindow(wnd);
  }

  // Tells the back-end where the page goes now. `shownNow` is the coming
  // visibility during WM_SHOWWINDOW (sent before the change is made).
  void Place(int shownNow = -1) {
    HWND wnd = m_window.load();
    if (!m_created || wnd == nullptr) return;
    auto engine = Engine();
    if (!engine) return;
    HWND top = GetAncestor(wnd, GA_ROOT);
    detail::Placement where;
    where.hostWindow = top != nullptr ? display::NativeWindow(top) : 0;
    RECT wr{};
    GetWindowRect(wnd, &wr);
    POINT origin{0, 0};
    if (top != nullptr) ClientToScreen(top, &origin);
    where.scale = display::Scale();
    where.rect.left = display::ToDevice(wr.left - origin.x, where.scale);
    where.rect.top = display::ToDevice(wr.top - origin.y, where.scale);
    where.rect.right = where.rect.left + display::ToDevice(wr.right - wr.left, where.scale);
    where.rect.bottom = where.rect.top + display::ToDevice(wr.bottom - wr.top, where.scale);
    where.visible = shownNow >= 0 ? shownNow != 0 : (GetWindowLongPtr(wnd, GWL_STYLE) & WS_VISIBLE) != 0;
    // The host's top-level window may get its X window only when it is
    // shown: try again shortly until it has one.
    if (where.hostWindow == 0 && display::IsActive() && !detail::CurrentIsRecording())
      SetTimer(wnd, kPlaceRetryTimer, kPlaceRetryMillis, nullptr);
    else
      KillTimer(wnd, kPlaceRetryTimer);
    engine->Place(m_id, where);
  }

  const int m_id;
  const WebViewOptions m_options;
  std::shared_ptr<IWebViewClient> m_client;
  std::atomic<HWND> m_window{nullptr};
  std::shared_ptr<CWebView> m_self;
  std::atomic<bool> m_closed{false};
  bool m_created = false;
  mutable std::mutex m_lock;  // m_url
  std::string m_url;
};

}  // namespace

bool CreateWebView(const WebViewOptions& options, std::shared_ptr<IWebViewClient> client) {
  if (client == nullptr || !IsWindow(options.parent)) return false;
  auto engine = detail::StartedEngine();  // the first view loads the back-end
  if (!engine) return false;
  const int id = g_nextId.fetch_add(1);
  auto view = std::make_shared<CWebView>(id, options, std::move(client));
  if (!view->MakeWindow()) return false;
  std::weak_ptr<CWebView> weak = view;
  engine->Create(id, options, [weak](Event e) {
    auto v = weak.lock();
    return v != nullptr && v->Post(std::move(e));
  });
  return true;
}

std::string MakeScriptCall(const std::string& name, const std::vector<std::string>& args) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string call = name + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) call += ",";
    call += Json::writeString(builder, Json::Value(args[i]));
  }
  call += ");";
  return call;
}

}  // namespace web
