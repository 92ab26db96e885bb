#pragma once
// Shared set-up of the session tests: a temporary home, the stand-in file
// service, and the core library's settings pointed at it.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "FileServiceProcess.h"
#include "TempHome.h"
#include "context/GLobalData.h"
#include "session/UserContext.h"

namespace sessiontest {

// Waits up to `limit` for `done`.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs.ok()) << fs.error();
    GLobalData& g = GLobalData::GetInstance();
    g.Reset();
    g.SetUseHttps(false);
    g.SetApiAddress(fs.api_host());
    g.SetUserAgent("session-test;1.0");
  }
  void TearDown() override {
    CUserContext& s = CUserContext::GetInstance();
    s.Clear();
    s.SetProHandleTokenWillExpires(nullptr);
    s.SetTokenTokenExpireCallBack(nullptr);
    s.SetTokenRefreshTiming(300, std::chrono::milliseconds(2000));
  }

  // Password login of a seeded user through the session.
  ErrorNo LoginAs(const std::string& login, const std::string& password) {
    CUserContext& s = CUserContext::GetInstance();
    s.setLoginInfo("demo", login, password, 1);
    std::string message;
    return s.Login(fs.api_host(), false, message);
  }

  testsupport::TempHome home;
  testsupport::FileServiceProcess fs;
};

}  // namespace sessiontest
