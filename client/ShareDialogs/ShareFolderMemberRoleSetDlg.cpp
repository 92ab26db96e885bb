/*
 * Turns the inherited wizard into an editor for the roles of a folder's present members.
 * InitWindow relabels the buttons, then fills the rows from m_members at once or after a request.
 * That list stays unchanged while the user edits the rows, because Finish compares the two to work
 * out what to send. The opener reads the outcome through the end code, the failure flag and the
 * stored permissions.
 */
#include "ShareFolderMemberRoleSetDlg.h"
#include "ShownName.h"

#include "FormText.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "operations/ShareLinks.h"

using namespace DuiLib;

namespace {

using form_text::Str;

// The lookup takes the key's begin and end, hence the 8 for its length, and adds nothing to the
// value. An entry without a usable id gives 0.
uint64_t MemberId(const Json::Value& m) {
  const Json::Value* v = m.isObject() ? m.find("user_xid", "user_xid" + 8) : nullptr;
  return v != nullptr && v->isIntegral() && (v->isUInt64() || v->isInt64()) ? v->asUInt64() : 0;
}

std::wstring MemberName(const Json::Value& m) {
  const Json::Value* v = m.isObject() ? m.find("name", "name" + 4) : nullptr;
  return v != nullptr && v->isString() ? Utf8ToWide(v->asString()) : std::wstring();
}

// Gives -1 when the role is missing or is not an unsigned whole number, which keeps it apart from
// level 0.
int MemberLevel(const Json::Value& m) {
  const Json::Value* v = m.isObject() ? m.find("role", "role" + 4) : nullptr;
  return v != nullptr && v->isIntegral() && v->isUInt64() ? RoleMaskToLevel(v->asUInt64()) : -1;
}

}  // namespace

// The base is initialised before m_folderName, so it gets the name before the move empties the
// parameter.
ShareFolderMemberRoleSetDlg::ShareFolderMemberRoleSetDlg(uint64_t folderId, uint64_t parentFolderId,
                                                         std::wstring folderName)
    : CPublicRootFolderCreateWizardDlg(folderId, parentFolderId, folderName), m_folderName(std::move(folderName)) {}

void ShareFolderMemberRoleSetDlg::InitWindow() {
  // The base goes first so that the title and button texts set below replace its own.
  CPublicRootFolderCreateWizardDlg::InitWindow();
  ::SetWindowText(m_hWnd, Str(L"STR_SHARE_MEMBER_DLG_TITLE").c_str());
  if (CControlUI* title = FindControl(L"TitleName"))
    title->SetText(FormatStringW(Str(L"STR_SHARE_FOLDER_SET_DLG_TITLE_FMT").c_str(), ShownName(m_folderName).c_str()));
  if (m_btnPrev != nullptr) m_btnPrev->SetText(Str(L"STR_CANCEL"));
  if (m_btnNext != nullptr) {
    m_btnNext->SetText(Str(L"STR_OK"));
    // Nothing to confirm before the members are there.
    SetMainButtonEnabled(m_btnNext, !m_fetchMembers);
  }
  if (m_fetchMembers)
    FetchMembers();
  else
    AddCurrentMembers();
}

void ShareFolderMemberRoleSetDlg::FetchMembers() {
  struct Answer {
    ErrorNo code = Err_Error;
    Json::Value members;
  };
  // The request captures copies of the token and folder id and so does not touch the dialog from
  // off the window thread.
  const std::string token = m_session.token;
  const uint64_t folder = m_treeRootId;
  RunRequest<Answer>(
      [token, folder] {
        Answer a;
        ShareDirMemberInfo members;
        a.code = members.GetDirShareMemberListInfo(token, folder);
        if (a.code != Err_None)
          LogTools::LogPrintf("RunMemberRoleFlow: the folder's members: %d", static_cast<int>(a.code));
        a.members = members.m_memberList;
        return a;
      },
      [this](Answer& a) {
        // The flag is set before the dialog ends, since the opener needs it to tell this end from
        // a cancel with the same code.
        if (a.code != Err_None) {
          m_membersFailed = true;
          EndModal(2);
          return;
        }
        // Stored before the rows are built: they are made from this list, and Finish later
        // compares against it.
        m_members = std::move(a.members);
        AddCurrentMembers();
        SetMainButtonEnabled(m_btnNext, true);
      });
}

void ShareFolderMemberRoleSetDlg::AddCurrentMembers() {
  const Json::Value* own = nullptr;
  if (m_members.isArray() || m_members.isObject()) {
    for (const Json::Value& m : m_members) {
      // A session without a user id must match nobody, because MemberId also gives 0 for entries
      // it cannot read.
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
  // Without a list to take the row it is still owned here; deleting a null row does nothing.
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

// Clicks handled here return at once, so the wizard's own handling of the same buttons does not
// run as well.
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
      AddSelectedEntries(JoinRule::kMemberRole);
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
  // Below the company space's root the tree keeps the parent's members.
  RequestDeptTree(m_parentId != m_session.companyRoot ? m_parentId : 0);
}

void ShareFolderMemberRoleSetDlg::Finish() {
  // Computed before the modal loop is told to end, so the opener finds it ready. With no changes
  // it is an empty array, which the opener reports as NothingChanged.
  m_permissions = share::MemberRoleChanges(m_members, RowValues(), m_session.userXid);
  EndModal(1);
}
