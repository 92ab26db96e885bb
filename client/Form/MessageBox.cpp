/*
 * Builds a skinned modal box and gives back the number of the button that ended it. The Show
 * functions fill in a CMessageBox and hand it to RunBox, which makes the window and runs the modal
 * loop. InitWindow puts the stored texts into the skin's controls, shows the buttons of the type
 * and lets FitSize grow the window to the text. A click comes back through Notify, where the
 * button's name becomes the result.
 */
#include "MessageBox.h"

using namespace DuiLib;

namespace {

// What InitWindow applies for one type. Empty button places are null and skipped; buttons that are
// not listed stay as the skin has them.
struct TypeLook {
  const wchar_t* buttons[3];
  const wchar_t* focus;
  const wchar_t* iconStyle;
};

// Buttons, default focus and icon style by the low four bits of the type.
const TypeLook* LookOfType(int type) {
  static const TypeLook kOk{{L"btnok", nullptr, nullptr}, L"btnok", L"STYLE_ICON_WARNING"};
  static const TypeLook kOkCancel{{L"btnok", L"btncancle", nullptr}, L"btnok", L"STYLE_ICON_QUESTION"};
  static const TypeLook kYesNoCancel{{L"btnyes", L"btnno", L"btncancle"}, L"btnyes", L"STYLE_ICON_QUESTION"};
  static const TypeLook kYesNo{{L"btnyes", L"btnno", nullptr}, L"btnyes", L"STYLE_ICON_QUESTION"};
  // The mask drops the icon bits: 33 is 0x21, which leaves 1, OK and Cancel.
  switch (type & 0x0F) {
    case 0:
      return &kOk;
    case 1:
      return &kOkCancel;
    case 3:
      return &kYesNoCancel;
    case 4:
      return &kYesNo;
    default:
      return nullptr;
  }
}

// Takes over the box. Callers set every option first, because InitWindow reads them once, and
// leave the pointer alone afterwards.
int RunBox(CMessageBox* box, HWND owner, const std::wstring& caption) {
  box->SetForceForeground(true);
  box->Create(owner, caption.c_str(), CFormUI::kModalStyle, WS_EX_APPWINDOW, 0, 0, 0, 0);
  if (box->GetHWND() == nullptr) {
    delete box;  // never had a window, so nothing else frees it
    return -1;
  }
  return box->ShowModal();
}

}  // namespace

CMessageBox::CMessageBox(const std::wstring& caption, int type) : CFormUI(true), m_caption(caption), m_type(type) {}

// The numbers are those of IDOK, IDCANCEL, IDYES and IDNO, so callers can compare as with the
// Win32 box.
int CMessageBox::ResultOfButton(const CDuiString& name) {
  if (name == L"btnok") return 1;
  if (name == L"btncancle") return 2;
  if (name == L"btnyes") return 6;
  if (name == L"btnno") return 7;
  return 0;
}

void CMessageBox::InitWindow() {
  // RunBox makes the window with WS_EX_APPWINDOW; without that style the box no longer forces a
  // taskbar button of its own.
  LONG_PTR ex = ::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE);
  ::SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW));

  m_btnOk = m_pm.FindControl(L"btnok");
  m_btnCancel = m_pm.FindControl(L"btncancle");
  m_btnYes = m_pm.FindControl(L"btnyes");
  m_btnNo = m_pm.FindControl(L"btnno");
  m_title = m_pm.FindControl(L"title");
  CControlUI* content = m_pm.FindControl(L"content");
  m_content = content != nullptr ? static_cast<CLabelUI*>(content->GetInterface(L"Label")) : nullptr;
  m_icon = m_pm.FindControl(L"MsgIcon");

  ::SetWindowText(m_hWnd, m_caption.c_str());
  if (m_title != nullptr) m_title->SetText(m_caption);
  if (m_content != nullptr) {
    m_content->SetShowHtml(m_showHtml);
    // Escaping is needed only where the label reads markup; in plain mode the escape codes
    // themselves would be shown.
    m_content->SetText(m_showHtml && !m_trustedMarkup ? EscapeHtmlText(m_text) : m_text);
  }
  // No type shows both OK and Yes, so one word can serve the two of them.
  if (!m_okText.empty()) {
    if (m_btnOk != nullptr) m_btnOk->SetText(m_okText);
    if (m_btnYes != nullptr) m_btnYes->SetText(m_okText);
  }
  if (!m_cancelText.empty()) {
    if (m_btnCancel != nullptr) m_btnCancel->SetText(m_cancelText);
    if (m_btnNo != nullptr) m_btnNo->SetText(m_cancelText);
  }
  if (const TypeLook* look = LookOfType(m_type)) {
    for (const wchar_t* name : look->buttons) {
      if (name == nullptr) continue;
      if (CControlUI* b = m_pm.FindControl(name)) b->SetVisible(true);
    }
    if (CControlUI* f = m_pm.FindControl(look->focus)) f->SetFocus();
    if (m_icon != nullptr) m_icon->ApplyStyle(look->iconStyle);
  }
  // Comes after the texts and the icon style, which it measures, and before centring, which needs
  // the final size.
  FitSize();
  CenterWindow();
  ::BringWindowToTop(m_hWnd);
}

// Makes the window as tall, and if need be as wide, as the text asks. It does nothing when the
// skin lacks the content layout or the label.
void CMessageBox::FitSize() {
  RECT wr{};
  ::GetWindowRect(m_hWnd, &wr);
  int width = wr.right - wr.left, height = wr.bottom - wr.top;
  auto* layout = static_cast<CContainerUI*>(
      m_pm.FindControl(L"contentLayout") ? m_pm.FindControl(L"contentLayout")->GetInterface(L"Container") : nullptr);
  // A control the skin does not have adds no height.
  auto fixedHeight = [&](const wchar_t* name) {
    CControlUI* c = m_pm.FindControl(name);
    return c != nullptr ? c->GetFixedHeight() : 0;
  };
  if (layout == nullptr || m_content == nullptr) return;
  RECT inset = layout->GetInset();
  int iconW = 0, iconH = 0, iconCy = 0;
  RECT iconPad{};
  if (m_icon != nullptr) {
    iconPad = m_icon->GetPadding();
    SIZE sz = m_icon->EstimateSize(SIZE{width, height});
    iconCy = sz.cy;
    // The gap the layout keeps after the icon is the icon's room too: the
    // text is measured at the width it will be drawn in.
    iconW = iconPad.left + sz.cx + layout->GetChildPadding();
    iconH = iconPad.top + sz.cy;
  }
  int available = width - inset.left - inset.right;
  // The text wraps in the room the icon leaves. With a width of 400, side insets of 10 and iconW
  // 60, available is 380 and the text is measured at 320. A result wider than that widens the
  // window through contentWidth.
  SIZE text = m_content->MeasureText(std::max(1, available - iconW));
  int contentWidth = std::max(available, static_cast<int>(text.cx) + iconW);
  int blockHeight = std::max(iconH, static_cast<int>(text.cy)) + 20;
  // The hidden icon's width becomes left padding, so the text keeps the width it was measured for.
  // This stands before the early return below, so it also works in a box that keeps its size.
  if (m_hideIcon == 1 && m_icon != nullptr) {
    m_icon->SetVisible(false);
    RECT pad = layout->GetPadding();
    pad.left = iconW;
    layout->SetPadding(pad);
  }
  int needed = blockHeight + fixedHeight(L"down_content_interval") + fixedHeight(L"up_content_interval") +
               fixedHeight(L"btnLayout") + inset.bottom + fixedHeight(L"titleLayout") + inset.top + 5;
  if (needed <= height) return;  // never smaller than the skin
  if (m_icon != nullptr && text.cy > iconH) {
    RECT pad = m_icon->GetPadding();
    // With blockHeight 110, iconCy 40 and two intervals of 10, the padding is (110 - 40 + 20) / 2
    // - 20 = 25.
    pad.top = (blockHeight - iconCy + fixedHeight(L"up_content_interval") + fixedHeight(L"down_content_interval")) / 2 -
              iconCy / 2;
    m_icon->SetPadding(pad);
  }
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, contentWidth + inset.left + inset.right, needed,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMessageBox::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || msg.pSender == nullptr) return;
  const CDuiString& name = msg.pSender->GetName();
  if (name == L"btnclose") {
    Close();
    return;
  }
  int result = ResultOfButton(name);
  // Clicks on controls that are no result button end here and leave the box open.
  if (result == 0) return;
  // Only a modal loop has a caller waiting for the number. Otherwise the close is posted, so the
  // click is finished before the window goes.
  if (IsModal())
    EndModal(result);
  else
    ::PostMessage(m_hWnd, WM_CLOSE, 0, 0);
}

int ShowMessageBox(const std::wstring& text, HWND owner, const std::wstring& caption, int type) {
  auto* box = new CMessageBox(caption, type);
  box->SetText(text);
  box->SetShowHtml(true);
  if (CFormUI* modal = CFormUI::FindModalForm(); modal != nullptr && modal->GetHWND() != nullptr)
    owner = modal->GetHWND();
  return RunBox(box, owner, caption);
}

namespace {

int ShowBoxEx(const std::wstring& text, bool trustedMarkup, HWND owner, const std::wstring& caption,
              const std::wstring& okText, const std::wstring& cancelText, int type, int hideIcon) {
  auto* box = new CMessageBox(caption, type);
  box->SetText(text);
  box->SetShowHtml(true);
  box->SetTrustedMarkup(trustedMarkup);
  box->SetButtonTexts(okText, cancelText);
  box->SetHideIcon(hideIcon);
  return RunBox(box, owner, caption);
}

}  // namespace

int ShowMessageBoxEx(const std::wstring& text, HWND owner, const std::wstring& caption, const std::wstring& okText,
                     const std::wstring& cancelText, int type, int hideIcon) {
  return ShowBoxEx(text, false, owner, caption, okText, cancelText, type, hideIcon);
}

int ShowMarkupMessageBoxEx(const std::wstring& markup, HWND owner, const std::wstring& caption,
                           const std::wstring& okText, const std::wstring& cancelText, int type, int hideIcon) {
  return ShowBoxEx(markup, true, owner, caption, okText, cancelText, type, hideIcon);
}
