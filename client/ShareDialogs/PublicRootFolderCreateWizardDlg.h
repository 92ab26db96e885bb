#pragma once
// The public root folder wizard: step 1 asks for the new root folder's name
// and description, step 2 shows the organisation as a tree (with a search)
// from which the user picks departments and staff members into the chosen
// list and gives each a role. Finishing ("btn_step2_next", result 1) leaves
// name, description and the members with their role masks for GetResult; the
// opener creates the folder. "btnclose" or closing the window ends with 2.
//
// The member role dialog (ShareFolderMemberRoleSetDlg.h) is this wizard
// opened straight in step 2 with the folder's current members; it overrides
// LoadDeptTree and the handling of a few buttons.
//
// Threads: the window thread, but for the requests. The organisation request
// is sent once per dialog, on the first entry into step 2, and answered off
// the window thread (RunRequest); "STR_FD_LOADING" shows beside the buttons
// meanwhile.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "FileDialogBase.h"
#include "FileViewControl.h"
#include "FileViewSession.h"
#include "ShareRules.h"

// One row of the chosen members: the name, the role (a label and the drop
// arrow that changes it) and the remove button.
class CSelectDeptListItemUI : public DuiLib::CListContainerElementUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"DeptListItemUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;

  // Shows the role controls and fills the choice with the offered levels.
  void ShowRoleChoice();
  // The chosen entry of the role choice becomes the row's level and label
  // text; the choice shows no entry afterwards. False when none was chosen.
  bool TakeChosenRole();
  void SetMemberName(const std::wstring& name);
  void SetLevel(int level, bool showName);
  // The user's own row and an owner's: neither removed nor changed.
  void Lock();

  uint64_t Id() const { return m_id; }
  void SetId(uint64_t id) { m_id = id; }
  int Level() const { return m_level; }
  DuiLib::CControlUI* RemoveButton() const { return m_remove; }
  DuiLib::CComboUI* RoleCombo() const { return m_combo; }
  DuiLib::CControlUI* RoleLabel() const { return m_roleLabel; }
  DuiLib::CControlUI* NameLabel() const { return m_name; }

 private:
  DuiLib::CControlUI* m_name = nullptr;
  DuiLib::CComboUI* m_combo = nullptr;
  DuiLib::CControlUI* m_remove = nullptr;
  DuiLib::CControlUI* m_roleContainer = nullptr;
  DuiLib::CControlUI* m_roleLabel = nullptr;
  uint64_t m_id = 0;
  int m_level = share::kDefaultLevel;
  std::map<DuiLib::CControlUI*, int> m_entryLevels;
};

class CPublicRootFolderCreateWizardDlg : public CFileDialogBase, public DuiLib::IDialogBuilderCallback {
 public:
  // (tree root id, parent id, initial name). A non-empty initial name is
  // taken as given and the wizard opens in step 2.
  CPublicRootFolderCreateWizardDlg(uint64_t treeRootId, uint64_t parentId, std::wstring initialName);
  ~CPublicRootFolderCreateWizardDlg() override = default;

  DuiLib::CDuiString GetFormName() const override { return L"PublicRootFolderCreateWizardDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"PublicRootFolderCreateWizardDlg.xml"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // Name and description (UTF-8) and a copy of the members.
  void GetResult(ShareSettingResult& result) const;

  // What the dialog asks of the user and of its surroundings; defaults show
  // the program's own boxes and read the session.
  struct Seams {
    std::function<int(const std::wstring& text, HWND owner, const std::wstring& caption, int type)> messageBox;
    std::function<void()> roleHelp;  // default: ShowRoleHelp
  };
  void SetSeams(Seams seams) { m_seams = std::move(seams); }
  // The session the requests and the own-user rules use (default: the
  // current session, read when the dialog is made).
  void SetSession(const FileViewSession& session) { m_session = session; }

  // ---- the steps (also the handlers of their buttons) ---------------------
  void OnStep1Next();
  void GoToStep2();
  void BackToStep1();
  void Search();
  // How the row of a newly chosen entry joins the chosen list: at its end,
  // "Next" enabled (the wizard's rule, also a double click's in the member
  // role dialog); or just before the last row, usually the user's own, with
  // the default role shown (the member role dialog's button).
  enum class JoinRule { kWizard, kMemberRole };
  // Adds the selected entries of the visible tree or search list.
  void AddSelectedEntries(JoinRule rule = JoinRule::kWizard);
  void RemoveRow(CSelectDeptListItemUI* row);
  void ChooseRole(CSelectDeptListItemUI* row);
  virtual void Finish();

  // Entering step 2; the member role dialog restricts the tree.
  virtual void LoadDeptTree();
  // One tree node for an element and its subtree under `parent` (null: a
  // top node, which the caller adds to the tree).
  virtual DuiLib::CTreeNodeUI* CreateDeptTreeNode(bool restricted, uint64_t id, DuiLib::CTreeNodeUI* parent);

  // ---- state, for the opener and for checks --------------------------------
  const std::set<uint64_t>& ChosenIds() const { return m_chosen; }
  std::vector<CSelectDeptListItemUI*> Rows() const;
  std::vector<share::MemberRow> RowValues() const;
  const Json::Value& Permissions() const { return m_permissions; }
  const share::DeptForest& Forest() const { return m_forest; }
  DuiLib::CTreeNodeUI* OwnTreeNode() const { return m_ownNode; }
  DuiLib::CControlUI* OwnSearchEntry() const { return m_ownSearchEntry; }
  // The element a tree node or search entry shows (null when none).
  const ZenloDeptElementInfo* ElementOf(DuiLib::CControlUI* entry) const;
  std::wstring AcceptedName() const { return m_name; }
  std::wstring AcceptedDescription() const { return m_desc; }
  // Organisation and parent-member requests answered so far.
  int DeptRequestCount() const { return m_deptRequests; }
  int ParentRequestCount() const { return m_parentRequests; }
  // The parent folder's members that restricted the tree.
  const std::vector<uint64_t>& ParentMemberIds() const { return m_parentMembers; }

 protected:
  int Box(const std::wstring& text, int type);
  void OnBusyChanged(bool busy) override;
  // Whether an initial name must pass the item-name rule before the wizard
  // takes it (a name from a local folder); a server folder's own name need not.
  virtual bool ChecksInitialName() const { return true; }
  // Sends the organisation request for the tree root, once per dialog, and
  // shows the tree when it is answered. With `restrictTo` (a folder id, not
  // 0) the members of that folder are asked first, and the tree keeps only
  // them and what leads to them; when they cannot be had the user is told
  // and no tree is shown.
  void RequestDeptTree(uint64_t restrictTo);
  // Shows `roots` as the tree (restricted: the user's own ancestors too are
  // shown unusable), then marks the user's own node.
  void ShowDeptTree(const std::vector<uint64_t>& roots, bool restricted);
  static void MarkUnusable(DuiLib::CControlUI* node);
  // A new row from the row skin; null when it cannot be built.
  CSelectDeptListItemUI* BuildRow();
  // The selected elements of the visible tree or search list, in the order
  // they report them.
  std::vector<const ZenloDeptElementInfo*> SelectedElements() const;
  // The row a control lies in: the rows' buttons notify the form like every
  // control of its manager, and the row is found again from the sender.
  CSelectDeptListItemUI* RowOf(DuiLib::CControlUI* control) const;
  void Resize(int cx, int cy);
  // The first step (the name) or the second (the departments), centred at
  // its size.
  void ShowStep(bool second);

  // What the tree's requests brought (any thread until handed back).
  struct TreeAnswer {
    bool restricted = false;
    bool parentFailed = false;
    bool deptAsked = false;
    std::vector<uint64_t> parentMembers;
    std::vector<ZenloDeptElementInfo> depts;
  };
  void OnDeptTree(TreeAnswer& answer);

  uint64_t m_treeRootId = 0;
  uint64_t m_parentId = 0;
  std::wstring m_initialName;
  std::wstring m_name;
  std::wstring m_desc;
  Json::Value m_permissions{Json::arrayValue};
  share::DeptForest m_forest;
  std::map<DuiLib::CControlUI*, uint64_t> m_nodeElements;
  std::map<DuiLib::CControlUI*, uint64_t> m_searchElements;
  std::set<uint64_t> m_chosen;
  DuiLib::CTreeNodeUI* m_ownNode = nullptr;
  DuiLib::CControlUI* m_ownSearchEntry = nullptr;
  FileViewSession m_session;
  Seams m_seams;
  int m_deptRequests = 0;
  int m_parentRequests = 0;
  std::vector<uint64_t> m_parentMembers;
  bool m_treeRequested = false;
  bool m_inStep2 = false;

  DuiLib::CControlUI* m_step1 = nullptr;
  DuiLib::CControlUI* m_step2 = nullptr;
  DuiLib::CEditUI* m_nameEdit = nullptr;
  DuiLib::CEditUI* m_descEdit = nullptr;
  DuiLib::CListUI* m_chosenList = nullptr;
  DuiLib::CListUI* m_searchList = nullptr;
  DuiLib::CTreeViewUI* m_tree = nullptr;
  DuiLib::CControlUI* m_btnNext = nullptr;
  DuiLib::CControlUI* m_btnPrev = nullptr;
  DuiLib::CEditUI* m_searchInput = nullptr;
};

// Turns a dialog's main (blue) button on or off; off it is drawn pale, so
// the user sees that it waits for input.
void SetMainButtonEnabled(DuiLib::CControlUI* button, bool enabled);
