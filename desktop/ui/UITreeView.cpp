/*
 * Shows a tree as a flat list: each node in the view is a row, and a branch occupies consecutive
 * rows with the parent first. The tree itself lives in m_pParentNode and m_aChildren, while
 * CListUI holds the rows, so adding or removing a node has to update both. AddChildNode and AddAt
 * pass whole branches to InsertBranch, which also gives each node its m_pTreeView; until then a
 * branch is only linked together. Collapsing a node hides the rows below it without removing them.
 * Calls written as CListUI:: deliberately handle a single row and bypass the branch logic of
 * CTreeViewUI.
 */
#include "ui/UITreeView.h"

#include "ui/UIManager.h"

namespace DuiLib {

// The parent is only recorded here; the node is not yet among its children. CTreeViewUI::AddAt
// sees the recorded parent and completes the link through AddChildNode.
CTreeNodeUI::CTreeNodeUI(CTreeNodeUI* pParentNode) : m_pParentNode(pParentNode) { SetAlignToColumns(false); }

CTreeNodeUI::~CTreeNodeUI() = default;

DUI_DEFINE_CONTROL_CLASS(CTreeNodeUI, CListContainerElementUI, L"TreeNodeUI", L"TreeNode")

void CTreeNodeUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"expanded" || name == L"expand")
    Expand(ParseBool(value));
  else if (name == L"itemtext")
    SetItemText(value);
  else
    CListContainerElementUI::SetAttribute(name, value);
}

CTreeNodeUI* CTreeNodeUI::GetChildNode(int i) const {
  if (i < 0 || i >= static_cast<int>(m_aChildren.size())) return nullptr;
  return m_aChildren[i];
}

int CTreeNodeUI::GetTreeLevel() const {
  int level = 0;
  for (CTreeNodeUI* p = m_pParentNode; p != nullptr; p = p->m_pParentNode) ++level;
  return level;
}

// Lists a parent before its children and finishes each child's branch before the next: A with
// children B and D, where B has child C, gives A, B, C, D. InsertBranch relies on this order for
// the rows.
void CTreeNodeUI::CollectBranch(std::vector<CTreeNodeUI*>& out) {
  out.push_back(this);
  for (CTreeNodeUI* c : m_aChildren) c->CollectBranch(out);
}

CTreeNodeUI* CTreeNodeUI::LastDescendant() {
  CTreeNodeUI* p = this;
  while (!p->m_aChildren.empty()) p = p->m_aChildren.back();
  return p;
}

bool CTreeNodeUI::AddChildNode(CTreeNodeUI* pNode, int iIndex) {
  if (pNode == nullptr) return false;
  pNode->m_pParentNode = this;
  int count = static_cast<int>(m_aChildren.size());
  // Any index out of range, including the default -1, means append.
  if (iIndex < 0 || iIndex > count) iIndex = count;
  // The row before the new branch: this node's last descendant so far, or
  // the last descendant of the previous sibling.
  CTreeNodeUI* before = iIndex == 0 ? this : m_aChildren[iIndex - 1]->LastDescendant();
  m_aChildren.insert(m_aChildren.begin() + iIndex, pNode);
  if (m_pTreeView != nullptr) {
    // If this node is row 3, its child row 4 and that child's own child row 5, an appended node
    // goes to row 6. Inserted as the first child it goes to row 4, straight after this node.
    int row = m_pTreeView->GetItemIndex(before);
    m_pTreeView->InsertBranch(pNode, row + 1);
  }
  // Applied after the insertion so that a node added under a collapsed or hidden parent starts
  // hidden.
  UpdateChildVisibility();
  return true;
}

bool CTreeNodeUI::RemoveChildNode(CTreeNodeUI* pNode) {
  auto it = std::find(m_aChildren.begin(), m_aChildren.end(), pNode);
  if (it == m_aChildren.end()) return false;
  m_aChildren.erase(it);
  std::vector<CTreeNodeUI*> branch;
  // The branch is collected before anything is freed, because the walk needs the child lists of
  // nodes that are about to go.
  pNode->CollectBranch(branch);
  if (m_pTreeView != nullptr) {
    // The base version removes one row. CTreeViewUI::Remove would collect the rest of the branch
    // again for each node, although this loop already covers it.
    for (CTreeNodeUI* n : branch) m_pTreeView->CListUI::Remove(n, false);
  } else {
    // Without a view no list holds these nodes, so they are deleted here one by one; a node's
    // destructor does not free its m_aChildren.
    for (CTreeNodeUI* n : branch) delete n;
  }
  return true;
}

bool CTreeNodeUI::Expand(bool bExpand) {
  // Setting the state it already has sends no notification and does no layout work.
  if (m_bExpanded == bExpand) return true;
  m_bExpanded = bExpand;
  // Visibility is updated before the notification, so handlers see the rows in their new state.
  UpdateChildVisibility();
  if (m_pManager != nullptr) m_pManager->SendNotify(this, bExpand ? DUI_MSGTYPE_ITEMEXPAND : DUI_MSGTYPE_ITEMCOLLAPSE);
  return true;
}

void CTreeNodeUI::UpdateChildVisibility() {
  bool show = m_bExpanded && !m_bHiddenByParent;
  for (CTreeNodeUI* c : m_aChildren) {
    // The flag is set before the recursion, so the child's own pass sees it and hides its children
    // too, even if it is expanded. m_bExpanded is not touched, so reopening the upper node brings
    // back the inner branches as they were.
    c->m_bHiddenByParent = !show;
    c->SetInternVisible(show && IsVisible());
    c->UpdateChildVisibility();
  }
  NeedParentUpdate();
}

bool CTreeNodeUI::Select(bool bSelect, bool bTriggerEvent) {
  if (!IsEnabled()) return false;  // disabled nodes are never selected
  return CListContainerElementUI::Select(bSelect, bTriggerEvent);
}

void CTreeNodeUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_DBLCLICK && IsEnabled() && IsHasChild()) {
    // Toggles only nodes that have children; the base class still receives the double-click in
    // either case.
    Expand(!m_bExpanded);
  }
  CListContainerElementUI::DoEvent(event);
}

SIZE CTreeNodeUI::EstimateSize(SIZE szAvailable) {
  SIZE sz = CListContainerElementUI::EstimateSize(szAvailable);
  // A row without a height of its own takes the font height plus 8, or 16 + 8 = 24 when no font is
  // available.
  if (sz.cy == 0) {
    TFontInfo* f = m_pManager != nullptr ? m_pManager->GetFontInfo(-1) : nullptr;
    sz.cy = (f != nullptr ? f->tmHeight : 16) + 8;
  }
  return sz;
}

void CTreeNodeUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // Children of the row are indented by the node's level.
  RECT inset = m_rcInset;
  int indent = m_pTreeView != nullptr ? m_pTreeView->GetIndent() : 16;
  // Only the inset grows, so the row itself still gets the full `rc`. At level 2 with an indent of
  // 16 and a left inset of 4, the content starts 36 in.
  m_rcInset.left = inset.left + GetTreeLevel() * indent;
  CListContainerElementUI::SetPos(rc, bNeedInvalidate);
  // The inset is restored because it serves as the base for the next layout; otherwise the indent
  // would add up with each call.
  m_rcInset = inset;
}

// ---------------------------------------------------------------- tree view

CTreeViewUI::CTreeViewUI() {
  m_bMultiSel = false;
  m_pHeader->SetVisible(false);
}

DUI_DEFINE_CONTROL_CLASS(CTreeViewUI, CListUI, L"TreeViewUI", L"TreeView")

void CTreeViewUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"indent")
    SetIndent(static_cast<int>(ParseLong(value)));
  else
    CListUI::SetAttribute(name, value);
}

void CTreeViewUI::InsertBranch(CTreeNodeUI* pNode, int iRow) {
  std::vector<CTreeNodeUI*> branch;
  pNode->CollectBranch(branch);
  for (CTreeNodeUI* n : branch) {
    // The view is set before the row is added, so the node already knows it during whatever
    // CListUI::AddAt does.
    n->m_pTreeView = this;
    CListUI::AddAt(n, iRow++);
  }
}

bool CTreeViewUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

bool CTreeViewUI::AddAt(CControlUI* pControl, int iIndex) {
  auto* node = pControl != nullptr ? static_cast<CTreeNodeUI*>(pControl->GetInterface(L"TreeNode")) : nullptr;
  if (node == nullptr) return CListUI::AddAt(pControl, iIndex);
  // A node with a recorded parent is appended to that parent's children, and iIndex is not used.
  // Controls that are not tree nodes go in as ordinary rows.
  if (node->GetParentNode() != nullptr) return node->GetParentNode()->AddChildNode(node);
  if (iIndex < 0 || iIndex > GetCount()) iIndex = GetCount();
  InsertBranch(node, iIndex);
  return true;
}

bool CTreeViewUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
  auto* node = pControl != nullptr ? static_cast<CTreeNodeUI*>(pControl->GetInterface(L"TreeNode")) : nullptr;
  if (node == nullptr) return CListUI::Remove(pControl, bDoNotDestroy);
  if (node->GetParentNode() != nullptr) {
    auto& siblings = node->GetParentNode()->m_aChildren;
    // The parent's list is updated first, so it holds no pointer to a node that the loop below may
    // destroy.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
  }
  std::vector<CTreeNodeUI*> branch;
  node->CollectBranch(branch);
  for (CTreeNodeUI* n : branch) CListUI::Remove(n, bDoNotDestroy);
  return true;
}

bool CTreeViewUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
  CControlUI* p = GetItemAt(iIndex);
  // Goes through Remove, so removing the row of a node takes its whole branch along.
  return p != nullptr && Remove(p, bDoNotDestroy);
}

void CTreeViewUI::RemoveAll() { CListUI::RemoveAll(); }

std::vector<CTreeNodeUI*> CTreeViewUI::GetSelectedNodes() const {
  std::vector<CTreeNodeUI*> out;
  for (int i = 0; i < GetCount(); ++i) {
    auto* node = static_cast<CTreeNodeUI*>(GetItemAt(i)->GetInterface(L"TreeNode"));
    // Rows that are not tree nodes give a null interface and are skipped.
    if (node != nullptr && node->IsSelected()) out.push_back(node);
  }
  return out;
}

std::vector<CTreeNodeUI*> CTreeViewUI::GetAllNodes() const {
  std::vector<CTreeNodeUI*> out;
  for (int i = 0; i < GetCount(); ++i) {
    auto* node = static_cast<CTreeNodeUI*>(GetItemAt(i)->GetInterface(L"TreeNode"));
    if (node != nullptr) out.push_back(node);
  }
  return out;
}

}  // namespace DuiLib
