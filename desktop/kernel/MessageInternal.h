#pragma once
// Shared state of the message kernel (Message.cpp, MessageWindow.cpp); not
// part of the interface.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/Message.h"

namespace msgk {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// A message sent from another thread. `state` decides who owns the payload:
// whoever moves it away from kPending (the receiver taking it, or the sender
// withdrawing it) decides; a withdrawn message is released exactly once.
struct SentItem {
  enum : int { kPending = 0, kRunning = 1, kDone = 2, kFailed = 3 };
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LPARAM_RELEASE release = nullptr;
  std::atomic<int> state{kPending};
  std::atomic<bool> replied{false};
  LRESULT result = 0;
  std::shared_ptr<ThreadQueue> sender;
};

struct PostedItem {
  MSG msg;
  LPARAM_RELEASE release;
};

struct TimerEntry {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  Clock::time_point due;
};

struct ThreadQueue {
  DWORD tid = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool alive = true;
  std::deque<std::shared_ptr<SentItem>> sent;
  std::deque<PostedItem> posted;
  bool quit = false;
  int quitCode = 0;
  // Moves whenever something is queued or a timer is set: a waiting retrieval sleeps until it
  // does, so a filtered wait does not spin on what it does not admit.
  uint64_t changes = 0;
  std::vector<TimerEntry> timers;
  std::set<HWND> windows;          // live windows of this thread
  std::map<HWND, RECT> invalid;    // windows waiting for WM_PAINT
  std::map<HWND, RECT> lastPaint;  // area of the last WM_PAINT retrieved
  // Owning thread only: the sent messages being handled, innermost last.
  std::vector<std::shared_ptr<SentItem>> handling;
};

struct Window {
  HWND h = nullptr;
  uint64_t life = 0;  // given once per window, never again (GetWindowLife)
  DWORD tid = 0;
  std::shared_ptr<ThreadQueue> queue;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::wstring text;
  std::wstring className;
  HWND parent = nullptr;
  HWND owner = nullptr;
  RECT rect{0, 0, 0, 0};        // relative to the parent's client area for children
  RECT normalRect{0, 0, 0, 0};  // a maximised top-level window's place before (its restore)
  bool visible = false;
  bool enabled = true;
  bool minimized = false;
  bool maximized = false;
  bool destroying = false;
  std::map<std::wstring, HANDLE> props;
  std::vector<HWND> children;  // top first
};

struct ClassEntry {
  WNDPROC proc;
  HINSTANCE instance;
  std::wstring name;
};

struct Registry {
  std::mutex mu;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  std::vector<HWND> topLevel;                  // top first
  std::map<std::wstring, ClassEntry> classes;  // key: lower-case name
  std::map<std::wstring, UINT> messages;       // key: lower-case name
  UINT nextMessage = WM_REGISTERED_FIRST;
  uintptr_t nextHandle = 0x10000;
  uint64_t nextLife = 0;
  UINT_PTR nextThreadTimer = 0x7F00;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND foreground = nullptr;
  HWND capture = nullptr;
  int screenW = 1920;
  int screenH = 1080;
};

// Never destroyed: detached threads may still end after static destruction.
Registry& Reg();
DWORD NowMillis();
void FireHook(HWND h, int ev);
void FailWith(unsigned code);
std::shared_ptr<Window> FindLocked(HWND h);
std::shared_ptr<Window> Find(HWND h);
bool IsOwnThread(const std::shared_ptr<Window>& w);
LRESULT CallProc(HWND h, UINT msg, WPARAM w, LPARAM l);
// Sends to the procedure on its own thread; posts when called elsewhere.
void Notify(const std::shared_ptr<Window>& w, UINT msg, WPARAM wp, LPARAM lp);
std::vector<HWND>* SiblingsLocked(const std::shared_ptr<Window>& w);
void PlaceAtTopLocked(std::vector<HWND>& v, HWND h);
void LiftOwnedLocked(HWND owner, int depth = 0);
void SyncStyleLocked(Window& w);
bool IsChildLocked(HWND parent, HWND h);
RECT UnionOf(const RECT& a, const RECT& b);
// Frees the payload (MessagePayload.h) of a message whose procedure returned
// without taking it; nothing for any other message.
void SettlePayload(HWND hwnd, UINT msg, LPARAM token);

}  // namespace msgk
