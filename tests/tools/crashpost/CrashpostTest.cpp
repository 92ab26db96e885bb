// The sender's command line and archive, in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "CrashReport.h"
#include "HomeTest.h"
#include "ZipReader.h"

namespace fs = std::filesystem;
using crashpost::ParseCommandLine;
using crashpost::ReportArgs;

namespace {

TEST(CrashpostCommandLine, OptionsAndTheirFaults) {
  struct Case {
    std::vector<std::string> argv;
    bool valid;
    std::string name, version;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"Crashpost", "-n", "alice", "-v", "1.2.3", "-f", "/d/x.dmp", "/d/log.txt"}, true, "alice", "1.2.3",
       {"/d/x.dmp", "/d/log.txt"}},
      // Options after -f are files.
      {{"Crashpost", "-f", "a", "-n", "alice", "-v", "1"}, false, "", "", {"a", "-n", "alice", "-v", "1"}},
      {{"Crashpost", "-v", "1", "-f", "a", "-n"}, false, "", "1", {"a", "-n"}},
      {{"Crashpost", "-v", "1", "-f", "a", "-n", "x"}, false, "", "1", {"a", "-n", "x"}},
      {{"Crashpost", "-v", "1", "-n"}, false, "", "1", {}},
      {{"Crashpost", "-n", "a", "-v", "1", "-f"}, false, "a", "1", {}},
      // Whole, case-sensitive options; later values win; others are ignored.
      {{"Crashpost", "-N", "x", "-n", "a", "-n", "b", "--v", "-v", "2", "-f", "f"}, true, "b", "2", {"f"}},
      {{"Crashpost", "-n", "", "-v", "1", "-f", "f"}, false, "", "1", {"f"}},
  };
  for (const Case& c : cases) {
    ReportArgs a;
    SCOPED_TRACE(testing::PrintToString(c.argv));
    EXPECT_EQ(ParseCommandLine(c.argv, a), c.valid);
    EXPECT_EQ(a.name, c.name);
    EXPECT_EQ(a.version, c.version);
    EXPECT_EQ(a.files, c.files);
  }
}

TEST(CrashpostText, GuidAndEncodings) {
  std::string g = crashpost::GuidText();
  ASSERT_EQ(g.size(), 36u);
  EXPECT_TRUE(std::regex_match(g, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << g;
  EXPECT_NE(crashpost::GuidText(), g);
  EXPECT_EQ(crashpost::UrlEncode("a&b=c d#ü~x.y-z_"), "a%26b%3Dc%20d%23%C3%BC~x.y-z_");
  EXPECT_EQ(crashpost::FileNamePart("../a/b c@x.y-z"), "..%2Fa%2Fb%20c@x.y-z");
}

class CrashpostZip : public testsupport::HomeTest {};

TEST_F(CrashpostZip, EntriesUnderBaseNamesWithSecretsMaskedAndUnreadableFilesLeftOut) {
  fs::create_directories(home.file("a"));
  fs::create_directories(home.file("b"));
  testsupport::WriteAll(home.file("a/x.dmp"), std::string("\x00\x01dump", 6));
  testsupport::WriteAll(home.file("b/x.dmp"), "second");
  testsupport::WriteAll(home.file("a/run.log"), "Authorization: Bearer SECRET-9\nline\n");
  const std::vector<std::string> files = {home.file("a/x.dmp"), home.file("missing.dmp"), home.file("b/x.dmp"),
                                          home.file("a/run.log")};
  auto r = crashpost::ZipFiles(files, home.file("out.zip"));
  EXPECT_TRUE(r.created);
  EXPECT_EQ(r.failed, std::vector<std::string>{home.file("missing.dmp")});
  EXPECT_EQ(r.added.size(), 3u);
  auto entries = testsupport::ReadZip(home.file("out.zip"));
  ASSERT_EQ(entries.count("x.dmp"), 2u);
  auto range = entries.equal_range("x.dmp");
  std::set<std::string> dumps;
  for (auto it = range.first; it != range.second; ++it) dumps.insert(it->second);
  EXPECT_EQ(dumps, (std::set<std::string>{std::string("\x00\x01dump", 6), "second"}));
  ASSERT_EQ(entries.count("run.log"), 1u);
  EXPECT_EQ(entries.find("run.log")->second.find("SECRET-9"), std::string::npos);
  EXPECT_NE(entries.find("run.log")->second.find("line"), std::string::npos);
  EXPECT_NE(AllLogs().find("zip add file error + " + home.file("missing.dmp")), std::string::npos);
}

}  // namespace
