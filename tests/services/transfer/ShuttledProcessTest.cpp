// Shuttled as a real process between the stand-in file service, Ledgerd and a
// listener in the place of the interface program, driven over real RPC.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ProcessFixture.h"

using namespace shuttledtest;

namespace {

// The whole road: hand-over, start, 25 downloads and 25 uploads of mixed
// sizes, every notification the interface program expects, and the rows in
// the completed table.
TEST_F(ShuttledProcess, DownloadsAndUploadsArriveWholeAndAreReported) {
  const std::vector<size_t> sizes = {1, 5000, 300000, 4 * kMiB, 4 * kMiB + 1, 9 * kMiB + 123, 0};
  auto downs = RemoteFiles("dl-", 25, sizes);
  auto ups = LocalFiles("up-", 25, sizes);
  // Slow blocks make progress reports due and keep several tasks in flight.
  ASSERT_TRUE(fs->Delay("/block/download", 150, -1));
  ASSERT_TRUE(fs->Delay("/block/upload", 150, -1));
  // The third block of the largest files comes late, so their transfers last
  // long enough for progress reports.
  ASSERT_TRUE(fs->Delay("/block/download#2", 2500, -1));
  ASSERT_TRUE(fs->Delay("/block/upload#2", 2500, -1));
  StartShuttled();
  ASSERT_TRUE(ui->WaitFor([](auto& calls) { return !calls.empty(); }, seconds(10)));
  auto first = ui->Calls();
  EXPECT_EQ(first[0].func, "serviceInitialized");
  EXPECT_EQ(first[0].data["ServiceName"].asString(), "Shuttled");

  HandOverAndStart();
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  EXPECT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0);

  ASSERT_TRUE(WaitDone(0, 25, seconds(240))) << RunLog().substr(0, 4000);
  ASSERT_TRUE(WaitDone(1, 25, seconds(240)));
  ExpectDownloaded(downs);
  ExpectUploaded(ups);

  // Uploads report the server's id, parent, times and the content's SHA-1.
  std::map<std::string, std::string> sha1ByName;
  for (auto& f : ups) sha1ByName[f.name] = Sha1Hex(f.bytes);
  auto items = RootItems();
  for (auto& e : ui->Ends()) {
    if (e["type"].asInt() != 1) continue;
    bool matched = false;
    for (auto& f : ups)
      if (items[f.name]["xid"].asUInt64() == e["xid"].asUInt64()) {
        matched = true;
        EXPECT_EQ(e["sha1"].asString(), sha1ByName[f.name]);
        EXPECT_EQ(e["pxid"].asUInt64(), home_);
        EXPECT_GT(e["mtime"].asUInt64(), 0u);
      }
    EXPECT_TRUE(matched) << ledger_json::WriteCompact(e);
  }

  // Loads announce every row once per direction, and each finished row once
  // as a row of the completed list.
  size_t inserted[3] = {0, 0, 0};
  for (auto& c : ui->Calls("insert_tf_items")) {
    int type = c.data["type"].asInt();
    ASSERT_TRUE(type >= 0 && type <= 2);
    // A finished row alone, or a batch of finished uploads as a list.
    inserted[type] += c.data["data"].isArray() ? c.data["data"].size() : 1;
  }
  EXPECT_EQ(inserted[0], 25u);
  EXPECT_EQ(inserted[1], 25u);
  EXPECT_EQ(inserted[2], 50u);
  auto updates = ui->Calls("update_tf_item");
  EXPECT_FALSE(updates.empty());
  for (auto& u : updates) {
    EXPECT_TRUE(u.data["taskid"].isIntegral());
    EXPECT_TRUE(u.data["total"].isDouble());
    EXPECT_TRUE(u.data["progressType"].isInt());
  }
  bool counts[2] = {false, false};
  for (auto& c : ui->Calls("taskCountChanged")) counts[c.data["type"].asInt() & 1] = true;
  EXPECT_TRUE(counts[0] && counts[1]);
  EXPECT_EQ(ui->Ends().size(), 50u) << "each task ends once";

  // The task tables are empty and the completed table holds the 50 rows.
  EXPECT_EQ(Db("getDownloadTaskCount")["data"]["count"].asInt(), 0);
  EXPECT_EQ(Db("getUploadTaskCount")["data"]["count"].asInt(), 0);
  Json::Value done = Db("getFromCompleteFile", R"({"taskid":100000000,"count":200})");
  ASSERT_EQ(done["data"].size(), 50u);
  std::set<std::string> names;
  for (auto& r : done["data"]) names.insert(r["NAME"].asString());
  EXPECT_EQ(names.size(), 50u);
}

// A task tells the interface program that it runs as soon as it starts: its
// first report has no speed (the row shows it as transferring), the bytes it
// has (none yet) and the file's size, and comes before its end, for a small
// file (which reports nothing else) as for a larger one (whose own reports
// wait for its bytes), in either direction.
TEST_F(ShuttledProcess, ATaskIsReportedRunningFromItsStart) {
  auto downs = RemoteFiles("dl-", 2, {3000, 9 * kMiB});
  auto ups = LocalFiles("up-", 1, {3000});
  // A slow server: every block comes late.
  ASSERT_TRUE(fs->Delay("/block/download", 1500, -1));
  ASSERT_TRUE(fs->Delay("/block/upload", 1500, -1));
  StartShuttled();
  HandOverAndStart();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0);
  ASSERT_TRUE(WaitDone(0, 2, seconds(120))) << RunLog().substr(0, 4000);
  ASSERT_TRUE(WaitDone(1, 1, seconds(120))) << RunLog().substr(0, 4000);

  // Each task's first word after its row was announced, in the order the
  // program heard them.
  std::map<std::pair<int, uint64_t>, Json::Value> first;
  std::map<std::pair<int, uint64_t>, uint64_t> size;
  for (auto& c : ui->Calls()) {
    if (c.func == "insert_tf_items" && c.data["type"].asInt() != 2)
      for (const auto& row : c.data["data"])
        size[{c.data["type"].asInt(), row["ID"].asUInt64()}] = row["FILE_SIZE"].asUInt64();
    if (c.func != "update_tf_item" && c.func != "complete_tf_item") continue;
    Json::Value said = c.data;
    said["func"] = c.func;
    first.emplace(std::pair{c.data["type"].asInt(), c.data["taskid"].asUInt64()}, said);
  }
  ASSERT_EQ(size.size(), 3u);
  for (const auto& [task, bytes] : size) {
    SCOPED_TRACE((task.first == 0 ? "download " : "upload ") + std::to_string(bytes));
    ASSERT_EQ(first.count(task), 1u);
    const Json::Value& said = first[task];
    EXPECT_EQ(said["func"].asString(), "update_tf_item");
    EXPECT_EQ(said["speed"].asDouble(), 0.0);
    EXPECT_EQ(said["now"].asDouble(), 0.0);
    EXPECT_EQ(said["total"].asDouble(), static_cast<double>(bytes));
    EXPECT_EQ(said["progressType"].asInt(), task.first == 0 ? 3 : 2);
  }
  ExpectDownloaded(downs);
  ExpectUploaded(ups);
}

// Pause, start and cancel of single tasks and of all tasks, with one thread
// and a queue of one per pool so that tasks wait.
TEST_F(ShuttledProcess, PauseStartAndCancelFollowTheCommands) {
  auto downs = RemoteFiles("dl-", 6, {17 * kMiB});
  // Slow blocks: every download lasts seconds and a pause finds blocks to skip.
  ASSERT_TRUE(fs->Delay("/block/download", 1000, -1));
  StartShuttled();
  HandOverAndStart();
  Json::Value tc;
  tc["upload"] = 1;
  tc["download"] = 1;
  EXPECT_EQ(Invoke("set_tf_thread_count", tc)["code"].asInt(), -1);
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  // Task 1 runs (its blocks are slow), 2 waits in the pool, 3 to 6 wait.
  ASSERT_TRUE(ui->WaitFor(
      [](auto& c) {
        for (auto& x : c)
          if (x.func == "update_tf_item") return true;
        return false;
      },
      seconds(30)));

  auto ids = [](std::initializer_list<int> v) {
    Json::Value list(Json::arrayValue);
    for (int id : v) {
      Json::Value o;
      o["taskid"] = id;
      list.append(o);
    }
    return list;
  };
  EXPECT_EQ(Invoke("pauseDownloadFiles", ids({4})),
            Json::Value(ledger_json::ParseLenient(R"({"code":0,"data":null})")));
  EXPECT_EQ(Invoke("cancelDownloadFiles", ids({5}))["code"].asInt(), 0);
  EXPECT_EQ(Invoke("pauseDownloadFiles", ids({1}))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return Reported(0)[4] == 4 && Reported(0)[5] == 6; }, seconds(20)));
  // The running task stops and reports its pause when its engine has ended.
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return AsSet(ui->Completed(0, 4)).count(1); }, seconds(30)));
  // Paused and cancelled rows are what the task database holds as well.
  Json::Value rows = Db("getFromDownloadFile", R"({"id":0,"count":50})");
  std::map<uint64_t, int> stored;
  for (auto& r : rows["data"]) stored[r["ID"].asUInt64()] = r["STATUS"].asInt();
  EXPECT_EQ(stored.count(5), 0u);
  EXPECT_EQ(stored[4], 4);
  EXPECT_EQ(stored[1], 4);

  // Start takes both paused tasks back; everything but the cancelled one ends.
  EXPECT_EQ(Invoke("startDownloadFiles", ids({1, 4}))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        return AsSet(ui->Completed(0, 3)) == std::set<uint64_t>{1, 2, 3, 4, 6};
      },
      seconds(120)));
  std::vector<File> kept = {downs[0], downs[1], downs[2], downs[3], downs[5]};
  ExpectDownloaded(kept);
  EXPECT_FALSE(testsupport::FileExists(downloadDir + "/" + downs[4].name));

  // All: three more, paused all (waiting ones reported), started all, then
  // cancelled all: nothing is left in the task table, no file stays behind.
  auto more = RemoteFiles("more-", 3, {17 * kMiB});
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows(more))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Calls("update_tf_item").size() > 0; }, seconds(10)));
  ui->Clear();
  EXPECT_EQ(Invoke("pauseAllDownloadFiles")["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return !ui->Calls("complete_tf_items").empty(); }, seconds(20)));
  EXPECT_EQ(Invoke("startAllDownloadFiles")["code"].asInt(), 0);
  EXPECT_EQ(Invoke("cancelAllDownloadFiles")["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        auto r = Reported(0);
        std::set<uint64_t> ended;
        for (auto& [id, s] : r)
          if (s == 6) ended.insert(id);
        for (auto id : ui->Completed(0, 6)) ended.insert(id);
        for (auto id : ui->Completed(0, 3)) ended.insert(id);
        return ended.size() >= 3;
      },
      seconds(60)));
  ASSERT_TRUE(
      ui->WaitFor([&](auto&) { return Db("getDownloadTaskCount")["data"]["count"].asInt() == 0; }, seconds(20)));
  for (auto& f : more)
    if (!testsupport::FileExists(downloadDir + "/" + f.name)) {
      EXPECT_TRUE(PartialFilesOf(f.name).empty()) << f.name;
    }
}

// The downloads of the service share one bound of received blocks (20
// blocks' buffers): five downloads whose block 0 the service holds up fill
// it (each its block 0 and the three blocks that wait behind it in memory).
// A sixth download then asks for no block, and its pause ends it at once
// although no buffer came back.
TEST_F(ShuttledProcess, ADownloadWaitingForMemoryEndsAtOnceWhenPaused) {
  auto downs = RemoteFiles("mem-", 6, {6 * 4 * kMiB});
  ASSERT_TRUE(fs->Delay("/block/download#0", 120000, 5));
  StartShuttled();
  HandOverAndStart();
  Json::Value tc;
  tc["upload"] = 6;
  tc["download"] = 6;
  Invoke("set_tf_thread_count", tc);
  const auto asked = [&] {
    int64_t n = 0;
    for (int i = 0; i < 6; ++i) n += fs->Counter("/block/download#" + std::to_string(i));
    return n;
  };
  const std::vector<File> five(downs.begin(), downs.begin() + 5);
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows(five))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return asked() >= 20; }, seconds(60))) << asked() << " blocks asked";
  const int64_t listed = fs->Counter("/v3/cairn/file/download/prepare");
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows({downs[5]}))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return fs->Counter("/v3/cairn/file/download/prepare") > listed; }, seconds(60)));
  Json::Value sixth(Json::arrayValue);
  sixth.append(Json::Value(Json::objectValue))["taskid"] = 6;
  EXPECT_EQ(Invoke("pauseDownloadFiles", sixth)["code"].asInt(), 0);
  // The held blocks answer after two minutes: only the pause ends it sooner.
  EXPECT_TRUE(ui->WaitFor([&](auto&) { return AsSet(ui->Completed(0, 4)).count(6) > 0; }, seconds(60)))
      << "the paused download still waits for memory";
  EXPECT_EQ(asked(), 20) << "blocks asked with the bound taken";
  EXPECT_EQ(Invoke("cancelAllDownloadFiles")["code"].asInt(), 0);
  ASSERT_TRUE(
      ui->WaitFor([&](auto&) { return Db("getDownloadTaskCount")["data"]["count"].asInt() == 0; }, seconds(60)));
}

// SIGKILL half-way: a new Shuttled completes what was left, nothing is lost
// or doubled on disk, on the stand-in or in the completed table; a task that
// was paused before the kill is still paused after it.
// The ends of tasks are stored before they are reported: Shuttled killed
// while it tells the interface program of an end leaves the task database
// holding every end it had reported, and the next start announces those rows
// as they were reported.
TEST_F(ShuttledProcess, EndsReportedBeforeAKillAreStored) {
  // Downloads of items the service does not have: each fails at once with
  // the service's code, many one after another.
  constexpr int kRows = 12;
  constexpr size_t kKillAt = 4;
  Json::Value rows(Json::arrayValue);
  for (int i = 0; i < kRows; ++i) {
    Json::Value r;
    r["XID"] = Json::UInt64(9900000 + i);
    r["VERSION"] = 1;
    r["FILE_SIZE"] = 1000;
    r["NAME"] = "gone-" + std::to_string(i) + ".bin";
    r["PATH"] = downloadDir;
    r["P_XID"] = Json::UInt64(home_);
    r["SPACE_TYPE"] = 0;
    r["STATUS"] = 0;
    rows.append(r);
  }
  StartShuttled();
  const pid_t victim = shuttled->pid();
  std::mutex lock;
  std::vector<Json::Value> reported;
  // The kill comes while the report of an end is being answered.
  ui->OnCall([&](const Json::Value& call) {
    if (call["func"].asString() != "complete_tf_item") return;
    std::lock_guard<std::mutex> g(lock);
    reported.push_back(call["data"]);
    if (reported.size() == kKillAt) ::kill(victim, SIGKILL);
  });
  HandOverAndStart();
  EXPECT_EQ(Invoke("downloadFiles", rows)["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        std::lock_guard<std::mutex> g(lock);
        return reported.size() >= kKillAt;
      },
      seconds(60)));
  EXPECT_EQ(shuttled->Wait(seconds(10)), -1);  // killed
  ui->OnCall(nullptr);
  KillShuttled();
  std::map<uint64_t, Json::Value> ends;
  {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& r : reported) ends[r["taskid"].asUInt64()] = r;
  }
  ASSERT_FALSE(ends.empty());
  for (const auto& [id, end] : ends) ASSERT_EQ(end["status"].asInt(), 5) << end.toStyledString();

  // Each reported end is in the task database.
  const Json::Value stored = Db("getFromDownloadFile", R"({"id":0,"count":50})");
  ASSERT_EQ(stored["data"].size(), static_cast<unsigned>(kRows));
  for (const auto& row : stored["data"]) {
    auto end = ends.find(row["ID"].asUInt64());
    if (end == ends.end()) continue;
    SCOPED_TRACE(row["ID"].asUInt64());
    EXPECT_EQ(row["STATUS"].asInt(), end->second["status"].asInt());
    EXPECT_EQ(row["ERROR_CODE"].asInt(), end->second["code"].asInt());
  }

  // The next start announces them as they were reported.
  ui->Clear();
  StartShuttled();
  HandOverAndStart();
  std::map<uint64_t, Json::Value> announced;
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        for (auto& c : ui->Calls("insert_tf_items"))
          if (c.data["type"].asInt() == 0)
            for (const auto& row : c.data["data"]) announced[row["ID"].asUInt64()] = row;
        return announced.size() == static_cast<size_t>(kRows);
      },
      seconds(30)));
  for (const auto& [id, end] : ends) {
    SCOPED_TRACE(id);
    EXPECT_EQ(announced[id]["STATUS"].asInt(), end["status"].asInt());
    EXPECT_EQ(announced[id]["ERROR_CODE"].asInt(), end["code"].asInt());
  }
}

TEST_F(ShuttledProcess, KilledHalfWayTheNextStartCompletesTheRest) {
  auto downs = RemoteFiles("dl-", 10, {5 * kMiB, 300000});
  auto ups = LocalFiles("up-", 10, {5 * kMiB, 300000});
  ASSERT_TRUE(fs->Delay("/block/download", 300, -1));
  ASSERT_TRUE(fs->Delay("/block/upload", 300, -1));
  StartShuttled();
  HandOverAndStart();
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  EXPECT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0);
  // Once the rows are loaded, the last download is paused while it waits.
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        for (auto& c : ui->Calls("insert_tf_items"))
          if (c.data["type"].asInt() == 0 && c.data["data"].size() == 10) return true;
        return false;
      },
      seconds(20)));
  Json::Value last(Json::arrayValue);
  last.append(Json::Value(Json::objectValue));
  last[0]["taskid"] = 10;
  EXPECT_EQ(Invoke("pauseDownloadFiles", last)["code"].asInt(), 0);
  // Waiting or already handed to the pool, it is reported paused either way.
  ASSERT_TRUE(
      ui->WaitFor([&](auto&) { return Reported(0)[10] == 4 || AsSet(ui->Completed(0, 4)).count(10); }, seconds(30)));
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) { return AsSet(ui->Completed(0, 3)).size() >= 2 && AsSet(ui->Completed(1, 3)).size() >= 2; },
      seconds(120)));
  KillShuttled();
  auto before = AsSet(ui->Completed(0, 3));
  ASSERT_LT(before.size(), 9u) << "the kill came too late to matter";

  ui->Clear();
  StartShuttled();
  HandOverAndStart();
  // Done when only the paused download is left in the task tables. (The
  // reports cannot tell: a kill right after a task's row moved to the
  // completed table, before its report went out, leaves a task that is done
  // and never reported.)
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        return Db("getDownloadTaskCount")["data"]["count"].asInt() == 1 &&
               Db("getUploadTaskCount")["data"]["count"].asInt() == 0;
      },
      seconds(240)))
      << RunLog().substr(0, 3000);
  // The paused task was loaded paused and did not run.
  EXPECT_EQ(AsSet(ui->Completed(0, 3)).count(10), 0u);
  Json::Value rows = Db("getFromDownloadFile", R"({"id":0,"count":50})");
  ASSERT_EQ(rows["data"].size(), 1u);
  EXPECT_EQ(rows["data"][0]["ID"].asUInt64(), 10u);
  EXPECT_EQ(rows["data"][0]["STATUS"].asInt(), 4);
  // Started, it completes too.
  EXPECT_EQ(Invoke("startDownloadFiles", last)["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return AsSet(ui->Completed(0, 3)).count(10) == 1; }, seconds(120)));

  ExpectDownloaded(downs);
  ExpectUploaded(ups);
  Json::Value done = Db("getFromCompleteFile", R"({"taskid":100000000,"count":200})");
  std::multiset<std::string> names;
  for (auto& r : done["data"]) names.insert(std::to_string(r["CTASK_TYPE"].asInt()) + r["NAME"].asString());
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a row completed twice";
}

}  // namespace

namespace {

// Started before the task database serves (the supervisor starts the two side
// by side): downloads queued in the task table before the start run once the
// database serves, with no further command to load them.
TEST_F(ShuttledProcess, QueuedDownloadsRunWhenTheTaskDatabaseServesAfterTheStart) {
  auto downs = RemoteFiles("dl-", 3, {300000, 1});
  ASSERT_EQ(Db("insertToDownloadFile", ledger_json::WriteCompact(DownloadRows(downs)))["code"].asInt(), 0);
  ledgerd->CloseStdin();
  ASSERT_EQ(ledgerd->Wait(seconds(10)), 0);
  ledgerd.reset();

  StartShuttled();
  std::thread start([this] { HandOverAndStart(); });
  std::this_thread::sleep_for(milliseconds(1500));  // the start finds no task database
  StartLedgerd();
  start.join();
  ASSERT_TRUE(WaitDone(0, 3, seconds(60))) << RunLog().substr(0, 6000);
  ExpectDownloaded(downs);
  EXPECT_EQ(Db("getDownloadTaskCount")["data"]["count"].asInt(), 0);
}

}  // namespace

namespace {

// Paused half-way and started again, a download and an upload go on from
// what they had (the blocks on disk, the blocks the server holds), and the
// speed they report is what moves over the network from then on: never the
// bytes they found, so it stays near the speed before the pause.
TEST_F(ShuttledProcess, TheSpeedAfterAResumeCountsOnlyTheBytesMovedSinceThen) {
  constexpr size_t kSize = 20 * 4 * kMiB;
  auto downs = RemoteFiles("dl-", 1, {kSize});
  auto ups = LocalFiles("up-", 1, {kSize});
  // Slow blocks: a few per second, whatever the machine.
  ASSERT_TRUE(fs->Delay("/block/download", 2000, -1));
  ASSERT_TRUE(fs->Delay("/block/upload", 2000, -1));
  StartShuttled();
  HandOverAndStart();
  struct Case {
    const char* what;
    int type;  // the service's: 0 download, 1 upload
    std::function<void()> add;
    const char *pause, *start;
  };
  const std::vector<Case> cases = {
      {"download", 0, [&] { ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0); },
       "pauseDownloadFiles", "startDownloadFiles"},
      {"upload", 1, [&] { ASSERT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0); }, "pauseUploadFiles",
       "startUploadFiles"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui->Clear();
    c.add();
    // The progress of this kind: (now, speed) in order.
    auto progress = [&] {
      std::vector<std::pair<double, double>> out;
      for (auto& p : ui->Calls("update_tf_item"))
        if (p.data["type"].asInt() == c.type && p.data["progressType"].asInt() != 1)
          out.emplace_back(p.data["now"].asDouble(), p.data["speed"].asDouble());
      return out;
    };
    // Well over half of it moved before the pause.
    ASSERT_TRUE(ui->WaitFor(
        [&](auto&) {
          auto p = progress();
          return !p.empty() && p.back().first >= 0.6 * kSize;
        },
        seconds(120)))
        << RunLog().substr(0, 4000);
    std::vector<double> before;
    for (auto& [now, speed] : progress())
      if (speed > 0) before.push_back(speed);
    std::sort(before.begin(), before.end());
    const double usual = before[before.size() / 2];
    const uint64_t id = ui->Calls("insert_tf_items")[0].data["data"][0]["ID"].asUInt64();
    Json::Value one(Json::arrayValue);
    one.append(Json::Value(Json::objectValue));
    one[0]["taskid"] = Json::UInt64(id);
    ASSERT_EQ(Invoke(c.pause, one)["code"].asInt(), 0);
    ASSERT_TRUE(ui->WaitFor([&](auto&) { return AsSet(ui->Completed(c.type, 4)).count(id) == 1; }, seconds(60)));

    ui->Clear();
    ASSERT_EQ(Invoke(c.start, one)["code"].asInt(), 0);
    ASSERT_TRUE(WaitDone(c.type, 1, seconds(120))) << RunLog().substr(0, 4000);
    auto after = progress();
    ASSERT_FALSE(after.empty()) << "no progress after the start";
    EXPECT_GE(after.front().first, 0.5 * kSize) << "the resume started over";
    for (auto& [now, speed] : after)
      EXPECT_LE(speed, 3 * usual) << "at " << now << " of " << kSize << " the speed was " << speed
                                  << " bytes/s, against " << usual << " before the pause";
  }
  ExpectDownloaded(downs);
  ExpectUploaded(ups);
}

}  // namespace
