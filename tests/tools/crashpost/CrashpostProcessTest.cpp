// Crashpost as a program against the stand-in file service's check-up
// address: what it sends and what it leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "HomeTest.h"
#include "ZipReader.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;
namespace fs = std::filesystem;

namespace {

class CrashpostRun : public testsupport::HomeTest {
 protected:
  testsupport::FileServiceProcess stand_in{[] {
    testsupport::FileServiceOptions o;
    o.seed_demo = false;
    return o;
  }()};
  std::string work;  // the sender's current directory

  void SetUp() override {
    ASSERT_TRUE(stand_in.ok()) << stand_in.error();
    testsupport::WriteAll(home.file("config.ini"), "[common]\ncrash_report_url=" + stand_in.base_url() + "/checkup\n");
    // The trailing slash is needed: the failed-upload test joins this path and an archive's name
    // by plain concatenation.
    work = home.file("work/");
    fs::create_directories(work);
    fs::create_directories(home.file("d"));
    testsupport::WriteAll(home.file("d/x.dmp"), "dump bytes");
    testsupport::WriteAll(home.file("d/log.txt"), "log text");
    testsupport::WriteAll(home.file("d/UP.DMP"), "upper");
  }

  // Runs Crashpost in `work`; its exit code.
  int Run(const std::vector<std::string>& args) {
    // env -C changes directory for the child alone, so the test process keeps its own.
    std::vector<std::string> argv{"/usr/bin/env", "-C", work, BinPath("Crashpost")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv);
    return p.Wait(seconds(60));
  }

  std::vector<std::string> Archives() {
    std::vector<std::string> out;
    // Lists every entry, not just zip files, so an empty result also rules out stray temporary
    // files here.
    for (auto& e : fs::directory_iterator(work)) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(CrashpostRun, SendsTheFilesThenRemovesTheArchiveAndTheDumps) {
  ASSERT_EQ(
      Run({"-n", "alice", "-v", "1.2.3", "-f", home.file("d/x.dmp"), home.file("d/log.txt"), home.file("d/UP.DMP")}),
      0);
  Json::Value got = stand_in.Uploads();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::regex_match(got[0]["name"].asString(), std::regex(R"(1\.2\.3_alice_[0-9A-Fa-f-]{36}\.zip)")))
      << got[0]["name"];
  EXPECT_EQ(got[0]["query"]["u"], "alice");
  EXPECT_EQ(got[0]["query"]["agent"], "test");
  auto entries = testsupport::ReadZip(got[0]["file"].asString());
  std::set<std::string> names;
  for (auto& [n, b] : entries) names.insert(n);
  // Entries carry bare file names: d/x.dmp is stored as x.dmp.
  EXPECT_EQ(names, (std::set<std::string>{"x.dmp", "log.txt", "UP.DMP"}));
  EXPECT_EQ(entries.find("x.dmp")->second, "dump bytes");
  EXPECT_TRUE(Archives().empty());
  EXPECT_FALSE(fs::exists(home.file("d/x.dmp")));
  // The log was sent too, but sending alone does not get a file deleted.
  EXPECT_TRUE(fs::exists(home.file("d/log.txt")));
  EXPECT_TRUE(fs::exists(home.file("d/UP.DMP")));  // ".dmp" is matched as written
}

TEST_F(CrashpostRun, FailedUploadKeepsArchiveAndDumpsAndFails) {
  ASSERT_TRUE(stand_in.ForceStatus("/checkup", 503, -1));
  EXPECT_EQ(Run({"-n", "alice", "-v", "1", "-f", home.file("d/x.dmp")}), 1);
  auto archives = Archives();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(testsupport::ReadZip(work + archives[0]).count("x.dmp"), 1u);
  EXPECT_TRUE(fs::exists(home.file("d/x.dmp")));
}

TEST_F(CrashpostRun, UnreadableFileIsLeftOutAndTheNameIsEncoded) {
  // gone.dmp was never created, yet the run succeeds because x.dmp can still be sent.
  EXPECT_EQ(Run({"-n", "../a&b ü", "-v", "2", "-f", home.file("d/gone.dmp"), home.file("d/x.dmp")}), 0);
  Json::Value got = stand_in.Uploads();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["query"]["u"], "../a&b ü");
  // Just u and agent: an unescaped & would cut the name to "../a" and add a third parameter.
  EXPECT_EQ(got[0]["query"].size(), 2u);
  // rfind from position 0 tests for a prefix. The slash becomes %2F, & %26, the space %20 and ü
  // its two UTF-8 bytes, while the dots stay.
  EXPECT_EQ(got[0]["name"].asString().rfind("2_..%2Fa%26b%20%C3%BC_", 0), 0u) << got[0]["name"];
  EXPECT_EQ(testsupport::ReadZip(got[0]["file"].asString()).size(), 1u);
  EXPECT_TRUE(Archives().empty());
  EXPECT_FALSE(fs::exists(home.file("d/x.dmp")));
  // Seen from the working directory, the raw name "../a&b ü" would land here, one level up.
  EXPECT_FALSE(fs::exists(home.path() + "a&b ü"));
}

TEST_F(CrashpostRun, NothingHappensForAnInvalidCommandLineOrNoReadableFile) {
  // With -f ahead of -n and -v the run exits 0 without sending, whereas a valid line with no
  // readable file exits 1.
  EXPECT_EQ(Run({"-f", home.file("d/x.dmp"), "-n", "alice", "-v", "1"}), 0);
  EXPECT_EQ(Run({"-n", "alice", "-v", "1", "-f", home.file("d/none.dmp")}), 1);
  EXPECT_EQ(stand_in.Uploads().size(), 0u);
  EXPECT_TRUE(Archives().empty());
  EXPECT_TRUE(fs::exists(home.file("d/x.dmp")));
}

}  // namespace
