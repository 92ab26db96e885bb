// Packing crash reports and what becomes of them after the upload, in
// process (the upload itself is tested against the stand-in by the senders'
// process tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "CrashReport.h"
#include "HomeTest.h"
#include "ZipReader.h"

namespace fs = std::filesystem;

namespace {

TEST(CrashReportText, GuidAndEncodings) {
  std::string g = crashreport::GuidText();
  ASSERT_EQ(g.size(), 36u);
  EXPECT_TRUE(std::regex_match(g, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << g;
  EXPECT_NE(crashreport::GuidText(), g);
  EXPECT_EQ(crashreport::UrlEncode("a&b=c d#ü~x.y-z_"), "a%26b%3Dc%20d%23%C3%BC~x.y-z_");
  EXPECT_EQ(crashreport::FileNamePart("../a/b c@x.y-z"), "..%2Fa%2Fb%20c@x.y-z");
  EXPECT_EQ(crashreport::KeptReportPath("/h/", "Kee/perd", "2026-01-02 03-04-05"),
            "/h/Report_Kee%2Fperd_2026-01-02 03-04-05.zip");
}

// An ini file's secret values are masked to the end of their line, however
// the line is spaced; everything else stays as it was.
TEST(CrashReportText, IniSecretsAreMaskedToTheEndOfTheLine) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"token=abc", "token=***"},
      {"Token = abc def\r\nx=1\r\n", "Token = ***\r\nx=1\r\n"},
      {"password =  my secret, words", "password =  ***"},
      {"[token]\nname=token\n; password=in a comment\n", "[token]\nname=token\n; password=***\n"},
      {"login_token=\nServerAddress=https://h/?a=1", "login_token=\nServerAddress=https://h/?a=1"},
      {"state={\"token\":\"t1\",\"n\":2}", "state={\"token\":\"***\",\"n\":2}"},
  };
  for (const auto& c : cases) EXPECT_EQ(crashreport::MaskIniText(c.in), c.out) << c.in;
}

class CrashReportZip : public testsupport::HomeTest {};

TEST_F(CrashReportZip, EntriesUnderBaseNamesWithSecretsMaskedAndUnreadableFilesLeftOut) {
  fs::create_directories(home.file("a"));
  fs::create_directories(home.file("b"));
  testsupport::WriteAll(home.file("a/x.dmp"), std::string("\x00\x01dump", 6));
  testsupport::WriteAll(home.file("b/x.dmp"), "second");
  testsupport::WriteAll(home.file("a/run.log"), "Authorization: Bearer SECRET-9\nline\n");
  testsupport::WriteAll(home.file("a/config.ini"),
                        "[common]\ncrash_report_url=https://h/checkup\n"
                        "[u]\ntoken = tok-SECRET-1\npassword=pw SECRET-2 words\n");
  const std::vector<std::string> files = {home.file("a/x.dmp"), home.file("missing.dmp"), home.file("b/x.dmp"),
                                          home.file("a/run.log"), home.file("a/config.ini")};
  auto r = crashreport::ZipFiles(files, home.file("out.zip"));
  EXPECT_TRUE(r.created);
  EXPECT_EQ(r.failed, std::vector<std::string>{home.file("missing.dmp")});
  EXPECT_EQ(r.added.size(), 4u);
  auto entries = testsupport::ReadZip(home.file("out.zip"));
  ASSERT_EQ(entries.count("x.dmp"), 2u);
  auto range = entries.equal_range("x.dmp");
  std::set<std::string> dumps;
  for (auto it = range.first; it != range.second; ++it) dumps.insert(it->second);
  EXPECT_EQ(dumps, (std::set<std::string>{std::string("\x00\x01dump", 6), "second"}));
  ASSERT_EQ(entries.count("run.log"), 1u);
  EXPECT_EQ(entries.find("run.log")->second.find("SECRET-9"), std::string::npos);
  EXPECT_NE(entries.find("run.log")->second.find("line"), std::string::npos);
  ASSERT_EQ(entries.count("config.ini"), 1u);
  EXPECT_EQ(entries.find("config.ini")->second,
            "[common]\ncrash_report_url=https://h/checkup\n[u]\ntoken = ***\npassword=***\n");
  EXPECT_NE(AllLogs().find("zip add file error + " + home.file("missing.dmp")), std::string::npos);
}

// A sent report takes its archive and the dumps it carried; an unsent one is
// kept where it is asked to be, never in the folder it was packed in.
TEST_F(CrashReportZip, SettlingASentAndAnUnsentReport) {
  fs::create_directories(home.file("tmp"));
  for (const char* f : {"Dump_A_1.dmp", "OLD.DMP", "later.dmp", "LogWrenkit.log"})
    testsupport::WriteAll(home.file(f), f);
  const std::vector<std::string> packed = {home.file("Dump_A_1.dmp"), home.file("OLD.DMP"),
                                           home.file("LogWrenkit.log")};

  testsupport::WriteAll(home.file("tmp/r.zip"), "zip");
  EXPECT_EQ(crashreport::SettleReport(0, home.file("tmp/r.zip"), packed, home.file("Report_A_1.zip")), "");
  EXPECT_FALSE(fs::exists(home.file("tmp/r.zip")));
  EXPECT_FALSE(fs::exists(home.file("Report_A_1.zip")));
  EXPECT_FALSE(fs::exists(home.file("Dump_A_1.dmp")));
  EXPECT_FALSE(fs::exists(home.file("OLD.DMP")));
  EXPECT_TRUE(fs::exists(home.file("later.dmp")));  // not in this report
  EXPECT_TRUE(fs::exists(home.file("LogWrenkit.log")));

  testsupport::WriteAll(home.file("Dump_A_1.dmp"), "again");
  testsupport::WriteAll(home.file("tmp/r.zip"), "zip");
  EXPECT_EQ(crashreport::SettleReport(7, home.file("tmp/r.zip"), packed, home.file("Report_A_1.zip")),
            home.file("Report_A_1.zip"));
  EXPECT_EQ(testsupport::ReadAll(home.file("Report_A_1.zip")), "zip");
  EXPECT_FALSE(fs::exists(home.file("tmp/r.zip")));
  EXPECT_TRUE(fs::exists(home.file("Dump_A_1.dmp")));

  // Kept in place when it already lies where it belongs; removed when it
  // cannot be kept at all.
  EXPECT_EQ(crashreport::SettleReport(7, home.file("Report_A_1.zip"), packed, home.file("Report_A_1.zip")),
            home.file("Report_A_1.zip"));
  EXPECT_TRUE(fs::exists(home.file("Report_A_1.zip")));
  testsupport::WriteAll(home.file("tmp/r.zip"), "zip");
  EXPECT_EQ(crashreport::SettleReport(7, home.file("tmp/r.zip"), packed, home.file("no/such/folder/R.zip")), "");
  EXPECT_FALSE(fs::exists(home.file("tmp/r.zip")));
}

}  // namespace
