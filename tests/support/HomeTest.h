#pragma once
// A test with its own program home (config.ini, logs) and its own runtime
// folder (rpc.key, named locks), and logs that start afresh in that home.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "LogTools.h"
#include "TempHome.h"

namespace testsupport {

class HomeTest : public ::testing::Test {
 protected:
  HomeTest() { LogTools::ResetForTests(); }
  ~HomeTest() override { LogTools::ResetForTests(); }

  // Every log file of the program home, concatenated.
  std::string AllLogs() const {
    std::string all;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(home.path(), ec))
      if (e.is_regular_file() && e.path().extension() == ".log") all += ReadAll(e.path().string());
    return all;
  }

  // The head of every crash dump the home holds (what crashed, where): a
  // program that ends badly says why in the failure, not only its code.
  std::string CrashDumps() const {
    std::string all;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(home.path(), ec)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.rfind("Dump_", 0) != 0) continue;
      const std::string text = ReadAll(e.path().string());
      all += "--- " + name + "\n" + text.substr(0, text.find("maps:\n")) + "\n";
    }
    return all;
  }

  TempHome home;
  RuntimeDir runtime;
};

}  // namespace testsupport
