// The file dialogs that need no server, headless with the shipped language
// packages: the role help (its rows and rights, one window however often it
// is asked for), the shared-folder member list (the rows a member list
// gives, the link to the role help), and the dialogs' key rule. Snapshots in
// both languages go beside the build folder for a look.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "FileDialogBase.h"
#include "FolderShareListViewDlg.h"
#include "FormTestSupport.h"
#include "RoleHelpDlg.h"
#include "StringHelper.h"

namespace {

// The trailing slash matters, since Snapshot appends the file name directly; the pictures land one
// level above the binary directory.
const std::string kShots = std::string(CORVANTA_BIN_DIR) + "/../";

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

// Points the resource manager at one language package and reloads the string table from it. The
// package has to be set before Load, which reads through that manager, and Clear comes in between
// so that no text of the previous language is left over for Str to find.
void UseLanguage(const std::string& language) {
  ASSERT_TRUE(DuiLib::CResourceUI::Default().SetResourceZipFile(
      std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
  DuiLib::CStringResourceUI::Clear();
  ASSERT_TRUE(DuiLib::CStringResourceUI::Load(DuiLib::CResourceUI::Default()));
}

// The layout is updated first so that the picture shows the controls at their current places. A
// failed save is recorded, but the test goes on.
void Snapshot(CFormUI* f, const std::string& name) {
  f->GetPaintManager().UpdateLayout();
  EXPECT_TRUE(DuiLib::SaveWindowPng(f->GetPaintManager(), kShots + name));
}

// The parameter is the name of a language package, so each TEST_P below runs once per language.
// The expected texts therefore go through Str, which reads the package loaded in SetUp, and are
// not written out in one language.
class FileDialogTest : public formtest::FormTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    formtest::FormTest::SetUp();
    UseLanguage(GetParam());
  }
  std::string Lang() const { return GetParam() == "zh-cn" ? "zh" : "en"; }
  // Ends a modal run that a step left open, so the test cannot hang.
  void When(CFormUI* f, std::function<bool()> cond, std::function<void()> step) {
    // The value -99 differs from the 2 that the tests expect from DoModal, so a run ended by this
    // fallback also fails the test.
    driver_->PostWhen(std::move(cond), std::move(step), 5000, [f] { f->EndModal(-99); });
  }
};

// The enabled cells of a role row, as right names.
std::vector<std::wstring> Granted(CRoleListItemUI* row) {
  std::vector<std::wstring> out;
  // The names come out in index order with the refused rights left out, so a position in the
  // result equals the right's index only while no earlier right is missing.
  for (int i = 0; i < ROLE_RIGHT_COUNT; ++i)
    if (RoleHelpDlg::IsCellEnabled(row->Cell(i))) out.push_back(RoleRightCellNames()[i]);
  return out;
}

TEST_P(FileDialogTest, RoleHelpShowsTheSixRolesWithTheirRightsInOneWindow) {
  RoleHelpDlg* help = ShowRoleHelp();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(::IsWindowVisible(help->GetHWND()));
  EXPECT_EQ(ShowRoleHelp(), help) << "a second request shows the same window";
  // Equal pointers alone would not reveal an extra window, so the open forms with this name are
  // counted as well.
  int forms = 0;
  for (CFormUI* f : CFormUI::GetFormList()) forms += f->GetFormName() == L"RoleHelpDlg";
  EXPECT_EQ(forms, 1);

  DuiLib::CListUI* list = help->List();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 6) << "no row for the preview-only role";
  std::vector<CRoleListItemUI*> rows;
  for (int i = 0; i < 6; ++i)
    rows.push_back(static_cast<CRoleListItemUI*>(list->GetItemAt(i)->GetInterface(L"RoleListItem")));
  // The order is part of the check: row 0 is the role without any rights and row 5 the owner.
  const wchar_t* names[] = {L"STR_POWER_HIDE",     L"STR_POWER_VIEWER",  L"STR_POWER_EDITOR",
                            L"STR_POWER_OPERATOR", L"STR_POWER_MANAGER", L"STR_POWER_OWNER"};
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(rows[i], nullptr);
    EXPECT_EQ(std::wstring(rows[i]->RoleText()->GetText()), Str(names[i]));
  }
  EXPECT_TRUE(Granted(rows[0]).empty());
  EXPECT_EQ(Granted(rows[1]),
            (std::vector<std::wstring>{L"preview_ctrl", L"download_ctrl", L"publink_ctrl", L"sub_folder_ctrl"}));
  EXPECT_EQ(Granted(rows[2]).size(), 10u);
  EXPECT_FALSE(RoleHelpDlg::IsCellEnabled(rows[2]->Cell(ROLE_RIGHT_DELETE)));
  std::vector<std::wstring> operatorRights = Granted(rows[3]), managerRights = Granted(rows[4]);
  // Granted leaves no gap for a refused right, so the missing name is put back at its own index
  // before comparing. This lines up because the operator holds every right that precedes it.
  operatorRights.insert(operatorRights.begin() + ROLE_RIGHT_POWER_MGR, L"power_mgr_ctrl");
  EXPECT_EQ(operatorRights, managerRights) << "operator and manager differ only in power_mgr";
  EXPECT_EQ(Granted(rows[5]), managerRights);
  // With the two comparisons above, this fixes the totals: manager and owner hold every right, the
  // operator one fewer.
  EXPECT_EQ(managerRights.size(), static_cast<size_t>(ROLE_RIGHT_COUNT));
  // The enabled style is the skin's: its mark replaces the dash.
  EXPECT_NE(std::wstring(rows[1]->Cell(ROLE_RIGHT_PREVIEW)->GetText()),
            std::wstring(rows[1]->Cell(ROLE_RIGHT_UPLOAD)->GetText()));
  Snapshot(help, "file-dialogs-role-help-" + Lang() + ".png");

  // Closing only hides it; the next request shows the same window again.
  DuiLib::TNotifyUI click;
  // The click is handed straight to Notify with the button as sender, so no mouse input or message
  // loop is needed.
  click.sType = DUI_MSGTYPE_CLICK;
  click.pSender = help->FindControl(L"btnclose");
  help->Notify(click);
  EXPECT_FALSE(::IsWindowVisible(help->GetHWND()));
  EXPECT_EQ(ShowRoleHelp(), help);
  EXPECT_TRUE(::IsWindowVisible(help->GetHWND()));
}

TEST_P(FileDialogTest, MemberRowsFollowKindAndRole) {
  // Kind and role are string ids, looked up when compared, so one table serves both languages; the
  // name is literal and carries the six-space indent. Role 4294967296 is 2^32, which cut to 32
  // bits would become 0 and read as the hide role, so expecting the unknown role proves that large
  // values are not truncated. An xtype sent as the string "1" counts as kind 0, not 1.
  struct Case {
    const char* member;
    std::wstring name;
    const wchar_t* kind;
    const wchar_t* role;
  } cases[] = {
      {R"({"name":"Dev","xtype":1,"role":4369})", L"      Dev", L"STR_SHARE_FOLDER_COLUM_DESC_1",
       L"ORV_FILE_ROLE_OPERATOR"},
      {R"({"name":"张三","xtype":0,"role":17})", L"      张三", L"STR_SHARE_FOLDER_COLUM_DESC_0",
       L"ORV_FILE_ROLE_VIEWER"},
      {R"({"name":"Ops","xtype":7,"role":2})", L"      Ops", L"STR_SHARE_FOLDER_COLUM_DESC_DEFAULT",
       L"ORV_FILE_ROLE_UNKNOWN"},
      {R"({"name":"Boss","xtype":0,"role":286331153})", L"      Boss", L"STR_SHARE_FOLDER_COLUM_DESC_0",
       L"ORV_FILE_ROLE_OWNER"},
      {R"({"name":"Big","xtype":0,"role":4294967296})", L"      Big", L"STR_SHARE_FOLDER_COLUM_DESC_0",
       L"ORV_FILE_ROLE_UNKNOWN"},
      {R"({"name":"Neg","xtype":0,"role":-1})", L"      Neg", L"STR_SHARE_FOLDER_COLUM_DESC_0",
       L"ORV_FILE_ROLE_UNKNOWN"},
      // Missing or unusable keys: empty name, kind 0, level 0; a name sent
      // as a number reads as its digits, as every answer's text does.
      {R"({})", L"      ", L"STR_SHARE_FOLDER_COLUM_DESC_0", L"ORV_FILE_ROLE_HIDE"},
      {R"({"name":5,"xtype":"1","role":"x"})", L"      5", L"STR_SHARE_FOLDER_COLUM_DESC_0", L"ORV_FILE_ROLE_HIDE"},
      {R"({"name":[],"xtype":{},"role":18446744073709551615})", L"      ", L"STR_SHARE_FOLDER_COLUM_DESC_0",
       L"ORV_FILE_ROLE_UNKNOWN"},
  };
  for (const Case& c : cases) {
    Json::Value member;
    ASSERT_TRUE(Json::Reader().parse(c.member, member));
    const CFolderShareListViewDlg::Row row = CFolderShareListViewDlg::RowOf(member);
    EXPECT_EQ(row.name, c.name) << c.member;
    EXPECT_EQ(row.kind, Str(c.kind)) << c.member;
    EXPECT_EQ(row.role, Str(c.role)) << c.member;
  }
}

TEST_P(FileDialogTest, MemberListShowsEveryMemberAndOpensTheRoleHelp) {
  auto folder = std::make_shared<CairnInfo>();
  // Only is_share is set here; the step below reads is_folder from this same shared object after
  // the dialog has had it.
  folder->name = L"项目资料 Projects";
  folder->is_share = 1;
  Json::Value members;
  ASSERT_TRUE(Json::Reader().parse(
      R"([{"name":"Dev","xtype":1,"role":4369,"user_xid":7},{"name":"李四","xtype":0,"role":17,"user_xid":8},)"
      R"({"name":"Auditors","xtype":7,"role":2,"user_xid":9}])",
      members));
  auto* dlg = new CFolderShareListViewDlg();
  dlg->SetItem(folder);
  dlg->SetMembers(members);
  // DoModal blocks, so the checks are queued before it and run inside its loop. Capturing locals
  // by reference works because they outlive that call.
  When(
      dlg, [] { return true; },
      [&, dlg] {
        auto* list = dlg->FindControl<DuiLib::CListUI>(L"folder_share_list");
        // A failing ASSERT leaves only this lambda, not the test; the dialog then stays open until
        // the fallback in When ends it.
        ASSERT_EQ(list->GetCount(), 3);
        auto* first = static_cast<DuiLib::CListTextElementUI*>(list->GetItemAt(0)->GetInterface(L"ListTextElement"));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(std::wstring(first->GetText(0)), L"      Dev");
        EXPECT_EQ(std::wstring(first->GetText(1)), Str(L"STR_SHARE_FOLDER_COLUM_DESC_1"));
        EXPECT_EQ(std::wstring(first->GetText(2)), Str(L"ORV_FILE_ROLE_OPERATOR"));
        EXPECT_EQ(first->GetFixedHeight(), 40);
        EXPECT_EQ(std::wstring(dlg->FindControl(L"TitleFileName")->GetText()), folder->name);
        // The image name is joined from two strings, one for the size and one for the folder type;
        // a folder without is_share gets ICON_ORDINARY in the next test.
        EXPECT_EQ(std::wstring(dlg->FindControl(L"TitlefileIcon")->GetBkImage()),
                  Str(L"ICON_SMALL") + Str(L"ICON_SHARE_SPACE_FOLDER"));
        EXPECT_EQ(folder->is_folder, 1);
        Snapshot(dlg, "file-dialogs-members-" + Lang() + ".png");

        // The link opens the role help beside the list; the list stays open.
        DuiLib::TNotifyUI click;
        click.sType = DUI_MSGTYPE_CLICK;
        click.pSender = dlg->FindControl(L"openRoleHelp");
        dlg->Notify(click);
        auto* help = CFormUI::FindFormByName(L"RoleHelpDlg");
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(::IsWindowVisible(help->GetHWND()));
        EXPECT_TRUE(dlg->IsModal());
        // The close button ends the modal run with 2, the value checked below.
        click.pSender = dlg->FindControl(L"btnclose");
        dlg->Notify(click);
      });
  EXPECT_EQ(dlg->DoModal(nullptr, L"members"), 2);
}

TEST_P(FileDialogTest, AnEmptyMemberListShowsTheFolderOverAnEmptyList) {
  // Besides the empty array, an object, a number and null must also give no rows and still leave
  // the folder's title and icon in place.
  for (const char* text : {"[]", "{}", "3", "null"}) {
    auto folder = std::make_shared<CairnInfo>();
    folder->name = L"Empty";
    Json::Value members;
    Json::Reader().parse(text, members);
    auto* dlg = new CFolderShareListViewDlg();
    dlg->SetItem(folder);
    dlg->SetMembers(members);
    When(
        dlg, [] { return true; },
        [dlg, folder, text] {
          EXPECT_EQ(dlg->FindControl<DuiLib::CListUI>(L"folder_share_list")->GetCount(), 0) << text;
          EXPECT_EQ(std::wstring(dlg->FindControl(L"TitleFileName")->GetText()), L"Empty");
          EXPECT_EQ(std::wstring(dlg->FindControl(L"TitlefileIcon")->GetBkImage()),
                    Str(L"ICON_SMALL") + Str(L"ICON_ORDINARY"));
          // Ends the run directly with the same code that the close button gives.
          dlg->EndModal(2);
        });
    EXPECT_EQ(dlg->DoModal(nullptr, L"members"), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, FileDialogTest, ::testing::Values("zh-cn", "english"));

// The rule needs neither a window nor a language, so this is a plain TEST on bare controls. Enter
// and Escape are dropped with no focus or with a button focused, and kept for an edit; Tab and
// letters pass in the cases tried.
TEST(FileDialogKeys, EnterAndEscapeAreDroppedUnlessAnEditHasTheFocus) {
  DuiLib::CEditUI edit;
  DuiLib::CButtonUI button;
  struct Case {
    WPARAM key;
    DuiLib::CControlUI* focus;
    bool dropped;
  } cases[] = {{VK_RETURN, nullptr, true}, {VK_ESCAPE, nullptr, true}, {VK_RETURN, &button, true},
               {VK_ESCAPE, &button, true}, {VK_RETURN, &edit, false},  {VK_ESCAPE, &edit, false},
               {VK_TAB, nullptr, false},   {'A', &button, false}};
  for (const Case& c : cases) EXPECT_EQ(CFileDialogBase::DropsKey(c.key, c.focus), c.dropped) << c.key;
}

}  // namespace
