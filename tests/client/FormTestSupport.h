#pragma once
// Shared fixtures of the window-kit tests: the test skins as the module's
// skin resource, a driver window whose posted steps run inside whatever
// modal or menu loop the window thread is in, and small forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "FormUI.h"
#include "ui/UIlib.h"

namespace formtest {

inline const std::string kSkins = std::string(CORVANTA_SOURCE_DIR) + "/tests/client/skins";

// Steps posted to the driver run on the window thread, from any loop that
// dispatches (the form's modal loop, a menu's loop, the message box's).
// PostWhen polls a condition every 10 ms and runs the step once it holds,
// or fails the test after the time-out and runs `onTimeout` (so a loop that
// would otherwise never end is ended). The conditions are events (a window
// shown, a chooser up): the default time-out is one only a hang reaches.
constexpr int kDriverHangMs = 120000;

class Driver : public DuiLib::CWindowWnd {
 public:
  Driver() { Create(nullptr, L"driver", WS_POPUP, 0, 0, 0, 1, 1); }
  ~Driver() override {
    if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
  }
  void Post(std::function<void()> step) {
    PostWhen([] { return true; }, std::move(step));
  }
  void PostWhen(std::function<bool()> cond, std::function<void()> step, int timeoutMs = kDriverHangMs,
                std::function<void()> onTimeout = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    waits_.push_back({std::move(cond), std::move(step), deadline, std::move(onTimeout)});
    ::SetTimer(m_hWnd, 1, 10, nullptr);
  }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_TIMER && wParam == 1) {
      if (waits_.empty()) {
        ::KillTimer(m_hWnd, 1);
        return 0;
      }
      Wait w = waits_.front();
      if (w.cond()) {
        waits_.pop_front();
        w.step();
      } else if (std::chrono::steady_clock::now() > w.deadline) {
        waits_.pop_front();
        ADD_FAILURE() << "a driver step's condition never held";
        if (w.onTimeout) w.onTimeout();
      }
      return 0;
    }
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }

 private:
  struct Wait {
    std::function<bool()> cond;
    std::function<void()> step;
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> onTimeout;
  };
  std::deque<Wait> waits_;
};

// Forms a test left open go with their windows (a form without one is deleted).
// Closing one form can take others with it (the forms it owns, the panels it
// hosts), so each is looked up again before it is closed.
inline void CloseAllForms() {
  const std::list<CFormUI*>& open = CFormUI::GetFormList();
  std::vector<CFormUI*> forms(open.begin(), open.end());
  for (CFormUI* f : forms) {
    if (std::find(open.begin(), open.end(), f) == open.end()) continue;
    if (f->GetHWND() != nullptr)
      ::DestroyWindow(f->GetHWND());
    else
      delete f;
  }
}

// Runs this thread's messages for a while (or until `done`).
inline bool Pump(const std::function<bool()>& done, int millis) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    MSG msg;
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) ::DispatchMessage(&msg);
    }
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done ? done() : true;
    ::WaitMessageTimeout(10);
  }
}

// A plain dialog of the test skin. "btnclose" closes it, "btnok" ends it with 1.
class TestForm : public CFormUI {
 public:
  explicit TestForm(std::wstring name = L"TestForm", std::wstring skin = L"formui.xml")
      : name_(std::move(name)), skin_(std::move(skin)) {
    ++alive;
  }
  ~TestForm() override { --alive; }
  DuiLib::CDuiString GetFormName() const override { return name_; }
  DuiLib::CDuiString GetSkinFile() const override { return skin_; }
  void Notify(DuiLib::TNotifyUI& msg) override {
    if (msg.pSender == nullptr) return;
    notes.push_back(msg.sType + L":" + msg.pSender->GetName());
    if (msg.sType != DUI_MSGTYPE_CLICK) return;
    if (msg.pSender->GetName() == L"btnclose")
      Close();
    else if (msg.pSender->GetName() == L"btnok")
      EndModal(1);
  }
  bool Saw(const std::wstring& note) const {
    for (const auto& n : notes) {
      if (n == note) return true;
    }
    return false;
  }
  POINT Center(const wchar_t* control) {
    m_pm.UpdateLayout();
    RECT rc = m_pm.FindControl(control)->GetPos();
    return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  }
  void Click(POINT pt) {
    ::SendMessage(m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    ::SendMessage(m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  }
  void Click(const wchar_t* control) { Click(Center(control)); }

  std::vector<std::wstring> notes;
  static inline int alive = 0;

 private:
  std::wstring name_;
  std::wstring skin_;
};

// Every test: headless, the test skins as the module's skins, no forms left.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    DuiLib::CResourceUI::Default().SetResourcePath(kSkins);
    driver_ = std::make_unique<Driver>();
  }
  void TearDown() override {
    // Steps still waiting on the driver refer to the test body's locals, which
    // are gone now: they go with the driver before anything else runs.
    driver_.reset();
    Pump(nullptr, 20);
    CloseAllForms();
    EXPECT_TRUE(CFormUI::GetFormList().empty());
    MSG msg;
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  std::unique_ptr<Driver> driver_;
};

}  // namespace formtest
