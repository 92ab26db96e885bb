/*
 * Writes three lines to a run log in a temporary home and checks their time, level, formatted
 * text, call site and masking.
 */
#include <gtest/gtest.h>
#include <regex>

#include "RunLog.h"
#include "StringHelper.h"
#include "TempHome.h"

TEST(RunLogTest, LineCarriesPrefixAndCallSite) {
  testsupport::TempHome home;
  std::string path = home.path() + "LogWrenkit/LedgerdRun.log";
  InitRunLog(Utf8ToWide(path));
  RUNLOG_INFO("opened %s", "db");
  RUNLOG_ERROR("failed %d", 5);
  RUNLOG_WARN("token=%s", "secret-value");
  std::string text = testsupport::ReadAll(path);
  std::regex info(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d    info : opened db\[.*RunLogTest\.cpp:\d+\]\n)");
  EXPECT_TRUE(std::regex_search(text, info)) << text;
  EXPECT_NE(text.find("error : failed 5["), std::string::npos);
  EXPECT_NE(text.find("warning : token=***["), std::string::npos);
  // The logger outlives this test, so its appender is removed before the temporary home goes.
  GetRunLogger().removeAllAppenders();
}
