// The sharing dialogs headless with the program's language package against
// the stand-in file service: the public root folder wizard makes a root
// folder with its members, the member role dialog sends exactly the changed,
// added and removed members, and the share-link dialog makes out and inner
// links that the stand-in then accepts. Every dialog is also saved as a PNG
// in both languages (build/share-dialogs/<language>/) for a look.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "AppMessages.h"
#include "AppSettings.h"
#include "AsyncCallResult.h"
#include "FileServiceProcess.h"
#include "FileViewControl.h"
#include "FormTestSupport.h"
#include "HomeTest.h"
#include "MakeShareLinkDlg.h"
#include "PublicRootFolderCreateWizardDlg.h"
#include "ShareDialogOpeners.h"
#include "ShareFolderMemberRoleSetDlg.h"
#include "SpaceRoots.h"
#include "StringHelper.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "operations/ShareLinks.h"
#include "session/UserContext.h"
#include "ui/UIlib.h"
#include "win32/JsonText.h"

using namespace DuiLib;

namespace {

const std::string kShots = std::string(CORVANTA_BIN_DIR) + "/../share-dialogs/";

class ShareDialogsTest : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    ASSERT_TRUE(fs.ok()) << fs.error();
    token = fs.Login("demo", "demo123");
    ASSERT_FALSE(token.empty());
    const Json::Value info = Api("/v1/account/info")["data"];
    me = info["xid"].asUInt64();
    share = info["share_home"].asUInt64();
    alice = Staff("alice");
    ASSERT_NE(alice, 0u);
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
    GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(home.file("config.ini")));
    ASSERT_EQ(SetCommonValue(L"web_site", L"//share.example"), 0);
    CUserContext& uc = CUserContext::GetInstance();
    uc.setToken(token);
    uc.updateUserInfo([&](::UserInfo& u) {
      u.xid = me;
      u.share_home = share;
      u.cage_home = info["cage_home"].asUInt64();
    });
    GLobalData::GetInstance().Reset();
    GLobalData::GetInstance().InitGlobalData(false, fs.api_host(), fs.host_slashes(), fs.host_slashes());
    Language("zh-cn");
    driver = std::make_unique<formtest::Driver>();
  }
  void TearDown() override {
    formtest::Pump(nullptr, 20);
    driver.reset();
    formtest::CloseAllForms();
    formtest::Pump(nullptr, 20);
    CUserContext::GetInstance().setToken("");
    CUserContext::GetInstance().setUserInfo(::UserInfo());
    GLobalData::GetInstance().SetEnableDebugLog(false);
    GLobalData::GetInstance().Reset();
  }

  static void Language(const std::string& language) {
    ASSERT_TRUE(CResourceUI::Default().SetResourceZipFile(
        std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
    CStringResourceUI::Clear();
    ASSERT_TRUE(CStringResourceUI::Load(CResourceUI::Default()));
  }
  static std::wstring Str(const wchar_t* id) { return std::wstring(CStringResourceUI::GetString(id)); }

  Json::Value Api(const std::string& path, Json::Value body = Json::Value(Json::objectValue)) {
    body["token"] = token;
    return fs.Api(path, body);
  }
  uint64_t Staff(const std::string& login) {
    Json::Value d;
    d["xid"] = 10;
    const Json::Value all = Api("/v1/org/dept/all", d);
    for (const auto& e : all["data"])
      if (e["xtype"].asInt() == 0 && e["name"].asString() == (login == "alice" ? "Alice" : "Demo User"))
        return e["xid"].asUInt64();
    return 0;
  }
  // The member list of a shared folder: id -> role mask.
  std::map<uint64_t, uint64_t> Members(uint64_t folder) {
    Json::Value b;
    b["xid"] = Json::UInt64(folder);
    std::map<uint64_t, uint64_t> out;
    const Json::Value list = Api("/v1/cairn/dir/share/role/list", b);
    for (const auto& m : list["data"]) out[m["user_xid"].asUInt64()] = m["role"].asUInt64();
    return out;
  }
  Json::Value Child(uint64_t parent, const std::string& name, int xtype) {
    Json::Value b;
    b["xid"] = Json::UInt64(parent);
    b["name"] = name;
    b["xtype"] = xtype;
    const Json::Value a = Api("/v1/cairn/level/match", b);
    return a["code"].asInt() == 0 ? a["data"] : Json::Value();
  }
  Json::Value Info(uint64_t xid) {
    Json::Value b;
    b["xid"] = Json::UInt64(xid);
    return Api("/v1/cairn/info", b)["data"];
  }
  CairnInfoPtr Record(uint64_t xid) {
    auto r = std::make_shared<CairnInfo>();
    EXPECT_TRUE(ReadCairnInfo(Info(xid), *r));
    return r;
  }
  uint64_t Import(uint64_t parent, const std::string& name) {
    Json::Value h;
    h["action"] = "import";
    h["parent"] = Json::UInt64(parent);
    h["name"] = name;
    h["content"] = "report";
    return fs.Hook(h)["data"]["xid"].asUInt64();
  }
  uint64_t Root(const std::string& name, const std::string& perm) {
    Json::Value b;
    b["name"] = name;
    b["desc"] = "";
    Json::Reader().parse(perm, b["perm"]);
    return Api("/v1/cairn/dir/share/root/create", b)["data"]["xid"].asUInt64();
  }

  static CControlUI* Find(CFormUI* f, const wchar_t* name) { return f->GetPaintManager().FindControl(name); }
  static std::wstring TextOf(CFormUI* f, const wchar_t* name) { return std::wstring(Find(f, name)->GetText()); }
  static void Click(CFormUI* f, const wchar_t* name) { Click(f, Find(f, name)); }
  static void Click(CFormUI* f, CControlUI* c) {
    f->GetPaintManager().UpdateLayout();
    ASSERT_TRUE(c != nullptr && c->IsVisible());
    RECT rc = c->GetPos();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ::SendMessage(f->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    ::SendMessage(f->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  }
  // Types into an edit as the user does: the edit sends "textchanged".
  static void Type(CFormUI* f, const wchar_t* name, const std::wstring& text) {
    CControlUI* c = Find(f, name);
    c->SetText(text);
    f->GetPaintManager().SendNotify(c, DUI_MSGTYPE_TEXTCHANGED);
  }
  static void Snapshot(CFormUI* f, const std::string& language, const std::string& name) {
    std::filesystem::create_directories(kShots + language);
    f->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(SaveWindowPng(f->GetPaintManager(), kShots + language + "/" + name + ".png"));
  }
  static CTreeNodeUI* Node(CFormUI* f, const std::wstring& text) {
    auto* tree = static_cast<CTreeViewUI*>(Find(f, L"dept_tree"));
    for (CTreeNodeUI* n : tree->GetAllNodes())
      if (std::wstring(n->GetItemText()) == text) return n;
    return nullptr;
  }
  static void SelectNodes(CFormUI* f, const std::vector<std::wstring>& texts) {
    auto* tree = static_cast<CTreeViewUI*>(Find(f, L"dept_tree"));
    tree->UnSelectAllItems();
    for (const auto& t : texts) {
      CTreeNodeUI* n = Node(f, t);
      ASSERT_NE(n, nullptr) << WideToUtf8(t);
      tree->SelectMultiItem(tree->GetItemIndex(n));
    }
  }
  static std::vector<std::pair<std::wstring, std::wstring>> RowTexts(CPublicRootFolderCreateWizardDlg* d) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (CSelectDeptListItemUI* r : d->Rows())
      out.emplace_back(std::wstring(r->NameLabel()->GetText()), std::wstring(r->RoleLabel()->GetText()));
    return out;
  }
  static CSelectDeptListItemUI* RowNamed(CPublicRootFolderCreateWizardDlg* d, const std::wstring& name) {
    for (CSelectDeptListItemUI* r : d->Rows())
      if (std::wstring(r->NameLabel()->GetText()) == name) return r;
    return nullptr;
  }
  void When(CFormUI* f, std::function<bool()> cond, std::function<void()> step) {
    driver->PostWhen(std::move(cond), std::move(step), 15000, [f] { f->EndModal(-99); });
  }
  // `step` once the dialog has the answers to its requests.
  void Then(CFormUI* f, std::function<void()> step) {
    When(
        f,
        [f] {
          auto* d = dynamic_cast<CFileDialogBase*>(f);
          return d == nullptr || !d->Busy();
        },
        std::move(step));
  }

  testsupport::FileServiceProcess fs;
  std::unique_ptr<formtest::Driver> driver;
  std::string token;
  uint64_t me = 0, share = 0, alice = 0;
  static constexpr uint64_t kCompany = 10, kResearch = 11, kSales = 12;
};

// The wizard as the file window runs it: the name checked (blanks only, a
// reserved name), the organisation tree from the stand-in with the user's
// own entry unusable, search, the chosen list (no entry twice, remove, role
// choice), and the root folder made on the server with exactly those members.
TEST_F(ShareDialogsTest, TheWizardMakesAPublicRootWithTheChosenMembersAndRoles) {
  std::vector<std::pair<std::wstring, int>> boxes;
  CPublicRootFolderCreateWizardDlg* seen = nullptr;
  CFileViewControl::Seams seams;
  seams.publicRootWizard = [&](HWND owner, const CairnInfoPtr& root, const std::wstring& initial,
                               ShareSettingResult& result) {
    auto* d = new CPublicRootFolderCreateWizardDlg(root->xid, root->xid, initial);
    seen = d;
    d->SetSeams({[&](const std::wstring& text, HWND, const std::wstring&, int type) {
                   boxes.emplace_back(text, type);
                   return 1;
                 },
                 nullptr});
    const int code = d->DoModal(owner, L"");
    if (code == 1) d->GetResult(result);
    return code == 1;
  };
  CFileViewControl control(DefaultFileViewChannel(), seams);
  driver->PostWhen([&] { return seen != nullptr && seen->GetHWND() != nullptr; },
                   [&] {
                     CPublicRootFolderCreateWizardDlg* d = seen;
                     EXPECT_TRUE(Find(d, L"step1_container")->IsVisible());
                     EXPECT_EQ(::GetWindowTextString(d->GetHWND()), L"共享文件夹创建向导");
                     Find(d, L"name_folder")->SetText(L"   ");
                     Click(d, L"btn_step1_next");
                     Find(d, L"name_folder")->SetText(L"con");
                     Click(d, L"btn_step1_next");
                     EXPECT_TRUE(Find(d, L"step1_container")->IsVisible());
                     EXPECT_EQ(d->DeptRequestCount(), 0);
                     Find(d, L"name_folder")->SetText(L"  Plans  ");
                     Click(d, L"btn_step1_next");
                     ASSERT_TRUE(Find(d, L"step2_container")->IsVisible());
                     EXPECT_FALSE(Find(d, L"step1_container")->IsVisible());
                   },
                   15000,
                   [&] {
                     if (seen != nullptr) seen->EndModal(-99);
                   });
  driver->PostWhen(
      [&] { return seen != nullptr && !seen->Busy(); },
      [&] {
        CPublicRootFolderCreateWizardDlg* d = seen;
        EXPECT_EQ(d->DeptRequestCount(), 1);

        // The organisation: departments and staff, the user's own entry unusable.
        auto* tree = static_cast<CTreeViewUI*>(Find(d, L"dept_tree"));
        std::vector<std::wstring> texts;
        for (CTreeNodeUI* n : tree->GetAllNodes()) texts.push_back(std::wstring(n->GetItemText()));
        EXPECT_EQ(texts, (std::vector<std::wstring>{L"Demo Company", L"Research", L"Demo User", L"Sales", L"Alice"}));
        ASSERT_EQ(d->OwnTreeNode(), Node(d, L"Demo User"));
        EXPECT_FALSE(d->OwnTreeNode()->IsEnabled());
        EXPECT_TRUE(Node(d, L"Research")->IsEnabled());  // only the restricted tree marks ancestors

        SelectNodes(d, {L"Sales", L"Alice"});
        Click(d, L"btn_deptselect");
        SelectNodes(d, {L"Sales"});
        Click(d, L"btn_deptselect");  // already chosen: no second row
        EXPECT_EQ(RowTexts(d),
                  (std::vector<std::pair<std::wstring, std::wstring>>{{L"Sales", L"编辑者"}, {L"Alice", L"编辑者"}}));

        // Search: a hit list; the user's own hit is unusable; "*" is the tree again.
        Find(d, L"search_input")->SetText(L"DEMO");
        Click(d, L"btn_search");
        auto* hits = static_cast<CListUI*>(Find(d, L"search_list_step2"));
        ASSERT_TRUE(hits->IsVisible());
        EXPECT_FALSE(tree->IsVisible());
        ASSERT_EQ(hits->GetCount(), 2);
        EXPECT_EQ(std::wstring(hits->GetItemAt(0)->GetText()), L"Demo Company");
        EXPECT_EQ(d->OwnSearchEntry(), hits->GetItemAt(1));
        EXPECT_FALSE(hits->GetItemAt(1)->IsEnabled());
        Find(d, L"search_input")->SetText(L"*");
        Click(d, L"btn_search");
        EXPECT_TRUE(tree->IsVisible());
        EXPECT_FALSE(hits->IsVisible());

        // Roles: Alice becomes a viewer; the choice then shows no entry.
        CSelectDeptListItemUI* row = RowNamed(d, L"Alice");
        ASSERT_NE(row, nullptr);
        row->RoleCombo()->SelectItem(1);
        EXPECT_EQ(row->Level(), 2);
        EXPECT_EQ(std::wstring(row->RoleLabel()->GetText()), L"查看者");
        EXPECT_EQ(row->RoleCombo()->GetCurSel(), -1);

        // Removing every row turns "finish" off; adding one turns it on again.
        Click(d, RowNamed(d, L"Sales")->RemoveButton());
        Click(d, RowNamed(d, L"Alice")->RemoveButton());
        EXPECT_TRUE(d->Rows().empty());
        EXPECT_FALSE(Find(d, L"btn_step2_next")->IsEnabled());
        SelectNodes(d, {L"Sales", L"Alice"});
        Click(d, L"btn_deptselect");
        EXPECT_TRUE(Find(d, L"btn_step2_next")->IsEnabled());
        RowNamed(d, L"Alice")->RoleCombo()->SelectItem(1);
        Click(d, L"btn_step2_next");
      },
      15000,
      [&] {
        if (seen != nullptr) seen->EndModal(-99);
      });
  auto companyRoot = std::make_shared<CairnInfo>();
  FillShareSpaceRootInfo(*companyRoot);
  control.SetCurrentFolder(companyRoot);
  // The file window's side: the pool's answer handed back to the control.
  const HWND owner = ::CreateWindowWithProc(
      [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m != WM_UM_PUBLIC_ROOT_MADE) return ::DefWindowProc(h, m, w, l);
        auto* c = reinterpret_cast<CFileViewControl*>(::GetWindowLongPtr(h, GWLP_USERDATA));
        const auto record = TakePublicRoot(l);
        if (const CairnInfoPtr root = c->OnPublicRootMade(*record); root && record->then) record->then(root);
        return 0;
      },
      reinterpret_cast<LONG_PTR>(&control), L"owner", 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  control.Init(nullptr, nullptr, owner, nullptr);
  CairnInfoPtr made;
  control.OnCreatePublicRoot(L"", [&](const CairnInfoPtr& root) { made = root; });
  EXPECT_TRUE(formtest::Pump([&] { return made != nullptr; }, 30000));
  ::DestroyWindow(owner);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], std::make_pair(Str(L"STR_FILE_NAME_EMPTY"), 0x30));
  EXPECT_EQ(boxes[1], std::make_pair(Str(L"STR_FILE_NAME_NOT_ALLOWED_INCLUDE"), 0x30));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, L"Plans");
  const Json::Value onServer = Child(share, "Plans", 1);
  ASSERT_FALSE(onServer.isNull());
  EXPECT_EQ(onServer["xid"].asUInt64(), made->xid);
  EXPECT_EQ(Info(made->xid)["desc"].asString(), "");
  EXPECT_EQ(Members(made->xid), (std::map<uint64_t, uint64_t>{{me, 0x11111111}, {kSales, 0x111}, {alice, 0x11}}));
}

// A name handed over from a local folder opens the wizard in step 2; one the
// name rule refuses leaves it in step 1.
TEST_F(ShareDialogsTest, AnInitialNameOpensStepTwoOnlyWhenItIsAValidName) {
  for (const auto& [name, step2] :
       std::vector<std::pair<std::wstring, bool>>{{L"上传的文件夹", true}, {L"a|b", false}}) {
    auto* d = new CPublicRootFolderCreateWizardDlg(share, share, name);
    Then(d, [&, d] {
      EXPECT_EQ(Find(d, L"step2_container")->IsVisible(), step2) << WideToUtf8(name);
      EXPECT_EQ(TextOf(d, L"name_folder"), name);
      Click(d, L"btnclose");
    });
    EXPECT_EQ(d->DoModal(nullptr, L""), 2);
    formtest::Pump(nullptr, 20);
  }
}

// Enter and Escape do not end the dialog or press its buttons; Enter in
// the search field still searches.
TEST_F(ShareDialogsTest, EnterAndEscapeAreDiscardedButEnterStillSearches) {
  auto* d = new CPublicRootFolderCreateWizardDlg(share, share, L"Keys");
  bool searched = false;
  Then(d, [&, d] {
    ASSERT_TRUE(Find(d, L"step2_container")->IsVisible());
    SelectNodes(d, {L"Alice"});
    d->GetPaintManager().SetFocus(Find(d, L"btn_deptselect"));
    ::PostMessage(d->GetHWND(), WM_KEYDOWN, VK_RETURN, 0);
    ::PostMessage(d->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
  });
  Then(d, [&, d] {
    EXPECT_TRUE(d->Rows().empty());  // Enter on the add button added nothing
    auto* input = static_cast<CEditUI*>(Find(d, L"search_input"));
    input->SetText(L"ali");
    d->GetPaintManager().SetFocus(input);
    ::PostMessage(d->GetHWND(), WM_KEYDOWN, VK_RETURN, 0);
  });
  When(
      d, [&, d] { return Find(d, L"search_list_step2")->IsVisible(); },
      [&, d] {
        searched = true;
        Click(d, L"btnclose");
      });
  EXPECT_EQ(d->DoModal(nullptr, L""), 2);
  EXPECT_TRUE(searched);
}

// The member role flow on a shared folder: the current members listed with
// the user's own row last and locked, a role changed, a member removed, a
// department added before the own row; exactly those changes go to the
// service, which then holds them. Below it, the tree is restricted to the
// parent folder's members.
TEST_F(ShareDialogsTest, TheMemberRoleDialogSendsExactlyTheChangedAddedAndRemovedMembers) {
  const std::string perm = "[{\"role\":273,\"user_xid\":" + std::to_string(alice) +
                           "},{\"role\":17,\"user_xid\":" + std::to_string(kResearch) + "}]";
  const uint64_t team = Root("Team", perm);
  ASSERT_NE(team, 0u);
  std::vector<std::pair<std::wstring, int>> boxes;
  std::vector<std::wstring> questions;
  MemberRoleFlowSeams seams;
  seams.messageBox = [&](const std::wstring& text, HWND, const std::wstring&, int type) {
    boxes.emplace_back(text, type);
    return 1;
  };
  seams.question = [&](const std::wstring& text, HWND, const std::wstring& caption, const std::wstring& first,
                       const std::wstring& second) {
    questions = {text, caption, first, second};
    return 6;  // this folder only
  };
  seams.beforeRun = [&](ShareFolderMemberRoleSetDlg* d) {
    Then(d, [&, d] {
      EXPECT_EQ(::GetWindowTextString(d->GetHWND()), L"文件夹共享设置");
      EXPECT_EQ(TextOf(d, L"TitleName"), L"“Team”的共享设置");
      EXPECT_EQ(TextOf(d, L"btn_step2_next"), L"确定");
      EXPECT_EQ(TextOf(d, L"btn_step2_prev"), L"取消");
      EXPECT_TRUE(Find(d, L"step2_container")->IsVisible());
      EXPECT_EQ(d->ParentRequestCount(), 0);  // the parent is the company root: no restriction
      EXPECT_EQ(RowTexts(d), (std::vector<std::pair<std::wstring, std::wstring>>{
                                 {L"Alice", L"编辑者"}, {L"Research", L"查看者"}, {L"Demo User", L"所有者"}}));
      CSelectDeptListItemUI* own = RowNamed(d, L"Demo User");
      EXPECT_FALSE(own->RemoveButton()->IsVisible());
      EXPECT_FALSE(own->RoleCombo()->IsEnabled());
      RowNamed(d, L"Alice")->RoleCombo()->SelectItem(1);  // editor -> viewer
      Click(d, RowNamed(d, L"Research")->RemoveButton());
      SelectNodes(d, {L"Sales"});
      Click(d, L"btn_deptselect");
      EXPECT_EQ(RowTexts(d), (std::vector<std::pair<std::wstring, std::wstring>>{
                                 {L"Alice", L"查看者"}, {L"Sales", L"编辑者"}, {L"Demo User", L"所有者"}}));
      Click(d, L"btn_step2_next");
    });
  };
  Json::Value sent;
  bool deep = true;
  EXPECT_EQ(RunMemberRoleFlow(nullptr, *Record(team), seams, &sent, &deep), MemberRoleOutcome::Sent);
  EXPECT_EQ(jsontext::WriteCompact(sent), "[{\"role\":17,\"user_xid\":" + std::to_string(alice) +
                                              "},{\"role\":273,\"user_xid\":12},{\"role\":-1,\"user_xid\":11}]");
  EXPECT_FALSE(deep);
  EXPECT_EQ(questions, (std::vector<std::wstring>{L"设置是否应用于该文件夹下所有文件夹?", L"共享设置(Team)",
                                                  L"仅设置当前", L"设置所有"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::make_pair(std::wstring(L"设置共享成功"), 0));
  EXPECT_EQ(Members(team), (std::map<uint64_t, uint64_t>{{me, 0x11111111}, {alice, 0x11}, {kSales, 0x111}}));

  // A folder inside: the tree only offers the parent's members (and what
  // leads to them; the user's own way there is unusable). Cancel sends nothing.
  Json::Value mk;
  mk["xid"] = Json::UInt64(team);
  mk["name"] = "Sub";
  const uint64_t sub = Api("/v1/cairn/dir/share/create", mk)["data"]["xid"].asUInt64();
  ASSERT_NE(sub, 0u) << Api("/v1/cairn/dir/share/create", mk).toStyledString();
  seams.beforeRun = [&](ShareFolderMemberRoleSetDlg* d) {
    Then(d, [&, d] {
      EXPECT_EQ(d->ParentRequestCount(), 1);
      std::vector<std::wstring> texts;
      auto* tree = static_cast<CTreeViewUI*>(Find(d, L"dept_tree"));
      for (CTreeNodeUI* n : tree->GetAllNodes()) texts.push_back(std::wstring(n->GetItemText()));
      EXPECT_EQ(texts, (std::vector<std::wstring>{L"Demo Company", L"Research", L"Demo User", L"Sales", L"Alice"}));
      EXPECT_FALSE(Node(d, L"Demo User")->IsEnabled());
      EXPECT_FALSE(Node(d, L"Research")->IsEnabled());
      EXPECT_FALSE(Node(d, L"Demo Company")->IsEnabled());
      EXPECT_TRUE(Node(d, L"Sales")->IsEnabled());
      // A second opening brings this one to the front, as does the wizard's.
      EXPECT_EQ(RunMemberRoleFlow(nullptr, *Record(sub), MemberRoleFlowSeams()), MemberRoleOutcome::AlreadyOpen);
      ShareSettingResult ignored;
      EXPECT_FALSE(RunPublicRootWizard(nullptr, Record(share), L"", ignored));
      EXPECT_EQ(CFormUI::GetFormList().size(), 1u);
      RowNamed(d, L"Alice")->RoleCombo()->SelectItem(0);
      Click(d, L"btn_step2_prev");
    });
  };
  boxes.clear();
  formtest::Pump(nullptr, 20);  // the finished dialog goes with its window
  EXPECT_EQ(RunMemberRoleFlow(nullptr, *Record(sub), seams), MemberRoleOutcome::Cancelled);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Members(sub), Members(team));

  // A folder whose members cannot be fetched: the dialog goes as it came,
  // and the box says why.
  formtest::Pump(nullptr, 20);
  seams.beforeRun = nullptr;
  CairnInfo gone = *Record(sub);
  gone.xid = 987654321;
  EXPECT_EQ(RunMemberRoleFlow(nullptr, gone, seams), MemberRoleOutcome::FetchFailed);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::make_pair(std::wstring(L"获取共享成员列表失败，请稍后重试"), 0x40));
}

// A slow server holds up no window: the member dialog is there at once,
// says that it reads and keeps "OK" off until the members are in; then the
// rows and the tree come.
TEST_F(ShareDialogsTest, TheMemberDialogComesAtOnceAndFillsWhenTheServerAnswers) {
  const uint64_t team = Root("Slow", "[{\"role\":273,\"user_xid\":" + std::to_string(alice) + "}]");
  ASSERT_TRUE(fs.Delay("/v1/cairn/dir/share/role/list", 1500));
  MemberRoleFlowSeams seams;
  bool sawWaiting = false;
  seams.beforeRun = [&](ShareFolderMemberRoleSetDlg* d) {
    When(
        d, [] { return true; },
        [&, d] {
          EXPECT_TRUE(d->Busy());
          EXPECT_TRUE(d->Rows().empty());
          EXPECT_FALSE(Find(d, L"btn_step2_next")->IsEnabled());
          EXPECT_EQ(TextOf(d, L"state_text"), Str(L"STR_FD_LOADING"));
          sawWaiting = true;
          Snapshot(d, "zh-cn", "member-roles-loading");
        });
    Then(d, [&, d] {
      EXPECT_EQ(RowTexts(d),
                (std::vector<std::pair<std::wstring, std::wstring>>{{L"Alice", L"编辑者"}, {L"Demo User", L"所有者"}}));
      EXPECT_TRUE(Find(d, L"btn_step2_next")->IsEnabled());
      EXPECT_EQ(TextOf(d, L"state_text"), L"");
      EXPECT_FALSE(static_cast<CTreeViewUI*>(Find(d, L"dept_tree"))->GetAllNodes().empty());
      Click(d, L"btnclose");
    });
  };
  EXPECT_EQ(RunMemberRoleFlow(nullptr, *Record(team), seams), MemberRoleOutcome::Cancelled);
  EXPECT_TRUE(sawWaiting);
}

// Requests that fail inside the dialogs: the parent folder's members (the
// message, no tree, the current members still there to change), and the
// organisation (an empty tree, no message).
TEST_F(ShareDialogsTest, FailedRequestsLeaveTheTreeEmptyAndTheMembersEditable) {
  const uint64_t team = Root("Kept", "[{\"role\":273,\"user_xid\":" + std::to_string(alice) + "}]");
  Json::Value mk;
  mk["xid"] = Json::UInt64(team);
  mk["name"] = "Inner";
  const uint64_t inner = Api("/v1/cairn/dir/share/create", mk)["data"]["xid"].asUInt64();
  ASSERT_NE(inner, 0u);
  Json::Value members(Json::arrayValue);
  for (const auto& [id, mask] : Members(inner)) {
    Json::Value m;
    m["user_xid"] = Json::UInt64(id);
    m["name"] = id == alice ? "Alice" : "Demo User";
    m["role"] = Json::UInt64(mask);
    members.append(m);
  }
  auto fail = [&](const char* path) {
    Json::Value h;
    h["action"] = "force_code";
    h["path"] = path;
    h["code"] = 4003;
    h["times"] = 1;
    ASSERT_EQ(fs.Hook(h)["code"].asInt(), 0);
  };
  std::vector<std::pair<std::wstring, int>> boxes;
  auto recordBoxes = [&](const std::wstring& text, HWND, const std::wstring&, int type) {
    boxes.emplace_back(text, type);
    return 1;
  };

  fail("/v1/cairn/dir/share/role/list");
  auto* d = new ShareFolderMemberRoleSetDlg(inner, team, L"Inner");
  d->SetMembers(members);
  d->SetSeams({recordBoxes, nullptr});
  Then(d, [&, d] {
    EXPECT_EQ(d->ParentRequestCount(), 1);
    EXPECT_EQ(d->DeptRequestCount(), 0);
    EXPECT_TRUE(static_cast<CTreeViewUI*>(Find(d, L"dept_tree"))->GetAllNodes().empty());
    ASSERT_EQ(d->Rows().size(), 2u);
    Click(d, RowNamed(d, L"Alice")->RemoveButton());
    Click(d, L"btn_step2_next");
  });
  EXPECT_EQ(d->DoModal(nullptr, L""), 1);
  EXPECT_EQ(jsontext::WriteCompact(d->GetPermissions()), "[{\"role\":-1,\"user_xid\":" + std::to_string(alice) + "}]");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::make_pair(std::wstring(L"获取父项共享成员列表失败，请稍后重试"), 0x40));
  formtest::Pump(nullptr, 20);

  fail("/v1/org/dept/all");
  auto* w = new CPublicRootFolderCreateWizardDlg(share, share, L"Empty tree");
  w->SetSeams({recordBoxes, nullptr});
  Then(w, [&, w] {
    EXPECT_EQ(w->DeptRequestCount(), 1);
    EXPECT_TRUE(static_cast<CTreeViewUI*>(Find(w, L"dept_tree"))->GetAllNodes().empty());
    Click(w, L"btnclose");
  });
  EXPECT_EQ(w->DoModal(nullptr, L""), 2);
  EXPECT_EQ(boxes.size(), 1u);
}

// The out link: one rule turns the make button on and off from all three
// fields; the link made is the site's address with "/l/s/" and the code,
// the stand-in accepts it with its password only, the password is gone from
// the dialog and from every log, and the copy button puts the link on the
// clipboard. The inner link: web and local address, accepted by the stand-in.
TEST_F(ShareDialogsTest, BothLinkKindsAreMadeCopiedAndAcceptedByTheService) {
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  ASSERT_NE(publicRoot, 0u);
  const uint64_t file = Import(publicRoot, "report.pdf");
  ASSERT_NE(file, 0u);
  const std::string password = "Pa55#word";
  std::string outLink, innerText;
  GLobalData::GetInstance().SetEnableDebugLog(true);  // request bodies go to the log too

  auto* d = new MakeShareLinkDlg();
  d->SetItem(Record(file));
  Then(d, [&, d] {
    EXPECT_EQ(TextOf(d, L"OutTitleFileName"), L"report.pdf");
    EXPECT_TRUE(Find(d, L"op_shareinnerlink")->IsVisible());
    CControlUI* make = Find(d, L"btn_makeout");
    EXPECT_TRUE(make->IsEnabled());  // all empty: no password, 365 days, no limit
    struct Step {
      const wchar_t* field;
      std::wstring text;
      bool enabled;
    };
    for (const Step& s : std::vector<Step>{{L"edit_passWord", L"ab1", false},
                                           {L"edit_expiryDate", L"30", false},  // the password still counts
                                           {L"edit_passWord", Utf8ToWide(password), true},
                                           {L"edit_expiryDate", L"0", false},
                                           {L"edit_expiryDate", L"366", false},
                                           {L"edit_expiryDate", L"30", true},
                                           {L"edit_downloadcount", L"2147483648", false},
                                           {L"edit_downloadcount", L"-1", false},
                                           {L"edit_downloadcount", L"2", true}}) {
      Type(d, s.field, s.text);
      EXPECT_EQ(make->IsEnabled(), s.enabled) << WideToUtf8(s.field) << "=" << WideToUtf8(s.text);
    }
    Type(d, L"edit_expiryDate", L"366");
    EXPECT_EQ(static_cast<CLabelUI*>(Find(d, L"expirydatetips"))->GetTextColor(), 0xFFFA8B84u);
    EXPECT_EQ(static_cast<CLabelUI*>(Find(d, L"expiryDate"))->GetTextColor(), 0xFFFA8B84u);
    EXPECT_EQ(static_cast<CLabelUI*>(Find(d, L"downloadcount"))->GetTextColor(), 0xFF2B325Du);
    Type(d, L"edit_expiryDate", L"30");
    EXPECT_EQ(static_cast<CLabelUI*>(Find(d, L"expirydatetips"))->GetTextColor(), 0xFFCCCCCCu);
    Click(d, L"btn_makeout");
    // The request runs off the window thread; its button waits meanwhile.
    EXPECT_TRUE(d->Busy());
    EXPECT_FALSE(make->IsEnabled());
  });
  Then(d, [&, d] {
    ASSERT_TRUE(Find(d, L"out_step2_container")->IsVisible());
    EXPECT_FALSE(Find(d, L"out_step1_container")->IsVisible());
    EXPECT_EQ(TextOf(d, L"edit_passWord"), L"");
    EXPECT_EQ(TextOf(d, L"btn_makeout"), L"复制链接");
    EXPECT_EQ(d->OutPageSize().cy, Find(d, L"outcopysize")->GetFixedHeight());
    outLink = WideToUtf8(TextOf(d, L"edit_outlink_result"));
    Click(d, L"btn_makeout");  // now it copies
    EXPECT_EQ(TextOf(d, L"out_link_msg"), L"链接已复制到剪贴板");

    Click(d, L"op_shareinnerlink");
    EXPECT_EQ(d->CurrentPage(), 1);
    Click(d, L"btn_makeinner");
  });
  Then(d, [&, d] {
    ASSERT_TRUE(Find(d, L"inner_step2_container")->IsVisible());
    innerText = WideToUtf8(TextOf(d, L"edit_innerlink_result"));
    Click(d, L"btn_makeinner");
    EXPECT_EQ(TextOf(d, L"inner_link_msg"), L"内部链接已复制到剪贴板");
    Click(d, L"btnclose");
  });
  EXPECT_EQ(d->DoModal(nullptr, L""), 2);

  std::smatch m;
  ASSERT_TRUE(std::regex_match(outLink, m, std::regex("http://share\\.example/l/s/([A-Za-z0-9_-]+)"))) << outLink;
  CVerifyFileLink verify(token);
  EXPECT_FALSE(verify.IsOutLink(outLink, "Wr0ngPass"));
  ASSERT_TRUE(verify.IsOutLink(outLink, password));
  EXPECT_EQ(static_cast<uint64_t>(verify.GetOutXid()), file);
  EXPECT_TRUE(verify.IsOutLink(outLink, password));
  EXPECT_FALSE(verify.IsOutLink(outLink, password));  // a limit of 2 downloads

  ASSERT_TRUE(std::regex_match(innerText, m,
                               std::regex("网页链接：(http://share\\.example/l/i/[A-Za-z0-9_-]+)\r\n客户端链接：cfl://"
                                          "public_box\\\\Public\\\\report\\.pdf")))
      << innerText;
  CDuiString clip;
  ASSERT_TRUE(GetClipboardText(clip));
  EXPECT_EQ(WideToUtf8(std::wstring(clip)), innerText);
  ASSERT_TRUE(verify.IsInnerLink(m[1].str()));
  EXPECT_EQ(static_cast<uint64_t>(verify.GetInnerXid()), file);

  const std::string logs = AllLogs();
  EXPECT_NE(logs.find("/v1/cairn/link/verify"), std::string::npos);  // the refused verification was logged
  EXPECT_EQ(logs.find(password), std::string::npos);
  EXPECT_EQ(logs.find("Wr0ngPass"), std::string::npos);
}

// Failures as the user meets them: a link the service refuses leaves the
// page as it was with the message; in the personal space there is no inner
// link; no clipboard leaves the link where it is without a message.
TEST_F(ShareDialogsTest, ARefusedLinkKeepsThePageAndThePersonalSpaceHasNoInnerLink) {
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  CairnInfoPtr item = Record(Import(publicRoot, "gone.txt"));
  item->xid = 987654321;
  std::vector<std::pair<std::wstring, int>> boxes;
  auto* d = new MakeShareLinkDlg();
  d->SetItem(item);
  d->SetPersonalSpace(true);
  d->SetSeams({[&](const std::wstring& text, HWND, const std::wstring&, int type) {
                 boxes.emplace_back(text, type);
                 return 1;
               },
               [](const std::wstring&) { return false; }});
  Then(d, [&, d] {
    EXPECT_FALSE(Find(d, L"op_shareinnerlink")->IsVisible());
    Click(d, L"btn_makeout");
  });
  Then(d, [&, d] {
    EXPECT_TRUE(Find(d, L"out_step1_container")->IsVisible());
    EXPECT_FALSE(Find(d, L"out_step2_container")->IsVisible());
    EXPECT_TRUE(Find(d, L"btn_makeout")->IsEnabled()) << "the user can try again";
    d->OnMakeInnerLink();
  });
  Then(d, [&, d] {
    EXPECT_FALSE(Find(d, L"inner_step2_container")->IsVisible());
    Click(d, L"btnclose");
  });
  EXPECT_EQ(d->DoModal(nullptr, L""), 2);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], std::make_pair(std::wstring(L"生成外链失败"), 16));
  EXPECT_EQ(boxes[1], boxes[0]);

  // No clipboard: the link stays in the edit and no message is shown.
  auto* e = new MakeShareLinkDlg();
  e->SetItem(Record(Import(publicRoot, "kept.txt")));
  e->SetSeams({nullptr, [](const std::wstring&) { return false; }});
  Then(e, [&, e] { Click(e, L"btn_makeout"); });
  Then(e, [&, e] {
    ASSERT_TRUE(Find(e, L"out_step2_container")->IsVisible());
    Click(e, L"btn_makeout");
    EXPECT_EQ(TextOf(e, L"out_link_msg"), L"");
    EXPECT_NE(TextOf(e, L"edit_outlink_result"), L"");
    Click(e, L"btnclose");
  });
  EXPECT_EQ(e->DoModal(nullptr, L""), 2);
}

// Every dialog in both languages, in each of its looks, saved for a look.
class ShareDialogsShots : public ShareDialogsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ShareDialogsShots, EveryDialogInEveryStep) {
  const std::string lang = GetParam();
  Language(lang);
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  const uint64_t file = Import(publicRoot, "季度报告 Quarterly report.docx");

  auto* w = new CPublicRootFolderCreateWizardDlg(share, share, L"");
  Then(w, [&, w] {
    Find(w, L"name_folder")->SetText(L"Plans 计划");
    Snapshot(w, lang, "wizard-step1");
    Click(w, L"btn_step1_next");
  });
  Then(w, [&, w] {
    SelectNodes(w, {L"Sales", L"Alice"});
    Click(w, L"btn_deptselect");
    RowNamed(w, L"Alice")->RoleCombo()->SelectItem(1);
    Snapshot(w, lang, "wizard-step2");
    Find(w, L"search_input")->SetText(L"demo");
    Click(w, L"btn_search");
    Snapshot(w, lang, "wizard-search");
    Click(w, L"btnclose");
  });
  EXPECT_EQ(w->DoModal(nullptr, L""), 2);
  formtest::Pump(nullptr, 20);

  MemberRoleFlowSeams seams;
  seams.beforeRun = [&](ShareFolderMemberRoleSetDlg* d) {
    Then(d, [&, d] {
      Snapshot(d, lang, "member-roles");
      Click(d, L"btnclose");
    });
  };
  EXPECT_EQ(RunMemberRoleFlow(nullptr, *Record(publicRoot), seams), MemberRoleOutcome::Cancelled);
  formtest::Pump(nullptr, 20);

  auto* l = new MakeShareLinkDlg();
  l->SetItem(Record(file));
  Then(l, [&, l] {
    Type(l, L"edit_passWord", L"abcd");
    Type(l, L"edit_expiryDate", L"400");
    Snapshot(l, lang, "link-out-step1");
    Type(l, L"edit_expiryDate", L"7");
    Click(l, L"btn_makeout");
  });
  Then(l, [&, l] {
    Click(l, L"btn_makeout");
    Snapshot(l, lang, "link-out-step2");
    Click(l, L"op_shareinnerlink");
    Snapshot(l, lang, "link-inner-step1");
    Click(l, L"btn_makeinner");
  });
  Then(l, [&, l] {
    Click(l, L"btn_makeinner");
    Snapshot(l, lang, "link-inner-step2");
    Click(l, L"btnclose");
  });
  EXPECT_EQ(l->DoModal(nullptr, L""), 2);
}

INSTANTIATE_TEST_SUITE_P(Languages, ShareDialogsShots, ::testing::Values("zh-cn", "english"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           return p.param == "zh-cn" ? std::string("SimplifiedChinese") : std::string("English");
                         });

}  // namespace
