/*
 * Collects a name, a description and a list of members with levels, and keeps them as plain values
 * for GetResult. Notify turns control events into steps: OnStep1Next accepts the texts, GoToStep2
 * asks for the organisation, and OnDeptTree turns the answer into m_forest and tree nodes. Nodes
 * and search entries map to element ids, which AddSelectedEntries resolves through m_forest and
 * turns into rows of the chosen list. m_chosen mirrors the ids of the rows added and removed here,
 * so both must change together. Finish must run before GetResult has any permissions to hand out.
 */
#include "PublicRootFolderCreateWizardDlg.h"

#include <algorithm>
#include <cwctype>

#include "FormText.h"
#include "ItemNameRule.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "RoleHelpDlg.h"
#include "StringHelper.h"
#include "operations/ShareLinks.h"

using namespace DuiLib;

namespace {

using form_text::Str;

constexpr wchar_t kUnusableBk[] = L"#FFFCF7C7";

// Works one wchar_t at a time under the current C locale, so Search passes both the wanted text
// and each name through it before comparing.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

}  // namespace

void SetMainButtonEnabled(CControlUI* button, bool enabled) {
  if (button == nullptr) return;
  button->SetEnabled(enabled);
  button->SetBkColor(enabled ? 0xFF2F7CF6 : 0xFFA9C6F5);
}

// ---------------------------------------------------------------- member row

void* CSelectDeptListItemUI::GetInterface(const CDuiString& name) {
  // Goes out as void*, and the callers cast it straight back to CSelectDeptListItemUI*, so exactly
  // this pointer type must be returned under this name.
  if (name == L"DeptListItem") return this;
  // The cast comes before the conversion to void* because the IListItemUI part may lie at another
  // address than the row itself.
  if (name == L"ListItem") return static_cast<IListItemUI*>(this);
  return CListContainerElementUI::GetInterface(name);
}

// Only looks controls up, so running it again does no harm. The row's other methods skip a control
// that is still null, which means that anything set before this has run is silently lost.
void CSelectDeptListItemUI::DoInit() {
  CPaintManagerUI* pm = GetManager();
  if (pm == nullptr) return;
  m_name = pm->FindSubControlByName(this, L"DeptName");
  m_combo = static_cast<CComboUI*>(pm->FindSubControlByName(this, L"comborole"));
  // The cast above is unchecked; a control of another class under that name is dropped here,
  // before a combo method is called on it.
  if (m_combo != nullptr && m_combo->GetInterface(L"Combo") == nullptr) m_combo = nullptr;
  m_remove = pm->FindSubControlByName(this, L"btnremove");
  m_roleContainer = pm->FindSubControlByName(this, L"role_container");
  m_roleLabel = pm->FindSubControlByName(this, L"lablerole");
}

void CSelectDeptListItemUI::ShowRoleChoice() {
  if (m_roleContainer != nullptr) m_roleContainer->SetVisible(true);
  if (m_remove != nullptr) m_remove->SetVisible(true);
  if (m_combo == nullptr) return;
  m_combo->RemoveAll();
  // The keys are addresses of the entries just removed. A later entry could get the same address,
  // so the map is emptied along with the combo.
  m_entryLevels.clear();
  for (int level : share::kChoosableLevels) {
    auto* entry = new CListLabelElementUI;
    entry->SetText(share::RoleName(level));
    m_combo->Add(entry);
    m_entryLevels[entry] = level;
  }
}

// The level comes from m_entryLevels, keyed by the entry itself, so it does not depend on the
// entry's position in the combo. When nothing usable is selected, level and label stay as they
// were, but the selection is cleared all the same.
bool CSelectDeptListItemUI::TakeChosenRole() {
  if (m_combo == nullptr) return false;
  const int sel = m_combo->GetCurSel();
  // Fetched before ClearSelection, which resets the index it is found by.
  CControlUI* entry = sel >= 0 ? m_combo->GetItemAt(sel) : nullptr;
  m_combo->ClearSelection();
  auto it = m_entryLevels.find(entry);
  if (entry == nullptr || it == m_entryLevels.end()) return false;
  if (m_roleLabel != nullptr) m_roleLabel->SetText(entry->GetText());
  m_level = it->second;
  return true;
}

void CSelectDeptListItemUI::SetMemberName(const std::wstring& name) {
  if (m_name == nullptr) return;
  m_name->SetText(name);
  m_name->SetToolTip(name);
}

// With showName false the level changes while the label keeps its former text.
void CSelectDeptListItemUI::SetLevel(int level, bool showName) {
  m_level = level;
  if (showName && m_roleLabel != nullptr) m_roleLabel->SetText(share::RoleName(level));
}

// Belongs after ShowRoleChoice, which would make the remove button visible again.
void CSelectDeptListItemUI::Lock() {
  if (m_remove != nullptr) m_remove->SetVisible(false);
  if (m_combo != nullptr) m_combo->SetEnabled(false);
}

// ---------------------------------------------------------------- the wizard

CPublicRootFolderCreateWizardDlg::CPublicRootFolderCreateWizardDlg(uint64_t treeRootId, uint64_t parentId,
                                                                   std::wstring initialName)
    : m_treeRootId(treeRootId),
      m_parentId(parentId),
      m_initialName(std::move(initialName)),
      m_session(CurrentFileViewSession()) {}

// The dialog builder calls this for element names it does not know itself. BuildRow passes the
// wizard as the callback, and without this answer the row skin could not produce a
// CSelectDeptListItemUI.
CControlUI* CPublicRootFolderCreateWizardDlg::CreateControl(LPCTSTR pstrClass) {
  if (std::wstring(pstrClass) == L"DeptListItem") return new CSelectDeptListItemUI;
  return nullptr;
}

void CPublicRootFolderCreateWizardDlg::InitWindow() {
  // Enter and Escape neither close the wizard nor press its buttons; in the
  // search field Enter still searches.
  InstallKeyFilter();
  ::SetWindowText(m_hWnd, Str(L"STR_SHARE_WIZARD_TITLE").c_str());
  m_step1 = FindControl(L"step1_container");
  m_step2 = FindControl(L"step2_container");
  m_nameEdit = FindControl<CEditUI>(L"name_folder");
  m_descEdit = FindControl<CEditUI>(L"desc_folder");
  m_chosenList = FindControl<CListUI>(L"sel_dept_list_step2");
  m_searchList = FindControl<CListUI>(L"search_list_step2");
  m_tree = FindControl<CTreeViewUI>(L"dept_tree");
  m_btnNext = FindControl(L"btn_step2_next");
  m_btnPrev = FindControl(L"btn_step2_prev");
  m_searchInput = FindControl<CEditUI>(L"search_input");
  if (m_nameEdit != nullptr) m_nameEdit->SetMaxChar(200);
  if (m_descEdit != nullptr) m_descEdit->SetMaxChar(255);
  Resize(600, 200);
  // The edit is filled even when the name is then refused, so the user can correct it instead of
  // typing it again.
  if (!m_initialName.empty()) {
    if (m_nameEdit != nullptr) m_nameEdit->SetText(m_initialName);
    // A name taken from a local folder passes the name rule first; one that
    // does not stays in step 1, where the user sees why.
    if (!ChecksInitialName() || IsValidItemName(WideToUtf8(share::TrimBlanks(m_initialName))) == ITEM_NAME_OK) {
      // This path bypasses OnStep1Next, so the name has to be stored here; the description stays
      // empty unless the user goes back and passes step 1.
      m_name = m_initialName;
      GoToStep2();
    }
  }
  CenterWindow();
}

void CPublicRootFolderCreateWizardDlg::Resize(int cx, int cy) {
  if (m_hWnd == nullptr) return;
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CPublicRootFolderCreateWizardDlg::Box(const std::wstring& text, int type) {
  const std::wstring caption = Str(L"STR_APPNAME");
  if (m_seams.messageBox) return m_seams.messageBox(text, m_hWnd, caption, type);
  return ShowMessageBox(text, m_hWnd, caption, type);
}

// The sender's name picks the action. The buttons in the member rows share one name, so for them
// RowOf finds the row that is meant.
void CPublicRootFolderCreateWizardDlg::Notify(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const CDuiString& name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == L"btnclose")
      EndModal(2);
    else if (name == L"btn_step1_next")
      OnStep1Next();
    else if (name == L"btn_step2_prev")
      BackToStep1();
    else if (name == L"btn_step2_next")
      Finish();
    else if (name == L"btn_search")
      Search();
    else if (name == L"btn_deptselect")
      AddSelectedEntries();
    else if (name == L"openRoleHelp") {
      if (m_seams.roleHelp)
        m_seams.roleHelp();
      else
        ShowRoleHelp();
    } else if (name == L"btnremove") {
      if (CSelectDeptListItemUI* row = RowOf(msg.pSender)) RemoveRow(row);
    }
  } else if (msg.sType == DUI_MSGTYPE_ITEMDBCLICK) {
    // The sender may be a node or an entry deep inside the list, so its parents are walked until
    // the tree or the search list is met; double clicks elsewhere, such as in the chosen list, add
    // nothing.
    for (CControlUI* p = msg.pSender; p != nullptr; p = p->GetParent())
      if (p == m_tree || p == m_searchList) {
        AddSelectedEntries(JoinRule::kWizard);
        break;
      }
  } else if (msg.sType == DUI_MSGTYPE_RETURN && msg.pSender == m_searchInput) {
    // The sender is known to be non-null, so a match with m_searchInput also proves that the field
    // exists.
    if (m_searchInput->IsVisible()) Search();
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && name == L"comborole") {
    if (CSelectDeptListItemUI* row = RowOf(msg.pSender)) ChooseRole(row);
  }
}

// Starts with the control itself, so passing a row returns that row; null means the control lies
// in none.
CSelectDeptListItemUI* CPublicRootFolderCreateWizardDlg::RowOf(CControlUI* control) const {
  for (CControlUI* p = control; p != nullptr; p = p->GetParent())
    if (auto* row = static_cast<CSelectDeptListItemUI*>(p->GetInterface(L"DeptListItem"))) return row;
  return nullptr;
}

// The rule is checked on the trimmed UTF-8 form: "  Plans " is tested and stored as "Plans". A
// missing name edit counts as an empty name.
void CPublicRootFolderCreateWizardDlg::OnStep1Next() {
  const std::wstring name = share::TrimBlanks(m_nameEdit != nullptr ? std::wstring(m_nameEdit->GetText()) : L"");
  if (name.empty() || IsValidItemName(WideToUtf8(name)) != ITEM_NAME_OK) {
    Box(Str(name.empty() ? L"STR_FILE_NAME_EMPTY" : L"STR_FILE_NAME_NOT_ALLOWED_INCLUDE"), 0x30);
    return;
  }
  // Both values are written only after the name has passed, so a refused attempt leaves the
  // previously accepted ones untouched.
  m_name = name;
  m_desc = share::TrimBlanks(m_descEdit != nullptr ? std::wstring(m_descEdit->GetText()) : L"");
  GoToStep2();
}

void CPublicRootFolderCreateWizardDlg::GoToStep2() {
  ShowStep(true);
  LoadDeptTree();
}

// Tree, search and chosen rows are only hidden, so they are still there when the user returns to
// step 2.
void CPublicRootFolderCreateWizardDlg::BackToStep1() { ShowStep(false); }

void CPublicRootFolderCreateWizardDlg::ShowStep(bool second) {
  // Resized before centring, since the centred position depends on the window's size.
  Resize(600, second ? 550 : 200);
  CenterWindow();
  if (m_step1 != nullptr) m_step1->SetVisible(!second);
  if (m_step2 != nullptr) m_step2->SetVisible(second);
  m_inStep2 = second;
}

void CPublicRootFolderCreateWizardDlg::RequestDeptTree(uint64_t restrictTo) {
  // The flag is set before sending and stays set, so going back and forth between the steps
  // neither sends a second request nor adds the nodes twice.
  if (m_treeRequested) return;
  m_treeRequested = true;
  // Token and root are copied for the first lambda, which runs off the window thread and must not
  // touch the dialog. Only the second lambda, which receives the answer, uses this.
  const std::string token = m_session.token;
  const uint64_t root = m_treeRootId;
  RunRequest<TreeAnswer>(
      [token, root, restrictTo] {
        TreeAnswer a;
        if (restrictTo != 0) {
          a.restricted = true;
          ShareDirMemberInfo parent;
          const ErrorNo code = parent.GetDirShareMemberListInfo(token, restrictTo);
          if (code != Err_None) {
            LogTools::LogPrintf("ShareFolderMemberRoleSetDlg::LoadDeptTree: the parent's members: %d",
                                static_cast<int>(code));
            // Returning here leaves deptAsked false: without the parent's members there is nothing
            // to restrict the tree by, so the organisation is not requested.
            a.parentFailed = true;
            return a;
          }
          if (parent.m_memberList.isArray() || parent.m_memberList.isObject())
            for (const Json::Value& m : parent.m_memberList) {
              // An entry that is no object is replaced by a null value, because a lookup by key is
              // not allowed on it. A missing or non-integer id, such as the string "17", is then
              // recorded as 0, which keeps one element per listed member.
              const Json::Value& id = m.isObject() ? m["user_xid"] : Json::Value::nullSingleton();
              a.parentMembers.push_back(id.isIntegral() && (id.isUInt64() || id.isInt64()) ? id.asUInt64() : 0);
            }
        }
        GetDeptInfo fetch;
        a.deptAsked = true;
        const ErrorNo code = fetch.GetDeptInfoListRecursively(token, root);
        if (code != Err_None)
          LogTools::LogPrintf("CPublicRootFolderCreateWizardDlg::LoadDeptTree: the organisation request failed: %d",
                              static_cast<int>(code));
        // Whatever the request left in the list is shown (an empty tree on failure).
        a.depts = fetch.m_deptList;
        return a;
      },
      [this](TreeAnswer& a) { OnDeptTree(a); });
}

void CPublicRootFolderCreateWizardDlg::OnDeptTree(TreeAnswer& a) {
  // A restricted load that gets through raises both counters; one that fails on the parent's
  // members raises only this one and returns before the forest is built.
  if (a.restricted) ++m_parentRequests;
  if (a.parentFailed) {
    Box(Str(L"STR_SHARE_PARENT_MEMBERS_FAILED"), 0x40);
    return;
  }
  if (a.deptAsked) ++m_deptRequests;
  m_forest.Build(a.depts);
  if (!a.restricted) {
    ShowDeptTree(m_forest.Roots(), false);
    return;
  }
  m_parentMembers = a.parentMembers;
  const std::set<uint64_t> keep(m_parentMembers.begin(), m_parentMembers.end());
  ShowDeptTree(m_forest.PrunedRoots(keep), true);
}

void CPublicRootFolderCreateWizardDlg::OnBusyChanged(bool busy) {
  if (CControlUI* state = FindControl(L"state_text")) state->SetText(busy ? Str(L"STR_FD_LOADING") : L"");
}

void CPublicRootFolderCreateWizardDlg::LoadDeptTree() { RequestDeptTree(0); }

void CPublicRootFolderCreateWizardDlg::ShowDeptTree(const std::vector<uint64_t>& roots, bool restricted) {
  if (m_tree == nullptr) return;
  for (uint64_t id : roots)
    if (CTreeNodeUI* node = CreateDeptTreeNode(restricted, id, nullptr)) m_tree->Add(node);
  // Applies to the restricted and the full tree alike: users cannot pick themselves.
  if (m_ownNode != nullptr) MarkUnusable(m_ownNode);
}

void CPublicRootFolderCreateWizardDlg::MarkUnusable(CControlUI* node) {
  // Disabled rows take the tree's disabled text colour (kUnusableText in the skin).
  node->SetEnabled(false);
  node->SetAttribute(L"bkcolor", kUnusableBk);
}

// Walks depth first with its own stack, each item pairing an id with the node it hangs under. For
// element 1 with children 2 and 3, 3 is pushed before 2, so 2 and its whole subtree are built
// before 3.
CTreeNodeUI* CPublicRootFolderCreateWizardDlg::CreateDeptTreeNode(bool restricted, uint64_t id, CTreeNodeUI* parent) {
  // Each element is shown once, so a list that loops back on itself cannot
  // make the tree endless.
  std::vector<std::pair<uint64_t, CTreeNodeUI*>> stack{{id, parent}};
  std::set<uint64_t> shown;
  CTreeNodeUI* top = nullptr;
  while (!stack.empty()) {
    // Copied out, since pop_back destroys the stack's item.
    auto [at, under] = stack.back();
    stack.pop_back();
    const ZenloDeptElementInfo* e = m_forest.Find(at);
    // Skipping an unknown or repeated id also skips its children. If the starting id is unknown,
    // the result is null, which ShowDeptTree tests for.
    if (e == nullptr || !shown.insert(at).second) continue;
    auto* node = new CTreeNodeUI;
    node->SetAttribute(L"text", Utf8ToWide(e->name));
    node->SetAttribute(L"font", L"1");
    node->SetAttribute(L"height", L"30");
    node->SetAttribute(L"inset", L"0,5,0,5");
    node->SetToolTip(Utf8ToWide(e->name));
    // Only a start without a parent sets top. With a parent given, the node is already attached
    // and the method returns null.
    if (under != nullptr)
      under->AddChildNode(node);
    else
      top = node;
    m_nodeElements[node] = at;
    // A session id of 0 means no own user, so it must not match an element. In a restricted tree
    // the ancestors are marked at once, which works because a parent is always built and linked
    // before its children: for user 7 in 3 under 1, first 3 and then 1.
    if (at == m_session.userXid && m_session.userXid != 0) {
      m_ownNode = node;
      if (restricted)
        for (CTreeNodeUI* p = under; p != nullptr; p = p->GetParentNode()) MarkUnusable(p);
    }
    const std::vector<uint64_t>& children = m_forest.KeptChildren(at);
    // Pushed in reverse so the children come out in their order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, node);
  }
  return top;
}

// Both maps hold ids instead of element pointers, and each lookup goes through m_forest. A control
// found in neither map, null included, gives null.
const ZenloDeptElementInfo* CPublicRootFolderCreateWizardDlg::ElementOf(CControlUI* entry) const {
  auto it = m_nodeElements.find(entry);
  if (it != m_nodeElements.end()) return m_forest.Find(it->second);
  it = m_searchElements.find(entry);
  if (it != m_searchElements.end()) return m_forest.Find(it->second);
  return nullptr;
}

void CPublicRootFolderCreateWizardDlg::Search() {
  if (m_tree == nullptr || m_searchList == nullptr || m_searchInput == nullptr) return;
  const std::wstring text = std::wstring(m_searchInput->GetText());
  // An empty text or a single "*" ends the search and brings the tree back.
  if (text.empty() || text == L"*") {
    m_tree->SetVisible(true);
    m_searchList->SetVisible(false);
    return;
  }
  m_tree->SetVisible(false);
  m_searchList->SetVisible(true);
  m_searchList->RemoveAll();
  // The map and the own-entry pointer refer to entries that RemoveAll has just taken out, so they
  // are reset before new ones are recorded.
  m_searchElements.clear();
  m_ownSearchEntry = nullptr;
  const std::wstring wanted = Lower(text);
  // Searches the nodes of the tree, not the forest, so elements pruned from a restricted tree are
  // not found either. The match is a case-blind substring: "dev" finds "DevOps".
  for (CTreeNodeUI* node : m_tree->GetAllNodes()) {
    auto it = m_nodeElements.find(node);
    if (it == m_nodeElements.end()) continue;
    if (Lower(std::wstring(node->GetItemText())).find(wanted) == std::wstring::npos) continue;
    const ZenloDeptElementInfo* e = m_forest.Find(it->second);
    if (e == nullptr) continue;
    auto* entry = new CListLabelElementUI;
    entry->SetText(Utf8ToWide(e->name));
    entry->SetToolTip(Utf8ToWide(e->name));
    m_searchList->Add(entry);
    m_searchElements[entry] = e->xid;
    if (e->xid == m_session.userXid && m_session.userXid != 0) m_ownSearchEntry = entry;
  }
  if (m_ownSearchEntry != nullptr) m_ownSearchEntry->SetEnabled(false);
  m_searchList->Invalidate();
}

// Visibility decides which list counts; a selection left behind in the hidden one is ignored.
std::vector<const ZenloDeptElementInfo*> CPublicRootFolderCreateWizardDlg::SelectedElements() const {
  std::vector<const ZenloDeptElementInfo*> out;
  if (m_tree != nullptr && m_tree->IsVisible()) {
    for (CTreeNodeUI* node : m_tree->GetSelectedNodes())
      if (const ZenloDeptElementInfo* e = ElementOf(node)) out.push_back(e);
  } else if (m_searchList != nullptr && m_searchList->IsVisible()) {
    for (int i : m_searchList->GetSelectedItems())
      if (const ZenloDeptElementInfo* e = ElementOf(m_searchList->GetItemAt(i))) out.push_back(e);
  }
  return out;
}

CSelectDeptListItemUI* CPublicRootFolderCreateWizardDlg::BuildRow() {
  CDialogBuilder builder;
  CControlUI* made = builder.Create(L"PublicRootFolderDeptListItem.xml", L"", this, &m_pm);
  auto* row = made != nullptr ? static_cast<CSelectDeptListItemUI*>(made->GetInterface(L"DeptListItem")) : nullptr;
  if (row == nullptr) {
    // Nothing else owns the control yet, so one that is not a member row is freed here; deleting
    // null is harmless. A row that is returned belongs to the caller, who puts it into the chosen
    // list.
    delete made;
    LogTools::LogPrintf("CPublicRootFolderCreateWizardDlg: a member row cannot be built");
    return nullptr;
  }
  return row;
}

void CPublicRootFolderCreateWizardDlg::AddSelectedEntries(JoinRule rule) {
  if (m_chosenList == nullptr) return;
  for (const ZenloDeptElementInfo* e : SelectedElements()) {
    if (m_chosen.count(e->xid) != 0) continue;
    CSelectDeptListItemUI* row = BuildRow();
    if (row == nullptr) continue;
    const int count = m_chosenList->GetCount();
    // With 3 rows the new one goes in at index 2 and the last moves to index 3. Several entries
    // added in one go therefore keep their order and all stay ahead of that last row. An empty
    // list has no last row, so the new one is simply appended.
    if (rule == JoinRule::kMemberRole && count > 0)
      m_chosenList->AddAt(row, count - 1);
    else
      m_chosenList->Add(row);
    // Must precede the calls below, which fill the controls it finds.
    row->DoInit();
    row->ShowRoleChoice();
    row->SetMemberName(Utf8ToWide(e->name));
    if (rule == JoinRule::kMemberRole) row->SetLevel(share::kDefaultLevel, true);
    row->SetId(e->xid);
    if (rule == JoinRule::kWizard && m_btnNext != nullptr && !m_btnNext->IsEnabled())
      SetMainButtonEnabled(m_btnNext, true);
    // Recorded only once the row exists, so an element whose row could not be built can be chosen
    // again.
    m_chosen.insert(e->xid);
  }
  m_chosenList->Invalidate();
}

void CPublicRootFolderCreateWizardDlg::RemoveRow(CSelectDeptListItemUI* row) {
  if (m_chosenList == nullptr || m_chosenList->GetItemIndex(row) < 0) return;
  // The id is read before Remove, which may destroy the row. Erasing it lets the same element be
  // added again.
  m_chosen.erase(row->Id());
  m_chosenList->Remove(row);
  if (m_chosen.empty() && m_btnNext != nullptr && m_btnNext->IsEnabled()) SetMainButtonEnabled(m_btnNext, false);
}

// The result can be ignored: when no entry was chosen, the row keeps its level.
void CPublicRootFolderCreateWizardDlg::ChooseRole(CSelectDeptListItemUI* row) { row->TakeChosenRole(); }

// Follows the order of the chosen list and passes over items that are not member rows.
std::vector<CSelectDeptListItemUI*> CPublicRootFolderCreateWizardDlg::Rows() const {
  std::vector<CSelectDeptListItemUI*> out;
  if (m_chosenList == nullptr) return out;
  for (int i = 0; i < m_chosenList->GetCount(); ++i) {
    CControlUI* c = m_chosenList->GetItemAt(i);
    if (auto* row = c != nullptr ? static_cast<CSelectDeptListItemUI*>(c->GetInterface(L"DeptListItem")) : nullptr)
      out.push_back(row);
  }
  return out;
}

std::vector<share::MemberRow> CPublicRootFolderCreateWizardDlg::RowValues() const {
  std::vector<share::MemberRow> out;
  for (CSelectDeptListItemUI* row : Rows()) out.push_back({row->Id(), row->Level()});
  return out;
}

void CPublicRootFolderCreateWizardDlg::Finish() {
  // Taken from the rows while their controls still exist; after EndModal only the stored value is
  // needed.
  m_permissions = share::NewRootPermissions(RowValues());
  EndModal(1);
}

// Reads stored members and no controls, so it still works once the window is gone. Before Finish
// the selection is the empty array m_permissions starts with.
void CPublicRootFolderCreateWizardDlg::GetResult(ShareSettingResult& result) const {
  result.name = WideToUtf8(m_name);
  result.description = WideToUtf8(m_desc);
  result.selection = m_permissions;
}
