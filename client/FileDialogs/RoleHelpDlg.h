#pragma once
// The role help: one row per role a member of a shared folder can have, one
// column per right, each right the role grants drawn in the enabled style
// ("STYLE_ROEL_ENABLE" of the skin). It stays open beside the dialog that
// asked for it as an ordinary window: at most one exists, its close button
// only hides it, and ShowRoleHelp shows the same window again.
//
// The role levels that the sharing dialogs use, the level a mask stands for
// and back, are RoleMaskToLevel (StringHelper.h) and RoleLevelToMask
// (CairnInfo.h); this file holds the rights each role shows.
//
// Window thread only.
#include <array>

#include "FileDialogBase.h"

// One right of the help's columns, in the columns' order.
enum RoleRight : int {
  ROLE_RIGHT_PREVIEW,
  ROLE_RIGHT_UPLOAD,
  ROLE_RIGHT_DOWNLOAD,
  ROLE_RIGHT_RENAME,
  ROLE_RIGHT_COPY,
  ROLE_RIGHT_MOVE,
  ROLE_RIGHT_PUBLINK,
  ROLE_RIGHT_LOCK,
  ROLE_RIGHT_DELETE,
  ROLE_RIGHT_RESTORE,
  ROLE_RIGHT_POWER_MGR,
  ROLE_RIGHT_NEW_FOLDER,
  ROLE_RIGHT_SUB_FOLDER,
  ROLE_RIGHT_COUNT
};

// One row of the help: the role's name (string id) and the rights it grants.
struct RoleHelpRow {
  const wchar_t* nameId;
  std::array<bool, ROLE_RIGHT_COUNT> rights;
};

// The six rows, top to bottom: hidden, viewer, editor, operator, manager,
// owner (the preview-only role has no row).
const std::array<RoleHelpRow, 6>& RoleHelpRows();
// The cell control names of the rights, in RoleRight order.
const std::array<const wchar_t*, ROLE_RIGHT_COUNT>& RoleRightCellNames();

// One row: the role's text and thirteen right cells, laid out to the list's
// columns.
class CRoleListItemUI : public DuiLib::CListContainerElementUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"RoleListItem"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  // Finds the role text and the cells (once).
  void DoInit() override;

  DuiLib::CControlUI* RoleText() const { return m_roleText; }
  DuiLib::CControlUI* Cell(int right) const {
    return right >= 0 && right < ROLE_RIGHT_COUNT ? m_cells[right] : nullptr;
  }

 private:
  DuiLib::CControlUI* m_roleText = nullptr;
  std::array<DuiLib::CControlUI*, ROLE_RIGHT_COUNT> m_cells{};
};

class RoleHelpDlg : public CFileDialogBase, public DuiLib::IDialogBuilderCallback {
 public:
  RoleHelpDlg() = default;

  DuiLib::CDuiString GetFormName() const override { return L"RoleHelpDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"RoleHelpDlg.xml"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // The rows shown (for tests and the opener).
  DuiLib::CListUI* List() const { return m_list; }
  // Whether a cell shows its right as granted.
  static bool IsCellEnabled(DuiLib::CControlUI* cell);

 private:
  DuiLib::CListUI* m_list = nullptr;
};

// Shows the role help: the open one, or a new one owned by the window that
// is active now (created hidden, without its shadow); then centred over its
// owner and brought to the front. Does not wait; returns the dialog (null
// when its window cannot be made).
RoleHelpDlg* ShowRoleHelp();
