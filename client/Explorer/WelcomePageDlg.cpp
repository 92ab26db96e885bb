/*
 * Runs the one-time welcome page: setup positions the window, keeps it on top and stores the
 * current user's key, and clicks then either end the modal loop or hand a command to the
 * controller.
 */
#include "WelcomePageDlg.h"

#include "AppGlobals.h"
#include "AppSettings.h"
#include "session/UserContext.h"

using namespace DuiLib;

// For example, domain "acme" and xid 42 give "welcome_acme_42".
std::wstring CWelcomePageDlg::MakeWelcomeKey(const std::wstring& domainIdent, uint64_t xid) {
  return L"welcome_" + domainIdent + L"_" + std::to_wstring(xid);
}

std::wstring CWelcomePageDlg::CurrentWelcomeKey() {
  const UserInfo& user = CUserContext::GetInstance().getUserInfo();
  return MakeWelcomeKey(user.domain_ident, user.xid);
}

void CWelcomePageDlg::InitWindow() {
  // Over the explorer window when there is one, else over the owner.
  CenterOver(GetWindowRegistry().Lookup(APP_WND_EXPLORER));
  // Without WS_EX_APPWINDOW the page does not force a task bar button of its own.
  LONG_PTR ex = ::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE);
  ::SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOPMOST);
  GetIniAppSettings().SetItem(L"common", CurrentWelcomeKey(), L"1");
}

// btnAddUser only posts its command, so the page stays open behind it.
void CWelcomePageDlg::Notify(TNotifyUI& msg) {
  if (msg.sType != L"click" || msg.pSender == nullptr) return;
  const CDuiString& name = msg.pSender->GetName();
  if (name == L"btnclose") {
    EndModal(1);
  } else if (name == L"btnNext") {
    EndModal(2);
  } else if (name == L"btnAddUser") {
    ::PostMessage(GetWindowRegistry().Lookup(0), WM_COMMAND, kOpenWebClientCommand, 0);
  }
}
