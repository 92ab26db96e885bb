/*
 * Shows the members of a shared folder in a modal, read-only list. ShowFolderMemberList sets the
 * folder and the fetch flag before DoModal, because InitWindow reads both to choose between asking
 * the server and drawing members it already holds. A fetched answer comes back through the
 * RunRequest callback into m_members, and FillList turns each entry into a row by way of RowOf. A
 * failed fetch sets a flag and ends the modal loop, and the opener reads that flag afterwards.
 */
#include "FolderShareListViewDlg.h"

#include <json/json.h>

#include "FileViewSession.h"
#include "JsonArgs.h"
#include "LogTools.h"
#include "RoleHelpDlg.h"
#include "RpcEnvelope.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "operations/ShareLinks.h"

// Works without a dialog, so it can be called on a bare JSON object. An xtype of 0 or 1 has its
// own column text and any other number gets the default one: xtype 1 with role -1 gives the DESC_1
// text and the role text of level -1.
CFolderShareListViewDlg::Row CFolderShareListViewDlg::RowOf(const Json::Value& member) {
  Row row;
  row.name = L"      " + Utf8ToWide(json_args::lenient::Text(member, "name"));
  const int64_t kind = json_args::lenient::Int64(member, "xtype");
  row.kind = filedlg::Str(kind == 0   ? L"STR_SHARE_FOLDER_COLUM_DESC_0"
                          : kind == 1 ? L"STR_SHARE_FOLDER_COLUM_DESC_1"
                                      : L"STR_SHARE_FOLDER_COLUM_DESC_DEFAULT");
  // A negative mask is no mask of any level.
  const bool negative = json_args::lenient::Int64(member, "role") < 0;
  // The sign is checked on a signed read first, so a role of -1 becomes level -1 here and never
  // reaches RoleMaskToLevel as an unsigned number.
  const int level = negative ? -1 : RoleMaskToLevel(json_args::lenient::UInt64(member, "role"));
  row.role = filedlg::Str(filedlg::MemberRoleTextId(level));
  return row;
}

void CFolderShareListViewDlg::InitWindow() {
  if (m_item) m_item->is_folder = 1;  // shown as the folder it is
  InitWindowTitle(L"STR_SHARE_FOLDER_SET_DLG_TITLE", m_item.get(), L"ICON_SMALL");
  m_list = FindControl<DuiLib::CListUI>(L"folder_share_list");
  // With a fetch pending the window opens with an empty list, and FillList runs later from the
  // callback. m_list must be found before either branch, since FillList gives up without it.
  if (m_fetch && m_item)
    FetchMembers();
  else
    FillList();
  CenterWindow();
}

void CFolderShareListViewDlg::OnBusyChanged(bool busy) {
  if (DuiLib::CControlUI* state = FindControl(L"state_text"))
    state->SetText(busy ? filedlg::Str(L"STR_FD_LOADING") : std::wstring());
}

void CFolderShareListViewDlg::FetchMembers() {
  struct Answer {
    bool ok = false;
    Json::Value members;
  };
  const uint64_t xid = m_item->xid;
  const std::string token = CurrentFileViewSession().token;
  // The first lambda does the request on its own copies of the id and token and never touches the
  // dialog; only the second one uses `this`.
  RunRequest<Answer>(
      [xid, token] {
        Answer a;
        ShareMemberFetch fetch;
        if (fetch.GetDirShareRoleListInfo(xid, token) != Err_None) {
          LogTools::LogPrintf("failed to get folder share member");
        } else if (!rpc_envelope::ReadStrict(fetch.m_roleListText, a.members)) {
          // The body goes through secret::BodyForLog first, so the raw answer is not what gets
          // logged. Both failure branches leave ok false.
          LogTools::LogPrintf("failed to parse json to share member: %s",
                              secret::BodyForLog(fetch.m_roleListText).c_str());
        } else {
          a.ok = true;
        }
        return a;
      },
      [this](Answer& a) {
        if (!a.ok) {
          // Nothing to show: the list goes as it came.
          m_fetchFailed = true;
          // m_fetchFailed has to be set by now, because ShowFolderMemberList reads it once DoModal
          // returns.
          EndModal(2);
          return;
        }
        m_members = std::move(a.members);
        FillList();
      });
}

void CFolderShareListViewDlg::FillList() {
  if (m_list == nullptr) return;
  // Null, a plain value or an empty container adds no rows. For an object the loop below visits
  // its values and ignores the keys.
  if ((!m_members.isArray() && !m_members.isObject()) || m_members.empty()) return;
  DuiLib::TListInfoUI* info = m_list->GetListInfo();
  info->dwTextColor = 0xFF6B645E;
  info->dwHotTextColor = 0xFF6B645E;
  // The line picture runs along the bottom of each row, as a separator.
  info->sBkImage = L"file='image_new/msg/border_line.png' dest='0,39,4000,40'";
  for (const Json::Value& member : m_members) {
    const Row row = RowOf(member);
    auto* line = new DuiLib::CListTextElementUI();
    line->SetFixedHeight(40);
    // The line joins the list before its texts are set, because a text element looks up its
    // columns through the list that owns it. Its height of 40 matches the separator above, which
    // fills the strip from 39 to 40.
    m_list->Add(line);
    line->SetText(0, row.name);
    line->SetText(1, row.kind);
    line->SetText(2, row.role);
  }
}

void CFolderShareListViewDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.pSender == nullptr || msg.sType != DUI_MSGTYPE_CLICK) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"btnclose")
    EndModal(2);
  else if (name == L"openRoleHelp")
    ShowRoleHelp();
}

bool ShowFolderMemberList(const CairnInfoPtr& folder) {
  if (!folder) return false;
  auto* dlg = new CFolderShareListViewDlg();
  dlg->SetItem(folder);
  dlg->FetchMembersWhenShown();
  dlg->SetForceForeground(true);
  // A negative result is the one case in which this function deletes the dialog itself.
  if (dlg->DoModal(nullptr, filedlg::Str(L"STR_SHARE_FOLDER_SET_DLG_TITLE").c_str()) < 0) {
    delete dlg;
    return false;
  }
  // The form lives until its window goes, after the modal loop has ended.
  return !dlg->FetchFailed();
}
