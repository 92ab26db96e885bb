#pragma once
// The welcome page a newly set-up user sees once. As soon as it is set up it
// records that it was shown (common/"welcome_<domain>_<xid>" = "1"), so it is
// not shown again even if the program ends while it is open. It offers to add
// colleagues through the web client and ends its modal loop with 1 (closed)
// or 2 (next; also Escape and the close box).
#include <cstdint>
#include <string>

#include "FormUI.h"

class CWelcomePageDlg : public CFormUI {
 public:
  DuiLib::CDuiString GetFormName() const override { return L"CWelcomePageDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"WelcomePageDlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // The settings key of one user: "welcome_" + domain + "_" + xid.
  static std::wstring MakeWelcomeKey(const std::wstring& domainIdent, uint64_t xid);
  // The key of the session's user.
  static std::wstring CurrentWelcomeKey();
  // The controller command that opens the web client signed in.
  static constexpr WPARAM kOpenWebClientCommand = 1116;
};
