#pragma once
// Shared fixtures of the window library tests: the test skins' folder and a
// real kernel window that shows one skin file through its paint manager.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ui/UIlib.h"

namespace uitest {

inline const std::string kSkins = std::string(CORVANTA_SOURCE_DIR) + "/tests/desktop/ui/skins";

// Runs this thread's messages until `done` or the time-out.
inline bool PumpUntil(const std::function<bool()>& done, int millis) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) DispatchMessage(&msg);
    }
    if (done()) return true;
    WaitMessageTimeout(20);
  }
  return done();
}

// Runs messages until none came for `quietMillis`.
inline void PumpIdle(int quietMillis) {
  auto quietSince = std::chrono::steady_clock::now();
  auto end = quietSince + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    bool any = false;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) DispatchMessage(&msg);
    }
    if (any) quietSince = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(quietMillis)) return;
    WaitMessageTimeout(10);
  }
}

// Builds `skin` into the window when it is created; every other message
// goes to the paint manager first. Subclasses say what a notification does.
class SkinWindow : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
 public:
  SkinWindow(DuiLib::CResourceUI* res, const wchar_t* skin) : res_(res), skin_(skin) {}
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_CREATE) {
      pm.Init(m_hWnd, res_);
      DuiLib::CDialogBuilder builder;
      DuiLib::CControlUI* root = builder.Create(skin_, L"", nullptr, &pm);
      if (root == nullptr) return -1;
      pm.AttachDialog(root);
      pm.AddNotifier(this);
      return 0;
    }
    LRESULT lRes = 0;
    if (pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }
  DuiLib::CPaintManagerUI pm;

 private:
  DuiLib::CResourceUI* res_;
  const wchar_t* skin_;
};

// A skin window that records each notification with a sender as "type:name".
class NoteWindow : public SkinWindow {
 public:
  using SkinWindow::SkinWindow;
  void Notify(DuiLib::TNotifyUI& msg) override {
    if (msg.pSender != nullptr) notes.push_back(msg.sType + L":" + msg.pSender->GetName());
  }
  bool Saw(const std::wstring& note) const {
    for (auto& n : notes) {
      if (n == note) return true;
    }
    return false;
  }
  std::vector<std::wstring> notes;
};

}  // namespace uitest
