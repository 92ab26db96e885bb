#pragma once
// Heap payloads of posted and sent messages, typed from end to end.
//
// A message number says what a message means; the payload it carries is an
// object on the heap that another thread made. Casting that object through
// LPARAM loses both its type and its owner: a message that never reaches a
// window leaks it, and a handler reading it as another type corrupts memory.
// So every heap payload goes through here:
//
//  - PostPayload / SendPayloadTimeout hand the kernel a std::unique_ptr<T>.
//    While the message is queued the kernel owns the object; lParam carries a
//    token, never the object's address.
//  - TakePayload<T>(lParam) in the handler gives the object back, once, to the
//    first taker that names the same type T. Any other type is refused:
//    nullptr, and the object is freed there (nobody else may read it now).
//    A token that is not (or no longer) live also answers nullptr.
//  - The object is freed exactly once in every other case: the post or send
//    failed, the window was destroyed or its thread ended with the message
//    still queued, a send was withdrawn, or the handler returned without
//    taking it (the window procedure ignored the message, or the window was
//    gone by the time the message was dispatched).
//
// So a handler must take its payload before it returns, and whoever wants to
// hand it further takes it and posts it again.
//
// Answers of asynchronous requests: work done on a pool answers a window that
// may have been closed meanwhile. WindowAnswer, made on the window's side when
// the request starts, names the window and the life of that window (a number
// the kernel gives each window once); Post delivers only while that same
// window lives and otherwise frees the payload. A closed window never gets a
// late answer, whatever handle values the kernel gives later windows.
//
// Everything here may be called from any thread.
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <utility>

#include "kernel/Message.h"

namespace msgk {

// Type-erased payload owned by the kernel's table of payloads in flight.
struct PayloadBox {
  const std::type_info* type = nullptr;
  void* object = nullptr;
  void (*destroy)(void*) = nullptr;
};

template <class T>
PayloadBox BoxOf(std::unique_ptr<T> payload) {
  return PayloadBox{&typeid(T), payload.release(), [](void* p) { delete static_cast<T*>(p); }};
}

// Puts `box` in the table for (hwnd, msg) and answers its token (never 0).
LPARAM EnlistPayload(HWND hwnd, UINT msg, PayloadBox box);
// Takes the payload of `token` out of the table when it is of `type`; frees
// it when it is of another. nullptr for both that and an unknown token.
void* ClaimPayload(LPARAM token, const std::type_info& type);
// The release function of every payload message: frees the payload of the
// token (wParam is not used).
void DropPayload(WPARAM wParam, LPARAM token);
// Posts with `life` checked: only while the window `hwnd` is the one of that
// life. Like PostOwnedMessage otherwise.
BOOL PostOwnedMessageToLife(HWND hwnd, uint64_t life, UINT msg, WPARAM wParam, LPARAM lParam, LPARAM_RELEASE release);

}  // namespace msgk

// The life number of a live window (never 0); 0 for a handle that is not a
// window. A window destroyed and another created later never share one.
uint64_t GetWindowLife(HWND hwnd);

// Posts `msg` to `hwnd` (NULL: the calling thread's queue) with `payload`
// handed to the kernel. FALSE when the post failed; the payload is then
// already freed. A null payload posts lParam 0.
template <class T>
BOOL PostPayload(HWND hwnd, UINT msg, WPARAM wParam, std::unique_ptr<T> payload) {
  if (!payload) return PostMessage(hwnd, msg, wParam, 0);
  const LPARAM token = msgk::EnlistPayload(hwnd, msg, msgk::BoxOf(std::move(payload)));
  return PostOwnedMessage(hwnd, msg, wParam, token, &msgk::DropPayload);
}

// As SendOwnedMessageTimeout with `payload` handed to the kernel: freed when
// the send fails or is withdrawn, and when the procedure answered without
// taking it.
template <class T>
LRESULT SendPayloadTimeout(HWND hwnd, UINT msg, WPARAM wParam, std::unique_ptr<T> payload, UINT timeoutMillis,
                           ULONG_PTR* result) {
  if (!payload) return SendMessageTimeout(hwnd, msg, wParam, 0, SMTO_NORMAL, timeoutMillis, result);
  const LPARAM token = msgk::EnlistPayload(hwnd, msg, msgk::BoxOf(std::move(payload)));
  return SendOwnedMessageTimeout(hwnd, msg, wParam, token, timeoutMillis, &msgk::DropPayload, result);
}

// In the handler: the payload of `lParam` when it is a T; nullptr otherwise
// (see above). Call it once, before the handler returns.
template <class T>
std::unique_ptr<T> TakePayload(LPARAM lParam) {
  if (lParam == 0) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(msgk::ClaimPayload(lParam, typeid(T))));
}

// Where the answers of an asynchronous request go: one window, for as long as
// that window lives. Made on the window's side when the request starts;
// copyable, so a task may carry it to any thread. A default one (or one made
// for a handle that is not a window) delivers nothing.
class WindowAnswer {
 public:
  WindowAnswer() = default;
  explicit WindowAnswer(HWND hwnd) : m_hwnd(hwnd), m_life(GetWindowLife(hwnd)) {}

  HWND Window() const { return m_hwnd; }
  // Whether the window is still the one this answer was made for.
  bool Alive() const { return m_life != 0 && GetWindowLife(m_hwnd) == m_life; }

  // Posts `msg` with `payload`; FALSE (the payload freed) when the window is
  // gone.
  template <class T>
  BOOL Post(UINT msg, WPARAM wParam, std::unique_ptr<T> payload) const {
    if (m_life == 0) return FALSE;  // the unique_ptr frees the payload
    if (!payload) return Post(msg, wParam);
    const LPARAM token = msgk::EnlistPayload(m_hwnd, msg, msgk::BoxOf(std::move(payload)));
    return msgk::PostOwnedMessageToLife(m_hwnd, m_life, msg, wParam, token, &msgk::DropPayload);
  }
  // Posts `msg` with plain words (no heap payload).
  BOOL Post(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return m_life != 0 && msgk::PostOwnedMessageToLife(m_hwnd, m_life, msg, wParam, lParam, nullptr);
  }

 private:
  HWND m_hwnd = nullptr;
  uint64_t m_life = 0;
};
