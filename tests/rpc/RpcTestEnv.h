#pragma once
// Each RPC test gets its own program home (config.ini, logs) and its own
// runtime folder (rpc.key, named locks), so tests never share a secret or a
// lock with each other or with a real session.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "ChildProcess.h"
#include "LogTools.h"
#include "TempHome.h"

namespace rpctest {

class RuntimeDir {
 public:
  RuntimeDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/corvanta-rt-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old, had_old_ = true;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeDir() {
    if (had_old_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_, old_;
  bool had_old_ = false;
};

class RpcTest : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  RuntimeDir runtime;

  // Logs of this test land in this test's home.
  RpcTest() { LogTools::ResetForTests(); }
  ~RpcTest() override { LogTools::ResetForTests(); }

  // Every log file of the program home, concatenated.
  std::string AllLogs() const {
    std::string all;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(home.path(), ec))
      if (e.is_regular_file() && e.path().extension() == ".log") all += testsupport::ReadAll(e.path().string());
    return all;
  }
};

}  // namespace rpctest
