#include "web/WebRuntime.h"

#include <atomic>

namespace web {

namespace {
std::atomic<bool> g_running{false};
}

bool InitializeRuntime() {
  g_running = true;
  return true;
}

void ShutdownRuntime() { g_running = false; }

bool IsRuntimeRunning() { return g_running; }

}  // namespace web
