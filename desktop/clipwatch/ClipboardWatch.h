#pragma once
// Watches the X display's CLIPBOARD selection (XFixes selection-owner
// notices) on a thread of its own connection. On each change it reads the
// new owner's text (UTF8_STRING) and posts `message` to `owner`, so the
// change is handled on the owner's window thread; Text() gives the text read
// last.
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kernel/Message.h"

namespace clipwatch {

class ClipboardWatch {
 public:
  // Null without an X display (`display` empty: DISPLAY) or without XFixes.
  static std::unique_ptr<ClipboardWatch> Start(HWND owner, UINT message, const std::string& display = {});
  ~ClipboardWatch();
  ClipboardWatch(const ClipboardWatch&) = delete;
  ClipboardWatch& operator=(const ClipboardWatch&) = delete;

  // UTF-8 text of the last change; empty when the clipboard held no text.
  std::string Text() const;

  // Texts longer than this are not read (a clipboard can hold anything).
  static constexpr size_t kMaxText = 1 << 20;

 private:
  ClipboardWatch() = default;
  void Loop();

  void* m_display = nullptr;  // Display*
  unsigned long m_window = 0;
  int m_xfixesEvent = 0;
  int m_stop[2] = {-1, -1};
  HWND m_owner = nullptr;
  UINT m_message = 0;
  std::thread m_thread;
  mutable std::mutex m_lock;
  std::string m_text;
};

}  // namespace clipwatch
