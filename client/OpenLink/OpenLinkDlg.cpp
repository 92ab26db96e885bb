/*
 * Checks a pasted or handed link for the dialog and passes on the item behind it. OpenLink reads
 * the edit and the token on the window thread and gives the check copies of both. The result comes
 * back as a call posted to the window, where OnChecked either reports a failure or hands the item
 * over and ends the modal loop. m_checking, switched through SetChecking, lets one check run at a
 * time.
 */
#include "OpenLinkDlg.h"

#include <memory>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "ErrorText.h"
#include "FileViewSession.h"
#include "FormText.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "StringHelper.h"
#include "ThreadPool/ThreadGroup.h"
#include "http/ErrorNo.h"
#include "kernel/MessagePayload.h"

using namespace DuiLib;

namespace {

using form_text::Str;

}  // namespace

void HandItemToCompanyFiles(const CairnInfoPtr& item) {
  if (!item) return;
  HWND files = GetWindowRegistry().Lookup(APP_WND_COMPANY_FILES);
  // The file window takes the copy over; an undelivered one is freed.
  PostPayload(files, WM_UM_VIEW_AND_SELECT_ITEM, 0, std::make_unique<CairnInfo>(*item));
}

OpenLinkDlg::OpenLinkDlg(std::string link, HandOff handOff)
    : CFormUI(false), m_link(std::move(link)), m_handOff(std::move(handOff)) {}

void OpenLinkDlg::InitWindow() {
  ::SetWindowText(m_hWnd, Str(L"STR_FV_OPEN_LINK").c_str());
  // The flag keeps a second call from adding the same filter again.
  if (!m_filterInstalled) {
    m_pm.AddPreMessageFilter(this);
    m_filterInstalled = true;
  }
  CenterWindow();
  CControlUI* mode1 = FindControl(L"mode1");
  CControlUI* mode2 = FindControl(L"mode2");
  const bool handed = !m_link.empty();
  if (mode1 != nullptr) mode1->SetVisible(handed);
  if (mode2 != nullptr) mode2->SetVisible(!handed);
  if (auto* edit = FindControl<CEditUI>(L"link")) {
    if (handed) {
      edit->SetText(Utf8ToWide(m_link));
      // Selected whole, so that typing or pasting replaces the handed link.
      edit->SetSelAll();
    }
    m_pm.SetFocus(edit);
  }
  LogTools::LogPrintfW(L"OpenLinkDlg::OnInit 结束");
}

LRESULT OpenLinkDlg::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
  // Enter and Escape neither close the dialog nor press a button by
  // accident; the link edit still gets them while it has the focus.
  if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
    // Asked by interface, so a focused control that answers to "Edit" keeps its keys; with no
    // focus at all the key is swallowed.
    CControlUI* focus = m_pm.GetFocus();
    if (focus == nullptr || focus->GetInterface(L"Edit") == nullptr) bHandled = true;
  }
  return 0;
}

void OpenLinkDlg::Notify(TNotifyUI& msg) {
  if (msg.pSender == nullptr || msg.sType != DUI_MSGTYPE_CLICK) return;
  const CDuiString& name = msg.pSender->GetName();
  if (name == L"btnclose") {
    Close();
  } else if (name == L"btn_open_link") {
    OpenLink();
  }
}

int OpenLinkDlg::Box(const std::wstring& text, int type) {
  const std::wstring caption = Str(L"STR_APPNAME");
  if (m_seams.messageBox) return m_seams.messageBox(text, m_hWnd, caption, type);
  return ShowMessageBox(text, m_hWnd, caption, type);
}

// Both ends of a check pass through here: OpenLink with true, OnChecked or a failed start with
// false. The edit is read-only meanwhile, so the text shown stays the one being checked.
void OpenLinkDlg::SetChecking(bool checking) {
  m_checking = checking;
  if (CControlUI* open = FindControl(L"btn_open_link")) {
    open->SetEnabled(!checking);
    open->SetBkColor(checking ? 0xFFA9C6F5 : 0xFF2F7CF6);  // the main button's pale look while off
    open->SetBorderColor(checking ? 0xFFA9C6F5 : 0xFF2F7CF6);
  }
  if (auto* edit = FindControl<CEditUI>(L"link")) edit->SetReadOnly(checking);
  if (CControlUI* state = FindControl(L"link_state")) state->SetText(checking ? Str(L"STR_OPEN_LINK_CHECKING") : L"");
}

void OpenLinkDlg::OpenLink() {
  // A second click during a check, or a call before the window exists, does nothing.
  if (m_checking || m_hWnd == nullptr) return;
  CControlUI* edit = FindControl(L"link");
  const std::string text = edit != nullptr ? WideToUtf8(std::wstring(edit->GetText())) : std::string();
  // The session as it is now; the check's thread reads nothing shared.
  const std::string token = CurrentFileViewSession().token;
  SetChecking(true);
  // The work carries the window handle, not this object, which may be destroyed while the requests
  // run. The posted call finds the dialog again from the handle and does nothing if no OpenLinkDlg
  // answers to it.
  HWND self = m_hWnd;
  auto work = [self, text, token] {
    const openlink::CheckResult result = openlink::CheckInnerLink(text, token);
    // Dropped unrun when the dialog is gone by then.
    PostCallToForm(self, [self, result] {
      if (auto* dlg = dynamic_cast<OpenLinkDlg*>(CWindowWnd::FromHandle(self))) dlg->OnChecked(result);
    });
  };
  if (m_seams.runner)
    m_seams.runner(std::move(work));
  else if (!CThreadGroup::Process().Start(std::move(work))) {
    // No thread was started, so no result will come and the button and edit must be given back
    // here.
    SetChecking(false);
    Box(ErrorCodeToText(static_cast<int>(Err_Error)), 0);
  }
}

void OpenLinkDlg::OnChecked(const openlink::CheckResult& result) {
  // Comes before any box, so the link can be corrected and tried again once the message is closed.
  SetChecking(false);
  switch (result.outcome) {
    case openlink::Outcome::NotWebLink:
      Box(Str(L"STR_ERROR_LINK_FMT"), 16);
      return;
    case openlink::Outcome::NotInnerLink:
      Box(Str(L"Err_CODE_FILE_NOT_EXIST_OR_DUE"), 16);
      return;
    case openlink::Outcome::InfoFailed:
    case openlink::Outcome::AncestorsFailed:
      LogTools::LogPrintf("OpenLinkDlg::OpenLink: the item could not be had: %d", result.code);
      Box(ErrorCodeToText(result.code), 0);
      return;
    case openlink::Outcome::Opened:
      break;
  }
  if (m_handOff)
    m_handOff(result.item);
  else
    HandItemToCompanyFiles(result.item);
  // Reached only for Opened, after the item has been handed over.
  EndModal(1);
}

int RunOpenLinkDlg(HWND owner, const std::string& link, OpenLinkDlg::HandOff handOff) {
  if (CFormUI* open = CFormUI::FindFormByName(L"OpenLinkDlg")) {
    open->BringToFront();
    return 0;
  }
  auto* dlg = new OpenLinkDlg(link, std::move(handOff));
  const int result = dlg->DoModal(owner, L"");
  if (result < 0) delete dlg;  // no window: the form is still ours
  return result;
}
