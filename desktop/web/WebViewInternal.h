#pragma once
// Between the common view code (WebView.cpp) and the back-ends. Not exported.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "web/WebView.h"

namespace web {
struct TrustedAuthorities;  // WebRuntime.h
}

namespace web::detail {

// An event a back-end reports for a view; delivered on the view's thread.
struct Event {
  enum Kind { Created, Navigate, LoadEnd, LoadError, Title, External, Close } kind = Created;
  std::string text;  // url, title, error text or method name
  std::string url;   // failed url
  int code = 0;      // error code; for Close: force
  std::vector<std::string> args;
};

// Where a page goes: the X window of the host's top-level window (0 while
// it has none) and the view's rectangle in it.
// Where a page goes: its rectangle in the host's X window, in the screen's
// pixels (the program's at the desktop's scale), and that scale, which the
// page is zoomed by.
struct Placement {
  unsigned long hostWindow = 0;
  RECT rect{0, 0, 0, 0};
  double scale = 1.0;
  bool visible = false;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // The authorities HTTPS pages may chain to besides the system's; given
  // before the first page and again whenever they change.
  virtual void SetTrust(const TrustedAuthorities&) {}
  // Makes the page of view `id` and reports Event::Created through `post`
  // (callable from any thread; false once the view is gone).
  virtual void Create(int id, const WebViewOptions& options, std::function<bool(Event)> post) = 0;
  virtual void Place(int id, const Placement& where) = 0;
  virtual void LoadURL(int id, const std::string& url) = 0;
  virtual void LoadString(int id, const std::string& html, const std::string& url) = 0;
  virtual void RunScript(int id, const std::string& code) = 0;
  // Removes the page; returns once it is gone (or after a bounded wait).
  virtual void Destroy(int id) = 0;
};

std::unique_ptr<Engine> MakeRecordingEngine();
// Loads the WebKitGTK module (libCorvantaWebKit.so) on first use and makes
// its engine; null when this build has no WebKitGTK or the module does not
// load. The module stays loaded: GTK cannot be unloaded.
std::unique_ptr<Engine> MakeWebKitEngine();

// The running engine (null when the runtime is not running).
std::shared_ptr<Engine> CurrentEngine();
// The same, first starting the back-end when the runtime is readied but not
// yet running (the first view).
std::shared_ptr<Engine> StartedEngine();
bool CurrentIsRecording();

}  // namespace web::detail
