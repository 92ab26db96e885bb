// The plain helpers of the message kernel: rectangles and dropped-file lists.
#include <algorithm>

#include "kernel/Message.h"

// The object an HDROP points at. CreateDropFiles allocates it with its own copy of the paths and
// DragFinish deletes it, so a handle must be finished once and not used afterwards.
struct HDROP__ {
  std::vector<std::wstring> files;
  POINT pt;
};

// ====================================================================== dropped files

HDROP CreateDropFiles(const std::vector<std::wstring>& paths, POINT pt) {
  auto* d = new HDROP__;
  d->files = paths;
  d->pt = pt;
  return d;
}

// The arguments choose the answer: index 0xFFFFFFFF gives the number of files, a null buffer gives
// the length without the terminator, and otherwise the name is copied, cut to fit. A caller
// therefore needs length + 1 characters; "a.txt" into a buffer of 4 yields "a.t" and 3.
UINT DragQueryFile(HDROP drop, UINT index, wchar_t* buffer, UINT bufChars) {
  if (!drop) return 0;
  const auto& files = drop->files;
  if (index == 0xFFFFFFFF) return static_cast<UINT>(files.size());
  if (index >= files.size()) return 0;
  const std::wstring& f = files[index];
  if (!buffer) return static_cast<UINT>(f.size());
  // Must come before the subtraction below, where 0 - 1 would wrap to a huge unsigned count.
  if (bufChars == 0) return 0;
  const size_t n = std::min<size_t>(f.size(), bufChars - 1);
  std::copy(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* pt) {
  if (!drop || !pt) return FALSE;
  *pt = drop->pt;
  return TRUE;
}

void DragFinish(HDROP drop) { delete drop; }

// Has the shape of a message release function; the list travels in wParam, so lParam is ignored.
void ReleaseDropFilesMessage(WPARAM wParam, LPARAM) { DragFinish(reinterpret_cast<HDROP>(wParam)); }

// ====================================================================== rectangles

BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }

// Null and inverted rectangles count as empty too.
BOOL IsRectEmpty(const RECT* r) { return (!r || r->right <= r->left || r->bottom <= r->top) ? TRUE : FALSE; }

// Right and bottom edges are outside: 0,0,10,10 holds 9,9 but not 10,10.
BOOL PtInRect(const RECT* r, POINT pt) {
  return (r && pt.x >= r->left && pt.x < r->right && pt.y >= r->top && pt.y < r->bottom) ? TRUE : FALSE;
}

BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // Built in a local, so `out` may be the same object as `a` or `b`.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  // Rectangles that merely touch do not intersect: 0..10 and 10..20 give left 10 and right 10.
  if (r.right <= r.left || r.bottom <= r.top) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}

BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle adds nothing, so its position cannot stretch the result.
  if (IsRectEmpty(a)) {
    *out = *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return IsRectEmpty(out) ? FALSE : TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  return (a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom) ? TRUE
                                                                                                              : FALSE;
}
