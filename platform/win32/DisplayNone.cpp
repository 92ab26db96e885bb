// The display layer without X11 development files: always headless.
#include "win32/Display.h"

#include <mutex>

namespace display {
namespace {
// Stands in for the desktop clipboard: text set here can be read back within this process but does
// not reach other programs. The mutex lets threads set and get it at once.
std::mutex g_clipMu;
std::string g_clip;
}  // namespace

bool Start() { return false; }
bool IsActive() { return false; }
void Stop() {}
bool IsShown(HWND) { return false; }
void Present(HWND, const uint32_t*, int, int, int) {}
bool BeginMoveSize(HWND, LRESULT) { return false; }
unsigned long NativeWindow(HWND) { return 0; }
bool GetPointerPosition(POINT&) { return false; }
bool GrabForPopup(HWND) { return false; }
void ReleasePopupGrab() {}
void SetProgramIcon(const std::vector<IconImage>&) {}
bool SetClipboardText(const std::string& utf8) {
  std::lock_guard<std::mutex> lk(g_clipMu);
  g_clip = utf8;
  return true;
}
// The second argument is ignored, and the answer is true with an empty string when nothing was
// set.
bool GetClipboardText(std::string& utf8, int) {
  std::lock_guard<std::mutex> lk(g_clipMu);
  utf8 = g_clip;
  return true;
}
}  // namespace display
