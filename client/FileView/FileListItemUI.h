#pragma once
// One line of the list view ("filelistitem.xml", or "filelistitemMatched.xml"
// while the view shows search hits with passages): check box, icon, name
// (plain, or with the search hits in red), modification time, size, role,
// lock mark, and the subscribe (company folders) and version-history (files)
// buttons shown while the pointer is over the line.
//
// The view makes a line control only for the lines in view and shows a
// record in it (Show); as the view scrolls the same control shows other
// records. The rename box belongs to the control while it shows the record
// being renamed; the view keeps which record that is.
#include <memory>
#include <set>
#include <string>

#include "CairnInfo.h"
#include "SelectionRowUI.h"
#include "ui/UIlib.h"

class CFileListViewUI;

class CFileListItemUI : public CSelectionRowUI {
 public:
  explicit CFileListItemUI(CFileListViewUI* view) : m_view(view) {}
  DuiLib::LPCTSTR GetClass() const override { return L"FileListItemUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  bool Activate() override;

  // Finds the parts and routes their notifications; once, after building.
  void InitControls();
  // Shows `item` (search keywords empty outside a search).
  void Show(const CairnInfoPtr& item, const std::shared_ptr<const std::set<std::wstring>>& keywords);
  const CairnInfoPtr& Record() const { return m_item; }

  // Rename in place: the box over the name, its text selected up to the
  // extension. EndRename: accept (Enter, focus lost) or not (Esc).
  void BeginRename(const std::wstring& text);
  void EndRenameVisual();
  bool IsEditing() const { return m_editing; }
  std::wstring EditText() const;
  void SetEditText(const std::wstring& text);

  // The hover buttons ("subscribe" for company folders, "filehistory" for
  // files above preview level).
  void ShowHoverButtons(bool show);
  DuiLib::CControlUI* Part(const wchar_t* name) const;

 private:
  void ShowSelection() override { SyncCheck(); }
  bool OnEditNotify(void* param);
  void SyncCheck();
  bool OnPartNotify(void* param);
  void ShowNameLabels();

  CFileListViewUI* m_view;
  CairnInfoPtr m_item;
  std::shared_ptr<const std::set<std::wstring>> m_keywords;
  bool m_editing = false;
  bool m_searchHit = false;
  bool m_settingCheck = false;
  DuiLib::CControlUI* m_icon = nullptr;
  DuiLib::CControlUI* m_lock = nullptr;
  DuiLib::CEditUI* m_edit = nullptr;
  DuiLib::CLabelUI* m_name = nullptr;
  DuiLib::CLabelUI* m_nameSearch = nullptr;
  DuiLib::CLabelUI* m_firstMatch = nullptr;
  DuiLib::CControlUI* m_time = nullptr;
  DuiLib::CControlUI* m_size = nullptr;
  DuiLib::CButtonUI* m_subscribe = nullptr;
  DuiLib::CControlUI* m_role = nullptr;
  DuiLib::CButtonUI* m_history = nullptr;
  DuiLib::CCheckBoxUI* m_check = nullptr;
};
