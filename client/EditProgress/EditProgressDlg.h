#pragma once
// The online-edit progress dialog: lies over the explorer window while the
// online-edit service downloads a document for editing or uploads an edited
// one back, with an animated picture, the step (opening or saving), the
// percentage and a cancel button. The percentage also goes to the explorer
// window's taskbar entry when the desktop offers one (EditTaskbar; the
// program's is the launcher-entry signal).
//
// The dialog reads no notice itself: the explorer window feeds it through
// OnlineEditProgress (OnlineEditProgress.h), which creates, advances and
// closes it. A cancel request (the button, or a close by the window manager)
// is written into the process-wide cancel answer at once, which the
// interface program's RPC server returns to the service with the next
// progress notice; so a close by the window manager cancels the transfer
// even though the dialog is gone before that notice arrives.
//
// Threads: the window thread only.
#include <atomic>
#include <memory>
#include <string>

#include "FormUI.h"

// The explorer window's taskbar entry as far as the edit progress uses it.
class EditTaskbar {
 public:
  virtual ~EditTaskbar() = default;
  // Whether the desktop can show a progress there at all; when not, the
  // dialog has no taskbar progress.
  virtual bool Shows() const { return true; }
  // The progress of `window`'s taskbar entry: `value` of `total`.
  virtual void SetProgress(HWND window, int value, int total) = 0;
  // No progress and no overlay picture on `window`'s entry any more.
  virtual void ClearProgress(HWND window) = 0;
};
// The program's: the progress bar on its launcher (the launcher-entry
// signal for its desktop entry, tray/LauncherEntry.h), shown when the
// desktop has a session bus. One per process; the program has one launcher,
// so the window is not told apart.
EditTaskbar& ProgramEditTaskbar();

class CFileEditOnLineProgressDlg : public CFormUI {
 public:
  // `explorer`: the window the dialog covers and whose taskbar entry shows
  // the progress (may be null). `cancelAnswer`: where a cancel request is
  // written. `taskbar`: where the progress goes besides (null: nowhere).
  CFileEditOnLineProgressDlg(HWND explorer, std::atomic<bool>& cancelAnswer, EditTaskbar* taskbar);
  ~CFileEditOnLineProgressDlg() override;

  DuiLib::CDuiString GetFormName() const override { return L"FileEditInLineProgressDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"editfileonlineprogressdlg.xml"; }
  void InitWindow() override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  void SetStepText(const std::wstring& text);
  // Shows `percent` (0..100) and sets the explorer's taskbar entry.
  void SetProgress(int percent);
  int Progress() const { return m_percent; }

  bool CancelRequested() const { return m_cancelRequested; }
  // The user asked to stop: marked here and written into the cancel answer.
  void RequestCancel();
  // Set by the explorer's side before it closes the dialog at the end of a
  // transfer: the close is then no cancel.
  void SetClosedByProgram() { m_closedByProgram = true; }
  bool ClosedByProgram() const { return m_closedByProgram; }
  bool TaskbarProgressOn() const { return m_taskbar != nullptr; }

  // Expires when the dialog's window is destroyed (whoever destroyed it);
  // the dialog object goes with its window.
  std::weak_ptr<void> Alive() const { return m_alive; }

  // The animation's frame (0..7), shared by every dialog of the process so
  // that a new one goes on where the last one stopped.
  static int AnimationFrame();
  static constexpr int kFrames = 8;
  static constexpr int kFrameWidth = 86;
  static constexpr int kFrameHeight = 90;
  static constexpr UINT_PTR kAnimationTimer = 100;
  static constexpr UINT kAnimationPeriodMs = 100;
  // The period the next dialog's animation timer gets (kAnimationPeriodMs
  // unless set): a test that steps the frames by hand passes a long one, so
  // the real timer cannot step them meanwhile on a busy machine.
  static void SetAnimationPeriod(UINT ms);
  // How long a full taskbar bar stays before it goes at the end of a transfer.
  static constexpr UINT kFullBarMs = 400;
  // The dialog's place over the explorer rectangle.
  static RECT PlaceOver(const RECT& explorer);

 private:
  void OnTimer();
  LRESULT OnClose(bool& bHandled) override;
  LRESULT OnDestroy(bool& bHandled) override;
  void FinishClose();

  HWND m_explorer;
  std::atomic<bool>& m_cancelAnswer;
  EditTaskbar* const m_taskbarGiven;
  EditTaskbar* m_taskbar = nullptr;  // the one given, when it shows a progress
  DuiLib::CControlUI* m_animation = nullptr;
  DuiLib::CControlUI* m_percentLabel = nullptr;
  DuiLib::CControlUI* m_stepLabel = nullptr;
  bool m_closedByProgram = false;
  bool m_cancelRequested = false;
  bool m_closing = false;  // the full bar is shown; the window goes when it has been seen
  int m_percent = 0;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
