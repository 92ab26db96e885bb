// The details and version-history dialogs against the stand-in through the
// real services: the path an item's ancestors give and the folder the
// details go to, the versions newest first, the remark editor's requests,
// a version downloaded by the transfer service into the chosen folder, and
// the member list as the file service lists it. Also the failure paths a
// user meets: a server that is down or refuses, a folder gone meanwhile, a
// transfer service that is not running. Snapshots in both languages go
// beside the build folder.
#include "FileViewWorld.h"

#include <filesystem>

#include "FileDetailsViewDlg.h"
#include "FileHistoryViewDlg.h"
#include "FileIconStyle.h"
#include "FolderShareListViewDlg.h"
#include "FormTestSupport.h"
#include "StringHelper.h"
#include "Tools.h"
#include "kernel/FolderBrowser.h"
#include "kernel/MessagePayload.h"
#include "ui/UIlib.h"

namespace fileviewtest {
namespace {

const std::string kShots = std::string(CORVANTA_BIN_DIR) + "/../";

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

void UseLanguage(const std::string& language) {
  ASSERT_TRUE(DuiLib::CResourceUI::Default().SetResourceZipFile(
      std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
  DuiLib::CStringResourceUI::Clear();
  ASSERT_TRUE(DuiLib::CStringResourceUI::Load(DuiLib::CResourceUI::Default()));
}

class FileDialogWorld : public FileViewWorld {
 protected:
  void SetUp() override {
    ::setenv("CORVANTA_HEADLESS", "1", 1);
    FileViewWorld::SetUp();
    if (HasFatalFailure()) return;
    UseLanguage("zh-cn");
    driver = std::make_unique<formtest::Driver>();
  }
  void TearDown() override {
    formtest::Pump(nullptr, 20);
    driver.reset();
    formtest::CloseAllForms();
    formtest::Pump(nullptr, 20);
    win32::SetFolderBrowser(nullptr);
    CFileHistoryViewListItemUI::SetClock(nullptr);
    FileViewWorld::TearDown();
  }

  // Runs `step` inside the dialog's modal loop once `cond` holds; a step
  // that never runs ends the loop, so the test cannot hang.
  void When(CFormUI* f, std::function<bool()> cond, std::function<void()> step, int ms = 15000) {
    driver->PostWhen(std::move(cond), std::move(step), ms, [f] { f->EndModal(-99); });
  }
  // `step` once the dialog has the answers to its requests.
  void Now(CFormUI* f, std::function<void()> step) {
    When(
        f,
        [f] {
          auto* d = dynamic_cast<CFileDialogBase*>(f);
          return d == nullptr || !d->Busy();
        },
        std::move(step));
  }
  // `step` as soon as the dialog's loop runs, answers or not.
  void AtOnce(CFormUI* f, std::function<void()> step) {
    When(
        f, [] { return true; }, std::move(step));
  }

  static void Snapshot(CFormUI* f, const std::string& name) {
    f->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(f->GetPaintManager(), kShots + name));
  }
  static POINT CenterOf(DuiLib::CControlUI* c) {
    const RECT rc = c->GetPos();
    return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  }
  static void Click(CFormUI* f, POINT pt) {
    ::SendMessage(f->GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
    ::SendMessage(f->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    ::SendMessage(f->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  }
  // A click, and what it posted to the dialog (the remark editor opens
  // after the click).
  static void Click(CFormUI* f, DuiLib::CControlUI* c) {
    f->GetPaintManager().UpdateLayout();
    Click(f, CenterOf(c));
    MSG msg;
    while (::PeekMessage(&msg, f->GetHWND(), 0, 0, PM_REMOVE)) ::DispatchMessage(&msg);
  }
  static void Type(CFormUI* f, const std::wstring& text) {
    for (wchar_t ch : text) ::SendMessage(f->GetHWND(), WM_CHAR, ch, 0);
  }
  // A key through the dialog's own loop (and so through its key rule).
  static void PostKey(CFormUI* f, WPARAM key) { ::PostMessage(f->GetHWND(), WM_KEYDOWN, key, 0); }

  // How often the stand-in was asked for `path` since the last reset.
  int Asked(const std::string& path) {
    Json::Value h;
    h["action"] = "counters";
    const Json::Value c = fs.Hook(h)["data"];
    int n = 0;
    for (const std::string& key : c.getMemberNames())
      if (key == path || key == "/api" + path) n += c[key].asInt();
    return n;
  }
  void ResetCounters() { fs.ResetHooks(); }

  // The stand-in's remark of a version.
  std::string RemarkOf(uint64_t xid, uint64_t version) {
    Json::Value b;
    b["xid"] = Json::UInt64(xid);
    const Json::Value a = Api("/v1/cairn/file/history/list", b);
    for (const Json::Value& v : a["data"])
      if (v["file_version"].asUInt64() == version) return v["remark"].asString();
    return "<none>";
  }
  void VersionTime(uint64_t xid, int version, int64_t ctime) {
    Json::Value h;
    h["action"] = "version_time";
    h["xid"] = Json::UInt64(xid);
    h["file_version"] = version;
    h["ctime"] = Json::Int64(ctime);
    ASSERT_EQ(fs.Hook(h)["code"].asInt(), 0);
  }

  std::unique_ptr<formtest::Driver> driver;
  RecordingChannel channel;
};

// ---------------------------------------------------------------- details

// The receiver of the navigation message, as the file windows take it over.
class NavigationTarget {
 public:
  NavigationTarget() {
    m_hwnd = ::CreateWindowWithProc(&NavigationTarget::Proc, reinterpret_cast<LONG_PTR>(this), L"files", 0, 0, 0, 0, 0,
                                    0, nullptr, nullptr);
  }
  ~NavigationTarget() { ::DestroyWindow(m_hwnd); }
  HWND hwnd() const { return m_hwnd; }
  std::vector<CairnInfo> got;

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<NavigationTarget*>(::GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self && message == WM_UM_VIEW_ITEM_IN_FILEVIEW) {
      self->got.push_back(*TakePayload<CairnInfo>(lParam));
      return 0;
    }
    return ::DefWindowProc(hwnd, message, wParam, lParam);
  }
  HWND m_hwnd = nullptr;
};

// An item and a folder whose names carry a right-to-left override show it
// visibly in the title and the location, and the icon is the one of the
// extension shown.
TEST_F(FileDialogWorld, DetailsShowHostileNamesVisibly) {
  const uint64_t folder = Folder(cage, false,
                                 "\xe2\x80\xae"
                                 "fdp.exe");
  CairnInfoPtr item = Import(folder, "\xe2\x80\xaetxt.exe", "x");
  NavigationTarget files;
  UseLanguage("english");
  auto* dlg = new CFileDetailsViewDlg(files.hwnd());
  dlg->SetItem(item);
  Now(dlg, [&, dlg] {
    EXPECT_EQ(std::wstring(dlg->FindControl(L"TitleFileName")->GetText()), L"[U+202E]txt.exe");
    EXPECT_EQ(std::wstring(dlg->FindControl(L"TitlefileIcon")->GetBkImage()),
              Str(L"ICON_SMALL_NEW") + Str(FileIconFamily(L".exe")));
    EXPECT_EQ(dlg->GetPath(), Str(L"STR_PERSONAL_SPACE") + L"/[U+202E]fdp.exe");
    Snapshot(dlg, "file-dialogs-details-hostile-en.png");
    dlg->EndModal(2);
  });
  EXPECT_EQ(dlg->DoModal(nullptr, L"details"), 2);
}

TEST_F(FileDialogWorld, DetailsShowThePathAndGoToTheFolderThatHoldsTheItem) {
  const uint64_t a = Folder(cage, false, "A");
  const uint64_t b = Folder(a, false, "B");
  CairnInfoPtr nested = Import(b, "note.txt", "n");
  CairnInfoPtr top = Import(cage, "top.txt", "t");
  NavigationTarget files;

  for (const std::string language : {"zh-cn", "english"}) {
    UseLanguage(language);
    files.got.clear();
    auto* dlg = new CFileDetailsViewDlg(files.hwnd());
    dlg->SetItem(nested);
    Now(dlg, [&, dlg] {
      const std::wstring path = Str(L"STR_PERSONAL_SPACE") + L"/A/B";
      EXPECT_EQ(dlg->GetPath(), path);
      DuiLib::CControlUI* details = dlg->FindControl(L"file_details");
      EXPECT_EQ(std::wstring(details->GetText()),
                CFileDetailsViewDlg::ExpandTemplate(Str(L"STR_FD_DETAILS_LOCATION"), path));
      EXPECT_EQ(std::wstring(details->GetToolTip()), path);
      EXPECT_EQ(std::wstring(dlg->FindControl(L"TitleFileName")->GetText()), L"note.txt");
      EXPECT_EQ(std::wstring(dlg->FindControl(L"TitlefileIcon")->GetBkImage()),
                Str(L"ICON_SMALL_NEW") + Str(L"ICON_TEXT"));
      // Its own caption, not the history's.
      const std::wstring caption = ::GetWindowTextString(dlg->GetHWND());
      EXPECT_EQ(caption, Str(L"STR_FD_DETAILS_TITLE"));
      EXPECT_NE(caption, Str(L"STR_FILE_HISTORY_RECORD"));
      Snapshot(dlg, std::string("file-dialogs-details-") + (language == "zh-cn" ? "zh" : "en") + ".png");
      Click(dlg, dlg->FindControl(L"btn_nav"));
    });
    EXPECT_EQ(dlg->DoModal(nullptr, L"details"), 1);
    formtest::Pump([&] { return !files.got.empty(); }, 5000);
    // The folder that holds the item, as the server describes it.
    ASSERT_EQ(files.got.size(), 1u);
    EXPECT_EQ(files.got[0].xid, b);
    EXPECT_EQ(files.got[0].parent_xid, a);
    EXPECT_EQ(files.got[0].name, L"B");
    EXPECT_EQ(files.got[0].is_share, 0);
  }

  // A file straight in the root: the root's name alone, and the root record
  // is posted without asking the server about it.
  ResetCounters();
  files.got.clear();
  auto* dlg = new CFileDetailsViewDlg(files.hwnd());
  dlg->SetItem(top);
  Now(dlg, [&, dlg] {
    EXPECT_EQ(dlg->GetPath(), Str(L"STR_PERSONAL_SPACE"));
    Click(dlg, dlg->FindControl(L"btn_nav"));
  });
  EXPECT_EQ(dlg->DoModal(nullptr, L"details"), 1);
  formtest::Pump([&] { return !files.got.empty(); }, 5000);
  ASSERT_EQ(files.got.size(), 1u);
  EXPECT_EQ(files.got[0].xid, cage);
  EXPECT_EQ(files.got[0].is_folder, 1);
  EXPECT_EQ(files.got[0].is_share, 0);
  EXPECT_EQ(Asked("/v1/cairn/info"), 0);
}

TEST_F(FileDialogWorld, DetailsOfACompanyFolderPostItsParentAsTheServerDescribesIt) {
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  ASSERT_NE(publicRoot, 0u);
  const uint64_t dept = Folder(publicRoot, true, "Dept");
  auto specs = Record(Info(Folder(dept, true, "Specs")));
  NavigationTarget files;

  // Run `dlg` and press "btn_nav" once it shows.
  auto navigate = [&](CFileDetailsViewDlg* dlg) {
    Now(dlg, [this, dlg] { Click(dlg, dlg->FindControl(L"btn_nav")); });
    return dlg->DoModal(nullptr, L"details");
  };
  auto* dlg = new CFileDetailsViewDlg(files.hwnd());
  dlg->SetItem(specs);
  Now(dlg, [&, dlg] {
    EXPECT_EQ(dlg->GetPath(), Str(L"STR_PUBLIC_SPACE") + L"/Public/Dept");
    EXPECT_EQ(std::wstring(dlg->FindControl(L"TitlefileIcon")->GetBkImage()),
              Str(L"ICON_SMALL_NEW") + Str(L"ICON_SHARE_SPACE_FOLDER"));
  });
  EXPECT_EQ(navigate(dlg), 1);
  formtest::Pump([&] { return !files.got.empty(); }, 5000);
  ASSERT_EQ(files.got.size(), 1u);
  EXPECT_EQ(files.got[0].xid, dept);
  EXPECT_EQ(files.got[0].name, L"Dept");
  EXPECT_EQ(files.got[0].parent_xid, publicRoot);
  EXPECT_EQ(files.got[0].is_share, 1);
  EXPECT_EQ(files.got[0].is_folder, 1);

  // The folder went away while the dialog was open: the user is told, the
  // dialog ends with 1 and nothing is posted.
  files.got.clear();
  dlg = new CFileDetailsViewDlg(files.hwnd());
  dlg->SetItem(specs);
  Now(dlg, [&, dlg] {
    Json::Value del;
    del["xid"] = Json::UInt64(dept);
    ASSERT_EQ(Api("/v1/cairn/share/archive", del)["code"].asInt(), 0);
    Click(dlg, dlg->FindControl(L"btn_nav"));
  });
  std::wstring boxText;
  When(
      dlg, [] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
      [&] {
        auto* box = CFormUI::FindFormByName(L"MessageBox");
        boxText = box->FindControl(L"content") ? std::wstring(box->FindControl(L"content")->GetText()) : L"";
        box->EndModal(1);
      });
  EXPECT_EQ(dlg->DoModal(nullptr, L"details"), 1);
  EXPECT_EQ(boxText, Str(L"STR_FD_PATH_ERROR"));
  formtest::Pump(nullptr, 100);
  EXPECT_TRUE(files.got.empty());

  // Hidden navigation: only the close box ends it, with 2.
  dlg = new CFileDetailsViewDlg(files.hwnd());
  dlg->SetItem(specs);
  dlg->SetHideNavigation(true);
  Now(dlg, [&, dlg] {
    EXPECT_FALSE(dlg->FindControl(L"btn_nav")->IsVisible());
    EXPECT_FALSE(dlg->FindControl(L"btncancel")->IsVisible());
    PostKey(dlg, VK_RETURN);
    PostKey(dlg, VK_ESCAPE);
  });
  When(
      dlg, [] { return true; },
      [&, dlg] {
        EXPECT_TRUE(dlg->IsModal()) << "Enter and Escape do not end the dialog";
        Click(dlg, dlg->FindControl(L"btnclose"));
      });
  EXPECT_EQ(dlg->DoModal(nullptr, L"details"), 2);
  EXPECT_TRUE(files.got.empty());
}

TEST_F(FileDialogWorld, DetailsWithoutAnAncestorAnswerShowNoPathAndGoNowhere) {
  CairnInfoPtr file = Import(cage, "x.txt", "x");
  NavigationTarget files;
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"the server refuses",
       [&] {
         Json::Value h;
         h["action"] = "force_status";
         h["path"] = "/v1/cairn/ancestor/list";
         h["status"] = 500;
         fs.Hook(h);
       }},
      {"the server is down",
       [&] {
         GLobalData::GetInstance().Reset();
         GLobalData::GetInstance().InitGlobalData(false, "//127.0.0.1:1/api", "//127.0.0.1:1", "//127.0.0.1:1");
       }},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto* dlg = new CFileDetailsViewDlg(files.hwnd());
    dlg->SetItem(file);
    Now(dlg, [&, dlg] {
      EXPECT_EQ(dlg->GetPath(), L"") << c.what;
      EXPECT_FALSE(dlg->GetLocation()) << c.what;
      EXPECT_EQ(std::wstring(dlg->FindControl(L"file_details")->GetText()),
                CFileDetailsViewDlg::ExpandTemplate(Str(L"STR_FD_DETAILS_LOCATION"), L""));
      EXPECT_EQ(std::wstring(dlg->FindControl(L"file_details")->GetToolTip()), L"");
      Click(dlg, dlg->FindControl(L"btn_nav"));
    });
    EXPECT_EQ(dlg->DoModal(nullptr, L"details"), 1) << c.what;
  }
  formtest::Pump(nullptr, 100);
  EXPECT_TRUE(files.got.empty());
}

// A slow server holds up no window: the dialog is there at once and says
// that it reads, its button waits, and the path comes when it is answered;
// the folder's check behind "btn_nav" does not hold it up either.
TEST_F(FileDialogWorld, DetailsShowThatTheyReadWhileTheServerIsSlow) {
  const uint64_t a = Folder(cage, false, "Slow");
  CairnInfoPtr file = Import(Folder(a, false, "Down"), "far.txt", "f");
  NavigationTarget files;
  ASSERT_TRUE(fs.Delay("/v1/cairn/ancestor/list", 1500));
  auto* dlg = new CFileDetailsViewDlg(files.hwnd());
  dlg->SetItem(file);
  bool sawLoading = false;
  AtOnce(dlg, [&, dlg] {
    EXPECT_TRUE(dlg->Busy());
    EXPECT_EQ(std::wstring(dlg->FindControl(L"file_details")->GetText()), Str(L"STR_FD_LOADING"));
    EXPECT_FALSE(dlg->FindControl(L"btn_nav")->IsEnabled());
    sawLoading = true;
    Snapshot(dlg, "file-dialogs-details-loading-zh.png");
  });
  Now(dlg, [&, dlg] {
    EXPECT_EQ(dlg->GetPath(), Str(L"STR_PERSONAL_SPACE") + L"/Slow/Down");
    EXPECT_TRUE(dlg->FindControl(L"btn_nav")->IsEnabled());
    ASSERT_TRUE(fs.Delay("/v1/cairn/info", 1500));
    Click(dlg, dlg->FindControl(L"btn_nav"));
  });
  bool checking = false;
  AtOnce(dlg, [&, dlg] {
    // The check runs: the dialog still answers, and a second press waits.
    checking = dlg->Busy() && dlg->IsModal();
    Click(dlg, dlg->FindControl(L"btn_nav"));
  });
  EXPECT_EQ(dlg->DoModal(nullptr, L"details"), 1);
  EXPECT_TRUE(sawLoading);
  EXPECT_TRUE(checking);
  formtest::Pump([&] { return !files.got.empty(); }, 5000);
  formtest::Pump(nullptr, 100);
  ASSERT_EQ(files.got.size(), 1u) << "one press, one navigation";
  EXPECT_EQ(files.got[0].name, L"Down");
}

// An answer that lists no ancestors counts as an item straight in the root.
TEST_F(FileDialogWorld, DetailsOfAnAnswerWithoutAListShowTheSpaceRoot) {
  CairnInfoPtr file = Import(cage, "x.txt", "x");
  NavigationTarget files;
  for (const char* body :
       {R"({"code":0,"data":"not a list"})", R"({"code":0})", R"({"code":0,"data":[{"xid":"bad"}, 3, null]})"}) {
    Json::Value h;
    h["action"] = "force_status";
    h["path"] = "/v1/cairn/ancestor/list";
    h["status"] = 200;
    h["body"] = body;
    fs.Hook(h);
    auto* dlg = new CFileDetailsViewDlg(files.hwnd());
    dlg->SetItem(file);
    Now(dlg, [&, dlg] {
      EXPECT_EQ(dlg->GetPath(), Str(L"STR_PERSONAL_SPACE")) << body;
      ASSERT_TRUE(dlg->GetLocation()) << body;
      EXPECT_EQ(dlg->GetLocation()->xid, cage) << body;
      dlg->EndModal(2);
    });
    EXPECT_EQ(dlg->DoModal(nullptr, L"details"), 2);
  }
}

TEST(FileDetailsTemplate, EveryHashBecomesThePath) {
  EXPECT_EQ(CFileDetailsViewDlg::ExpandTemplate(L"#", L"P/A"), L"P/A");
  EXPECT_EQ(CFileDetailsViewDlg::ExpandTemplate(L"# | #", L"P"), L"P | P");
  EXPECT_EQ(CFileDetailsViewDlg::ExpandTemplate(L"no mark", L"P"), L"no mark");
  EXPECT_EQ(CFileDetailsViewDlg::ExpandTemplate(L"at: #", L""), L"at: ");
}

// ---------------------------------------------------------------- history

class HistoryWorld : public FileDialogWorld {
 protected:
  void SetUp() override {
    FileDialogWorld::SetUp();
    if (HasFatalFailure()) return;
    // Three versions whose times are not in the order of their numbers.
    file = Import(cage, "plan.txt", "first version");
    Import(cage, "plan.txt", "second, longer version");
    file = Import(cage, "plan.txt", "third");
    ASSERT_EQ(file->file_version, 3);
    VersionTime(file->xid, 1, 1700000000);
    VersionTime(file->xid, 2, 1700003600);
    VersionTime(file->xid, 3, 1700001800);
    before = *file;
  }

  // Opens the history of `file` and runs `steps` in its loop.
  void RunHistory(std::function<void(CFileHistoryViewDlg*)> steps) {
    auto* dlg = new CFileHistoryViewDlg(channel);
    dlg->SetItem(file);
    Now(dlg, [dlg, steps] { steps(dlg); });
    EXPECT_EQ(dlg->DoModal(nullptr, L"history"), 2);
  }

  CairnInfoPtr file;
  CairnInfo before;
};

TEST_F(HistoryWorld, ListsTheVersionsNewestFirst) {
  for (const std::string language : {"zh-cn", "english"}) {
    UseLanguage(language);
    RunHistory([&](CFileHistoryViewDlg* dlg) {
      // The history command finds the open history instead of a second one.
      EXPECT_EQ(ShowFileHistory(file, true, nullptr, channel), 0);
      int open = 0;
      for (CFormUI* f : CFormUI::GetFormList()) open += f->GetFormName() == L"FileHistoryViewDlg";
      EXPECT_EQ(open, 1);
      ASSERT_EQ(dlg->Versions().size(), 3u);
      const uint64_t order[] = {2, 3, 1};  // by time
      const int64_t times[] = {1700003600, 1700001800, 1700000000};
      for (int i = 0; i < 3; ++i) {
        CFileHistoryViewListItemUI* row = dlg->Row(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(dlg->StoredVersion(i)->file_version, order[i]);
        EXPECT_EQ(std::wstring(row->Part(L"fileVerNum")->GetText()), L" V" + std::to_wstring(3 - i));
        EXPECT_EQ(std::wstring(row->Part(L"modifyTime")->GetText()), Utf8ToWide(Tools::FormatTime(times[i])));
        EXPECT_EQ(std::wstring(row->Part(L"fileVerEditor")->GetText()), L"Demo User");
        EXPECT_EQ(std::wstring(row->Part(L"fileVerCommentLable")->GetText()), Str(L"STR_FILE_HISTORY_ADD"));
        EXPECT_FALSE(row->IsDownloadButtonShown());
      }
      EXPECT_FALSE(dlg->FindControl(L"errorLayout")->IsVisible());
      EXPECT_EQ(::GetWindowTextString(dlg->GetHWND()), Str(L"STR_FILE_HISTORY_RECORD"));
      // The selected row shows its download button.
      Click(dlg, dlg->Row(1)->Part(L"fileVerNum"));
      EXPECT_TRUE(dlg->Row(1)->IsDownloadButtonShown());
      EXPECT_FALSE(dlg->Row(0)->IsDownloadButtonShown());
      Snapshot(dlg, std::string("file-dialogs-history-") + (language == "zh-cn" ? "zh" : "en") + ".png");
      // The pointer over another row shows that row's button alone.
      const POINT over = CenterOf(dlg->Row(0)->Part(L"modifyTime"));
      ::SendMessage(dlg->GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(over.x, over.y));
      EXPECT_TRUE(dlg->Row(0)->IsDownloadButtonShown());
      EXPECT_FALSE(dlg->Row(1)->IsDownloadButtonShown());
      dlg->EndModal(2);
    });
  }
}

// Versions that take long to come: the dialog is there at once and says
// that it reads them, then lists them.
// Escape ends the history, opened the way the file window's command opens
// it, as it ends the settings dialog and the picture viewer (in the remark
// editor it only ends the edit: above).
TEST_F(HistoryWorld, EscapeClosesTheHistory) {
  auto open = [] { return dynamic_cast<CFileDialogBase*>(CFormUI::FindFormByName(L"FileHistoryViewDlg")); };
  auto end = [&] {
    if (open() != nullptr) open()->EndModal(-99);
  };
  driver->PostWhen([&] { return open() != nullptr && !open()->Busy(); }, [&] { PostKey(open(), VK_ESCAPE); }, 15000,
                   end);
  driver->PostWhen([&] { return open() == nullptr; }, [] {}, 5000, end);
  EXPECT_EQ(ShowFileHistory(file, true, nullptr, channel), 2);
  formtest::Pump(nullptr, 100);
  EXPECT_EQ(open(), nullptr);
}

TEST_F(HistoryWorld, TheVersionsComeWhileTheDialogIsAlreadyThere) {
  ASSERT_TRUE(fs.Delay("/v1/cairn/file/history/list", 1500));
  auto* dlg = new CFileHistoryViewDlg(channel);
  dlg->SetItem(file);
  bool sawLoading = false;
  AtOnce(dlg, [&, dlg] {
    EXPECT_TRUE(dlg->FindControl(L"errorLayout")->IsVisible());
    EXPECT_EQ(std::wstring(dlg->FindControl(L"errorText")->GetText()), Str(L"STR_FD_LOADING"));
    EXPECT_FALSE(dlg->FindControl(L"file_history_list")->IsVisible());
    sawLoading = true;
  });
  Now(dlg, [dlg] {
    EXPECT_EQ(dlg->Versions().size(), 3u);
    EXPECT_FALSE(dlg->FindControl(L"errorLayout")->IsVisible());
    EXPECT_TRUE(dlg->FindControl(L"file_history_list")->IsVisible());
    dlg->EndModal(2);
  });
  EXPECT_EQ(dlg->DoModal(nullptr, L"history"), 2);
  EXPECT_TRUE(sawLoading);
}

TEST_F(HistoryWorld, ARemarkChangeSendsOneRequestAndBecomesTheStoredRemark) {
  ResetCounters();
  const std::string remarkPath = "/v1/cairn/file/history/remark";
  CFileHistoryViewDlg* shown = nullptr;
  auto* dlg = new CFileHistoryViewDlg(channel);
  dlg->SetItem(file);
  DuiLib::CControlUI* label = nullptr;
  DuiLib::CControlUI* edit = nullptr;
  Now(dlg, [&, dlg] {
    shown = dlg;
    label = dlg->Row(0)->Part(L"fileVerCommentLable");
    edit = dlg->Row(0)->Part(L"fileVerCommentEdit");
    // Selecting the row by its remark opens the editor, empty for a row
    // that shows the "uploaded" text.
    Click(dlg, label);
    ASSERT_TRUE(dlg->Row(0)->IsEditingRemark());
    EXPECT_TRUE(edit->IsVisible());
    EXPECT_EQ(std::wstring(edit->GetText()), L"");
    Type(dlg, L"审核通过 OK");
    Snapshot(dlg, "file-dialogs-history-remark-editor-zh.png");
    PostKey(dlg, VK_RETURN);  // through the dialog's key rule
  });
  When(
      dlg, [&] { return !shown->Row(0)->IsEditingRemark(); },
      [&, dlg] {
        EXPECT_EQ(Asked(remarkPath), 1);
        EXPECT_EQ(RemarkOf(file->xid, 2), "审核通过 OK");
        EXPECT_EQ(dlg->StoredVersion(0)->remark, "审核通过 OK");
        EXPECT_EQ(std::wstring(label->GetText()), L"审核通过 OK");
        EXPECT_EQ(std::wstring(dlg->Row(0)->Part(L"fileVerCommentInfo")->GetToolTip()), L"审核通过 OK");

        // Unchanged: Enter sends nothing.
        Click(dlg, label);
        EXPECT_TRUE(dlg->Row(0)->IsEditingRemark()) << "unchanged step";
        EXPECT_EQ(std::wstring(edit->GetText()), L"审核通过 OK");
        PostKey(dlg, VK_RETURN);
      });
  When(
      dlg, [&] { return !shown->Row(0)->IsEditingRemark(); },
      [&, dlg] {
        EXPECT_EQ(Asked(remarkPath), 1);
        // Escape closes without a request and keeps the label.
        Click(dlg, label);
        EXPECT_TRUE(dlg->Row(0)->IsEditingRemark()) << "esc step";
        EXPECT_TRUE(edit->IsFocused()) << "esc step";
        Type(dlg, L"x");
        PostKey(dlg, VK_ESCAPE);
      });
  When(
      dlg, [&] { return !shown->Row(0)->IsEditingRemark(); },
      [&, dlg] {
        EXPECT_EQ(Asked(remarkPath), 1);
        EXPECT_EQ(std::wstring(label->GetText()), L"审核通过 OK");
        EXPECT_TRUE(dlg->IsModal()) << "Escape in the editor does not close the dialog";
        // A to B and back to A: both are changes of the stored remark.
        EXPECT_EQ(dlg->StoreRemark(0, L"B"), 0);
        EXPECT_EQ(dlg->StoreRemark(0, L"审核通过 OK"), 0);
        EXPECT_EQ(Asked(remarkPath), 3);
        EXPECT_EQ(RemarkOf(file->xid, 2), "审核通过 OK");
        // Leaving the edit box (a click elsewhere on the row) stores as well;
        // an emptied remark shows the "uploaded" text again.
        Click(dlg, label);
        EXPECT_TRUE(dlg->Row(0)->IsEditingRemark());
        EXPECT_TRUE(edit->IsFocused());
        ::SendMessage(dlg->GetHWND(), WM_KEYDOWN, VK_END, 0);
        for (int i = 0; i < 10; ++i) ::SendMessage(dlg->GetHWND(), WM_KEYDOWN, VK_BACK, 0);
        EXPECT_EQ(std::wstring(edit->GetText()), L"");
        Click(dlg, dlg->Row(0)->Part(L"fileVerNum"));
        EXPECT_FALSE(dlg->Row(0)->IsEditingRemark());
        EXPECT_EQ(Asked(remarkPath), 4);
        EXPECT_EQ(RemarkOf(file->xid, 2), "");
        EXPECT_EQ(std::wstring(label->GetText()), Str(L"STR_FILE_HISTORY_ADD"));
        // Bad rows: 9 outside the list, nothing sent.
        EXPECT_EQ(dlg->StoreRemark(-1, L"x"), 9);
        EXPECT_EQ(dlg->StoreRemark(3, L"x"), 9);
        EXPECT_EQ(Asked(remarkPath), 4);
        // The edit box stops at 30 characters.
        Click(dlg, dlg->Row(1)->Part(L"fileVerNum"));
        Click(dlg, dlg->Row(1)->Part(L"fileVerCommentLable"));
        Type(dlg, std::wstring(31, L'字'));
        EXPECT_EQ(std::wstring(dlg->Row(1)->Part(L"fileVerCommentEdit")->GetText()), std::wstring(30, L'字'));
        PostKey(dlg, VK_ESCAPE);
      });
  When(
      dlg, [&] { return !shown->Row(1)->IsEditingRemark(); }, [dlg] { dlg->EndModal(2); });
  EXPECT_EQ(dlg->DoModal(nullptr, L"history"), 2);
  EXPECT_EQ(Asked(remarkPath), 4);
}

TEST_F(HistoryWorld, AVersionDownloadsIntoTheChosenFolderOnACopyOfTheRecord) {
  const std::string target = home.file("chosen");
  std::filesystem::create_directories(target);
  std::vector<win32::BrowseFolderRequest> asked;
  win32::SetFolderBrowser([&](const win32::BrowseFolderRequest& r, std::string& chosen) {
    asked.push_back(r);
    chosen = target + "/";
    return true;
  });
  uint64_t clock = 100000;
  CFileHistoryViewListItemUI::SetClock([&] { return clock; });
  RunHistory([&](CFileHistoryViewDlg* dlg) {
    // The oldest row is version 1.
    Click(dlg, dlg->Row(2)->Part(L"fileVerNum"));
    DuiLib::CControlUI* button = dlg->Row(2)->Part(L"fileVerdownload");
    ASSERT_TRUE(button->IsVisible());
    Click(dlg, button);
    clock += 150;  // a double press: still one download
    Click(dlg, button);
    dlg->EndModal(2);
  });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, WideToUtf8(Str(L"STR_FD_CHOOSE_DOWNLOAD_DIR")));
  const auto sent = channel.Calls("downloadFiles");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data[0]["PATH"].asString(), target);
  EXPECT_EQ(sent[0].data[0]["VERSION"].asInt64(), 1);
  EXPECT_EQ(sent[0].data[0]["FILE_SIZE"].asUInt64(), std::string("first version").size());
  // The file list's record is untouched.
  EXPECT_EQ(file->file_version, before.file_version);
  EXPECT_EQ(file->xsize, before.xsize);

  const std::string path = target + "/plan.txt";
  ASSERT_TRUE(WaitUntil([&] { return testsupport::ReadAll(path) == "first version"; }, seconds(60)))
      << "got: " << testsupport::ReadAll(path);

  // Presses 250 ms apart are two downloads.
  std::filesystem::remove(path);
  channel.Clear();
  RunHistory([&](CFileHistoryViewDlg* dlg) {
    Click(dlg, dlg->Row(0)->Part(L"fileVerNum"));
    DuiLib::CControlUI* button = dlg->Row(0)->Part(L"fileVerdownload");
    Click(dlg, button);
    clock += 250;
    Click(dlg, button);
    dlg->EndModal(2);
  });
  EXPECT_EQ(channel.Calls("downloadFiles").size(), 2u);

  // A cancelled chooser: no request.
  channel.Clear();
  win32::SetFolderBrowser([](const win32::BrowseFolderRequest&, std::string&) { return false; });
  RunHistory([&](CFileHistoryViewDlg* dlg) {
    Click(dlg, dlg->Row(0)->Part(L"fileVerNum"));
    Click(dlg, dlg->Row(0)->Part(L"fileVerdownload"));
    dlg->EndModal(2);
  });
  EXPECT_TRUE(channel.Calls("downloadFiles").empty());
}

TEST_F(HistoryWorld, ADownloadTheTransferServiceCannotTakeIsReported) {
  win32::SetFolderBrowser([&](const win32::BrowseFolderRequest&, std::string& chosen) {
    chosen = home.file("Data");
    return true;
  });
  // The transfer service is not running.
  services[1]->Kill();
  services[1]->Wait(seconds(10));
  std::wstring boxText;
  auto* dlg = new CFileHistoryViewDlg(channel);
  dlg->SetItem(file);
  Now(dlg, [&, dlg] {
    Click(dlg, dlg->Row(0)->Part(L"fileVerNum"));
    Click(dlg, dlg->Row(0)->Part(L"fileVerdownload"));
  });
  When(
      dlg, [] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
      [&] {
        auto* box = CFormUI::FindFormByName(L"MessageBox");
        if (auto* content = box->FindControl(L"content")) boxText = content->GetText();
        box->EndModal(1);
      });
  When(
      dlg, [] { return CFormUI::FindFormByName(L"MessageBox") == nullptr; }, [dlg] { dlg->EndModal(2); });
  EXPECT_EQ(dlg->DoModal(nullptr, L"history"), 2);
  EXPECT_EQ(boxText.rfind(Str(L"STR_FD_DOWNLOAD_FAILED"), 0), 0u) << WideToUtf8(boxText);
}

TEST_F(HistoryWorld, AHistoryTheServerWillNotGiveShowsTheEmptyLayout) {
  Json::Value h;
  h["action"] = "force_code";
  h["path"] = "/v1/cairn/file/history/list";
  h["code"] = 4003;
  fs.Hook(h);
  for (const std::string language : {"zh-cn", "english"}) {
    UseLanguage(language);
    RunHistory([&](CFileHistoryViewDlg* dlg) {
      EXPECT_TRUE(dlg->Versions().empty());
      EXPECT_TRUE(dlg->FindControl(L"errorLayout")->IsVisible());
      EXPECT_FALSE(dlg->FindControl(L"file_history_list")->IsVisible());
      Snapshot(dlg, std::string("file-dialogs-history-empty-") + (language == "zh-cn" ? "zh" : "en") + ".png");
      dlg->EndModal(2);
    });
    h["times"] = 1;
    fs.Hook(h);
  }
}

// ---------------------------------------------------------------- members

TEST_F(FileDialogWorld, TheMemberListShowsTheFoldersMembersAsTheServerListsThem) {
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  auto folder = Record(Info(publicRoot));
  Json::Value b;
  b["xid"] = Json::UInt64(publicRoot);
  const Json::Value members = Api("/v1/cairn/dir/share/role/list", b)["data"];
  ASSERT_GT(members.size(), 0u);
  bool shown = false;
  // The list fetches its members once it shows.
  driver->PostWhen(
      [] {
        auto* open = dynamic_cast<CFileDialogBase*>(CFormUI::FindFormByName(L"FolderShareListViewDlg"));
        return open != nullptr && open->GetHWND() != nullptr && !open->Busy();
      },
      [&] {
        auto* dlg = CFormUI::FindFormByName(L"FolderShareListViewDlg");
        auto* list = dlg->FindControl<DuiLib::CListUI>(L"folder_share_list");
        EXPECT_EQ(list->GetCount(), static_cast<int>(members.size()));
        for (int i = 0; i < list->GetCount() && i < static_cast<int>(members.size()); ++i) {
          auto* row = static_cast<DuiLib::CListTextElementUI*>(list->GetItemAt(i)->GetInterface(L"ListTextElement"));
          const CFolderShareListViewDlg::Row expected = CFolderShareListViewDlg::RowOf(members[i]);
          EXPECT_EQ(std::wstring(row->GetText(0)), expected.name);
          EXPECT_EQ(std::wstring(row->GetText(1)), expected.kind);
          EXPECT_EQ(std::wstring(row->GetText(2)), expected.role);
        }
        shown = true;
        dlg->EndModal(2);
      },
      15000);
  EXPECT_TRUE(ShowFolderMemberList(folder));
  EXPECT_TRUE(shown);
  formtest::Pump([] { return CFormUI::FindFormByName(L"FolderShareListViewDlg") == nullptr; }, 2000);

  // A folder the server does not know: the list ends by itself.
  auto missing = std::make_shared<CairnInfo>(*folder);
  missing->xid = 987654321;
  EXPECT_FALSE(ShowFolderMemberList(missing));
  EXPECT_TRUE(formtest::Pump([] { return CFormUI::FindFormByName(L"FolderShareListViewDlg") == nullptr; }, 2000));
}

}  // namespace
}  // namespace fileviewtest
