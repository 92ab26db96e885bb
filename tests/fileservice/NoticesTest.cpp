// Notices of the stand-in over plain HTTP: system announcements and company
// broadcasts, paged unread lists with cursors, read, mark, delete and the
// id lists of notices that left a user's lists.
#include <gtest/gtest.h>

#include <set>

#include "FileServiceProcess.h"

using testsupport::FileServiceProcess;

namespace {

using J = Json::Value;

class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs_.ok()) << fs_.error();
    demo_ = fs_.Login("demo", "demo123");
    alice_ = fs_.Login("alice", "alice123");
    ASSERT_FALSE(demo_.empty());
  }
  J Call(const std::string& path, J body, const std::string& token) {
    body["token"] = token;
    return fs_.Api(path, body);
  }
  int Publish(const std::string& kind, const std::string& title, int domain = -1) {
    J b;
    b["action"] = "publish";
    b["kind"] = kind;
    b["title"] = title;
    b["summary"] = "about " + title;
    b["content"] = "<p>" + title + "</p>";
    if (domain >= 0) b["domain"] = domain;
    return fs_.Api("/__test/notice", b)["data"]["id"].asInt();
  }
  // The client's loop: pages from cursor 0 until an empty page; the ids in
  // order and the number of requests.
  std::vector<int> Unread(const std::string& kind, const std::string& token, int* requests = nullptr) {
    std::vector<int> ids;
    int cursor = 0, n = 0;
    for (; n < 50;) {
      J b;
      b["cursor"] = cursor;
      J a = Call("/v1/" + kind + "/pop/list", b, token);
      ++n;
      EXPECT_EQ(a["code"].asInt(), 0) << a;
      if (a["data"].empty()) break;
      for (const auto& e : a["data"]) {
        int id = e[kind + "_id"].asInt();
        EXPECT_EQ(e["status"].asInt(), 0);
        EXPECT_FALSE(e["title"].asString().empty());
        ids.push_back(id);
        cursor = std::max(cursor, id);
      }
    }
    if (requests) *requests = n;
    return ids;
  }
  std::set<int> IdList(const std::string& kind, const std::string& token) {
    std::set<int> out;
    J a = Call("/v1/" + kind + "/id/list", J(Json::objectValue), token);
    for (const auto& e : a["data"]) out.insert(e.asInt());
    return out;
  }
  int Act(const std::string& kind, const std::string& op, int id, const std::string& token) {
    J b;
    b[kind == "announce" ? "announceId" : "broadcastId"] = id;
    return Call("/v1/" + kind + "/" + op, b, token)["code"].asInt();
  }

  FileServiceProcess fs_;
  std::string demo_, alice_;
};

TEST_F(Notices, AnnouncementsPageReadMarkDeleteAndLeaveTheLists) {
  std::vector<int> mine;
  for (int i = 0; i < 23; ++i) mine.push_back(Publish("announce", "notice " + std::to_string(i)));
  int requests = 0;
  std::vector<int> all = Unread("announce", demo_, &requests);
  ASSERT_EQ(all.size(), 25u);  // two seeded and ours, oldest first
  EXPECT_EQ(requests, 3);      // 20, 5, then an empty page
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

  // Reading answers the content and takes the notice off the unread list;
  // marking does the same without content.
  J b;
  b["announceId"] = mine[0];
  J read = Call("/v1/announce/read", b, demo_);
  ASSERT_EQ(read["code"].asInt(), 0) << read;
  EXPECT_EQ(read["data"]["content"].asString(), "<p>notice 0</p>");
  EXPECT_EQ(read["data"]["announce_id"].asInt(), mine[0]);
  EXPECT_EQ(Act("announce", "mark", mine[1], demo_), 0);
  EXPECT_EQ(Unread("announce", demo_).size(), 23u);
  EXPECT_EQ(Unread("announce", alice_).size(), 25u);  // state is per user

  // The whole list keeps read notices, with their status.
  J whole;
  whole["hint"] = mine[0] - 1;
  whole["pageMax"] = 2;
  J page = Call("/v1/announce/list", whole, demo_);
  ASSERT_EQ(page["data"].size(), 2u);
  EXPECT_EQ(page["data"][0]["status"].asInt(), 1);
  EXPECT_EQ(page["data"][1]["status"].asInt(), 1);

  // Deleted and withdrawn notices leave the lists and are named by id/list.
  EXPECT_TRUE(IdList("announce", demo_).empty());
  EXPECT_EQ(Act("announce", "delete", mine[2], demo_), 0);
  EXPECT_EQ(Act("announce", "delete", mine[2], demo_), 4003);
  EXPECT_EQ(Act("announce", "read", mine[2], demo_), 4003);
  J w;
  w["action"] = "withdraw";
  w["id"] = mine[3];
  ASSERT_EQ(fs_.Api("/__test/notice", w)["code"].asInt(), 0);
  EXPECT_EQ(IdList("announce", demo_), (std::set<int>{mine[2], mine[3]}));
  EXPECT_EQ(IdList("announce", alice_), (std::set<int>{mine[3]}));
  EXPECT_EQ(Unread("announce", demo_).size(), 21u);
  EXPECT_EQ(Act("announce", "mark", mine[3], alice_), 4003);

  // Bad requests: missing or non-integer ids and cursors, and no token.
  J bad;
  EXPECT_EQ(Call("/v1/announce/read", bad, demo_)["code"].asInt(), 4001);
  bad["announceId"] = "7";
  EXPECT_EQ(Call("/v1/announce/delete", bad, demo_)["code"].asInt(), 4001);
  bad["cursor"] = "x";
  EXPECT_EQ(Call("/v1/announce/pop/list", bad, demo_)["code"].asInt(), 4001);
  EXPECT_EQ(fs_.Api("/v1/announce/id/list", J(Json::objectValue))["code"].asInt(), 2001);
  whole["pageMax"] = 0;
  EXPECT_EQ(Call("/v1/announce/list", whole, demo_)["code"].asInt(), 4001);
}

TEST_F(Notices, BroadcastsReachTheirCompanyOnly) {
  int ours = Publish("broadcast", "team lunch");
  Publish("broadcast", "another company", 2);
  std::vector<int> got = Unread("broadcast", alice_);
  ASSERT_EQ(got.size(), 2u);  // the seeded welcome and ours
  EXPECT_EQ(got.back(), ours);

  EXPECT_EQ(Act("broadcast", "read", ours, alice_), 0);
  EXPECT_EQ(Unread("broadcast", alice_).size(), 1u);
  EXPECT_EQ(Unread("broadcast", demo_).size(), 2u);
  EXPECT_EQ(Act("broadcast", "delete", got.front(), alice_), 0);
  EXPECT_EQ(IdList("broadcast", alice_), (std::set<int>{got.front()}));
  EXPECT_TRUE(IdList("broadcast", demo_).empty());
  // Company broadcasts have no whole list and no mark.
  J b;
  b["broadcastId"] = ours;
  EXPECT_EQ(Call("/v1/broadcast/mark", b, alice_)["code"].asInt(), 404);
}

}  // namespace
