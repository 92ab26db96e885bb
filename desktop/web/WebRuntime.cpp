#include "web/WebRuntime.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "LogTools.h"
#include "WebViewInternal.h"

namespace web {

namespace {
std::mutex g_lock;
std::shared_ptr<detail::Engine> g_engine;
Backend g_backend = Backend::None;
bool g_ready = false;  // InitializeRuntime(): the first view starts a back-end
TrustedAuthorities g_trust;

bool DisplayWanted() {
  const char* display = std::getenv("DISPLAY");
  const char* headless = std::getenv("CORVANTA_HEADLESS");
  const char* forced = std::getenv("CORVANTA_WEB_BACKEND");
  if (forced != nullptr && std::string(forced) == "recording") return false;
  return display != nullptr && *display != '\0' && !(headless != nullptr && std::string(headless) == "1");
}

// Software drawing: an X server without GL (Xvfb) still shows pages. Set
// before WebKit starts, and early: the environment is not safe to change
// while other threads read it, so the program does it at its start.
void PrepareWebKitEnvironment() {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("NO_AT_BRIDGE", "1", 0);
}

bool StartLocked(Backend backend) {
  std::shared_ptr<detail::Engine> engine =
      backend == Backend::WebKit ? detail::MakeWebKitEngine() : detail::MakeRecordingEngine();
  if (!engine) return false;
  // Before Start: no page can load ahead of the program's authorities.
  engine->SetTrust(g_trust);
  if (!engine->Start()) return false;
  g_engine = std::move(engine);
  g_backend = backend;
  return true;
}

// The back-end InitializeRuntime() stands for: WebKitGTK with a display,
// else recording.
bool StartPreferredLocked() {
  // Without an X server (or without WebKitGTK in this build) pages are
  // recorded only: the program runs the same, headless.
  if (DisplayWanted() && StartLocked(Backend::WebKit)) {
    LogTools::LogPrintf("网页运行环境已启动(WebKitGTK)");
    return true;
  }
  if (!StartLocked(Backend::Recording)) return false;
  LogTools::LogPrintf("网页运行环境已启动(无界面)");
  return true;
}
}  // namespace

bool InitializeRuntime() {
  std::lock_guard<std::mutex> lk(g_lock);
  if (g_engine || g_ready) return true;
  if (DisplayWanted()) PrepareWebKitEnvironment();
  g_ready = true;
  return true;
}

bool InitializeRuntime(Backend backend) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (g_engine) return g_backend == backend;
  if (backend == Backend::None) return false;
  if (backend == Backend::WebKit) PrepareWebKitEnvironment();
  return StartLocked(backend);
}

void ShutdownRuntime() {
  std::shared_ptr<detail::Engine> engine;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    engine = std::move(g_engine);
    g_backend = Backend::None;
    g_ready = false;
  }
  if (engine) engine->Stop();
}

bool IsRuntimeRunning() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_engine != nullptr;
}

Backend GetBackend() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_backend;
}

void SetTrustedAuthorities(const TrustedAuthorities& authorities) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_trust = authorities;
  if (g_engine) g_engine->SetTrust(g_trust);
}

TrustedAuthorities GetTrustedAuthorities() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_trust;
}

namespace detail {
std::shared_ptr<Engine> CurrentEngine() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_engine;
}
std::shared_ptr<Engine> StartedEngine() {
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_engine && g_ready && !StartPreferredLocked()) LogTools::LogPrintf("网页运行环境无法启动");
  return g_engine;
}
bool CurrentIsRecording() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_backend == Backend::Recording;
}
}  // namespace detail

}  // namespace web
