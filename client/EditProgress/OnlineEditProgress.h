#pragma once
// The explorer window's side of the online-edit progress: it holds the one
// progress dialog (or none), creates it on a show notice, advances it on
// progress notices and copies its cancel request into the process-wide
// cancel answer, and closes it at the end of a transfer or when the
// online-edit service stopped. The explorer window passes its messages
// 1057 (show), 1058 (progress), 1059 (end) and 1060 (service stopped) to
// HandleMessage; the end state of an edit (1109) is the explorer's own.
//
// The dialog is forgotten the moment its window is destroyed, whoever
// destroyed it (a close by the window manager too): no operation of a gone
// dialog is used, progress notices until the next show change nothing but
// leave the cancel answer as it was, and the next show makes a new dialog.
//
// The notices are sent (not posted) from the RPC server's thread, which
// waits for the handler; everything here runs on the window thread and
// blocks it for no request, so the service's next notice is taken at once.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "EditProgressDlg.h"
#include "RpcService.h"      // 1057, 1058, 1059 and the cancel answer
#include "ServiceManager.h"  // 1060 (and the supervisor's 1059)
#include "kernel/Message.h"

class OnlineEditProgress {
 public:
  struct Seams {
    // (text, owner, caption, type) -> the button; ShowMessageBox when empty.
    std::function<int(const std::wstring&, HWND, const std::wstring&, int)> messageBox;
    // The windows disabled while the service-stopped box is shown; the
    // file windows (ids 2 and 1) of the window registry when empty.
    std::function<std::vector<HWND>()> fileWindows;
  };
  // `explorer`: the explorer window (owner of the dialog). `cancelAnswer`:
  // the process-wide answer the RPC server returns with progress notices.
  // `taskbar`: where the dialogs show the progress besides (null: nowhere;
  // the program's is ProgramEditTaskbar).
  OnlineEditProgress(HWND explorer, std::atomic<bool>& cancelAnswer, EditTaskbar* taskbar);
  ~OnlineEditProgress();
  OnlineEditProgress(const OnlineEditProgress&) = delete;
  OnlineEditProgress& operator=(const OnlineEditProgress&) = delete;
  void SetSeams(Seams seams) { m_seams = std::move(seams); }

  // Handles 1057..1060 (taking over and freeing the Json::Value payload of
  // any of them, kernel/MessagePayload.h); false for every other message.
  bool HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

  // The steps behind the messages, for the data of one notice.
  void OnShow(const Json::Value& data);
  void OnUpdate(const Json::Value& data);
  void OnEnd();
  // True when a dialog was shown (and is now closed, the user told).
  bool OnServiceStopped();

  // The dialog shown now; null when there is none.
  CFileEditOnLineProgressDlg* Dialog() const;

  // The whole percent of now of total, 0..100; 0 for a total that is not
  // above 0 or is no number.
  static int Percent(double now, double total);

 private:
  void CloseDialog();

  HWND m_explorer;
  std::atomic<bool>& m_cancelAnswer;
  EditTaskbar* m_taskbar;
  CFileEditOnLineProgressDlg* m_dialog = nullptr;
  std::weak_ptr<void> m_alive;
  Seams m_seams;
};
