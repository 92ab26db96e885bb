// Shuttled as a process while a captive portal stands in front of the
// stand-in for a while (a hotel's or a guest network's sign-in): every
// request is answered with a redirect to the portal's sign-in page at another
// host, then with that page itself. Transfers the server was answering wait
// it out as they wait out an outage and finish by themselves, byte for byte,
// once the portal is gone; nothing ever reaches the portal. The waits are
// shortened (one second of a wait lasts 40 ms).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "LoopbackListener.h"
#include "ProcessFixture.h"
#include "http/ErrorNo.h"

using namespace shuttledtest;

namespace {

constexpr char kConfirm[] = "/v2/cairn/file/block/upload/confirm";

class ShuttledPortal : public ShuttledProcess {
 protected:
  void SetUp() override {
    ::setenv("CORVANTA_SHUTTLED_RETRY_SECOND_MS", "40", 1);
    ShuttledProcess::SetUp();
  }
  void TearDown() override {
    ShuttledProcess::TearDown();
    ::unsetenv("CORVANTA_SHUTTLED_RETRY_SECOND_MS");
  }
  // The failed ends reported for task `id` of `type`, in order.
  std::vector<Json::Value> FailuresOf(int type, uint64_t id) {
    std::vector<Json::Value> out;
    for (auto& e : ui->Ends())
      if (e["type"].asInt() == type && e["taskid"].asUInt64() == id && e["status"].asInt() == 5) out.push_back(e);
    return out;
  }
  std::string Tail() {
    const std::string log = RunLog();
    return log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  }
};

TEST_F(ShuttledPortal, ARunningUploadAndDownloadWaitOutAPortalAndFinishByteForByte) {
  // The portal's sign-in host: any connection to it is counted and closed.
  std::atomic<int> reached{0};
  testsupport::LoopbackListener portal([&](int fd) {
    ++reached;
    ::close(fd);
  });
  ASSERT_GT(portal.port(), 0);
  // Blocks come slowly enough for the portal to find both transfers running.
  ASSERT_TRUE(fs->Delay("/block/download", 1000, -1));
  ASSERT_TRUE(fs->Delay("/block/upload", 1000, -1));
  StartShuttled();
  HandOverAndStart();
  const File down = FileFor(0, "portal-down.bin", 37 * kMiB + 3, 61);
  const File up = FileFor(1, "up-portal.bin", 37 * kMiB + 7, 62);
  ASSERT_EQ(Queue(0, down), 0);
  ASSERT_EQ(Queue(1, up), 0);
  // Both running, with blocks the server has answered: two blocks' bytes
  // have come down, and a block that went up was confirmed.
  ASSERT_TRUE(ui->WaitFor(
      [](const std::vector<UiListener::Call>& calls) {
        for (const auto& c : calls)
          if (c.func == "update_tf_item" && c.data["type"].asInt() == 0 && c.data["now"].asDouble() >= 8.0 * kMiB)
            return true;
        return false;
      },
      seconds(120)))
      << Tail();
  const auto confirmed = steady_clock::now() + seconds(120);
  while (steady_clock::now() < confirmed && fs->Counter(kConfirm) < 1) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_GE(fs->Counter(kConfirm), 1) << Tail();
  ASSERT_LT(fs->Counter("/block/upload"), 10) << "the upload ended before the portal came";
  ASSERT_TRUE(fs->Portal("http://127.0.0.1:" + std::to_string(portal.port()) + "/login", 10000, 10000));

  // Done, unless a failure ends a row for good (no retry due).
  std::string endedForGood;
  ui->WaitFor(
      [&](auto&) {
        for (int type : {0, 1})
          for (const Json::Value& end : FailuresOf(type, 1))
            if (!end.isMember("retry_in")) endedForGood = ledger_json::WriteCompact(end);
        return !endedForGood.empty() ||
               (AsSet(ui->Completed(0, 3)).size() == 1 && AsSet(ui->Completed(1, 3)).size() == 1);
      },
      seconds(180));
  ASSERT_EQ(endedForGood, "") << "a row ended for good behind the portal\n" << Tail();
  ASSERT_TRUE(WaitDone(0, 1, seconds(1))) << Tail();
  ASSERT_TRUE(WaitDone(1, 1, seconds(1))) << Tail();
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    const auto failures = FailuresOf(type, 1);
    ASSERT_FALSE(failures.empty()) << "the portal never met the transfer";
    for (const Json::Value& end : failures) {
      // The portal's redirect elsewhere, or its page in place of an answer
      // or a block, waited out like an outage: never an end for good.
      const int code = end["code"].asInt();
      EXPECT_TRUE(code == Err_Redirect_Refused || code == Err_Server_Unknown || code == Err_DATA_BAD_INOPERABLE)
          << ledger_json::WriteCompact(end);
      EXPECT_GT(end["retry_in"].asInt(), 0) << ledger_json::WriteCompact(end);
      // Over plain HTTP a page can come from anyone between: the network's.
      EXPECT_FALSE(end.isMember("server_page")) << ledger_json::WriteCompact(end);
    }
  }
  ExpectDownloaded({down});
  ExpectUploaded({up});
  EXPECT_GT(fs->Counter("#portal"), 0);
  EXPECT_EQ(reached.load(), 0) << "a request went to the portal";
  EXPECT_NE(RunLog().find("被网络转到别处"), std::string::npos) << Tail();
}

// Rows that start while the portal answers (its redirect, then its page)
// have had no answer of the server yet, but the program has: the session
// came from a login the server answered. The portal's answers to them are
// a diversion too, waited out, and they finish once it is gone; the line
// says the network is diverted, for the page as for the redirect.
TEST_F(ShuttledPortal, RowsThatStartDuringAPortalFinishAfterIt) {
  std::atomic<int> reached{0};
  testsupport::LoopbackListener portal([&](int fd) {
    ++reached;
    ::close(fd);
  });
  ASSERT_GT(portal.port(), 0);
  StartShuttled();
  HandOverAndStart();
  const File down = FileFor(0, "portal-new-down.bin", 5 * kMiB + 3, 71);
  const File up = FileFor(1, "up-portal-new.bin", 5 * kMiB + 7, 72);
  const File small = FileFor(1, "up-portal-small.bin", 3000, 73);
  ASSERT_TRUE(fs->Portal("http://127.0.0.1:" + std::to_string(portal.port()) + "/login", 1500, 4000));
  ASSERT_EQ(Queue(0, down), 0);
  ASSERT_EQ(Queue(1, up), 0);
  ASSERT_EQ(Queue(1, small), 0);
  std::string endedForGood;
  ui->WaitFor(
      [&](auto&) {
        for (int type : {0, 1})
          for (uint64_t id : {1, 2})
            for (const Json::Value& end : FailuresOf(type, id))
              if (!end.isMember("retry_in")) endedForGood = ledger_json::WriteCompact(end);
        return !endedForGood.empty() ||
               (AsSet(ui->Completed(0, 3)).size() == 1 && AsSet(ui->Completed(1, 3)).size() == 2);
      },
      seconds(120));
  ASSERT_EQ(endedForGood, "") << "a row that started behind the portal ended for good\n" << Tail();
  ASSERT_TRUE(WaitDone(0, 1, seconds(1))) << Tail();
  ASSERT_TRUE(WaitDone(1, 2, seconds(1))) << Tail();
  std::set<int> codes;
  for (int type : {0, 1})
    for (uint64_t id : {1, 2})
      for (const Json::Value& end : FailuresOf(type, id)) {
        const int code = end["code"].asInt();
        codes.insert(code);
        EXPECT_TRUE(code == Err_Redirect_Refused || code == Err_Server_Unknown || code == Err_DATA_BAD_INOPERABLE)
            << ledger_json::WriteCompact(end);
        EXPECT_FALSE(end.isMember("server_page")) << ledger_json::WriteCompact(end);
      }
  // Both of its answers met a row.
  EXPECT_TRUE(codes.count(Err_Redirect_Refused)) << Tail();
  EXPECT_TRUE(codes.count(Err_Server_Unknown)) << Tail();
  ExpectDownloaded({down});
  ExpectUploaded({up, small});
  EXPECT_EQ(reached.load(), 0) << "a request went to the portal";
}

}  // namespace
