#include "ShareFolderMemberRoleSetDlg.h"
#include "ShownName.h"

#include "LogTools.h"
#include "StringHelper.h"
#include "operations/ShareLinks.h"

using namespace DuiLib;

namespace {

std::wstring Str(const wchar_t* id) { return std::wstring(CStringResourceUI::GetString(id)); }

uint64_t MemberId(const Json::Value& m) {
  const Json::Value* v = m.isObject() ? m.find("user_xid", "user_xid" + 8) : nullptr;
  return v != nullptr && v->isIntegral() && (v->isUInt64() || v->isInt64()) ? v->asUInt64() : 0;
}

std::wstring MemberName(const Json::Value& m) {
  const Json::Value* v = m.isObject() ? m.find("name", "name" + 4) : nullptr;
  return v != nullptr && v->isString() ? Utf8ToWide(v->asString()) : std::wstring();
}

int MemberLevel(const Json::Value& m) {
  const Json::Value* v = m.isObject() ? m.find("role", "role" + 4) : nullptr;
  return v != nullptr && v->isIntegral() && v->isUInt64() ? RoleMaskToLevel(v->asUInt64()) : -1;
}

}  // namespace

ShareFolderMemberRoleSetDlg::ShareFolderMemberRoleSetDlg(uint64_t folderId, uint64_t parentFolderId,
                                                         std::wstring folderName)
    : CPublicRootFolderCreateWizardDlg(folderId, parentFolderId, folderName), m_folderName(std::move(folderName)) {}

void ShareFolderMemberRoleSetDlg::InitWindow() {
  CPublicRootFolderCreateWizardDlg::InitWindow();
  ::SetWindowText(m_hWnd, Str(L"STR_SHARE_MEMBER_DLG_TITLE").c_str());
  if (CControlUI* title = FindControl(L"TitleName"))
    title->SetText(FormatStringW(Str(L"STR_SHARE_FOLDER_SET_DLG_TITLE_FMT").c_str(), ShownName(m_folderName).c_str()));
  if (m_btnPrev != nullptr) m_btnPrev->SetText(Str(L"STR_CANCEL"));
  if (m_btnNext != nullptr) {
    m_btnNext->SetText(Str(L"STR_OK"));
    SetMainButtonEnabled(m_btnNext, true);
  }
  const Json::Value* own = nullptr;
  if (m_members.isArray() || m_members.isObject()) {
    for (const Json::Value& m : m_members) {
      if (MemberId(m) == m_session.userXid && m_session.userXid != 0) {
        own = &m;  // the user's own row goes last
        continue;
      }
      AddCurrentMember(MemberName(m), MemberLevel(m), MemberId(m));
    }
  }
  if (own != nullptr) AddCurrentMember(MemberName(*own), MemberLevel(*own), MemberId(*own));
}

void ShareFolderMemberRoleSetDlg::AddCurrentMember(const std::wstring& name, int level, uint64_t id) {
  CSelectDeptListItemUI* row = BuildRow();
  if (row == nullptr || m_chosenList == nullptr) {
    delete row;
    return;
  }
  m_chosenList->Add(row);
  row->DoInit();
  if (row->RemoveButton() != nullptr && row->RoleLabel() != nullptr) row->ShowRoleChoice();
  row->SetMemberName(name);
  row->SetLevel(level, true);
  row->SetId(id);
  m_chosen.insert(id);
  if ((id == m_session.userXid && m_session.userXid != 0) || level == share::kOwnerLevel) row->Lock();
}

void ShareFolderMemberRoleSetDlg::Notify(TNotifyUI& msg) {
  if (msg.pSender != nullptr && msg.sType == DUI_MSGTYPE_CLICK) {
    const CDuiString& name = msg.pSender->GetName();
    if (name == L"btnclose" || name == L"btn_step2_prev") {
      EndModal(2);
      return;
    }
    if (name == L"btn_step2_next") {
      Finish();
      return;
    }
    if (name == L"btn_deptselect") {
      AddSelectedEntries();
      return;
    }
  }
  CPublicRootFolderCreateWizardDlg::Notify(msg);
}

void ShareFolderMemberRoleSetDlg::LoadDeptTree() {
  if (m_parentId == 0) {
    CPublicRootFolderCreateWizardDlg::LoadDeptTree();
    return;
  }
  if (!m_forest.Empty()) return;
  const bool restricted = m_parentId != m_session.companyRoot;
  std::set<uint64_t> keep;
  if (restricted) {
    ShareDirMemberInfo parent;
    ++m_parentRequests;
    const ErrorNo code = parent.GetDirShareMemberListInfo(m_session.token, m_parentId);
    if (code != Err_None) {
      LogTools::LogPrintf("ShareFolderMemberRoleSetDlg::LoadDeptTree: the parent's members: %d", static_cast<int>(code));
      Box(Str(L"STR_SHARE_PARENT_MEMBERS_FAILED"), 0x40);
      return;
    }
    if (parent.m_memberList.isArray() || parent.m_memberList.isObject())
      for (const Json::Value& m : parent.m_memberList) m_parentMembers.push_back(MemberId(m));
    keep.insert(m_parentMembers.begin(), m_parentMembers.end());
  }
  FetchDeptForest(m_treeRootId);
  ShowDeptTree(restricted ? m_forest.PrunedRoots(keep) : m_forest.Roots(), restricted);
}

void ShareFolderMemberRoleSetDlg::AddSelectedEntries() {
  if (m_chosenList == nullptr) return;
  for (const ZenloDeptElementInfo* e : SelectedElements()) {
    if (m_chosen.count(e->xid) != 0) continue;
    CSelectDeptListItemUI* row = BuildRow();
    if (row == nullptr) continue;
    // Just before the last row, which is usually the user's own; an empty
    // list takes it as its first row.
    const int count = m_chosenList->GetCount();
    if (count > 0)
      m_chosenList->AddAt(row, count - 1);
    else
      m_chosenList->Add(row);
    row->DoInit();
    row->ShowRoleChoice();
    row->SetMemberName(Utf8ToWide(e->name));
    row->SetLevel(share::kDefaultLevel, true);
    row->SetId(e->xid);
      m_chosen.insert(e->xid);
  }
  m_chosenList->Invalidate();
}

void ShareFolderMemberRoleSetDlg::Finish() {
  m_permissions = share::MemberRoleChanges(m_members, RowValues(), m_session.userXid);
  EndModal(1);
}
