/*
 * Runs two sharing dialogs modally and turns their end codes into results for the caller. Both
 * entry points first look up an open form by name and bring it to the front rather than create a
 * second one. The role flow then takes the permissions out of the dialog, asks how far they reach,
 * sends them from inside a waiting call and reports the outcome in a box.
 */
#include "ShareDialogOpeners.h"
#include "ShownName.h"

#include "ErrorText.h"
#include "FormText.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "PublicRootFolderCreateWizardDlg.h"
#include "ShareFolderMemberRoleSetDlg.h"
#include "StringHelper.h"
#include "operations/ShareLinks.h"

using namespace DuiLib;

namespace {

using form_text::Str;

constexpr int kQuestionType = 0x24;

}  // namespace

bool RunPublicRootWizard(HWND owner, const CairnInfoPtr& companyRoot, const std::wstring& initialName,
                         ShareSettingResult& result) {
  if (CFormUI* open = CFormUI::FindFormByName(L"PublicRootFolderCreateWizardDlg")) {
    open->BringToFront();
    return false;
  }
  const uint64_t root = companyRoot ? companyRoot->xid : 0;
  auto* dlg = new CPublicRootFolderCreateWizardDlg(root, root, initialName);
  dlg->SetForceForeground(true);
  const int code = dlg->DoModal(owner, L"");
  // After a negative code this function still owns the dialog and frees it. After any other code
  // the form goes with its window, so a delete there would be a second one.
  if (code < 0) {
    delete dlg;
    return false;
  }
  // The form lives until its window goes, after the modal loop has ended.
  if (code == 1) dlg->GetResult(result);
  return code == 1;
}

MemberRoleOutcome RunMemberRoleFlow(HWND owner, const CairnInfo& folder, const MemberRoleFlowSeams& seams,
                                    Json::Value* sent, bool* deep) {
  // Every plain box of the flow goes through here, so a caller that sets the messageBox seam sees
  // them all and no real box appears.
  auto box = [&](const std::wstring& text, int type) {
    const std::wstring caption = Str(L"STR_APPNAME");
    return seams.messageBox ? seams.messageBox(text, owner, caption, type) : ShowMessageBox(text, owner, caption, type);
  };
  // One sharing dialog at a time: the member list or this dialog (which
  // answers to the wizard's name).
  for (const wchar_t* name : {L"FolderShareListViewDlg", L"PublicRootFolderCreateWizardDlg"})
    if (CFormUI* open = CFormUI::FindFormByName(name)) {
      open->BringToFront();
      return MemberRoleOutcome::AlreadyOpen;
    }
  // The dialog comes up at once and fetches the members itself, so the
  // window that asked never waits for the server.
  auto* dlg = new ShareFolderMemberRoleSetDlg(folder.xid, folder.parent_xid, folder.name);
  dlg->SetSession(seams.session);
  dlg->FetchMembersWhenShown();
  dlg->SetForceForeground(true);
  if (seams.beforeRun) seams.beforeRun(dlg);
  const int code = dlg->DoModal(owner, L"");
  if (code < 0) {
    delete dlg;
    return MemberRoleOutcome::Cancelled;
  }
  // Tested before the code: a failed fetch also ends the dialog with 2 and would otherwise pass
  // for a cancel.
  if (dlg->MembersFetchFailed()) {
    box(Str(L"STR_SHARE_MEMBERS_FETCH_FAILED"), 0x40);
    return MemberRoleOutcome::FetchFailed;
  }
  if (code != 1) return MemberRoleOutcome::Cancelled;
  // A copy, so the question and the sending below do not depend on how long the dialog lives.
  const Json::Value perm = dlg->GetPermissions();
  if (!perm.isArray() || perm.empty()) return MemberRoleOutcome::NothingChanged;

  const std::wstring caption =
      FormatStringW(Str(L"STR_SHARE_APPLY_CAPTION_FMT").c_str(), ShownName(folder.name).c_str());
  const std::wstring text = Str(L"STR_SHARE_APPLY_QUESTION");
  const std::wstring first = Str(L"STR_SHARE_APPLY_THIS_ONLY");
  const std::wstring second = Str(L"STR_SHARE_APPLY_ALL");
  const int answer = seams.question ? seams.question(text, owner, caption, first, second)
                                    : ShowMessageBoxEx(text, owner, caption, first, second, kQuestionType, 0);
  if (answer != 6 && answer != 7) return MemberRoleOutcome::Cancelled;
  // Starts as a failure and is overwritten from the lambda. The lambda works on this function's
  // locals by reference, so it must have finished before the wait returns.
  ErrorNo result = Err_Error;
  filedlg::WaitDispatching(owner, [&] {
    ShareDirMemberInfo grant;
    result = answer == 6 ? grant.SetShareDirMembersRole(seams.session.token, folder.xid, perm)
                         : grant.SetDirShareMembersRoleDeep(seams.session.token, folder.xid, perm);
  });
  // Filled before the result is looked at, so both are also set when the outcome is SendFailed.
  // The earlier returns leave them untouched.
  if (sent != nullptr) *sent = perm;
  if (deep != nullptr) *deep = answer == 7;
  // Code 1101 counts as done, just like Err_None.
  if (result == Err_None || static_cast<int>(result) == 1101) {
    box(Str(L"STR_SHARE_SET_DONE"), 0);
    return MemberRoleOutcome::Sent;
  }
  // Codes 8 and 9105 still return SendFailed, but without a box.
  if (static_cast<int>(result) != 8 && static_cast<int>(result) != 9105)
    box(Str(L"STR_SHARE_SET_FAILED") + ErrorCodeToText(static_cast<int>(result)), 0x40);
  return MemberRoleOutcome::SendFailed;
}
