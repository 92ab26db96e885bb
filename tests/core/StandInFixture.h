#pragma once
// The transfer tests' common start: the stand-in file service (plain, or with
// transfer encryption and the real key handshake), the demo user logged in,
// GLobalData pointed at it, and files the service makes from local bytes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "FileServiceProcess.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/ErrorNo.h"
#include "session/TransferKeyFetch.h"

namespace coretest {

class StandInFixture : public ::testing::Test {
 protected:
  // A fresh service (any earlier one ends first); crypto 1 also fetches and
  // saves the user's transfer key.
  void Start(int crypto) {
    testsupport::FileServiceOptions opts;
    opts.crypto = crypto;
    Start(opts);
  }
  // The same with the service's other options (TLS: GLobalData trusts its CA).
  void Start(const testsupport::FileServiceOptions& opts) {
    encrypt_ = opts.crypto == 1;
    fs_.reset();
    fs_ = std::make_unique<testsupport::FileServiceProcess>(opts);
    ASSERT_TRUE(fs_->ok()) << fs_->error();
    GLobalData& g = GLobalData::GetInstance();
    g.Reset();
    g.SetUseHttps(opts.tls);
    g.SetCaFile(fs_->ca_file());
    g.SetApiAddress(fs_->api_host());
    g.SetBlockHost(fs_->host_slashes());
    token_ = fs_->Login("demo", "demo123");
    ASSERT_FALSE(token_.empty());
    Json::Value who;
    who["token"] = token_;
    const Json::Value info = fs_->Api("/v1/account/info", who)["data"];
    home_ = info["cage_home"].asUInt64();
    userXid_ = info["xid"].asUInt64();
    domainId_ = info["domain_id"].asUInt64();
    ASSERT_NE(home_, 0u) << info.toStyledString();
    if (encrypt_) {
      ASSERT_EQ(TransferKeyFetch(userXid_, domainId_).FetAndSaveKey(token_), Err_None);
    }
  }

  // A new file in the home folder (or a new version of it) made by the
  // service from `bytes`.
  Json::Value Import(const std::string& name, const std::string& bytes) {
    const std::string path = home.file("src-" + name);
    testsupport::WriteAll(path, bytes);
    Json::Value hook;
    hook["action"] = "import";
    hook["parent"] = static_cast<Json::UInt64>(home_);
    hook["name"] = name;
    hook["local_path"] = path;
    Json::Value answer = fs_->Hook(hook);
    EXPECT_EQ(answer["code"].asInt(), 0) << answer.toStyledString();
    std::filesystem::remove(path);
    return answer["data"];
  }

  testsupport::TempHome home;
  std::unique_ptr<testsupport::FileServiceProcess> fs_;
  std::string token_;
  uint64_t home_ = 0, userXid_ = 0, domainId_ = 0;
  bool encrypt_ = false;
};

}  // namespace coretest
