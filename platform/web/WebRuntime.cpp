/*
 * Holds the one browser engine of the process and starts, stops and hands it out. g_lock guards
 * the engine and its back-end together, so a reader sees None exactly when no engine is set.
 * Starting happens under the lock, stopping outside it.
 */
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

// Reads the environment without contacting the X server. DISPLAY=":0" with CORVANTA_HEADLESS="0"
// gives true, since just "1" means headless; an empty DISPLAY counts as unset.
bool DisplayWanted() {
  const char* display = std::getenv("DISPLAY");
  const char* headless = std::getenv("CORVANTA_HEADLESS");
  const char* forced = std::getenv("CORVANTA_WEB_BACKEND");
  if (forced != nullptr && std::string(forced) == "recording") return false;
  return display != nullptr && *display != '\0' && !(headless != nullptr && std::string(headless) == "1");
}

// The caller must hold g_lock. The globals change only after Start succeeds, so a failed WebKit
// attempt leaves them clear for the recording fallback.
bool StartLocked(Backend backend) {
  std::shared_ptr<detail::Engine> engine =
      backend == Backend::WebKit ? detail::MakeWebKitEngine() : detail::MakeRecordingEngine();
  if (!engine || !engine->Start()) return false;
  g_engine = std::move(engine);
  g_backend = backend;
  return true;
}
}  // namespace

bool InitializeRuntime() {
  std::lock_guard<std::mutex> lk(g_lock);
  if (g_engine) return true;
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

bool InitializeRuntime(Backend backend) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (g_engine) return g_backend == backend;
  // Without this check None would fall into StartLocked's other branch and start the recording
  // engine.
  if (backend == Backend::None) return false;
  return StartLocked(backend);
}

void ShutdownRuntime() {
  std::shared_ptr<detail::Engine> engine;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    // Taken out under the lock and stopped after it, so Stop may call the functions here without
    // deadlock; they already report no runtime.
    engine = std::move(g_engine);
    g_backend = Backend::None;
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

namespace detail {
// The returned shared pointer keeps the engine object alive even if ShutdownRuntime runs
// meanwhile, though it may then be stopped.
std::shared_ptr<Engine> CurrentEngine() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_engine;
}
bool CurrentIsRecording() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_backend == Backend::Recording;
}
}  // namespace detail

}  // namespace web
