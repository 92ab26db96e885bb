// Shuttled as a process between the stand-in, Ledgerd and a listener: a
// transfer whose answer is cut off on the way (a short body, an empty reply,
// a reset) or answered by a gateway's 502, 503 or 504 page fails on the
// network and is tried again by the service until it is done, byte for byte
// and once; a failure that lasts is tried ten times with
// doubling waits, capped, and then stays failed. The waits are shortened
// (one second of a wait lasts a millisecond) and reported in seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "BusyGateway.h"
#include "ProcessFixture.h"
#include "TransferControl/TransferMgr.h"
#include "TransferLine.h"
#include "http/ErrorNo.h"

using namespace shuttledtest;

namespace {

constexpr char kPrepare[] = "/v3/cairn/file/download/prepare";
constexpr char kCreate[] = "/v3/cairn/file/upload/create";
constexpr char kCommit[] = "/v3/cairn/file/upload/commit";
constexpr char kTinyCreate[] = "/v1/cairn/file/tiny/upload/create";
constexpr char kTinyCommit[] = "/v1/cairn/file/tiny/upload/commit";
// libcurl sends a request once more on a new connection when a kept one
// ends before any byte of the answer; the engines try a block four times
// themselves before the task fails. So many faults fail a task's first run.
constexpr int kCallFaults = 2;
constexpr int kBlockFaults = kCallFaults * 4;

// Waits of their real length: a retry would take seconds to come.
class ShuttledEnds : public ShuttledProcess {
 protected:
  // The ends reported for task `id` of `type`, in order.
  std::vector<Json::Value> EndsOf(int type, uint64_t id) {
    std::vector<Json::Value> out;
    for (auto& c : ui->Calls("complete_tf_item"))
      if (c.data["type"].asInt() == type && c.data["taskid"].asUInt64() == id) out.push_back(c.data);
    for (auto& e : ui->Ends())
      if (e["type"].asInt() == type && e["taskid"].asUInt64() == id && e["status"].asInt() == 3 &&
          (out.empty() || out.back()["status"].asInt() != 3))
        out.push_back(e);
    return out;
  }
  bool DoneOnce(int type, uint64_t id) {
    auto done = ui->Completed(type, 3);
    return std::count(done.begin(), done.end(), id) >= 1;
  }
  static std::string Text(const std::vector<Json::Value>& ends) {
    std::string out;
    for (auto& e : ends) out += ledger_json::WriteCompact(e) + "\n";
    return out;
  }
};

class ShuttledRetries : public ShuttledEnds {
 protected:
  void SetUp() override {
    ::setenv("CORVANTA_SHUTTLED_RETRY_SECOND_MS", "1", 1);
    ShuttledEnds::SetUp();
  }
  void TearDown() override {
    ShuttledEnds::TearDown();
    ::unsetenv("CORVANTA_SHUTTLED_RETRY_SECOND_MS");
  }
};

// Each answer cut off on the way, for the download's prepare and its blocks
// and for the upload's create, block and commit (a commit whose answer was
// lost had been stored: its retry adds no second item or version): the task
// fails with the network's code and a wait, is tried again and completes
// with the right bytes.
TEST_F(ShuttledRetries, CutAnswersAreTriedAgainAndEndDoneByteForByte) {
  struct Case {
    const char* name;
    int type;  // 0 download, 1 upload
    size_t size;
    std::function<bool()> fault;
  };
  const size_t big = 3 * 4 * kMiB - 11;  // three blocks
  const std::vector<Case> cases = {
      {"prepare cut short", 0, big, [&] { return fs->CutAfter(kPrepare, 20); }},
      {"prepare empty reply", 0, big, [&] { return fs->Drop(kPrepare, false, kCallFaults); }},
      {"prepare reset", 0, big, [&] { return fs->Drop(kPrepare, true, kCallFaults); }},
      {"block cut short", 0, big, [&] { return fs->CutAfter("/block/download#1", 1000, kBlockFaults); }},
      {"block empty reply", 0, big, [&] { return fs->Drop("/block/download#1", false, kBlockFaults); }},
      {"block reset", 0, big, [&] { return fs->Drop("/block/download#1", true, kBlockFaults); }},
      {"create cut short", 1, big, [&] { return fs->CutAfter(kCreate, 10); }},
      {"block PUT reset", 1, big, [&] { return fs->Drop("/block/upload#1", true, kBlockFaults); }},
      // Lost once: libcurl sends the commit again on a new connection, and
      // the service, which stored the first, knows the upload no more.
      {"commit answer lost", 1, big, [&] { return fs->Drop(kCommit, false); }},
      {"commit answer reset", 1, big, [&] { return fs->Drop(kCommit, true, kCallFaults); }},
      {"commit answer cut short", 1, big, [&] { return fs->CutAfter(kCommit, 10); }},
      {"one-block create reset", 1, 3000, [&] { return fs->Drop(kTinyCreate, true, kCallFaults); }},
      {"one-block commit answer lost", 1, 3000, [&] { return fs->Drop(kTinyCommit, false); }},
      {"one-block commit answer cut short", 1, 3000, [&] { return fs->CutAfter(kTinyCommit, 10); }},
  };
  StartShuttled();
  HandOverAndStart();
  uint64_t ids[2] = {0, 0};
  std::vector<File> downs, ups;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs->ResetHooks());
    // Bytes of their own for each case: content the service holds already
    // would need no block sent.
    const uint64_t id = ++ids[c.type];
    File f;
    f.name = (c.type == 0 ? "cut-" : "up-") + std::to_string(id) + ".bin";
    f.bytes = testsupport::Bytes(c.size, static_cast<uint32_t>(7000 + 100 * c.type + id));
    if (c.type == 0)
      f.remote = Import(f.name, f.bytes);
    else
      testsupport::WriteAll(uploadDir + "/" + f.name, f.bytes);
    ASSERT_TRUE(c.fault());
    // One at a time, so that the rule meets this task's request.
    if (c.type == 0)
      ASSERT_EQ(Invoke("downloadFiles", DownloadRows({f}))["code"].asInt(), 0);
    else
      ASSERT_EQ(Invoke("uploadFiles", UploadRows({f}))["code"].asInt(), 0);
    ASSERT_TRUE(ui->WaitFor([&](auto&) { return DoneOnce(c.type, id); }, seconds(60)))
        << Text(EndsOf(c.type, id)) << RunLog().substr(RunLog().size() > 12000 ? RunLog().size() - 12000 : 0);
    const auto ends = EndsOf(c.type, id);
    ASSERT_GE(ends.size(), 2u) << "done without the fault\n" << Text(ends);
    // The cut answer: a network failure with a wait, never a malformed answer.
    EXPECT_EQ(ends[0]["status"].asInt(), 5) << Text(ends);
    EXPECT_EQ(ends[0]["code"].asInt(), Err_Http_No_return) << Text(ends);
    EXPECT_EQ(ends[0]["retry_in"].asInt(), TransferMgr::kFirstRetrySeconds) << Text(ends);
    EXPECT_EQ(ends.back()["status"].asInt(), 3) << Text(ends);
    (c.type == 0 ? downs : ups).push_back(f);
  }
  ExpectDownloaded(downs);
  // Each upload is there once, with its bytes, as one version.
  auto items = RootItems();
  for (const File& f : ups) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(items.count(f.name));
    EXPECT_FALSE(items.count(f.name + "#dup"));
    EXPECT_EQ(items[f.name]["sha1"].asString(), Sha1Hex(f.bytes));
    EXPECT_EQ(items[f.name]["xsize"].asUInt64(), f.bytes.size());
    EXPECT_EQ(items[f.name]["file_version"].asInt(), 1);
  }
  EXPECT_EQ(Db("getDownloadTaskCount")["data"]["count"].asInt(), 0);
  EXPECT_EQ(Db("getUploadTaskCount")["data"]["count"].asInt(), 0);
}

// A 502, 503 or 504 with a gateway's HTML page (or any other body) is the
// server saying "not now": for the download's prepare and its blocks and the
// upload's create, block and commit, the task fails as on the network, with a
// wait, is tried again while the pages last and completes byte for byte.
TEST_F(ShuttledRetries, GatewayPagesAreWaitedOutAndEndDoneByteForByte) {
  struct Case {
    const char* name;
    int type;  // 0 download, 1 upload
    const char* path;
    int status;
    int times;
  };
  const char* kPage = "<html><head><title>Bad Gateway</title></head><body>nginx</body></html>";
  // Pages for three runs of a call (two for a block, which the engine tries
  // four times within one run): the reported waits add up to 15 s and more.
  const std::vector<Case> cases = {
      {"prepare 502", 0, kPrepare, 502, 3}, {"prepare 503", 0, kPrepare, 503, 3},
      {"prepare 504", 0, kPrepare, 504, 3}, {"block 503", 0, "/block/download#1", 503, 2 * 4},
      {"create 502", 1, kCreate, 502, 3},   {"block PUT 504", 1, "/block/upload#1", 504, 2 * 4},
      {"commit 503", 1, kCommit, 503, 3},   {"one-block create 504", 1, kTinyCreate, 504, 3},
  };
  const size_t big = 3 * 4 * kMiB - 11;
  StartShuttled();
  HandOverAndStart();
  uint64_t ids[2] = {0, 0};
  std::vector<File> downs, ups;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs->ResetHooks());
    const uint64_t id = ++ids[c.type];
    File f;
    f.name = (c.type == 0 ? "gw-" : "gwup-") + std::to_string(id) + ".bin";
    const size_t size = c.path == std::string(kTinyCreate) ? 3000 : big;
    f.bytes = testsupport::Bytes(size, static_cast<uint32_t>(9100 + 100 * c.type + id));
    if (c.type == 0)
      f.remote = Import(f.name, f.bytes);
    else
      testsupport::WriteAll(uploadDir + "/" + f.name, f.bytes);
    ASSERT_TRUE(fs->ForceStatusBody(c.path, c.status, kPage, c.times));
    if (c.type == 0)
      ASSERT_EQ(Invoke("downloadFiles", DownloadRows({f}))["code"].asInt(), 0);
    else
      ASSERT_EQ(Invoke("uploadFiles", UploadRows({f}))["code"].asInt(), 0);
    // Done, or failed for good.
    ASSERT_TRUE(ui->WaitFor(
        [&](auto&) {
          const auto ends = EndsOf(c.type, id);
          return DoneOnce(c.type, id) || (!ends.empty() && !ends.back().isMember("retry_in"));
        },
        seconds(60)))
        << Text(EndsOf(c.type, id));
    const auto ends = EndsOf(c.type, id);
    ASSERT_GE(ends.size(), 2u) << "one end only\n" << Text(ends);
    for (size_t i = 0; i + 1 < ends.size(); ++i) {
      EXPECT_EQ(ends[i]["status"].asInt(), 5) << Text(ends);
      EXPECT_EQ(ends[i]["code"].asInt(), Err_Curl_ReturnDataErr) << Text(ends);
      EXPECT_EQ(ends[i]["retry_in"].asInt(), TransferMgr::RetryWaitSeconds(static_cast<int>(i))) << Text(ends);
    }
    EXPECT_EQ(ends.back()["status"].asInt(), 3) << Text(ends);
    (c.type == 0 ? downs : ups).push_back(f);
  }
  ExpectDownloaded(downs);
  auto items = RootItems();
  for (const File& f : ups) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(items.count(f.name));
    EXPECT_EQ(items[f.name]["sha1"].asString(), Sha1Hex(f.bytes));
    EXPECT_EQ(items[f.name]["xsize"].asUInt64(), f.bytes.size());
    EXPECT_EQ(items[f.name]["file_version"].asInt(), 1);
  }
}

// An answer that arrived whole and cannot be read is no network failure: it
// fails the task with 13 and no retry comes.
TEST_F(ShuttledRetries, AWholeAnswerThatDoesNotParseIsNotTriedAgain) {
  auto downs = RemoteFiles("bad-", 1, {3 * 4 * kMiB - 11});
  ASSERT_TRUE(fs->ForceStatusBody(kPrepare, 200, R"({"code":0,"data":{"bundle":)", 1));
  StartShuttled();
  HandOverAndStart();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return !EndsOf(0, 1).empty(); }, seconds(30)));
  std::this_thread::sleep_for(milliseconds(500));  // 100 retries' worth of shortened waits
  const auto ends = EndsOf(0, 1);
  ASSERT_EQ(ends.size(), 1u) << Text(ends);
  EXPECT_EQ(ends[0]["status"].asInt(), 5);
  EXPECT_EQ(ends[0]["code"].asInt(), Err_Server_Unknown);
  EXPECT_FALSE(ends[0].isMember("retry_in")) << Text(ends);
}

// A network failure that lasts: ten retries after waits of 5, 10, 20 ... s,
// doubling up to 300 s and staying there, each announced with the failure;
// then the eleventh failure is the one the user sees (no wait, the row
// failed with the network's code) and nothing is tried any more.
TEST_F(ShuttledRetries, ALastingFailureIsTriedTenTimesWithCappedWaitsThenStays) {
  auto downs = RemoteFiles("gone-", 1, {3 * 4 * kMiB - 11});
  ASSERT_TRUE(fs->Drop(kPrepare, true, -1));
  StartShuttled();
  HandOverAndStart();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  // The waits take 1.5 s in all at a millisecond per second.
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        auto ends = EndsOf(0, 1);
        return !ends.empty() && !ends.back().isMember("retry_in");
      },
      seconds(60)))
      << Text(EndsOf(0, 1));
  std::this_thread::sleep_for(milliseconds(1500));  // room for a retry too many
  const auto ends = EndsOf(0, 1);
  const std::vector<int> waits = {5, 10, 20, 40, 80, 160, 300, 300, 300, 300};
  ASSERT_EQ(ends.size(), waits.size() + 1) << Text(ends);
  for (size_t i = 0; i < ends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ends[i]["status"].asInt(), 5);
    EXPECT_EQ(ends[i]["code"].asInt(), Err_Http_No_return);
    if (i < waits.size()) {
      EXPECT_EQ(ends[i]["retry_in"].asInt(), waits[i]) << Text(ends);
    }
  }
  EXPECT_FALSE(ends.back().isMember("retry_in"));
  Json::Value rows = Db("getFromDownloadFile", R"({"id":0,"count":5})");
  ASSERT_EQ(rows["data"].size(), 1u);
  EXPECT_EQ(rows["data"][0]["STATUS"].asInt(), 5);
  EXPECT_EQ(rows["data"][0]["ERROR_CODE"].asInt(), Err_Http_No_return);
  EXPECT_FALSE(testsupport::FileExists(downloadDir + "/" + downs[0].name));
}

// A block answer that is not the block (a captive portal's page in its
// place, served with 200) fails the row with 9000 and a wait, like a network
// failure: fetched again, it completes byte for byte, for both engines. A
// block that is bad every time is fetched again three times after the
// network failures' waits, then the row stays failed with 9000. A whole file
// that is not the item's (its record names another digest) fails at once.
TEST_F(ShuttledRetries, ABadBlockAnswerIsFetchedAgainAFewTimes) {
  const char* kPortal = "<html><head><title>Sign in to the network</title></head><body>Welcome</body></html>";
  struct Case {
    const char* name;
    size_t size;
    const char* block;       // the block answered by the portal; empty: the record lies instead
    int times;               // how many of its answers (-1: all)
    std::vector<int> waits;  // the retries announced before the last end
    bool done;
  };
  const size_t big = 5 * 4 * kMiB - 7;
  const std::vector<Case> cases = {
      {"one bad block among five", big, "/block/download#2", 1, {5}, true},
      {"the one block of a small file", 3000, "/block/download#0", 1, {5}, true},
      {"a block bad every time", big, "/block/download#1", -1, {5, 10, 20}, false},
      {"a file that is not the item's", big, "", 1, {}, false},
  };
  StartShuttled();
  HandOverAndStart();
  uint64_t id = 0;
  std::vector<File> downs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs->ResetHooks());
    ++id;
    File f;
    f.name = "portal-" + std::to_string(id) + ".bin";
    f.bytes = testsupport::Bytes(c.size, static_cast<uint32_t>(8100 + id));
    f.remote = Import(f.name, f.bytes);
    if (*c.block) {
      ASSERT_TRUE(fs->ForceStatusBody(c.block, 200, kPortal, c.times));
    } else {
      Json::Value lie;
      lie["set"]["sha1"] = testsupport::Sha1Hex("another content");
      ASSERT_TRUE(fs->Rewrite("/v1/cairn/info", lie));
    }
    ASSERT_EQ(Invoke("downloadFiles", DownloadRows({f}))["code"].asInt(), 0);
    ASSERT_TRUE(ui->WaitFor(
        [&](auto&) {
          auto ends = EndsOf(0, id);
          return DoneOnce(0, id) || (!ends.empty() && !ends.back().isMember("retry_in"));
        },
        seconds(60)))
        << Text(EndsOf(0, id));
    std::this_thread::sleep_for(milliseconds(300));  // room for a retry too many
    const auto ends = EndsOf(0, id);
    ASSERT_EQ(ends.size(), c.waits.size() + 1) << Text(ends);
    for (size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_EQ(ends[i]["status"].asInt(), 5) << Text(ends);
      EXPECT_EQ(ends[i]["code"].asInt(), Err_DATA_BAD_INOPERABLE) << Text(ends);
      EXPECT_EQ(ends[i]["retry_in"].asInt(), c.waits[i]) << Text(ends);
    }
    if (c.done) {
      EXPECT_EQ(ends.back()["status"].asInt(), 3) << Text(ends);
      downs.push_back(f);
    } else {
      EXPECT_EQ(ends.back()["status"].asInt(), 5) << Text(ends);
      EXPECT_EQ(ends.back()["code"].asInt(), Err_DATA_BAD_INOPERABLE) << Text(ends);
      EXPECT_FALSE(ends.back().isMember("retry_in")) << Text(ends);
      EXPECT_FALSE(testsupport::FileExists(downloadDir + "/" + f.name));
    }
    if (*c.block) {
      EXPECT_EQ(fs->Counter(c.block), static_cast<int64_t>(c.waits.size() + 1)) << "the bad block fetched once a run";
    }
  }
  ExpectDownloaded(downs);
}

// A status that refuses the request itself (a body too large, forbidden, not
// found, as a gateway in front of the service answers them with its own
// page) on a block's GET or PUT ends the row at once: failed with 3, no wait
// and no retry, the block asked for once, the status with the end and in
// the run log's failure line. A gateway's "not now" (503, 504) and a
// request time-out or rate limit (408, 429) are still waited out, a 504
// worded as a time-out.
TEST_F(ShuttledEnds, ARefusedBlockEndsTheRowAtOnceWithItsStatus) {
  struct Case {
    const char* name;
    int type;  // 0 download, 1 upload
    size_t size;
    const char* path;
    int status;
    bool retried;
    const char* words;  // what the failure line says besides the status
  };
  const size_t big = 3 * 4 * kMiB - 11;  // three blocks
  const char* kRefused = "服务器拒绝了该请求，不再重试";
  const std::vector<Case> cases = {
      {"GET 413", 0, big, "/block/download#1", 413, false, kRefused},
      {"GET 403", 0, big, "/block/download#1", 403, false, kRefused},
      {"GET 404", 0, big, "/block/download#1", 404, false, kRefused},
      {"one-block GET 404", 0, 3000, "/block/download#0", 404, false, kRefused},
      {"PUT 413", 1, big, "/block/upload#1", 413, false, kRefused},
      {"PUT 403", 1, big, "/block/upload#1", 403, false, kRefused},
      {"PUT 404", 1, big, "/block/upload#1", 404, false, kRefused},
      {"one-block PUT 413", 1, 3000, "/block/upload#0", 413, false, kRefused},
      {"GET 503", 0, big, "/block/download#1", 503, true, "服务器要求稍后再试"},
      {"PUT 504", 1, big, "/block/upload#1", 504, true, "网关超时"},
      {"GET 429", 0, big, "/block/download#1", 429, true, "服务器要求稍后再试"},
      {"PUT 408", 1, big, "/block/upload#1", 408, true, ""},
  };
  const char* kPage = "<html><head><title>Refused</title></head><body><center>nginx</center></body></html>";
  StartShuttled();
  HandOverAndStart();
  uint64_t ids[2] = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs->ResetHooks());
    const uint64_t id = ++ids[c.type];
    const File f = FileFor(c.type, std::string(c.type == 0 ? "refused-" : "refusedup-") + std::to_string(id) + ".bin",
                           c.size, static_cast<uint32_t>(9700 + 100 * c.type + id));
    ASSERT_TRUE(fs->ForceStatusBody(c.path, c.status, kPage, -1));
    ASSERT_EQ(Queue(c.type, f), 0);
    ASSERT_TRUE(ui->WaitFor([&](auto&) { return !EndsOf(c.type, id).empty(); }, seconds(60))) << RunLog();
    const Json::Value end = EndsOf(c.type, id)[0];
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), Err_Curl_ReturnDataErr) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["http_status"].asInt(), c.status) << ledger_json::WriteCompact(end);
    if (c.retried) {
      EXPECT_EQ(end["retry_in"].asInt(), TransferMgr::kFirstRetrySeconds) << ledger_json::WriteCompact(end);
    } else {
      EXPECT_FALSE(end.isMember("retry_in")) << ledger_json::WriteCompact(end);
      EXPECT_EQ(fs->Counter(c.path), 1) << "a refused block sent again";
    }
    // The run log's failure line names the status.
    const std::string log = RunLog();
    const std::string failed = (c.type == 0 ? "下载文件失败：" : "上传文件失败：");
    std::string line;
    for (size_t at = log.find(failed); at != std::string::npos && line.empty(); at = log.find(failed, at + 1)) {
      const size_t to = log.find('\n', at);
      const std::string candidate = log.substr(at, to == std::string::npos ? std::string::npos : to - at);
      if (candidate.find(f.name) != std::string::npos) line = candidate;
    }
    EXPECT_NE(line.find("code = 3 "), std::string::npos) << line;
    EXPECT_NE(line.find("HTTP " + std::to_string(c.status) + (*c.words ? "：" : "")), std::string::npos) << line;
    EXPECT_NE(line.find(c.words), std::string::npos) << line;
    // A retry still due must not meet the next case's rule.
    Json::Value listed(Json::arrayValue);
    listed.append(Json::Value(Json::objectValue))["taskid"] = Json::UInt64(id);
    ASSERT_EQ(Invoke(c.type == 0 ? "cancelDownloadFiles" : "cancelUploadFiles", listed)["code"].asInt(), 0);
  }
}

// A folder upload whose one file the server refuses (a body too large on
// its block PUT) ends that file's row at once: failed with the status, no
// wait, and the block sent once; the folder task's own attempts do not send
// the refused file again. Its failure line names the status.
TEST_F(ShuttledEnds, AFolderUploadsRefusedFileEndsAtOnceSentOnce) {
  const std::string root = uploadDir + "/refused-folder";
  const std::string file = root + "/inside.bin";
  std::filesystem::create_directories(root);
  testsupport::WriteAll(file, testsupport::Bytes(3000, 9950));
  const char* kBlock = "/block/upload#0";
  ASSERT_TRUE(fs->ForceStatusBody(kBlock, 413, "<html><body>413 Request Entity Too Large</body></html>", -1));
  StartShuttled();
  HandOverAndStart();
  Json::Value request(Json::arrayValue);
  Json::Value& folder = request.append(Json::Value(Json::objectValue));
  folder["p_xid"] = Json::UInt64(home_);
  folder["space_type"] = 0;
  folder["path"] = root;
  ASSERT_EQ(Invoke("uploadFolders", request)["code"].asInt(), 0);
  // The one failed end of an upload row: the file's (the folder has a row of its own).
  Json::Value end;
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        for (const Json::Value& e : ui->Ends())
          if (e["type"].asInt() == 1 && e["status"].asInt() == 5) end = e;
        return !end.isNull();
      },
      seconds(60)))
      << RunLog();
  EXPECT_EQ(end["code"].asInt(), Err_Curl_ReturnDataErr) << ledger_json::WriteCompact(end);
  EXPECT_EQ(end["http_status"].asInt(), 413) << ledger_json::WriteCompact(end);
  EXPECT_FALSE(end.isMember("retry_in")) << ledger_json::WriteCompact(end);
  EXPECT_EQ(fs->Counter(kBlock), 1) << "a refused block sent again";
  // The failed row is the file's, kept with its code.
  Json::Value row;
  const Json::Value rows = Db("getFromUploadFile", R"({"id":0,"count":10})")["data"];
  for (const Json::Value& r : rows)
    if (r["ID"].asUInt64() == end["taskid"].asUInt64()) row = r;
  EXPECT_EQ(row["PATH"].asString(), file) << ledger_json::WriteCompact(row);
  EXPECT_EQ(row["STATUS"].asInt(), 5) << ledger_json::WriteCompact(row);
  EXPECT_EQ(row["ERROR_CODE"].asInt(), Err_Curl_ReturnDataErr) << ledger_json::WriteCompact(row);
  const std::string log = RunLog();
  const size_t at = log.find("上传文件失败：" + file);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("HTTP 413"), std::string::npos)
      << log.substr(at, log.find('\n', at) - at);
}

// Debian's nginx in front of the service (its API and its block hosts)
// answers every request with a 429 (a rate limit), or a 503 (an overload),
// and `Retry-After: 2`, for a few seconds: the rows that meet it, started
// while it lasts (a download's prepare, an upload's create, for a file of
// three blocks and a one-block file), wait it out as a passing state, each
// try no sooner than the server asked whatever the backoff says (shortened
// here to a millisecond a second), and every row finishes byte for byte.
// Each failure carries its status, which the line says as the server's ask
// to wait.
class ShuttledBusy : public ShuttledRetries, public ::testing::WithParamInterface<int> {
 protected:
  ShuttledBusy() { standIn.tls = true; }
};

TEST_P(ShuttledBusy, ARateLimitOrOverloadIsWaitedOutNoSoonerThanRetryAfter) {
  const int status = GetParam();
  constexpr int kRetryAfter = 2;
  testsupport::BusyGateway nginx(std::filesystem::path(fs->ca_file()).parent_path().string(), fs->port(), kRetryAfter);
  if (!nginx.ok()) GTEST_SKIP() << nginx.why();
  // When each failed end of a row came.
  std::mutex lock;
  std::map<std::pair<int, uint64_t>, std::vector<steady_clock::time_point>> failedAt;
  ui->OnCall([&](const Json::Value& call) {
    const Json::Value& d = call["data"];
    if (call["func"].asString() != "complete_tf_item" || d["status"].asInt() != 5) return;
    std::lock_guard<std::mutex> g(lock);
    failedAt[{d["type"].asInt(), d["taskid"].asUInt64()}].push_back(steady_clock::now());
  });
  struct Unhook {
    UiListener& ui;
    ~Unhook() { ui.OnCall(nullptr); }
  } unhook{*ui};
  StartShuttled();
  Json::Value user = UserInfo();
  user["host_api"] = nginx.host_slashes() + "/api";
  user["up_blk_host"] = nginx.host_slashes();
  user["down_blk_host"] = nginx.host_slashes();
  ASSERT_EQ(Invoke("init_client_context", ClientContext())["code"].asInt(), 0);
  ASSERT_EQ(Invoke("init_user_info", user)["code"].asInt(), 0);
  ASSERT_EQ(Invoke("startCairnTransferService")["code"].asInt(), -1);
  const std::string tag = std::to_string(status);
  const std::vector<File> downs = {FileFor(0, "busy-" + tag + "-big.bin", 3 * 4 * kMiB - 11, 9901),
                                   FileFor(0, "busy-" + tag + "-small.bin", 3000, 9902)};
  const std::vector<File> ups = {FileFor(1, "up-busy-" + tag + "-big.bin", 3 * 4 * kMiB - 13, 9903),
                                 FileFor(1, "up-busy-" + tag + "-small.bin", 3001, 9904)};
  nginx.Busy(status);
  for (const File& f : downs) ASSERT_EQ(Queue(0, f), 0);
  for (const File& f : ups) ASSERT_EQ(Queue(1, f), 0);
  // Every row met it; it lasts three seconds more.
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        for (int type : {0, 1})
          for (uint64_t id : {1, 2})
            if (EndsOf(type, id).empty()) return false;
        return true;
      },
      seconds(60)))
      << nginx.Log();
  std::this_thread::sleep_for(seconds(3));
  nginx.Busy(0);
  ASSERT_TRUE(WaitDone(0, 2, seconds(60))) << nginx.Log();
  ASSERT_TRUE(WaitDone(1, 2, seconds(60))) << nginx.Log();
  ExpectDownloaded(downs);
  ExpectUploaded(ups);
  EXPECT_GT(nginx.Answered(status), 0);
  std::lock_guard<std::mutex> g(lock);
  for (int type : {0, 1})
    for (uint64_t id : {1, 2}) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(id));
      const auto ends = EndsOf(type, id);
      ASSERT_GE(ends.size(), 2u) << Text(ends);
      for (size_t i = 0; i + 1 < ends.size(); ++i) {
        EXPECT_EQ(ends[i]["code"].asInt(), Err_Curl_ReturnDataErr) << Text(ends);
        EXPECT_EQ(ends[i]["http_status"].asInt(), status) << Text(ends);
        EXPECT_GE(ends[i]["retry_in"].asInt(), kRetryAfter) << Text(ends);
      }
      EXPECT_EQ(ends.back()["status"].asInt(), 3) << Text(ends);
      const auto& at = failedAt[{type, id}];
      ASSERT_GE(at.size(), 2u) << "the row met the refusal once only\n" << Text(ends);
      for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(at[i] - at[i - 1], milliseconds(kRetryAfter * 1000 - 100)) << "tried again sooner than asked\n"
                                                                             << Text(ends);
    }
}

// The same gateway answers only the block requests so, for a while, once a
// download and an upload of eight blocks each are running. Its own log of
// the requests shows that no block request reached it again before the wait
// it asked for had passed: neither the same block (an engine tries a failed
// block again at once only when the server asked for no wait) nor any
// other block of the row after the refusals of that moment (the row waits
// as asked before its next run). Both finish byte for byte.
TEST_P(ShuttledBusy, NoBlockRequestReachesTheServerBeforeItsRetryAfter) {
  const int status = GetParam();
  constexpr int kRetryAfter = 3;
  testsupport::BusyGateway nginx(std::filesystem::path(fs->ca_file()).parent_path().string(), fs->port(), kRetryAfter);
  if (!nginx.ok()) GTEST_SKIP() << nginx.why();
  // Blocks come slowly enough for the gateway to find both rows running.
  ASSERT_TRUE(fs->Delay("/block/download", 1000, -1));
  ASSERT_TRUE(fs->Delay("/block/upload", 1000, -1));
  StartShuttled();
  Json::Value user = UserInfo();
  user["up_blk_host"] = nginx.host_slashes();
  user["down_blk_host"] = nginx.host_slashes();
  ASSERT_EQ(Invoke("init_client_context", ClientContext())["code"].asInt(), 0);
  ASSERT_EQ(Invoke("init_user_info", user)["code"].asInt(), 0);
  ASSERT_EQ(Invoke("startCairnTransferService")["code"].asInt(), -1);
  const std::string tag = std::to_string(status);
  const File down = FileFor(0, "blocks-busy-" + tag + ".bin", 8 * 4 * kMiB - 7, 9911);
  const File up = FileFor(1, "up-blocks-busy-" + tag + ".bin", 8 * 4 * kMiB - 9, 9912);
  ASSERT_EQ(Queue(0, down), 0);
  ASSERT_EQ(Queue(1, up), 0);
  // A block of each has gone through.
  ASSERT_TRUE(ui->WaitFor(
      [](const std::vector<UiListener::Call>& calls) {
        bool moved[2] = {false, false};
        for (const auto& c : calls)
          if (c.func == "update_tf_item" && c.data["now"].asDouble() >= 4.0 * kMiB)
            moved[c.data["type"].asInt() == 0 ? 0 : 1] = true;
        return moved[0] && moved[1];
      },
      seconds(120)))
      << RunLog();
  nginx.BusyBlocks(status);
  // Each row met it, waited as asked, and met it again.
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        for (int type : {0, 1}) {
          const auto ends = EndsOf(type, 1);
          if (std::count_if(ends.begin(), ends.end(), [](const Json::Value& e) { return e["status"] == 5; }) < 2)
            return false;
        }
        return true;
      },
      seconds(60)))
      << Text(EndsOf(0, 1)) << Text(EndsOf(1, 1)) << RunLog();
  nginx.BusyBlocks(0);
  ASSERT_TRUE(WaitDone(0, 1, seconds(120))) << RunLog();
  ASSERT_TRUE(WaitDone(1, 1, seconds(120))) << RunLog();
  ExpectDownloaded({down});
  ExpectUploaded({up});

  // The gateway's own record: by row (the download's and the upload's block
  // requests), in the order they began.
  std::map<std::string, std::vector<testsupport::BusyGateway::Request>> byRow;
  for (const auto& r : nginx.Requests())
    for (const char* row : {"/block/download/", "/block/upload/"})
      if (r.target.rfind(row, 0) == 0) byRow[row].push_back(r);
  ASSERT_EQ(byRow.size(), 2u);
  for (auto& [row, requests] : byRow) {
    SCOPED_TRACE(row);
    std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.began < b.began; });
    auto line = [](const testsupport::BusyGateway::Request& r) {
      return std::to_string(r.began) + " " + std::to_string(r.status) + " " + r.target;
    };
    int refused = 0;
    std::vector<std::string> sooner;
    for (size_t i = 0; i < requests.size(); ++i) {
      const auto& asked = requests[i];
      if (asked.status != status) continue;
      ++refused;
      for (size_t j = i + 1; j < requests.size(); ++j) {
        const auto& next = requests[j];
        const double after = next.began - asked.ended;
        // The same block never sooner; another block of the row only while
        // its other workers' requests of that moment were still on their way.
        if ((next.target == asked.target || after > 0.5) && after < kRetryAfter - 0.1)
          sooner.push_back("asked to wait: " + line(asked) + "\n  sent after " + std::to_string(after) +
                           " s: " + line(next));
      }
    }
    EXPECT_GE(refused, 2) << "the gateway refused fewer block requests than the row met";
    EXPECT_TRUE(sooner.empty()) << sooner.size() << " block requests came sooner than asked; the first:\n"
                                << sooner.front();
  }
}

INSTANTIATE_TEST_SUITE_P(RateLimitAndOverload, ShuttledBusy, ::testing::Values(429, 503),
                         [](const ::testing::TestParamInfo<int>& p) { return "Status" + std::to_string(p.param); });

// Debian's nginx in front of the service (its API and its block hosts, over
// HTTPS checked for the server's name) answers every request with a
// maintenance page of its own for a while. Such a page comes from the
// server or its gateway, never from a network in between: the rows that
// meet it wait it out and finish byte for byte, and each of their failures
// says so ("server_page"), which the transfer window's line says as the
// server not answering normally, in both languages, not as a network that
// diverts the requests to a sign-in page.
class ShuttledMaintenance : public ShuttledRetries {
 protected:
  ShuttledMaintenance() { standIn.tls = true; }
};

TEST_F(ShuttledMaintenance, AMaintenancePageOverVerifiedTlsIsWaitedOutAsTheServersOwn) {
  testsupport::BusyGateway nginx(std::filesystem::path(fs->ca_file()).parent_path().string(), fs->port(), 1);
  if (!nginx.ok()) GTEST_SKIP() << nginx.why();
  StartShuttled();
  Json::Value user = UserInfo();
  user["host_api"] = nginx.host_slashes() + "/api";
  user["up_blk_host"] = nginx.host_slashes();
  user["down_blk_host"] = nginx.host_slashes();
  ASSERT_EQ(Invoke("init_client_context", ClientContext())["code"].asInt(), 0);
  ASSERT_EQ(Invoke("init_user_info", user)["code"].asInt(), 0);
  ASSERT_EQ(Invoke("startCairnTransferService")["code"].asInt(), -1);
  const std::vector<File> downs = {FileFor(0, "maintenance-big.bin", 3 * 4 * kMiB - 3, 9921),
                                   FileFor(0, "maintenance-small.bin", 3000, 9922)};
  const std::vector<File> ups = {FileFor(1, "up-maintenance-big.bin", 3 * 4 * kMiB - 5, 9923),
                                 FileFor(1, "up-maintenance-small.bin", 3001, 9924)};
  nginx.Maintenance(true);
  for (const File& f : downs) ASSERT_EQ(Queue(0, f), 0);
  for (const File& f : ups) ASSERT_EQ(Queue(1, f), 0);
  // Every row met the page, waited and met it again.
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        for (int type : {0, 1})
          for (uint64_t id : {1, 2})
            if (EndsOf(type, id).size() < 2) return false;
        return true;
      },
      seconds(60)))
      << nginx.Log() << RunLog();
  nginx.Maintenance(false);
  ASSERT_TRUE(WaitDone(0, 2, seconds(60))) << RunLog();
  ASSERT_TRUE(WaitDone(1, 2, seconds(60))) << RunLog();
  ExpectDownloaded(downs);
  ExpectUploaded(ups);
  EXPECT_GT(nginx.Answered(200), 0);
  for (int type : {0, 1})
    for (uint64_t id : {1, 2}) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(id));
      const auto ends = EndsOf(type, id);
      ASSERT_GE(ends.size(), 2u) << Text(ends);
      for (size_t i = 0; i + 1 < ends.size(); ++i) {
        const Json::Value& end = ends[i];
        EXPECT_EQ(end["code"].asInt(), Err_Server_Unknown) << Text(ends);
        EXPECT_GT(end["retry_in"].asInt(), 0) << Text(ends);
        EXPECT_EQ(end["server_page"], Json::Value(true)) << Text(ends);
        for (const char* language : {"zh-cn", "english"}) {
          SCOPED_TRACE(language);
          const tfview::TransferTask line = LineOf(end, type, language);
          EXPECT_EQ(line.stateText,
                    tfview::FormatCount(DuiLib::CStringResourceUI::GetString(L"STR_TASK_SERVER_PAGE_FORMAT"),
                                        end["retry_in"].asInt()));
          EXPECT_EQ(line.stateTip, DuiLib::CStringResourceUI::GetString(L"STR_TF_SERVER_PAGE"));
        }
      }
      EXPECT_EQ(ends.back()["status"].asInt(), 3) << Text(ends);
    }
  EXPECT_NE(RunLog().find("服务器未正常应答"), std::string::npos);
}

}  // namespace
