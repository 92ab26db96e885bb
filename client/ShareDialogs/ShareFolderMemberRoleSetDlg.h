#pragma once
// The member role dialog: the public root folder wizard opened straight in
// its second step for a shared folder whose members a manager or owner
// changes. It lists the folder's current members (the user's own row last,
// which, like an owner's row, cannot be removed or changed), offers the
// organisation tree (restricted to the parent folder's members unless the
// parent is the company space's root) and, on "btn_step2_next" (result 1),
// keeps only the changes: changed and added members with their role masks,
// then removed ones with -1. "btnclose" and "btn_step2_prev" end with 2.
//
// The members come from the opener (SetMembers) or, with
// FetchMembersWhenShown, from a request the dialog sends once it shows; "OK"
// waits for them, and when they cannot be had the dialog ends by itself
// (MembersFetchFailed).
//
// Threads: the window thread, but for the requests, which are answered off
// it (RunRequest).
#include "PublicRootFolderCreateWizardDlg.h"

class ShareFolderMemberRoleSetDlg : public CPublicRootFolderCreateWizardDlg {
 public:
  ShareFolderMemberRoleSetDlg(uint64_t folderId, uint64_t parentFolderId, std::wstring folderName);

  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // The folder's members as the opener fetched them (an array, or an object
  // of member objects with "user_xid", "name" and "role").
  void SetMembers(const Json::Value& members) { m_members = members; }
  // The members come from the server once the window shows.
  void FetchMembersWhenShown() { m_fetchMembers = true; }
  // The members could not be had and the dialog ended by itself (result 2).
  bool MembersFetchFailed() const { return m_membersFailed; }
  // The changes after result 1 (a copy).
  Json::Value GetPermissions() const { return m_permissions; }

  void Finish() override;
  void LoadDeptTree() override;

 protected:
  bool ChecksInitialName() const override { return false; }

 private:
  void FetchMembers();
  // The current members as rows, the user's own last.
  void AddCurrentMembers();
  void AddCurrentMember(const std::wstring& name, int level, uint64_t id);

  bool m_fetchMembers = false;
  bool m_membersFailed = false;

  std::wstring m_folderName;
  Json::Value m_members{Json::arrayValue};
};
