#pragma once
// The shared-folder member list: read-only, who shares a folder of the
// company space, each member's name, kind (member, department, other) and
// role. The file window opens it for a folder on which the user's role is
// below manager, and the dialog fetches the members itself once it shows
// (ShareMemberFetch, answer's "data" as JSON), off the window thread, with
// "STR_FD_LOADING" beside the list meanwhile; when the request fails or the
// answer is no JSON the dialog ends by itself. The "openRoleHelp" link shows
// the role help beside it.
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
  // The members come from the server once the window shows.
  void FetchMembersWhenShown() { m_fetch = true; }
  // The fetch failed and the dialog ended by itself.
  bool FetchFailed() const { return m_fetchFailed; }

  // The three column texts of one member object.
  struct Row {
    std::wstring name;
    std::wstring kind;
    std::wstring role;
  };
  static Row RowOf(const Json::Value& member);

 protected:
  void OnBusyChanged(bool busy) override;

 private:
  void FillList();
  void FetchMembers();

  CairnInfoPtr m_item;
  Json::Value m_members;
  bool m_fetch = false;
  bool m_fetchFailed = false;
  DuiLib::CListUI* m_list = nullptr;
};

// Runs the member list for `folder`, in the foreground, modal without an
// owner; it fetches the members itself. A failed request or an answer that
// is no JSON is logged and the list ends at once; false then.
bool ShowFolderMemberList(const CairnInfoPtr& folder);
