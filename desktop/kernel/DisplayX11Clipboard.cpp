// The display layer over Xlib: the CLIPBOARD selection. The program owns it
// with the formats it was given and answers other clients' requests on the
// event thread; another owner's content is asked for from a window thread,
// which waits for the event thread to hand the answer over. Headless, a
// process-local copy of the same formats stands in.
#include "DisplayX11Internal.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>

namespace display {
namespace x11 {

void AnswerSelectionRequest(Backend& b, const XSelectionRequestEvent& r) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = r.display;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  reply.property = None;
  Atom property = r.property != None ? r.property : r.target;
  std::vector<std::pair<Atom, std::string>> formats;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    if (b.clipOwned && r.selection == b.clipboard) formats = b.clipFormats;
  }
  if (r.target == b.targets && !formats.empty()) {
    std::vector<Atom> list{b.targets};
    for (auto& f : formats) list.push_back(f.first);
    XChangeProperty(b.dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    reply.property = property;
  } else {
    for (auto& f : formats) {
      if (f.first != r.target) continue;
      XChangeProperty(b.dpy, r.requestor, property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(f.second.data()), static_cast<int>(f.second.size()));
      reply.property = property;
      break;
    }
  }
  XSendEvent(b.dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(b.dpy);
}

void ReadSelection(Backend& b, const XSelectionEvent& e) {
  bool ok = false;
  std::string result;
  std::vector<Atom> atoms;
  if (e.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Lengths are in 32-bit units; the incremental protocol (type INCR) is
    // not read, so such a large answer counts as none.
    if (XGetWindowProperty(b.dpy, b.selectionWindow, e.property, 0, static_cast<long>(kMaxClipboardData / 4), True,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success) {
      if (data != nullptr && format == 8 && after == 0) {
        result.assign(reinterpret_cast<char*>(data), count);
        ok = true;
      } else if (data != nullptr && format == 32 && type == XA_ATOM) {
        // Xlib hands 32-bit items over as longs.
        const long* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) atoms.push_back(static_cast<Atom>(items[i]));
        ok = true;
      }
      if (data != nullptr) XFree(data);
    }
  }
  std::lock_guard<std::mutex> lk(b.mu);
  if (!b.clipWaiting) return;
  b.clipDone = true;
  b.clipOk = ok;
  b.clipResult = std::move(result);
  b.clipAtoms = std::move(atoms);
  b.clipCv.notify_all();
}

}  // namespace x11

using namespace x11;

namespace {

std::mutex g_localClipMu;
ClipboardFormats g_localClip;
// One conversion of another owner's clipboard at a time (the answer has one slot).
std::mutex g_clipGetMu;

// Converts CLIPBOARD to `target` from its current (other) owner; the answer
// is in b.clipResult / b.clipAtoms. `answered` tells whether the owner
// answered at all (a refusal included) before the time-out. The caller holds
// g_clipGetMu.
bool Convert(Backend* b, Atom target, int timeoutMillis, bool* answered = nullptr) {
  std::unique_lock<std::mutex> lk(b->mu);
  b->clipWaiting = true;
  b->clipDone = false;
  lk.unlock();
  XConvertSelection(b->dpy, b->clipboard, target, b->selData, b->selectionWindow, CurrentTime);
  XFlush(b->dpy);
  WakeForQueuedEvents(b);
  lk.lock();
  bool done =
      b->clipCv.wait_for(lk, std::chrono::milliseconds(std::max(0, timeoutMillis)), [b] { return b->clipDone; });
  b->clipWaiting = false;
  if (answered != nullptr) *answered = done;
  return done && b->clipOk;
}

const std::string* FindLocal(const std::string& target) {
  for (auto& f : g_localClip)
    if (f.first == target) return &f.second;
  return nullptr;
}

// What the clipboard holds, asked of its owner; the backend is held by the
// caller for the whole question.
enum class Offer { kListed, kRefused, kNone };

Offer TargetsOf(Backend* b, std::vector<std::string>& names, int timeoutMillis) {
  names.clear();
  std::vector<Atom> atoms;
  bool own = false;
  {
    std::lock_guard<std::mutex> lk(b->mu);
    if (b->clipOwned) {
      own = true;
      for (auto& f : b->clipFormats) atoms.push_back(f.first);
    }
  }
  if (!own) {
    if (XGetSelectionOwner(b->dpy, b->clipboard) == None) return Offer::kNone;
    std::lock_guard<std::mutex> one(g_clipGetMu);
    bool answered = false;
    if (!Convert(b, b->targets, timeoutMillis, &answered)) return answered ? Offer::kRefused : Offer::kNone;
    std::lock_guard<std::mutex> lk(b->mu);
    atoms = b->clipAtoms;
  }
  for (Atom a : atoms) {
    if (a == b->targets || a == None) continue;
    char* name = XGetAtomName(b->dpy, a);
    if (name == nullptr) continue;
    names.emplace_back(name);
    XFree(name);
  }
  return Offer::kListed;
}

bool DataOf(Backend* b, const std::string& target, std::string& bytes, int timeoutMillis) {
  const Atom atom = XInternAtom(b->dpy, target.c_str(), False);
  {
    std::lock_guard<std::mutex> lk(b->mu);
    if (b->clipOwned) {
      for (auto& f : b->clipFormats) {
        if (f.first != atom) continue;
        bytes = f.second;
        return true;
      }
      return false;
    }
  }
  if (XGetSelectionOwner(b->dpy, b->clipboard) == None) return false;
  std::lock_guard<std::mutex> one(g_clipGetMu);
  if (!Convert(b, atom, timeoutMillis)) return false;
  std::lock_guard<std::mutex> lk(b->mu);
  bytes = std::move(b->clipResult);
  return true;
}

}  // namespace

bool SetClipboardText(const std::string& utf8) { return SetClipboardFormats(ClipboardTextFormats(utf8)); }

bool GetClipboardText(std::string& utf8, int timeoutMillis) {
  utf8.clear();
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) {
    // Headless: the process's own text (an empty clipboard reads as "").
    std::lock_guard<std::mutex> lk(g_localClipMu);
    for (const std::string& target : ClipboardTextTargets())
      if (const std::string* text = FindLocal(target)) {
        utf8 = ClipboardTextFromTarget(target, *text);
        break;
      }
    return true;
  }
  // The owner names its forms and the first text form among them is read.
  // One that refuses to name them (not every program does) is asked for
  // each text form in turn; one that does not answer at all is not asked
  // again.
  std::vector<std::string> offered;
  const Offer offer = TargetsOf(b, offered, timeoutMillis);
  if (offer == Offer::kNone) return false;
  for (const std::string& target : ClipboardTextTargets()) {
    if (offer == Offer::kListed && std::find(offered.begin(), offered.end(), target) == offered.end()) continue;
    std::string bytes;
    if (!DataOf(b, target, bytes, timeoutMillis)) continue;
    utf8 = ClipboardTextFromTarget(target, bytes);
    return true;
  }
  return false;
}

bool SetClipboardFormats(const ClipboardFormats& formats) {
  {
    std::lock_guard<std::mutex> lk(g_localClipMu);
    g_localClip = formats;
  }
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return true;
  size_t total = 0;
  for (auto& f : formats) total += f.second.size();
  // One property change per answer: larger content would need the
  // incremental protocol.
  if (total > static_cast<size_t>(XExtendedMaxRequestSize(b->dpy) != 0 ? XExtendedMaxRequestSize(b->dpy)
                                                                       : XMaxRequestSize(b->dpy)) *
                      4 -
                  1024)
    return false;
  std::vector<std::pair<Atom, std::string>> atoms;
  for (auto& f : formats) atoms.emplace_back(XInternAtom(b->dpy, f.first.c_str(), False), f.second);
  {
    std::lock_guard<std::mutex> lk(b->mu);
    b->clipFormats = std::move(atoms);
    b->clipOwned = true;
  }
  XSetSelectionOwner(b->dpy, b->clipboard, b->selectionWindow, CurrentTime);
  XFlush(b->dpy);
  return XGetSelectionOwner(b->dpy, b->clipboard) == b->selectionWindow;
}

bool GetClipboardTargets(std::vector<std::string>& names, int timeoutMillis) {
  names.clear();
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) {
    std::lock_guard<std::mutex> lk(g_localClipMu);
    for (auto& f : g_localClip) names.push_back(f.first);
    return !g_localClip.empty();
  }
  return TargetsOf(b, names, timeoutMillis) == Offer::kListed;
}

bool GetClipboardData(const std::string& target, std::string& bytes, int timeoutMillis) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) {
    std::lock_guard<std::mutex> lk(g_localClipMu);
    const std::string* data = FindLocal(target);
    if (data == nullptr) return false;
    bytes = *data;
    return true;
  }
  return DataOf(b, target, bytes, timeoutMillis);
}

void ClearClipboard() {
  {
    std::lock_guard<std::mutex> lk(g_localClipMu);
    g_localClip.clear();
  }
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(b->mu);
    b->clipFormats.clear();
    b->clipOwned = false;
  }
  XSetSelectionOwner(b->dpy, b->clipboard, None, CurrentTime);
  XFlush(b->dpy);
}

}  // namespace display
