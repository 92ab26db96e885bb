#pragma once
// The shared-folder member list: read-only, who shares a folder of the
// company space, each member's name, kind (member, department, other) and
// role. The file window fetches the members (ShareMemberFetch, answer's
// "data" as JSON) and opens this for a folder on which the user's role is
// below manager; the "openRoleHelp" link shows the role help beside it.
//
// Modal result: always 2 (close). Window thread only.
#include <json/value.h>

#include <string>

#include "FileDialogBase.h"

class CFolderShareListViewDlg : public CFileDialogBase {
 public:
  CFolderShareListViewDlg() = default;

  DuiLib::CDuiString GetFormName() const override { return L"FolderShareListViewDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"foldersharelist.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // The folder (the file list's own record; the dialog marks it a folder).
  void SetItem(const CairnInfoPtr& item) { m_item = item; }
  // The members: an array (or an object) of {"name", "xtype", "role"}.
  void SetMembers(const Json::Value& members) { m_members = members; }

  // The three column texts of one member object.
  struct Row {
    std::wstring name;
    std::wstring kind;
    std::wstring role;
  };
  static Row RowOf(const Json::Value& member);

 private:
  void FillList();

  CairnInfoPtr m_item;
  Json::Value m_members;
  DuiLib::CListUI* m_list = nullptr;
};

// Fetches the members of `folder` (ShareMemberFetch) and runs the member
// list for it, in the foreground, modal without an owner. A failed request
// or an answer that is no JSON is logged and nothing is shown; false then.
bool ShowFolderMemberList(const CairnInfoPtr& folder);
