#pragma once
// A program home and a runtime folder (rpc.key, named locks) of one test, so
// that tests never share a secret, a port file or a log with anything else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "LogTools.h"
#include "TempHome.h"

namespace clienttest {

class RpcTestHome : public ::testing::Test {
 protected:
  RpcTestHome() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/corvanta-rt-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    runtime_ = tmpl;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old, hadRuntime_ = true;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    LogTools::ResetForTests();
  }
  ~RpcTestHome() override {
    LogTools::ResetForTests();
    if (hadRuntime_) {
      setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime_, ec);
  }

  testsupport::TempHome home;

 private:
  std::string runtime_, oldRuntime_;
  bool hadRuntime_ = false;
};

}  // namespace clienttest
