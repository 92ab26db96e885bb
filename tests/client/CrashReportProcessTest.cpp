// A crash of the interface program end to end: a test build of the program
// crashes on request, its dump is written, a new process of it shows the
// report dialog (answered through the test build's seam, or left to its
// timer on a private X server), the archive reaches the stand-in over HTTPS
// and the program is started again with "-Restart". Without a display and
// without an answer nobody sees the dialog: the report is only kept.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "HomeTest.h"
#include "PrivateXvfb.h"
#include "ZipReader.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;
namespace fs = std::filesystem;

namespace {

constexpr const char* kApp = "crash-test-app";

// Sets an environment variable for the children of one test.
struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = getenv(name)) old_ = v, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class CrashReportProcess : public testsupport::HomeTest {
 protected:
  testsupport::FileServiceProcess stand_in{[] {
    testsupport::FileServiceOptions o;
    o.tls = true;
    o.seed_demo = false;
    return o;
  }()};

  void SetUp() override {
    ASSERT_TRUE(stand_in.ok()) << stand_in.error();
    testsupport::WriteAll(home.file("config.ini"), "[common]\ncrash_report_url=" + stand_in.base_url() +
                                                       "/checkup\nca_file=" + stand_in.ca_file() + "\n");
    fs::create_directories(home.file("LogWrenkit"));
    fs::create_directories(home.file("tmp"));
    testsupport::WriteAll(home.file("LogWrenkit/old.log.1"), "older {\"password\":\"pw-SECRET\"}\n");
  }

  // Crashes the program with `command` and waits for the report process to
  // finish (its last log line).
  void Crash(const std::string& command, const char* lastLine = "崩溃报告对话框结束") {
    ChildProcess app({BinPath(kApp)});
    std::string line;
    ASSERT_TRUE(app.ReadLine(line, seconds(10)));
    ASSERT_EQ(line, "READY");
    ASSERT_TRUE(app.WriteStdin(command + "\n"));
    EXPECT_EQ(app.Wait(seconds(10)), 1);
    auto deadline = steady_clock::now() + seconds(40);
    while (steady_clock::now() < deadline && AllLogs().find(lastLine) == std::string::npos)
      std::this_thread::sleep_for(milliseconds(100));
  }

  std::vector<std::string> HomeFiles(const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(home.path())) {
      std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0 && n.size() >= suffix.size() &&
          n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(n);
    }
    return out;
  }

  bool WaitForFile(const std::string& path, seconds limit = seconds(10)) {
    auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline && !fs::exists(path)) std::this_thread::sleep_for(milliseconds(50));
    return fs::exists(path);
  }
};

TEST_F(CrashReportProcess, SegvShowsTheDialogSendsTheReportAndRestarts) {
  ScopedEnv answer("CORVANTA_CRASH_DIALOG_ANSWER", "ok");
  ScopedEnv tmp("TMPDIR", home.file("tmp"));
  Crash("segv");

  Json::Value got = stand_in.Uploads();
  ASSERT_EQ(got.size(), 1u) << got.toStyledString();
  EXPECT_EQ(got[0]["query"]["u"].asString(), kApp);  // no login yet: the executable's name
  auto entries = testsupport::ReadZip(got[0]["file"].asString());
  std::vector<std::string> dumps;
  for (const auto& [name, bytes] : entries)
    if (name.rfind(std::string("Dump_") + kApp + "_", 0) == 0) {
      dumps.push_back(name);
      EXPECT_NE(bytes.find("signal: 11 (SIGSEGV)"), std::string::npos);
    }
  EXPECT_EQ(dumps.size(), 1u);
  ASSERT_EQ(entries.count("old.log.1"), 1u);
  EXPECT_EQ(entries.find("old.log.1")->second.find("pw-SECRET"), std::string::npos);

  ASSERT_TRUE(WaitForFile(home.file("restarted.txt")));
  EXPECT_EQ(testsupport::ReadAll(home.file("restarted.txt")), "-Restart\n");
  EXPECT_TRUE(fs::is_empty(home.file("tmp")));
  // Sent: its dump goes with it, so no later report sends it again.
  EXPECT_TRUE(HomeFiles("Dump_", ".dmp").empty());

  // The fault is named as Linux names it.
  const std::string logs = AllLogs();
  for (const char* part :
       {"CreateSendCrashReport开始调用,代码文件:CrashHander\\CrashHandler,方法名称:CCrashHandler::SigsegvHandler,"
        "代码行397",
        "Signal=11\nDescription=SIGSEGV (address not mapped)\nAdddress=", "弹出崩溃发送错误报告对话框", "重启镜像盘"})
    EXPECT_NE(logs.find(part), std::string::npos) << part << "\n" << logs;
  EXPECT_EQ(logs.find("EXCEPTION_"), std::string::npos) << logs;
}

TEST_F(CrashReportProcess, CancelledAbortSendsNothingAndDoesNotRestart) {
  ScopedEnv answer("CORVANTA_CRASH_DIALOG_ANSWER", "cancel");
  ScopedEnv tmp("TMPDIR", home.file("tmp"));
  Crash("abort");
  EXPECT_EQ(HomeFiles("Dump_", ".dmp").size(), 1u);
  const std::string logs = AllLogs();
  EXPECT_NE(logs.find("方法名称:CCrashHandler::SigabrtHandler,代码行349"), std::string::npos) << logs;
  EXPECT_NE(logs.find("Signal=6\nDescription=SIGABRT (abort)"), std::string::npos) << logs;
  EXPECT_NE(logs.find("崩溃报告对话框结束：2"), std::string::npos) << logs;
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(stand_in.Uploads().empty());
  EXPECT_FALSE(fs::exists(home.file("restarted.txt")));
}

// No display and no answer: the report is packed and kept in the home, not
// sent, and the program is not started again.
TEST_F(CrashReportProcess, WithoutADisplayTheReportIsKeptUnsent) {
  ScopedEnv headless("CORVANTA_HEADLESS", "1");
  ScopedEnv tmp("TMPDIR", home.file("tmp"));
  Crash("segv", "错误报告未发送");
  auto dumps = HomeFiles(std::string("Dump_") + kApp + "_", ".dmp");
  ASSERT_EQ(dumps.size(), 1u);
  const std::string time = dumps[0].substr(std::string("Dump_").size() + std::string(kApp).size() + 1);
  const std::string kept = home.file(std::string("Report_") + kApp + "_" + time.substr(0, time.size() - 4) + ".zip");
  ASSERT_TRUE(fs::exists(kept)) << AllLogs();
  const auto entries = testsupport::ReadZip(kept);
  EXPECT_EQ(entries.count(dumps[0]), 1u);
  ASSERT_EQ(entries.count("old.log.1"), 1u);
  EXPECT_EQ(entries.find("old.log.1")->second.find("pw-SECRET"), std::string::npos);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(stand_in.Uploads().empty());
  EXPECT_FALSE(fs::exists(home.file("restarted.txt")));
  EXPECT_TRUE(fs::is_empty(home.file("tmp")));
}

// On a display the dialog is seen: without an answer it sends by itself.
TEST_F(CrashReportProcess, OnADisplayTheUnansweredDialogSendsByItself) {
  if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  testsupport::PrivateXvfb x;
  ASSERT_FALSE(x.Start("1024x768x24").empty());
  ScopedEnv delay("CORVANTA_CRASH_AUTOSEND_MS", "300");
  ScopedEnv tmp("TMPDIR", home.file("tmp"));
  Crash("segv");
  EXPECT_EQ(stand_in.Uploads().size(), 1u) << AllLogs();
  EXPECT_NE(AllLogs().find("30秒已到,自动发送错误报告"), std::string::npos);
  EXPECT_TRUE(WaitForFile(home.file("restarted.txt")));
}

}  // namespace
