// Shuttled as a process on a network of the test's own (NetLab): the
// stand-in in another network namespace behind a veth pair and a shaped
// link, Shuttled, Ledgerd and the interface program's stand-in on the
// client's side. While a download and an upload run, the network changes
// under them: the client's address changes (a Wi-Fi hand-over), a firewall
// in front of the server forgets every open connection without a word, or
// the network is lost until the rows wait out their failures and then found
// again. The rows stand still only as long as noticing takes (the kernel
// tells of a changed address at once; a connection dropped in silence is
// found by its probes), never a block's time-out nor a retry's wait, and
// both finish byte for byte. A run that the network's change ended is not
// counted among the row's retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "NetLab.h"
#include "ProcessFixture.h"
#include "TransferControl/TransferMgr.h"
#include "http/NetworkWatch.h"

using namespace shuttledtest;

namespace {

// 5 MB/s each way: a 48 MiB file takes about ten seconds.
constexpr int kLinkKbit = 40000;

enum class Change { kAddress, kFirewall, kOutage };

struct Case {
  Change change;
  const char* name;
  // The longest the rows may stand still after the change. A changed
  // address is told at once: the connections are made again within
  // seconds. A connection the network dropped in silence is found within
  // the probes' bound (net_watch::kDeadAfterSeconds) and made again.
  // A network found again is told at once too: the rows that wait out its
  // loss go on (the bound counts from the moment it is back).
  seconds bound;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ShuttledNetwork : public ShuttledProcess, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (!lab_.ok()) GTEST_SKIP() << lab_.why();
    // The stand-in on the server's side, on its address there.
    ASSERT_TRUE(lab_.Enter(testsupport::NetLab::kServer));
    standIn.extra_args = {"--listen", std::string(testsupport::NetLab::kServerAddress) + ":0"};
    ShuttledProcess::SetUp();
  }
  // Everything else on the client's side.
  void StandInStarted() override {
    if (!lab_.Enter(testsupport::NetLab::kClient)) ADD_FAILURE() << "cannot enter the client's side";
  }

  // The times the bytes of the row of `type` moved, with how far they were.
  struct Moved {
    steady_clock::time_point at;
    double now;
  };
  std::vector<Moved> MovedOf(int type) {
    std::lock_guard<std::mutex> g(lock_);
    return moved_[type];
  }
  void Listen() {
    ui->OnCall([this](const Json::Value& call) {
      const Json::Value& d = call["data"];
      // Hashing before an upload (progress type 1) moves no bytes.
      if (call["func"].asString() != "update_tf_item" || d["progressType"].asInt() == 1) return;
      std::lock_guard<std::mutex> g(lock_);
      auto& list = moved_[d["type"].asInt()];
      if (list.empty() || d["now"].asDouble() > list.back().now)
        list.push_back({steady_clock::now(), d["now"].asDouble()});
    });
  }
  // The longest time after `from` in which the row's bytes did not move,
  // up to its end.
  milliseconds::rep LongestStandstillMs(int type, steady_clock::time_point from) {
    const std::vector<Moved> moved = MovedOf(type);
    steady_clock::time_point last = from;
    milliseconds longest{0};
    for (const Moved& m : moved) {
      if (m.at <= from) continue;
      longest = std::max(longest, duration_cast<milliseconds>(m.at - last));
      last = m.at;
    }
    return longest.count();
  }
  void TearDown() override {
    if (ui) ui->OnCall(nullptr);
    ShuttledProcess::TearDown();
  }
  // Each row has failed a few times in a row and waits out a retry of at
  // least `wait` seconds.
  bool BothWaitOutARetry(int wait) {
    return ui->WaitFor(
        [&](auto&) {
          for (int type : {0, 1}) {
            bool waits = false;
            for (const Json::Value& e : ui->Ends())
              if (e["type"].asInt() == type && e["status"].asInt() == 5 && e["retry_in"].asInt() >= wait) waits = true;
            if (!waits) return false;
          }
          return true;
        },
        seconds(120));
  }

  testsupport::NetLab lab_;
  std::mutex lock_;
  std::map<int, std::vector<Moved>> moved_;
};

TEST_P(ShuttledNetwork, RowsMoveAgainWithinSecondsOfTheChange) {
  const Case& c = GetParam();
  ASSERT_TRUE(lab_.Shape(kLinkKbit)) << lab_.log();
  Listen();
  StartShuttled();
  HandOverAndStart();
  const File down = FileFor(0, std::string("net-") + c.name + "-down.bin", 48 * kMiB + 3, 81);
  const File up = FileFor(1, std::string("up-net-") + c.name + ".bin", 48 * kMiB + 5, 82);
  ASSERT_EQ(Queue(0, down), 0);
  ASSERT_EQ(Queue(1, up), 0);
  // Both running, with a few MiB done each way.
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        for (int type : {0, 1}) {
          const auto moved = MovedOf(type);
          if (moved.empty() || moved.back().now < 4.0 * kMiB) return false;
        }
        return true;
      },
      seconds(120)))
      << RunLog();
  auto changed = steady_clock::now();
  switch (c.change) {
    case Change::kAddress:
      ASSERT_TRUE(lab_.ChangeClientAddress()) << lab_.log();
      break;
    case Change::kFirewall:
      ASSERT_TRUE(lab_.DropOpenConnections()) << lab_.log();
      break;
    case Change::kOutage:
      ASSERT_TRUE(lab_.RemoveClientAddress()) << lab_.log();
      // Lost long enough for the third retry's wait (20 s): far longer
      // than the rows may stand still once it is back.
      ASSERT_TRUE(BothWaitOutARetry(20)) << RunLog();
      changed = steady_clock::now();
      ASSERT_TRUE(lab_.AddClientAddress()) << lab_.log();
      break;
  }
  ASSERT_TRUE(WaitDone(0, 1, seconds(300))) << RunLog();
  ASSERT_TRUE(WaitDone(1, 1, seconds(300))) << RunLog();
  ExpectDownloaded({down});
  ExpectUploaded({up});
  for (int type : {0, 1}) {
    SCOPED_TRACE(type == 0 ? "the download" : "the upload");
    if (c.change == Change::kOutage) {
      // The run that the loss ended is tried again at once and not counted:
      // the waits after it begin with a network failure's first.
      std::vector<int> waits;
      for (const Json::Value& e : ui->Ends())
        if (e["type"].asInt() == type && e["status"].asInt() == 5) waits.push_back(e["retry_in"].asInt());
      ASSERT_GE(waits.size(), 2u);
      EXPECT_EQ(waits[0], TransferMgr::kMovedRetrySeconds);
      EXPECT_EQ(waits[1], TransferMgr::kFirstRetrySeconds);
    }
    const auto standstill = LongestStandstillMs(type, changed);
    RecordProperty(type == 0 ? "download_standstill_ms" : "upload_standstill_ms", std::to_string(standstill));
    EXPECT_LT(standstill, duration_cast<milliseconds>(c.bound).count());
  }
}

INSTANTIATE_TEST_SUITE_P(ChangesOfTheNetwork, ShuttledNetwork,
                         ::testing::Values(Case{Change::kAddress, "address", seconds(6)},
                                           Case{Change::kFirewall, "firewall",
                                                seconds(net_watch::kDeadAfterSeconds + 3)},
                                           Case{Change::kOutage, "outage", seconds(10)}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return p.param.change == Change::kAddress    ? "AddressChanges"
                                  : p.param.change == Change::kFirewall ? "FirewallForgets"
                                                                        : "NetworkLostAndFound";
                         });

}  // namespace
