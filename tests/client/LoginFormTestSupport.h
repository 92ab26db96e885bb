#pragma once
// The login form against the stand-in: the built language package as the
// skin, background work on threads the fixture joins, and small helpers to
// type, click and wait on the window thread.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "FormTestSupport.h"
#include "LoginDlgEx.h"
#include "LoginTestSupport.h"
#include "ui/UIlib.h"

namespace logintest {

class LoginFormTest : public StandInHomeTest {
 protected:
  void SetUp() override {
    StandInHomeTest::SetUp();
    ASSERT_TRUE(
        DuiLib::CResourceUI::Default().SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
    CLoginDlgEx::SetRunner([this](std::function<void()> fn) {
      std::lock_guard<std::mutex> lock(threadsMutex_);
      threads_.emplace_back(std::move(fn));
    });
    driver_ = std::make_unique<formtest::Driver>();
  }
  void TearDown() override {
    formtest::Pump(nullptr, 20);
    driver_.reset();
    formtest::CloseAllForms();
    formtest::Pump(nullptr, 20);
    JoinWork();
    CLoginDlgEx::SetRunner(nullptr);
    MSG msg;
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void JoinWork() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

  static DuiLib::CControlUI* Find(CLoginDlgEx* f, const wchar_t* name) {
    return f->GetPaintManager().FindControl(name);
  }
  static std::wstring TextOf(CLoginDlgEx* f, const wchar_t* name) { return Find(f, name)->GetText(); }
  static void Type(CLoginDlgEx* f, const wchar_t* name, const std::wstring& text) { Find(f, name)->SetText(text); }
  static void Click(CLoginDlgEx* f, const wchar_t* name) {
    f->GetPaintManager().UpdateLayout();
    RECT rc = Find(f, name)->GetPos();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ::SendMessage(f->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    ::SendMessage(f->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  }
  // Runs `step` once `cond` holds; ends the form with -99 when it never does.
  void When(CLoginDlgEx* f, std::function<bool()> cond, std::function<void()> step, int ms = 10000) {
    driver_->PostWhen(std::move(cond), std::move(step), ms, [f] { f->EndModal(-99); });
  }

  std::unique_ptr<formtest::Driver> driver_;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};

}  // namespace logintest
