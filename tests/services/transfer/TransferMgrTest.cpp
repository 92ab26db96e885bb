// The transfer manager in the test process, against the stand-in, a real
// Ledgerd and a listener; and Shuttled as a process for the checks that are
// quick enough for every run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "ProcessFixture.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "ServicePortMgr.h"
#include "ServiceSession.h"
#include "TransferControl/TransferMgr.h"
#include "context/GLobalData.h"

using namespace shuttledtest;

namespace {

class Manager : public ShuttledProcess {
 protected:
  void SetUp() override {
    ShuttledProcess::SetUp();
    if (HasFatalFailure()) return;
    int dbPort = ServicePortMgr::PortFromText(ReadAll(home.file("config.ini")), "Ledgerd", 0);
    RpcClientHolder::instance().set(std::make_shared<DataBaseRpcClient>(dbPort),
                                    std::make_shared<CorvantaAppRpcClient>(ui->port()));
    GLobalData& g = GLobalData::GetInstance();
    g.Reset();
    g.InitGlobalData(false, fs->api_host(), fs->host_slashes(), fs->host_slashes());
    SessionSnapshot s;
    s.token = token;
    s.userXid = userXid;
    s.privateHome = home_;
    ServiceSession::Publish(s);
    mgr = std::make_unique<TransferMgr>();
  }
  void TearDown() override {
    mgr.reset();
    RpcClientHolder::instance().set(nullptr, nullptr);
    ShuttledProcess::TearDown();
  }
  // Holds the manager's control worker: whatever is posted to it waits until
  // `release` is set. False when the worker never took the hold.
  [[nodiscard]] bool HoldControlWorker(std::promise<void>& release) {
    std::shared_future<void> released = release.get_future().share();
    auto holding = std::make_shared<std::promise<void>>();
    std::future<void> held = holding->get_future();
    mgr->controlWorker().post([holding, released] {
      holding->set_value();
      released.wait();
    });
    return held.wait_for(seconds(60)) == std::future_status::ready;
  }
  std::unique_ptr<TransferMgr> mgr;
};

// 25 waiting downloads: the pool's queue never holds more than the limit,
// so at most limit + threads tasks are handed over at once; after
// "set_tf_thread_count" the new numbers hold; every task ends done.
TEST_F(Manager, PoolsHoldAtMostTheLimitOfWaitingTasks) {
  auto downs = RemoteFiles("dl-", 25, {100000, 5000});
  ASSERT_TRUE(fs->Delay("/block/download", 250, -1));
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(DownloadRows(downs)))["code"].asInt(), 0);
  mgr->startWorker();
  mgr->loadDownloadTasks();
  int maxQueued = 0, maxHanded = 0;
  bool resized = false;
  auto deadline = steady_clock::now() + seconds(120);
  while (steady_clock::now() < deadline) {
    auto st = mgr->downloadState();
    maxQueued = std::max(maxQueued, st.queued);
    maxHanded = std::max(maxHanded, st.handedOver);
    if (!resized) {
      ASSERT_LE(st.queued, 10);
      ASSERT_LE(st.handedOver, 13);
    } else {
      ASSERT_LE(st.queued, 2);
    }
    size_t done = AsSet(ui->Completed(0, 3)).size();
    if (!resized && done >= 5) {
      mgr->setThreadCounts(2, 2);
      std::this_thread::sleep_for(milliseconds(300));  // let running tasks drain the old queue
      while (mgr->downloadState().queued > 2 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
      resized = true;
    }
    if (done == 25) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(AsSet(ui->Completed(0, 3)).size(), 25u);
  // The threads take from a fresh fill at once, so the queue is filled to
  // its limit even where sampling never catches it at 10.
  EXPECT_LE(maxQueued, 10);
  EXPECT_EQ(mgr->downloadState().fullest, 10) << "the queue was never filled to its limit";
  EXPECT_EQ(mgr->downloadState().listed, 0u);
  ExpectDownloaded(downs);
}

// Start takes back only paused and failed tasks: a start of a running task
// changes nothing and it runs once; a paused waiting task goes back to
// waiting; cancel-all leaves nothing behind.
TEST_F(Manager, StartLeavesRunningTasksAloneAndTakesPausedOnesBack) {
  auto downs = RemoteFiles("dl-", 4, {100000});
  ASSERT_TRUE(fs->Delay("/block/download", 600, -1));
  mgr->setThreadCounts(1, 1);
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(DownloadRows(downs)))["code"].asInt(), 0);
  mgr->startWorker();
  mgr->loadDownloadTasks();
  // One thread and a queue of one: task 1 runs, the others wait.
  ASSERT_TRUE(
      ui->WaitFor([&](auto&) { return mgr->downloadStatus(1) == 1 && mgr->downloadStatus(4) == 0; }, seconds(10)));
  Json::Value one(Json::arrayValue), four(Json::arrayValue);
  one.append(Json::Value(Json::objectValue));
  one[0]["taskid"] = 1;
  four.append(Json::Value(Json::objectValue));
  four[0]["taskid"] = 4;
  mgr->startDownloadTasks(one);  // running: left alone
  EXPECT_EQ(mgr->downloadStatus(1), 1);
  mgr->pauseDownloadTasks(four);  // waiting: paused and reported
  EXPECT_EQ(mgr->downloadStatus(4), 4);
  mgr->startDownloadTasks(four);
  EXPECT_EQ(mgr->downloadStatus(4), 0);
  ASSERT_TRUE(WaitDone(0, 4, seconds(60)));
  EXPECT_EQ(ui->Calls("complete_tf_item").size(), 4u) << "a task ran twice";
  ExpectDownloaded(downs);
}

Json::Value TaskIdList(std::initializer_list<uint64_t> ids) {
  Json::Value list(Json::arrayValue);
  for (uint64_t id : ids) {
    Json::Value item(Json::objectValue);
    item["taskid"] = Json::UInt64(id);
    list.append(item);
  }
  return list;
}

// A new start of the service finds the rows the last one left: a row stored
// as handed to a pool (status 1, the service ended while it ran) runs again
// to its end; paused and failed rows keep their status and do not run.
TEST_F(Manager, RowsLeftHandedOverRunAgainAfterARestartPausedAndFailedStay) {
  auto downs = RemoteFiles("dl-", 4, {300000});
  auto ups = LocalFiles("up-", 2, {200000});
  Json::Value downRows = DownloadRows(downs), upRows = UploadRows(ups);
  const int downStored[] = {1, 4, 5, 1};  // task ids 1 to 4
  const int upStored[] = {1, 4};          // task ids 1 and 2
  for (int i = 0; i < 4; ++i) downRows[i]["STATUS"] = downStored[i];
  for (int i = 0; i < 2; ++i) upRows[i]["STATUS"] = upStored[i];
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(downRows))["code"].asInt(), 0);
  ASSERT_EQ(Db("insertToUploadFile", ledger_json::WriteCompact(upRows))["code"].asInt(), 0);
  mgr->startWorker();
  mgr->loadDownloadTasks();
  mgr->loadUploadTasks();
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) { return AsSet(ui->Completed(0, 3)).size() >= 2 && AsSet(ui->Completed(1, 3)).size() >= 1; },
      seconds(60)))
      << RunLog().substr(0, 3000);
  EXPECT_EQ(AsSet(ui->Completed(0, 3)), (std::set<uint64_t>{1, 4}));
  EXPECT_EQ(AsSet(ui->Completed(1, 3)), (std::set<uint64_t>{1}));
  ExpectDownloaded({downs[0], downs[3]});
  EXPECT_TRUE(RootItems().count(ups[0].name));
  // The paused and the failed rows are listed as they were stored, and stay so.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(mgr->downloadStatus(2), 4);
  EXPECT_EQ(mgr->downloadStatus(3), 5);
  EXPECT_EQ(mgr->uploadStatus(2), 4);
  EXPECT_FALSE(testsupport::FileExists(downloadDir + "/" + downs[1].name));
  EXPECT_FALSE(testsupport::FileExists(downloadDir + "/" + downs[2].name));
  EXPECT_FALSE(RootItems().count(ups[1].name));
  const Json::Value left = Db("getFromDownloadFile", R"({"id":0,"count":50})");
  std::map<uint64_t, int> stored;
  for (auto& r : left["data"]) stored[r["ID"].asUInt64()] = r["STATUS"].asInt();
  EXPECT_EQ(stored, (std::map<uint64_t, int>{{2, 4}, {3, 5}}));
}

// A download that failed, named in a start command, runs again and
// completes once the cause is gone.
TEST_F(Manager, AFailedDownloadStartedAgainCompletes) {
  auto downs = RemoteFiles("dl-", 1, {300000});
  // The target folder is not there: a file stands in its place.
  const std::string folder = downloadDir + "/later";
  testsupport::WriteAll(folder, "not a folder");
  Json::Value rows = DownloadRows(downs);
  rows[0]["PATH"] = folder;
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(rows))["code"].asInt(), 0);
  mgr->startWorker();
  mgr->loadDownloadTasks();
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return AsSet(ui->Completed(0, 5)).count(1) == 1; }, seconds(30)))
      << RunLog().substr(0, 3000);
  EXPECT_EQ(mgr->downloadStatus(1), 5);
  // The user puts the folder there (the download never makes it).
  ASSERT_EQ(std::remove(folder.c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  mgr->startDownloadTasks(TaskIdList({1}));
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return AsSet(ui->Completed(0, 3)).count(1) == 1; }, seconds(30)))
      << RunLog().substr(0, 3000);
  EXPECT_EQ(testsupport::ReadAll(folder + "/" + downs[0].name), downs[0].bytes);
  EXPECT_EQ(mgr->downloadStatus(1), -1) << "a finished task leaves the list";
  EXPECT_EQ(Db("getDownloadTaskCount")["data"]["count"].asInt(), 0);
}

// The task database hangs (stopped) while a load asks it for rows and a
// task's end is recorded: the commands of the same direction still answer at
// once, and everything goes on when it answers again.
TEST_F(Manager, CommandsDoNotWaitForAHungTaskDatabase) {
  auto downs = RemoteFiles("dl-", 3, {300000});
  // Each file is one block whose answer comes late, so that task 1 is still
  // on its way when the database stops.
  ASSERT_TRUE(fs->Delay("/block/download", 2500, -1));
  mgr->setThreadCounts(1, 1);
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(DownloadRows(downs)))["code"].asInt(), 0);
  mgr->startWorker();
  mgr->loadDownloadTasks();
  ASSERT_TRUE(
      ui->WaitFor([&](auto&) { return mgr->downloadStatus(1) == 1 && mgr->downloadStatus(3) == 0; }, seconds(20)));
  ASSERT_TRUE(testsupport::StopProcess(ledgerd->pid()));
  mgr->loadDownloadTasks();
  // Task 1 arrives; its end now waits for the database, as does the load.
  const std::string first = downloadDir + "/" + downs[0].name;
  const bool arrived = ui->WaitFor([&](auto&) { return ReadAll(first) == downs[0].bytes; }, seconds(15));
  std::this_thread::sleep_for(milliseconds(300));
  auto command = std::async(std::launch::async, [&] {
    mgr->pauseDownloadTasks(TaskIdList({3}));
    mgr->pauseAllDownloadTasks();
    return mgr->downloadStatus(3);
  });
  const bool answered = command.wait_for(seconds(3)) == std::future_status::ready;
  ASSERT_EQ(::kill(ledgerd->pid(), SIGCONT), 0);
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(answered) << "a command waited for the task database";
  EXPECT_EQ(command.get(), 4);
  // Task 1's end is recorded once the database answers; the paused rest
  // completes when started.
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return AsSet(ui->Completed(0, 3)).count(1) == 1; }, seconds(60)));
  mgr->startAllDownloadTasks();
  ASSERT_TRUE(WaitDone(0, 3, seconds(60))) << RunLog().substr(0, 3000);
  ExpectDownloaded(downs);
}

// Task ends and commands keep their order while the control worker is busy:
// task 1's end, then a pause of waiting task 3, then task 2's end reach the
// interface program in that order (an end that joined task 1's batch would
// be reported before the pause it followed), and the task database holds
// what the last of them left.
TEST_F(Manager, AnEndPostedAfterACommandIsRecordedAfterIt) {
  auto downs = RemoteFiles("dl-", 3, {100000});
  // The downloads run until they are cancelled.
  ASSERT_TRUE(fs->Delay("/block/download", 60000, -1));
  mgr->setThreadCounts(1, 2);
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(DownloadRows(downs)))["code"].asInt(), 0);
  mgr->startWorker();
  mgr->loadDownloadTasks();
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) { return mgr->downloadStatus(1) == 1 && mgr->downloadStatus(2) == 1 && mgr->downloadStatus(3) == 0; },
      seconds(60)));
  // The worker held: everything below is posted behind it.
  std::promise<void> release;
  ASSERT_TRUE(HoldControlWorker(release));
  // A task leaves the list when its end is posted.
  auto endPosted = [&](uint64_t id) {
    return ui->WaitFor([&](auto&) { return mgr->downloadStatus(id) == -1; }, seconds(60));
  };
  mgr->cancelDownloadTasks(TaskIdList({1}));
  ASSERT_TRUE(endPosted(1));
  mgr->pauseDownloadTasks(TaskIdList({3}));
  mgr->cancelDownloadTasks(TaskIdList({2}));
  ASSERT_TRUE(endPosted(2));
  release.set_value();

  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Calls("complete_tf_item").size() >= 2 && Reported(0).count(3); },
                          seconds(60)));
  std::vector<std::string> order;
  for (const auto& c : ui->Calls()) {
    if (c.func == "complete_tf_item") order.push_back("end " + c.data["taskid"].asString());
    if (c.func == "complete_tf_items")
      for (const auto& item : c.data["data"]) order.push_back("report " + item["taskid"].asString());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"end 1", "report 3", "end 2"}));
  const Json::Value left = Db("getFromDownloadFile", R"({"id":0,"count":50})");
  std::map<uint64_t, int> stored;
  for (auto& r : left["data"]) stored[r["ID"].asUInt64()] = r["STATUS"].asInt();
  EXPECT_EQ(stored, (std::map<uint64_t, int>{{3, 4}}));
}

// Pause-all and cancel-all that come while a load waits for the task
// database apply to the rows that load brings: paused ones are listed paused
// and reported, cancelled ones never run and leave the task table.
TEST_F(Manager, AllTasksCommandsDuringALoadApplyToItsRows) {
  auto downs = RemoteFiles("dl-", 4, {100000});
  mgr->startWorker();
  // While the database is stopped, a load waits for it and a command comes.
  auto duringALoad = [&](const std::function<void()>& command) {
    ui->Clear();
    ASSERT_TRUE(testsupport::StopProcess(ledgerd->pid()));
    mgr->loadDownloadTasks();
    std::this_thread::sleep_for(milliseconds(300));
    auto done = std::async(std::launch::async, command);
    done.wait_for(seconds(3));
    ASSERT_EQ(::kill(ledgerd->pid(), SIGCONT), 0);
    done.get();
    ASSERT_TRUE(ui->WaitFor([&](auto&) { return !ui->Calls("taskCountChanged").empty(); }, seconds(30)));
  };
  Json::Value first = DownloadRows({downs[0], downs[1]});
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(first))["code"].asInt(), 0);
  duringALoad([&] { mgr->pauseAllDownloadTasks(); });
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return Reported(0)[1] == 4 && Reported(0)[2] == 4; }, seconds(10)));
  EXPECT_EQ(mgr->downloadStatus(1), 4);
  EXPECT_EQ(mgr->downloadStatus(2), 4);

  Json::Value second = DownloadRows({downs[2], downs[3]});
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(second))["code"].asInt(), 0);
  duringALoad([&] { mgr->cancelAllDownloadTasks(); });
  // The cancel-all empties the task table; the rows of its load were never
  // listed, so nothing of them runs.
  ASSERT_TRUE(
      ui->WaitFor([&](auto&) { return Db("getDownloadTaskCount")["data"]["count"].asInt() == 0; }, seconds(20)));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(mgr->downloadState().listed, 0u);
  EXPECT_TRUE(ui->Completed(0, 3).empty());
  for (auto& f : downs) EXPECT_FALSE(testsupport::FileExists(downloadDir + "/" + f.name)) << f.name;
}

// The same commands when they come after a load was asked for but before it
// started (the control worker still busy): the load applies them to the rows
// it fetches, as the command's own operation runs only after it.
TEST_F(Manager, AllTasksCommandsBeforeAWaitingLoadStartsApplyToItsRows) {
  auto downs = RemoteFiles("dl-", 4, {100000});
  mgr->startWorker();
  auto beforeTheLoad = [&](const std::function<void()>& command) {
    ui->Clear();
    std::promise<void> release;
    ASSERT_TRUE(HoldControlWorker(release));
    mgr->loadDownloadTasks();
    command();
    release.set_value();
    ASSERT_TRUE(ui->WaitFor([&](auto&) { return !ui->Calls("taskCountChanged").empty(); }, seconds(60)));
  };
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(DownloadRows({downs[0], downs[1]})))["code"].asInt(),
            0);
  ASSERT_NO_FATAL_FAILURE(beforeTheLoad([&] { mgr->pauseAllDownloadTasks(); }));
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return Reported(0)[1] == 4 && Reported(0)[2] == 4; }, seconds(60)));
  EXPECT_EQ(mgr->downloadStatus(1), 4);
  EXPECT_EQ(mgr->downloadStatus(2), 4);

  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(DownloadRows({downs[2], downs[3]})))["code"].asInt(),
            0);
  ASSERT_NO_FATAL_FAILURE(beforeTheLoad([&] { mgr->cancelAllDownloadTasks(); }));
  ASSERT_TRUE(
      ui->WaitFor([&](auto&) { return Db("getDownloadTaskCount")["data"]["count"].asInt() == 0; }, seconds(60)));
  EXPECT_EQ(mgr->downloadState().listed, 0u);
  EXPECT_TRUE(ui->Completed(0, 3).empty());
}

}  // namespace

namespace {
using ShuttledQuick = ShuttledProcess;

// Refused local names: the task fails with an error and nothing is written
// outside the chosen folder. Only a name longer than any folder here holds
// (256 bytes) is said as too long; one of 255 bytes refused for what it holds
// (a separator) is not.
TEST_F(ShuttledQuick, DownloadNamesThatLeaveTheFolderAreRefused) {
  auto downs = RemoteFiles("dl-", 1, {1000});
  StartShuttled();
  HandOverAndStart();
  Json::Value rows = DownloadRows(downs);
  const std::string separated255 = "a/" + std::string(249, 'x') + ".bin", long256 = std::string(252, 'y') + ".bin";
  ASSERT_EQ(separated255.size(), 255u);
  ASSERT_EQ(long256.size(), 256u);
  const std::string bad[] = {"../escape.bin", "..", ".", "a/b.bin", "a\\b.bin", "", separated255, long256};
  Json::Value all(Json::arrayValue);
  for (const std::string& name : bad) {
    Json::Value r = rows[0];
    r["NAME"] = name;
    all.append(r);
  }
  all.append(rows[0]);
  EXPECT_EQ(Invoke("downloadFiles", all)["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Calls("complete_tf_item").size() >= 9; }, seconds(60)));
  auto failed = AsSet(ui->Completed(0, 5));
  EXPECT_EQ(failed.size(), 8u);
  std::multiset<std::pair<int, int>> ends;  // code and local cause of each failed row
  for (auto& c : ui->Calls("complete_tf_item"))
    if (c.data["status"].asInt() == 5) ends.insert({c.data["code"].asInt(), c.data["local_cause"].asInt()});
  std::multiset<std::pair<int, int>> expected{{Err_filePathTooLen, Cause_Name_Too_Long}};
  for (int i = 0; i < 7; ++i) expected.insert({Err_ParamError, 0});
  EXPECT_EQ(ends, expected);
  EXPECT_EQ(AsSet(ui->Completed(0, 3)).size(), 1u);
  EXPECT_FALSE(testsupport::FileExists(home.file("escape.bin")));
  EXPECT_FALSE(testsupport::FileExists(downloadDir + "/a"));
  ExpectDownloaded(downs);
  // Failed rows stay failed in the task table.
  Json::Value stored = Db("getFromDownloadFile", R"({"id":0,"count":50})");
  ASSERT_EQ(stored["data"].size(), 8u);
  for (auto& r : stored["data"]) EXPECT_EQ(r["STATUS"].asInt(), 5);
}

}  // namespace
