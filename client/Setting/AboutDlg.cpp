/*
 * Fills the about form with the client version and the product's names, and closes it from either
 * of two buttons. InitWindow reads the introduction the skin supplies, expands its placeholders
 * and writes the result back to the same control.
 */
#include "AboutDlg.h"

#include "FormText.h"
#include "StringHelper.h"
#include "context/ClientContext.h"

namespace {

using form_text::Str;

}  // namespace

// One pass over `text`, so an inserted name is not scanned again: with product "P$" and app "A",
// "# $" gives "P$ A".
std::wstring CAboutDlg::ExpandIntroduction(const std::wstring& text, const std::wstring& product,
                                           const std::wstring& app) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'#')
      out += product;
    else if (c == L'$')
      out += app;
    else
      out += c;
  }
  return out;
}

void CAboutDlg::InitWindow() {
  ::SetWindowText(m_hWnd, Str(L"STR_ABOUT").c_str());
  if (DuiLib::CControlUI* version = FindControl(L"version")) {
    version->SetText(FormatStringW(Str(L"STR_VERSION_FMT").c_str(),
                                   Utf8ToWide(ClientContext::GetInstance().clientVersion()).c_str()));
  }
  if (DuiLib::CControlUI* intro = FindControl(L"introduction")) {
    intro->SetText(ExpandIntroduction(std::wstring(intro->GetText()), Str(L"STR_PRODUCTNAME"), Str(L"STR_APPNAME")));
  }
  CenterWindow();
}

void CAboutDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.pSender == nullptr || msg.sType != DUI_MSGTYPE_CLICK) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"btnclose" || name == L"btnok") EndModal(1);
}
