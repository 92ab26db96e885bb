#pragma once
// The start of the stand-in's own tests: the service as a child process (with
// the test's options), the demo user logged in, and its account answer with
// the homes of its two spaces.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <string>

#include "FileServiceProcess.h"

namespace fileservicetest {

class DemoUserTest : public ::testing::Test {
 protected:
  explicit DemoUserTest(testsupport::FileServiceOptions o = {}) : fs_(std::move(o)) {}

  void SetUp() override {
    ASSERT_TRUE(fs_.ok()) << fs_.error();
    token_ = fs_.Login("demo", "demo123");
    ASSERT_FALSE(token_.empty());
    info_ = Call("/v1/account/info", Json::Value(Json::objectValue))["data"];
    home_ = info_["cage_home"].asUInt64();
    share_ = info_["share_home"].asUInt64();
  }
  // One API call with a token: the demo user's unless another is given.
  Json::Value Call(const std::string& path, Json::Value body, const std::string& token = "") {
    body["token"] = token.empty() ? token_ : token;
    return fs_.Api(path, body);
  }

  testsupport::FileServiceProcess fs_;
  std::string token_;
  Json::Value info_;  // "data" of /v1/account/info
  uint64_t home_ = 0, share_ = 0;
};

}  // namespace fileservicetest
