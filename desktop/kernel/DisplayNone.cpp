// The display layer without X11 development files: always headless.
#include "kernel/Display.h"

#include <mutex>

namespace display {
namespace {
// Window and pointer calls give fixed negative answers or do nothing, while the clipboard still
// works within the process, held in g_clip. Text is stored through SetClipboardFormats as a list
// of target and bytes pairs, and the readers look it up again by target name under g_clipMu.
std::mutex g_clipMu;
ClipboardFormats g_clip;

// Call with g_clipMu held and finish with the pointer before unlocking, as it points into g_clip.
// With duplicate targets the first wins.
const std::string* Find(const std::string& target) {
  for (auto& f : g_clip)
    if (f.first == target) return &f.second;
  return nullptr;
}
}  // namespace

bool Start() { return false; }
bool IsActive() { return false; }
void Stop() {}
bool IsShown(HWND) { return false; }
bool TakesInputMethod(HWND) { return false; }
void Present(HWND, const uint32_t*, int, int, int) {}
void SetRoundCorners(HWND, SIZE, SIZE) {}
bool BeginMoveSize(HWND, LRESULT) { return false; }
unsigned long NativeWindow(HWND) { return 0; }
bool GetPointerPosition(POINT&) { return false; }
bool CompositorActive() { return false; }
bool ShadowsLieBeneath() { return false; }
bool GrabForPopup(HWND) { return false; }
void ReleasePopupGrab() {}
void SetProgramIcon(const std::vector<IconImage>&) {}
// Takes no lock here: SetClipboardFormats locks g_clipMu, which is not recursive.
bool SetClipboardText(const std::string& utf8) { return SetClipboardFormats(ClipboardTextFormats(utf8)); }
bool GetClipboardText(std::string& utf8, int) {
  std::lock_guard<std::mutex> lk(g_clipMu);
  utf8.clear();
  // The order of the targets sets the preference; the first one present ends the search.
  for (const std::string& target : ClipboardTextTargets())
    if (const std::string* text = Find(target)) {
      utf8 = ClipboardTextFromTarget(target, *text);
      break;
    }
  // True even without text, when utf8 is left empty.
  return true;
}
bool SetClipboardFormats(const ClipboardFormats& formats) {
  std::lock_guard<std::mutex> lk(g_clipMu);
  g_clip = formats;
  return true;
}
bool GetClipboardTargets(std::vector<std::string>& names, int) {
  std::lock_guard<std::mutex> lk(g_clipMu);
  names.clear();
  for (auto& f : g_clip) names.push_back(f.first);
  return !g_clip.empty();
}
bool GetClipboardData(const std::string& target, std::string& bytes, int) {
  std::lock_guard<std::mutex> lk(g_clipMu);
  const std::string* data = Find(target);
  // Leaves bytes untouched.
  if (data == nullptr) return false;
  bytes = *data;
  return true;
}
void ClearClipboard() {
  std::lock_guard<std::mutex> lk(g_clipMu);
  g_clip.clear();
}
}  // namespace display
