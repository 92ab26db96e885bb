/*
 * Drives the edit box used for in-place renaming: it is set up hidden, shown over the name labels,
 * and its notifications are read as an accepted or cancelled rename.
 */
#include "FileViewRename.h"

#include "MessageBox.h"

using namespace DuiLib;

namespace fileview {

void InitRenameBox(CEditUI* edit, std::function<bool(void*)> onNotify) {
  if (edit == nullptr) return;
  edit->SetMaxChar(200);
  edit->SetVisible(false);
  edit->OnNotify += std::move(onNotify);
}

void ShowRenameBox(CEditUI* edit, CLabelUI* name, CLabelUI* nameSearch, const std::wstring& text, bool isFile) {
  if (name) name->SetVisible(false);
  if (nameSearch) nameSearch->SetVisible(false);
  edit->SetVisible(true);
  edit->SetText(text);
  edit->SetFocus();
  const size_t dot = text.rfind(L'.');
  // For "report.tar.gz" the last dot is at 10, so "report.tar" is selected and typing keeps ".gz".
  if (isFile && dot != std::wstring::npos && dot > 0)
    edit->SetSel(0, static_cast<LONG>(dot));
  else
    edit->SetSelAll();
}

std::optional<bool> RenameEndOf(void* notification, CEditUI* edit) {
  auto* msg = static_cast<TNotifyUI*>(notification);
  // A hidden box gives no answer, so a focus loss arriving after the rename has closed it does not
  // end it twice.
  if (edit == nullptr || !edit->IsVisible()) return std::nullopt;
  if (msg->sType == DUI_MSGTYPE_RETURN || msg->sType == DUI_MSGTYPE_KILLFOCUS) return true;
  if (msg->sType == DUI_MSGTYPE_ESC) return false;
  return std::nullopt;
}

void WarnNameExists(const std::function<void(const std::wstring&)>& warn, HWND owner) {
  const std::wstring text = UiText(L"STR_FILE_NAME_EXIST");
  if (warn)
    warn(text);
  else
    ShowMessageBox(text, owner, UiText(L"STR_APPNAME"), 48);
}

}  // namespace fileview
