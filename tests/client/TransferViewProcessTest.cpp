// The transfer window against the real transfer service: Shuttled and
// Ledgerd as processes, the stand-in file service, and in this process the
// interface program's RPC server and a real (headless) transfer window that
// sends its commands through the transfer service's caller. What the window
// shows is read from its pages and lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "FormTestSupport.h"
#include "ProcessFixture.h"
#include "RPC_Caller.h"
#include "RpcService.h"
#include "StringHelper.h"
#include "TransferListItemUI.h"
#include "TransferView.h"
#include "VornHoldProgressUI.h"

using namespace shuttledtest;
using namespace tfview;
namespace fs = std::filesystem;

namespace {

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
    ini.replace(at, old.size(), "[CorvantaApp]\nport=" + std::to_string(CRpcService::GetInstance().ServingPort()) + "\n");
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
    view->SetServiceReady([] { return true; });
    ASSERT_TRUE(view->CreateHidden(nullptr, RECT{0, 0, 780, 520}));
    view->ShowAndSelectTab(true);
  }
  // Runs the window until `done`, calling `each` after every round.
  bool PumpUntil(const std::function<bool()>& done, seconds limit, const std::function<void()>& each = nullptr) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
      formtest::Pump(nullptr, 20);
      if (each) each();
      if (done()) return true;
    }
    return done();
  }
  TransferPageUI* Page(int p) { return view->Page(p); }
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

  // The transfer service's pushes that went unanswered, from its log.
  std::string Failures() {
    std::string out;
    std::istringstream in(RunLog());
    for (std::string line; std::getline(in, line);)
      out += line.substr(0, 200) + "\n";
    if (out.size() > 6000) out = out.substr(out.size() - 6000);
    return out;
  }

  TransferView* view = nullptr;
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
  ASSERT_TRUE(fs->Delay("/block/download#2", 2000, -1));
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
  const bool finished = PumpUntil(
      [&] { return Rows(PAGE_UPLOAD) == 0 && Rows(PAGE_DOWNLOAD) == 0 && Rows(PAGE_COMPLETE) >= 52; }, seconds(std::getenv("TV_QUICK") ? 40 : 300),
      [&] {
        Look(seen);
        for (uint64_t id : Ids(PAGE_DOWNLOAD)) everDown.insert(id);
        for (uint64_t id : Ids(PAGE_UPLOAD)) everUp.insert(id);
        maxDownCount = std::max(maxDownCount, view->DownloadCount());
      });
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
      [&] { return page->Find(fifth) == nullptr && task(first).status == TASK_PAUSED &&
                   task(fourth).status == TASK_PAUSED; },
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
  EXPECT_TRUE(PumpUntil([&] { return page->Find(first) == nullptr || task(first).transferSize > before; },
                        seconds(60)));

  // All: pause all, start all (the answer puts the lines back to waiting),
  // cancel all: the page empties and the task table with it.
  view->OnAllCommand(0);
  EXPECT_TRUE(PumpUntil([&] {
    for (int i = 0; i < page->TaskCount(); ++i)
      if (page->TaskAt(i).status != TASK_PAUSED) return false;
    return true;
  }, seconds(40)));
  view->OnAllCommand(1);
  EXPECT_TRUE(PumpUntil([&] {
    for (int i = 0; i < page->TaskCount(); ++i)
      if (page->TaskAt(i).status == TASK_PAUSED) return false;
    return true;
  }, seconds(20)));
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
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_SERVICE_READY, 0, 0);
  // The new service lists what it resumes; the lines are not doubled. The
  // page is empty at once (the old lines go): done is every file in place
  // and no line left.
  auto allInPlace = [&] {
    for (const auto& f : downs)
      if (!testsupport::FileExists(downloadDir + "/" + f.name) ||
          testsupport::FileExists(downloadDir + "/" + f.name + ".vtd"))
        return false;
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

}  // namespace
