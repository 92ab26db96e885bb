// The whole system as a user meets it: the stand-in file service over HTTPS
// with the demo company, a private program home, and CorvantaApp itself
// (the shipped program, with its real services as its children) on a
// private Xvfb, driven through the X server the way a user would: keys
// typed and clicks made there, not calls into the program.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "FileViewControl.h"
#include "LauncherWatch.h"
#include "PreviewTestSupport.h"
#include "PrivateXvfb.h"
#include "RPC_Caller.h"
#include "ServicePortMgr.h"
#include "StringHelper.h"
#include "TestData.h"
#include "XDriver.h"
#include "kernel/Display.h"
#include "ui/UISurface.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

const char* const kServices[] = {"Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"};

// The login form's width and where its account field sits in it (the
// company field below the password shows only when the server names no
// company; the stand-in names "demo").
constexpr int kLoginWidth = 600;
constexpr int kAccountFieldX = 282, kAccountFieldY = 178;
// The file window's view button (list or icons) in the explorer, and the
// middle of its first tile in the icon view; tiles are 120 apart.
constexpr int kViewButtonX = 1012, kViewButtonY = 84;
constexpr int kFirstTileX = 68, kFirstTileY = 222, kTileWidth = 120;
// The button under the login button that switches to the administrator login.
constexpr int kAdminSwitchX = 448, kAdminSwitchY = 382;
// The welcome page of a first login; its close button sits 20 px left of its
// right edge, 16 px below its top.
constexpr int kWelcomeWidth = 520, kWelcomeHeight = 360;
// The first file's row in the company folder "Public" (below its folders).
constexpr int kPublicFileRowY = 245;
// The first row of a folder's sub-files view (files only).
constexpr int kSubFilesFirstRowY = 205;
// The file window's views in the explorer: the rows of the list (40 pixels
// each, below its header) or the tiles, and a point over them.
constexpr int kRowHeight = 40;
constexpr RECT kViewsArea{0, 150, 1020, 646};
constexpr RECT kRowsArea{0, 188, 1020, 646};
constexpr int kOverViewsX = 500, kOverViewsY = 400;

// Living processes whose parent is `parent`, by program name.
std::map<std::string, pid_t> ChildrenOf(pid_t parent) {
  std::map<std::string, pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') found[line.substr(open + 1, close - open - 1)] = std::stoi(name);
  }
  return found;
}

class SystemTest : public apptest::AppHomeTest {
 protected:
  static void SetUpTestSuite() { display_ = xvfb_.Start("1280x800x24"); }
  // The tests that read the clipboard start the display connection, once for
  // the process (it cannot be started again after a stop); it ends before
  // the suite's X server goes.
  static void TearDownTestSuite() {
    display::Stop();
    xvfb_.Stop();
  }

  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_FALSE(display_.empty()) << "the private X server did not start";
    ASSERT_TRUE(fs.ok()) << fs.error();
    x = std::make_unique<testsupport::XDriver>(display_);
    ASSERT_TRUE(x->ok()) << "no XTest on " << display_;
    // Screenshots go here from the first test of a run, whichever runs first.
    std::filesystem::create_directories(std::string(CORVANTA_BIN_DIR) + "/../system-test-shots");
    // The home as scripts/run.sh makes it: the stand-in's CA trusted through
    // ca_file, the address in its stored form; every service on a port of
    // its own, so runs side by side never meet.
    std::filesystem::copy_file(fs.ca_file(), home.file("ca.pem"));
    std::string config = "[common]\nServerAddress=" + fs.host_slashes() +
                         "\nca_file=ca.pem\naccount_service=" + fs.base_url() + "\nconsole_service=" + fs.base_url() +
                         "\n";
    for (const char* section : {"CorvantaApp", "Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"})
      config += std::string("[") + section + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
    WriteAll(home.file("config.ini"), config);
    GetIniAppSettings().ClearCache();
    InitRpcLibrary();
  }

  void TearDown() override {
    if (app && app->running()) {
      kill(app->pid(), SIGTERM);
      EXPECT_EQ(app->Wait(40s), 0) << "the program did not end normally\n"
                                   << CrashDumps() << LinesWith({"退出", "crash", "Crash"});
    }
    if (!HasFatalFailure() && !IsSkipped()) ExpectNoSecretInLogs();
  }

  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return cond();
  }
  // The log lines that hold any of the words, after everything else: a
  // failure's output is often cut to its end, and these say where it stopped.
  std::string LinesWith(std::initializer_list<const char*> words) {
    std::istringstream all(AllLogs());
    std::string out = "\n--- the lines that matter here:\n";
    for (std::string line; std::getline(all, line);)
      for (const char* w : words)
        if (line.find(w) != std::string::npos) {
          out += line + "\n";
          break;
        }
    return out;
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return WaitFor([&] { return AllLogs().find(text) != std::string::npos; }, limit);
  }

  // The shipped program, on the private X server.
  void StartApp() {
    app = std::make_unique<ChildProcess>(std::vector<std::string>{testsupport::BinPath("CorvantaApp")});
    ASSERT_TRUE(app->running());
  }
  // The program, for a test in which it loads WebKitGTK (a web page, a
  // notice shown in the message centre). At its end the leak checker's
  // stop-the-world now and then crashes in that library ("Tracer caught
  // signal 11"), and JavaScriptCore leaves allocations behind: under ASan
  // the program (and the services it starts) runs with ASan and UBSan,
  // without the leak check.
  void StartAppThatLoadsWebKit() {
#if defined(__SANITIZE_ADDRESS__)
    const char* asan_options = getenv("ASAN_OPTIONS");
    const std::string kept = asan_options != nullptr ? asan_options : "";
    setenv("ASAN_OPTIONS", (kept + (kept.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
#endif
    StartApp();
#if defined(__SANITIZE_ADDRESS__)
    if (asan_options != nullptr)
      setenv("ASAN_OPTIONS", kept.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
#endif
  }

  // The login form as the user fills it: a click into the account field,
  // then the keyboard only (Tab to the next field, Return to log in).
  std::optional<testsupport::XWindowInfo> LoginForm(std::chrono::milliseconds limit) {
    return x->WaitForWindow(
        "CorvantaApp", [](const auto& w) { return w.width == kLoginWidth && !w.title.empty(); }, limit);
  }
  void TypeIntoTheForm(const std::string& user, const std::string& password) {
    const auto form = LoginForm(60s * testsupport::kStartSlowdown);
    ASSERT_TRUE(form.has_value()) << "no login form appeared\n" << AllLogs();
    ASSERT_TRUE(WaitForLog("进入消息循环"));
    std::this_thread::sleep_for(500ms);  // the form takes input once it has painted
    x->Click(form->x + kAccountFieldX, form->y + kAccountFieldY);
    x->Type(user);
    x->Key("Tab");
    x->Type(password);
    x->Key("Return");
  }
  void LogInThroughTheForm(const std::string& user, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(TypeIntoTheForm(user, password));
    ASSERT_TRUE(WaitForLog("登录成功", 30s)) << AllLogs();
  }

  // The services the program started, once all five run.
  std::map<std::string, pid_t> WaitForServices() {
    std::map<std::string, pid_t> services;
    EXPECT_TRUE(WaitFor(
        [&] {
          services.clear();
          for (const auto& [name, pid] : ChildrenOf(app->pid()))
            for (const char* s : kServices)
              if (name == s) services[name] = pid;
          return services.size() == std::size(kServices);
        },
        30s))
        << services.size() << " services run";
    return services;
  }

  // demo's personal root on the stand-in, by item name.
  std::map<std::string, Json::Value> RootItems(const std::string& token, uint64_t root) {
    std::map<std::string, Json::Value> items;
    Json::Value body;
    body["token"] = token;
    body["xid"] = Json::UInt64(root);
    body["pageMax"] = 1000;
    body["pageIdx"] = 0;
    const Json::Value answer = fs.Api("/v1/cairn/dir/cage/page/list", body);
    for (const auto& item : answer["data"]) {
      const std::string name = item["name"].asString();
      items[items.count(name) ? name + "#again" : name] = item;
    }
    return items;
  }

  // The main window after the login: titled, and larger than any form.
  std::optional<testsupport::XWindowInfo> MainWindow(std::chrono::milliseconds limit) {
    return x->WaitForWindow(
        "CorvantaApp", [](const auto& w) { return !w.title.empty() && w.width >= 900 && w.height >= 560; }, limit);
  }
  // The welcome page a user sees at the first login, closed by its button.
  void CloseWelcomePage() {
    auto isWelcome = [](const auto& w) { return w.width == kWelcomeWidth && w.height == kWelcomeHeight; };
    const auto page = x->WaitForWindow("CorvantaApp", isWelcome, 10s);
    ASSERT_TRUE(page.has_value()) << "no welcome page at the first login";
    std::this_thread::sleep_for(500ms);
    x->Click(page->x + page->width - 20, page->y + 16);
    EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isWelcome, 0ms); }, 10s));
  }
  // A screenshot of a window beside the test's build, to look at after a run.
  // Right-clicks the explorer's row at `rowY` and clicks the item at `itemY`
  // of the context menu that opens at the pointer. The row is there once the
  // first listing has come, which a loaded machine can hold back: a click
  // before it meets the empty list, whose menu (if any) is closed before the
  // next try.
  void PickFromRowMenu(const testsupport::XWindowInfo& explorer, int rowY, int itemY) {
    auto isRowMenu = [](const auto& w) { return w.width == 180 && w.height > 400; };
    std::optional<testsupport::XWindowInfo> menu;
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (!menu && std::chrono::steady_clock::now() < deadline) {
      x->RightClick(explorer.x + 88, explorer.y + rowY);
      menu = x->WaitForWindow("CorvantaApp", isRowMenu, 5s);
      if (!menu) x->Key("Escape");
    }
    ASSERT_TRUE(menu.has_value()) << "no context menu on the folder's row";
    std::this_thread::sleep_for(500ms);
    x->Click(menu->x + 40, menu->y + itemY);
  }

  // The program started and demo logged in through the form: its explorer,
  // the welcome page closed and the company space's first listing given time.
  void OpenDemosExplorer(std::optional<testsupport::XWindowInfo>& explorer) {
    StartApp();
    LogInThroughTheForm("demo", "demo123");
    explorer = MainWindow(60s);
    ASSERT_TRUE(explorer.has_value()) << "no main window after the login\n" << AllLogs();
    ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
    std::this_thread::sleep_for(1500ms);  // the company space's first listing
  }

  // Logged in as demo, the share-link dialog of the company folder Public
  // (the second row by name; the menu's share-link item comes right after
  // the members').
  void OpenPublicsShareLinkDialog(std::optional<testsupport::XWindowInfo>& explorer,
                                  std::optional<testsupport::XWindowInfo>& dialog) {
    ASSERT_NO_FATAL_FAILURE(OpenDemosExplorer(explorer));
    ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(*explorer, 245, 369));
    auto isDialog = [](const auto& w) { return w.width == 520 && w.height == 330; };
    dialog = x->WaitForWindow("CorvantaApp", isDialog, 15s);
    ASSERT_TRUE(dialog.has_value()) << "the share-link dialog did not open\n" << AllLogs();
    std::this_thread::sleep_for(1s);
  }
  void Shot(const testsupport::XWindowInfo& window, const std::string& name) {
    const std::string dir = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(x->SaveWindow(window, dir + "/" + name + ".png"));
  }
  // Every item below a stand-in folder, by path relative to it.
  std::map<std::string, Json::Value> Below(const std::string& token, uint64_t folder) {
    Json::Value body;
    body["token"] = token;
    body["xid"] = Json::UInt64(folder);
    body["opVer"] = 0;
    body["pageMax"] = 1000;
    body["pageIdx"] = 0;
    const Json::Value answer = fs.Api("/v1/cairn/snapshot/page/list", body);
    std::map<uint64_t, Json::Value> byId;
    for (const auto& item : answer["data"]) byId[item["xid"].asUInt64()] = item;
    std::map<std::string, Json::Value> out;
    for (const auto& [id, item] : byId) {
      std::string path = item["name"].asString();
      for (uint64_t up = item["parent_xid"].asUInt64(); up != folder && byId.count(up);
           up = byId[up]["parent_xid"].asUInt64())
        path = byId[up]["name"].asString() + "/" + path;
      out[path] = item;
    }
    return out;
  }

  // An item of a stand-in listing downloaded into `target` the way the file
  // window asks the transfer service for it; 0 when the service took it.
  int Download(const Json::Value& item, const std::string& target, const std::string& token, uint64_t root) {
    auto record = std::make_shared<CairnInfo>();
    EXPECT_TRUE(ReadCairnInfo(item, *record));
    FileViewSession session;
    session.token = token;
    session.personalRoot = root;
    std::vector<CairnInfoPtr> files, folders;
    (record->is_folder ? folders : files).push_back(record);
    GetTransferCaller().connect(ServicePortMgr::ReadPort("Shuttled", 0));
    return CFileViewControl::DownloadItemsTo(target, files, folders, session);
  }

  // Every token the stand-in ever handed out (sessions, refreshes, web
  // tokens), from its own store.
  std::vector<std::string> IssuedTokens() {
    std::vector<std::string> tokens;
    sqlite3* db = nullptr;
    const std::string path = fs.data_dir() + "/data/fileservice.db";
    bool read = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT token FROM tokens", -1, &st, nullptr) == SQLITE_OK) {
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(st)) == SQLITE_ROW)
          tokens.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        read = step == SQLITE_DONE;
        sqlite3_finalize(st);
      }
    }
    sqlite3_close(db);
    EXPECT_TRUE(read) << "cannot read the tokens of " << path;
    return tokens;
  }

  // Every log the run wrote in the program home (the programs' logs, run
  // logs and whatever else went into LogWrenkit/).
  std::map<std::string, std::string> LogsOfTheRun() const {
    std::map<std::string, std::string> logs;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(home.path(), ec)) {
      if (!e.is_regular_file()) continue;
      const std::string path = e.path().string();
      if (e.path().extension() == ".log" || path.find("/LogWrenkit/") != std::string::npos) logs[path] = ReadAll(path);
    }
    return logs;
  }

  void ExpectNoSecretInLogs() {
    std::vector<std::string> secrets = {"demo123", "alice123"};
    const auto tokens = IssuedTokens();
    for (const auto& t : tokens) {
      secrets.push_back(t);
      secrets.push_back(Base64Encode(t));
    }
    const auto logs = LogsOfTheRun();
    EXPECT_FALSE(logs.empty());
    for (const auto& [path, text] : logs)
      for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << path;
  }

  // The company folders listed to a user, by name (one his role hides is
  // not listed at all), asked again at every call.
  std::function<std::set<std::string>()> CompanyFoldersListedTo(const std::string& user, const std::string& password) {
    const std::string token = fs.Login(user, password);
    Json::Value who;
    who["token"] = token;
    const uint64_t companyRoot = fs.Api("/v1/account/info", who)["data"]["share_home"].asUInt64();
    EXPECT_NE(companyRoot, 0u);
    return [this, token, companyRoot] {
      Json::Value body;
      body["token"] = token;
      body["xid"] = Json::UInt64(companyRoot);
      std::set<std::string> names;
      const Json::Value answer = fs.Api("/v1/cairn/dir/share/dir/list", body);
      for (const auto& item : answer["data"]) names.insert(item["name"].asString());
      return names;
    };
  }

  // demo shares the company folder "Board" (his alone) with alice as a user
  // does: a right click on its row, the share-members item of the menu,
  // alice picked from the organisation tree and added, confirmed for this
  // folder only; the box that tells the outcome is seen over the file
  // window and closed. Screenshots are named with `prefix`.
  void ShareBoardWithAlice(const std::string& prefix, const std::function<std::set<std::string>()>& aliceSees,
                           std::optional<testsupport::XWindowInfo>& explorer) {
    ASSERT_NO_FATAL_FAILURE(OpenDemosExplorer(explorer));
    Shot(*explorer, prefix + "share-demo");

    // The company space shows first, by name: Board, then Public. The menu
    // opens at the pointer; its share-members item is the fourteenth.
    ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(*explorer, 205, 338));
    auto isDialog = [](const auto& w) { return w.width == 600 && w.height == 550; };
    const auto dialog = x->WaitForWindow("CorvantaApp", isDialog, 15s);
    ASSERT_TRUE(dialog.has_value()) << "the member dialog did not open\n" << AllLogs();
    std::this_thread::sleep_for(1s);            // the organisation tree
    x->Click(dialog->x + 78, dialog->y + 254);  // Alice, under Sales
    std::this_thread::sleep_for(500ms);
    x->Click(dialog->x + 303, dialog->y + 272);  // "add >": editor by default
    std::this_thread::sleep_for(1s);
    Shot(*dialog, prefix + "share-members");
    x->Click(dialog->x + 535, dialog->y + 520);  // OK
    // Asked whether the folders below get it too: this folder only.
    auto isQuestion = [](const auto& w) { return w.width == 380 && w.height == 190; };
    const auto question = x->WaitForWindow("CorvantaApp", isQuestion, 10s);
    ASSERT_TRUE(question.has_value()) << "no question after the dialog\n" << AllLogs();
    std::this_thread::sleep_for(500ms);
    // (a server that takes a moment to answer, as a real one does)
    ASSERT_TRUE(fs.Delay("/v1/cairn/dir/share/role/grant", 1500));
    x->Click(question->x + 239, question->y + 163);
    ASSERT_TRUE(WaitFor([&] { return aliceSees().count("Board") == 1; }, 20s))
        << "alice was not made a member of Board\n"
        << AllLogs();
    EXPECT_EQ(aliceSees(), (std::set<std::string>{"Public", "Board"}));

    // The box that tells the outcome comes up over the file window, painted,
    // as the whole screen shows it, and goes with its OK.
    std::optional<testsupport::XWindowInfo> box;
    ASSERT_TRUE(WaitFor(
        [&] {
          box = x->WaitForWindow(
              "CorvantaApp", [&](const auto& w) { return isQuestion(w) && w.id != question->id; }, 0ms);
          return box.has_value();
        },
        10s))
        << "no box after the share\n"
        << AllLogs();
    std::this_thread::sleep_for(1s);  // its first paint
    const std::string shots = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots";
    ASSERT_TRUE(x->SaveScreen(shots + "/" + prefix + "share-result-box-screen.png"));
    const auto stack = x->Windows("CorvantaApp");  // bottom first
    const auto at = [&](unsigned long id) {
      return std::find_if(stack.begin(), stack.end(), [&](const auto& w) { return w.id == id; }) - stack.begin();
    };
    EXPECT_GT(at(box->id), at(explorer->id)) << "the box lies under the file window";
    auto screen = DuiLib::CSurfaceUI::LoadPng(shots + "/" + prefix + "share-result-box-screen.png");
    ASSERT_TRUE(screen);
    // Its blue title bar, and below it its icon, text and button, where the
    // box is on the screen (not a blank area).
    int blue = 0, drawn = 0;
    for (int y = box->y; y < box->y + box->height; ++y)
      for (int px = box->x; px < box->x + box->width; ++px) {
        const uint32_t c = screen->GetPixel(px, y);
        const int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
        if (b > 200 && r < 80 && y < box->y + 36) ++blue;
        if (r + g + b < 600 && y > box->y + 40) ++drawn;
      }
    EXPECT_GT(blue, box->width * 20) << "the box's title bar is not on the screen";
    EXPECT_GT(drawn, 1500) << "the box's content is not on the screen";
    x->Click(box->x + 326, box->y + 164);  // OK
    EXPECT_TRUE(WaitFor(
        [&] {
          return !x->WaitForWindow(
              "CorvantaApp", [&](const auto& w) { return w.id == box->id; }, 0ms);
        },
        10s))
        << "the box did not close";
  }

  // demo's personal root on the stand-in, and a token of his.
  uint64_t PersonalRoot(std::string& token) {
    token = fs.Login("demo", "demo123");
    Json::Value who;
    who["token"] = token;
    return fs.Api("/v1/account/info", who)["data"]["cage_home"].asUInt64();
  }

  // The processes of the program showing a crash report of this test's
  // program home.
  std::vector<pid_t> ReportProcesses() const {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string line = ReadAll(entry.path().string() + "/cmdline");
      std::replace(line.begin(), line.end(), '\0', ' ');
      if (line.find("/CorvantaApp --crash-report ") != std::string::npos && line.find(home.path()) != std::string::npos)
        found.push_back(std::stoi(name));
    }
    return found;
  }

  // A file of demo's personal root, from its bytes.
  void Seed(uint64_t root, const std::string& name, const std::string& bytes) {
    Json::Value hook;
    hook["action"] = "import";
    hook["parent"] = Json::UInt64(root);
    hook["name"] = name;
    hook["content"] = bytes;
    ASSERT_EQ(fs.Hook(hook)["code"].asInt(), 0) << name;
  }

  // The user double-clicks, in the personal space, files the desktop would
  // run: a script (a type the program refuses at once) and a program named
  // as data (which the online-edit service refuses by its content once it
  // has the copy). Each time a box comes up over the window and says why:
  // both show the same words, and the log names the script as refused
  // there. A data file of the same extension opens with the desktop's
  // program. The boxes are saved as `prefix` + "refused-*.png".
  void ProgramsAreRefusedWithTheirReason(const std::string& prefix) {
    std::string token;
    const uint64_t root = PersonalRoot(token);
    ASSERT_NE(root, 0u);
    // By name: Documents, Photos, empty.txt, firmware.bin, readme.txt,
    // setup.sh, tool.bin; rows of 40 px from 205.
    ASSERT_NO_FATAL_FAILURE(Seed(root, "setup.sh", "echo hello\n"));
    ASSERT_NO_FATAL_FAILURE(Seed(root, "tool.bin",
                                 "\x7f"
                                 "ELF\x02\x01\x01 a program"));
    ASSERT_NO_FATAL_FAILURE(Seed(root, "firmware.bin", "\x01\x02\x03 an image of data"));
    constexpr int kFirmwareY = 325, kSetupY = 405, kToolY = 445;
    const std::string opened = home.file("opened.txt"), opener = home.file("opener.sh");
    WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    setenv("CORVANTA_OPENER", opener.c_str(), 1);
    StartApp();
    unsetenv("CORVANTA_OPENER");
    LogInThroughTheForm("demo", "demo123");
    const auto explorer = MainWindow(60s);
    ASSERT_TRUE(explorer.has_value()) << AllLogs();
    ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
    WaitForServices();
    x->Click(explorer->x + 222, explorer->y + 30);  // the personal space
    std::this_thread::sleep_for(2s);
    Shot(*explorer, prefix + "refused-personal");

    auto isBox = [&](const auto& w) { return w.width == 380 && w.height >= 190 && w.id != explorer->id; };
    const std::string shots = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots/";
    // Double-clicks a row and saves the box that comes up (the pointer
    // moved off it first, so no button is lit); its OK closes it.
    auto boxOf = [&](int rowY, const std::string& name) -> std::string {
      x->Click(explorer->x + 102, explorer->y + rowY);
      x->Click(explorer->x + 102, explorer->y + rowY);
      const auto box = x->WaitForWindow("CorvantaApp", isBox, 60s);
      if (!box) {
        ADD_FAILURE() << "no box after the double click on " << name << LinesWith({name.c_str(), "9117", "拒绝"});
        return {};
      }
      x->MoveTo(0, 0);
      std::this_thread::sleep_for(1s);  // its first paint
      const std::string png = shots + prefix + "refused-" + name + ".png";
      EXPECT_TRUE(x->SaveWindow(*box, png));
      // The round corners are cut out of the box, so they show whatever lies
      // behind it (a different row is chosen each time): the boxes are
      // compared without their corner rows.
      const std::string inner = shots + prefix + "refused-" + name + "-inner.png";
      auto middle = *box;
      middle.y += 8;
      middle.height -= 16;
      EXPECT_TRUE(x->SaveWindow(middle, inner));
      x->Click(box->x + 326, box->y + box->height - 26);  // OK
      EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isBox, 0ms); }, 10s)) << "the box stayed";
      return ReadAll(inner);
    };
    const std::string script = boxOf(kSetupY, "setup.sh");
    EXPECT_NE(AllLogs().find("setup.sh is not opened"), std::string::npos) << "the script was not refused at once";
    const std::string program = boxOf(kToolY, "tool.bin");
    EXPECT_NE(AllLogs().find("拒绝打开（executable content）"), std::string::npos) << "the program was not refused";
    EXPECT_FALSE(script.empty());
    EXPECT_TRUE(script == program) << "the two boxes do not say the same";

    x->Click(explorer->x + 102, explorer->y + kFirmwareY);
    x->Click(explorer->x + 102, explorer->y + kFirmwareY);
    EXPECT_TRUE(WaitFor([&] { return ReadAll(opened).find("/firmware.bin\n") != std::string::npos; }, 60s))
        << "the data file was not opened\n"
        << LinesWith({"firmware.bin"});
    EXPECT_EQ(ReadAll(opened).find("setup.sh"), std::string::npos);
    EXPECT_EQ(ReadAll(opened).find("tool.bin"), std::string::npos);
  }

  // The id of the item `name` (`xtype` 1 a folder, 0 a file) in the folder
  // `parent`, from the stand-in; 0 when there is none.
  uint64_t ItemNamed(const std::string& token, uint64_t parent, const std::string& name, int xtype) {
    Json::Value match;
    match["token"] = token;
    match["xid"] = Json::UInt64(parent);
    match["name"] = name;
    match["xtype"] = xtype;
    return fs.Api("/v1/cairn/level/match", match)["data"]["xid"].asUInt64();
  }

  // A screenshot of a window, saved beside the test's build and read back.
  std::unique_ptr<DuiLib::CSurfaceUI> Picture(const testsupport::XWindowInfo& window, const std::string& name) {
    const std::string dir = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots";
    std::filesystem::create_directories(dir);
    if (!x->SaveWindow(window, dir + "/" + name + ".png")) return nullptr;
    return DuiLib::CSurfaceUI::LoadPng(dir + "/" + name + ".png");
  }
  // Files named apart in length as well as number, so that no two rows of a
  // folder look alike, imported into `parent`.
  void ImportManyFiles(uint64_t parent, const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
      Json::Value hook;
      hook["action"] = "import";
      hook["parent"] = Json::UInt64(parent);
      hook["name"] = prefix + std::to_string(i) + std::string(static_cast<size_t>((i * 7) % 19), 'w') + ".txt";
      hook["content"] = std::string(static_cast<size_t>(i + 1), 'x');
      ASSERT_EQ(fs.Hook(hook)["code"].asInt(), 0) << "file " << i;
    }
  }
  // The pixels of exactly `rgb` in a rectangle of a picture.
  static int PixelsOf(const DuiLib::CSurfaceUI& image, const RECT& area, uint32_t rgb) {
    int n = 0;
    for (LONG y = area.top; y < area.bottom; ++y)
      for (LONG px = area.left; px < area.right; ++px)
        if ((image.GetPixel(static_cast<int>(px), static_cast<int>(y)) & 0xFFFFFF) == rgb) ++n;
    return n;
  }
  // The pixels of a rectangle that two pictures show differently.
  static int PixelsThatDiffer(const DuiLib::CSurfaceUI& a, const DuiLib::CSurfaceUI& b, const RECT& area) {
    int n = 0;
    for (LONG y = area.top; y < area.bottom; ++y)
      for (LONG px = area.left; px < area.right; ++px)
        if (a.GetPixel(static_cast<int>(px), static_cast<int>(y)) !=
            b.GetPixel(static_cast<int>(px), static_cast<int>(y)))
          ++n;
    return n;
  }
  // How far the content of a rectangle moved up from `before` to `after`:
  // the shift (0 to `most` pixels) under which the most of their ink (text,
  // icons, lines: the dark pixels, not the paper, which agrees anywhere)
  // falls together.
  static int UpwardShift(const DuiLib::CSurfaceUI& before, const DuiLib::CSurfaceUI& after, const RECT& area,
                         int most) {
    auto ink = [](uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 450; };
    int best = 0;
    double bestShare = -1;
    for (int d = 0; d <= most; ++d) {
      long both = 0, either = 0;
      for (LONG y = area.top; y + d < area.bottom; ++y)
        for (LONG px = area.left; px < area.right; px += 2) {
          const bool a = ink(after.GetPixel(static_cast<int>(px), static_cast<int>(y)));
          const bool b = ink(before.GetPixel(static_cast<int>(px), static_cast<int>(y + d)));
          either += a || b ? 1 : 0;
          both += a && b ? 1 : 0;
        }
      const double share = either > 0 ? static_cast<double>(both) / static_cast<double>(either) : 0;
      if (share > bestShare) {
        bestShare = share;
        best = d;
      }
    }
    return best;
  }

  static inline testsupport::PrivateXvfb xvfb_;
  static inline std::string display_;
  static testsupport::FileServiceOptions OverTls() {
    testsupport::FileServiceOptions o;
    o.tls = true;
    return o;
  }
  testsupport::FileServiceProcess fs{OverTls()};
  std::unique_ptr<testsupport::XDriver> x;
  std::unique_ptr<ChildProcess> app;
};

TEST_F(SystemTest, TheDemoUserLogsInThroughTheLoginFormAndTheServicesStart) {
  StartApp();
  LogInThroughTheForm("demo", "demo123");
  // The first start put the program's desktop entry, with its icon, where
  // the desktop's launchers look.
  const std::string entry = data.path() + "/applications/CorvantaApp.desktop";
  EXPECT_NE(ReadAll(entry).find("\nExec=env CORVANTA_HOME=" + home.path()), std::string::npos) << ReadAll(entry);
  EXPECT_NE(ReadAll(entry).find(" " + testsupport::BinPath("CorvantaApp") + "\n"), std::string::npos) << ReadAll(entry);
  EXPECT_EQ(ReadAll(data.path() + "/icons/hicolor/64x64/apps/CorvantaApp.png").substr(1, 3), "PNG");
  const auto services = WaitForServices();
  EXPECT_EQ(services.size(), std::size(kServices));
  // The session reached the transfer service: it announced itself and got
  // the user (over TLS, trusting only the CA of ca_file).
  EXPECT_TRUE(WaitForLog("startCairnTransferService", 30s)) << AllLogs();
  EXPECT_EQ(GetLastUser(), L"demo");
  // A plain login against the stand-in fails no request of its own: the
  // notices come once the daemon has the session, and the login logo is
  // asked for only when the platform names one.
  EXPECT_TRUE(WaitForLog("company_notice_unread", 30s)) << AllLogs();
  EXPECT_TRUE(WaitFor([&] { return AllLogs().find("结束任务:CMessageViewWnd 公告任务") != std::string::npos; }, 30s));
  const std::string logs = AllLogs();
  for (const char* failure : {"公告解析失败", "公告返回值错误", "下载logo失败"})
    EXPECT_EQ(logs.find(failure), std::string::npos) << failure << "\n" << logs;

  // At the explorer no page is shown (no software-centre page is set), so
  // the web runtime has not started: no web library is mapped and no web
  // process runs beside the services.
  ASSERT_TRUE(MainWindow(60s).has_value()) << "no main window after the login\n" << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  const std::string maps = ReadAll("/proc/" + std::to_string(app->pid()) + "/maps");
  EXPECT_EQ(maps.find("libwebkit2gtk"), std::string::npos);
  EXPECT_EQ(maps.find("libgtk-3"), std::string::npos);
  for (const auto& [name, pid] : ChildrenOf(app->pid()))
    EXPECT_TRUE(std::find(std::begin(kServices), std::end(kServices), name) != std::end(kServices))
        << name << " runs beside the services";
}

TEST_F(SystemTest, AWrongPasswordTypedIntoTheFormIsRefusedAndNotLogged) {
  StartApp();
  TypeIntoTheForm("demo", "wrongpass9");
  // The stand-in's refusal comes back, the form stays, no service starts,
  // and the typed password is nowhere.
  ASSERT_TRUE(WaitForLog("CLoginTask::_Login", 30s)) << AllLogs();
  EXPECT_TRUE(LoginForm(1s).has_value());
  EXPECT_EQ(AllLogs().find("登录成功"), std::string::npos);
  EXPECT_TRUE(ChildrenOf(app->pid()).empty());
  EXPECT_EQ(AllLogs().find("wrongpass9"), std::string::npos);
}

// An administrator logs in with a cloud-console account that is not
// certified: the form switched to the administrator login, the captcha read
// off its picture (here: asked of the stand-in), and after the login the
// account service's answer brings up the certification notice, which names
// the console.
TEST_F(SystemTest, AnUncertifiedConsoleAccountIsToldWhereToCertifyIt) {
  ASSERT_TRUE(fs.SetConsoleAccount(testsupport::kConsoleUser, 0, 0));
  StartApp();
  const auto form = LoginForm(60s * testsupport::kStartSlowdown);
  ASSERT_TRUE(form.has_value()) << "no login form appeared\n" << AllLogs();
  ASSERT_TRUE(WaitForLog("进入消息循环"));
  std::this_thread::sleep_for(500ms);
  x->Click(form->x + kAdminSwitchX, form->y + kAdminSwitchY);
  std::this_thread::sleep_for(1s);
  Shot(*form, "login-administrator");
  std::string answer;
  ASSERT_TRUE(WaitFor(
      [&] {
        answer = fs.CaptchaAnswer("");
        return !answer.empty() && fs.Counter("/i/captcha/app/images") > 0;
      },
      20s))
      << "the form fetched no captcha\n"
      << AllLogs();
  x->Click(form->x + kAccountFieldX, form->y + kAccountFieldY);
  x->Type(testsupport::kConsoleUser);
  x->Key("Tab");
  x->Type(testsupport::kConsolePassword);
  x->Key("Tab");
  x->Type(answer);
  x->Key("Return");
  ASSERT_TRUE(WaitForLog("登录成功", 30s)) << AllLogs();
  const auto notice = x->WaitForWindow(
      "CorvantaApp", [](const auto& w) { return w.title == "账号尚未认证"; }, 30s);
  ASSERT_TRUE(notice.has_value()) << "no certification notice\n"
                                  << AllLogs()
                                  << LinesWith({"认证", "登录成功", "超管", "Welcome", "CExplorerViewDlg", "创建",
                                                "查询失败", "basicinfo"});
  std::this_thread::sleep_for(500ms);
  Shot(*notice, "certification");
  EXPECT_TRUE(WaitForLog("云控制台账号未认证"));
  x->Key("Escape");
  EXPECT_TRUE(WaitFor(
      [&] {
        return !x->WaitForWindow(
            "CorvantaApp", [](const auto& w) { return w.title == "账号尚未认证"; }, 0ms);
      },
      10s));
}

// The transfer service killed with SIGKILL in the middle of an upload: the
// supervisor starts it again, it resumes the upload, and the file on the
// server is whole, once, and downloads back byte for byte.
TEST_F(SystemTest, AnUploadSurvivesAKilledTransferService) {
  StartApp();
  LogInThroughTheForm("demo", "demo123");
  auto services = WaitForServices();
  ASSERT_TRUE(services.count("Shuttled"));
  ASSERT_TRUE(WaitForLog("startCairnTransferService", 30s)) << AllLogs();

  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const uint64_t root = fs.Api("/v1/account/info", who)["data"]["cage_home"].asUInt64();
  ASSERT_NE(root, 0u);

  // Six blocks and a tail, each block slowed, so the kill lands half-way.
  const std::string bytes = testsupport::Bytes(6 * 4 * 1024 * 1024 + 12345, 51);
  std::filesystem::create_directories(home.file("local"));
  const std::string local = home.file("local/季度数据.bin");
  WriteAll(local, bytes);
  ASSERT_TRUE(fs.Delay("/block/upload", 400, -1));

  // The request the file window makes for files dropped on it.
  GetTransferCaller().connect(ServicePortMgr::ReadPort("Shuttled", 0));
  ASSERT_EQ(CFileViewControl::UploadFiles({local}, ItemId(root), SpaceKind::Personal), 0);
  ASSERT_TRUE(WaitFor([&] { return fs.Counter("/block/upload") >= 2; }, 30s)) << "the upload did not start";
  const pid_t killed = services["Shuttled"];
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  ASSERT_LT(fs.Counter("/block/upload"), 7) << "the kill came too late to matter";

  pid_t restarted = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        auto now = ChildrenOf(app->pid());
        restarted = now.count("Shuttled") ? now["Shuttled"] : -1;
        return restarted > 0 && restarted != killed;
      },
      10s))
      << "the supervisor did not start the transfer service again";
  ASSERT_TRUE(fs.ResetHooks());

  std::map<std::string, Json::Value> items;
  ASSERT_TRUE(WaitFor(
      [&] {
        items = RootItems(token, root);
        return items.count("季度数据.bin") && items["季度数据.bin"]["xsize"].asUInt64() == bytes.size();
      },
      90s))
      << [&] {
           std::string names;
           for (const auto& [name, item] : items) names += name + " " + item["xsize"].asString() + "\n";
           return names;
         }();
  EXPECT_FALSE(items.count("季度数据.bin#again")) << "uploaded twice";

  // Downloaded again elsewhere, as the file window asks for it: the same bytes.
  const std::string elsewhere = home.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(Download(items["季度数据.bin"], elsewhere, token, root), 0);
  const std::string back = elsewhere + "/季度数据.bin";
  EXPECT_TRUE(WaitFor([&] { return testsupport::FileExists(back) && ReadAll(back).size() == bytes.size(); }, 60s));
  EXPECT_TRUE(ReadAll(back) == bytes) << "the bytes downloaded differ from the bytes uploaded";
}

// After the login the explorer shows the spaces; a local folder dropped on
// the personal file window from a file manager is uploaded whole, the
// transfer window lists it, and downloaded elsewhere it has the same bytes.
TEST_F(SystemTest, AFolderDroppedOnTheExplorerIsUploadedAndComesBackWhole) {
  std::optional<testsupport::XWindowInfo> explorer;
  ASSERT_NO_FATAL_FAILURE(OpenDemosExplorer(explorer));
  Shot(*explorer, "explorer");

  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const uint64_t root = fs.Api("/v1/account/info", who)["data"]["cage_home"].asUInt64();
  ASSERT_NE(root, 0u);

  // A folder with a sub-folder, an empty file and a file of two blocks.
  const std::string folder = home.file("local/项目资料");
  std::map<std::string, std::string> files = {{"说明.txt", testsupport::Bytes(1000, 1)},
                                              {"空.txt", ""},
                                              {"data.bin", testsupport::Bytes(5 * 1024 * 1024 + 7, 2)},
                                              {"子目录/c.bin", testsupport::Bytes(300000, 3)}};
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(folder + "/" + path).parent_path());
    WriteAll(folder + "/" + path, bytes);
  }

  // The personal space, then the folder dragged onto its file list.
  x->Click(explorer->x + 222, explorer->y + 30);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(x->DropFiles(explorer->x + explorer->width / 2, explorer->y + explorer->height / 2, {folder}))
      << "the file window did not take the drop\n"
      << AllLogs();

  std::map<std::string, Json::Value> uploaded;
  ASSERT_TRUE(WaitFor(
      [&] {
        auto items = RootItems(token, root);
        if (!items.count("项目资料")) return false;
        uploaded = Below(token, items["项目资料"]["xid"].asUInt64());
        for (const auto& [path, bytes] : files)
          if (!uploaded.count(path) || uploaded[path]["xsize"].asUInt64() != bytes.size()) return false;
        return true;
      },
      60s))
      << ReadAll(home.file("LogWrenkit/ShuttledRun.log")).substr(0, 6000);

  // The transfer window, opened from its tab, lists the finished upload.
  x->Click(explorer->x + 344, explorer->y + 30);
  std::this_thread::sleep_for(1500ms);
  Shot(*explorer, "transfers");
  // (the program's own log of the calls it served: the pushes of the
  // transfer service that its transfer window takes)
  EXPECT_NE(ReadAll(home.file("LogWrenkit/rpc_run.log")).find("complete_tf_item"), std::string::npos)
      << "the transfer window heard of no finished upload";

  const std::string elsewhere = home.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(Download(RootItems(token, root)["项目资料"], elsewhere, token, root), 0);
  for (const auto& [path, bytes] : files) {
    const std::string back = elsewhere + "/项目资料/" + path;
    EXPECT_TRUE(WaitFor([&] { return testsupport::FileExists(back) && ReadAll(back).size() == bytes.size(); }, 60s))
        << path;
    EXPECT_TRUE(ReadAll(back) == bytes) << path << " came back with other bytes";
  }
}

// A document opened for online editing from the personal file window: the
// online-edit service downloads a working copy and hands it to the desktop's
// program; a change saved there goes back as a new version.
TEST_F(SystemTest, ADocumentOpenedForEditingTakesTheSavedChangeBackToTheServer) {
  const std::string opened = home.file("opened.txt");
  const std::string opener = home.file("opener.sh");
  WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // A desktop's session bus, on which its task bar hears the launcher's progress.
  launchertest::LauncherWatch taskbar;
  const bool busUp = launchertest::LauncherWatch::Available() && taskbar.Start();
  ASSERT_TRUE(busUp || !launchertest::LauncherWatch::Available()) << "the private session bus did not start";
  if (busUp) setenv("DBUS_SESSION_BUS_ADDRESS", taskbar.Address().c_str(), 1);
  setenv("CORVANTA_OPENER", opener.c_str(), 1);
  StartApp();
  unsetenv("CORVANTA_OPENER");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  LogInThroughTheForm("demo", "demo123");
  const auto explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const uint64_t root = fs.Api("/v1/account/info", who)["data"]["cage_home"].asUInt64();
  const Json::Value before = RootItems(token, root)["readme.txt"];
  ASSERT_EQ(before["file_version"].asInt(), 1);

  // The personal files of a fresh stand-in, by name with the folders
  // first: Documents, Photos, empty.txt, then the seed's readme.txt. A
  // double click opens it.
  x->Click(explorer->x + 222, explorer->y + 30);
  std::this_thread::sleep_for(2s);
  Shot(*explorer, "personal");
  x->Click(explorer->x + 102, explorer->y + 325);
  x->Click(explorer->x + 102, explorer->y + 325);
  std::string path;
  ASSERT_TRUE(WaitFor(
      [&] {
        path = ReadAll(opened);
        return !path.empty();
      },
      30s))
      << "the desktop's program was not asked to open the document\n"
      << AllLogs();
  path = path.substr(0, path.find('\n'));
  EXPECT_EQ(path, home.file("Data/edit/" + before["xid"].asString() + "/readme.txt"));
  EXPECT_EQ(ReadAll(path), "Welcome to the demo space.\n");
  // The download's progress showed on the program's launcher, and went.
  if (busUp) {
    EXPECT_TRUE(WaitFor(
        [&] {
          const auto updates = taskbar.Updates();
          return !updates.empty() && !updates.back().visible;
        },
        10s))
        << "the launcher's bar did not go";
    bool shown = false;
    for (const auto& u : taskbar.Updates()) {
      EXPECT_EQ(u.appUri, "application://CorvantaApp.desktop");
      shown = shown || (u.visible && u.progress > 0);
    }
    EXPECT_TRUE(shown) << "no progress on the launcher";
  }

  // The user's program saves a change.
  std::this_thread::sleep_for(1s);
  // The file's row as the user sees it, its size among it.
  testsupport::XWindowInfo row = *explorer;
  row.y = explorer->y + 325 - 12;
  row.height = 24;
  const std::string rowBefore = home.file("row-before.png"), rowAfter = home.file("row-after.png");
  ASSERT_TRUE(x->SaveWindow(row, rowBefore));
  const std::string changed = "Welcome to the demo space.\nEdited on the desktop.\n";
  WriteAll(path, changed);
  Json::Value after;
  ASSERT_TRUE(WaitFor(
      [&] {
        after = RootItems(token, root)["readme.txt"];
        return after["file_version"].asInt() >= 2;
      },
      60s))
      << ReadAll(home.file("LogWrenkit/DraftwatchRun.log")).substr(0, 6000);
  EXPECT_EQ(after["xsize"].asUInt64(), changed.size());
  // The row shows the new version's size soon, without the pointer moving.
  EXPECT_TRUE(WaitFor(
      [&] {
        x->SaveWindow(row, rowAfter);
        return ReadAll(rowAfter) != ReadAll(rowBefore);
      },
      10s))
      << "the file's row still shows what it showed before the edit went up";
  const std::string elsewhere = home.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(Download(after, elsewhere, token, root), 0);
  EXPECT_TRUE(WaitFor([&] { return ReadAll(elsewhere + "/readme.txt") == changed; }, 30s));
}

// The upload picker as a user drives it from the keyboard: a folder's path
// typed into its path box the way a shell takes it ("~/...") and Return
// shows that folder, a file's name typed into its name box and Return
// uploads the file.
TEST_F(SystemTest, AFileTypedIntoTheUploadPickerIsUploaded) {
  // The user's home folder holds one folder, "typed", with three files.
  const std::string userHome = home.file("user");
  const std::string folder = userHome + "/typed";
  std::filesystem::create_directories(folder);
  const std::string bytes = testsupport::Bytes(4000, 7);
  WriteAll(folder + "/picked.txt", bytes);
  WriteAll(folder + "/notes.txt", "notes");
  WriteAll(folder + "/sheet.csv", "a,b");
  struct HomeFolder {
    std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
    explicit HomeFolder(const std::string& to) { ::setenv("HOME", to.c_str(), 1); }
    ~HomeFolder() { ::setenv("HOME", old.c_str(), 1); }
  } homeFolder(userHome);
  StartApp();
  LogInThroughTheForm("demo", "demo123");
  const auto explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const uint64_t root = fs.Api("/v1/account/info", who)["data"]["cage_home"].asUInt64();

  x->Click(explorer->x + 222, explorer->y + 30);  // the personal space
  std::this_thread::sleep_for(1500ms);
  x->Click(explorer->x + 54, explorer->y + 84);  // upload
  auto isPicker = [](const auto& w) { return w.width == 640 && w.height == 460; };
  const auto picker = x->WaitForWindow("CorvantaApp", isPicker, 10s);
  ASSERT_TRUE(picker.has_value()) << "no upload picker\n" << AllLogs();
  std::this_thread::sleep_for(500ms);
  // The rows the list shows, by their text on the screen (25 px each, the
  // names from 8 px into the list).
  const std::string shot = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots/upload-picker-typed-folder.png";
  auto rowsShown = [&] {
    auto image = x->SaveWindow(*picker, shot) ? DuiLib::CSurfaceUI::LoadPng(shot) : nullptr;
    int rows = 0;
    for (int row = 0; image && row < 9; ++row) {
      int dark = 0;
      for (int y = 126 + row * 25; y < 126 + row * 25 + 25; ++y)
        for (int px = 24; px < 340; ++px) {
          const uint32_t c = image->GetPixel(px, y);
          if ((c & 0xff) + ((c >> 8) & 0xff) + ((c >> 16) & 0xff) < 400) ++dark;
        }
      if (dark > 10) ++rows;
    }
    return rows;
  };
  ASSERT_TRUE(WaitFor([&] { return rowsShown() == 1; }, 5s)) << "the home folder shows " << rowsShown() << " rows";
  // A folder typed into the location box and Return: the list shows it,
  // whether the box's text stays as typed (a full path) or is written out
  // ("~" for the home folder).
  const struct {
    std::string typed;
    int rows;
  } typings[] = {{folder, 3}, {"~", 1}, {"~/typed", 3}};
  for (const auto& t : typings) {
    x->Click(picker->x + 328, picker->y + 71);  // the path box
    x->Key("a", true);
    x->Type(t.typed);
    std::this_thread::sleep_for(500ms);  // the typed text shows, then the user presses Return
    x->Key("Return");
    EXPECT_TRUE(WaitFor([&] { return rowsShown() == t.rows; }, 5s))
        << "Return in the location box with " << t.typed << ": the list shows " << rowsShown() << " rows";
  }
  x->Click(picker->x + 328, picker->y + 391);  // the name box
  x->Type("picked.txt");
  x->Key("Return");
  EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isPicker, 0ms); }, 10s))
      << "Return in the name box did not take the file";
  EXPECT_TRUE(WaitFor(
      [&] {
        auto items = RootItems(token, root);
        return items.count("picked.txt") && items["picked.txt"]["xsize"].asUInt64() == bytes.size();
      },
      60s))
      << "the typed file was not uploaded";
}

// A share link made in the program and copied from its dialog is the web
// address of the link (one scheme, the service's host), and it opens: the
// link's page names the shared folder.
TEST_F(SystemTest, AShareLinkCopiedFromTheDialogOpens) {
  std::optional<testsupport::XWindowInfo> explorer, dialog;
  ASSERT_NO_FATAL_FAILURE(OpenPublicsShareLinkDialog(explorer, dialog));
  Shot(*dialog, "share-link");
  x->Click(dialog->x + 441, dialog->y + 264);  // make the link
  auto made = [&](const auto& w) { return w.id == dialog->id && w.height == 250; };
  const auto step2 = x->WaitForWindow("CorvantaApp", made, 15s);
  ASSERT_TRUE(step2.has_value()) << "no link was made\n" << AllLogs();
  std::this_thread::sleep_for(500ms);
  x->Click(step2->x + 441, step2->y + 214);  // copy it
  std::this_thread::sleep_for(500ms);
  Shot(*step2, "share-link-made");
  ASSERT_TRUE(display::Start()) << "the test reads the clipboard through the X server";
  std::string link;
  EXPECT_TRUE(WaitFor([&] { return display::GetClipboardText(link, 1000) && link.rfind("https", 0) == 0; }, 10s))
      << "the clipboard holds: " << link;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(link, m, std::regex("https://127\\.0\\.0\\.1:([0-9]+)(/l/s/[0-9a-f]+)"))) << link;
  EXPECT_EQ(m[1].str(), std::to_string(fs.port()));
  std::string page;
  EXPECT_EQ(fs.Request("GET", m[2].str(), "", &page), 200) << link;
  EXPECT_NE(page.find("<h1>Public</h1>"), std::string::npos) << page;
}

// A company link copied in another program (it holds the clipboard as a
// text) is pasted with Ctrl+V into the open-link dialog that the file
// window's "open link" button opens, and opens: the dialog closes and the
// company file window shows the linked file's folder.
TEST_F(SystemTest, ALinkCopiedInAnotherProgramIsPastedIntoTheOpenLinkDialogAndOpens) {
  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const uint64_t companyRoot = fs.Api("/v1/account/info", who)["data"]["share_home"].asUInt64();
  Json::Value made;
  made["token"] = token;
  made["xid"] = Json::UInt64(ItemNamed(token, ItemNamed(token, companyRoot, "Public", 1), "dataset.bin", 0));
  const std::string code = fs.Api("/v1/cairn/insidelink/create", made)["data"]["inside_link"].asString();
  ASSERT_FALSE(code.empty());
  const std::string link = fs.base_url() + "/l/i/" + code;

  std::optional<testsupport::XWindowInfo> explorer;
  ASSERT_NO_FATAL_FAILURE(OpenDemosExplorer(explorer));
  x->Click(explorer->x + 432, explorer->y + 84);  // "open link"
  auto isDialog = [](const auto& w) { return w.width == 480 && w.height == 216; };
  const auto dialog = x->WaitForWindow("CorvantaApp", isDialog, 15s);
  ASSERT_TRUE(dialog.has_value()) << "the open-link dialog did not open\n" << AllLogs();
  std::this_thread::sleep_for(500ms);

  // Copied in a terminal: the link and a line end.
  ChildProcess other({testsupport::BinPath("x-drive"), "clip-own", "60", "UTF8_STRING", link + "\n"});
  std::string owned;
  ASSERT_TRUE(other.ReadLine(owned, 10s) && owned == "owned") << "the other program did not take the clipboard";
  x->Click(dialog->x + 240, dialog->y + 104);  // into the link box
  x->Key("v", true);
  // The link's text in the box, once the program has asked the other
  // program for it and drawn it.
  const std::string shots = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots";
  int dark = 0;
  WaitFor(
      [&] {
        Shot(*dialog, "open-link-pasted");
        auto pasted = DuiLib::CSurfaceUI::LoadPng(shots + "/open-link-pasted.png");
        dark = 0;
        for (int y = 92; pasted && y < 118; ++y)
          for (int px = 30; px < 450; ++px) {
            const uint32_t c = pasted->GetPixel(px, y);
            if ((c & 0xff) + ((c >> 8) & 0xff) + ((c >> 16) & 0xff) < 300) ++dark;
          }
        return dark > 300;
      },
      10s * testsupport::kStartSlowdown);
  EXPECT_GT(dark, 300) << "nothing was pasted";

  const int64_t folderPages = fs.Counter("/v2/cairn/dir/share/page/list");
  x->Click(dialog->x + 400, dialog->y + 178);  // "open"
  EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isDialog, 0ms); }, 20s))
      << "the link did not open\n"
      << LinesWith({"OpenLinkDlg", "insidelink"});
  // The company file window goes to the file's folder: it lists Public.
  EXPECT_TRUE(WaitFor([&] { return fs.Counter("/v2/cairn/dir/share/page/list") > folderPages; }, 15s))
      << "the file window did not go to the link's folder";
}

// The tool bar's Upload button, a strong blue while it may be used, looks
// disabled (pale) wherever it is: a company folder with a file selected,
// search results and the sub-files view, the states in which New folder
// greys out beside it.
TEST_F(SystemTest, TheUploadButtonLooksDisabledWhereverItIsOff) {
  StartApp();
  LogInThroughTheForm("demo", "demo123");
  const auto explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  const std::string shots = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots";
  std::filesystem::create_directories(shots);
  // Pixels of the explorer's tool bar, read from a picture of the window:
  // the strong blue of an enabled Upload inside its button, and the dark
  // text of an enabled New folder (its disabled text is light grey).
  struct Bar {
    int blueUpload = 0, darkNewFolder = 0;
  };
  auto bar = [&](const std::string& name) {
    Bar b;
    const std::string path = shots + "/" + name + ".png";
    if (!x->SaveWindow(*explorer, path)) return b;
    auto image = DuiLib::CSurfaceUI::LoadPng(path);
    for (int y = 72; image && y < 96; ++y) {
      for (int px = 16; px < 92; ++px) {
        const uint32_t c = image->GetPixel(px, y);
        const int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, bl = c & 0xff;
        if (bl > 200 && r < 100 && g < 160) ++b.blueUpload;
      }
      for (int px = 210; px < 282; ++px) {
        const uint32_t c = image->GetPixel(px, y);
        if ((c & 0xff) + ((c >> 8) & 0xff) + ((c >> 16) & 0xff) < 300) ++b.darkNewFolder;
      }
    }
    return b;
  };
  auto offState = [&](const std::string& name) {
    Bar b;
    EXPECT_TRUE(WaitFor(
        [&] {
          b = bar(name);
          return b.darkNewFolder == 0;
        },
        20s))
        << name << ": New folder did not go off";
    return b;
  };

  // The company space's root: both on.
  std::this_thread::sleep_for(1500ms);  // the first listing
  Bar b = bar("upload-on-root");
  EXPECT_GT(b.blueUpload, 1000) << "Upload does not look enabled at the root";
  EXPECT_GT(b.darkNewFolder, 20);

  // Public, the second row, opened; a file in it selected.
  x->Click(explorer->x + 88, explorer->y + 245);
  x->Click(explorer->x + 88, explorer->y + 245);
  std::this_thread::sleep_for(2s);  // its listing
  bar("upload-public");
  x->Click(explorer->x + 88, explorer->y + kPublicFileRowY);
  b = offState("upload-off-file-selected");
  EXPECT_EQ(b.blueUpload, 0) << "Upload looks enabled with a file selected in a company folder";

  // The log lines of the file window's answers so far.
  auto answers = [&](const std::string& line) {
    const std::string all = AllLogs();
    size_t n = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  };

  // The sub-files view of the folder (both buttons on again), a file in it
  // selected.
  size_t before = answers("获取子文件接口返回");
  x->Click(explorer->x + 440, explorer->y + 84);
  ASSERT_TRUE(WaitFor([&] { return answers("获取子文件接口返回") > before; }, 20s))
      << "no sub-files view" << LinesWith({"FunNameCode"});
  EXPECT_TRUE(WaitFor([&] { return bar("upload-sub-files").darkNewFolder > 20; }, 20s));
  x->Click(explorer->x + 88, explorer->y + kSubFilesFirstRowY);
  b = offState("upload-off-sub-files");
  EXPECT_EQ(b.blueUpload, 0) << "Upload looks enabled with a file selected in the sub-files view";

  // Search results.
  before = answers("FunNameCode:gloabal_content_search");
  x->Click(explorer->x + 820, explorer->y + 84);
  x->Type("dataset");
  x->Key("Return");
  ASSERT_TRUE(WaitFor([&] { return answers("FunNameCode:gloabal_content_search") > before; }, 20s))
      << "no search" << LinesWith({"FunNameCode"});
  b = offState("upload-off-search");
  EXPECT_EQ(b.blueUpload, 0) << "Upload looks enabled over search results";
}

// The inner link that the share-link dialog copies (two labelled lines: the
// web link, then the client link) opens the item in the program itself:
// pasted into the open-link dialog (whose one-line box keeps the first
// line), and offered by the clipboard watch when another program holds
// the same text.
TEST_F(SystemTest, TheProgramsOwnCopiedLinkOpensInItsOpenLinkDialog) {
  // Public's share-link dialog, its inner-link page: make the link, copy it.
  std::optional<testsupport::XWindowInfo> explorer, dialog;
  ASSERT_NO_FATAL_FAILURE(OpenPublicsShareLinkDialog(explorer, dialog));
  x->Click(dialog->x + 192, dialog->y + 58);  // the inner-link page
  auto inner = [&](const auto& w) { return w.id == dialog->id && w.height == 290; };
  const auto page = x->WaitForWindow("CorvantaApp", inner, 15s);
  ASSERT_TRUE(page.has_value()) << "no inner-link page";
  std::this_thread::sleep_for(500ms);
  const int64_t made = fs.Counter("/v1/cairn/insidelink/create");
  x->Click(page->x + 441, page->y + 244);  // make the link
  ASSERT_TRUE(WaitFor([&] { return fs.Counter("/v1/cairn/insidelink/create") > made; }, 15s)) << "no link was made";
  std::this_thread::sleep_for(1s);
  x->Click(page->x + 441, page->y + 244);  // copy it
  std::this_thread::sleep_for(500ms);
  Shot(*page, "inner-link-made");
  ASSERT_TRUE(display::Start()) << "the test reads the clipboard through the X server";
  std::string copied;
  EXPECT_TRUE(WaitFor(
      [&] { return display::GetClipboardText(copied, 1000) && copied.find("cfl://") != std::string::npos; }, 10s))
      << "the clipboard holds: " << copied;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(copied, m,
                               std::regex("网页链接：(https://127\\.0\\.0\\.1:[0-9]+/l/i/[A-Za-z0-9_-]+)\r\n"
                                          "客户端链接：cfl://public_box.*")))
      << copied;
  x->Click(page->x + 497, page->y + 20);  // close the dialog
  EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", inner, 0ms); }, 10s));

  // Pasted into the open-link dialog of the file window's button: it opens.
  auto isOpenLink = [](const auto& w) { return w.width == 480 && w.height == 216; };
  x->Click(explorer->x + 432, explorer->y + 84);  // "open link"
  auto openLink = x->WaitForWindow("CorvantaApp", isOpenLink, 15s);
  ASSERT_TRUE(openLink.has_value()) << "the open-link dialog did not open\n" << AllLogs();
  std::this_thread::sleep_for(500ms);
  x->Click(openLink->x + 240, openLink->y + 104);  // into the link box
  x->Key("v", true);
  std::this_thread::sleep_for(500ms);
  Shot(*openLink, "own-link-pasted");
  const int64_t infos = fs.Counter("/v1/cairn/info");
  x->Click(openLink->x + 400, openLink->y + 178);  // "open"
  // The item behind the link is asked for, and the dialog ends (a refused
  // link keeps it open under a message box).
  EXPECT_TRUE(WaitFor([&] { return fs.Counter("/v1/cairn/info") > infos; }, 20s))
      << "the pasted link was not checked\n"
      << LinesWith({"OpenLinkDlg", "insidelink"});
  EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isOpenLink, 0ms); }, 20s))
      << "the pasted link did not open\n"
      << LinesWith({"OpenLinkDlg", "insidelink"});
  if (auto box = x->WaitForWindow(
          "CorvantaApp", [](const auto& w) { return w.width == 380 && w.height == 190; }, 0ms)) {
    Shot(*box, "own-link-refused");
    ADD_FAILURE() << "a message box came up";
    x->Key("Return");
  }

  // The same text held by another program: the clipboard watch offers it.
  ChildProcess other({testsupport::BinPath("x-drive"), "clip-own", "60", "UTF8_STRING", copied});
  std::string owned;
  ASSERT_TRUE(other.ReadLine(owned, 10s) && owned == "owned") << "the other program did not take the clipboard";
  openLink = x->WaitForWindow("CorvantaApp", isOpenLink, 20s);
  ASSERT_TRUE(openLink.has_value()) << "the clipboard watch did not offer the link\n"
                                    << LinesWith({"ClicpBoardChanged", "OnDrawClipboard"});
  std::this_thread::sleep_for(500ms);
  Shot(*openLink, "own-link-offered");
  x->Click(openLink->x + 400, openLink->y + 178);  // "open"
  EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isOpenLink, 0ms); }, 20s))
      << "the offered link did not open\n"
      << LinesWith({"OpenLinkDlg", "insidelink"});
}

// A picture in the personal space opened with a double click on its tile in
// the icon view: the program's picture viewer covers the screen with it and
// Escape closes it; the picture is not opened for editing.
TEST_F(SystemTest, ADoubleClickOnAPictureTileOpensThePictureViewer) {
  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const uint64_t root = fs.Api("/v1/account/info", who)["data"]["cage_home"].asUInt64();
  const std::string picture = home.file("holiday.png");
  ASSERT_TRUE(previewtest::DrawPicture(picture, 3, 480, 360));
  Json::Value hook;
  hook["action"] = "import";
  hook["parent"] = Json::UInt64(root);
  hook["name"] = "holiday.png";
  hook["local_path"] = picture;
  ASSERT_EQ(fs.Hook(hook)["code"].asInt(), 0);
  const std::string opened = home.file("opened.txt");
  const std::string opener = home.file("opener.sh");
  WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  setenv("CORVANTA_OPENER", opener.c_str(), 1);
  StartApp();
  unsetenv("CORVANTA_OPENER");
  LogInThroughTheForm("demo", "demo123");
  const auto explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());

  // The personal files, shown as icons: the server lists the folders, then
  // the files by name, and the tiles keep that order.
  x->Click(explorer->x + 222, explorer->y + 30);
  std::this_thread::sleep_for(2s);
  x->Click(explorer->x + kViewButtonX, explorer->y + kViewButtonY);
  std::this_thread::sleep_for(2s);
  Shot(*explorer, "personal-icons");
  const int tile = 3;  // Documents, Photos, empty.txt, holiday.png
  const int tileX = explorer->x + kFirstTileX + tile * kTileWidth, tileY = explorer->y + kFirstTileY;
  x->Click(tileX, tileY);
  x->Click(tileX, tileY);
  auto isViewer = [](const auto& w) { return w.width == 1280 && w.height == 800; };
  const auto viewer = x->WaitForWindow("CorvantaApp", isViewer, 20s);
  ASSERT_TRUE(viewer.has_value()) << "no picture viewer\n" << AllLogs();
  std::this_thread::sleep_for(2s);  // the picture from the thumbnail service
  Shot(*viewer, "picture-viewer");
  x->Key("Escape");
  EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isViewer, 0ms); }, 10s));
  EXPECT_EQ(ReadAll(opened), "") << "the picture was opened for editing";
}

// A walk through events that are no failures writes no error line in any
// log of the run: the picture viewer's picture (a JPEG answer, not JSON), a
// download paused and then deleted by the user, and a file uploaded under a
// name that exists (it becomes a new version of that file).
TEST_F(SystemTest, NormalEventsWriteNoErrorLine) {
  std::string token;
  const uint64_t root = PersonalRoot(token);
  const std::string picture = home.file("holiday.png");
  ASSERT_TRUE(previewtest::DrawPicture(picture, 3, 480, 360));
  Json::Value hook;
  hook["action"] = "import";
  hook["parent"] = Json::UInt64(root);
  hook["name"] = "holiday.png";
  hook["local_path"] = picture;
  ASSERT_EQ(fs.Hook(hook)["code"].asInt(), 0);
  // A download of many blocks, each slow, so that it runs when paused.
  const std::string big = home.file("big.bin");
  WriteAll(big, testsupport::Bytes(24 << 20, 5));
  const uint64_t documents = RootItems(token, root)["Documents"]["xid"].asUInt64();
  ASSERT_NE(documents, 0u);
  hook["parent"] = Json::UInt64(documents);
  hook["name"] = "big.bin";
  hook["local_path"] = big;
  ASSERT_EQ(fs.Hook(hook)["code"].asInt(), 0);

  StartApp();
  LogInThroughTheForm("demo", "demo123");
  const auto explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  WaitForServices();

  // The picture viewer over the personal space's picture (its tile's
  // thumbnail and the viewer's picture come from the media host).
  const int64_t views = fs.Counter("/image/view");
  x->Click(explorer->x + 222, explorer->y + 30);
  std::this_thread::sleep_for(2s);
  x->Click(explorer->x + kViewButtonX, explorer->y + kViewButtonY);
  std::this_thread::sleep_for(2s);
  const int tileX = explorer->x + kFirstTileX + 3 * kTileWidth, tileY = explorer->y + kFirstTileY;
  x->Click(tileX, tileY);
  x->Click(tileX, tileY);
  auto isViewer = [](const auto& w) { return w.width == 1280 && w.height == 800; };
  ASSERT_TRUE(x->WaitForWindow("CorvantaApp", isViewer, 20s).has_value()) << "no picture viewer";
  EXPECT_TRUE(WaitFor([&] { return fs.Counter("/image/view") > views; }, 20s)) << "the viewer asked for no picture";
  std::this_thread::sleep_for(1s);  // the answer taken
  x->Key("Escape");
  EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isViewer, 0ms); }, 10s));

  // The download, paused by the user, started again, then deleted.
  GetTransferCaller().connect(ServicePortMgr::ReadPort("Shuttled", 0));
  ASSERT_TRUE(fs.Delay("/block/download", 1000, -1));
  const std::string target = home.file("downloads");
  std::filesystem::create_directories(target);
  ASSERT_EQ(Download(Below(token, documents)["big.bin"], target, token, root), 0);
  auto stops = [&] {
    const std::string all = AllLogs();
    size_t n = 0;
    for (const char* word : {"下载文件已停止", "下载文件失败"})
      for (size_t at = all.find(word); at != std::string::npos; at = all.find(word, at + 1)) ++n;
    return n;
  };
  auto send = [&](const char* func) {
    Json::Value request;
    request["func"] = func;
    request["data"] = Json::Value();
    return GetTransferCaller().remote_invoke(Json::FastWriter().write(request), 10000).ok();
  };
  ASSERT_TRUE(WaitForLog("开始下载文件")) << LinesWith({"big.bin"});
  std::this_thread::sleep_for(1500ms);  // a block or two on their way
  ASSERT_TRUE(send("pauseAllDownloadFiles"));
  ASSERT_TRUE(WaitFor([&] { return stops() == 1; }, 30s)) << "the pause did not stop the download";
  ASSERT_TRUE(send("startAllDownloadFiles"));
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string all = AllLogs();
        return all.find("开始下载文件") != all.rfind("开始下载文件");
      },
      30s))
      << "the download did not start again";
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(send("cancelAllDownloadFiles"));
  ASSERT_TRUE(WaitFor([&] { return stops() == 2; }, 30s)) << "the delete did not stop the download";
  ASSERT_TRUE(fs.Delay("/block/download", 0, -1));

  // A file of the name of one in the folder, with content the server holds
  // already (the picture's): its creation is answered 4010, and it becomes a
  // new version of that file from the held content.
  const std::string same = home.file("again/empty.txt");
  std::filesystem::create_directories(home.file("again"));
  std::filesystem::copy_file(picture, same);
  const uint64_t emptyFile = RootItems(token, root)["empty.txt"]["xid"].asUInt64();
  ASSERT_EQ(CFileViewControl::UploadFiles({same}, ItemId(root), SpaceKind::Personal), 0);
  ASSERT_TRUE(WaitForLog("上传文件成功", 60s)) << LinesWith({"empty.txt", "上传"});
  auto items = RootItems(token, root);
  EXPECT_EQ(items.count("empty.txt#again"), 0u) << "a second file of the name";
  EXPECT_EQ(items["empty.txt"]["xid"].asUInt64(), emptyFile);

  // No line of the run says that something failed.
  std::istringstream all(AllLogs());
  std::string errors;
  for (std::string line; std::getline(all, line);)
    for (const char* marker : {"error : ", "接口发生错误", "返回数据错误", "下载文件失败", "上传文件失败", "not find"})
      if (line.find(marker) != std::string::npos) {
        errors += line + "\n";
        break;
      }
  EXPECT_EQ(errors, "");
}

// The message centre, opened from its tab, lists the company's notices; the
// user opens one and it is read on the server too.
TEST_F(SystemTest, ANoticeOpenedInTheMessageCentreIsRead) {
  StartAppThatLoadsWebKit();
  LogInThroughTheForm("demo", "demo123");
  const auto explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  const std::string token = fs.Login("demo", "demo123");
  // The seed's announcements to demo, by title: their read state.
  auto announcements = [&] {
    Json::Value body;
    body["token"] = token;
    const Json::Value answer = fs.Api("/v1/announce/list", body);
    std::map<std::string, int> status;
    for (const auto& n : answer["data"]) status[n["title"].asString()] = n["status"].asInt();
    return status;
  };
  ASSERT_EQ(announcements()["New client version"], 0);
  x->Click(explorer->x + 468, explorer->y + 30);
  std::this_thread::sleep_for(2s);
  Shot(*explorer, "messages");
  x->Click(explorer->x + 196, explorer->y + 80);  // the system notices
  std::this_thread::sleep_for(2s);
  Shot(*explorer, "notices");
  x->Click(explorer->x + 115, explorer->y + 167);  // the newest one
  EXPECT_TRUE(WaitFor([&] { return announcements()["New client version"] == 1; }, 20s))
      << "the notice was not read on the server";
  EXPECT_EQ(announcements()["Service maintenance"], 0) << "only the opened notice is read";
}

// demo shares the company folder "Board" with alice as a user does (the box
// that tells the outcome over the file window). Started again on the same
// home, the program shows Board to alice.
TEST_F(SystemTest, AFolderSharedWithAMemberIsSeenByThatMember) {
  const auto aliceSees = CompanyFoldersListedTo("alice", "alice123");
  ASSERT_EQ(aliceSees(), std::set<std::string>{"Public"}) << "before the share";

  std::optional<testsupport::XWindowInfo> explorer;
  ASSERT_NO_FATAL_FAILURE(ShareBoardWithAlice("", aliceSees, explorer));

  // The user ends the program; alice logs in on the same computer.
  kill(app->pid(), SIGTERM);
  ASSERT_EQ(app->Wait(40s), 0) << "the program did not end normally";
  StartApp();
  const auto form = LoginForm(60s * testsupport::kStartSlowdown);
  ASSERT_TRUE(form.has_value()) << AllLogs();
  ASSERT_TRUE(WaitFor([&] { return AllLogs().find("进入消息循环") != AllLogs().rfind("进入消息循环"); }, 30s));
  std::this_thread::sleep_for(500ms);
  x->Click(form->x + kAccountFieldX, form->y + kAccountFieldY);
  x->Key("a", true);  // the last user's name, replaced
  x->Type("alice");
  x->Key("Tab");
  x->Type("alice123");
  x->Key("Return");
  // (the second login of this home's logs)
  ASSERT_TRUE(WaitFor([&] { return AllLogs().find("登录成功") != AllLogs().rfind("登录成功"); }, 30s)) << AllLogs();
  explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  if (x->WaitForWindow(
          "CorvantaApp", [](const auto& w) { return w.width == kWelcomeWidth && w.height == kWelcomeHeight; }, 5s)) {
    ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  }
  // alice's company space: she opens Board with a double click, and inside
  // it the window offers her, an editor, a new folder (to a user without
  // rights the folder opens empty with that button disabled). A second
  // login on this home brings no welcome page: the company space shows at
  // once.
  std::this_thread::sleep_for(1500ms);
  Shot(*explorer, "share-alice");
  x->Click(explorer->x + 88, explorer->y + 205);
  x->Click(explorer->x + 88, explorer->y + 205);
  const std::string shot = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots/share-alice-board.png";
  // Dark (enabled) text on the tool bar's new-folder button; its disabled
  // text is light grey.
  auto newFolderEnabled = [&] {
    auto image = DuiLib::CSurfaceUI::LoadPng(shot);
    int dark = 0;
    for (int y = 76; image && y < 94; ++y)
      for (int px = 210; px < 282; ++px) {
        const uint32_t c = image->GetPixel(px, y);
        if ((c & 0xff) + ((c >> 8) & 0xff) + ((c >> 16) & 0xff) < 300) ++dark;
      }
    return dark > 20;
  };
  // The path bar's rightmost text pixel: past the space's root once the
  // window is in Board.
  auto pathEnd = [&] {
    auto image = DuiLib::CSurfaceUI::LoadPng(shot);
    int end = 0;
    for (int y = 120; image && y < 140; ++y)
      for (int px = 60; px < 600; ++px) {
        const uint32_t c = image->GetPixel(px, y);
        if ((c & 0xff) + ((c >> 8) & 0xff) + ((c >> 16) & 0xff) < 450) end = std::max(end, px);
      }
    return end;
  };
  ASSERT_TRUE(WaitFor([&] { return x->SaveWindow(*explorer, shot) && pathEnd() > 140; }, 15s))
      << "the window did not go into Board";
  std::this_thread::sleep_for(1s);  // its listing and the tool bar's state
  ASSERT_TRUE(x->SaveWindow(*explorer, shot));
  EXPECT_TRUE(newFolderEnabled()) << "alice cannot add to Board in the window";
}

// A folder below a root the whole company may read (as a viewer): its
// member dialog offers the whole organisation (the root's members are the
// company), so demo finds alice by the dialog's search, adds her as an
// editor of that folder alone, and alice may then add to it.
TEST_F(SystemTest, AFolderBelowACompanyWideRootIsSharedWithAMemberFoundBySearch) {
  const std::string token = fs.Login("demo", "demo123");
  Json::Value root;
  root["token"] = token;
  root["name"] = "Projects";
  root["perm"]["role"] = 2;  // every member of the company a viewer
  const Json::Value made = fs.Api("/v1/cairn/dir/share/root/create", root);
  ASSERT_EQ(made["code"].asInt(), 0) << made;
  Json::Value folder;
  folder["token"] = token;
  folder["xid"] = made["data"]["xid"];
  folder["name"] = "Q3";
  const Json::Value q3 = fs.Api("/v1/cairn/dir/share/create", folder)["data"]["xid"];
  ASSERT_TRUE(q3.isIntegral());
  const std::string alice = fs.Login("alice", "alice123");
  auto aliceRole = [&] {
    Json::Value b;
    b["token"] = alice;
    b["xid"] = q3;
    return fs.Api("/v1/cairn/info", b)["data"]["role"].asInt64();
  };
  ASSERT_EQ(aliceRole(), 0x11) << "alice is a viewer of Q3 before";

  std::optional<testsupport::XWindowInfo> explorer;
  ASSERT_NO_FATAL_FAILURE(OpenDemosExplorer(explorer));
  // Into Projects (Board, Projects, Public by name), whose only folder is Q3.
  x->Click(explorer->x + 88, explorer->y + 245);
  x->Click(explorer->x + 88, explorer->y + 245);
  std::this_thread::sleep_for(1500ms);
  const std::string shot = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots/share-below-root-projects.png";
  auto rowShown = [&] {
    auto image = x->SaveWindow(*explorer, shot) ? DuiLib::CSurfaceUI::LoadPng(shot) : nullptr;
    int dark = 0;
    for (int y = 195; image && y < 215; ++y)
      for (int px = 60; px < 300; ++px) {
        const uint32_t c = image->GetPixel(px, y);
        if ((c & 0xff) + ((c >> 8) & 0xff) + ((c >> 16) & 0xff) < 300) ++dark;
      }
    return dark > 20;
  };
  // The folder's listing comes from Keeperd; the page must show it in front
  // of the main window without any help.
  for (auto until = std::chrono::steady_clock::now() + 10s; !rowShown() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(rowShown()) << "Q3 is not shown";
  ASSERT_NO_FATAL_FAILURE(PickFromRowMenu(*explorer, 205, 338));
  auto isDialog = [](const auto& w) { return w.width == 600 && w.height == 550; };
  const auto dialog = x->WaitForWindow("CorvantaApp", isDialog, 15s);
  ASSERT_TRUE(dialog.has_value()) << "the member dialog did not open\n" << AllLogs();
  std::this_thread::sleep_for(1s);  // the organisation tree
  Shot(*dialog, "share-below-root-tree");
  x->Click(dialog->x + 100, dialog->y + 97);  // the search box
  x->Type("alice");
  x->Key("Return");
  std::this_thread::sleep_for(1s);
  Shot(*dialog, "share-below-root-search");
  x->Click(dialog->x + 80, dialog->y + 136);  // the first hit
  std::this_thread::sleep_for(500ms);
  x->Click(dialog->x + 303, dialog->y + 272);  // "add >": editor by default
  std::this_thread::sleep_for(1s);
  Shot(*dialog, "share-below-root-members");
  x->Click(dialog->x + 535, dialog->y + 520);  // OK
  auto isQuestion = [](const auto& w) { return w.width == 380 && w.height == 190; };
  const auto question = x->WaitForWindow("CorvantaApp", isQuestion, 10s);
  ASSERT_TRUE(question.has_value()) << "no question after the dialog: nobody was added\n"
                                    << LinesWith({"ShareFolderMemberRoleSetDlg", "LoadDeptTree", "role/list"});
  std::this_thread::sleep_for(500ms);
  x->Click(question->x + 239, question->y + 163);  // this folder only
  EXPECT_TRUE(WaitFor([&] { return aliceRole() == 0x111; }, 20s)) << "alice is not an editor of Q3";
}

// The same share in the English program: its member dialog, and the box
// that tells the outcome over the file window, in the program's language.
TEST_F(SystemTest, TheShareOutcomeBoxShowsOverTheFileWindowInEnglish) {
  std::string config = ReadAll(home.file("config.ini"));
  config.replace(config.find("[common]\n"), 9, "[common]\nlast_language=2\n");
  WriteAll(home.file("config.ini"), config);
  const auto aliceSees = CompanyFoldersListedTo("alice", "alice123");
  std::optional<testsupport::XWindowInfo> explorer;
  ASSERT_NO_FATAL_FAILURE(ShareBoardWithAlice("en-", aliceSees, explorer));
  EXPECT_NE(AllLogs().find("locales/english.zip"), std::string::npos);
}

// A script and a program double-clicked in the personal space: the box says
// that such files are not opened from the cloud disk (not that a parameter
// was wrong); a data file named like a program opens.
TEST_F(SystemTest, AProgramDoubleClickedIsRefusedWithItsReason) { ProgramsAreRefusedWithTheirReason("zh-"); }

TEST_F(SystemTest, AProgramDoubleClickedIsRefusedWithItsReasonInEnglish) {
  std::string config = ReadAll(home.file("config.ini"));
  config.replace(config.find("[common]\n"), 9, "[common]\nlast_language=2\n");
  WriteAll(home.file("config.ini"), config);
  ProgramsAreRefusedWithTheirReason("en-");
  EXPECT_NE(AllLogs().find("locales/english.zip"), std::string::npos);
}

// Three small downloads from a slow server, two at a time: the transfer
// window's rows of the two that run say so from their start, before any
// byte came, and differ from the row of the one that waits.
TEST_F(SystemTest, RunningDownloadsShowTheirRunningStateBeforeTheirFirstBytes) {
  std::string token;
  const uint64_t root = PersonalRoot(token);
  ASSERT_NE(root, 0u);
  const std::vector<std::string> names{"dl-0.txt", "dl-1.txt", "dl-2.txt"};
  for (const std::string& name : names) ASSERT_NO_FATAL_FAILURE(Seed(root, name, std::string(2000, 'd')));
  StartApp();
  LogInThroughTheForm("demo", "demo123");
  const auto explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  WaitForServices();
  ASSERT_TRUE(WaitForLog("startCairnTransferService", 30s)) << AllLogs();

  // The server holds every block a while.
  ASSERT_TRUE(fs.Delay("/block/download", 15000, -1));
  const std::string target = DownloadFolder();
  std::filesystem::create_directories(target);
  auto items = RootItems(token, root);
  for (const std::string& name : names) ASSERT_EQ(Download(items[name], target, token, root), 0) << name;
  // The transfer window, on its download tab.
  x->Click(explorer->x + 344, explorer->y + 30);
  std::this_thread::sleep_for(1s);
  x->Click(explorer->x + 208, explorer->y + 81);
  x->MoveTo(0, 0);
  // Both running tasks told the window of their start.
  auto starts = [&] {
    const std::string served = ReadAll(home.file("LogWrenkit/rpc_run.log"));
    size_t n = 0;
    for (size_t at = served.find("update_tf_item"); at != std::string::npos; at = served.find("update_tf_item", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return starts() >= 2; }, 10s * testsupport::kStartSlowdown))
      << "no report of the started downloads";
  const std::string shots = std::string(CORVANTA_BIN_DIR) + "/../system-test-shots/";
  // The right part of a row (its state, time, bar and buttons; its name and
  // sizes are left out): rows of 56 px under the tabs and the tool bar.
  auto stateOf = [&](const DuiLib::CSurfaceUI& screen, int row) {
    std::vector<uint32_t> px;
    const int top = explorer->y + 61 + 86 + 56 * row;
    for (int y = top + 4; y < top + 52; ++y)
      for (int dx = explorer->x + explorer->width - 420; dx < explorer->x + explorer->width - 30; ++dx)
        px.push_back(screen.GetPixel(dx, y));
    return px;
  };
  // The rows are redrawn as the reports come in, each in its own time: the
  // screen is looked at until the two running rows show the same, with the
  // blocks still held.
  bool same = false, unlikeWaiting = false;
  auto rowsShown = [&] {
    if (!x->SaveScreen(shots + "transfer-running-screen.png")) return false;
    auto screen = DuiLib::CSurfaceUI::LoadPng(shots + "transfer-running-screen.png");
    if (!screen) return false;
    same = stateOf(*screen, 0) == stateOf(*screen, 1);
    unlikeWaiting = !(stateOf(*screen, 0) == stateOf(*screen, 2));
    return same && unlikeWaiting;
  };
  WaitFor(rowsShown, 20s * testsupport::kStartSlowdown);
  Shot(*explorer, "transfer-running");
  EXPECT_TRUE(same) << "the two running rows differ";
  EXPECT_TRUE(unlikeWaiting) << "a running row looks like the waiting one";

  ASSERT_TRUE(fs.ResetHooks());
  for (const std::string& name : names)
    EXPECT_TRUE(WaitFor([&] { return ReadAll(target + "/" + name) == std::string(2000, 'd'); }, 60s)) << name;
}

// The company's transfers are encrypted: the program fetches the user's
// transfer key at the login and hands it to the transfer service. A file
// dropped on the personal file window goes up, and downloaded again with
// the tool bar's button it comes back byte for byte. The stand-in takes a
// block only when it decrypts with the user's key, and it serves a download
// from its cache of blocks encrypted with that key, none of them the plain
// bytes.
TEST_F(SystemTest, AnEncryptedUploadAndDownloadComeBackByteForByte) {
  Json::Value crypto;
  crypto["action"] = "crypto";
  crypto["value"] = 1;
  ASSERT_EQ(fs.Hook(crypto)["code"].asInt(), 0);
  StartApp();
  LogInThroughTheForm("demo", "demo123");
  const auto explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  EXPECT_NE(AllLogs().find("Encrypt used ,begin get hex encrypt key"), std::string::npos);
  std::string token;
  const uint64_t root = PersonalRoot(token);
  ASSERT_NE(root, 0u);

  // Two blocks and a tail.
  const size_t kBlock = 4 * 1024 * 1024;
  const std::string bytes = testsupport::Bytes(2 * kBlock + 4321, 61);
  std::filesystem::create_directories(home.file("local"));
  const std::string local = home.file("local/archive.bin");
  WriteAll(local, bytes);
  x->Click(explorer->x + 222, explorer->y + 30);  // the personal space
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(x->DropFiles(explorer->x + explorer->width / 2, explorer->y + explorer->height / 2, {local}))
      << "the file window did not take the drop\n"
      << AllLogs();
  ASSERT_TRUE(WaitFor(
      [&] {
        auto items = RootItems(token, root);
        return items.count("archive.bin") && items["archive.bin"]["xsize"].asUInt64() == bytes.size();
      },
      60s))
      << "the upload did not arrive" << LinesWith({"Shuttled", "upload", "加密", "crypt"});

  // The personal files by name, the folders first: Documents, Photos, then
  // archive.bin on the third row, selected by a click; then the tool bar's
  // download, into the desktop's download folder.
  std::this_thread::sleep_for(1s);  // the finished upload's row
  x->Click(explorer->x + 102, explorer->y + 285);
  std::this_thread::sleep_for(500ms);
  Shot(*explorer, "encrypted-selected");
  x->Click(explorer->x + 146, explorer->y + 84);
  const std::string back = DownloadFolder() + "/archive.bin";
  ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(back) && ReadAll(back).size() == bytes.size(); }, 60s))
      << "the download did not arrive" << LinesWith({"download", "下载"});
  EXPECT_TRUE(ReadAll(back) == bytes) << "the bytes downloaded differ from the bytes uploaded";

  std::vector<std::string> cipher;
  for (const auto& e : std::filesystem::directory_iterator(fs.data_dir() + "/data/cipher"))
    cipher.push_back(ReadAll(e.path().string()));
  ASSERT_EQ(cipher.size(), 3u) << "the download was not served encrypted";
  for (const std::string& block : cipher) {
    EXPECT_EQ(block.size() % 16, 0u);
    EXPECT_EQ(bytes.find(block.substr(0, 64)), std::string::npos) << "a block travelled plain";
  }
}

// The program itself crashes while the user works (a fault signal reaches
// it): it writes its dump, and a new process of it shows the crash-report
// dialog on the display; the user cancels it, and nothing is sent.
TEST_F(SystemTest, ACrashOfTheProgramWritesItsDumpAndShowsTheReportDialog) {
  std::string config = ReadAll(home.file("config.ini"));
  config.replace(config.find("[common]\n"), 9, "[common]\ncrash_report_url=" + fs.base_url() + "/checkup\n");
  WriteAll(home.file("config.ini"), config);
  StartApp();
  LogInThroughTheForm("demo", "demo123");
  ASSERT_TRUE(MainWindow(60s).has_value()) << AllLogs();
  ASSERT_NO_FATAL_FAILURE(CloseWelcomePage());
  // A report process this test left is ended with it.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } endReports{[this] {
    for (pid_t pid : ReportProcesses()) kill(pid, SIGKILL);
  }};

  ASSERT_EQ(kill(app->pid(), SIGSEGV), 0);
  EXPECT_EQ(app->Wait(30s), 1) << "the crashed program did not end as a crash ends";
  const auto dialog = x->WaitForWindow(
      "CorvantaApp", [](const auto& w) { return w.title == "Corvanta云盘 - 错误报告"; }, 30s);
  ASSERT_TRUE(dialog.has_value()) << "no crash-report dialog on the display" << LinesWith({"崩溃", "Dump"});
  EXPECT_EQ(ReportProcesses().size(), 1u);
  std::this_thread::sleep_for(1s);  // its first paint
  Shot(*dialog, "crash-report");
  std::vector<std::string> dumps;
  for (const auto& e : std::filesystem::directory_iterator(home.path())) {
    const std::string name = e.path().filename();
    if (name.rfind("Dump_CorvantaApp_", 0) == 0 && e.path().extension() == ".dmp") dumps.push_back(e.path());
  }
  ASSERT_EQ(dumps.size(), 1u) << "no dump of the program";
  EXPECT_NE(ReadAll(dumps[0]).find("signal: 11 (SIGSEGV)"), std::string::npos) << ReadAll(dumps[0]).substr(0, 400);

  // Its cancel button, at the right of its bottom row.
  x->Click(dialog->x + dialog->width - 68, dialog->y + dialog->height - 24);
  EXPECT_TRUE(WaitFor([&] { return ReportProcesses().empty(); }, 10s)) << "the dialog did not end";
  EXPECT_NE(AllLogs().find("崩溃报告对话框结束：2"), std::string::npos) << "not ended by its cancel";
  EXPECT_FALSE(x->WaitForWindow(
      "CorvantaApp", [&](const auto& w) { return w.id == dialog->id; }, 0ms));
  EXPECT_TRUE(fs.Uploads().empty()) << "a cancelled report was sent";
  EXPECT_TRUE(testsupport::FileExists(dumps[0])) << "the unsent dump went";
}

// A company folder demo shares with alice for preview only: the file alice
// opens in it with a double click goes to the program's preview (a window
// over the whole screen on the media host's document page, which loads from
// the stand-in), not to an editing copy; its close button ends it.
TEST_F(SystemTest, AFileOfAPreviewOnlyRoleOpensInThePreview) {
  Json::Value who;
  who["token"] = fs.Login("alice", "alice123");
  const uint64_t alice = fs.Api("/v1/account/info", who)["data"]["xid"].asUInt64();
  Json::Value root;
  root["token"] = fs.Login("demo", "demo123");
  root["name"] = "预览资料";
  Json::Value member;
  member["role"] = 0x1;  // preview only
  member["user_xid"] = Json::UInt64(alice);
  root["perm"].append(member);
  const Json::Value made = fs.Api("/v1/cairn/dir/share/root/create", root);
  ASSERT_EQ(made["code"].asInt(), 0) << made.toStyledString();
  Json::Value hook;
  hook["action"] = "import";
  hook["parent"] = made["data"]["xid"];
  hook["name"] = "plan.txt";
  hook["content"] = "The plan, shown and never handed out.\n";
  const Json::Value file = fs.Hook(hook);
  ASSERT_EQ(file["code"].asInt(), 0) << file.toStyledString();
  const std::string opened = home.file("opened.txt");
  const std::string opener = home.file("opener.sh");
  WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  setenv("CORVANTA_OPENER", opener.c_str(), 1);
  StartAppThatLoadsWebKit();
  unsetenv("CORVANTA_OPENER");
  LogInThroughTheForm("alice", "alice123");
  const auto explorer = MainWindow(60s);
  ASSERT_TRUE(explorer.has_value()) << AllLogs();

  // alice's company space by name: Public, then demo's folder, opened with
  // a double click once its listing arrived; plan.txt is its one row.
  ASSERT_TRUE(WaitForLog("\"name\":\"预览资料\"", 60s)) << "the company space was never listed";
  std::this_thread::sleep_for(1500ms);
  x->Click(explorer->x + 88, explorer->y + 245);
  x->Click(explorer->x + 88, explorer->y + 245);
  ASSERT_TRUE(WaitForLog("\"name\":\"plan.txt\"", 60s)) << "the shared folder was never listed";
  std::this_thread::sleep_for(1500ms);
  Shot(*explorer, "preview-only-folder");
  x->Click(explorer->x + 88, explorer->y + 205);
  x->Click(explorer->x + 88, explorer->y + 205);
  auto isPreview = [](const auto& w) { return w.width == 1280 && w.height == 800; };
  const auto preview = x->WaitForWindow("CorvantaApp", isPreview, 20s);
  ASSERT_TRUE(preview.has_value()) << "no preview" << LinesWith({"预览", "OpenItem", "打开"});
  const std::string address = "/doc/view?token=";
  EXPECT_TRUE(WaitForLog("预览者链接打开:", 10s));
  EXPECT_NE(AllLogs().find(address), std::string::npos) << LinesWith({"预览者链接打开"});
  EXPECT_NE(AllLogs().find("&xid=" + file["data"]["xid"].asString() + "&"), std::string::npos)
      << LinesWith({"预览者链接打开"});
  // The page itself comes from the stand-in over HTTPS, its certificate
  // trusted through the home's ca_file as the program's own requests are.
  EXPECT_TRUE(WaitFor([&] { return fs.Counter("/doc/view") > 0; }, 20s))
      << "the document page never reached the stand-in" << LinesWith({"网页", "证书", "WebKit"});
  std::this_thread::sleep_for(1500ms);
  Shot(*preview, "preview-only-file");
  x->Click(preview->x + preview->width - 25, preview->y + 22);  // its close button
  EXPECT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isPreview, 0ms); }, 10s))
      << "the preview did not close";
  EXPECT_EQ(ReadAll(opened), "") << "the file was handed to the desktop's program";
  EXPECT_EQ(AllLogs().find("online_edit_download_file"), std::string::npos) << "the file was opened for editing";
}

// One notch of the mouse wheel over a folder of many files scrolls its list
// by three rows of 40 pixels, so a long folder takes a few notches, not
// hundreds; the notch back returns. Real X wheel buttons (5, then 4) over
// the personal file list.
TEST_F(SystemTest, OneWheelNotchScrollsTheFileListByRows) {
  std::string token;
  const uint64_t root = PersonalRoot(token);
  ASSERT_NO_FATAL_FAILURE(ImportManyFiles(root, "notes-", 60));
  std::optional<testsupport::XWindowInfo> explorer;
  ASSERT_NO_FATAL_FAILURE(OpenDemosExplorer(explorer));
  const auto company = Picture(*explorer, "wheel-company");
  ASSERT_TRUE(company);
  // The personal space was listed at the login, behind the company space.
  ASSERT_TRUE(WaitFor([&] { return fs.Counter("/v2/cairn/dir/cage/page/list") > 0; }, 30s))
      << "the personal space was never listed";
  x->Click(explorer->x + 222, explorer->y + 30);  // the personal space
  // The pointer rests over the list (its row shows the hover look), and the
  // list is drawn as it stays.
  const int overX = explorer->x + kOverViewsX, overY = explorer->y + kOverViewsY;
  x->MoveTo(overX, overY);
  const RECT rows = kRowsArea;
  std::unique_ptr<DuiLib::CSurfaceUI> before, last;
  ASSERT_TRUE(WaitFor(
      [&] {
        last = std::move(before);
        before = Picture(*explorer, "wheel-before");
        return last && before && PixelsThatDiffer(*last, *before, rows) == 0 &&
               PixelsThatDiffer(*company, *before, rows) > 0;
      },
      20s))
      << "the list kept changing";
  // How far the list's rows moved up from `from` once they moved (a repaint
  // for the pointer's hover alone may come first): 0 when they never did.
  auto scrolled = [&](const char* name, const DuiLib::CSurfaceUI& from, bool back) {
    int shift = 0;
    WaitFor(
        [&] {
          auto now = Picture(*explorer, name);
          if (now) shift = back ? -UpwardShift(*now, from, rows, 200) : UpwardShift(from, *now, rows, 200);
          return shift != 0;
        },
        10s);
    return shift;
  };
  x->Wheel(overX, overY, -1);
  const int down = scrolled("wheel-down", *before, false);
  EXPECT_GE(down, 2 * kRowHeight) << "one notch moved the list " << down << " pixels";
  EXPECT_EQ(down, 3 * kRowHeight);
  const auto after = Picture(*explorer, "wheel-down");
  ASSERT_TRUE(after);
  x->Wheel(overX, overY, 1);
  EXPECT_EQ(scrolled("wheel-up", *after, true), -down) << "the notch back did not return";
}

// A link to a file far down a folder of many files opens that folder with
// the file selected and in view: its highlighted row lies inside the list;
// switched to the icon view, its highlighted tile lies inside the tiles. As
// many files follow it as come before it, so that its line of tiles (eight
// tiles a line) lies far above the line its place among the items would
// name, and above the last lines of the folder.
TEST_F(SystemTest, TheItemOfAnOpenedLinkIsScrolledIntoView) {
  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const uint64_t companyRoot = fs.Api("/v1/account/info", who)["data"]["share_home"].asUInt64();
  const uint64_t publicFolder = ItemNamed(token, companyRoot, "Public", 1);
  ASSERT_NE(publicFolder, 0u);
  ASSERT_NO_FATAL_FAILURE(ImportManyFiles(publicFolder, "minutes-", 60));
  Json::Value hook;
  hook["action"] = "import";
  hook["parent"] = Json::UInt64(publicFolder);
  hook["name"] = "nn-far-down.txt";  // after every "minutes-" file by name
  hook["content"] = "far";
  const Json::Value far = fs.Hook(hook);
  ASSERT_EQ(far["code"].asInt(), 0) << far.toStyledString();
  Json::Value after;
  after["action"] = "import_many";
  after["parent"] = Json::UInt64(publicFolder);
  after["prefix"] = "pp-after-";
  after["count"] = 60;
  after["content"] = "after";
  ASSERT_EQ(fs.Hook(after)["code"].asInt(), 0);
  Json::Value made;
  made["token"] = token;
  made["xid"] = far["data"]["xid"];
  const std::string code = fs.Api("/v1/cairn/insidelink/create", made)["data"]["inside_link"].asString();
  ASSERT_FALSE(code.empty());

  std::optional<testsupport::XWindowInfo> explorer;
  ASSERT_NO_FATAL_FAILURE(OpenDemosExplorer(explorer));
  x->Click(explorer->x + 432, explorer->y + 84);  // "open link"
  auto isDialog = [](const auto& w) { return w.width == 480 && w.height == 216; };
  const auto dialog = x->WaitForWindow("CorvantaApp", isDialog, 15s);
  ASSERT_TRUE(dialog.has_value()) << "the open-link dialog did not open\n" << AllLogs();
  std::this_thread::sleep_for(500ms);
  x->Click(dialog->x + 240, dialog->y + 104);  // into the link box
  x->Type(fs.base_url() + "/l/i/" + code);
  const int64_t folderPages = fs.Counter("/v2/cairn/dir/share/page/list");
  x->Click(dialog->x + 400, dialog->y + 178);  // "open"
  ASSERT_TRUE(WaitFor([&] { return !x->WaitForWindow("CorvantaApp", isDialog, 0ms); }, 20s))
      << "the link did not open\n"
      << LinesWith({"OpenLinkDlg", "insidelink"});
  ASSERT_TRUE(WaitFor([&] { return fs.Counter("/v2/cairn/dir/share/page/list") > folderPages; }, 20s))
      << "the file window did not go to the link's folder";

  // The selected look (the views' selection colour) inside the list, then
  // inside the tiles.
  constexpr uint32_t kSelected = 0xE8F1FF;
  const RECT views = kViewsArea;
  int shown = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        auto now = Picture(*explorer, "link-far-down-list");
        shown = now ? PixelsOf(*now, views, kSelected) : 0;
        return shown > 20 * kRowHeight;
      },
      20s))
      << "no highlighted row in the list (" << shown << " pixels of the selection colour)";
  // The icon view has no header (the list's is this grey).
  constexpr uint32_t kListHeader = 0xF8F9FB;
  const RECT header{kRowsArea.left, kViewsArea.top, kRowsArea.right, kRowsArea.top - 2};
  x->Click(explorer->x + kViewButtonX, explorer->y + kViewButtonY);
  EXPECT_TRUE(WaitFor(
      [&] {
        auto now = Picture(*explorer, "link-far-down-icons");
        shown = now ? PixelsOf(*now, views, kSelected) : 0;
        return now && PixelsOf(*now, header, kListHeader) == 0 && shown > 20 * kRowHeight;
      },
      20s))
      << "no highlighted tile among the icons (" << shown << " pixels of the selection colour)";
}

}  // namespace
