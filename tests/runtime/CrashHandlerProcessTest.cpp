// The services' crash handler end to end: a test service fails for real, its
// dump is written, Crashpost packs the report and the stand-in file service
// receives it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "HomeTest.h"
#include "ZipReader.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;
namespace fs = std::filesystem;

namespace {

constexpr const char* kService = "crash-test-service";

class CrashReport : public testsupport::HomeTest {
 protected:
  testsupport::FileServiceProcess stand_in{[] {
    testsupport::FileServiceOptions o;
    o.seed_demo = false;
    return o;
  }()};

  void SetUp() override {
    ASSERT_TRUE(stand_in.ok()) << stand_in.error();
    testsupport::WriteAll(home.file("config.ini"), "[common]\ncrash_report_url=" + stand_in.base_url() +
                                                       "/checkup\n[demo]\ntoken = tok-INI-SECRET\n"
                                                       "password=pw INI-SECRET words\n");
    fs::create_directories(home.file("LogWrenkit/sub"));
    testsupport::WriteAll(home.file("LogWrenkit/LogWrenkit_other.log"),
                          "request {\"token\":\"tok-SECRET-1\",\"name\":\"a\"}\n");
    testsupport::WriteAll(home.file("LogWrenkit/old.log.1"), "older lines\n");
    testsupport::WriteAll(home.file("LogWrenkit/sub/deep.log"), "not collected\n");
    testsupport::WriteAll(home.file("notes.txt"), "not collected\n");
  }

  std::unique_ptr<ChildProcess> StartService() {
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath(kService)});
    std::string line;
    EXPECT_TRUE(child->ReadLine(line, seconds(10)));
    EXPECT_EQ(line, "READY");
    return child;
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

  Json::Value WaitForUploads(size_t n, seconds limit = seconds(30)) {
    auto deadline = steady_clock::now() + limit;
    Json::Value got;
    while (steady_clock::now() < deadline) {
      got = stand_in.Uploads();
      if (got.size() >= n) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return got;
  }

  // Waits until the report program has written its result line.
  bool WaitForResultLine(seconds limit = seconds(30)) {
    auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline) {
      if (AllLogs().find("UploadForm返回") != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }

  bool WaitUntilGone(const std::string& prefix, seconds limit = seconds(10), const std::string& suffix = ".zip") {
    auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline) {
      if (HomeFiles(prefix, suffix).empty()) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }
};

TEST_F(CrashReport, SegvWritesTheDumpAndTheReportReachesTheStandIn) {
  auto service = StartService();
  ASSERT_TRUE(service->WriteStdin("segv\n"));
  EXPECT_EQ(service->Wait(seconds(10)), 1);

  // The dump, unless the sender has already sent it and removed it.
  auto dumps = HomeFiles(std::string("Dump_") + kService + "_", ".dmp");
  ASSERT_LE(dumps.size(), 1u);
  const std::string home_dump = dumps.empty() ? "" : testsupport::ReadAll(home.file(dumps[0]));

  Json::Value got = WaitForUploads(1);
  ASSERT_EQ(got.size(), 1u) << got.toStyledString();
  const Json::Value& up = got[0];
  auto entries = testsupport::ReadZip(up["file"].asString());
  std::vector<std::string> packed;
  for (auto& [name, bytes] : entries)
    if (name.rfind("Dump_", 0) == 0) packed.push_back(name);
  ASSERT_EQ(packed.size(), 1u);
  if (!dumps.empty()) {
    EXPECT_EQ(packed[0], dumps[0]);
  }
  dumps = packed;
  const std::string dump = entries.find(dumps[0])->second;
  if (!home_dump.empty()) {
    EXPECT_EQ(dump, home_dump);
  }
  for (const char* part : {"signal: 11 (SIGSEGV)", "handler: SigsegvHandler", "address: 0x0000000000000000",
                           "registers:", "backtrace:", "maps:", "crash-test-service"})
    EXPECT_NE(dump.find(part), std::string::npos) << part;

  // Before the service learned its user: the executable's name and "unkonwn_device".
  EXPECT_EQ(up["query"]["u"], kService);
  EXPECT_EQ(up["query"]["agent"], "unkonwn_device");
  const std::string time_part = dumps[0].substr(std::string("Dump_").size() + std::string(kService).size() + 1);
  EXPECT_EQ(up["name"].asString(),
            std::string("Report_") + kService + "_" + time_part.substr(0, time_part.size() - 4) + ".zip");

  std::set<std::string> names;
  for (auto& [name, bytes] : entries) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{dumps[0], "config.ini", "LogWrenkit_other.log", "old.log.1",
                                          "Crashpost.log"}));  // the sender's own log, with the handler's lines
  std::string log = entries.find("LogWrenkit_other.log")->second;
  EXPECT_EQ(log.find("tok-SECRET-1"), std::string::npos) << log;
  EXPECT_NE(log.find("\"name\":\"a\""), std::string::npos) << log;
  // The settings travel with their secrets masked, as the logs do.
  const std::string ini = entries.find("config.ini")->second;
  EXPECT_EQ(ini.find("INI-SECRET"), std::string::npos) << ini;
  EXPECT_NE(ini.find("crash_report_url=" + stand_in.base_url()), std::string::npos) << ini;
  EXPECT_NE(entries.find("Crashpost.log")->second.find("enter crash handler : SigsegvHandler"), std::string::npos);

  // Sent, so the archive goes and so does the dump (no later report sends
  // it again); the handler's lines are in the service's log.
  // (The sender removes the archive first, then the dump.)
  EXPECT_TRUE(WaitUntilGone("Report_"));
  EXPECT_TRUE(WaitUntilGone("Dump_", seconds(10), ".dmp"));
  EXPECT_NE(AllLogs().find("enter crash handler : SigsegvHandler"), std::string::npos);
}

TEST_F(CrashReport, FailedUploadKeepsTheArchive) {
  ASSERT_TRUE(stand_in.ForceStatus("/checkup", 503, -1));
  auto service = StartService();
  ASSERT_TRUE(service->WriteStdin("abort\n"));
  EXPECT_EQ(service->Wait(seconds(10)), 1);
  ASSERT_TRUE(WaitForResultLine());
  auto archives = HomeFiles(std::string("Report_") + kService + "_", ".zip");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_FALSE(testsupport::ReadZip(home.file(archives[0])).empty());
  EXPECT_EQ(HomeFiles("Dump_", ".dmp").size(), 1u);
  EXPECT_NE(AllLogs().find("enter crash handler : SigabrtHandler"), std::string::npos);
}

TEST_F(CrashReport, TwoThreadsFailingAtOnceMakeOneReportWithTheServiceIdentity) {
  auto service = StartService();
  ASSERT_TRUE(service->WriteStdin("identity a&b+ü #1 dev/1?x\n"));
  std::string line;
  ASSERT_TRUE(service->ReadLine(line, seconds(5)));
  ASSERT_TRUE(service->WriteStdin("segv2\n"));
  EXPECT_EQ(service->Wait(seconds(10)), 1);
  // The sender may have sent the report and removed its dump already: the
  // one dump is counted in the home and in the report.
  EXPECT_LE(HomeFiles("Dump_", ".dmp").size(), 1u);
  Json::Value got = WaitForUploads(1);
  ASSERT_EQ(got.size(), 1u);
  size_t packed = 0;
  for (const auto& [name, bytes] : testsupport::ReadZip(got[0]["file"].asString()))
    if (name.rfind("Dump_", 0) == 0) ++packed;
  EXPECT_EQ(packed, 1u);
  EXPECT_EQ(got[0]["query"]["u"], "a&b ü");
  EXPECT_EQ(got[0]["query"].size(), 2u) << got[0]["query"].toStyledString();
  EXPECT_EQ(got[0]["query"]["agent"], "#1");
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(stand_in.Uploads().size(), 1u);
}

// Lines the service still held when it failed are in its log, and in the
// report that packs it.
TEST_F(CrashReport, HeldLogLinesAreWrittenBeforeTheReport) {
  auto service = StartService();
  ASSERT_TRUE(service->WriteStdin("hold held-line-before-the-crash\n"));
  std::string line;
  ASSERT_TRUE(service->ReadLine(line, seconds(5)));
  ASSERT_TRUE(service->WriteStdin("segv\n"));
  EXPECT_EQ(service->Wait(seconds(10)), 1);
  const std::string log = std::string("LogWrenkit/") + kService + ".log";
  EXPECT_NE(testsupport::ReadAll(home.file(log)).find("held-line-before-the-crash"), std::string::npos);
  Json::Value got = WaitForUploads(1);
  ASSERT_EQ(got.size(), 1u);
  auto entries = testsupport::ReadZip(got[0]["file"].asString());
  auto packed = entries.find(std::string(kService) + ".log");
  ASSERT_NE(packed, entries.end());
  EXPECT_NE(packed->second.find("held-line-before-the-crash"), std::string::npos);
}

// A device known before the user: the report names it.
TEST_F(CrashReport, AKnownDeviceIsNamedBeforeTheUserIsKnown) {
  auto service = StartService();
  ASSERT_TRUE(service->WriteStdin("device dev-42\n"));
  std::string line;
  ASSERT_TRUE(service->ReadLine(line, seconds(5)));
  ASSERT_TRUE(service->WriteStdin("segv\n"));
  EXPECT_EQ(service->Wait(seconds(10)), 1);
  Json::Value got = WaitForUploads(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["query"]["u"], kService);
  EXPECT_EQ(got[0]["query"]["agent"], "dev-42");
}

// SIGTERM, SIGINT (Ctrl-C in the terminal) and the end of the input are
// normal ends: no dump, no report.
TEST_F(CrashReport, StopSignalsAndTheEndOfInputAreNormalEndsAndAnUncaughtExceptionIsACrash) {
  for (int sig : {SIGTERM, SIGINT, 0}) {
    SCOPED_TRACE(sig);
    auto service = StartService();
    if (sig != 0) {
      ::kill(service->pid(), sig);
      EXPECT_EQ(service->Wait(seconds(10)), -1);
      EXPECT_FALSE(service->running());  // ended by the signal, not still running
    } else {
      service->CloseStdin();
      EXPECT_EQ(service->Wait(seconds(10)), 0);
    }
  }
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(HomeFiles("Dump_", ".dmp").empty());
  EXPECT_EQ(stand_in.Uploads().size(), 0u);

  auto service = StartService();
  ASSERT_TRUE(service->WriteStdin("throw\n"));
  EXPECT_EQ(service->Wait(seconds(10)), 1);
  EXPECT_LE(HomeFiles("Dump_", ".dmp").size(), 1u);  // none once the sender has sent it
  EXPECT_EQ(WaitForUploads(1).size(), 1u);
}

}  // namespace
