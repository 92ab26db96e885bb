#include "EditProgressDlg.h"

#include <cwchar>
#include <memory>
#include <string>

#include "DesktopEntry.h"
#include "LogTools.h"
#include "tray/LauncherEntry.h"

using namespace DuiLib;

namespace {

int g_frame = 0;

// The launcher of the program's desktop entry (DesktopEntry.h installs it).
// The session bus is looked up when an edit's dialog starts, not once for
// the process: a bus that comes (or changes) later is used from the next
// edit on. Window thread only.
class LauncherTaskbar : public EditTaskbar {
 public:
  bool Shows() const override { return Entry().HasBus(); }
  void SetProgress(HWND, int value, int total) override {
    if (total > 0) Entry().SetProgress(static_cast<double>(value) / total);
  }
  void ClearProgress(HWND) override { Entry().ClearProgress(); }

 private:
  // The entry on the bus in force; one on another bus goes (sending what it
  // still holds) when the address changed.
  tray::LauncherEntry& Entry() const {
    const std::string address = tray::SessionBusAddress();
    if (!m_entry || address != m_address) {
      m_entry.reset();
      m_entry = std::make_unique<tray::LauncherEntry>(kDesktopEntryId, address);
      m_address = address;
    }
    return *m_entry;
  }

  mutable std::string m_address;
  mutable std::unique_ptr<tray::LauncherEntry> m_entry;
};

// The timer that ends a closing dialog once its full taskbar bar was seen.
constexpr UINT_PTR kCloseTimer = 101;

}  // namespace

EditTaskbar& ProgramEditTaskbar() {
  static LauncherTaskbar taskbar;
  return taskbar;
}

int CFileEditOnLineProgressDlg::AnimationFrame() { return g_frame; }

namespace {
std::atomic<UINT> g_animationPeriodMs{CFileEditOnLineProgressDlg::kAnimationPeriodMs};
}  // namespace

void CFileEditOnLineProgressDlg::SetAnimationPeriod(UINT ms) { g_animationPeriodMs.store(ms); }

RECT CFileEditOnLineProgressDlg::PlaceOver(const RECT& explorer) {
  return {explorer.left + 8, explorer.top + 12, explorer.right - 8, explorer.bottom - 10};
}

CFileEditOnLineProgressDlg::CFileEditOnLineProgressDlg(HWND explorer, std::atomic<bool>& cancelAnswer,
                                                       EditTaskbar* taskbar)
    : CFormUI(false), m_explorer(explorer), m_cancelAnswer(cancelAnswer), m_taskbarGiven(taskbar) {}

CFileEditOnLineProgressDlg::~CFileEditOnLineProgressDlg() { m_alive.reset(); }

void CFileEditOnLineProgressDlg::InitWindow() {
  // No taskbar entry of its own, and above the other windows.
  LONG_PTR ex = ::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE);
  ::SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOPMOST);

  m_animation = FindControl(L"onlineedittransfer");
  m_percentLabel = FindControl(L"edititemstep");
  m_stepLabel = FindControl(L"edititemtranstype");
  ::SetTimer(m_hWnd, kAnimationTimer, g_animationPeriodMs.load(), nullptr);

  if (m_explorer != nullptr && ::IsWindow(m_explorer)) {
    RECT rc{};
    ::GetWindowRect(m_explorer, &rc);
    const RECT at = PlaceOver(rc);
    if (at.right > at.left && at.bottom > at.top)
      ::SetWindowPos(m_hWnd, HWND_TOPMOST, at.left, at.top, at.right - at.left, at.bottom - at.top, SWP_NOACTIVATE);
  }
  // The taskbar progress needs a taskbar that shows one; where the desktop
  // offers none the dialog works the same without it.
  m_taskbar = m_taskbarGiven != nullptr && m_taskbarGiven->Shows() ? m_taskbarGiven : nullptr;
}

bool CFileEditOnLineProgressDlg::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (uMsg == WM_TIMER) {
    if (wParam == kCloseTimer) {
      ::KillTimer(m_hWnd, kCloseTimer);
      FinishClose();
    } else {
      OnTimer();
    }
    lRes = 0;
    return true;  // no timer of this window reaches the paint manager
  }
  return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}

void CFileEditOnLineProgressDlg::OnTimer() {
  if (m_animation != nullptr) {
    wchar_t image[128];
    std::swprintf(image, 128, L"file='image_new/edittransfer/load.png' source='%d,0,%d,%d'", g_frame * kFrameWidth,
                  g_frame * kFrameWidth + kFrameWidth, kFrameHeight);
    m_animation->SetBkImage(image);
  }
  g_frame = (g_frame + 1) % kFrames;
}

void CFileEditOnLineProgressDlg::Notify(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"btnclose") {
    RequestCancel();
    // The dialog stays until the service has ended the transfer; the
    // button cannot ask twice.
    msg.pSender->SetEnabled(false);
  }
}

void CFileEditOnLineProgressDlg::RequestCancel() {
  m_cancelRequested = true;
  m_cancelAnswer.store(true);
}

void CFileEditOnLineProgressDlg::SetStepText(const std::wstring& text) {
  if (m_stepLabel != nullptr) m_stepLabel->SetText(text);
}

void CFileEditOnLineProgressDlg::SetProgress(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  m_percent = percent;
  if (m_percentLabel != nullptr) m_percentLabel->SetText(std::to_wstring(percent) + L"%");
  if (m_hWnd != nullptr) ::InvalidateRect(m_hWnd, nullptr, TRUE);
  if (m_taskbar != nullptr && m_explorer != nullptr) m_taskbar->SetProgress(m_explorer, percent, 100);
}

LRESULT CFileEditOnLineProgressDlg::OnClose(bool& bHandled) {
  bHandled = true;
  if (m_closing) return 0;  // the full bar is being shown; the window goes then
  if (!m_closedByProgram) {
    // Closed by the window manager (its close button, Alt+F4): the transfer
    // is cancelled. The answer is written now, as the dialog and its
    // request go with the window before the next progress notice comes.
    RequestCancel();
    LogTools::LogPrintf("@Step:====CFileEditOnLineProgressDlg::OnClose!!!");
  }
  ::KillTimer(m_hWnd, kAnimationTimer);
  if (m_taskbar != nullptr && m_closedByProgram && m_explorer != nullptr) {
    // The end of a transfer: a full bar for a moment, then none. The window
    // thread waits on a timer, so it keeps answering notices meanwhile.
    m_taskbar->SetProgress(m_explorer, 100, 100);
    m_closing = true;
    ::ShowWindow(m_hWnd, SW_HIDE);
    ::SetTimer(m_hWnd, kCloseTimer, kFullBarMs, nullptr);
    return 0;
  }
  FinishClose();
  return 0;
}

void CFileEditOnLineProgressDlg::FinishClose() {
  if (m_taskbar != nullptr && m_explorer != nullptr) m_taskbar->ClearProgress(m_explorer);
  if (IsModal()) {
    EndModal(2);
  } else {
    bool handled = true;
    CFormUI::OnClose(handled);
  }
}

LRESULT CFileEditOnLineProgressDlg::OnDestroy(bool& bHandled) {
  m_alive.reset();
  return CFormUI::OnDestroy(bHandled);
}
