#pragma once
// Shared set-up of the operation tests: the stand-in file service, the
// session logged in as the seeded user "demo", the core library's log in the
// test's home, and helpers that look at the stand-in's state directly.
#include <string>

#include <json/value.h>

#include "LogTools.h"
#include "SessionTestSupport.h"
#include "http/RequestSupport.h"

namespace opstest {

class Operations : public sessiontest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    LogTools::ResetForTests();
    LogTools::InitLog(L"core.log", L"", COMMON_LOG);
    GLobalData::GetInstance().SetEnableDebugLog(false);
    ASSERT_EQ(LoginAs("demo", "demo123"), Err_None);
    token = CUserContext::GetInstance().getToken();
    ASSERT_FALSE(token.empty());
    Json::Value info = Api("/v1/account/info");
    me = info["data"]["xid"].asUInt64();
    cage = info["data"]["cage_home"].asUInt64();
    share = info["data"]["share_home"].asUInt64();
    pub = Child(share, "Public", 1);
    ASSERT_NE(cage, 0u);
    ASSERT_NE(pub, 0u);
  }
  void TearDown() override {
    GLobalData::GetInstance().SetEnableDebugLog(false);
    StandInTest::TearDown();
    LogTools::ResetForTests();
  }

  std::string CoreLog() { return testsupport::ReadAll(home.file("LogWrenkit/core.log")); }

  // A call of the stand-in's API as `who` (demo's token when empty).
  Json::Value Api(const std::string& path, Json::Value body = Json::Value(Json::objectValue),
                  const std::string& who = "") {
    body["token"] = who.empty() ? token : who;
    return fs.Api(path, body);
  }
  // The id of the child of that name and type, 0 when there is none.
  uint64_t Child(uint64_t parent, const std::string& name, int xtype) {
    Json::Value body;
    body["xid"] = static_cast<Json::UInt64>(parent);
    body["name"] = name;
    body["xtype"] = xtype;
    Json::Value a = Api("/v1/cairn/level/match", body);
    return a["code"].asInt() == 0 ? a["data"]["xid"].asUInt64() : 0;
  }
  // A file of these bytes (a new version when the name exists).
  uint64_t Import(uint64_t parent, const std::string& name, const std::string& content) {
    Json::Value rule;
    rule["action"] = "import";
    rule["parent"] = static_cast<Json::UInt64>(parent);
    rule["name"] = name;
    rule["content"] = content;
    Json::Value a = fs.Hook(rule);
    EXPECT_EQ(a["code"].asInt(), 0) << a.toStyledString();
    return a["data"]["xid"].asUInt64();
  }
  uint64_t Folder(uint64_t parent, const std::string& name, bool isShare) {
    Json::Value body;
    body["xid"] = static_cast<Json::UInt64>(parent);
    body["name"] = name;
    Json::Value a = Api(std::string("/v1/cairn/dir/") + (isShare ? "share" : "cage") + "/create", body);
    EXPECT_EQ(a["code"].asInt(), 0) << a.toStyledString();
    return a["data"]["xid"].asUInt64();
  }
  void SetJobPolls(int polls) {
    Json::Value rule;
    rule["action"] = "job_polls";
    rule["polls"] = polls;
    ASSERT_EQ(fs.Hook(rule)["code"].asInt(), 0);
  }
  // Makes the stand-in answer `path` with HTTP 200 and `body`, `times` times
  // (-1: until the hooks are reset).
  void Answer(const std::string& path, const std::string& body, int times = 1) {
    ASSERT_TRUE(fs.ForceStatusBody(path, 200, body, times));
  }

  std::string token;
  uint64_t me = 0;
  uint64_t cage = 0;   // demo's personal root
  uint64_t share = 0;  // the company space's root
  uint64_t pub = 0;    // the public root "Public" (everyone may write)
};

// The same tests in the personal space (false) and the company space (true),
// working in demo's personal root or in "Public".
class SpaceOperations : public Operations, public ::testing::WithParamInterface<bool> {
 protected:
  bool Share() const { return GetParam(); }
  uint64_t Root() const { return GetParam() ? pub : cage; }
  std::string Sp() const { return GetParam() ? "share" : "cage"; }
};

inline std::string SpaceName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Company" : "Personal"; }

}  // namespace opstest
