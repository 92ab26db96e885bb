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
#include "FileItemUI.h"
#include "ui/UIlib.h"

class CFileListViewUI;

class CFileListItemUI : public CFileItemUI {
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
  void EndRenameVisual() override;

  // The hover buttons ("subscribe" for company folders, "filehistory" for
  // files above preview level).
  void ShowHoverButtons(bool show);

 private:
  void ShowSelection() override { SyncCheck(); }
  void OnRenameEnd(bool accept) override;
  void SyncCheck();
  bool OnPartNotify(void* param);
  void ShowNameLabels();

  CFileListViewUI* m_view;
  std::shared_ptr<const std::set<std::wstring>> m_keywords;
  bool m_searchHit = false;
  bool m_settingCheck = false;
  DuiLib::CControlUI* m_icon = nullptr;
  DuiLib::CControlUI* m_lock = nullptr;
  DuiLib::CLabelUI* m_firstMatch = nullptr;
  DuiLib::CControlUI* m_time = nullptr;
  DuiLib::CControlUI* m_size = nullptr;
  DuiLib::CButtonUI* m_subscribe = nullptr;
  DuiLib::CControlUI* m_role = nullptr;
  DuiLib::CButtonUI* m_history = nullptr;
  DuiLib::CCheckBoxUI* m_check = nullptr;
};
