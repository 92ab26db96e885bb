#include <gtest/gtest.h>

#include <time.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kernel/Message.h"
#include "kernel/MessagePayload.h"
#include "kernel/Monitor.h"
#include "win32/Win32Error.h"

namespace {

using namespace std::chrono_literals;

// Waits until `flag` holds `value`, for 5 s at most, so that a fault makes the
// test fail instead of hang.
bool BecomesWithin5s(const std::atomic<bool>& flag, bool value) {
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (flag != value) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A window whose procedure is a std::function, reached through GWLP_USERDATA.
struct TestWnd {
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> handler;
  std::mutex mu;
  std::vector<UINT> seen;

  static LRESULT CALLBACK_(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<TestWnd*>(GetWindowLongPtr(h, GWLP_USERDATA));
    if (!self) return DefWindowProc(h, m, w, l);
    {
      std::lock_guard<std::mutex> lk(self->mu);
      self->seen.push_back(m);
    }
    if (self->handler) return self->handler(h, m, w, l);
    return DefWindowProc(h, m, w, l);
  }

  HWND Create(HWND owner = nullptr, DWORD style = 0) {
    return CreateWindowWithProc(&TestWnd::CALLBACK_, reinterpret_cast<LONG_PTR>(this), L"test", style, 0, 0, 0, 100, 50,
                                owner, nullptr);
  }

  std::vector<UINT> Seen() {
    std::lock_guard<std::mutex> lk(mu);
    return seen;
  }
  bool Saw(UINT m) {
    auto s = Seen();
    return std::find(s.begin(), s.end(), m) != s.end();
  }
};

// A thread that owns one window and runs a message loop until WM_QUIT.
class WindowThread {
 public:
  explicit WindowThread(std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> handler) {
    wnd_.handler = std::move(handler);
    std::promise<HWND> ready;
    auto fut = ready.get_future();
    thread_ = std::thread([this, &ready] {
      tid_ = GetCurrentThreadId();
      HWND h = wnd_.Create();
      ready.set_value(h);
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      if (IsWindow(h)) DestroyWindow(h);
    });
    hwnd_ = fut.get();
  }
  ~WindowThread() { Stop(); }
  void Stop() {
    if (thread_.joinable()) {
      PostThreadMessage(tid_, WM_QUIT, 0, 0);
      PostMessage(hwnd_, WM_APP + 99, 0, 0);  // wakes a loop that ignores thread messages
      thread_.join();
    }
  }
  HWND hwnd() const { return hwnd_; }
  TestWnd& wnd() { return wnd_; }

 private:
  TestWnd wnd_;
  std::thread thread_;
  DWORD tid_ = 0;
  HWND hwnd_ = nullptr;
};

std::atomic<int> g_released{0};
void CountRelease(WPARAM, LPARAM l) {
  g_released.fetch_add(1);
  delete reinterpret_cast<int*>(l);
}

// Far above any wait these tests ask for, far below a time-out read in the wrong unit.
constexpr auto kBound = 5s;
constexpr UINT kWakeUp = WM_APP + 0x3FF;

// Once `after` has passed, posts kWakeUp to a thread (or to a window, for a wait filtered on it)
// every 50 ms until cancelled: a wait that a fault stretches wakes up, and the test fails at its
// bound instead of hanging.
class Watchdog {
 public:
  Watchdog(DWORD tid, std::chrono::milliseconds after, HWND hwnd = nullptr)
      : thread_([this, tid, after, hwnd] {
          std::unique_lock<std::mutex> lk(mu_);
          if (cv_.wait_for(lk, after, [this] { return cancelled_; })) return;
          fired_ = true;
          do hwnd ? PostMessage(hwnd, kWakeUp, 0, 0) : PostThreadMessage(tid, kWakeUp, 0, 0);
          while (!cv_.wait_for(lk, 50ms, [this] { return cancelled_; }));
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

struct SendOutcome {
  LRESULT ok = 0;
  ULONG_PTR result = 0;
  unsigned error = 0;
  std::chrono::steady_clock::duration took{};
};

// Makes a send on a helper thread and waits at most kBound for it to return. When it does not,
// `unstick` frees the receiver so that the send ends and the test fails now rather than after
// whatever time-out the fault made of the one given.
std::optional<SendOutcome> SendWithinBound(const std::function<LRESULT(ULONG_PTR*)>& send,
                                           const std::function<void()>& unstick) {
  auto fut = std::async(std::launch::async, [&] {
    SendOutcome o;
    const auto start = std::chrono::steady_clock::now();
    o.ok = send(&o.result);
    o.took = std::chrono::steady_clock::now() - start;
    o.error = win32::GetLastError();
    return o;
  });
  if (fut.wait_for(kBound) == std::future_status::ready) return fut.get();
  unstick();
  fut.wait();
  return std::nullopt;
}

}  // namespace

// Posted and thread messages come out in order; WM_QUIT ends GetMessage
// after what was posted before it.
TEST(MessageTest, PostedMessagesInOrderThenQuit) {
  std::thread t([] {
    TestWnd w;
    HWND h = w.Create();
    ASSERT_TRUE(h);
    for (UINT i = 0; i < 5; ++i) PostMessage(h, WM_USER + i, i, 0);
    PostThreadMessage(GetCurrentThreadId(), WM_APP, 7, 0);
    PostQuitMessage(3);
    std::vector<UINT> order;
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) order.push_back(msg.message);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4, WM_APP}));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(h);
  });
  t.join();
}

TEST(MessageTest, PeekNoRemoveAndFilters) {
  std::thread t([] {
    TestWnd a, b;
    HWND ha = a.Create(), hb = b.Create();
    PostMessage(ha, WM_USER + 1, 0, 0);
    PostMessage(hb, WM_USER + 2, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, hb, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, hb);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(ha);
    DestroyWindow(hb);
  });
  t.join();
}

// How a quit is asked for: PostQuitMessage on the thread itself, or a WM_QUIT posted to it.
enum class QuitFrom { kPostQuitMessage, kPostThreadMessage };

// A pending WM_QUIT stays where it is through looks and waits, and GetMessage then takes it with
// its code, once.
TEST(MessageTest, PendingQuitSurvivesPeeksAndWaits) {
  for (QuitFrom from : {QuitFrom::kPostQuitMessage, QuitFrom::kPostThreadMessage}) {
    std::thread t([from] {
      SCOPED_TRACE(from == QuitFrom::kPostQuitMessage ? "PostQuitMessage" : "PostThreadMessage");
      MSG msg{};
      PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
      Watchdog dog(GetCurrentThreadId(), kBound);
      if (from == QuitFrom::kPostQuitMessage)
        PostQuitMessage(-4);
      else
        ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(-4), 0));
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(static_cast<int>(msg.wParam), -4);
      }
      EXPECT_TRUE(WaitMessageTimeout(INFINITE));
      EXPECT_TRUE(WaitMessage());
      EXPECT_TRUE(WaitMessageTimeout(0));
      EXPECT_FALSE(dog.fired()) << "a wait blocked with WM_QUIT pending";
      EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), FALSE);
      EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
      EXPECT_EQ(static_cast<int>(msg.wParam), -4);
      EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));  // taken once
    });
    t.join();
  }
}

// A quit that arrives while a modal loop runs (a loop nested in a handler, as a dialog runs)
// ends that loop, and the outer loop still ends with the same code: a GetMessage loop that takes
// WM_QUIT posts it again, a loop that only peeks at it leaves it in place.
TEST(MessageTest, QuitInsideModalLoopEndsItAndReachesOuterLoop) {
  enum class Modal { kGetMessageRepost, kWaitAndPeek };
  constexpr UINT kRunModal = WM_USER + 1, kQuitNow = WM_USER + 2;
  for (Modal modal : {Modal::kGetMessageRepost, Modal::kWaitAndPeek}) {
    for (QuitFrom from : {QuitFrom::kPostQuitMessage, QuitFrom::kPostThreadMessage}) {
      SCOPED_TRACE(modal == Modal::kGetMessageRepost ? "GetMessage loop" : "WaitMessage loop");
      SCOPED_TRACE(from == QuitFrom::kPostQuitMessage ? "PostQuitMessage in a handler" : "WM_QUIT posted");
      constexpr int kCode = 42;
      std::atomic<bool> inModal{false}, modalEnded{false}, giveUp{false};
      std::atomic<int> modalSawCode{-1};
      BOOL outerGot = -1;
      MSG outerMsg{};
      bool endedAfterModal = false;
      std::promise<std::pair<HWND, DWORD>> ready;
      std::promise<void> finished;
      std::thread t([&] {
        TestWnd w;
        w.handler = [&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
          if (m == kQuitNow) {
            PostQuitMessage(kCode);
            return 0;
          }
          if (m != kRunModal) return DefWindowProc(h, m, wp, lp);
          inModal = true;
          MSG msg{};
          if (modal == Modal::kGetMessageRepost) {
            while (!giveUp) {
              if (!GetMessage(&msg, nullptr, 0, 0)) {
                modalSawCode = static_cast<int>(msg.wParam);
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
              }
              DispatchMessage(&msg);
            }
          } else {
            for (bool done = false; !done && !giveUp;) {
              WaitMessage();
              while (!giveUp && PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
                if (msg.message == WM_QUIT) {
                  modalSawCode = static_cast<int>(msg.wParam);
                  done = true;
                  break;
                }
                PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
                DispatchMessage(&msg);
              }
            }
          }
          modalEnded = true;
          return 0;
        };
        HWND h = w.Create();
        ready.set_value({h, GetCurrentThreadId()});
        MSG msg{};
        while ((outerGot = GetMessage(&msg, nullptr, 0, 0)) > 0 && !giveUp) DispatchMessage(&msg);
        outerMsg = msg;
        endedAfterModal = modalEnded;
        DestroyWindow(h);
        finished.set_value();
      });
      auto [hwnd, tid] = ready.get_future().get();
      PostMessage(hwnd, kRunModal, 0, 0);
      const auto limit = std::chrono::steady_clock::now() + kBound;
      while (!inModal && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
      if (from == QuitFrom::kPostQuitMessage)
        PostMessage(hwnd, kQuitNow, 0, 0);
      else
        PostThreadMessage(tid, WM_QUIT, kCode, 0);
      auto done = finished.get_future();
      if (done.wait_until(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the window thread did not end with the quit";
        giveUp = true;  // the loops give up at their next wake-up, whichever way it comes
        while (done.wait_for(10ms) != std::future_status::ready) {
          PostThreadMessage(tid, kWakeUp, 0, 0);
          PostMessage(hwnd, kWakeUp, 0, 0);
        }
      }
      t.join();
      EXPECT_EQ(modalSawCode.load(), kCode);
      EXPECT_TRUE(endedAfterModal);
      EXPECT_EQ(outerGot, FALSE);
      EXPECT_EQ(outerMsg.message, static_cast<UINT>(WM_QUIT));
      EXPECT_EQ(outerMsg.wParam, static_cast<WPARAM>(kCode));
    }
  }
}

// A filtered wait (a modal loop that only takes its own window's messages) sleeps while what it
// does not admit stays pending, and wakes for what it does, also for a timer or a paint that
// another thread asks for.
TEST(MessageTest, FilteredWaitSleepsUntilSomethingItTakesArrives) {
  enum Before { kNothing, kPostedForOtherWindow, kQuitOutsideRange, kOtherWindowPaint };
  enum Wake { kPost, kSetTimer, kInvalidate };
  const struct {
    const char* what;
    Before before;
    Wake wake;
    UINT expected;
  } cases[] = {
      {"posted for another window", kPostedForOtherWindow, kPost, WM_USER + 1},
      {"quit outside the range", kQuitOutsideRange, kPost, WM_USER + 1},
      {"another window's paint", kOtherWindowPaint, kPost, WM_USER + 1},
      {"a timer set from another thread", kNothing, kSetTimer, WM_TIMER},
      {"a paint asked for from another thread", kNothing, kInvalidate, WM_PAINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<HWND> ready;
    double cpuSeconds = -1;
    MSG got{};
    std::thread t([&] {
      TestWnd mine, other;
      HWND h = mine.Create(), ho = other.Create();
      MSG msg{};
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      }
      if (c.before == kPostedForOtherWindow) PostMessage(ho, WM_USER + 5, 0, 0);
      if (c.before == kQuitOutsideRange) PostQuitMessage(1);
      if (c.before == kOtherWindowPaint) InvalidateRect(ho, nullptr, FALSE);
      Watchdog dog(GetCurrentThreadId(), kBound, h);
      timespec before{}, after{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
      ready.set_value(h);
      // WM_USER + 1 and the watchdog's wake-up pass both filters.
      if (c.before == kQuitOutsideRange)
        GetMessage(&got, nullptr, WM_USER + 1, kWakeUp);
      else
        GetMessage(&got, h, 0, 0);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
      cpuSeconds = static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
      DestroyWindow(h);
      DestroyWindow(ho);
    });
    HWND h = ready.get_future().get();
    std::this_thread::sleep_for(300ms);
    if (c.wake == kPost) PostMessage(h, WM_USER + 1, 0, 0);
    if (c.wake == kSetTimer) SetTimer(h, 9, 1, nullptr);
    if (c.wake == kInvalidate) InvalidateRect(h, nullptr, FALSE);
    t.join();
    EXPECT_EQ(got.message, c.expected);
    EXPECT_LT(cpuSeconds, 0.1) << "the wait spun";
  }
}

// A send from another thread is answered by the window thread's loop, and by
// a nested modal loop that the window runs inside a handler.
TEST(MessageTest, CrossThreadSendAnsweredFromNestedModalLoop) {
  std::atomic<bool> inModal{false};
  WindowThread wt([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1) {  // starts a modal loop that runs until WM_USER + 2
      inModal = true;
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_USER + 2) break;
        DispatchMessage(&msg);
      }
      inModal = false;
      return 0;
    }
    if (m == WM_USER + 3) return static_cast<LRESULT>(w * 2 + (inModal ? 1000 : 0));
    return DefWindowProc(h, m, w, l);
  });
  EXPECT_EQ(SendMessage(wt.hwnd(), WM_USER + 3, 21, 0), 42);
  PostMessage(wt.hwnd(), WM_USER + 1, 0, 0);
  ASSERT_TRUE(BecomesWithin5s(inModal, true));
  EXPECT_EQ(SendMessage(wt.hwnd(), WM_USER + 3, 5, 0), 1010);
  PostMessage(wt.hwnd(), WM_USER + 2, 0, 0);
  ASSERT_TRUE(BecomesWithin5s(inModal, false));
  EXPECT_EQ(SendMessage(wt.hwnd(), WM_USER + 3, 1, 0), 2);
}

// A send to a busy thread times out, its payload is released exactly once,
// and the withdrawn message is never delivered afterwards.
TEST(MessageTest, SendTimeoutWithdrawsAndReleasesPayload) {
  std::atomic<bool> block{true};
  std::atomic<bool> busy{false};
  std::atomic<int> delivered{0};
  WindowThread wt([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1) {
      busy = true;
      while (block) std::this_thread::sleep_for(1ms);
      return 0;
    }
    if (m == WM_USER + 2) {
      delivered++;
      delete reinterpret_cast<int*>(l);
      return 7;
    }
    return DefWindowProc(h, m, w, l);
  });
  g_released = 0;
  PostMessage(wt.hwnd(), WM_USER + 1, 0, 0);
  ASSERT_TRUE(BecomesWithin5s(busy, true));
  // The time-out is 100 ms: the send gives up no sooner, and nowhere near 100 s.
  auto timedOut = SendWithinBound(
      [&](ULONG_PTR* r) {
        return SendOwnedMessageTimeout(wt.hwnd(), WM_USER + 2, 0, reinterpret_cast<LPARAM>(new int(5)), 100,
                                       &CountRelease, r);
      },
      [&] { block = false; });
  ASSERT_TRUE(timedOut) << "a 100 ms send was still waiting after " << kBound.count() << " s";
  EXPECT_EQ(timedOut->ok, 0);
  EXPECT_EQ(timedOut->error, static_cast<unsigned>(win32::ERROR_TIMEOUT));
  EXPECT_GE(timedOut->took, 100ms);
  EXPECT_EQ(g_released.load(), 1);
  block = false;
  ULONG_PTR result = 0;
  // Once the window is free again, a new send goes through and the old one
  // stays withdrawn.
  EXPECT_NE(SendOwnedMessageTimeout(wt.hwnd(), WM_USER + 2, 0, reinterpret_cast<LPARAM>(new int(6)), 5000,
                                    &CountRelease, &result),
            0);
  EXPECT_EQ(result, 7u);
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_EQ(g_released.load(), 1);
}

// Two threads that send to each other's windows from inside handlers do not
// lock: a waiting sender answers what is sent to it.
TEST(MessageTest, MutualSendsDoNotDeadlock) {
  std::atomic<HWND> aw{nullptr};
  std::atomic<HWND> cw{nullptr};
  WindowThread c([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 3) return SendMessage(aw.load(), WM_USER + 4, 0, 0) + 10;  // back into a
    return DefWindowProc(h, m, w, l);
  });
  cw = c.hwnd();
  WindowThread a([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 2) return SendMessage(cw.load(), WM_USER + 3, 0, 0) + 1;
    if (m == WM_USER + 4) return 5;
    return DefWindowProc(h, m, w, l);
  });
  aw = a.hwnd();
  EXPECT_EQ(SendMessage(a.hwnd(), WM_USER + 2, 0, 0), 16);
}

TEST(MessageTest, ReplyMessageAnswersEarly) {
  std::atomic<bool> release{false};
  WindowThread wt([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1) {
      EXPECT_TRUE(InSendMessage());
      ReplyMessage(77);
      while (!release) std::this_thread::sleep_for(1ms);
      return 0;
    }
    return DefWindowProc(h, m, w, l);
  });
  // The answer comes while the procedure still runs, long before the time-out would end the wait.
  auto sent = SendWithinBound(
      [&](ULONG_PTR* r) { return SendMessageTimeout(wt.hwnd(), WM_USER + 1, 0, 0, SMTO_NORMAL, 60000, r); },
      [&] { release = true; });
  release = true;
  ASSERT_TRUE(sent) << "the sender was not woken by ReplyMessage";
  EXPECT_NE(sent->ok, 0);
  EXPECT_EQ(sent->result, 77u);
}

// Messages still queued for a window or a thread that goes away are released,
// and a sender waiting on a thread that ends gets a failure.
TEST(MessageTest, DroppedMessagesAreReleased) {
  g_released = 0;
  std::thread t([] {
    TestWnd w;
    HWND h = w.Create();
    PostOwnedMessage(h, WM_USER, 0, reinterpret_cast<LPARAM>(new int(1)), &CountRelease);
    DestroyWindow(h);
    EXPECT_EQ(g_released.load(), 1);
    EXPECT_FALSE(PostOwnedMessage(h, WM_USER, 0, reinterpret_cast<LPARAM>(new int(2)), &CountRelease));
    EXPECT_EQ(g_released.load(), 2);
    HWND h2 = w.Create();
    PostOwnedMessage(h2, WM_USER, 0, reinterpret_cast<LPARAM>(new int(3)), &CountRelease);
  });  // thread ends with h2 and its message
  t.join();
  EXPECT_EQ(g_released.load(), 3);

  std::promise<HWND> made;
  std::promise<void> go;
  std::thread owner([&] {
    TestWnd w;
    made.set_value(w.Create());
    go.get_future().wait();
    std::this_thread::sleep_for(50ms);
  });  // ends without answering
  HWND h = made.get_future().get();
  go.set_value();
  ULONG_PTR r = 0;
  EXPECT_EQ(SendOwnedMessageTimeout(h, WM_USER, 0, reinterpret_cast<LPARAM>(new int(4)), 5000, &CountRelease, &r), 0);
  // A failure when the thread ends, not the time-out running out.
  EXPECT_EQ(win32::GetLastError(), static_cast<unsigned>(win32::ERROR_INVALID_HANDLE));
  EXPECT_EQ(g_released.load(), 4);
  EXPECT_FALSE(IsWindow(h));
  owner.join();
}

TEST(MessageTest, CreateAndDestroyLifecycle) {
  std::thread t([] {
    TestWnd owner, owned, child;
    std::vector<std::string> order;
    HWND ho = owner.Create();
    HWND hw = owned.Create(ho);
    HWND hc = child.Create(ho, WS_CHILD | WS_VISIBLE);
    EXPECT_EQ(GetWindow(hw, GW_OWNER), ho);
    EXPECT_EQ(GetParent(hc), ho);
    EXPECT_TRUE(IsChild(ho, hc));
    auto s = owner.Seen();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0], static_cast<UINT>(WM_NCCREATE));
    EXPECT_EQ(s[1], static_cast<UINT>(WM_CREATE));
    // WM_CLOSE goes to DefWindowProc, which destroys the owner, its child and
    // the window it owns.
    SendMessage(ho, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(ho));
    EXPECT_FALSE(IsWindow(hw));
    EXPECT_FALSE(IsWindow(hc));
    EXPECT_TRUE(owned.Saw(WM_DESTROY));
    EXPECT_TRUE(child.Saw(WM_NCDESTROY));
    EXPECT_EQ(owner.Seen().back(), static_cast<UINT>(WM_NCDESTROY));
    // A window refusing WM_CREATE is not made.
    TestWnd refuse;
    refuse.handler = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      return m == WM_CREATE ? -1 : DefWindowProc(h, m, w, l);
    };
    EXPECT_EQ(refuse.Create(), nullptr);
  });
  t.join();
}

TEST(MessageTest, DestroyFromAnotherThreadIsRefused) {
  WindowThread wt(nullptr);
  EXPECT_FALSE(DestroyWindow(wt.hwnd()));
  EXPECT_TRUE(IsWindow(wt.hwnd()));
}

// Timer periods and wait time-outs are milliseconds: each wait here lasts at least what was asked
// and ends long before kBound, when a watchdog would wake it.
TEST(MessageTest, TimersRepeatUntilKilled) {
  std::thread t([] {
    using std::chrono::steady_clock;
    TestWnd w;
    HWND h = w.Create();
    Watchdog dog(GetCurrentThreadId(), kBound);
    auto start = steady_clock::now();
    ASSERT_EQ(SetTimer(h, 5, 20, nullptr), 5u);
    int ticks = 0;
    MSG msg;
    while (ticks < 3 && !dog.fired() && GetMessage(&msg, nullptr, 0, 0)) {
      if (msg.message == WM_TIMER && msg.wParam == 5) ++ticks;
      DispatchMessage(&msg);
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_GE(steady_clock::now() - start, 55ms);
    EXPECT_TRUE(KillTimer(h, 5));
    EXPECT_FALSE(KillTimer(h, 5));

    start = steady_clock::now();
    EXPECT_FALSE(WaitMessageTimeout(60));
    EXPECT_GE(steady_clock::now() - start, 60ms);

    static std::atomic<int> procTicks{0};
    procTicks = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { procTicks++; });
    while (procTicks == 0 && !dog.fired() && GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    EXPECT_EQ(procTicks.load(), 1);
    EXPECT_FALSE(dog.fired()) << "a wait outlasted " << kBound.count() << " s";
    KillTimer(nullptr, id);
    DestroyWindow(h);
  });
  t.join();
}

TEST(MessageTest, RegisteredMessagesAndProperties) {
  const UINT a = RegisterWindowMessage(L"Corvanta.Test.Msg");
  EXPECT_GE(a, static_cast<UINT>(WM_REGISTERED_FIRST));
  EXPECT_EQ(RegisterWindowMessage("corvanta.test.msg"), a);
  EXPECT_NE(RegisterWindowMessage("other.msg"), a);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);

  TestWnd w;
  HWND h = w.Create();
  int value = 0;
  EXPECT_TRUE(SetProp(h, "Owner", &value));
  EXPECT_EQ(GetProp(h, L"Owner"), &value);
  EXPECT_EQ(GetProp(h, "owner"), nullptr);
  EXPECT_EQ(RemoveProp(h, "Owner"), &value);
  EXPECT_EQ(GetProp(h, "Owner"), nullptr);
  DestroyWindow(h);
  EXPECT_FALSE(SetProp(h, "Owner", &value));
}

TEST(MessageTest, WindowStateAndGeometry) {
  TestWnd w, w2;
  HWND h = w.Create();
  HWND h2 = w2.Create(h);  // owned: stays above its owner
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(w.Saw(WM_SHOWWINDOW));
  EXPECT_TRUE(GetWindowLongPtr(h, GWL_STYLE) & WS_VISIBLE);

  EXPECT_FALSE(EnableWindow(h, FALSE));
  EXPECT_FALSE(IsWindowEnabled(h));
  EXPECT_TRUE(w.Saw(WM_ENABLE));
  EXPECT_TRUE(EnableWindow(h, TRUE));

  ASSERT_TRUE(MoveWindow(h, 10, 20, 300, 200, TRUE));
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 220);
  GetClientRect(h, &r);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 200);
  EXPECT_TRUE(w.Saw(WM_SIZE));
  POINT p{5, 5};
  ClientToScreen(h, &p);
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 25);

  TestWnd cw;
  HWND c = cw.Create(h, WS_CHILD);
  MoveWindow(c, 3, 4, 10, 10, FALSE);
  GetWindowRect(c, &r);
  EXPECT_EQ(r.left, 13);
  EXPECT_EQ(r.top, 24);
  ShowWindow(c, SW_SHOW);
  ShowWindow(h, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(c));

  // Z-order: the owned window stays above its owner, whatever is raised.
  BringWindowToTop(h);
  auto top = EnumTopLevelWindows();
  auto ih = std::find(top.begin(), top.end(), h), ih2 = std::find(top.begin(), top.end(), h2);
  ASSERT_TRUE(ih != top.end() && ih2 != top.end());
  EXPECT_LT(ih2 - top.begin(), ih - top.begin());
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLongPtr(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetWindow(h2, GW_HWNDNEXT), h);

  SetFocus(c);
  EXPECT_EQ(GetFocus(), c);
  EXPECT_TRUE(cw.Saw(WM_SETFOCUS));
  DestroyWindow(h);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_TRUE(cw.Saw(WM_KILLFOCUS));
}

// Where a top-level window is in the order, 0 the top.
long PlaceInOrder(HWND h) {
  const auto top = EnumTopLevelWindows();
  return std::find(top.begin(), top.end(), h) - top.begin();
}

// Owned windows (the pages a main window hosts over itself, its boxes) never
// go below their owner: not when one is put right after it or at the bottom,
// and raising the owner keeps their order among themselves.
TEST(MessageTest, OwnedWindowsStayAboveTheirOwnerInTheirOrder) {
  TestWnd ownerWnd, pageWnd, boxWnd, otherWnd;
  HWND owner = ownerWnd.Create();
  HWND page = pageWnd.Create(owner);
  HWND box = boxWnd.Create(owner);
  HWND other = otherWnd.Create();
  for (HWND h : {owner, page, box, other}) ShowWindow(h, SW_SHOW);
  ASSERT_LT(PlaceInOrder(box), PlaceInOrder(page));

  // Right after the owner (what a host asks to keep its page over itself).
  SetWindowPos(page, owner, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetWindow(owner, GW_HWNDPREV), page);
  SetWindowPos(box, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_LT(PlaceInOrder(box), PlaceInOrder(owner));
  EXPECT_LT(PlaceInOrder(page), PlaceInOrder(owner));

  // The owner raised: both come along, the box still over the page.
  BringWindowToTop(box);
  SetForegroundWindow(owner);
  EXPECT_EQ(GetWindow(owner, GW_HWNDPREV), page);
  EXPECT_EQ(GetWindow(page, GW_HWNDPREV), box);
  EXPECT_EQ(EnumTopLevelWindows().front(), box);
  EXPECT_GT(PlaceInOrder(other), PlaceInOrder(owner));
  for (HWND h : {other, owner}) DestroyWindow(h);
}

// A page its owner keeps over itself may be topmost; a dialog shown after
// it, of the same owner or of none, comes over it, while a popup of no owner
// that is topmost (a menu) stays over them all. Raising the owner keeps the
// dialog over the page.
TEST(MessageTest, ADialogShownAfterATopmostPageComesOverIt) {
  TestWnd ownerWnd, pageWnd, dialogWnd, lonerWnd, menuWnd;
  HWND owner = ownerWnd.Create();
  HWND page = pageWnd.Create(owner);
  HWND dialog = dialogWnd.Create(owner);
  HWND loner = lonerWnd.Create();
  HWND menu = menuWnd.Create();
  for (HWND h : {page, menu}) SetWindowLongPtr(h, GWL_EXSTYLE, WS_EX_TOPMOST);
  for (HWND h : {owner, page, menu}) ShowWindow(h, SW_SHOW);
  ShowWindow(dialog, SW_SHOW);
  EXPECT_LT(PlaceInOrder(dialog), PlaceInOrder(page));
  ShowWindow(loner, SW_SHOW);
  EXPECT_LT(PlaceInOrder(loner), PlaceInOrder(page));
  EXPECT_EQ(PlaceInOrder(menu), 0);

  SetForegroundWindow(owner);
  EXPECT_EQ(GetWindow(owner, GW_HWNDPREV), page);
  EXPECT_EQ(GetWindow(page, GW_HWNDPREV), dialog);
  EXPECT_EQ(PlaceInOrder(menu), 0);
  for (HWND h : {menu, loner, owner}) DestroyWindow(h);
}

// Maximising puts a top-level window on the work area (or where its
// WM_GETMINMAXINFO answer says) and tells it the new size; a minimised
// maximised window comes back maximised; restoring puts it back.
TEST(MessageTest, MaximiseCoversTheWorkAreaAndRestoreGoesBack) {
  SetScreenSize(1280, 800);
  SetWorkArea(RECT{0, 30, 1280, 800});
  struct Reset {
    ~Reset() {
      SetWorkArea(RECT{0, 0, 0, 0});
      SetScreenSize(1920, 1080);
    }
  } reset;
  TestWnd w;
  std::vector<std::pair<WPARAM, LPARAM>> sizes;
  std::optional<MINMAXINFO> answer;
  w.handler = [&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_SIZE) sizes.emplace_back(wp, lp);
    if (m == WM_GETMINMAXINFO && answer) {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMaxPosition = answer->ptMaxPosition;
      info->ptMaxSize = answer->ptMaxSize;
      return 0;
    }
    return DefWindowProc(h, m, wp, lp);
  };
  HWND h = w.Create();
  MoveWindow(h, 100, 50, 400, 300, TRUE);
  ShowWindow(h, SW_SHOW);
  auto rectOf = [&] {
    RECT r{};
    GetWindowRect(h, &r);
    return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
  };

  sizes.clear();
  ShowWindow(h, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(h));
  EXPECT_EQ(rectOf(), (std::vector<LONG>{0, 30, 1280, 800}));
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().first, static_cast<WPARAM>(SIZE_MAXIMIZED));
  EXPECT_EQ(sizes.back().second, MAKELPARAM(1280, 770));

  ShowWindow(h, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(h));
  EXPECT_FALSE(IsZoomed(h));
  ShowWindow(h, SW_RESTORE);
  EXPECT_TRUE(IsZoomed(h));
  EXPECT_EQ(rectOf(), (std::vector<LONG>{0, 30, 1280, 800}));

  sizes.clear();
  ShowWindow(h, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(h));
  EXPECT_EQ(rectOf(), (std::vector<LONG>{100, 50, 500, 350}));
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().first, static_cast<WPARAM>(SIZE_RESTORED));
  EXPECT_EQ(sizes.back().second, MAKELPARAM(400, 300));

  // The window's own limits.
  answer = MINMAXINFO{};
  answer->ptMaxPosition = POINT{10, 20};
  answer->ptMaxSize = POINT{800, 600};
  ShowWindow(h, SW_MAXIMIZE);
  EXPECT_EQ(rectOf(), (std::vector<LONG>{10, 20, 810, 620}));
  ShowWindow(h, SW_RESTORE);
  EXPECT_EQ(rectOf(), (std::vector<LONG>{100, 50, 500, 350}));
  DestroyWindow(h);
}

TEST(MessageTest, PaintIsCoalescedAndComesAfterPosted) {
  std::thread t([] {
    TestWnd w;
    HWND h = w.Create();
    MoveWindow(h, 0, 0, 100, 100, FALSE);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    RECT a{0, 0, 10, 10}, b{50, 50, 60, 60};
    InvalidateRect(h, &a, FALSE);
    InvalidateRect(h, &b, FALSE);
    PostMessage(h, WM_USER, 0, 0);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    RECT u;
    EXPECT_TRUE(GetUpdateRect(h, &u, FALSE));
    EXPECT_EQ(u.left, 0);
    EXPECT_EQ(u.right, 60);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(h);
  });
  t.join();
}

TEST(MessageTest, DropFilesList) {
  HDROP d = CreateDropFiles({L"/tmp/a.txt", L"/tmp/bé.doc"}, POINT{3, 4});
  EXPECT_EQ(DragQueryFile(d, 0xFFFFFFFF, nullptr, 0), 2u);
  wchar_t buf[8];
  EXPECT_EQ(DragQueryFile(d, 1, nullptr, 0), 11u);
  EXPECT_EQ(DragQueryFile(d, 1, buf, 8), 7u);
  EXPECT_EQ(std::wstring(buf), L"/tmp/bé");
  POINT p;
  DragQueryPoint(d, &p);
  EXPECT_EQ(p.y, 4);
  DragFinish(d);
}

// ---------------------------------------------------------------- typed payloads

namespace {

// A payload that counts how often it was destroyed, so that "freed exactly
// once" is seen rather than assumed (ASan would call a second free a fault,
// but not a leak a failure of this test).
struct Counted {
  static std::atomic<int> destroyed;
  explicit Counted(int v) : value(v) {}
  ~Counted() { destroyed.fetch_add(1); }
  int value;
};
std::atomic<int> Counted::destroyed{0};

struct Other {
  int value = 0;
};

constexpr UINT kPayloadMsg = WM_APP + 0x120;

}  // namespace

// Whatever way a payload message fails to reach a handler that takes it, the
// payload is freed, once.
TEST(MessagePayloadTest, UndeliveredPayloadIsFreedOnce) {
  struct Fate {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Fate> fates = {
      {"posted to a window destroyed before",
       [] {
         TestWnd w;
         HWND h = w.Create();
         DestroyWindow(h);
         EXPECT_FALSE(PostPayload(h, kPayloadMsg, 0, std::make_unique<Counted>(1)));
       }},
      {"window destroyed with the message queued",
       [] {
         TestWnd w;
         HWND h = w.Create();
         EXPECT_TRUE(PostPayload(h, kPayloadMsg, 0, std::make_unique<Counted>(2)));
         DestroyWindow(h);
       }},
      {"retrieved, then the window went before dispatch",
       [] {
         TestWnd w;
         HWND h = w.Create();
         PostPayload(h, kPayloadMsg, 0, std::make_unique<Counted>(3));
         MSG msg{};
         ASSERT_TRUE(PeekMessage(&msg, h, kPayloadMsg, kPayloadMsg, PM_REMOVE));
         DestroyWindow(h);
         DispatchMessage(&msg);
       }},
      {"delivered to a procedure that ignores it",
       [] {
         TestWnd w;
         HWND h = w.Create();
         PostPayload(h, kPayloadMsg, 0, std::make_unique<Counted>(4));
         MSG msg{};
         ASSERT_TRUE(PeekMessage(&msg, h, kPayloadMsg, kPayloadMsg, PM_REMOVE));
         DispatchMessage(&msg);
         EXPECT_TRUE(w.Saw(kPayloadMsg));
         DestroyWindow(h);
       }},
      {"sent on the window's thread and not taken",
       [] {
         TestWnd w;
         HWND h = w.Create();
         EXPECT_NE(SendPayloadTimeout(h, kPayloadMsg, 0, std::make_unique<Counted>(5), 1000, nullptr), 0);
         DestroyWindow(h);
       }},
      {"answer to a window closed before the work ended",
       [] {
         TestWnd w;
         HWND h = w.Create();
         const WindowAnswer answer(h);
         EXPECT_TRUE(answer.Alive());
         DestroyWindow(h);
         HWND later = w.Create();  // a new window meanwhile gets nothing either
         std::thread pool([&] { EXPECT_FALSE(answer.Post(kPayloadMsg, 0, std::make_unique<Counted>(6))); });
         pool.join();
         EXPECT_FALSE(answer.Alive());
         EXPECT_FALSE(w.Saw(kPayloadMsg));
         DestroyWindow(later);
       }},
      {"the window's thread ended with the message queued",
       [] {
         std::promise<HWND> made;
         std::promise<void> posted;
         std::thread owner([&] {
           TestWnd w;
           made.set_value(w.Create());
           posted.get_future().wait();
         });  // ends without a message loop
         EXPECT_TRUE(PostPayload(made.get_future().get(), kPayloadMsg, 0, std::make_unique<Counted>(7)));
         posted.set_value();
         owner.join();
       }},
  };
  for (const Fate& fate : fates) {
    SCOPED_TRACE(fate.name);
    Counted::destroyed = 0;
    std::thread t(fate.run);  // each on a fresh thread, so no queue is shared
    t.join();
    EXPECT_EQ(Counted::destroyed.load(), 1);
  }
}

// A handler gets its payload once and by its own type; a take by another type
// is refused (and frees it), and a stale or foreign lParam finds nothing.
TEST(MessagePayloadTest, TakeGivesThePayloadOnceAndRefusesAnotherType) {
  Counted::destroyed = 0;
  std::atomic<int> got{0};
  std::atomic<bool> refused{false};
  std::atomic<bool> done{false};
  WindowThread wt([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kPayloadMsg) {
      std::unique_ptr<Counted> c = TakePayload<Counted>(l);
      got = c ? c->value : -1;
      EXPECT_EQ(TakePayload<Counted>(l), nullptr);  // taken already
      return 0;
    }
    if (m == kPayloadMsg + 1) {
      const int before = Counted::destroyed.load();
      refused = TakePayload<Other>(l) == nullptr && Counted::destroyed.load() == before + 1 &&
                TakePayload<Counted>(l) == nullptr;
      return 0;
    }
    if (m == kPayloadMsg + 2) {
      EXPECT_EQ(TakePayload<Counted>(l), nullptr);  // an address is not a token
      done = true;
      return 0;
    }
    return DefWindowProc(h, m, w, l);
  });
  Counted stray(0);
  ASSERT_TRUE(PostPayload(wt.hwnd(), kPayloadMsg, 0, std::make_unique<Counted>(41)));
  ASSERT_TRUE(PostPayload(wt.hwnd(), kPayloadMsg + 1, 0, std::make_unique<Counted>(42)));
  ASSERT_TRUE(PostMessage(wt.hwnd(), kPayloadMsg + 2, 0, reinterpret_cast<LPARAM>(&stray)));
  ASSERT_TRUE(BecomesWithin5s(done, true));
  EXPECT_EQ(got.load(), 41);
  EXPECT_TRUE(refused.load());
  EXPECT_EQ(Counted::destroyed.load(), 2);

  // An answer to a live window arrives, from any thread.
  const WindowAnswer answer(wt.hwnd());
  std::thread([&] { EXPECT_TRUE(answer.Post(kPayloadMsg, 0, std::make_unique<Counted>(43))); }).join();
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (got.load() != 43 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(got.load(), 43);
  wt.Stop();
  EXPECT_EQ(Counted::destroyed.load(), 3);
}

// A queue torn down with payloads in it (many windows, posted and sent from
// other threads) frees every one of them, once.
TEST(MessagePayloadTest, QueueTornDownWithPayloadsFreesThem) {
  Counted::destroyed = 0;
  std::promise<std::vector<HWND>> made;
  std::promise<void> end;
  std::thread owner([&] {
    TestWnd a, b;
    made.set_value({a.Create(), b.Create()});
    end.get_future().wait();  // never reads its queue
  });
  const std::vector<HWND> windows = made.get_future().get();
  constexpr int kEach = 50;
  std::vector<std::thread> posters;
  for (HWND h : windows)
    posters.emplace_back([h] {
      for (int i = 0; i < kEach; ++i) PostPayload(h, kPayloadMsg, 0, std::make_unique<Counted>(i));
    });
  for (auto& p : posters) p.join();
  // A send waiting on the thread when it ends is withdrawn and freed too.
  auto sent = std::async(std::launch::async, [&] {
    return SendPayloadTimeout(windows[0], kPayloadMsg, 0, std::make_unique<Counted>(-1), 5000, nullptr);
  });
  EXPECT_EQ(Counted::destroyed.load(), 0);
  end.set_value();
  owner.join();
  EXPECT_EQ(sent.get(), 0);
  EXPECT_EQ(Counted::destroyed.load(), 2 * kEach + 1);
}
