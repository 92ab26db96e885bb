// The explorer window over the stand-in through the real services (the file
// windows' world of FileViewWndSupport.h), headless with the language
// package: the spaces and views it shows and switches, what the controller's
// show and account-switch commands do to it, the status bar, the set menu's
// space usage, the paging boxes, the welcome page, the end state of an
// online edit, and notices sent from another thread while a box is open.
#include <cairo/cairo.h>
#include <json/json.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "AppSettings.h"
#include "CopyPasteState.h"
#include "DuiMenu.h"
#include "ErrorText.h"
#include "ExplorerViewDlg.h"
#include "ExplorerWiring.h"
#include "FileViewWndSupport.h"
#include "IconViewUI.h"
#include "LauncherWatch.h"
#include "MessageBox.h"
#include "MessageViewWnd.h"
#include "RpcService.h"
#include "StringHelper.h"
#include "TFViewContainer.h"
#include "ThumbnailLoader.h"
#include "Tools.h"
#include "WelcomePageDlg.h"
#include "context/GLobalData.h"
#include "kernel/MessagePayload.h"
#include "operations/FileLock.h"
#include "operations/ShareLinks.h"

namespace fileviewtest {
namespace {

using View = CExplorerViewDlg::View;

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

class ExplorerTest : public FileViewWndWorld {
 protected:
  void TearDown() override {
    if (explorer != nullptr && explorer->GetHWND() != nullptr) ::DestroyWindow(explorer->GetHWND());
    explorer = nullptr;
    formtest::CloseAllForms();
    formtest::Pump(nullptr, 20);
    FileViewWndWorld::TearDown();
  }

  ExplorerSeams TestSeams() {
    ExplorerSeams s;
    s.fileView = Seams();
    s.messageBox = [this](const std::wstring& text, HWND, const std::wstring&, int type) {
      boxes.push_back(text);
      boxTypes.push_back(type);
      return 1;
    };
    s.balloon = [this](const std::wstring& title, const std::wstring& text, int kind, unsigned timeout) {
      balloons.push_back({title, text, kind, timeout});
    };
    s.trayIconShown = [this] { return trayIconShown; };
    return s;
  }

  void OpenExplorer(ExplorerSeams seams) {
    explorer = new CExplorerViewDlg(std::move(seams));
    ASSERT_TRUE(explorer->CreateAndShow());
    ASSERT_TRUE(Settle());
  }
  void OpenExplorer() { OpenExplorer(TestSeams()); }

  DuiLib::CControlUI* Ctl(const wchar_t* name) { return explorer->GetPaintManager().FindControl(name); }
  void Click(const wchar_t* name) {
    ASSERT_NE(Ctl(name), nullptr) << WideToUtf8(name);
    explorer->GetPaintManager().SendNotify(Ctl(name), DUI_MSGTYPE_CLICK);
    formtest::Pump(nullptr, 30);
  }
  std::wstring TextOf(CExplorerViewDlg*, const wchar_t* name) {
    return Ctl(name) != nullptr ? std::wstring(Ctl(name)->GetText()) : L"<none>";
  }
  bool Selected(const wchar_t* name) {
    auto* o = Ctl(name) ? static_cast<DuiLib::COptionUI*>(Ctl(name)->GetInterface(L"Option")) : nullptr;
    return o != nullptr && o->IsSelected();
  }
  // The views shown now.
  std::vector<View> Shown() {
    std::vector<View> shown;
    for (View v : {View::kCompany, View::kPersonal, View::kTransfer, View::kMessages, View::kWeb})
      if (explorer->IsViewShown(v)) shown.push_back(v);
    return shown;
  }
  bool WindowShown(View v) {
    HWND w = explorer->ViewWindow(v);
    return w != nullptr && ::IsWindowVisible(w);
  }
  void Post(UINT msg, WPARAM w = 0, LPARAM l = 0) {
    ::PostMessage(explorer->GetHWND(), msg, w, l);
    formtest::Pump(nullptr, 50);
  }

  struct Balloon {
    std::wstring title, text;
    int kind;
    unsigned timeout;
  };
  CExplorerViewDlg* explorer = nullptr;
  std::vector<int> boxTypes;
  std::vector<Balloon> balloons;
  bool trayIconShown = true;  // what the desktop's tray shows
};

TEST_F(ExplorerTest, ShowsTheCompanySpaceFirstAndSwitchesSpacesAndViews) {
  CUserContext::GetInstance().updateUserInfo([](::UserInfo& u) { u.user_name = "demo"; });
  OpenExplorer();
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_EXPLORER), explorer->GetHWND());
  EXPECT_EQ(Shown(), std::vector<View>{View::kCompany});
  EXPECT_TRUE(WindowShown(View::kCompany));
  EXPECT_FALSE(WindowShown(View::kPersonal));
  EXPECT_TRUE(Selected(L"public_home"));
  // Both file windows have their spaces and registered under them.
  CFileViewWnd* company = explorer->FileWindow(true);
  CFileViewWnd* personal = explorer->FileWindow(false);
  ASSERT_NE(company, nullptr);
  ASSERT_NE(personal, nullptr);
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_COMPANY_FILES), company->GetHWND());
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_PERSONAL_FILES), personal->GetHWND());
  EXPECT_EQ(NamesOf(company->ListView()), (std::vector<std::wstring>{L"Board", L"Public"}));
  EXPECT_FALSE(NamesOf(personal->ListView()).empty());
  EXPECT_EQ(TextOf(explorer, L"user_account"), L"demo") << "the account's name in the title";

  Click(L"personal_home");
  EXPECT_EQ(Shown(), std::vector<View>{View::kPersonal});
  EXPECT_TRUE(WindowShown(View::kPersonal));
  EXPECT_FALSE(WindowShown(View::kCompany));
  EXPECT_TRUE(Selected(L"personal_home"));
  EXPECT_FALSE(Selected(L"public_home"));
  EXPECT_EQ(CopyPasteState::Instance().CurrentSpace(), 1);

  Post(WM_UM_TF_BADGE_CLICK);  // the transfer tab
  EXPECT_EQ(Shown(), std::vector<View>{View::kTransfer});
  EXPECT_TRUE(WindowShown(View::kTransfer));
  EXPECT_FALSE(WindowShown(View::kPersonal));
  EXPECT_TRUE(Selected(L"tflist_option"));
  EXPECT_FALSE(Selected(L"personal_home"));

  Post(WM_UM_SHOW_MSG_VIEW);  // the message tab
  EXPECT_EQ(Shown(), std::vector<View>{View::kMessages});
  EXPECT_FALSE(WindowShown(View::kTransfer));
  EXPECT_TRUE(Selected(L"msglist_option"));

  Post(WM_UM_SELECT_SPACE, 5);  // no space: only the company tab is marked
  EXPECT_EQ(Shown(), std::vector<View>{View::kMessages});
  EXPECT_TRUE(Selected(L"public_home"));

  Post(WM_UM_SELECT_SPACE, 1);  // a message's item in the company space
  EXPECT_EQ(Shown(), std::vector<View>{View::kCompany});
  EXPECT_TRUE(WindowShown(View::kCompany));
  EXPECT_EQ(CopyPasteState::Instance().CurrentSpace(), 0);
}

// What the controller's commands do through the program's wiring: the
// account switch (1124) hides everything and forgets the files being
// opened; showing (1115) brings back the view that was shown; a later login
// finds the same window and rebuilds it.
TEST_F(ExplorerTest, TheControllerHidesResetsAndShowsItAgain) {
  OpenExplorer();
  Click(L"personal_home");
  explorer->FileWindow(true)->AddOpening(77);
  CMainDlgSeams controller;
  ConnectExplorer(controller);
  ASSERT_TRUE(controller.explorerOpen());

  controller.resetExplorerForAccountSwitch();
  formtest::Pump(nullptr, 50);
  EXPECT_FALSE(::IsWindowVisible(explorer->GetHWND()));
  EXPECT_TRUE(Shown().empty());
  for (View v : {View::kCompany, View::kPersonal, View::kTransfer, View::kMessages, View::kWeb})
    EXPECT_FALSE(WindowShown(v));
  EXPECT_FALSE(explorer->FileWindow(true)->IsOpening(77));

  controller.restoreExplorer();
  formtest::Pump(nullptr, 50);
  EXPECT_TRUE(::IsWindowVisible(explorer->GetHWND()));
  EXPECT_EQ(Shown(), std::vector<View>{View::kPersonal});
  EXPECT_TRUE(WindowShown(View::kPersonal));

  // The window's own close only hides it, as the switch does, while the
  // tray icon can bring it back.
  ::SendMessage(explorer->GetHWND(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(explorer->GetHWND()));
  EXPECT_EQ(FindExplorer(), explorer);
  // The tray goes meanwhile: the window comes back minimised, its view
  // with it, for the task bar to show.
  trayIconShown = false;
  controller.keepExplorerReachable();
  formtest::Pump(nullptr, 50);
  EXPECT_TRUE(::IsWindowVisible(explorer->GetHWND()));
  EXPECT_TRUE(::IsIconic(explorer->GetHWND()));
  EXPECT_EQ(Shown(), std::vector<View>{View::kPersonal});
  controller.restoreExplorer();
  formtest::Pump(nullptr, 50);
  EXPECT_FALSE(::IsIconic(explorer->GetHWND()));
  EXPECT_EQ(Shown(), std::vector<View>{View::kPersonal});
  // Without a tray icon the close minimises; the close button alike.
  for (bool button : {false, true}) {
    if (button)
      Click(L"btnclose");
    else
      ::SendMessage(explorer->GetHWND(), WM_CLOSE, 0, 0);
    formtest::Pump(nullptr, 50);
    EXPECT_TRUE(::IsWindowVisible(explorer->GetHWND())) << button;
    EXPECT_TRUE(::IsIconic(explorer->GetHWND())) << button;
    controller.restoreExplorer();
    formtest::Pump(nullptr, 50);
    EXPECT_FALSE(::IsIconic(explorer->GetHWND())) << button;
  }

  // A later login: the same window, back on the company space.
  controller.showExplorer(true);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(FindExplorer(), explorer);
  EXPECT_EQ(Shown(), std::vector<View>{View::kCompany});
}

TEST_F(ExplorerTest, TheStatusBarCountsTheSelectionAndTheBadgeTheTransfers) {
  OpenExplorer();
  Post(WM_UM_SELECTION_COUNT, 3);
  EXPECT_EQ(TextOf(explorer, L"statusBarText"), FormatStringW(Str(L"STR_SELECT_ITEM_COUNT_FMT").c_str(), 3));
  EXPECT_NE(TextOf(explorer, L"statusBarText").find(L"3"), std::wstring::npos);
  Post(WM_UM_SELECTION_COUNT, 0);
  EXPECT_EQ(TextOf(explorer, L"statusBarText"), L"");

  DuiLib::CControlUI* number = explorer->GetPaintManager().FindControl(L"tf_count_overlap_btn");
  ASSERT_NE(number, nullptr);
  EXPECT_FALSE(number->IsVisible()) << "no number before there are tasks";
  Post(WM_UM_TF_COUNT, 120);
  EXPECT_TRUE(number->IsVisible());
  EXPECT_EQ(number->GetText(), L"99+");
  Post(WM_UM_TF_COUNT, 0);
  EXPECT_FALSE(number->IsVisible());
}

// A transfer count that comes while a menu runs is held back, not lost:
// the badge shows it once the menu has gone (the last task ended while the
// user had a menu open, and the badge went on saying 1).
TEST_F(ExplorerTest, ATransferCountThatComesWhileAMenuRunsIsShownAfterIt) {
  OpenExplorer();
  DuiLib::CControlUI* number = Ctl(L"tf_count_overlap_btn");
  ASSERT_NE(number, nullptr);
  Post(WM_UM_TF_COUNT, 1);
  ASSERT_TRUE(number->IsVisible());
  CorvantaMenu menu(L"transferview_menu.xml");
  auto open = [&] { return menu.GetMainMenu() != nullptr && menu.GetMainMenu()->GetMenuWnd() != nullptr; };
  bool shownMeanwhile = false;
  formtest::Driver driver;
  driver.PostWhen(open, [&] { ::PostMessage(explorer->GetHWND(), WM_UM_TF_COUNT, 0, 0); });
  driver.PostWhen(open, [&] {
    shownMeanwhile = number->IsVisible();
    ::PostMessage(menu.GetMainMenu()->GetMenuWnd()->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
  });
  ::SetForegroundWindow(explorer->GetHWND());
  menu.Popup(explorer->GetHWND(), 100, 100);
  EXPECT_TRUE(shownMeanwhile) << "the badge changed under the running menu";
  EXPECT_TRUE(PumpUntil([&] { return !number->IsVisible(); }, 5000)) << "the count 0 was lost";
}

// The title tabs read alike: the transfer and message tabs take the
// colours of their neighbours, selected or not; the transfer count is white
// on a plain red mark big enough for it, in a readable size, not on a
// picture. Saved in both languages to be looked at.
TEST_F(ExplorerTest, TheTitleTabsReadAlikeAndTheTransferCountIsLegible) {
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  std::filesystem::create_directories(out);
  for (const char* language : {"english", "zh-cn"}) {
    LoadLanguage(language);
    if (explorer != nullptr) ::DestroyWindow(explorer->GetHWND());
    formtest::Pump(nullptr, 20);
    OpenExplorer();
    auto option = [&](const wchar_t* name) {
      return static_cast<DuiLib::COptionUI*>(Ctl(name)->GetInterface(L"Option"));
    };
    DuiLib::COptionUI* company = option(L"public_home");
    for (const wchar_t* name : {L"tflist_option", L"msglist_option"}) {
      DuiLib::COptionUI* tab = option(name);
      ASSERT_NE(tab, nullptr);
      EXPECT_EQ(tab->GetTextColor(), company->GetTextColor()) << WideToUtf8(name) << " unselected";
      EXPECT_EQ(tab->GetHotTextColor(), company->GetHotTextColor()) << WideToUtf8(name);
      EXPECT_EQ(tab->GetSelectedBkColor(), company->GetSelectedBkColor()) << WideToUtf8(name);
    }

    DuiLib::CPaintManagerUI& pm = explorer->GetPaintManager();
    auto* number = static_cast<DuiLib::CLabelUI*>(Ctl(L"tf_count_overlap_btn")->GetInterface(L"Label"));
    for (int count : {7, 42, 120}) {
      Post(WM_UM_TF_COUNT, count);
      pm.UpdateLayout();
      ASSERT_TRUE(number->IsVisible());
      const DuiLib::TFontInfo* font = pm.GetFontInfo(number->GetFont());
      ASSERT_NE(font, nullptr);
      EXPECT_GE(font->iSize, 12) << "a number too small to read";
      const RECT rc = number->GetPos();
      const SIZE text = DuiLib::CRenderEngine::GetTextSize(&pm, number->GetText(), number->GetFont(), 0);
      EXPECT_LE(text.cx, rc.right - rc.left) << count;
      // The mark behind the number: one plain colour that white stands out on.
      const DuiLib::TImageInfo* mark = pm.GetImage(number->GetBkImage());
      ASSERT_NE(mark, nullptr) << WideToUtf8(number->GetBkImage());
      cairo_surface_flush(mark->surface);
      const unsigned char* px = cairo_image_surface_get_data(mark->surface);
      const int stride = cairo_image_surface_get_stride(mark->surface);
      std::set<uint32_t> colours;
      for (int y = 0; y < cairo_image_surface_get_height(mark->surface); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(mark->surface); ++x) {
          const uint32_t p = reinterpret_cast<const uint32_t*>(px + y * stride)[x];
          if ((p >> 24) == 0xFF) colours.insert(p & 0xFFFFFF);
        }
      ASSERT_EQ(colours.size(), 1u) << "the number sits on a picture: " << WideToUtf8(number->GetBkImage());
      auto lum = [](uint32_t rgb) {
        auto ch = [](uint32_t c) {
          const double v = c / 255.0;
          return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch((rgb >> 16) & 0xFF) + 0.7152 * ch((rgb >> 8) & 0xFF) + 0.0722 * ch(rgb & 0xFF);
      };
      EXPECT_GE((lum(number->GetTextColor() & 0xFFFFFF) + 0.05) / (lum(*colours.begin()) + 0.05), 3.0);
    }
    Post(WM_UM_TF_COUNT, 7);
    pm.UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(explorer->GetHWND(), out + "/explorer_tabs_" + language + ".png"));
  }
}

TEST_F(ExplorerTest, TheSetMenuShowsTheSpaceUsedOfTheQuotaAndKeepsItWhenTheQueryFails) {
  ExplorerSeams seams = TestSeams();
  std::vector<std::wstring> shownWith;
  seams.popupMenu = [&](CorvantaSetMenu&, HWND owner, int, int) {
    EXPECT_EQ(owner, explorer->GetHWND());
    shownWith.push_back(explorer->SpaceText());
  };
  CUserContext::GetInstance().updateUserInfo([&](::UserInfo& u) { u.user_id = static_cast<int32_t>(me); });
  OpenExplorer(std::move(seams));
  const Json::Value space = Api("/v1/org/staff/space/info")["data"];
  const std::wstring expected =
      Tools::FormatSizeW(space["used"].asUInt64()) + L"/" + Tools::FormatSizeW(space["quota"].asUInt64());

  Click(L"btnset");
  ASSERT_EQ(shownWith.size(), 1u);
  EXPECT_EQ(shownWith[0], expected);
  ASSERT_TRUE(fs.ForceCode("/v1/org/staff/space/info", 5));
  Click(L"btnset");
  ASSERT_EQ(shownWith.size(), 2u);
  EXPECT_EQ(shownWith[1], expected) << "a failed query leaves the last text";
}

TEST_F(ExplorerTest, PagingPastTheEndsShowsABoxAndLoadsNothing) {
  OpenExplorer();
  Click(L"personal_home");
  CFileViewWnd* personal = explorer->FileWindow(false);
  personal->ShowSubFiles();  // the sub-files display shows the paging buttons
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Ctl(L"btn_page_prev")->IsVisible());
  // The whole personal space fits one page: nothing to page to.
  for (const wchar_t* b : {L"btn_page_first", L"btn_page_prev", L"btn_page_next", L"btn_page_last"})
    EXPECT_FALSE(Ctl(b)->IsEnabled()) << WideToUtf8(b);

  const size_t calls = channel.Calls().size();
  explorer->OnPagingButton(ExplorerPaging::Button::kPrev);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], Str(L"STR_DISPLAY_SUBITEM_RESULT_REACH_FRONT_END"));
  EXPECT_EQ(boxTypes[0], 16);
  explorer->OnPagingButton(ExplorerPaging::Button::kLast);
  ASSERT_TRUE(Settle());
  EXPECT_GT(channel.Calls().size(), calls) << "the last page was loaded";
  explorer->OnPagingButton(ExplorerPaging::Button::kNext);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], Str(L"STR_DISPLAY_SUBITEM_RESULT_REACH_LAST_END"));
}

// The welcome page runs modally over the view shown, with the file windows
// and the explorer disabled meanwhile, and records itself for the user.
TEST_F(ExplorerTest, TheWelcomePageShowsOverTheShownViewAndRecordsItself) {
  CUserContext::GetInstance().updateUserInfo([](::UserInfo& u) { u.domain_ident = L"demo"; });
  GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(home.file("config.ini")));
  struct CloseSettings {
    ~CloseSettings() { GetIniAppSettings().Close(); }
  } closeSettings;
  OpenExplorer([this] {
    ExplorerSeams s = TestSeams();
    s.welcomePage = nullptr;  // the program's own page
    return s;
  }());
  const std::wstring key = CWelcomePageDlg::CurrentWelcomeKey();
  EXPECT_EQ(GetCommonValue(key), L"");
  bool disabledMeanwhile = false;
  HWND owner = nullptr;
  PostCallToForm(explorer, [&] {
    CFormUI* page = CFormUI::FindFormByName(L"CWelcomePageDlg");
    ASSERT_NE(page, nullptr);
    owner = ::GetWindow(page->GetHWND(), GW_OWNER);
    disabledMeanwhile = !::IsWindowEnabled(explorer->GetHWND()) &&
                        !::IsWindowEnabled(explorer->FileWindow(true)->GetHWND()) &&
                        !::IsWindowEnabled(explorer->FileWindow(false)->GetHWND());
    EXPECT_EQ(GetCommonValue(key), L"1") << "written as it shows";
    page->Close();
  });
  ::SendMessage(explorer->GetHWND(), WM_UM_SHOW_WELCOME, 0, 0);
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_EQ(owner, explorer->FileWindow(true)->GetHWND());
  EXPECT_TRUE(::IsWindowEnabled(explorer->GetHWND()));
  EXPECT_TRUE(::IsWindowEnabled(explorer->FileWindow(true)->GetHWND()));
  EXPECT_TRUE(formtest::Pump([] { return CFormUI::FindFormByName(L"CWelcomePageDlg") == nullptr; }, 2000));
}

// The account certification notice (1094) runs modally over the view shown
// with the file windows and the explorer disabled meanwhile, shows the
// console's address, opens it with its button and ends with OK; in both
// languages, for a look.
TEST_F(ExplorerTest, TheCertificationNoticeShowsTheConsoleAndOpensIt) {
  const std::string console = "https://console.example.test/corvanta";
  testsupport::WriteAll(home.file("config.ini"),
                        testsupport::ReadAll(home.file("config.ini")) + "[common]\nconsole_service=" + console + "\n");
  GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(home.file("config.ini")));
  struct CloseSettings {
    ~CloseSettings() { GetIniAppSettings().Close(); }
  } closeSettings;
  OpenExplorer([this] {
    ExplorerSeams s = TestSeams();
    s.certificationPage = nullptr;  // the program's own notice
    return s;
  }());
  const std::string shots = std::string(CORVANTA_BIN_DIR) + "/../explorer-snapshots";
  std::filesystem::create_directories(shots);
  for (const char* language : {"zh-cn", "english"}) {
    SCOPED_TRACE(language);
    LoadLanguage(language);
    bool disabledMeanwhile = false;
    HWND owner = nullptr;
    std::wstring title, shownUrl;
    formtest::Driver driver;
    auto notice = [] {
      CFormUI* f = CFormUI::FindFormByName(L"CAccountCertificationDlg");
      return f != nullptr && f->GetHWND() != nullptr && ::IsWindowVisible(f->GetHWND()) ? f : nullptr;
    };
    auto click = [](CFormUI* f, const wchar_t* button) {
      f->GetPaintManager().UpdateLayout();
      const RECT rc = f->FindControl(button)->GetPos();
      const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
      ::SendMessage(f->GetHWND(), WM_MOUSEMOVE, 0, at);
      ::SendMessage(f->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
      ::SendMessage(f->GetHWND(), WM_LBUTTONUP, 0, at);
    };
    driver.PostWhen([&] { return notice() != nullptr; },
                    [&] {
                      CFormUI* f = notice();
                      owner = ::GetWindow(f->GetHWND(), GW_OWNER);
                      disabledMeanwhile = !::IsWindowEnabled(explorer->GetHWND()) &&
                                          !::IsWindowEnabled(explorer->FileWindow(true)->GetHWND()) &&
                                          !::IsWindowEnabled(explorer->FileWindow(false)->GetHWND());
                      title = ::GetWindowTextString(f->GetHWND());
                      shownUrl = f->FindControl(L"cert_console_url")->GetText();
                      f->GetPaintManager().UpdateLayout();
                      EXPECT_TRUE(DuiLib::SaveWindowPng(f->GetHWND(), shots + "/certification_" + language + ".png"));
                      click(f, L"btn_open_console");
                    });
    driver.PostWhen([&] { return testsupport::ReadAll(opened).find(console) != std::string::npos; },
                    [&] { click(notice(), L"btnok"); }, 10000, [&] { notice()->Close(); });
    ::SendMessage(explorer->GetHWND(), WM_UM_SHOW_CERTIFICATION, 0, 0);
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_EQ(owner, explorer->FileWindow(true)->GetHWND());
    EXPECT_EQ(title, Str(L"STR_CERT_TITLE"));
    EXPECT_EQ(WideToUtf8(shownUrl), console);
    EXPECT_TRUE(::IsWindowEnabled(explorer->GetHWND()));
    EXPECT_TRUE(formtest::Pump([] { return CFormUI::FindFormByName(L"CAccountCertificationDlg") == nullptr; }, 2000));
    testsupport::WriteAll(opened, "");
  }
  LoadLanguage("zh-cn");
}

// The end state of an online edit: against the stand-in's locks, with the
// file windows' own handling of what the explorer posts them.
TEST_F(ExplorerTest, TheEndOfAnEditReportsUnlocksAndTellsTheFileWindow) {
  OpenExplorer();
  CFileViewWnd* company = explorer->FileWindow(true);
  CFileViewWnd* personal = explorer->FileWindow(false);
  const CairnInfoPtr shared = Import(Child(share, "Public", 1)["xid"].asUInt64(), "report.docx", "v1");
  ASSERT_TRUE(shared);
  const CairnInfoPtr own = Import(cage, "notes.docx", "v1");
  auto notice = [](const CairnInfoPtr& item, int code, bool upload, bool onlyCache, bool notModified, bool unlock) {
    auto v = std::make_unique<Json::Value>(Json::objectValue);
    (*v)["Code"] = code;
    (*v)["IsUpload"] = upload;
    (*v)["IsOnlyRemoveCache"] = onlyCache;
    (*v)["FileNotModify"] = notModified;
    (*v)["NeedUnlock"] = unlock;
    (*v)["FilePathName"] = "/home/u/Data/edit/42/" + WideToUtf8(item->name);
    CairnInfo::ToJson(*item, (*v)["Data"]);
    return v;
  };
  auto send = [&](auto payload) {
    // As the program's RPC server delivers it: sent from another thread.
    std::thread t([&] {
      ULONG_PTR r = 0;
      SendPayloadTimeout(explorer->GetHWND(), WM_UM_ONLINE_EDIT_STATUS_CHANGE, 0, std::move(payload), 20000, &r);
    });
    formtest::Pump([&] { return false; }, 300);
    t.join();
    ASSERT_TRUE(Settle());
  };
  CFileLock lock(shared->xid, token);
  ASSERT_TRUE(lock.ExcuteLock(CFileLock::LOCK));
  ASSERT_TRUE(CFileLock(shared->xid, token).IsFileLocked());

  // A company file uploaded back: the success balloon, unlocked on the
  // server, and the file window ends its open.
  company->AddOpening(shared->xid);
  send(notice(shared, 0, true, false, false, true));
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].title, L"report.docx");
  EXPECT_EQ(balloons[0].text, Str(L"Err_CODE_ONLINE_EDIT_UPLOAD_SUCCESS"));
  EXPECT_EQ(balloons[0].kind, 3);
  EXPECT_EQ(balloons[0].timeout, 1000u);
  EXPECT_FALSE(CFileLock(shared->xid, token).IsFileLocked());
  EXPECT_FALSE(company->IsOpening(shared->xid));

  // An upload in the personal space never unlocks, and an unmodified copy
  // gets no balloon but still ends the open.
  ASSERT_TRUE(CFileLock(own->xid, token).ExcuteLock(CFileLock::LOCK));
  personal->AddOpening(own->xid);
  send(notice(own, 0, true, false, true, true));
  EXPECT_EQ(balloons.size(), 1u);
  EXPECT_TRUE(CFileLock(own->xid, token).IsFileLocked());
  EXPECT_FALSE(personal->IsOpening(own->xid));

  // A failed upload back: the failure balloon with the error's text.
  company->AddOpening(shared->xid);
  send(notice(shared, 4003, true, false, false, true));
  ASSERT_EQ(balloons.size(), 2u);
  EXPECT_EQ(balloons[1].title, L"report.docx");
  EXPECT_EQ(balloons[1].text, Str(L"Err_CODE_ONLINE_EDIT_UPLOAD_FAIL") + L"," + ErrorCodeToText(4003));
  EXPECT_EQ(balloons[1].kind, 1);
  EXPECT_FALSE(company->IsOpening(shared->xid));

  // A failed open: an error box, and the open ends.
  company->AddOpening(shared->xid);
  send(notice(shared, 4003, false, false, false, true));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], ErrorCodeToText(4003));
  EXPECT_FALSE(company->IsOpening(shared->xid));

  // The notice after a successful open changes nothing.
  company->AddOpening(shared->xid);
  send(notice(shared, 0, false, true, false, true));
  EXPECT_TRUE(company->IsOpening(shared->xid));
  EXPECT_EQ(balloons.size(), 2u);
  EXPECT_EQ(boxes.size(), 1u);

  // A payload that is no notice is dropped (and freed) without a word; so is
  // one of another type, which is never read as a notice.
  send(std::make_unique<Json::Value>("not an object"));
  auto bad = std::make_unique<Json::Value>(Json::objectValue);
  (*bad)["Code"] = "text where a number belongs";
  send(std::move(bad));
  send(std::make_unique<std::string>("{\"Code\":4003}"));
  EXPECT_EQ(balloons.size(), 2u);
  EXPECT_EQ(boxes.size(), 1u);
}

// The services' notices are sent from the RPC thread and waited for; one
// that arrives while the explorer shows a box (a modal loop of its own) is
// answered at once, and the failed-open box answers the sender before it
// waits on the user.
TEST_F(ExplorerTest, NoticesSentFromAnotherThreadAreAnsweredWhileABoxIsOpen) {
  ExplorerSeams seams = TestSeams();
  seams.messageBox = nullptr;  // the program's own box, with its modal loop
  OpenExplorer(std::move(seams));
  std::atomic<long long> answeredMs{-1};
  std::atomic<bool> boxOpen{false};
  HWND window = explorer->GetHWND();
  std::thread sender([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!boxOpen.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto progress = std::make_unique<Json::Value>(Json::objectValue);
    (*progress)["now"] = 1;
    (*progress)["total"] = 3;
    const auto start = std::chrono::steady_clock::now();
    ULONG_PTR r = 0;
    if (SendPayloadTimeout(window, WM_UM_ONLINE_EDIT_UPDATE_PRO, 0, std::move(progress), 10000, &r) != 0)
      answeredMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Then the box is closed, as a user would.
    PostCallToForm(window, [] {
      if (CFormUI* box = CFormUI::FindModalForm()) box->Close();
    });
  });
  // Runs inside the box's modal loop: the box is up.
  PostCallToForm(window, [&] { boxOpen = true; });
  explorer->OnPagingButton(ExplorerPaging::Button::kPrev);  // the front-end box
  sender.join();
  EXPECT_GE(answeredMs.load(), 0) << "the notice was not answered while the box was open";
  EXPECT_LT(answeredMs.load(), 2000);
}

}  // namespace
}  // namespace fileviewtest

namespace fileviewtest {
namespace {

// A failed open shows a box on the explorer; the service that sent the
// notice gets its answer before the user closes the box.
TEST_F(ExplorerTest, AFailedOpenAnswersTheServiceBeforeItsBoxWaitsOnTheUser) {
  ExplorerSeams seams = TestSeams();
  seams.messageBox = nullptr;  // the program's own box
  OpenExplorer(std::move(seams));
  HWND window = explorer->GetHWND();
  std::atomic<bool> answered{false};
  std::atomic<bool> boxWasOpen{false};
  std::thread sender([&] {
    auto v = std::make_unique<Json::Value>(Json::objectValue);
    (*v)["Code"] = 4003;
    (*v)["IsUpload"] = false;
    (*v)["FilePathName"] = "/tmp/x/report.docx";
    (*v)["Data"]["xid"] = 42;
    (*v)["Data"]["is_share"] = 1;
    ULONG_PTR r = 0;
    answered = SendPayloadTimeout(window, WM_UM_ONLINE_EDIT_STATUS_CHANGE, 0, std::move(v), 8000, &r) != 0;
    PostCallToForm(window, [&] {
      CFormUI* box = CFormUI::FindModalForm();
      boxWasOpen = box != nullptr;
      if (box != nullptr) box->Close();
    });
  });
  formtest::Pump([&] { return boxWasOpen.load(); }, 15000);
  sender.join();
  EXPECT_TRUE(answered.load()) << "the service waited on the user";
  EXPECT_TRUE(boxWasOpen.load()) << "the box was gone before the answer";
}

}  // namespace
}  // namespace fileviewtest

namespace fileviewtest {
namespace {

// The clipboard watch: an inside link of the user's own server that the file
// service confirms opens the open-link dialog over the company files, once
// per link; other text, and a link of any other host (whose code is not even
// sent), opens nothing; the controller's watch is off while a check runs.
TEST_F(ExplorerTest, ACopiedInsideLinkOffersToOpenItsItemOnce) {
  Recorder controller(APP_WND_MAIN_DLG);
  std::vector<std::pair<std::string, HWND>> opened;
  ExplorerSeams seams = TestSeams();
  seams.openLinkDialog = [&](const std::string& link, HWND owner) { opened.emplace_back(link, owner); };
  OpenExplorer(std::move(seams));
  const CairnInfoPtr file = Import(Child(share, "Public", 1)["xid"].asUInt64(), "plan.docx", "v1");
  CPublishFileLink publish;
  ASSERT_EQ(publish.MakeFileInnerLink(token, file->xid), Err_None);
  const std::string link = "http:" + fs.host_slashes() + "/l/i/" + publish.inside_link;

  const int64_t verified = fs.Counter("/v1/cairn/insidelink/verify");
  explorer->ClicpBoardChanged("just some copied words");
  explorer->ClicpBoardChanged("http://share.example/l/i/" + publish.inside_link);
  explorer->ClicpBoardChanged("https://127.0.0.2" + fs.host_slashes().substr(fs.host_slashes().rfind(':')) + "/l/i/" +
                              publish.inside_link);
  EXPECT_EQ(fs.Counter("/v1/cairn/insidelink/verify"), verified) << "a foreign link's code was sent";
  explorer->ClicpBoardChanged("http:" + fs.host_slashes() + "/l/i/nosuchcode");
  EXPECT_TRUE(opened.empty());
  explorer->ClicpBoardChanged(link);
  explorer->ClicpBoardChanged(link);  // the same text again
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, link);
  EXPECT_EQ(opened[0].second, explorer->FileWindow(true)->GetHWND());

  // The text the share-link dialog copies: a label, the web link and the
  // client link on two lines; only the web link is offered.
  CPublishFileLink second;
  const CairnInfoPtr other = Import(Child(share, "Public", 1)["xid"].asUInt64(), "notes.txt", "v1");
  ASSERT_EQ(second.MakeFileInnerLink(token, other->xid), Err_None);
  const std::string otherLink = "http:" + fs.host_slashes() + "/l/i/" + second.inside_link;
  explorer->ClicpBoardChanged("\xe7\xbd\x91\xe9\xa1\xb5\xe9\x93\xbe\xe6\x8e\xa5\xef\xbc\x9a" + otherLink +
                              "\r\nclient: cfl://open?code=" + second.inside_link);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].first, otherLink);

  formtest::Pump(nullptr, 50);
  std::vector<UINT> watch;
  for (const auto& g : controller.got)
    if (g.msg == WM_UM_CLIPBOARD_WATCH_OFF || g.msg == WM_UM_CLIPBOARD_WATCH_ON) watch.push_back(g.msg);
  ASSERT_EQ(watch.size(), 14u);
  for (size_t i = 0; i < watch.size(); ++i)
    EXPECT_EQ(watch[i], i % 2 == 0 ? WM_UM_CLIPBOARD_WATCH_OFF : WM_UM_CLIPBOARD_WATCH_ON) << i;
}

// A session made from the web for a download: only the transfers.
TEST_F(ExplorerTest, AWebSessionShowsOnlyTheTransfers) {
  CUserContext::GetInstance().updateUserInfo([](::UserInfo& u) { u.super_type = -1; });
  struct Restore {
    ~Restore() {
      CUserContext::GetInstance().updateUserInfo([](::UserInfo& u) { u.super_type = 0; });
    }
  } restore;
  OpenExplorer();
  EXPECT_EQ(Shown(), std::vector<View>{View::kTransfer});
  EXPECT_TRUE(Selected(L"tflist_option"));
  for (const wchar_t* hidden : {L"public_home", L"personal_home", L"msglist"}) EXPECT_FALSE(Ctl(hidden)->IsVisible());
  EXPECT_EQ(TextOf(explorer, L"company_name"), Str(L"STR_EXPLORER_VIRTUAL_PRODUCT"));
  EXPECT_EQ(TextOf(explorer, L"user_account"), L"");
}

}  // namespace
}  // namespace fileviewtest

namespace fileviewtest {
namespace {

// The explorer the controller makes (the program's own seams): its icon views
// fetch pictures through the process's one thumbnail loader, whose cache is
// under Data/thumbnail_img of the program folder.
TEST_F(ExplorerTest, TheProgramsExplorerFetchesThumbnailsThroughTheProcessLoader) {
  GLobalData::GetInstance().SetMediaHost(fs.host_slashes());
  CMainDlgSeams controller;
  ConnectExplorer(controller);
  EXPECT_FALSE(controller.explorerOpen());
  controller.showExplorer(false);
  explorer = FindExplorer();
  ASSERT_NE(explorer, nullptr);
  ASSERT_TRUE(Settle());
  Click(L"personal_home");
  CFileViewWnd* personal = explorer->FileWindow(false);
  const Json::Value photos = Child(cage, "Photos", 1);
  const Json::Value picture = Child(photos["xid"].asUInt64(), "gradient.png", 0);
  ASSERT_TRUE(picture.isObject());
  personal->_GoIntoFolder(Record(photos));
  ASSERT_TRUE(PumpUntil([&] { return personal->ListView()->GetItemCount() > 0; }, 30000));
  personal->OnChangeView();  // the icon view asks for its pictures
  auto* icons = dynamic_cast<CIconViewUI*>(personal->IconView());
  ASSERT_NE(icons, nullptr);
  const uint64_t xid = picture["xid"].asUInt64();
  EXPECT_TRUE(PumpUntil([&] { return icons->Thumbnail(xid).loaded; }, 30000))
      << "asked " << icons->Thumbnail(xid).asked << " requested " << icons->Thumbnail(xid).requested << " view "
      << (personal->Control().GetCurrentView() == icons);
  const std::string path = icons->Thumbnail(xid).path;
  EXPECT_NE(path.find("Data/thumbnail_img/"), std::string::npos) << path;
  EXPECT_EQ(Utf8ToWide(path).rfind(GetThumbnailLoader().GetFolder(), 0), 0u) << path;
}

}  // namespace
}  // namespace fileviewtest

namespace fileviewtest {
namespace {

// The file windows open their spaces at login, when the daemon may not hold
// the session yet: its announcement has them list again, once per login.
TEST_F(ExplorerTest, TheDaemonsAnnouncementListsTheSpacesAgainOncePerLogin) {
  OpenExplorer();
  auto listings = [this] {
    size_t n = 0;
    for (const auto& c : channel.Calls()) n += c.func == "share_root_list" || c.func == "page_list";
    return n;
  };
  const size_t before = listings();
  Post(WM_UM_DAEMON_READY);
  ASSERT_TRUE(Settle());
  EXPECT_GE(listings(), before + 2) << "both spaces listed again";
  const size_t after = listings();
  Post(WM_UM_DAEMON_READY);  // a restart of the daemon later: the folders stay
  ASSERT_TRUE(Settle());
  EXPECT_EQ(listings(), after);
  explorer->InitSpaceViews();  // the next login
  ASSERT_TRUE(Settle());
  const size_t relogin = listings();
  Post(WM_UM_DAEMON_READY);
  ASSERT_TRUE(Settle());
  EXPECT_GE(listings(), relogin + 2);
}

// The announcement can come while a file window's listing is still under
// way (a slow first answer): each window keeps its path bar meanwhile, and
// once that listing ends it lists its space's root, which the path bar then
// shows.
TEST_F(ExplorerTest, TheDaemonsAnnouncementDuringAListingShowsTheRootsOnceItEnds) {
  const uint64_t project = Folder(cage, false, "项目");
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  ASSERT_NE(publicRoot, 0u);
  OpenExplorer();
  CFileViewWnd* personal = explorer->FileWindow(false);
  CFileViewWnd* company = explorer->FileWindow(true);
  ASSERT_NE(personal, nullptr);
  ASSERT_NE(company, nullptr);
  personal->_GoIntoFolder(Record(Info(project)));
  company->_GoIntoFolder(Record(Info(publicRoot)));
  ASSERT_TRUE(Settle());
  auto bar = [](CFileViewWnd* w) {
    std::vector<std::wstring> names;
    for (const CairnInfoPtr& f : w->NavPath()) names.push_back(f->name);
    return names;
  };
  const std::vector<std::wstring> personalRoot{Str(L"STR_PERSONAL_SPACE")}, companyRoot{Str(L"STR_PUBLIC_SPACE")};
  ASSERT_EQ(bar(personal), (std::vector<std::wstring>{personalRoot[0], L"项目"}));
  ASSERT_EQ(bar(company), (std::vector<std::wstring>{companyRoot[0], L"Public"}));

  // Both folders listed again, their first pages held up by the server.
  ASSERT_TRUE(fs.Delay("/v2/cairn/dir/cage/page/list", 4000));
  ASSERT_TRUE(fs.Delay("/v2/cairn/dir/share/page/list", 4000));
  personal->_GoIntoFolder(personal->CurrentFolder());
  company->_GoIntoFolder(company->CurrentFolder());
  auto running = [](GcContainerId id) {
    intptr_t on = 0;
    GetGcContainer()->GetNumber(id, on);
    return on != 0;
  };
  ASSERT_TRUE(PumpUntil([&] { return running(GC_ID_PRIVATE_OP_RUNNING) && running(GC_ID_SHARE_OP_RUNNING); }));
  Post(WM_UM_DAEMON_READY);
  EXPECT_EQ(bar(personal), (std::vector<std::wstring>{personalRoot[0], L"项目"})) << "the path bar was emptied";
  EXPECT_EQ(bar(company), (std::vector<std::wstring>{companyRoot[0], L"Public"}));

  ASSERT_TRUE(Settle());
  EXPECT_EQ(personal->CurrentFolder()->xid, cage);
  EXPECT_EQ(bar(personal), personalRoot);
  // Answers are written down as they come back, and the company window's
  // held-up listing can end after the personal root's: read the personal
  // window's own last listing.
  std::vector<uint64_t> personalListings;
  for (const auto& c : channel.Calls("page_list"))
    if (!c.data["is_share"].asBool()) personalListings.push_back(c.data["xid"].asUInt64());
  ASSERT_FALSE(personalListings.empty());
  EXPECT_EQ(personalListings.back(), cage);
  EXPECT_TRUE(company->Control().IsCompanyRoot(*company->CurrentFolder()));
  EXPECT_EQ(bar(company), companyRoot);
  EXPECT_EQ(NamesOf(company->ListView()), (std::vector<std::wstring>{L"Board", L"Public"}));
}

TEST_F(ExplorerTest, TheMaximiseButtonTurnsIntoRestoreAndBack) {
  OpenExplorer();
  Click(L"btnmax");
  EXPECT_TRUE(::IsZoomed(explorer->GetHWND()));
  EXPECT_FALSE(Ctl(L"btnmax")->IsVisible());
  EXPECT_TRUE(Ctl(L"btn_restore")->IsVisible());
  Click(L"btn_restore");
  EXPECT_FALSE(::IsZoomed(explorer->GetHWND()));
  EXPECT_TRUE(Ctl(L"btnmax")->IsVisible());
  EXPECT_FALSE(Ctl(L"btn_restore")->IsVisible());
  // The window manager's maximise and restore reach the window as the
  // system commands the display posts: the buttons follow them too, and a
  // minimise between keeps them.
  const std::pair<UINT, bool> steps[] = {
      {SC_MAXIMIZE, true}, {SC_MINIMIZE, true}, {SC_RESTORE, true}, {SC_RESTORE, false}};
  for (const auto& [command, zoomed] : steps) {
    ::PostMessage(explorer->GetHWND(), WM_SYSCOMMAND, command, 0);
    formtest::Pump(nullptr, 30);
    EXPECT_EQ(Ctl(L"btnmax")->IsVisible(), !zoomed) << std::hex << command;
    EXPECT_EQ(Ctl(L"btn_restore")->IsVisible(), zoomed) << std::hex << command;
  }
}

}  // namespace
}  // namespace fileviewtest

namespace fileviewtest {
namespace {

// The progress of an online edit reaches the desktop's task bar: the
// explorer the controller makes sends the launcher-entry signal for the
// program's desktop entry while the edit runs, a full bar at its end, and
// no bar after. (The notices come through the program's RPC server, as the
// online-edit service sends them.)
TEST_F(ExplorerTest, AnEditsProgressGoesToTheLaunchersBarOnTheSessionBus) {
  if (!launchertest::LauncherWatch::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
  launchertest::LauncherWatch watch;
  ASSERT_TRUE(watch.Start());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", watch.Address().c_str(), 1);
  struct Restore {
    ~Restore() {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      CRpcService::SetWindowLookup(nullptr);
    }
  } restore;
  CMainDlgSeams controller;
  ConnectExplorer(controller);
  controller.showExplorer(false);
  explorer = FindExplorer();
  ASSERT_NE(explorer, nullptr);
  ASSERT_TRUE(Settle());
  CRpcService::SetWindowLookup([](int id) { return GetWindowRegistry().Lookup(id); });
  auto notice = [&](const std::string& func, const Json::Value& data) {
    RPC_COMMON_CALL call;
    call.func = func;
    call.m_InputData = data;
    auto answer = std::async(std::launch::async,
                             [text = call.ToJsonString()] { return CRpcService::GetInstance().Dispatch(text); });
    ASSERT_TRUE(PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  };
  Json::Value show;
  show["xid"] = 7;
  show["bIsUpload"] = false;
  show["name"] = "report.docx";
  notice("online_edit_show_pro", show);
  ASSERT_NE(explorer->EditProgress()->Dialog(), nullptr);
  EXPECT_TRUE(explorer->EditProgress()->Dialog()->TaskbarProgressOn());
  Json::Value update;
  update["xid"] = 7;
  update["now"] = 40;
  update["total"] = 100;
  update["speed"] = 1;
  notice("online_edit_update_pro", update);
  auto saw = [&](double progress, bool visible) {
    for (const auto& u : watch.Updates())
      if (u.hasVisible && u.visible == visible && (!visible || u.progress == progress)) return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil([&] { return saw(0.4, true); }, 10000)) << "no bar at 40%";
  Json::Value end;
  end["xid"] = 7;
  end["code_status"] = 0;
  notice("online_edit_end_pro", end);
  ASSERT_TRUE(PumpUntil([&] { return !watch.Updates().empty() && !watch.Updates().back().visible; }, 10000))
      << "the bar stayed";
  EXPECT_TRUE(saw(1.0, true)) << "no full bar at the end";
  for (const auto& u : watch.Updates()) EXPECT_EQ(u.appUri, "application://CorvantaApp.desktop");
}

}  // namespace
}  // namespace fileviewtest
