/*
 * Handles the name labels and the rename box for items of the file views. FindNameParts must run
 * before a rename, since BeginRename does nothing without the box. From then on m_editing decides
 * whether box notices count, and the derived class ends the rename through OnRenameEnd.
 */
#include "FileItemUI.h"

#include "FileViewRename.h"

using namespace DuiLib;

CControlUI* CFileItemUI::Part(const wchar_t* name) const {
  CPaintManagerUI* pm = GetManager();
  return pm != nullptr ? pm->FindSubControlByName(const_cast<CFileItemUI*>(this), name) : nullptr;
}

void CFileItemUI::FindNameParts(const wchar_t* name, const wchar_t* nameSearch) {
  // GetInterface gives null for a control of another class, so a wrongly typed skin part is
  // treated like a missing one.
  if (auto* c = Part(name)) m_name = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
  if (auto* c = Part(nameSearch)) m_nameSearch = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
  if (auto* c = Part(L"nameEdit")) m_edit = static_cast<CEditUI*>(c->GetInterface(L"Edit"));
  fileview::InitRenameBox(m_edit, [this](void* p) { return OnEditNotify(p); });
}

bool CFileItemUI::OnEditNotify(void* param) {
  // The box can send notices when no rename is running, and those must not end one.
  if (!m_editing) return true;
  if (const std::optional<bool> accept = fileview::RenameEndOf(param, m_edit)) OnRenameEnd(*accept);
  return true;
}

void CFileItemUI::BeginRename(const std::wstring& text) {
  if (m_edit == nullptr) return;
  m_editing = true;
  // The last argument is true only for a record that is not a folder; without a record it is
  // false.
  fileview::ShowRenameBox(m_edit, m_name, m_nameSearch, text, m_item && m_item->is_folder != 1);
}

std::wstring CFileItemUI::EditText() const { return m_edit ? std::wstring(m_edit->GetText()) : std::wstring(); }

void CFileItemUI::SetEditText(const std::wstring& text) {
  if (m_edit) m_edit->SetText(text);
}
