#pragma once
// The program's one message box: a skinned modal form whose buttons and icon
// follow a type code as the Win32 box's do.
//
// Types (only the low four bits count; icon bits such as 48 or 32 are
// ignored): 0 OK (warning icon), 1 OK and Cancel, 3 Yes, No and Cancel,
// 4 Yes and No (question icon); any other shows no button, and only the close
// button or Escape ends it.
// Results: OK 1, Cancel 2, Yes 6, No 7; close button, Escape and the window's
// close 2; -1 when the window cannot be made.
//
// The text is shown through the label markup; it is escaped first, so names
// from the server inside it show as typed and cannot add links or styles.
// Only ShowMarkupMessageBoxEx takes a text as markup: its caller builds it
// from the program's own strings and escapes every outside piece itself.
#include <string>

#include "FormUI.h"

class CMessageBox : public CFormUI {
 public:
  CMessageBox(const std::wstring& caption, int type);

  DuiLib::CDuiString GetFormName() const override { return L"MessageBox"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"messagebox.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  void SetText(const std::wstring& text) { m_text = text; }
  void SetButtonTexts(const std::wstring& okText, const std::wstring& cancelText) {
    m_okText = okText;
    m_cancelText = cancelText;
  }
  void SetShowHtml(bool b) { m_showHtml = b; }
  // The text is markup that the caller vouches for: shown without escaping.
  void SetTrustedMarkup(bool b) { m_trustedMarkup = b; }
  void SetHideIcon(int hide) { m_hideIcon = hide; }

  // Result of a click on a named button (0 for a name of no result).
  static int ResultOfButton(const DuiLib::CDuiString& name);

 private:
  void FitSize();

  std::wstring m_caption;
  std::wstring m_text;
  std::wstring m_okText;
  std::wstring m_cancelText;
  bool m_showHtml = false;
  bool m_trustedMarkup = false;
  int m_type = 0;
  int m_hideIcon = 0;
  DuiLib::CControlUI* m_btnOk = nullptr;
  DuiLib::CControlUI* m_btnCancel = nullptr;
  DuiLib::CControlUI* m_btnYes = nullptr;
  DuiLib::CControlUI* m_btnNo = nullptr;
  DuiLib::CControlUI* m_title = nullptr;
  DuiLib::CLabelUI* m_content = nullptr;
  DuiLib::CControlUI* m_icon = nullptr;
};

// Shows a box owned by `owner`, or by the newest modal form when one is open.
int ShowMessageBox(const std::wstring& text, HWND owner, const std::wstring& caption, int type);
// The same with own button words (empty: the skin's) and the icon hidden when
// hideIcon is 1; the owner is used as given.
int ShowMessageBoxEx(const std::wstring& text, HWND owner, const std::wstring& caption, const std::wstring& okText,
                     const std::wstring& cancelText, int type, int hideIcon);
// ShowMessageBoxEx for a text that is already markup (colours, line
// blocks): it is not escaped. Every piece of it that comes from outside the
// program must have been escaped by the caller (DuiLib::EscapeHtmlText).
int ShowMarkupMessageBoxEx(const std::wstring& markup, HWND owner, const std::wstring& caption,
                           const std::wstring& okText, const std::wstring& cancelText, int type, int hideIcon);
