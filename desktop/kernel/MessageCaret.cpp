// The caret: where text typed into a window goes. Kept for the display
// layer, which hands it to the desktop's input method.
#include <mutex>

#include "MessageInternal.h"
#include "kernel/Message.h"

namespace {

struct Caret {
  std::mutex mu;
  HWND hwnd = nullptr;
  RECT rect{};
};

Caret& TheCaret() {
  // Never destroyed: detached threads may still end after static destruction.
  static Caret* caret = new Caret;
  return *caret;
}

}  // namespace

BOOL CreateCaret(HWND hwnd, HANDLE, int width, int height) {
  if (!IsWindow(hwnd)) return FALSE;
  DestroyCaret();
  Caret& c = TheCaret();
  {
    std::lock_guard<std::mutex> lk(c.mu);
    c.hwnd = hwnd;
    c.rect = RECT{0, 0, width > 0 ? width : 1, height > 0 ? height : 1};
  }
  FireHook(hwnd, WE_CARET);
  return TRUE;
}

BOOL DestroyCaret() {
  Caret& c = TheCaret();
  HWND had = nullptr;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    had = c.hwnd;
    c.hwnd = nullptr;
  }
  if (had == nullptr) return FALSE;
  if (IsWindow(had)) FireHook(had, WE_CARET);
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  Caret& c = TheCaret();
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    if (c.hwnd == nullptr) return FALSE;
    if (c.rect.left == x && c.rect.top == y) return TRUE;
    OffsetRect(&c.rect, x - c.rect.left, y - c.rect.top);
    hwnd = c.hwnd;
  }
  FireHook(hwnd, WE_CARET);
  return TRUE;
}

BOOL GetCaretPos(POINT* pt) {
  if (pt == nullptr) return FALSE;
  Caret& c = TheCaret();
  std::lock_guard<std::mutex> lk(c.mu);
  if (c.hwnd == nullptr) return FALSE;
  *pt = POINT{c.rect.left, c.rect.top};
  return TRUE;
}

HWND GetCaretRect(RECT* rect) {
  Caret& c = TheCaret();
  std::lock_guard<std::mutex> lk(c.mu);
  if (c.hwnd != nullptr && rect != nullptr) *rect = c.rect;
  return c.hwnd;
}
