// The transfer window against the real transfer service: Shuttled and
// Ledgerd as processes, the stand-in file service, and in this process the
// interface program's RPC server and a real (headless) transfer window that
// sends its commands through the transfer service's caller. What the window
// shows is read from its pages and lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "ErrorText.h"
#include "FormTestSupport.h"
#include "FsFaultsPreload.h"
#include "LoopImage.h"
#include "ProcessFixture.h"
#include "RPC_Caller.h"
#include "RpcService.h"
#include "ServiceManager.h"
#include "StringHelper.h"
#include "TransferListItemUI.h"
#include "TransferView.h"
#include "VornHoldProgressUI.h"
#include "http/ErrorNo.h"

using namespace shuttledtest;
using namespace tfview;
namespace fs = std::filesystem;

namespace {

// An encrypting folder through encfs, as a user mounts one: it holds
// shorter names than other folders (its statvfs says 189 bytes, and fewer
// still fit). It needs root, /dev/fuse and the Debian package encfs; Mount
// says what was missing.
class EncfsFolder {
 public:
  ~EncfsFolder() {
    if (at_.empty()) return;
    testsupport::ChildProcess unmount({"/usr/bin/fusermount", "-u", at_});
    if (unmount.running()) unmount.Wait(std::chrono::seconds(30));
  }
  bool Mount(const std::string& store, const std::string& at, std::string& why) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return Missing(why, "not root, or no /dev/fuse");
    if (::access("/usr/bin/encfs", X_OK) != 0) return Missing(why, "no encfs (Debian encfs)");
    if (::access("/usr/bin/fusermount", X_OK) != 0) return Missing(why, "no fusermount (Debian fuse)");
    fs::create_directories(store);
    fs::create_directories(at);
    // A key of this folder's own, made now: the folder lives as long as the test.
    const std::string key = Sha1Hex(store + std::to_string(::getpid()) + std::to_string(::time(nullptr)));
    testsupport::ChildProcess mount({"/usr/bin/encfs", "--standard", "--extpass=/bin/echo " + key, store, at});
    if (!mount.running() || mount.Wait(std::chrono::seconds(60)) != 0) return Missing(why, "encfs could not mount");
    if (testsupport::ReadAll("/proc/self/mounts").find(" " + at + " fuse.encfs") == std::string::npos)
      return Missing(why, "the encfs mount did not come");
    at_ = at;
    return true;
  }

 private:
  static bool Missing(std::string& why, const std::string& what) {
    why = what;
    return false;
  }
  std::string at_;
};

class TransferWindowWithService : public ShuttledProcess {
 protected:
  void SetUp() override {
    ShuttledProcess::SetUp();
    if (HasFatalFailure()) return;
    setenv("CORVANTA_HEADLESS", "1", 1);
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
    // The interface program's RPC server takes the listener's place.
    CRpcService::SetWindowLookup([](int id) { return GetWindowRegistry().Lookup(id); });
    ASSERT_TRUE(CRpcService::GetInstance().StartService(testsupport::FreeLoopbackPort()));
    ASSERT_TRUE(CRpcService::GetInstance().WaitUntilServing(std::chrono::seconds(10)));
    std::string ini = testsupport::ReadAll(home.file("config.ini"));
    const std::string old = "[CorvantaApp]\nport=" + std::to_string(ui->port()) + "\n";
    const auto at = ini.find(old);
    ASSERT_NE(at, std::string::npos);
    ini.replace(at, old.size(),
                "[CorvantaApp]\nport=" + std::to_string(CRpcService::GetInstance().ServingPort()) + "\n");
    testsupport::WriteAll(home.file("config.ini"), ini);
  }
  void TearDown() override {
    if (view != nullptr && view->GetHWND() != nullptr) ::DestroyWindow(view->GetHWND());
    formtest::Pump(nullptr, 20);
    ShuttledProcess::TearDown();
    CRpcService::GetInstance().StopService();
  }

  // The window, after the service holds the session.
  void OpenWindow() {
    GetTransferCaller().connect(ShuttledPort());
    view = new TransferView();
    view->SetServiceReady([this] { return generation; });
    ASSERT_TRUE(view->CreateHidden(nullptr, RECT{0, 0, 780, 520}));
    view->ShowAndSelectTab(true);
  }
  // Runs the window until `done`, calling `each` after every round (what is
  // queued, then up to 20 ms of waiting) and `eachMessage` after every
  // message handled: a task whose line comes and goes within one round (on a
  // busy machine its insert and its end wait in the queue together) is seen
  // only so.
  bool PumpUntil(const std::function<bool()>& done, seconds limit, const std::function<void()>& each = nullptr,
                 const std::function<void()>& eachMessage = nullptr) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
      for (MSG msg; eachMessage && ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);) {
        if (msg.message == WM_QUIT) continue;
        if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) ::DispatchMessage(&msg);
        eachMessage();
      }
      formtest::Pump(nullptr, 20);
      if (each) each();
      if (done()) return true;
    }
    return done();
  }
  TransferPageUI* Page(int p) { return view->Page(p); }
  // The task of page `p` named `name`; null when it has no line.
  const TransferTask* Named(int p, const std::string& name) {
    for (int i = 0; i < Rows(p); ++i)
      if (Page(p)->TaskAt(i).name == name) return &Page(p)->TaskAt(i);
    return nullptr;
  }
  // The line control that shows task `id` of page `p` now (the page's tab
  // shown and laid out); null when none does.
  TransferListItemUI* LineOf(int p, uint64_t id) {
    view->FlushRedraw();
    view->SelectTab(p);
    view->GetPaintManager().UpdateLayout();
    DuiLib::CContainerUI* list = Page(p)->GetList();
    for (int i = 0; i < list->GetCount(); ++i) {
      auto* line = static_cast<TransferListItemUI*>(list->GetItemAt(i)->GetInterface(L"TransferListItem"));
      if (line != nullptr && line->IsVisible() && line->ShownId() == id) return line;
    }
    return nullptr;
  }
  static std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }
  int Rows(int p) { return Page(p)->TaskCount(); }
  std::set<uint64_t> Ids(int p) {
    std::set<uint64_t> ids;
    for (int i = 0; i < Rows(p); ++i) ids.insert(Page(p)->TaskAt(i).id);
    return ids;
  }
  // What the lines in view of the current page show now.
  struct Seen {
    bool speed = false, remaining = false, size = false, bar = false;
  };
  void Look(Seen& seen) {
    static const std::wregex kTime(L"\\d\\d+:\\d\\d:\\d\\d");
    view->FlushRedraw();
    view->GetPaintManager().UpdateLayout();
    for (int p : {PAGE_UPLOAD, PAGE_DOWNLOAD}) {
      view->SelectTab(p);
      view->GetPaintManager().UpdateLayout();
      TransferPageUI* page = Page(p);
      for (int i = 0; i < page->GetList()->GetCount(); ++i) {
        auto* line = static_cast<TransferListItemUI*>(page->GetList()->GetItemAt(i)->GetInterface(L"TransferListItem"));
        if (line == nullptr || page->Find(line->ShownId()) == nullptr) continue;
        const std::wstring state = line->Part(L"state_speed_info")->GetText();
        const std::wstring rest = line->Part(L"rest_time")->GetText();
        const std::wstring size = line->Part(L"down_size")->GetText();
        if (state.size() > 2 && state.compare(state.size() - 2, 2, L"/s") == 0) seen.speed = true;
        if (std::regex_match(rest, kTime)) seen.remaining = true;
        if (size.find(L" / ") != std::wstring::npos && size.rfind(L"0B / ", 0) != 0) seen.size = true;
        if (line->Progress() != nullptr && line->Progress()->GetValue() > 0 && line->Progress()->GetValue() < 100)
          seen.bar = true;
      }
    }
  }

  // Shuttled with file system faults (FsFaults.h) preloaded: it meets the
  // folders they name as it would meet such a mount.
  void StartShuttledWithFaults(const std::string& settings) {
    testsupport::FsFaultsPreload faults(settings);
    StartShuttled();
  }

  // The transfer service's pushes that went unanswered, from its log.
  std::string Failures() {
    std::string out;
    std::istringstream in(RunLog());
    for (std::string line; std::getline(in, line);) out += line.substr(0, 200) + "\n";
    if (out.size() > 6000) out = out.substr(out.size() - 6000);
    return out;
  }

  TransferView* view = nullptr;
  unsigned generation = 1;  // of the transfer service, as the supervisor counts them
};

// Fifty files and a folder through the service: every task gets a line with
// its size, speed, remaining time and state, leaves its page when done and
// lands on the finished page; the counts end at 0.
TEST_F(TransferWindowWithService, FiftyFilesAndAFolderShowTheirProgress) {
  const std::vector<size_t> sizes = {1, 5000, 300000, 4 * kMiB, 9 * kMiB + 123, 0};
  auto downs = RemoteFiles("dl-", 25, sizes);
  auto ups = LocalFiles("up-", 25, sizes);
  const std::string tree = home.file("tree/Folder One");
  fs::create_directories(tree + "/inner");
  testsupport::WriteAll(tree + "/a.txt", Bytes(7000, 1));
  testsupport::WriteAll(tree + "/inner/b.bin", Bytes(2 * kMiB, 2));
  ASSERT_TRUE(fs->Delay("/block/download", 150, -1));
  ASSERT_TRUE(fs->Delay("/block/upload", 150, -1));
  // A download reports its speed when bytes come a second or more after its
  // first ones. The second block of a 9 MiB file comes 1.5 s late, and the
  // third one later still, so that report stays on the line for seconds
  // instead of the moment between the last block's first bytes and the end
  // (which a busy machine draws in the same pass as the end).
  ASSERT_TRUE(fs->Delay("/block/download#1", 1500, -1));
  ASSERT_TRUE(fs->Delay("/block/download#2", 4000, -1));
  ASSERT_TRUE(fs->Delay("/block/upload#2", 2000, -1));
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0);
  Json::Value folder(Json::objectValue);
  folder["p_xid"] = Json::UInt64(home_);
  folder["space_type"] = 0;
  folder["path"] = tree;
  Json::Value folders(Json::arrayValue);
  folders.append(folder);
  ASSERT_EQ(Invoke("uploadFolders", folders)["code"].asInt(), 0);

  Seen seen;
  std::set<uint64_t> everDown, everUp;
  int maxDownCount = 0;
  const auto lines = [&] {
    for (uint64_t id : Ids(PAGE_DOWNLOAD)) everDown.insert(id);
    for (uint64_t id : Ids(PAGE_UPLOAD)) everUp.insert(id);
  };
  const bool finished =
      PumpUntil([&] { return Rows(PAGE_UPLOAD) == 0 && Rows(PAGE_DOWNLOAD) == 0 && Rows(PAGE_COMPLETE) >= 52; },
                seconds(std::getenv("TV_QUICK") ? 40 : 300),
                [&] {
                  Look(seen);
                  maxDownCount = std::max(maxDownCount, view->DownloadCount());
                },
                lines);
  ASSERT_TRUE(finished) << "up " << Rows(PAGE_UPLOAD) << " down " << Rows(PAGE_DOWNLOAD) << " done "
                        << Rows(PAGE_COMPLETE) << "\n"
                        << Failures();
  EXPECT_TRUE(seen.speed);
  EXPECT_TRUE(seen.remaining);
  EXPECT_TRUE(seen.size);
  EXPECT_TRUE(seen.bar);
  EXPECT_EQ(everDown.size(), 25u);
  EXPECT_GE(everUp.size(), 25u);
  EXPECT_GT(maxDownCount, 0);
  ExpectDownloaded(downs);

  // Each finished task once, with its size; the folder's two files too.
  std::multiset<std::string> names;
  std::map<std::string, uint64_t> sizeOf;
  for (int i = 0; i < Rows(PAGE_COMPLETE); ++i) {
    const TransferTask& t = Page(PAGE_COMPLETE)->TaskAt(i);
    names.insert(std::to_string(t.ctaskType) + t.name);
    sizeOf[t.name] = t.fileSize;
    EXPECT_EQ(t.stateText, t.ctaskType == 0 ? DuiLib::CStringResourceUI::GetString(L"STR_STATE_FINISH_UPLOAD")
                                            : DuiLib::CStringResourceUI::GetString(L"STR_STATE_FINISH_DOWNLOAD"));
  }
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a task finished twice";
  for (const auto& f : downs) EXPECT_EQ(sizeOf[f.name], f.bytes.size()) << f.name;
  for (const auto& f : ups) EXPECT_EQ(sizeOf[f.name], f.bytes.size()) << f.name;
  EXPECT_TRUE(sizeOf.count("a.txt") && sizeOf.count("b.bin"));
  EXPECT_TRUE(PumpUntil([&] { return view->UploadCount() == 0 && view->DownloadCount() == 0; }, seconds(20)));
}

// Pause, start and cancel of one line and of all lines, from the window,
// act on the service; the lines follow what the service reports.
TEST_F(TransferWindowWithService, WindowCommandsActOnTheService) {
  auto downs = RemoteFiles("dl-", 6, {17 * kMiB});
  // Slow blocks: a running task lasts long enough for a pause to find it
  // running, also on a loaded machine.
  ASSERT_TRUE(fs->Delay("/block/download", 1500, -1));
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) == 6; }, seconds(20)));
  TransferPageUI* page = Page(PAGE_DOWNLOAD);
  view->SelectTab(PAGE_DOWNLOAD);
  const uint64_t first = page->TaskAt(0).id, fourth = page->TaskAt(3).id, fifth = page->TaskAt(4).id;
  // A task's record, or a stand-in that matches nothing once it is gone.
  const TransferTask gone;
  auto task = [&](uint64_t id) -> const TransferTask& {
    const TransferTask* t = page->Find(id);
    return t != nullptr ? *t : gone;
  };
  ASSERT_TRUE(PumpUntil([&] { return task(first).transferSize > 0; }, seconds(30)));

  // One line: pause the running one and a waiting one, cancel another.
  page->OnLineButton(first, L"btn_pause_resume", ::GetTickCount());
  page->OnLineButton(fourth, L"btn_pause_resume", ::GetTickCount());
  page->OnLineButton(fifth, L"transfer_del", ::GetTickCount());
  ASSERT_TRUE(PumpUntil(
      [&] {
        return page->Find(fifth) == nullptr && task(first).status == TASK_PAUSED && task(fourth).status == TASK_PAUSED;
      },
      seconds(60)));
  EXPECT_EQ(task(first).buttonState, BUTTON_PAUSED);
  Json::Value rows = Db("getFromDownloadFile", R"({"id":0,"count":50})");
  std::map<uint64_t, int> stored;
  for (auto& r : rows["data"]) stored[r["ID"].asUInt64()] = r["STATUS"].asInt();
  EXPECT_EQ(stored.count(fifth), 0u);
  EXPECT_EQ(stored[first], TASK_PAUSED);

  // Started again from its line, it moves on.
  const uint64_t before = task(first).transferSize;
  page->OnLineButton(first, L"btn_pause_resume", ::GetTickCount() + 1000);
  EXPECT_TRUE(
      PumpUntil([&] { return page->Find(first) == nullptr || task(first).transferSize > before; }, seconds(60)));

  // All: pause all, start all (the answer puts the lines back to waiting),
  // cancel all: the page empties and the task table with it.
  view->OnAllCommand(0);
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (int i = 0; i < page->TaskCount(); ++i)
          if (page->TaskAt(i).status != TASK_PAUSED) return false;
        return true;
      },
      seconds(40)));
  view->OnAllCommand(1);
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (int i = 0; i < page->TaskCount(); ++i)
          if (page->TaskAt(i).status == TASK_PAUSED) return false;
        return true;
      },
      seconds(20)));
  view->OnAllCommand(2);
  EXPECT_TRUE(PumpUntil([&] { return page->TaskCount() == 0; }, seconds(60)));
  EXPECT_TRUE(PumpUntil([&] { return Db("getDownloadTaskCount")["data"]["count"].asInt() == 0; }, seconds(20)));
  EXPECT_EQ(view->CurrentTab(), PAGE_COMPLETE);
}

// Killed with -9 and started again: the window shows the resumed tasks,
// each once.
TEST_F(TransferWindowWithService, RestartedServiceShowsResumedLinesOnce) {
  auto downs = RemoteFiles("dl-", 8, {9 * kMiB});
  ASSERT_TRUE(fs->Delay("/block/download", 600, -1));
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_COMPLETE) >= 1; }, seconds(60)));
  ASSERT_GE(Rows(PAGE_DOWNLOAD), 3) << "the kill came too late to matter";
  KillShuttled();
  const std::set<uint64_t> left = Ids(PAGE_DOWNLOAD);
  // As the program does it: the hand-over, then the window hears that the
  // service is ready and starts it.
  StartShuttled();
  HandOver();
  GetTransferCaller().connect(ShuttledPort());
  ++generation;  // a new service
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_SERVICE_READY, 0, 0);
  // The new service lists what it resumes; the lines are not doubled. The
  // page is empty at once (the old lines go): done is every file in place
  // and no line left.
  auto allInPlace = [&] {
    for (const auto& f : downs)
      if (!testsupport::FileExists(downloadDir + "/" + f.name) || !PartialFilesOf(f.name).empty()) return false;
    return true;
  };
  int maxRows = 0;
  const bool emptied = PumpUntil([&] { return allInPlace() && Rows(PAGE_DOWNLOAD) == 0; }, seconds(180),
                                 [&] { maxRows = std::max(maxRows, Rows(PAGE_DOWNLOAD)); });
  if (!emptied) {
    std::string lines;
    for (int i = 0; i < Rows(PAGE_DOWNLOAD); ++i) {
      const TransferTask& t = Page(PAGE_DOWNLOAD)->TaskAt(i);
      lines += std::to_string(t.id) + " " + t.name + " status " + std::to_string(t.status) + "\n";
    }
    const std::string log = RunLog();
    FAIL() << "lines left:\n" << lines << "log tail:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }
  EXPECT_LE(maxRows, static_cast<int>(left.size()));
  std::multiset<std::string> names;
  for (int i = 0; i < Rows(PAGE_COMPLETE); ++i) names.insert(Page(PAGE_COMPLETE)->TaskAt(i).name);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  ExpectDownloaded(downs);
}

// The task database goes away in the middle of two downloads and an upload
// (as when the supervisor gives it up): the files still land, the pages
// empty and their counts say 0, and every finished file is on the finished
// page, though nothing could record them.
TEST_F(TransferWindowWithService, TransfersThatEndWithoutTheTaskDatabaseStillShowAsFinished) {
  auto downs = RemoteFiles("db-", 2, {17 * kMiB});
  auto ups = LocalFiles("up-", 1, {17 * kMiB});
  ASSERT_TRUE(fs->Delay("/block/download", 1500, -1));
  ASSERT_TRUE(fs->Delay("/block/upload", 1500, -1));
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil(
      [&] {
        return Rows(PAGE_DOWNLOAD) == 2 && view->DownloadCount() == 2 && Rows(PAGE_UPLOAD) == 1 &&
               view->UploadCount() == 1 && Page(PAGE_DOWNLOAD)->TaskAt(0).transferSize > 0 &&
               Page(PAGE_UPLOAD)->TaskAt(0).transferSize > 0;
      },
      seconds(30)));
  ledgerd->Kill();
  ledgerd.reset();
  auto allInPlace = [&] {
    for (const auto& f : downs)
      if (!testsupport::FileExists(downloadDir + "/" + f.name) || !PartialFilesOf(f.name).empty()) return false;
    return true;
  };
  ASSERT_TRUE(
      PumpUntil([&] { return allInPlace() && Rows(PAGE_DOWNLOAD) == 0 && Rows(PAGE_UPLOAD) == 0; }, seconds(120)))
      << Failures();
  ExpectDownloaded(downs);
  ExpectUploaded(ups);
  EXPECT_TRUE(PumpUntil([&] { return view->DownloadCount() == 0 && view->UploadCount() == 0; }, seconds(20)))
      << "the counts stayed at " << view->DownloadCount() << " and " << view->UploadCount() << " with nothing left";
  view->SelectTab(PAGE_DOWNLOAD);
  EXPECT_EQ(view->GetPaintManager().FindControl(L"tf_download_count")->GetText(),
            FormatCount(Str(L"STR_DOWNLOAD_COUNT_FORMAT"), 0));
  for (const auto& f : downs)
    EXPECT_NE(Named(PAGE_COMPLETE, f.name), nullptr) << f.name << " is not on the finished page";
  const TransferTask* up = Named(PAGE_COMPLETE, ups[0].name);
  ASSERT_NE(up, nullptr) << "the upload is not on the finished page\n" << Failures();
  EXPECT_EQ(up->ctaskType, 0);
}

// What is not a file of the user's is refused with a line that says why,
// whichever way it was asked for: devices, a pipe, a socket, a kernel file,
// links (at the top, as the folder walk treats them) and folders of the
// kernel or behind a link. None of it reaches the server. A FIFO stands for
// a file that cannot be read: the tests run as root, which no file mode
// keeps out, and a pipe without a writer is the case where reading yields
// nothing while the file is not empty (it went up as 0 bytes, "done"). A
// real empty file still goes up.
TEST_F(TransferWindowWithService, WhatIsNoFileOfTheUsersIsRefusedWithALineThatSaysWhy) {
  const std::string secret = home.file("secret.txt");
  testsupport::WriteAll(secret, Bytes(631, 3));
  const std::string folder = home.file("real folder");
  fs::create_directories(folder);
  testsupport::WriteAll(folder + "/inside.txt", Bytes(10, 4));
  const std::string fifo = uploadDir + "/pipe", sock = uploadDir + "/sock", empty = uploadDir + "/empty.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << sock;
  testsupport::WriteAll(empty, "");
  ASSERT_EQ(::symlink(secret.c_str(), (uploadDir + "/shadow-link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (uploadDir + "/zero-link").c_str()), 0);
  ASSERT_EQ(::symlink(folder.c_str(), (uploadDir + "/folder-link").c_str()), 0);
  struct Case {
    std::string path, name;
    int code;
  };
  const std::vector<Case> files = {{"/dev/zero", "zero", Err_Local_Not_Regular},
                                   {uploadDir + "/zero-link", "zero-link", Err_Local_Link},
                                   {fifo, "pipe", Err_Local_Not_Regular},
                                   {sock, "sock", Err_Local_Not_Regular},
                                   {"/proc/self/environ", "environ", Err_Local_Not_Regular},
                                   {uploadDir + "/shadow-link", "shadow-link", Err_Local_Link}};
  const std::vector<Case> folders = {{uploadDir + "/folder-link", "folder-link", Err_Local_Link},
                                     {"/proc/sys/kernel/random", "random", Err_Local_Not_Regular}};
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  Json::Value rows(Json::arrayValue), roots(Json::arrayValue);
  for (const Case& c : files) {
    Json::Value r;
    r["NAME"] = c.name;
    r["PATH"] = c.path;
    r["P_XID"] = Json::UInt64(home_);
    r["SPACE_TYPE"] = 0;
    r["FILE_TYPE"] = 0;
    r["STATUS"] = 0;
    rows.append(r);
  }
  Json::Value e = rows[0];
  e["NAME"] = "empty.txt";
  e["PATH"] = empty;
  rows.append(e);
  for (const Case& c : folders) {
    Json::Value f;
    f["p_xid"] = Json::UInt64(home_);
    f["space_type"] = 0;
    f["path"] = c.path;
    roots.append(f);
  }
  ASSERT_EQ(Invoke("uploadFiles", rows)["code"].asInt(), 0);
  ASSERT_EQ(Invoke("uploadFolders", roots)["code"].asInt(), 0);

  // Every case settles: failed on the upload page or finished.
  std::vector<Case> all = files;
  all.insert(all.end(), folders.begin(), folders.end());
  auto settled = [&](const Case& c) {
    const TransferTask* t = Named(PAGE_UPLOAD, c.name);
    return Named(PAGE_COMPLETE, c.name) != nullptr || (t != nullptr && t->status == TASK_FAILED);
  };
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const Case& c : all)
          if (!settled(c)) return false;
        return Named(PAGE_COMPLETE, "empty.txt") != nullptr;
      },
      seconds(60)))
      << Failures();
  for (const Case& c : all) {
    EXPECT_EQ(Named(PAGE_COMPLETE, c.name), nullptr) << c.path << " was uploaded";
    const TransferTask* t = Named(PAGE_UPLOAD, c.name);
    ASSERT_NE(t, nullptr) << c.path;
    EXPECT_EQ(t->errorCode, c.code) << c.path;
    // The line says why, in the language's own words.
    ASSERT_NE(ErrorCodeStringId(c.code), nullptr);
    EXPECT_EQ(t->stateText, ErrorCodeToText(c.code)) << c.path;
    EXPECT_EQ(t->retryAtMs, 0u) << c.path << " is no network failure";
  }
  auto items = RootItems();
  for (const Case& c : all) EXPECT_FALSE(items.count(c.name)) << c.name << " reached the server";
  ASSERT_TRUE(items.count("empty.txt"));
  EXPECT_EQ(items["empty.txt"]["xsize"].asUInt64(), 0u);
  ::close(sfd);
}

// The server goes away in the middle of a download and comes back: the line
// says the network failed and when the service tries again, counts down,
// fails again while the server is still away, and the download finishes by
// itself once the server is back, with the right bytes.
TEST_F(TransferWindowWithService, ADownloadCutOffByTheServerIsTriedAgainAndFinishes) {
  auto downs = RemoteFiles("net-", 1, {17 * kMiB + 5});
  ASSERT_TRUE(fs->Delay("/block/download", 1500, -1));
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) == 1; }, seconds(20)));
  const uint64_t id = Page(PAGE_DOWNLOAD)->TaskAt(0).id;
  auto task = [&]() -> const TransferTask* { return Page(PAGE_DOWNLOAD)->Find(id); };
  ASSERT_TRUE(PumpUntil([&] { return task() != nullptr && task()->transferSize > 0; }, seconds(30)));

  fs->Stop();
  // Waiting for its retry: the reason and the time left, start offered.
  std::set<uint64_t> retries;
  ASSERT_TRUE(PumpUntil([&] { return task() != nullptr && task()->retryAtMs != 0; }, seconds(60)))
      << "the failed download waits for nothing\n"
      << Failures();
  const TransferTask& t = *task();
  EXPECT_EQ(t.status, TASK_FAILED);
  EXPECT_EQ(t.buttonState, BUTTON_PAUSED);
  EXPECT_EQ(t.stateTip, ErrorCodeToText(t.errorCode));
  const std::wstring format = Str(L"STR_TASK_RETRY_FORMAT");
  EXPECT_EQ(t.stateText.substr(0, format.find(L"%d")), format.substr(0, format.find(L"%d")));
  TransferListItemUI* line = LineOf(PAGE_DOWNLOAD, id);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Part(L"state_speed_info")->GetText(), t.stateText);
  // The retry made while the server is still away fails too, and the line
  // waits again, longer.
  retries.insert(t.retryAtMs);
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (task() != nullptr && task()->retryAtMs != 0) retries.insert(task()->retryAtMs);
        return retries.size() >= 2;
      },
      seconds(60)))
      << Failures();
  EXPECT_GT(*retries.rbegin() - *retries.begin(), 5000u);

  ASSERT_TRUE(fs->Restart()) << fs->error();
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) == 0; }, seconds(120))) << Failures();
  ExpectDownloaded(downs);
  ASSERT_NE(Named(PAGE_COMPLETE, downs[0].name), nullptr);
}

// A download whose block the server refuses (a gateway's 413 page) fails at
// once: its line says that the server refused it, with the status, and
// counts down to no retry. Started again from its line once the server takes
// the block, it finishes.
TEST_F(TransferWindowWithService, ADownloadTheServerRefusesSaysSoAndWaitsForNoRetry) {
  auto downs = RemoteFiles("refused-", 1, {2 * 4 * kMiB + 5});
  ASSERT_TRUE(
      fs->ForceStatusBody("/block/download#1", 413, "<html><body>413 Request Entity Too Large</body></html>", -1));
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) == 1; }, seconds(20)));
  const uint64_t id = Page(PAGE_DOWNLOAD)->TaskAt(0).id;
  auto task = [&]() -> const TransferTask* { return Page(PAGE_DOWNLOAD)->Find(id); };
  ASSERT_TRUE(PumpUntil([&] { return task() != nullptr && task()->status == TASK_FAILED; }, seconds(60))) << Failures();
  const TransferTask& t = *task();
  EXPECT_EQ(t.errorCode, Err_Curl_ReturnDataErr);
  EXPECT_EQ(t.retryAtMs, 0u) << "the refused download waits for a retry";
  const std::wstring refused = FormatCount(Str(L"STR_TF_HTTP_REFUSED"), 413);
  EXPECT_EQ(t.stateText, refused);
  TransferListItemUI* line = LineOf(PAGE_DOWNLOAD, id);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Part(L"state_speed_info")->GetText(), refused);

  ASSERT_TRUE(fs->ResetHooks());
  Page(PAGE_DOWNLOAD)->OnLineButton(id, L"btn_pause_resume", 10000);
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) == 0; }, seconds(60))) << Failures();
  ExpectDownloaded(downs);
}

class TransferWindowOverTls : public TransferWindowWithService {
 protected:
  TransferWindowOverTls() { standIn.tls = true; }
};

// The stand-in's certificate is one the services cannot trust (config.ini
// names no CA for it, as for a TLS-inspecting proxy's authority): an upload
// and a download end at once, and their lines say so in the language of the
// window, in full, with no countdown to a retry.
TEST_F(TransferWindowOverTls, AnUntrustedCertificateSaysSoInItsLinesInBothLanguages) {
  std::string ini = testsupport::ReadAll(home.file("config.ini"));
  const size_t at = ini.find("[common]\nca_file=");
  ASSERT_NE(at, std::string::npos);
  ini.erase(at, ini.find('\n', ini.find("ca_file=", at)) + 1 - at);
  testsupport::WriteAll(home.file("config.ini"), ini);
  StartShuttled();
  HandOverAndStart();
  for (const std::string language : {"zh-cn", "english"}) {
    SCOPED_TRACE(language);
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
    OpenWindow();
    auto downs = RemoteFiles("untrusted-" + language + "-", 1, {2 * 4 * kMiB + 5});
    auto ups = LocalFiles("untrusted-up-" + language + "-", 1, {3000});
    ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
    ASSERT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0);
    const TransferTask* down = nullptr;
    const TransferTask* up = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
          down = Named(PAGE_DOWNLOAD, downs[0].name);
          up = Named(PAGE_UPLOAD, ups[0].name);
          return down && up && down->status == TASK_FAILED && up->status == TASK_FAILED;
        },
        seconds(60)))
        << Failures();
    const std::wstring text = ErrorCodeToText(Err_Certificate_Untrusted);
    ASSERT_EQ(ErrorCodeStringId(Err_Certificate_Untrusted), std::wstring(L"Err_CODE_CERT_UNTRUSTED"));
    for (auto [page, t] : {std::pair{PAGE_DOWNLOAD, down}, std::pair{PAGE_UPLOAD, up}}) {
      EXPECT_EQ(t->errorCode, Err_Certificate_Untrusted);
      EXPECT_EQ(t->retryAtMs, 0u) << "waits for a retry";
      EXPECT_EQ(t->stateText, text);
      TransferListItemUI* line = LineOf(page, t->id);
      ASSERT_NE(line, nullptr);
      auto* state = static_cast<DuiLib::CLabelUI*>(line->Part(L"state_speed_info"));
      EXPECT_EQ(state->GetText(), text);
      const RECT room = state->GetPos(), pad = state->GetTextPadding();
      EXPECT_LE(state->MeasureText(9999).cx, room.right - room.left - pad.left - pad.right) << "cut off";
      EXPECT_TRUE(DuiLib::SaveWindowPng(view->GetPaintManager(),
                                        std::string(CORVANTA_BIN_DIR) + "/../transfer-untrusted-" + language + "-" +
                                            (page == PAGE_UPLOAD ? "upload" : "download") + ".png"));
    }
    EXPECT_EQ(RootItems().count(ups[0].name), 0u);
    ::DestroyWindow(view->GetHWND());
    formtest::Pump(nullptr, 20);
    view = nullptr;
  }
}

// A download beside the user's own file of the same name: the finished page
// lists it under the name it got, and opening its line (double click) opens
// that file, never the user's; "open folder" opens the folder both are in.
TEST_F(TransferWindowWithService, ADownloadBesideTheUsersOwnFileShowsAndOpensTheNameItGot) {
  const std::string opened = home.file("opened.txt"), opener = home.file("opener.sh");
  testsupport::WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
  ::chmod(opener.c_str(), 0755);
  ::setenv("CORVANTA_OPENER", opener.c_str(), 1);
  File f;
  f.name = "readme.txt";
  f.bytes = "what the server holds\n";
  f.remote = Import(f.name, f.bytes);
  testsupport::WriteAll(downloadDir + "/readme.txt", "the user's own readme\n");
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows({f}))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Named(PAGE_COMPLETE, "readme (1).txt") != nullptr; }, seconds(60))) << Failures();
  EXPECT_EQ(Named(PAGE_COMPLETE, "readme.txt"), nullptr);
  EXPECT_EQ(ReadAll(downloadDir + "/readme.txt"), "the user's own readme\n");
  EXPECT_EQ(ReadAll(downloadDir + "/readme (1).txt"), f.bytes);
  const TransferTask* done = Named(PAGE_COMPLETE, "readme (1).txt");
  EXPECT_EQ(done->path, downloadDir + "/readme (1).txt");
  TransferListItemUI* line = LineOf(PAGE_COMPLETE, done->id);
  ASSERT_NE(line, nullptr);
  DuiLib::TNotifyUI open;
  open.sType = DUI_MSGTYPE_ITEMDBCLICK;
  open.pSender = line;
  view->Notify(open);
  ASSERT_TRUE(PumpUntil([&] { return testsupport::FileExists(opened); }, seconds(10)));
  DuiLib::TNotifyUI folder;
  folder.sType = DUI_MSGTYPE_CLICK;
  folder.pSender = line->Part(L"open_folder");
  view->Notify(folder);
  ASSERT_TRUE(PumpUntil([&] { return ReadAll(opened).find(downloadDir + "\n") != std::string::npos; }, seconds(10)));
  EXPECT_EQ(ReadAll(opened), downloadDir + "/readme (1).txt\n" + downloadDir + "\n");
  ::unsetenv("CORVANTA_OPENER");
}

// Downloads onto a mount that has neither a no-replace rename nor hard
// links and reports no size (exfat-fuse on a FAT-like driver): a small and a
// block download land byte for byte with no partial file left, one of them
// beside the user's own file of that name; a name the mount refuses (':' on
// exFAT) fails with 801 as before, and its line says why.
TEST_F(TransferWindowWithService, DownloadsOntoAMountWithoutLinksLandAndARefusedNameSaysWhy) {
  File small{"plain.txt", "the server's plain text\n", {}}, big{"big.bin", Bytes(9 * kMiB + 7, 31), {}},
      refused{"a:b.txt", "a name exFAT does not take\n", {}};
  for (File* f : {&small, &big, &refused}) f->remote = Import(f->name, f->bytes);
  testsupport::WriteAll(downloadDir + "/plain.txt", "the user's own plain text\n");
  StartShuttledWithFaults("under=" + downloadDir + ";renameat2=EINVAL;link=EPERM;statvfs=noblocks;refuse=:?");
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows({small, big, refused}))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil(
      [&] {
        const TransferTask* r = Named(PAGE_DOWNLOAD, refused.name);
        return Named(PAGE_COMPLETE, "plain (1).txt") != nullptr && Named(PAGE_COMPLETE, big.name) != nullptr &&
               r != nullptr && r->status == TASK_FAILED;
      },
      seconds(90)))
      << Failures();
  EXPECT_EQ(ReadAll(downloadDir + "/plain.txt"), "the user's own plain text\n");
  EXPECT_EQ(ReadAll(downloadDir + "/plain (1).txt"), small.bytes);
  EXPECT_EQ(Sha1Hex(ReadAll(downloadDir + "/big.bin")), Sha1Hex(big.bytes));
  EXPECT_TRUE(PartialFilesOf("plain").empty());
  EXPECT_TRUE(PartialFilesOf("big.bin").empty());
  EXPECT_FALSE(fs::exists(downloadDir + "/" + refused.name));

  const TransferTask* t = Named(PAGE_DOWNLOAD, refused.name);
  EXPECT_EQ(t->errorCode, Err_Local_Open);
  EXPECT_EQ(t->retryAtMs, 0u);
  const std::wstring why = Str(L"STR_TF_NAME_REFUSED");
  ASSERT_FALSE(why.empty());
  EXPECT_EQ(t->stateText, why);
  TransferListItemUI* line = LineOf(PAGE_DOWNLOAD, t->id);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Part(L"state_speed_info")->GetText(), why);
}

// Names a folder cannot hold: a server item named with 100 CJK characters
// (300 bytes; Linux folders hold 255) and, in an encrypting folder (encfs,
// where the machine lets root mount one), a name of 200 bytes (more than the
// 189 its statvfs says) and names of 176 and 189 bytes (within what statvfs
// says, beyond the 175 it really holds: only creating the file there tells)
// end with 9112 and their lines say the name is too long for the chosen
// folder, in the shipped languages; nothing is left in either folder.
TEST_F(TransferWindowWithService, NamesTooLongForTheChosenFolderSayWhyAndLeaveNothing) {
  // `bytes` long: one to three letters, then CJK characters.
  const auto cjk = [](size_t bytes) {
    std::string name(bytes % 3 == 0 ? 3 : bytes % 3, 'a');
    while (name.size() < bytes) name += "\u6587";
    return name;
  };
  std::string cjk300;
  for (int i = 0; i < 100; ++i) cjk300 += "\u540d";
  ASSERT_EQ(cjk300.size(), 300u);
  // The server's names are the rows' (as a listing gives them); the stand-in
  // keeps the bytes under names of its own.
  File onExt4{cjk300, Bytes(70000, 51), {}};
  onExt4.remote = Import("long-300.bin", onExt4.bytes);
  std::vector<File> onEncfs{{cjk(200), Bytes(5 * kMiB + 3, 52), {}},
                            {cjk(176), Bytes(70000, 53), {}},
                            {cjk(189), Bytes(5 * kMiB + 5, 54), {}}};
  for (File& f : onEncfs) f.remote = Import("long-" + std::to_string(f.name.size()) + ".bin", f.bytes);
  EncfsFolder encfs;
  std::string why;
  const std::string encrypted = home.file("encrypted");
  const bool mounted = encfs.Mount(home.file("encrypted-store"), encrypted, why);
  if (!mounted) std::cout << "no encfs folder here (" << why << "): only the 300-byte name is tried\n";
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  Json::Value rows = DownloadRows({onExt4});
  std::vector<const File*> files{&onExt4};
  if (mounted) {
    for (const File& f : onEncfs) {
      Json::Value more = DownloadRows({f});
      more[0]["PATH"] = encrypted;
      rows.append(more[0]);
      files.push_back(&f);
    }
  }
  ASSERT_EQ(Invoke("downloadFiles", rows)["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const File* f : files) {
          const TransferTask* t = Named(PAGE_DOWNLOAD, f->name);
          if (t == nullptr || t->status != TASK_FAILED) return false;
        }
        return true;
      },
      seconds(60)))
      << Failures();
  const std::wstring tooLong = Str(L"STR_TF_NAME_TOO_LONG");
  ASSERT_FALSE(tooLong.empty());
  for (const File* f : files) {
    SCOPED_TRACE(f->name.size());
    const TransferTask* t = Named(PAGE_DOWNLOAD, f->name);
    EXPECT_EQ(t->errorCode, Err_filePathTooLen);
    EXPECT_EQ(t->retryAtMs, 0u);
    EXPECT_EQ(t->stateText, tooLong);
    TransferListItemUI* line = LineOf(PAGE_DOWNLOAD, t->id);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Part(L"state_speed_info")->GetText(), tooLong);
  }
  EXPECT_TRUE(fs::is_empty(downloadDir)) << "something was left in the download folder";
  if (mounted) {
    EXPECT_TRUE(fs::is_empty(encrypted)) << "something was left in the encfs folder";
  }
  // The English package says it too, in its own words.
  DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
  ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/english.zip", true));
  ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
  EXPECT_EQ(Str(L"STR_TF_NAME_TOO_LONG"), L"The name is too long for the chosen folder");
}

// Folders that cannot be written: a squashfs (whose statvfs says nothing is
// free) and a read-only btrfs snapshot. A small file, an empty one and one
// of two blocks downloaded into each end with the reason access is denied,
// before any space is asked for, and their lines say so in the shipped
// languages.
TEST_F(TransferWindowWithService, DownloadsIntoAReadOnlyFolderSayAccessIsDeniedInBothLanguages) {
  using testsupport::LoopImage;
  fs::create_directories(home.file("squash-src"));
  testsupport::WriteAll(home.file("squash-src/readme.txt"), "on a read-only disk\n");
  LoopImage squash, btrfs;
  std::string why;
  std::vector<std::string> folders;
  if (squash.Mount(LoopImage::kSquashfs, home.file("ro.squashfs"), home.file("squash"), why, 0,
                   home.file("squash-src")))
    folders.push_back(squash.at());
  else
    std::cout << "no squashfs here (" << why << ")\n";
  if (btrfs.Mount(LoopImage::kBtrfs, home.file("snap.img"), home.file("btrfs"), why, 256) &&
      LoopImage::Run({LoopImage::Tool("btrfs"), "subvolume", "create", btrfs.at() + "/vol"}) == 0 &&
      LoopImage::Run(
          {LoopImage::Tool("btrfs"), "subvolume", "snapshot", "-r", btrfs.at() + "/vol", btrfs.at() + "/snap"}) == 0)
    folders.push_back(btrfs.at() + "/snap");
  else
    std::cout << "no read-only btrfs snapshot here (" << why << ")\n";
  if (folders.empty()) GTEST_SKIP() << "neither read-only folder can be mounted here";
  StartShuttled();
  HandOverAndStart();
  const std::vector<std::pair<std::string, std::wstring>> languages = {
      {"zh-cn", L"\u6ca1\u6709\u6587\u4ef6\u8bbf\u95ee\u6743\u9650"}, {"english", L"Access to the file is denied"}};
  for (const auto& [language, words] : languages) {
    SCOPED_TRACE(language);
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
    OpenWindow();
    std::vector<File> files;
    Json::Value rows(Json::arrayValue);
    for (size_t at = 0; at < folders.size(); ++at) {
      const auto some = RemoteFiles("ro-" + language + "-" + std::to_string(at) + "-", 3, {3000, 0, 2 * 4 * kMiB + 5});
      Json::Value more = DownloadRows(some);
      for (Json::Value& r : more) {
        r["PATH"] = folders[at];
        rows.append(r);
      }
      files.insert(files.end(), some.begin(), some.end());
    }
    ASSERT_EQ(Invoke("downloadFiles", rows)["code"].asInt(), 0);
    ASSERT_TRUE(PumpUntil(
        [&] {
          for (const File& f : files) {
            const TransferTask* t = Named(PAGE_DOWNLOAD, f.name);
            if (t == nullptr || t->status != TASK_FAILED) return false;
          }
          return true;
        },
        seconds(60)))
        << Failures();
    ASSERT_EQ(ErrorCodeToText(Err_FileAccessDenied), words);
    for (const File& f : files) {
      SCOPED_TRACE(f.name);
      const TransferTask* t = Named(PAGE_DOWNLOAD, f.name);
      EXPECT_EQ(t->errorCode, Err_FileAccessDenied);
      EXPECT_EQ(t->retryAtMs, 0u);
      EXPECT_EQ(t->stateText, words);
      TransferListItemUI* line = LineOf(PAGE_DOWNLOAD, t->id);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->Part(L"state_speed_info")->GetText(), words);
    }
    ::DestroyWindow(view->GetHWND());
    formtest::Pump(nullptr, 20);
    view = nullptr;
  }
}

// A download folder that is gone (a stick pulled): the line says so and
// names the folder (its tip the whole path), nothing is made in its place,
// and once the folder is back the line started again lands the file.
TEST_F(TransferWindowWithService, ADownloadFolderThatIsGoneIsNamedOnItsLineAndLandsOnceItIsBack) {
  File f{"handbook.pdf", Bytes(300000, 41), {}};
  f.remote = Import(f.name, f.bytes);
  const std::string stick = downloadDir + "/stick", folder = stick + "/Downloads";
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  Json::Value rows = DownloadRows({f});
  rows[0]["PATH"] = folder;
  ASSERT_EQ(Invoke("downloadFiles", rows)["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil(
      [&] {
        const TransferTask* t = Named(PAGE_DOWNLOAD, f.name);
        return t != nullptr && t->status == TASK_FAILED;
      },
      seconds(60)))
      << Failures();
  const TransferTask* t = Named(PAGE_DOWNLOAD, f.name);
  EXPECT_EQ(t->errorCode, Err_Download_Folder_Missing);
  EXPECT_EQ(t->retryAtMs, 0u);
  EXPECT_NE(t->stateText.find(L"Downloads"), std::wstring::npos) << WideToUtf8(t->stateText);
  EXPECT_NE(t->stateTip.find(Utf8ToWide(folder)), std::wstring::npos) << WideToUtf8(t->stateTip);
  TransferListItemUI* line = LineOf(PAGE_DOWNLOAD, t->id);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Part(L"state_speed_info")->GetText(), t->stateText);
  EXPECT_FALSE(fs::exists(stick)) << "the download folder was made again";

  fs::create_directories(folder);
  Page(PAGE_DOWNLOAD)->OnLineButton(t->id, L"btn_pause_resume", ::GetTickCount());
  ASSERT_TRUE(PumpUntil([&] { return Named(PAGE_COMPLETE, f.name) != nullptr; }, seconds(60))) << Failures();
  EXPECT_EQ(Sha1Hex(ReadAll(folder + "/" + f.name)), Sha1Hex(f.bytes));
}

// A folder download whose local folders cannot all be made (40 levels of
// 238-byte names: the path outgrows what the file system takes) ends the
// folder with the cause's code, and the window shows the folder that could
// not be made as a failed line that says why, within seconds; started
// again, it fails again with its cause and writes nothing.
TEST_F(TransferWindowWithService, AFolderTooDeepToMakeShowsItsLineFailedWithWhy) {
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  const auto folderName = [](int level) {
    return std::string(level < 10 ? "L0" : "L") + std::to_string(level) + "-" + std::string(234, 'd');
  };
  uint64_t parent = home_, top = 0;
  for (int level = 1; level <= 40; ++level) {
    Json::Value body;
    body["token"] = token;
    body["xid"] = Json::UInt64(parent);
    body["name"] = folderName(level);
    ASSERT_EQ(folderName(level).size(), 238u);
    const Json::Value made = fs->Api("/v1/cairn/dir/cage/create", body);
    ASSERT_EQ(made["code"].asInt(), 0) << made.toStyledString();
    parent = made["data"]["xid"].asUInt64();
    if (level == 1) top = parent;
  }
  Json::Value row;
  row["XID"] = Json::UInt64(top);
  row["PXID"] = Json::UInt64(home_);
  row["NAME"] = folderName(1);
  row["LOCAL_PATH"] = downloadDir;
  row["SPACE_TYPE"] = 0;
  row["STATUS"] = 1;
  Json::Value rows(Json::arrayValue);
  rows.append(row);
  ASSERT_EQ(Invoke("downloadFolders", rows)["code"].asInt(), 0);

  // The deepest level that fits is made; the next one is the failed line.
  std::optional<TransferTask> failed;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (int i = 0; i < Rows(PAGE_DOWNLOAD); ++i)
          if (Page(PAGE_DOWNLOAD)->TaskAt(i).status == TASK_FAILED) failed = Page(PAGE_DOWNLOAD)->TaskAt(i);
        return failed.has_value();
      },
      seconds(60)))
      << Failures();
  EXPECT_EQ(failed->fileType, 1);
  EXPECT_EQ(failed->errorCode, Err_filePathTooLen);
  EXPECT_EQ(failed->stateText, ErrorCodeToText(Err_filePathTooLen));
  EXPECT_EQ(failed->retryAtMs, 0u);
  const std::string made = failed->path;
  EXPECT_TRUE(fs::is_directory(made)) << made;
  std::error_code tooLong;
  EXPECT_FALSE(fs::exists(made + "/" + failed->name, tooLong));
  EXPECT_EQ(fs::path(made).filename().string().substr(0, 1), "L");
  TransferListItemUI* line = LineOf(PAGE_DOWNLOAD, failed->id);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Part(L"state_speed_info")->GetText(), ErrorCodeToText(Err_filePathTooLen));
  // The requested folder keeps the cause's code.
  const Json::Value folders = Db("getFromDownloadFolder")["data"];
  ASSERT_EQ(folders.size(), 1u) << folders.toStyledString();
  EXPECT_EQ(folders[0]["ERROR_CODE"].asInt(), Err_filePathTooLen);
  EXPECT_EQ(folders[0]["STATUS"].asInt(), TASK_FAILED);

  // Started from its line, it ends failed with its cause again.
  const uint64_t id = failed->id;
  Page(PAGE_DOWNLOAD)->OnLineButton(id, L"btn_pause_resume", ::GetTickCount());
  ASSERT_TRUE(PumpUntil(
      [&] {
        const TransferTask* t = Page(PAGE_DOWNLOAD)->Find(id);
        return t != nullptr && t->status == TASK_FAILED && t->stateText == ErrorCodeToText(Err_filePathTooLen);
      },
      seconds(30)));
  EXPECT_NE(RunLog().find("下载文件夹失败"), std::string::npos);
  EXPECT_EQ(Rows(PAGE_DOWNLOAD), 1);
}

// A paused line says so once, and a finished folder's line shows neither a
// size nor the separator that stands before one.
TEST_F(TransferWindowWithService, APausedLineAndAFinishedFolderLineReadCleanly) {
  const std::string tree = home.file("tree/Reports");
  fs::create_directories(tree);
  testsupport::WriteAll(tree + "/a.txt", Bytes(700, 1));
  auto downs = RemoteFiles("slow-", 1, {17 * kMiB});
  ASSERT_TRUE(fs->Delay("/block/download", 1500, -1));
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  Json::Value folder(Json::objectValue);
  folder["p_xid"] = Json::UInt64(home_);
  folder["space_type"] = 0;
  folder["path"] = tree;
  Json::Value folders(Json::arrayValue);
  folders.append(folder);
  ASSERT_EQ(Invoke("uploadFolders", folders)["code"].asInt(), 0);
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);

  ASSERT_TRUE(PumpUntil([&] { return Named(PAGE_COMPLETE, "Reports") != nullptr; }, seconds(60))) << Failures();
  const TransferTask* done = Named(PAGE_COMPLETE, "Reports");
  TransferListItemUI* line = LineOf(PAGE_COMPLETE, done->id);
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->Part(L"down_size")->IsVisible());
  EXPECT_FALSE(line->Part(L"tasktype_sep")->IsVisible()) << "a separator with nothing after it";
  EXPECT_TRUE(line->Part(L"tasktype")->IsVisible());

  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) == 1 && Page(PAGE_DOWNLOAD)->TaskAt(0).transferSize > 0; },
                        seconds(30)));
  const uint64_t id = Page(PAGE_DOWNLOAD)->TaskAt(0).id;
  Page(PAGE_DOWNLOAD)->OnLineButton(id, L"btn_pause_resume", ::GetTickCount());
  ASSERT_TRUE(PumpUntil(
      [&] {
        const TransferTask* t = Page(PAGE_DOWNLOAD)->Find(id);
        return t != nullptr && t->status == TASK_PAUSED;
      },
      seconds(30)))
      << "the download did not pause";
  line = LineOf(PAGE_DOWNLOAD, id);
  ASSERT_NE(line, nullptr);
  const std::wstring state = line->Part(L"state_speed_info")->GetText();
  EXPECT_EQ(state, Str(L"STR_STATE_PAUSE_TRANSFTER"));
  DuiLib::CControlUI* rest = line->Part(L"rest_time");
  EXPECT_TRUE(!rest->IsVisible() || (rest->GetText() != state && rest->GetText() != Str(L"STR_TASK_STATUS_PAUSED")))
      << "the line says it is paused twice";
}

// The transfer service under the program's own supervisor: killed once, it
// is started again and the window lists its tasks again; killed again within
// two minutes, the supervisor gives it up, and the lines stop showing speeds,
// times and pause buttons: they say the service stopped. The next login
// starts it again and the downloads finish.
TEST_F(TransferWindowWithService, AGivenUpTransferServiceStopsItsLinesUntilTheNextLogin) {
  // The supervisor's program folder: the real transfer service, and for the
  // other four a program that lives on its input as they do.
  const std::string programs = home.file("programs") + "/";
  fs::create_directories(programs);
  ASSERT_EQ(::symlink(testsupport::BinPath("Shuttled").c_str(), (programs + "Shuttled").c_str()), 0);
  for (const char* other : {"Keeperd", "Ledgerd", "Bulletind", "Draftwatch"})
    ASSERT_EQ(::symlink("/bin/cat", (programs + other).c_str()), 0);
  ServiceManager supervisor;
  supervisor.SetProgramFolder(programs);
  supervisor.SetMonitorPeriod(milliseconds(200));
  supervisor.SetKillWait(seconds(5));
  auto published = [&] {
    const std::string log = RunLog();
    size_t n = 0;
    for (size_t at = log.find("传输服务写入端口号："); at != std::string::npos;
         at = log.find("传输服务写入端口号：", at + 1))
      ++n;
    return n;
  };
  // As the controller does once the service announced itself.
  auto serviceReady = [&](size_t publishedBefore) {
    ASSERT_TRUE(PumpUntil([&] { return published() > publishedBefore; }, seconds(20))) << "Shuttled did not start";
    HandOver();
    GetTransferCaller().connect(ShuttledPort());
  };

  auto downs = RemoteFiles("gu-", 3, {17 * kMiB});
  ASSERT_TRUE(fs->Delay("/block/download", 1500, -1));
  size_t before = published();
  supervisor.StartAll();
  ASSERT_NO_FATAL_FAILURE(serviceReady(before));
  Invoke("startCairnTransferService");
  OpenWindow();
  supervisor.StartMonitor();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  auto anySpeed = [&] {
    for (int i = 0; i < Rows(PAGE_DOWNLOAD); ++i) {
      const std::wstring& st = Page(PAGE_DOWNLOAD)->TaskAt(i).stateText;
      if (st.size() > 2 && st.compare(st.size() - 2, 2, L"/s") == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(PumpUntil(anySpeed, seconds(30)));

  // Killed once: started again, the window starts its work again.
  const pid_t first = supervisor.ServicePid(SERVICE_TRANSFER);
  before = published();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(PumpUntil(
      [&] { return supervisor.ServicePid(SERVICE_TRANSFER) > 0 && supervisor.ServicePid(SERVICE_TRANSFER) != first; },
      seconds(10)));
  ASSERT_NO_FATAL_FAILURE(serviceReady(before));
  ++generation;  // a new service
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_SERVICE_READY, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) > 0 && anySpeed(); }, seconds(60))) << Failures();

  // Killed again soon: given up. No line runs any more, and none says so.
  ASSERT_EQ(::kill(supervisor.ServicePid(SERVICE_TRANSFER), SIGKILL), 0);
  ASSERT_TRUE(PumpUntil([&] { return supervisor.StartTime(SERVICE_TRANSFER) == -1; }, seconds(10)));
  const std::wstring stopped = Str(L"STR_TF_SERVICE_GIVEN_UP");
  auto allStopped = [&] {
    for (int i = 0; i < Rows(PAGE_DOWNLOAD); ++i)
      if (Page(PAGE_DOWNLOAD)->TaskAt(i).stateText != stopped) return false;
    return Rows(PAGE_DOWNLOAD) > 0;
  };
  ASSERT_TRUE(PumpUntil(allStopped, seconds(5))) << WideToUtf8(Page(PAGE_DOWNLOAD)->TaskAt(0).stateText);
  for (int i = 0; i < Rows(PAGE_DOWNLOAD); ++i) {
    const TransferTask& t = Page(PAGE_DOWNLOAD)->TaskAt(i);
    EXPECT_EQ(t.status, TASK_FAILED);
    EXPECT_TRUE(t.restText.empty());
    TransferListItemUI* line = LineOf(PAGE_DOWNLOAD, t.id);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Part(L"state_speed_info")->GetText(), stopped);
    EXPECT_FALSE(line->Part(L"btn_pause_resume")->IsVisible()) << "a pause button on a line that cannot run";
    EXPECT_FALSE(line->Part(L"rest_time")->IsVisible());
  }
  Page(PAGE_DOWNLOAD)->SelectItem(0);
  EXPECT_FALSE(view->MenuState()[L"menu_pause"]);
  EXPECT_FALSE(view->MenuState()[L"menu_start"]);

  // The next login: the window is emptied, the services start again, the
  // transfer service lists its tasks, and they finish.
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_ACCOUNT_SWITCH, 0, 0);
  before = published();
  supervisor.StartAll();
  ASSERT_NO_FATAL_FAILURE(serviceReady(before));
  ++generation;  // a new service
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_SERVICE_READY, 0, 0);
  auto allInPlace = [&] {
    for (const auto& f : downs)
      if (!testsupport::FileExists(downloadDir + "/" + f.name) || !PartialFilesOf(f.name).empty()) return false;
    return Rows(PAGE_DOWNLOAD) == 0;
  };
  ASSERT_TRUE(PumpUntil(allInPlace, seconds(120))) << Failures();
  ExpectDownloaded(downs);
}

}  // namespace
