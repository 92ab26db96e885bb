/*
 * Checks how a server's port is read from and written to ini text, how the same works on
 * config.ini in the fixture's home folder, and how a start is retried on the following ports. The
 * text tests work on strings alone. The file tests go through ReadPort and WritePort, and
 * WritePort takes its section from the earlier SetOwnSection call. The search test passes
 * StartOnFreePort callbacks that throw to stand for a port that is taken.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <vector>

#include "HomeTest.h"
#include "ServicePortMgr.h"

using ServicePortMgr::PortFromText;
using ServicePortMgr::SetPortInText;

TEST(ServicePortMgrText, ReadsPortOrFallsBackToDefault) {
  // Blanks around key and value and a trailing ; comment are accepted, while a word, zero, a
  // negative number and one too large for an int give the default. The # and ; inside the server
  // URL must not disturb the sections after it.
  const std::string ini =
      "[common]\nserver=https://a.example/x#y;z\n"
      "[Ledgerd]\n; comment\n port = 50007 \n"
      "[Keeperd]\nport=abc\n"
      "[Shuttled]\nport=80000 ; moved\n"
      "[Draftwatch]\nport=0\n"
      "[CorvantaApp]\nport=-5\n"
      "[Bulletind]\nport=99999999999\n";
  struct Case {
    const char* section;
    int expected;
  } cases[] = {
      {"Ledgerd", 50007}, {"Keeperd", 1}, {"Shuttled", 80000}, {"Draftwatch", 1}, {"CorvantaApp", 1},
      {"Bulletind", 1},   {"Missing", 1}, {"common", 1},       {"ledgerd", 1},  // section names keep their case
  };
  // The default is 1, which no section holds, so a result of 1 proves the fallback was used. 80000
  // comes back unchanged: the reader does not cap ports at 65535.
  for (const auto& c : cases) EXPECT_EQ(PortFromText(ini, c.section, 1), c.expected) << c.section;
}

TEST(ServicePortMgrText, WriteChangesOnlyThePortLine) {
  const std::string ini =
      "; top comment\n"
      "[common]\n"
      "server=https://a.example/x#frag\n"
      "note=semi;colon\n"
      "\n"
      "[Keeperd]\n"
      "# the daemon's port\n"
      "port=40000\n"
      "other=1\n"
      "[Keeperd]\n"
      "port=1\n"
      "[aaa]\n"
      "k=v\n";
  std::string out = SetPortInText(ini, "Keeperd", 40005);
  std::string expected = ini;
  // Only the first [Keeperd] section may change; the repeated one keeps port=1. The 10 is the
  // length of "port=40000".
  expected.replace(expected.find("port=40000"), 10, "port=40005");
  EXPECT_EQ(out, expected);
  EXPECT_EQ(PortFromText(out, "Keeperd", 0), 40005);
}

TEST(ServicePortMgrText, WriteAddsKeyOrSection) {
  // Section without a port: the key goes after its last entry.
  EXPECT_EQ(SetPortInText("[Ledgerd]\na=1\n\n[b]\nc=2\n", "Ledgerd", 50001),
            "[Ledgerd]\na=1\nport=50001\n\n[b]\nc=2\n");
  // No section: appended, also to a file without a final line end.
  EXPECT_EQ(SetPortInText("[b]\nc=2", "Shuttled", 80001), "[b]\nc=2\n[Shuttled]\nport=80001\n");
  EXPECT_EQ(SetPortInText("", "Shuttled", 80001), "[Shuttled]\nport=80001\n");
  // CRLF files stay CRLF.
  EXPECT_EQ(SetPortInText("[Keeperd]\r\nport=1\r\nx=#;\r\n", "Keeperd", 2), "[Keeperd]\r\nport=2\r\nx=#;\r\n");
}

class ServicePortMgrFile : public testsupport::HomeTest {};

TEST_F(ServicePortMgrFile, NoConfigMeansDefaultsAndNoWrite) {
  // WritePort has no section parameter, so this must come first.
  ServicePortMgr::SetOwnSection("Keeperd");
  EXPECT_EQ(ServicePortMgr::ReadPort("Keeperd", 40000), 40000);
  EXPECT_FALSE(ServicePortMgr::WritePort(40001));
  EXPECT_FALSE(testsupport::FileExists(home.file("config.ini")));
}

TEST_F(ServicePortMgrFile, WriteThenReadInProgramHomeKeepingMode) {
  testsupport::WriteAll(home.file("config.ini"), "[user]\nname=a#b\n");
  ASSERT_EQ(::chmod(home.file("config.ini").c_str(), 0640), 0);
  ServicePortMgr::SetOwnSection("Draftwatch");
  ASSERT_TRUE(ServicePortMgr::WritePort(70003));
  EXPECT_EQ(ServicePortMgr::ReadPort("Draftwatch", 70000), 70003);
  EXPECT_EQ(testsupport::ReadAll(home.file("config.ini")), "[user]\nname=a#b\n[Draftwatch]\nport=70003\n");
  struct stat st {};
  ASSERT_EQ(::stat(home.file("config.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A server that cannot start on its port moves up one at a time, reports each
// port it gave up, and stops searching after the limit.
TEST(ServicePortMgrSearch, NextPortUntilOneStartsOrTheLimit) {
  std::vector<int> tried, failed;
  int got = ServicePortMgr::StartOnFreePort(
      40000,
      [&](int port) {
        tried.push_back(port);
        // 40000 and 40001 throw and 40002 returns normally, so the search ends there.
        if (port < 40002) throw std::runtime_error("taken");
      },
      [&](int port) { failed.push_back(port); });
  EXPECT_EQ(got, 40002);
  EXPECT_EQ(tried, (std::vector<int>{40000, 40001, 40002}));
  EXPECT_EQ(failed, (std::vector<int>{40000, 40001}));

  int calls = 0;
  got = ServicePortMgr::StartOnFreePort(
      65000, [&](int) { ++calls, throw std::runtime_error("taken"); }, nullptr);
  // Zero means that no port started. The failure callback is null here, which the search must
  // accept although each try fails.
  EXPECT_EQ(got, 0);
  EXPECT_EQ(calls, ServicePortMgr::kPortSearchLimit);
}
