#pragma once
// What the file dialogs share (the details, history, member-list and
// role-help dialogs here, and the sharing dialogs beside them): a form base
// with the dialogs' key rule, and the small look-ups every one of them
// makes (texts of the language package, an item's picture, the member-list
// text of a role).
//
// Key rule: a key-down of Enter or Escape addressed to the dialog is
// dropped before dispatch, so neither key closes a dialog or presses a
// button by accident. While an edit box of the dialog has the focus the keys
// reach it (the remark editor needs Enter and Escape, and our edit boxes
// live inside the dialog's window, not in windows of their own).
//
// Requests: a dialog never waits for the file service on its window
// thread. RunRequest runs the request on a thread of the program's pool and
// hands its answer back to the window thread, where the dialog shows it;
// meanwhile the dialog counts as busy and shows so where the user waits.
// An answer that comes after the dialog has gone is dropped.
//
// Everything here runs on the window thread, but for the work RunRequest
// hands to the pool.
#include <functional>
#include <memory>
#include <string>

#include "CairnInfo.h"
#include "FormUI.h"

class CFileDialogBase : public CFormUI, public DuiLib::IMessageFilterUI {
 public:
  CFileDialogBase() : CFormUI(false) {}

  // Call from InitWindow (after the controls exist): installs the key rule.
  void InstallKeyFilter();
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  // Whether the key rule drops a key-down of `key` while `focus` has the
  // focus (null: no control has it).
  static bool DropsKey(WPARAM key, DuiLib::CControlUI* focus);

  // Requests started and not yet answered.
  bool Busy() const { return m_pending > 0; }

  // Runs `work` off the window thread, then `done` with its result on it
  // (not at all when the dialog has been closed or its window has gone by
  // then). `work` must not touch the dialog: it gets what it needs by value.
  template <class T>
  void RunRequest(std::function<T()> work, std::function<void(T&)> done) {
    auto answer = std::make_shared<T>();
    StartRequest([work = std::move(work), answer] { *answer = work(); },
                 [done = std::move(done), answer] { done(*answer); });
  }

 protected:
  // Call first from InitWindow: the key rule, the window's caption (a string
  // id) and, for an item, its picture (of `iconSize`) and name in the title.
  void InitWindowTitle(const wchar_t* captionId, const CairnInfo* item, const wchar_t* iconSize = L"ICON_SMALL_NEW");
  // The busy state changed (a first request started, the last answered).
  virtual void OnBusyChanged(bool /*busy*/) {}

 private:
  void StartRequest(std::function<void()> work, std::function<void()> done);

  bool m_filterInstalled = false;
  int m_pending = 0;
};

namespace filedlg {

// The text of a string id of the loaded language package ("" when missing).
std::wstring Str(const wchar_t* id);

// The picture of an item in a size class ("ICON_SMALL_NEW" for the lists,
// "ICON_SMALL" for the member list): a folder the company-space or the
// ordinary folder picture, a file the picture of its extension. Empty when
// the language package has no prefix for the class.
std::wstring ItemIconImage(const CairnInfo& item, const wchar_t* sizePrefix = L"ICON_SMALL_NEW");

// Runs `work` (a request) on a thread of the program's pool and waits for
// it while this thread's messages are dispatched, so every window keeps
// painting and answering; `owner` takes no input meanwhile, as under a
// modal dialog. A WM_QUIT seen meanwhile is posted again afterwards. For
// flows that need the answer before they go on (a box that tells the
// outcome); a dialog's own requests use RunRequest.
void WaitDispatching(HWND owner, const std::function<void()>& work);

// The member-list string id of a role level 0..6 ("ORV_FILE_ROLE_HIDE" ..
// "ORV_FILE_ROLE_OWNER"); "ORV_FILE_ROLE_UNKNOWN" for any other level.
const wchar_t* MemberRoleTextId(int level);

}  // namespace filedlg
