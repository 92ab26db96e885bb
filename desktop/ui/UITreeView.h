#pragma once
// A tree shown as a list: every node is a row of the list body, children
// follow their parent, collapsed branches are hidden.
#include "ui/UIList.h"

namespace DuiLib {

class CTreeViewUI;

class CTreeNodeUI : public CListContainerElementUI {
 public:
  explicit CTreeNodeUI(CTreeNodeUI* pParentNode = nullptr);
  ~CTreeNodeUI() override;
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  void DoEvent(TEventUI& event) override;
  bool Select(bool bSelect = true, bool bTriggerEvent = true) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  SIZE EstimateSize(SIZE szAvailable) override;
  // Row look, the expander of a branch, then the node text and any children.
  void DoPaint(cairo_t* cr, const RECT& rcPaint) override;

  void SetItemText(const CDuiString& text) { SetText(text); }
  CDuiString GetItemText() const { return GetText(); }
  // Adds a child node (appended, or at iIndex among the children); the node
  // joins the tree view's rows right after this node's last descendant.
  bool AddChildNode(CTreeNodeUI* pNode, int iIndex = -1);
  bool RemoveChildNode(CTreeNodeUI* pNode);  // removes and frees the branch
  int GetCountChild() const { return static_cast<int>(m_aChildren.size()); }
  CTreeNodeUI* GetChildNode(int i) const;
  CTreeNodeUI* GetParentNode() const { return m_pParentNode; }
  bool IsHasChild() const { return !m_aChildren.empty(); }
  int GetTreeLevel() const;
  bool IsExpanded() const override { return m_bExpanded; }
  bool Expand(bool bExpand = true) override;
  CTreeViewUI* GetTreeView() const { return m_pTreeView; }
  void SetTreeView(CTreeViewUI* p) { m_pTreeView = p; }
  // This node and its descendants in tree order.
  void CollectBranch(std::vector<CTreeNodeUI*>& out);
  CTreeNodeUI* LastDescendant();

 protected:
  friend class CTreeViewUI;
  void UpdateChildVisibility();
  CTreeNodeUI* m_pParentNode = nullptr;
  CTreeViewUI* m_pTreeView = nullptr;
  std::vector<CTreeNodeUI*> m_aChildren;
  bool m_bExpanded = true;
  bool m_bHiddenByParent = false;
  bool m_bRemoving = false;
};

class CTreeViewUI : public CListUI {
 public:
  CTreeViewUI();
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;

  // Adds a top-level node (with its branch) at the end.
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
  void RemoveAll() override;

  // Selected nodes in tree order (not click order).
  std::vector<CTreeNodeUI*> GetSelectedNodes() const;
  // Every node in tree order.
  std::vector<CTreeNodeUI*> GetAllNodes() const;
  int GetIndent() const { return m_iIndent; }
  void SetIndent(int n) {
    m_iIndent = n;
    NeedUpdate();
  }

 protected:
  friend class CTreeNodeUI;
  void InsertBranch(CTreeNodeUI* pNode, int iRow);
  int m_iIndent = 16;
};

}  // namespace DuiLib
