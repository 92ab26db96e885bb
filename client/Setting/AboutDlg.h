#pragma once
// CAboutDlg: a small modal form with the product's name and version. The
// skin's "introduction" text may carry "#" for the product name and "$" for
// the application name.
//
// Modal result: 1 from either button.
#include <string>

#include "FormUI.h"

class CAboutDlg : public CFormUI {
 public:
  CAboutDlg() = default;

  DuiLib::CDuiString GetFormName() const override { return L"AboutDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"aboutdlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // Every "#" of `text` replaced by `product`, every "$" by `app`.
  static std::wstring ExpandIntroduction(const std::wstring& text, const std::wstring& product,
                                         const std::wstring& app);
};
