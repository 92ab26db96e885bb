#pragma once
// What a line of the list view and a tile of the icon view share: the record
// shown, the name label (and its twin with the search hits) and the rename
// box over them. Window thread only.
#include <string>

#include "CairnInfo.h"
#include "SelectionRowUI.h"
#include "ui/UIlib.h"

class CFileItemUI : public CSelectionRowUI {
 public:
  const CairnInfoPtr& Record() const { return m_item; }

  // Rename in place: the box over the name, its text selected up to the
  // extension. EndRenameVisual: the box goes and the name shows again.
  void BeginRename(const std::wstring& text);
  virtual void EndRenameVisual() = 0;
  bool IsEditing() const { return m_editing; }
  std::wstring EditText() const;
  void SetEditText(const std::wstring& text);
  // A part of the item's skin by name; null while it is in no manager.
  DuiLib::CControlUI* Part(const wchar_t* name) const;

 protected:
  // Finds the name labels and the rename box ("nameEdit") and listens to the
  // box; once, after building.
  void FindNameParts(const wchar_t* name, const wchar_t* nameSearch);
  // The box was accepted (Enter, focus lost) or not (Esc) while renaming.
  virtual void OnRenameEnd(bool accept) = 0;

  CairnInfoPtr m_item;
  bool m_editing = false;
  DuiLib::CEditUI* m_edit = nullptr;
  DuiLib::CLabelUI* m_name = nullptr;
  DuiLib::CLabelUI* m_nameSearch = nullptr;

 private:
  bool OnEditNotify(void* param);
};
