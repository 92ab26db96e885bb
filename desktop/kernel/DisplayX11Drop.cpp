// The display layer over Xlib: XDND, the drop side. Every window of the
// program is XDND-aware; a drag over a window with a drop target
// (DragDrop.h) is offered to it, the dropped text/uri-list is read when the
// target takes the drop, and the source hears how it ended. Our answers go
// to the source window.
#include "DisplayX11Internal.h"

#include <X11/Xatom.h>

namespace display::x11 {

namespace {

void SendXdnd(Backend& b, Window to, Atom type, long l1, long l2, long l3, long l4, Window self) {
  XClientMessageEvent m{};
  m.type = ClientMessage;
  m.display = b.dpy;
  m.window = to;
  m.message_type = type;
  m.format = 32;
  m.data.l[0] = static_cast<long>(self);
  m.data.l[1] = l1;
  m.data.l[2] = l2;
  m.data.l[3] = l3;
  m.data.l[4] = l4;
  XSendEvent(b.dpy, to, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
  XFlush(b.dpy);
}

Atom ActionOf(Backend& b, DWORD effect) {
  if (effect == DROPEFFECT_MOVE) return b.xdndActionMove;
  if (effect == DROPEFFECT_COPY) return b.xdndActionCopy;
  return None;
}

std::string AtomName(Backend& b, Atom a) {
  std::string out;
  if (a == None) return out;
  if (char* n = XGetAtomName(b.dpy, a)) {
    out = n;
    XFree(n);
  }
  return out;
}

void FinishDrag(Backend& b, DWORD effect) {
  if (b.drag.source != 0)
    SendXdnd(b, b.drag.source, b.xdndFinished, effect != DROPEFFECT_NONE ? 1 : 0,
             static_cast<long>(ActionOf(b, effect)), 0, 0, b.drag.target);
  b.drag = Backend::Drag();
}

}  // namespace

bool IsXdndMessage(Backend& b, Atom type) {
  return type == b.xdndEnter || type == b.xdndPosition || type == b.xdndLeave || type == b.xdndDrop;
}

void HandleXdnd(Backend& b, const XClientMessageEvent& e, HWND h) {
  const Window source = static_cast<Window>(e.data.l[0]);
  if (e.message_type == b.xdndEnter) {
    b.drag = Backend::Drag();
    b.drag.source = source;
    b.drag.target = e.window;
    b.drag.hwnd = h;
    if (e.data.l[1] & 1) {  // more than three types: the source's list
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(b.dpy, source, b.xdndTypeList, 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                             &data) == Success &&
          data != nullptr) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) b.drag.data.types.push_back(AtomName(b, atoms[i]));
      }
      if (data != nullptr) XFree(data);
    } else {
      for (int i = 2; i <= 4; ++i)
        if (e.data.l[i] != 0) b.drag.data.types.push_back(AtomName(b, static_cast<Atom>(e.data.l[i])));
    }
    if (auto target = DropTargetOf(h)) b.drag.effect = target->DragEnter(h, b.drag.data, b.drag.point);
    return;
  }
  if (b.drag.source != source || b.drag.target != e.window) return;  // not the drag we know
  if (e.message_type == b.xdndPosition) {
    b.drag.point = RootPoint(static_cast<int>((e.data.l[2] >> 16) & 0xFFFF), static_cast<int>(e.data.l[2] & 0xFFFF));
    // A window that holds pages (XWayland) is the drag's target for the
    // source: what lies under the pointer is offered the drag.
    if (const HWND under = PageAt(b, h, b.drag.point); under != b.drag.hwnd) {
      if (auto target = DropTargetOf(b.drag.hwnd)) target->DragLeave(b.drag.hwnd);
      b.drag.hwnd = under;
      if (auto target = DropTargetOf(under)) target->DragEnter(under, b.drag.data, b.drag.point);
    }
    h = b.drag.hwnd;
    auto target = DropTargetOf(h);
    b.drag.effect = target ? target->DragOver(h, b.drag.point) : DROPEFFECT_NONE;
    SendXdnd(b, source, b.xdndStatus, (b.drag.effect != DROPEFFECT_NONE ? 1 : 0) | 2, 0, 0,
             static_cast<long>(ActionOf(b, b.drag.effect)), e.window);
  } else if (e.message_type == b.xdndLeave) {
    if (auto target = DropTargetOf(b.drag.hwnd)) target->DragLeave(b.drag.hwnd);
    b.drag = Backend::Drag();
  } else if (e.message_type == b.xdndDrop) {
    h = b.drag.hwnd;
    if (b.drag.effect == DROPEFFECT_NONE || !DropTargetOf(h)) {
      if (auto target = DropTargetOf(h)) target->DragLeave(h);
      FinishDrag(b, DROPEFFECT_NONE);
      return;
    }
    b.drag.dropping = true;
    XConvertSelection(b.dpy, b.xdndSelection, b.uriList, b.xdndData, e.window, static_cast<Time>(e.data.l[2]));
    XFlush(b.dpy);
  }
}

void ReadDroppedData(Backend& b, const XSelectionEvent& e) {
  if (!b.drag.dropping || e.requestor != b.drag.target) return;
  std::string text;
  if (e.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(b.dpy, e.requestor, e.property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 8)
      text.assign(reinterpret_cast<char*>(data), count);
    if (data != nullptr) XFree(data);
  }
  DWORD effect = DROPEFFECT_NONE;
  if (auto target = DropTargetOf(b.drag.hwnd))
    effect = target->Drop(b.drag.hwnd, b.drag.data, LocalPathsFromUriList(text), b.drag.point);
  FinishDrag(b, effect);
}

}  // namespace display::x11
