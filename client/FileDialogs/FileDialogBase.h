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
// Everything here runs on the window thread.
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

 private:
  bool m_filterInstalled = false;
};

namespace filedlg {

// The text of a string id of the loaded language package ("" when missing).
std::wstring Str(const wchar_t* id);

// The picture of an item in a size class ("ICON_SMALL_NEW" for the lists,
// "ICON_SMALL" for the member list): a folder the company-space or the
// ordinary folder picture, a file the picture of its extension. Empty when
// the language package has no prefix for the class.
std::wstring ItemIconImage(const CairnInfo& item, const wchar_t* sizePrefix = L"ICON_SMALL_NEW");

// The member-list string id of a role level 0..6 ("ORV_FILE_ROLE_HIDE" ..
// "ORV_FILE_ROLE_OWNER"); "ORV_FILE_ROLE_UNKNOWN" for any other level.
const wchar_t* MemberRoleTextId(int level);

}  // namespace filedlg
