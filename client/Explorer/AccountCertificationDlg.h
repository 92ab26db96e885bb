#pragma once
// The notice an administrator sees when the cloud-console account he logged
// in with is not certified (the account service's answer 910001 to the
// controller's account check after the login): what is wrong, the console's
// address, a button that opens it in the desktop's browser, and OK.
//
// Modal results: 1 OK, 2 closed (close button, Escape, the window's close).
// Window thread only.
#include <string>

#include "FormUI.h"

class CAccountCertificationDlg : public CFormUI {
 public:
  // `consoleUrl`: the console's address (UTF-8), shown and opened.
  explicit CAccountCertificationDlg(std::string consoleUrl) : m_consoleUrl(std::move(consoleUrl)) {}

  DuiLib::CDuiString GetFormName() const override { return L"CAccountCertificationDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"AccountCertificationDlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  const std::string& ConsoleUrl() const { return m_consoleUrl; }

 private:
  std::string m_consoleUrl;
};
