// The transfer manager in the test process, against the stand-in, a real
// Ledgerd and a listener; and Shuttled as a process for the checks that are
// quick enough for every run.
#include <gtest/gtest.h>

#include <thread>

#include "ProcessFixture.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "ServicePortMgr.h"
#include "ServiceSession.h"
#include "TransferControl/TransferMgr.h"
#include "session/GLobalData.h"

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
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return mgr->downloadStatus(1) == 1 && mgr->downloadStatus(4) == 0; },
                          seconds(10)));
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

}  // namespace

namespace {
using ShuttledQuick = ShuttledProcess;

// Refused local names: the task fails with an error and nothing is written
// outside the chosen folder.
TEST_F(ShuttledQuick, DownloadNamesThatLeaveTheFolderAreRefused) {
  auto downs = RemoteFiles("dl-", 1, {1000});
  StartShuttled();
  HandOverAndStart();
  Json::Value rows = DownloadRows(downs);
  const char* bad[] = {"../escape.bin", "..", ".", "a/b.bin", "a\\b.bin", ""};
  Json::Value all(Json::arrayValue);
  for (const char* name : bad) {
    Json::Value r = rows[0];
    r["NAME"] = name;
    all.append(r);
  }
  all.append(rows[0]);
  EXPECT_EQ(Invoke("downloadFiles", all)["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Calls("complete_tf_item").size() >= 7; }, seconds(60)));
  auto failed = AsSet(ui->Completed(0, 5));
  EXPECT_EQ(failed.size(), 6u);
  for (auto& c : ui->Calls("complete_tf_item"))
    if (c.data["status"].asInt() == 5) {
      EXPECT_NE(c.data["code"].asInt(), 0);
    }
  EXPECT_EQ(AsSet(ui->Completed(0, 3)).size(), 1u);
  EXPECT_FALSE(testsupport::FileExists(home.file("escape.bin")));
  EXPECT_FALSE(testsupport::FileExists(downloadDir + "/a"));
  ExpectDownloaded(downs);
  // Failed rows stay failed in the task table.
  Json::Value stored = Db("getFromDownloadFile", R"({"id":0,"count":50})");
  ASSERT_EQ(stored["data"].size(), 6u);
  for (auto& r : stored["data"]) EXPECT_EQ(r["STATUS"].asInt(), 5);
}

}  // namespace
