/*
 * Fills the certification notice with the console's address and turns its buttons into modal
 * results or an attempt to open that address.
 */
#include "AccountCertificationDlg.h"

#include "AppGlobals.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "win32/ShellOpen.h"

using namespace DuiLib;

void CAccountCertificationDlg::InitWindow() {
  ::SetWindowText(m_hWnd, CStringResourceUI::GetString(L"STR_CERT_TITLE").c_str());
  if (CControlUI* url = FindControl(L"cert_console_url")) {
    const std::wstring text = Utf8ToWide(m_consoleUrl);
    url->SetText(text);
    url->SetToolTip(text);
  }
  // Without an address there is nothing to open, so the button is disabled; the notice can still
  // be read and closed.
  if (CControlUI* open = FindControl(L"btn_open_console")) open->SetEnabled(!m_consoleUrl.empty());
  // Over the explorer window when there is one, else in the middle of the screen.
  CenterOver(GetWindowRegistry().Lookup(APP_WND_EXPLORER));
}

void CAccountCertificationDlg::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || msg.pSender == nullptr) return;
  const CDuiString& name = msg.pSender->GetName();
  if (name == L"btnclose") {
    EndModal(2);
  } else if (name == L"btnok") {
    EndModal(1);
  } else if (name == L"btn_open_console") {
    // Opening the console leaves the notice up, and a failure is only logged.
    if (!win32::ShellOpen(m_consoleUrl))
      LogTools::LogPrintf("CAccountCertificationDlg: 无法打开控制台 %s", m_consoleUrl.c_str());
  }
}
