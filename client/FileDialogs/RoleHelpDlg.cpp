/*
 * Builds a window with one row per role and marks the rights that role grants. The rights table,
 * the cell names and the RoleRight values share one order, and a single index ties them together
 * when InitWindow fills the rows. The dialog is also the builder's callback, which is how the row
 * markup yields CRoleListItemUI objects. Closing only hides the window, so ShowRoleHelp can find
 * it by form name and show it again without rebuilding the rows.
 */
#include "RoleHelpDlg.h"

#include "LogTools.h"

namespace {

constexpr const wchar_t* kEnabledStyle = L"STYLE_ROEL_ENABLE";
// Set on a cell the enabled style was applied to; the style itself only
// changes how it looks.
constexpr const wchar_t* kEnabledMark = L"granted";

}  // namespace

// Each row is read by RoleRight index, so a new right needs its column here, its enum value and
// its cell name at the same position. The viewer row, for example, is true at 0, 2, 6 and 12:
// preview, download, publink and sub folder. The operator row lacks only index 10, power
// management, and the manager and owner rows are equal.
const std::array<RoleHelpRow, 6>& RoleHelpRows() {
  //                 preview upload download rename copy  move  publink lock  delete restore power new_f sub_f
  static const std::array<RoleHelpRow, 6> kRows = {{
      {L"STR_POWER_HIDE", {false, false, false, false, false, false, false, false, false, false, false, false, false}},
      {L"STR_POWER_VIEWER", {true, false, true, false, false, false, true, false, false, false, false, false, true}},
      {L"STR_POWER_EDITOR", {true, true, true, true, true, true, true, true, false, false, false, true, true}},
      {L"STR_POWER_OPERATOR", {true, true, true, true, true, true, true, true, true, true, false, true, true}},
      {L"STR_POWER_MANAGER", {true, true, true, true, true, true, true, true, true, true, true, true, true}},
      {L"STR_POWER_OWNER", {true, true, true, true, true, true, true, true, true, true, true, true, true}},
  }};
  return kRows;
}

// Position is the only link to RoleRight. A name left out would still compile, shift the later
// ones and leave a null pointer at the end.
const std::array<const wchar_t*, ROLE_RIGHT_COUNT>& RoleRightCellNames() {
  static const std::array<const wchar_t*, ROLE_RIGHT_COUNT> kNames = {
      L"preview_ctrl",   L"upload_ctrl",     L"download_ctrl",  L"rename_ctrl", L"copy_ctrl",
      L"move_ctrl",      L"publink_ctrl",    L"lock_ctrl",      L"delete_ctrl", L"restore_ctrl",
      L"power_mgr_ctrl", L"new_folder_ctrl", L"sub_folder_ctrl"};
  return kNames;
}

// The result travels as void*, so the caller must cast it to exactly the type returned here. The
// list interface needs the explicit cast because that base may lie at another address than the
// object itself.
void* CRoleListItemUI::GetInterface(const DuiLib::CDuiString& name) {
  if (name == L"ListItem") return static_cast<DuiLib::IListItemUI*>(this);
  if (name == L"RoleListItem") return this;
  return CListContainerElementUI::GetInterface(name);
}

void CRoleListItemUI::DoInit() {
  m_roleText = FindSubControl(L"role_text_ctrl");
  // A cell the skin lacks stays null, and InitWindow skips it.
  for (int i = 0; i < ROLE_RIGHT_COUNT; ++i) m_cells[i] = FindSubControl(RoleRightCellNames()[i]);
}

DuiLib::CControlUI* RoleHelpDlg::CreateControl(DuiLib::LPCTSTR pstrClass) {
  // The markup class is "RoleDetailItem", while the finished row answers to "RoleListItem" in
  // GetInterface; the two names are not interchangeable.
  if (std::wstring(pstrClass) == L"RoleDetailItem") return new CRoleListItemUI();
  return nullptr;
}

bool RoleHelpDlg::IsCellEnabled(DuiLib::CControlUI* cell) {
  // Tests the mark that InitWindow sets, since the style leaves nothing that could be asked for
  // later.
  return cell != nullptr && cell->GetUserData() == kEnabledMark;
}

void RoleHelpDlg::InitWindow() {
  InstallKeyFilter();
  CenterWindow();
  ::SetWindowText(m_hWnd, filedlg::Str(L"STR_POWER_DETAIL").c_str());
  m_list = FindControl<DuiLib::CListUI>(L"role_detail_list");
  if (m_list == nullptr) return;
  DuiLib::CDialogBuilder builder;
  for (const RoleHelpRow& role : RoleHelpRows()) {
    // The first pass loads the XML file; later passes create further rows from the markup already
    // loaded.
    DuiLib::CControlUI* built =
        builder.IsLoaded() ? builder.Create(this, &m_pm) : builder.Create(L"roledetaillistitem.xml", L"", this, &m_pm);
    auto* row = built ? static_cast<CRoleListItemUI*>(built->GetInterface(L"RoleListItem")) : nullptr;
    if (row == nullptr) {
      // Not a row of ours (or no row at all): skipped.
      LogTools::LogPrintf("RoleHelpDlg: a role row cannot be built");
      delete built;
      continue;
    }
    // Init leads to DoInit, which finds the text and the cells. Before it, RoleText and Cell
    // return null and the row would stay blank.
    row->Init();
    row->SetPadding(RECT{1, -1, 1, 0});
    if (row->RoleText()) row->RoleText()->SetText(filedlg::Str(role.nameId));
    m_list->Add(row);
    for (int i = 0; i < ROLE_RIGHT_COUNT; ++i) {
      DuiLib::CControlUI* cell = row->Cell(i);
      // A right that is not granted keeps the look the skin gives the cell.
      if (!role.rights[i] || cell == nullptr) continue;
      cell->ApplyStyle(kEnabledStyle);
      cell->SetUserData(kEnabledMark);
    }
  }
}

void RoleHelpDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.pSender == nullptr || msg.sType != DUI_MSGTYPE_CLICK) return;
  if (msg.pSender->GetName() == L"btnclose") {
    // The shadow is a window of its own, so hiding the dialog alone would leave it on screen.
    ShowShadow(false);
    ::ShowWindow(m_hWnd, SW_HIDE);
  }
}

RoleHelpDlg* ShowRoleHelp() {
  // The cast relies on the form name belonging to RoleHelpDlg alone. A hidden window is found too,
  // which is what makes reopening work.
  auto* dlg = static_cast<RoleHelpDlg*>(CFormUI::FindFormByName(L"RoleHelpDlg"));
  if (dlg == nullptr) {
    dlg = new RoleHelpDlg();
    dlg->Create(::GetActiveWindow(), L"", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0);
    if (dlg->GetHWND() == nullptr) {
      delete dlg;
      return nullptr;
    }
    if (dlg->GetShadow() && dlg->GetShadow()->GetHWND()) ::ShowWindow(dlg->GetShadow()->GetHWND(), SW_HIDE);
  }
  dlg->CenterWindow();
  dlg->BringToFront();
  return dlg;
}
