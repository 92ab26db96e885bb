// The headless back-end: no pixels. It keeps what each view was asked to do
// and answers with the events a page would cause, so window code runs and is
// tested without a display.
#include <map>
#include <mutex>

#include "WebViewInternal.h"

namespace web {

namespace {

// The record outlives the view, while post is emptied by Destroy.
struct Recorded {
  recording::ViewRecord record;
  std::function<bool(detail::Event)> post;
};

// Guards g_views. It is not recursive, so no callback may run while it is held.
std::mutex g_lock;
std::map<int, Recorded> g_views;  // kept after closing, for tests; Clear() empties it

// Copies the callback under the lock and calls it after release, because a handler may call back
// into the engine, which takes the same lock. Returns false for an unknown or closed view,
// otherwise what the callback answers.
bool PostTo(int id, detail::Event e) {
  std::function<bool(detail::Event)> post;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_views.find(id);
    if (it == g_views.end() || it->second.record.closed) return false;
    post = it->second.post;
  }
  return post && post(std::move(e));
}

// Each event looks the view up afresh: if the Navigate handler closes the view, LoadEnd is
// dropped. Must be called without g_lock.
void Navigated(int id, const std::string& url) {
  detail::Event start;
  start.kind = detail::Event::Navigate;
  start.text = url;
  PostTo(id, start);
  detail::Event end;
  end.kind = detail::Event::LoadEnd;
  end.text = url;
  PostTo(id, end);
}

class RecordingEngine final : public detail::Engine {
 public:
  bool Start() override { return true; }
  void Stop() override {
    std::lock_guard<std::mutex> lk(g_lock);
    // The closed flag alone stops further events and loads; the records stay readable.
    for (auto& [id, v] : g_views) v.record.closed = true;
  }
  void Create(int id, const WebViewOptions& options, std::function<bool(detail::Event)> post) override {
    {
      std::lock_guard<std::mutex> lk(g_lock);
      Recorded& r = g_views[id];
      r.record.id = id;
      r.record.options = options;
      r.record.navigations.push_back(options.url.empty() ? std::string("about:blank") : options.url);
      r.post = std::move(post);
    }
    // The view is already in the map here, as PostTo would otherwise drop the event. Created comes
    // before the first Navigate.
    detail::Event created;
    created.kind = detail::Event::Created;
    PostTo(id, created);
    Navigated(id, options.url.empty() ? std::string("about:blank") : options.url);
  }
  void Place(int id, const detail::Placement&) override { (void)id; }
  void LoadURL(int id, const std::string& url) override {
    {
      std::lock_guard<std::mutex> lk(g_lock);
      auto it = g_views.find(id);
      if (it == g_views.end() || it->second.record.closed) return;
      it->second.record.navigations.push_back(url);
    }
    Navigated(id, url);
  }
  // The markup goes to strings, and url appears only in the events, not in navigations.
  void LoadString(int id, const std::string& html, const std::string& url) override {
    {
      std::lock_guard<std::mutex> lk(g_lock);
      auto it = g_views.find(id);
      if (it == g_views.end() || it->second.record.closed) return;
      it->second.record.strings.push_back(html);
    }
    Navigated(id, url);
  }
  // The code is stored but not run, and no event follows.
  void RunScript(int id, const std::string& code) override {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_views.find(id);
    if (it != g_views.end() && !it->second.record.closed) it->second.record.scripts.push_back(code);
  }
  void Destroy(int id) override {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_views.find(id);
    if (it != g_views.end()) {
      it->second.record.closed = true;
      // Dropping the callback also releases whatever it captured; the record remains until Clear.
      it->second.post = nullptr;
    }
  }
};

}  // namespace

namespace detail {
std::unique_ptr<Engine> MakeRecordingEngine() { return std::make_unique<RecordingEngine>(); }
}  // namespace detail

namespace recording {

// Returns copies in ascending id order, closed views included, so later engine calls do not change
// them.
std::vector<ViewRecord> Views() {
  std::lock_guard<std::mutex> lk(g_lock);
  std::vector<ViewRecord> out;
  for (const auto& [id, v] : g_views) out.push_back(v.record);
  return out;
}

// Leaves out untouched when the id is unknown; a closed view is still found.
bool FindView(int id, ViewRecord& out) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_views.find(id);
  if (it == g_views.end()) return false;
  out = it->second.record;
  return true;
}

// Erases only closed views; open ones keep their record and callback. erase returns the next
// iterator, so the loop advances by itself only when it keeps an entry.
void Clear() {
  std::lock_guard<std::mutex> lk(g_lock);
  for (auto it = g_views.begin(); it != g_views.end();) {
    if (it->second.record.closed)
      it = g_views.erase(it);
    else
      ++it;
  }
}

// Only delivers the event; the view's record does not change.
bool SimulateLoadError(int id, int code, const std::string& text, const std::string& url) {
  detail::Event e;
  e.kind = detail::Event::LoadError;
  e.code = code;
  e.text = text;
  e.url = url;
  return PostTo(id, std::move(e));
}

bool SimulateTitle(int id, const std::string& title) {
  detail::Event e;
  e.kind = detail::Event::Title;
  e.text = title;
  return PostTo(id, std::move(e));
}

// The name is not checked against the view's externalMethods, so a handler can also be given names
// the page could not call.
bool SimulateExternalCall(int id, const std::string& name, const std::vector<std::string>& args) {
  detail::Event e;
  e.kind = detail::Event::External;
  e.text = name;
  e.args = args;
  return PostTo(id, std::move(e));
}

// The address is recorded before the events go out, so a handler calling FindView already sees it.
// True means the view was open, whatever the handlers answered.
bool SimulateNavigate(int id, const std::string& url) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_views.find(id);
    if (it == g_views.end() || it->second.record.closed) return false;
    it->second.record.navigations.push_back(url);
  }
  Navigated(id, url);
  return true;
}

}  // namespace recording

}  // namespace web
