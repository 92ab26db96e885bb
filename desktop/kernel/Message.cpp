// The message kernel. See Message.h for the model.
//
// Locks: one registry lock guards the windows, classes, z-order lists,
// registered names and focus state; each thread queue has its own lock. The
// registry lock may be taken before a queue lock, never after one. No lock is
// held while a window procedure, a release function or the display hook runs.
#include "kernel/Message.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "kernel/MessageInternal.h"
#include "kernel/MessagePayload.h"
#include "win32/Win32Error.h"

namespace msgk {

// The cast keeps the low 32 bits, so the value wraps about every 49.7 days. Compare two times by
// unsigned subtraction, which stays right across one wrap.
DWORD NowMillis() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Allocated once and never freed, so a thread that ends while the process exits can still run
// TeardownQueue against it.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

// Milliseconds that SendMessage waits for a window of another thread; INFINITE waits without end.
std::atomic<DWORD> g_sendTimeout{30000};
std::atomic<WINDOW_EVENT_HOOK> g_hook{nullptr};
std::atomic<DISPLAY_PRESS_HANDLER> g_pressHandler{nullptr};
// Starts at 1 because 0 marks a thread that has no number yet (MyTid).
std::atomic<DWORD> g_nextTid{1};

void FireHook(HWND h, int ev) {
  WINDOW_EVENT_HOOK hook = g_hook.load();
  if (hook) hook(h, ev);
}

// Gives the key form of class names and registered message names, so both are found whatever their
// case. Property names do not pass through here and stay case-sensitive.
std::wstring Lower(const std::wstring& s) {
  std::wstring r = s;
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return r;
}

std::wstring Widen(const char* s) {
  // Names of properties and messages are ASCII in practice; UTF-8 bytes are
  // kept one per character so that a narrow name always maps the same way.
  std::wstring r;
  // The step through unsigned char keeps high bytes positive: 0xE9 becomes U+00E9, where a signed
  // char would be sign-extended. A null pointer gives an empty string.
  for (const char* p = s; p && *p; ++p) r.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return r;
}

void FailWith(unsigned code) { win32::SetLastError(code); }

// Runs a payload's release function, if it has one. Call it with no lock held, since the function
// may post or send again.
void ReleaseItem(LPARAM_RELEASE release, WPARAM w, LPARAM l) {
  if (release) release(w, l);
}

void TeardownQueue(const std::shared_ptr<ThreadQueue>& q);

// Per-thread state: the thread's number and its queue, torn down when the
// thread ends.
struct ThreadState {
  DWORD tid = 0;
  std::shared_ptr<ThreadQueue> queue;
  // Runs on the ending thread itself. A thread that never needed a queue has nothing to tear down.
  ~ThreadState() {
    if (queue) TeardownQueue(queue);
  }
};
thread_local ThreadState t_state;

DWORD MyTid() {
  if (t_state.tid == 0) t_state.tid = g_nextTid.fetch_add(1);
  return t_state.tid;
}

// The queue is made on first use and entered in the registry, so PostThreadMessage cannot reach a
// thread before it has come through here. Taking a thread number alone (GetCurrentThreadId) makes
// no queue. The registry lock is taken on that first call, so do not call this while holding it.
std::shared_ptr<ThreadQueue> MyQueue() {
  if (!t_state.queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->tid = MyTid();
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.mu);
    r.queues[q->tid] = q;
    t_state.queue = q;
  }
  return t_state.queue;
}

// The caller holds the registry lock. The shared pointer keeps the Window object alive after the
// lock is gone, but not its place in the registry: the window may be destroyed meanwhile.
std::shared_ptr<Window> FindLocked(HWND h) {
  auto& m = Reg().windows;
  auto it = m.find(h);
  if (it == m.end() || !it->second) return nullptr;
  return it->second;
}

// Takes the registry lock itself. The mutex is not recursive, so code that already holds it must
// use FindLocked.
std::shared_ptr<Window> Find(HWND h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lk(Reg().mu);
  return FindLocked(h);
}

bool IsOwnThread(const std::shared_ptr<Window>& w) { return w && w->tid == MyTid(); }

void NotifyQueue(const std::shared_ptr<ThreadQueue>& q) {
  { std::lock_guard<std::mutex> lk(q->mu); }
  q->cv.notify_all();
}

// Finishes a sent message and wakes its sender.
void Complete(const std::shared_ptr<SentItem>& item, int state) {
  // The result must be in the item before this store, because the sender reads it as soon as it
  // sees kDone.
  item->state.store(state);
  if (item->sender) NotifyQueue(item->sender);
}

LRESULT CallProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lk(Reg().mu);
    auto win = FindLocked(h);
    if (!win) return 0;
    // The procedure is copied out and called without the lock, so it may use the whole interface,
    // even replace itself with SetWindowLongPtr. A window that is gone answers 0.
    proc = win->proc;
  }
  return proc ? proc(h, msg, w, l) : DefWindowProc(h, msg, w, l);
}

// Handles every message that other threads sent to this thread.
void ServiceSent(const std::shared_ptr<ThreadQueue>& q) {
  // Takes one item at a time and drops the queue lock before calling the procedure, which may
  // itself send, wait or destroy windows. Nested calls on the same thread are therefore normal,
  // and each goes on from what is left at the front.
  for (;;) {
    std::shared_ptr<SentItem> item;
    bool live = false;
    {
      std::lock_guard<std::mutex> lk(q->mu);
      if (q->sent.empty()) return;
      item = q->sent.front();
      q->sent.pop_front();
      // Read under the queue lock, which guards the set of this queue's live windows. A window
      // destroyed after the send is caught here, and its sender gets a failure instead of waiting
      // for the time-out.
      live = q->windows.count(item->hwnd) != 0;
    }
    int expected = SentItem::kPending;
    // Whoever moves the item out of kPending owns its payload. A sender that times out tries the
    // same exchange to kFailed, so exactly one side wins and the payload is not released twice.
    if (!item->state.compare_exchange_strong(expected, SentItem::kRunning)) continue;  // withdrawn
    if (!live) {
      ReleaseItem(item->release, item->wParam, item->lParam);
      Complete(item, SentItem::kFailed);
      continue;
    }
    // A stack, because a procedure can wait and so handle a further sent message inside this one.
    // ReplyMessage answers the item at its back.
    q->handling.push_back(item);
    LRESULT r = CallProc(item->hwnd, item->msg, item->wParam, item->lParam);
    q->handling.pop_back();
    SettlePayload(item->hwnd, item->msg, item->lParam);
    // After ReplyMessage the sender may already have read the result and gone on, so the
    // procedure's own return value must not overwrite it.
    if (!item->replied.load()) item->result = r;
    Complete(item, SentItem::kDone);
  }
}

// Removes what the ending thread leaves behind: first its windows and all links to them under the
// registry lock, then its queue's contents under the queue lock, and last the payloads with no
// lock held. The windows get no WM_DESTROY and the display hook is not called.
void TeardownQueue(const std::shared_ptr<ThreadQueue>& q) {
  Registry& r = Reg();
  std::vector<HWND> gone;
  {
    std::lock_guard<std::mutex> lk(r.mu);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      if (it->second->tid == q->tid) {
        gone.push_back(it->first);
        it = r.windows.erase(it);
      } else {
        ++it;
      }
    }
    auto drop = [&](std::vector<HWND>& v) {
      v.erase(std::remove_if(v.begin(), v.end(),
                             [&](HWND h) { return std::find(gone.begin(), gone.end(), h) != gone.end(); }),
              v.end());
    };
    drop(r.topLevel);
    for (auto& [h, w] : r.windows) {
      drop(w->children);
      if (std::find(gone.begin(), gone.end(), w->owner) != gone.end()) w->owner = nullptr;
    }
    for (HWND* s : {&r.focus, &r.active, &r.foreground, &r.capture})
      if (std::find(gone.begin(), gone.end(), *s) != gone.end()) *s = nullptr;
    r.queues.erase(q->tid);
  }
  std::deque<PostedItem> posted;
  std::deque<std::shared_ptr<SentItem>> sent;
  {
    std::lock_guard<std::mutex> lk(q->mu);
    // A poster or sender that fetched the queue before it left the registry sees this flag under
    // the same lock and fails, so nothing is added after the swap.
    q->alive = false;
    posted.swap(q->posted);
    sent.swap(q->sent);
    q->timers.clear();
    q->windows.clear();
    q->invalid.clear();
    q->lastPaint.clear();
  }
  for (auto& p : posted) ReleaseItem(p.release, p.msg.wParam, p.msg.lParam);
  for (auto& s : sent) {
    int expected = SentItem::kPending;
    // Claims the item as ServiceSent does; one that its sender has withdrawn was released there
    // and is passed over.
    if (s->state.compare_exchange_strong(expected, SentItem::kRunning)) {
      ReleaseItem(s->release, s->wParam, s->lParam);
      Complete(s, SentItem::kFailed);
    }
  }
}

// True for a descendant at any depth, false for the window itself. The caller holds the registry
// lock.
bool IsChildLocked(HWND parent, HWND h) {
  auto w = FindLocked(h);
  while (w && w->parent) {
    if (w->parent == parent) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

// Which windows a retrieval filter admits. Computed before the queue lock is
// taken: hwnd itself and its children of this thread.
struct Filter {
  bool any = true;          // hwnd NULL
  bool threadOnly = false;  // hwnd (HWND)-1
  std::set<HWND> admitted;
  UINT fmin = 0;
  UINT fmax = 0;

  bool Admits(HWND h, UINT msg) const {
    // Both bounds 0 mean no limit on the message number; otherwise both ends are included.
    if (fmin != 0 || fmax != 0) {
      if (msg < fmin || msg > fmax) return false;
    }
    if (threadOnly) return h == nullptr;
    if (any) return true;
    return admitted.count(h) != 0;
  }
};

Filter MakeFilter(HWND hwnd, UINT fmin, UINT fmax) {
  Filter f;
  f.fmin = fmin;
  f.fmax = fmax;
  if (hwnd == reinterpret_cast<HWND>(-1)) {
    f.any = false;
    f.threadOnly = true;
  } else if (hwnd) {
    f.any = false;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.mu);
    f.admitted.insert(hwnd);
    for (auto& [h, w] : r.windows)
      if (IsChildLocked(hwnd, h)) f.admitted.insert(h);
  }
  return f;
}

// An empty rectangle adds nothing, or a blank one at the origin would stretch the result to the
// corner. For example, {0,0,10,10} and {20,5,30,15} give {0,0,30,15}.
RECT UnionOf(const RECT& a, const RECT& b) {
  if (a.right <= a.left || a.bottom <= a.top) return b;
  if (b.right <= b.left || b.bottom <= b.top) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// One retrieval attempt under the queue lock, after sent messages were
// handled. Fills `out` and answers true when something matched; collects the
// posted messages of dead windows in `dropped`; sets `wake` to the next timer
// due time.
bool TakeOne(ThreadQueue& q, const Filter& f, UINT remove, MSG* out, std::vector<PostedItem>& dropped,
             std::optional<Clock::time_point>& wake) {
  // The order of the blocks is the priority: posted messages in the order they came, then quit,
  // then painting, then timers. A paint or timer message is made only when nothing earlier
  // matches, so a busy queue delays both.
  for (auto it = q.posted.begin(); it != q.posted.end();) {
    if (it->msg.hwnd && q.windows.count(it->msg.hwnd) == 0) {
      // Only collected here; Retrieve runs the release functions once the queue lock is dropped.
      dropped.push_back(*it);
      it = q.posted.erase(it);
      continue;
    }
    if (f.Admits(it->msg.hwnd, it->msg.message)) {
      *out = it->msg;
      if (remove & PM_REMOVE) q.posted.erase(it);
      return true;
    }
    ++it;
  }
  // Quit is tested against the message range only, so a loop that filters on one window still sees
  // it. As a flag behind the posted messages it lets those be handled first.
  if (q.quit && ((f.fmin == 0 && f.fmax == 0) || (WM_QUIT >= f.fmin && WM_QUIT <= f.fmax))) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, NowMillis(), {0, 0}};
    if (remove & PM_REMOVE) q.quit = false;
    return true;
  }
  for (auto it = q.invalid.begin(); it != q.invalid.end(); ++it) {
    if (!f.Admits(it->first, WM_PAINT)) continue;
    *out = MSG{it->first, WM_PAINT, 0, 0, NowMillis(), {0, 0}};
    if (remove & PM_REMOVE) {
      // Taking the paint message moves the window's invalid area to lastPaint. A look without
      // PM_REMOVE leaves the area pending, so the same message is found again.
      q.lastPaint[it->first] = it->second;
      q.invalid.erase(it);
    }
    return true;
  }
  const auto now = Clock::now();
  TimerEntry* best = nullptr;
  for (auto& t : q.timers) {
    if (!f.Admits(t.hwnd, WM_TIMER)) continue;
    if (t.due <= now) {
      // Among the timers that are due, the one due longest goes first. Those not yet due only
      // bring the wake time forward.
      if (!best || t.due < best->due) best = &t;
    } else if (!wake || t.due < *wake) {
      wake = t.due;
    }
  }
  if (best) {
    *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), NowMillis(), {0, 0}};
    // Counted from now and not from the missed due time, so late ticks do not pile up. A 100 ms
    // timer due at 1000 and taken at 1350 gives one message and is next due at 1450.
    if (remove & PM_REMOVE) best->due = now + std::chrono::milliseconds(best->elapse);
    return true;
  }
  return false;
}

// GetMessage, PeekMessage and the waits share this. `deadline` empty waits
// without end; `wait` false only looks.
bool Retrieve(MSG* out, HWND hwnd, UINT fmin, UINT fmax, UINT remove, bool wait,
              std::optional<Clock::time_point> deadline) {
  auto q = MyQueue();
  // Built before any queue lock is taken, because it needs the registry lock, which must never be
  // taken after a queue lock.
  const Filter f = MakeFilter(hwnd, fmin, fmax);
  for (;;) {
    ServiceSent(q);
    std::vector<PostedItem> dropped;
    bool got = false;
    bool again = false;
    {
      std::unique_lock<std::mutex> lk(q->mu);
      // A message sent since ServiceSent ran goes before anything posted, so the loop turns once
      // more for it.
      if (!q->sent.empty()) {
        again = true;
      } else {
        std::optional<Clock::time_point> wake;
        got = TakeOne(*q, f, remove, out, dropped, wake);
        // With messages dropped there is no sleep yet: their payloads must first be released
        // outside the lock.
        if (!got && wait && dropped.empty()) {
          if (deadline && (!wake || *deadline < *wake)) wake = deadline;
          // The counter is read under the lock that posters hold when they raise it, so a change
          // after TakeOne looked always ends the wait. It also wakes the thread for a new timer,
          // whose due time is not in `wake` yet.
          const uint64_t seen = q->changes;
          auto pred = [&] { return !q->sent.empty() || q->changes != seen; };
          if (wake) {
            q->cv.wait_until(lk, *wake, pred);
          } else {
            q->cv.wait(lk, pred);
          }
          again = true;
        }
      }
    }
    for (auto& d : dropped) ReleaseItem(d.release, d.msg.wParam, d.msg.lParam);
    if (got) return true;
    if (!dropped.empty()) continue;
    if (!wait) return false;
    if (deadline && Clock::now() >= *deadline) return false;
    if (again) continue;
  }
}

// A window of another thread gets the message posted, not sent, so the caller never waits for that
// thread and the order against its own calls is open.
void Notify(const std::shared_ptr<Window>& w, UINT msg, WPARAM wp, LPARAM lp) {
  if (!w) return;
  if (IsOwnThread(w)) {
    CallProc(w->h, msg, wp, lp);
  } else {
    PostMessage(w->h, msg, wp, lp);
  }
}

// The pointer leads into the registry and holds only while its lock is held. Null means that the
// parent is gone.
std::vector<HWND>* SiblingsLocked(const std::shared_ptr<Window>& w) {
  if (w->parent) {
    auto p = FindLocked(w->parent);
    return p ? &p->children : nullptr;
  }
  return &Reg().topLevel;
}

// An owned window that is topmost (a page its owner keeps over itself)
// ranks with the other windows: its owner keeps it above itself anyway, and
// a dialog or box shown after it must come over it, not under it.
bool IsTopmostLocked(HWND h) {
  auto w = FindLocked(h);
  return w && (w->exStyle & WS_EX_TOPMOST) && !w->parent && !w->owner;
}

// Puts `h` at the top of its group (topmost windows first, then the others).
void PlaceAtTopLocked(std::vector<HWND>& v, HWND h) {
  // Removed first, so a window already listed is moved and never listed twice. The front of the
  // list is the top: with one topmost window T, placing the ordinary window C into [T, A, B] gives
  // [T, C, A, B].
  v.erase(std::remove(v.begin(), v.end(), h), v.end());
  if (IsTopmostLocked(h)) {
    v.insert(v.begin(), h);
    return;
  }
  auto it = std::find_if(v.begin(), v.end(), [](HWND x) { return !IsTopmostLocked(x); });
  v.insert(it, h);
}

// Owned windows stay above their owner: each one found below it goes right
// above it, those moved keeping their order among themselves.
void LiftOwnedLocked(HWND owner, int depth) {
  // Bounds the recursion, which would not end if owners formed a ring.
  if (depth > 32) return;
  auto& top = Reg().topLevel;
  std::vector<HWND> owned;
  for (HWND h : top) {
    auto w = FindLocked(h);
    if (w && w->owner == owner) owned.push_back(h);
  }
  // From the highest down: each goes right above the owner, under the ones
  // moved before it.
  for (HWND h : owned) {
    auto ow = std::find(top.begin(), top.end(), owner);
    auto cur = std::find(top.begin(), top.end(), h);
    // A later position lies lower. With A and B owned by O, the list [O, A, B] becomes [A, O, B]
    // and then [A, B, O]. An owned window already above its owner is left where it is.
    if (ow != top.end() && cur > ow) {
      top.erase(cur);
      // Searched again because the erase has invalidated the iterators into the vector.
      ow = std::find(top.begin(), top.end(), owner);
      top.insert(ow, h);
    }
  }
  for (HWND h : owned) LiftOwnedLocked(h, depth + 1);
}

// The flags in the Window are the truth and the four style bits are derived from them, so call
// this after changing any of those flags. A window both minimized and maximized shows only
// WS_MINIMIZE, while the maximized flag is kept.
void SyncStyleLocked(Window& w) {
  w.style = (w.style & ~(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE | WS_MAXIMIZE)) | (w.visible ? DWORD{WS_VISIBLE} : 0u) |
            (w.enabled ? 0u : DWORD{WS_DISABLED}) | (w.minimized ? DWORD{WS_MINIMIZE} : 0u) |
            (w.maximized && !w.minimized ? DWORD{WS_MAXIMIZE} : 0u);
}

// Enters the window in the registry and in its thread's queue before the first message, so the
// procedure can already use the handle in WM_NCCREATE. The window belongs to the calling thread
// for life. A child needs a living parent, while an unknown owner merely leaves a top-level window
// without one.
HWND CreateImpl(WNDPROC proc, LONG_PTR userData, const wchar_t* className, const wchar_t* name, DWORD style,
                DWORD exStyle, int x, int y, int cx, int cy, HWND parentOrOwner, HMENU menu, HINSTANCE inst,
                void* param) {
  auto q = MyQueue();
  Registry& r = Reg();
  auto w = std::make_shared<Window>();
  {
    std::lock_guard<std::mutex> lk(r.mu);
    if (style & WS_CHILD) {
      if (!FindLocked(parentOrOwner)) {
        FailWith(win32::ERROR_INVALID_HANDLE);
        return nullptr;
      }
      w->parent = parentOrOwner;
    } else if (parentOrOwner) {
      // The owner of a top-level window is always a top-level window.
      auto o = FindLocked(parentOrOwner);
      while (o && o->parent) o = FindLocked(o->parent);
      w->owner = o ? o->h : nullptr;
    }
    // Handle and life both count upwards, so a new window does not take over the number of a
    // destroyed one.
    r.nextHandle += 4;
    w->h = reinterpret_cast<HWND>(r.nextHandle);
    w->life = ++r.nextLife;
    w->tid = q->tid;
    w->queue = q;
    w->proc = proc;
    w->userData = userData;
    w->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    w->instance = inst;
    // Created hidden whatever the style asks; ShowWindow at the end makes it visible, after the
    // procedure has set itself up.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->text = name ? name : L"";
    w->className = className ? className : L"";
    w->enabled = !(style & WS_DISABLED);
    const int px = x == CW_USEDEFAULT ? 0 : x;
    const int py = y == CW_USEDEFAULT ? 0 : y;
    // A default or negative size becomes 0, so the rectangle never has its right edge left of its
    // left one.
    const int pcx = cx == CW_USEDEFAULT ? 0 : std::max(cx, 0);
    const int pcy = cy == CW_USEDEFAULT ? 0 : std::max(cy, 0);
    w->rect = RECT{px, py, px + pcx, py + pcy};
    SyncStyleLocked(*w);
    r.windows[w->h] = w;
    if (w->parent) {
      auto p = FindLocked(w->parent);
      p->children.insert(p->children.begin(), w->h);
    } else {
      PlaceAtTopLocked(r.topLevel, w->h);
      if (w->owner) LiftOwnedLocked(w->owner);
    }
  }
  {
    // Posting and sending check this set, so the window can receive queued messages only from here
    // on.
    std::lock_guard<std::mutex> lk(q->mu);
    q->windows.insert(w->h);
  }
  HWND h = w->h;
  CREATESTRUCT cs{param,
                  inst,
                  menu,
                  parentOrOwner,
                  w->rect.bottom - w->rect.top,
                  w->rect.right - w->rect.left,
                  w->rect.top,
                  w->rect.left,
                  static_cast<LONG>(style),
                  name,
                  className,
                  exStyle};
  // A refusal goes through the whole of DestroyWindow: the procedure still gets WM_DESTROY and
  // WM_NCDESTROY, and the hook gets WE_DESTROYED without an earlier WE_CREATED.
  if (!CallProc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(h);
    return nullptr;
  }
  // The procedure may have destroyed its own window while handling the message, so the handle is
  // tested again after each creation message.
  if (!IsWindow(h)) return nullptr;
  if (CallProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  FireHook(h, WE_CREATED);
  CallProc(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<unsigned>(cs.cx), static_cast<unsigned>(cs.cy)));
  CallProc(h, WM_MOVE, 0, MAKELPARAM(static_cast<unsigned>(cs.x), static_cast<unsigned>(cs.y)));
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

}  // namespace msgk

using namespace msgk;

// ====================================================================== classes

ATOM RegisterClass(const WNDCLASS* wc) {
  if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || !*wc->lpszClassName) {
    FailWith(win32::ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  const std::wstring key = Lower(wc->lpszClassName);
  if (r.classes.count(key)) {
    // A second registration of a name fails and leaves the first one in force.
    FailWith(win32::ERROR_ALREADY_EXISTS);
    return 0;
  }
  r.classes[key] = ClassEntry{wc->lpfnWndProc, wc->hInstance, wc->lpszClassName};
  return static_cast<ATOM>(0xC000 + r.classes.size());
}

BOOL UnregisterClass(const wchar_t* className, HINSTANCE) {
  if (!className) return FALSE;
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.classes.erase(Lower(className)) ? TRUE : FALSE;
}

HWND CreateWindowEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parentOrOwner, HMENU menu, HINSTANCE instance, void* param) {
  WNDPROC proc = nullptr;
  std::wstring name;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.mu);
    auto it = className ? r.classes.find(Lower(className)) : r.classes.end();
    if (it == r.classes.end()) {
      FailWith(win32::ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Copied because the lock must be released before CreateImpl, which takes it itself. The name
    // is the spelling given at registration, not the caller's.
    proc = it->second.proc;
    name = it->second.name;
  }
  return CreateImpl(proc, 0, name.c_str(), windowName, style, exStyle, x, y, width, height, parentOrOwner, menu,
                    instance, param);
}

HWND CreateWindowWithProc(WNDPROC proc, LONG_PTR userData, const wchar_t* windowName, DWORD style, DWORD exStyle, int x,
                          int y, int width, int height, HWND parentOrOwner, void* param) {
  // No class is involved, so GetClassNameString answers an empty string for such a window.
  return CreateImpl(proc, userData, L"", windowName, style, exStyle, x, y, width, height, parentOrOwner, nullptr,
                    nullptr, param);
}

// Works only on the window's own thread and in a fixed order: owned windows, hiding, loss of
// focus, WM_DESTROY, children, WM_NCDESTROY, removal from the registry and then from the queue.
// The local shared pointer keeps the Window usable to the end, after the registry has let go of
// it.
BOOL DestroyWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) {
    FailWith(win32::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!IsOwnThread(w)) {
    FailWith(win32::ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> owned;
  std::vector<HWND> children;
  HWND lostFocus = nullptr;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.mu);
    // A procedure that destroys its window again from inside WM_DESTROY ends here, which keeps the
    // sequence from running twice.
    if (w->destroying) return TRUE;
    w->destroying = true;
    for (auto& [h, other] : r.windows) {
      if (other->owner != hwnd) continue;
      // Only a window's own thread may destroy it, so an owned window of another thread is cut
      // loose and lives on.
      if (other->tid == w->tid) {
        owned.push_back(h);
      } else {
        other->owner = nullptr;
      }
    }
    children = w->children;
    if (r.focus && (r.focus == hwnd || IsChildLocked(hwnd, r.focus))) lostFocus = r.focus;
  }
  for (HWND o : owned) DestroyWindow(o);
  if (w->visible) {
    {
      std::lock_guard<std::mutex> lk(Reg().mu);
      w->visible = false;
      SyncStyleLocked(*w);
    }
    FireHook(hwnd, WE_HIDDEN);
  }
  if (lostFocus) {
    {
      std::lock_guard<std::mutex> lk(Reg().mu);
      Reg().focus = nullptr;
    }
    auto fw = Find(lostFocus);
    if (fw) Notify(fw, WM_KILLFOCUS, 0, 0);
  }
  // The children still exist at this point, so the procedure can read their state; by WM_NCDESTROY
  // this thread's children are gone.
  CallProc(hwnd, WM_DESTROY, 0, 0);
  for (HWND c : children) {
    // The list is a copy taken at the start, and the procedure may have destroyed some of the
    // children since.
    auto cw = Find(c);
    if (cw && IsOwnThread(cw)) DestroyWindow(c);
  }
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lk(r.mu);
    r.windows.erase(hwnd);
    r.topLevel.erase(std::remove(r.topLevel.begin(), r.topLevel.end(), hwnd), r.topLevel.end());
    if (w->parent) {
      auto p = FindLocked(w->parent);
      if (p) p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
    }
    for (auto& [h, other] : r.windows) {
      if (other->parent == hwnd) other->parent = nullptr;  // children of other threads
      if (other->owner == hwnd) other->owner = nullptr;
    }
    for (HWND* s : {&r.focus, &r.active, &r.foreground, &r.capture})
      if (*s == hwnd) *s = nullptr;
  }
  std::vector<PostedItem> dropped;
  {
    auto& q = w->queue;
    std::lock_guard<std::mutex> lk(q->mu);
    // Messages already sent by other threads stay in the queue: ServiceSent no longer finds the
    // window in this set and reports failure to their senders.
    q->windows.erase(hwnd);
    q->invalid.erase(hwnd);
    q->lastPaint.erase(hwnd);
    q->timers.erase(
        std::remove_if(q->timers.begin(), q->timers.end(), [&](const TimerEntry& t) { return t.hwnd == hwnd; }),
        q->timers.end());
    for (auto it = q->posted.begin(); it != q->posted.end();) {
      if (it->msg.hwnd == hwnd) {
        dropped.push_back(*it);
        it = q->posted.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& d : dropped) ReleaseItem(d.release, d.msg.wParam, d.msg.lParam);
  FireHook(hwnd, WE_DESTROYED);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? TRUE : FALSE; }

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      // Anything but zero lets the creation go on; 0 would make CreateImpl destroy the window.
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_MOUSEACTIVATE:
      return 1;
    case WM_PAINT:
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_SETTEXT:
      return SetWindowText(hwnd, reinterpret_cast<const wchar_t*>(lParam));
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<wchar_t*>(lParam);
      if (!buf || wParam == 0) return 0;
      const std::wstring t = GetWindowTextString(hwnd);
      // wParam is the room in the buffer with the closing zero. For "Hello" and a room of 4, three
      // characters and the zero are written and 3 is returned.
      const size_t n = std::min<size_t>(t.size(), wParam - 1);
      std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), buf);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // Goes through the window's procedure, so a window that handles WM_CLOSE itself can
          // refuse to be closed.
          SendMessage(hwnd, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

// Answers the old value, and 0 on failure; as 0 can also be a genuine old value, only the error
// code tells the two apart.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    FailWith(win32::ERROR_INVALID_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      break;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      break;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      break;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style);
      w->style = static_cast<DWORD>(value);
      // Puts the visible, disabled, minimized and maximized bits back to the real state, so
      // writing the style cannot show or disable a window.
      SyncStyleLocked(*w);
      break;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      break;
    default:
      FailWith(win32::ERROR_INVALID_PARAMETER);
      return 0;
  }
  return old;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    FailWith(win32::ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->exStyle);
    default:
      FailWith(win32::ERROR_INVALID_PARAMETER);
      return 0;
  }
}

BOOL SetWindowText(HWND hwnd, const wchar_t* text) {
  {
    std::lock_guard<std::mutex> lk(Reg().mu);
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    w->text = text ? text : L"";
  }
  // Called after the lock is dropped. No WM_SETTEXT is sent from here, because the default
  // handling of that message calls this function and would come round again.
  FireHook(hwnd, WE_TEXT);
  return TRUE;
}

std::wstring GetWindowTextString(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  return w ? w->text : std::wstring();
}

std::wstring GetClassNameString(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  return w ? w->className : std::wstring();
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  auto w = Find(hwnd);
  if (!w) return 0;
  // The registry holds only windows of this process, so the process number is the same for every
  // one of them.
  if (processId) *processId = static_cast<DWORD>(::getpid());
  return w->tid;
}

DWORD GetCurrentThreadId() { return MyTid(); }

// ====================================================================== queues

namespace msgk {

// Posts to `hwnd` (NULL: the calling thread), and when `life` is not 0 only
// while the window is the one of that life.
BOOL PostOwned(HWND hwnd, uint64_t life, UINT msg, WPARAM wParam, LPARAM lParam, LPARAM_RELEASE release) {
  // Takes over the payload whatever happens: on success the release function travels with the
  // queued item, on failure it runs here before FALSE is returned. The caller must not touch the
  // payload afterwards.
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = Find(hwnd);
    if (!w || (life != 0 && w->life != life)) {
      ReleaseItem(release, wParam, lParam);
      FailWith(win32::ERROR_INVALID_HANDLE);
      return FALSE;
    }
    q = w->queue;
  } else {
    q = MyQueue();
  }
  {
    std::lock_guard<std::mutex> lk(q->mu);
    if (!q->alive || (hwnd && q->windows.count(hwnd) == 0)) {
      q.reset();
    } else {
      q->posted.push_back(PostedItem{MSG{hwnd, msg, wParam, lParam, NowMillis(), {0, 0}}, release});
      ++q->changes;
    }
  }
  if (!q) {
    ReleaseItem(release, wParam, lParam);
    FailWith(win32::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  q->cv.notify_all();
  return TRUE;
}

BOOL PostOwnedMessageToLife(HWND hwnd, uint64_t life, UINT msg, WPARAM wParam, LPARAM lParam, LPARAM_RELEASE release) {
  // A life of 0 would switch off the check in PostOwned, so it is refused here; it is also what
  // GetWindowLife answers for a window that is gone.
  if (hwnd == nullptr || life == 0) {
    ReleaseItem(release, wParam, lParam);
    FailWith(win32::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return PostOwned(hwnd, life, msg, wParam, lParam, release);
}

}  // namespace msgk

uint64_t GetWindowLife(HWND hwnd) {
  auto w = msgk::Find(hwnd);
  return w ? w->life : 0;
}

BOOL PostOwnedMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LPARAM_RELEASE release) {
  return msgk::PostOwned(hwnd, 0, msg, wParam, lParam, release);
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostOwnedMessage(hwnd, msg, wParam, lParam, nullptr);
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::mutex> lk(Reg().mu);
    auto it = Reg().queues.find(threadId);
    if (it != Reg().queues.end()) q = it->second;
  }
  if (!q) {
    FailWith(win32::ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lk(q->mu);
    if (!q->alive) return FALSE;
    // Has no window, so DispatchMessage hands it to no procedure: the thread's own loop must look
    // for it, and a loop that filters on a window does not see it.
    q->posted.push_back(PostedItem{MSG{nullptr, msg, wParam, lParam, NowMillis(), {0, 0}}, nullptr});
    ++q->changes;
  }
  q->cv.notify_all();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  auto q = MyQueue();
  {
    std::lock_guard<std::mutex> lk(q->mu);
    // A flag and not a queued item, so messages posted before or after this call are still taken
    // first, and a second call only replaces the exit code.
    q->quit = true;
    q->quitCode = exitCode;
    ++q->changes;
  }
  q->cv.notify_all();
}

void SetDefaultSendTimeout(DWORD millis) { g_sendTimeout.store(millis); }
DWORD GetDefaultSendTimeout() { return g_sendTimeout.load(); }

// Returns 1 when the window answered and 0 otherwise, with the answer itself in `result`. For
// another thread's window the item goes into that thread's queue, and this thread then waits on
// its own queue, where both the answer and messages sent to it arrive.
LRESULT SendOwnedMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMillis,
                                LPARAM_RELEASE release, ULONG_PTR* result) {
  auto w = Find(hwnd);
  if (!w) {
    ReleaseItem(release, wParam, lParam);
    FailWith(win32::ERROR_INVALID_HANDLE);
    return 0;
  }
  if (IsOwnThread(w)) {
    // A direct call on the own thread: the time-out does not apply, and messages waiting in the
    // queue are not handled first.
    LRESULT r = CallProc(hwnd, msg, wParam, lParam);
    if (release) SettlePayload(hwnd, msg, lParam);
    if (result) *result = static_cast<ULONG_PTR>(r);
    return 1;
  }
  auto me = MyQueue();
  // Shared by both threads, so a receiver that finishes after the sender has given up still writes
  // into a living object.
  auto item = std::make_shared<SentItem>();
  item->hwnd = hwnd;
  item->msg = msg;
  item->wParam = wParam;
  item->lParam = lParam;
  item->release = release;
  item->sender = me;
  auto target = w->queue;
  {
    std::lock_guard<std::mutex> lk(target->mu);
    if (!target->alive || target->windows.count(hwnd) == 0) {
      target.reset();
    } else {
      target->sent.push_back(item);
      ++target->changes;
    }
  }
  if (!target) {
    ReleaseItem(release, wParam, lParam);
    FailWith(win32::ERROR_INVALID_HANDLE);
    return 0;
  }
  target->cv.notify_all();

  std::optional<Clock::time_point> deadline;
  if (timeoutMillis != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    // Answer what others send to this thread meanwhile, so that two threads
    // sending to each other do not lock.
    ServiceSent(me);
    std::unique_lock<std::mutex> lk(me->mu);
    auto settled = [&] {
      const int s = item->state.load();
      return s == SentItem::kDone || s == SentItem::kFailed || item->replied.load();
    };
    // Waiting also ends when another thread sends something here, which the next turn of the loop
    // must answer first.
    auto pred = [&] { return settled() || !me->sent.empty(); };
    if (deadline) {
      me->cv.wait_until(lk, *deadline, pred);
    } else {
      me->cv.wait(lk, pred);
    }
    const int s = item->state.load();
    // An early reply counts like a finished call, so the sender goes on while the procedure may
    // still be running.
    if (item->replied.load() || s == SentItem::kDone) {
      if (result) *result = static_cast<ULONG_PTR>(item->result);
      return 1;
    }
    if (s == SentItem::kFailed) {
      FailWith(win32::ERROR_INVALID_HANDLE);
      return 0;
    }
    if (!me->sent.empty()) continue;
    if (deadline && Clock::now() >= *deadline) {
      lk.unlock();
      int expected = SentItem::kPending;
      // If the exchange fails, the other thread has already claimed the message and its payload.
      // The call still reports a time-out, although the procedure may be running.
      if (item->state.compare_exchange_strong(expected, SentItem::kFailed)) {
        // Withdrawn before the window took it: the payload is still ours.
        ReleaseItem(release, wParam, lParam);
      }
      FailWith(win32::ERROR_TIMEOUT);
      return 0;
    }
  }
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMillis,
                           ULONG_PTR* result) {
  return SendOwnedMessageTimeout(hwnd, msg, wParam, lParam, timeoutMillis, nullptr, result);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ULONG_PTR r = 0;
  // A failure and a genuine answer of 0 look the same to the caller; SendMessageTimeout tells them
  // apart.
  if (!SendOwnedMessageTimeout(hwnd, msg, wParam, lParam, g_sendTimeout.load(), nullptr, &r)) return 0;
  return static_cast<LRESULT>(r);
}

BOOL ReplyMessage(LRESULT result) {
  auto& q = t_state.queue;
  if (!q || q->handling.empty()) return FALSE;
  auto item = q->handling.back();
  if (item->replied.load()) return FALSE;
  // The result is written before the flag, because the sender reads it as soon as the flag is
  // seen.
  item->result = result;
  item->replied.store(true);
  if (item->sender) NotifyQueue(item->sender);
  return TRUE;
}

BOOL InSendMessage() {
  auto& q = t_state.queue;
  // Only messages from other threads are put on this stack, so a window called directly by its own
  // thread sees FALSE, unless that call happens while such a message is being handled.
  return (q && !q->handling.empty()) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return -1;
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1)) {
    auto w = Find(hwnd);
    // Another thread's window can never match in this queue, so waiting for one would not end; -1
    // is the answer instead.
    if (!w || !IsOwnThread(w)) {
      FailWith(win32::ERROR_INVALID_HANDLE);
      return -1;
    }
  }
  // Without a deadline this returns only once a message is there, so its answer needs no test.
  Retrieve(msg, hwnd, filterMin, filterMax, PM_REMOVE, true, std::nullopt);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  MSG tmp{};
  // Even a mere look first handles the messages that other threads have sent, so procedures can
  // run inside this call.
  if (!Retrieve(msg ? msg : &tmp, hwnd, filterMin, filterMax, removeFlags, false, std::nullopt)) return FALSE;
  return TRUE;
}

BOOL WaitMessageTimeout(DWORD millis) {
  MSG tmp{};
  std::optional<Clock::time_point> deadline;
  if (millis != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(millis);
  // Leaves the message in place and answers TRUE at once when one is already there. Sent messages
  // are handled during the wait but do not end it.
  return Retrieve(&tmp, nullptr, 0, 0, PM_NOREMOVE, true, deadline) ? TRUE : FALSE;
}

BOOL WaitMessage() { return WaitMessageTimeout(INFINITE); }

// Only tells whether the message is a key message; it posts no character message.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  switch (msg->message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  // Must come before the test for a window, as a thread timer has none and is delivered through
  // its function alone.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, NowMillis());
    return 0;
  }
  if (!msg->hwnd) return 0;
  auto w = Find(msg->hwnd);
  LRESULT r = 0;
  if (msg->message == WM_DISPLAY_PRESS) {
    // The display places the press on the window's thread; the procedure
    // gets only what it makes of it.
    // It is handed over whatever became of the window, so that the
    // display always learns the press is over.
    MSG press = *msg;
    const DISPLAY_PRESS_HANDLER handler = g_pressHandler.load();
    // The handler stands first in the condition so that it runs even without a window. It works on
    // a copy and may rewrite it; if the message number is unchanged, nothing is passed on. The
    // original message stays intact for the settling below.
    if (handler && handler(&press) && w && IsOwnThread(w) && press.message != WM_DISPLAY_PRESS)
      r = CallProc(msg->hwnd, press.message, press.wParam, press.lParam);
  } else if (w && IsOwnThread(w)) {
    r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  }
  // Taken by now or never: the window ignored it, or was gone by dispatch.
  SettlePayload(msg->hwnd, msg->message, msg->lParam);
  return r;
}

DWORD GetTickCount() { return NowMillis(); }

DWORD GetMessageTime() { return NowMillis(); }

UINT RegisterWindowMessage(const wchar_t* name) {
  if (!name || !*name) {
    FailWith(win32::ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  const std::wstring key = Lower(name);
  auto it = r.messages.find(key);
  if (it != r.messages.end()) return it->second;
  // The range is used up: a new name gets 0, while names already registered keep their numbers.
  if (r.nextMessage > WM_REGISTERED_LAST) return 0;
  const UINT id = r.nextMessage++;
  r.messages[key] = id;
  return id;
}

UINT RegisterWindowMessage(const char* name) { return RegisterWindowMessage(Widen(name).c_str()); }

// Formats and messages share one table, so the same text gives the same number for both.
UINT RegisterClipboardFormat(const wchar_t* name) { return RegisterWindowMessage(name); }

// ====================================================================== timers

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMillis, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = Find(hwnd);
    if (!w) {
      FailWith(win32::ERROR_INVALID_HANDLE);
      return 0;
    }
    q = w->queue;
  } else {
    q = MyQueue();
    std::lock_guard<std::mutex> lk(Reg().mu);
    // A timer without a window always gets a fresh id and the one passed in is ignored, so such a
    // call never replaces an earlier timer.
    id = ++Reg().nextThreadTimer;
  }
  // With 0 the timer would be due again the moment it was taken.
  const UINT elapse = std::max<UINT>(elapseMillis, 1);
  {
    std::lock_guard<std::mutex> lk(q->mu);
    if (!q->alive) return 0;
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
    TimerEntry e{hwnd, id, elapse, proc, Clock::now() + std::chrono::milliseconds(elapse)};
    // The same window and id replace the timer in full, and its time starts anew.
    if (it != q->timers.end()) {
      *it = e;
    } else {
      q->timers.push_back(e);
    }
    // Makes a thread asleep in Retrieve look again and work out its wake time with this timer
    // included.
    ++q->changes;
  }
  q->cv.notify_all();
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = Find(hwnd);
    if (!w) return FALSE;
    q = w->queue;
  } else {
    q = MyQueue();
  }
  std::lock_guard<std::mutex> lk(q->mu);
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) return FALSE;
  // Timer messages are made only when retrieved, so none is left in the queue after this; one
  // already retrieved can still be dispatched.
  q->timers.erase(it);
  return TRUE;
}

// ====================================================================== properties

BOOL SetProp(HWND hwnd, const wchar_t* name, HANDLE data) {
  if (!name) return FALSE;
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) return FALSE;
  // Replaces an earlier value without releasing it; the kernel only stores the handle, and whoever
  // set it keeps the duty to free it.
  w->props[name] = data;
  return TRUE;
}

namespace {

// The property `name` of a window (null when either is missing), taken off
// the window when `remove` says so.
HANDLE FindProp(HWND hwnd, const wchar_t* name, bool remove) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lk(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) return nullptr;
  auto it = w->props.find(name);
  if (it == w->props.end()) return nullptr;
  HANDLE h = it->second;
  if (remove) w->props.erase(it);
  return h;
}

}  // namespace

HANDLE GetProp(HWND hwnd, const wchar_t* name) { return FindProp(hwnd, name, false); }
HANDLE RemoveProp(HWND hwnd, const wchar_t* name) { return FindProp(hwnd, name, true); }

// The narrow forms widen the name first, so a property set through one form is found through the
// other.
BOOL SetProp(HWND hwnd, const char* name, HANDLE data) { return SetProp(hwnd, Widen(name).c_str(), data); }
HANDLE GetProp(HWND hwnd, const char* name) { return GetProp(hwnd, Widen(name).c_str()); }
HANDLE RemoveProp(HWND hwnd, const char* name) { return RemoveProp(hwnd, Widen(name).c_str()); }

// ====================================================================== screen and hook

int GetSystemMetrics(int index) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  switch (index) {
    case SM_CXSCREEN:
      return Reg().screenW;
    case SM_CYSCREEN:
      return Reg().screenH;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    default:
      return 0;
  }
}

void SetScreenSize(int width, int height) {
  std::lock_guard<std::mutex> lk(Reg().mu);
  // Each side is taken on its own, and a value of 0 or less leaves that side as it was.
  if (width > 0) Reg().screenW = width;
  if (height > 0) Reg().screenH = height;
}

// Answers the previous hook so that a caller can put it back. The hook runs on whichever thread
// caused the event, so it must cope with calls from several threads.
WINDOW_EVENT_HOOK SetWindowEventHook(WINDOW_EVENT_HOOK hook) { return g_hook.exchange(hook); }

DISPLAY_PRESS_HANDLER SetDisplayPressHandler(DISPLAY_PRESS_HANDLER handler) { return g_pressHandler.exchange(handler); }
