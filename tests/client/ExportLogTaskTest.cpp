/*
 * Runs the log export on a home folder filled with sample files and checks the archive by reading
 * it back with minizip. The fixture points the client's module path at that folder first, and
 * lambdas stand in for the save dialog and the text lookup. These hooks, the module path and the
 * log state outlive a single test, so TearDown resets them.
 */
#include <gtest/gtest.h>

#include <unzip.h>
#include <filesystem>
#include <string>
#include <vector>

#include "ExportLogTask.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "context/ClientContext.h"

using testsupport::FileExists;
using testsupport::ReadAll;
using testsupport::TempHome;
using testsupport::WriteAll;

namespace {

// Entry names and contents of a ZIP archive, in archive order.
std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return out;
  // The loop stops at the first code other than UNZ_OK, so a damaged archive shows up as missing
  // entries.
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    // minizip terminates the name only when it is shorter than the buffer, so entry names must
    // stay under 512 bytes.
    char name[512];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
    std::string data(static_cast<size_t>(info.uncompressed_size), '\0');
    unzOpenCurrentFile(zip);
    if (!data.empty()) unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
    unzCloseCurrentFile(zip);
    out.emplace_back(name, data);
  }
  unzClose(zip);
  return out;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> n;
  for (auto& e : entries) n.push_back(e.first);
  return n;
}

class ExportLogTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogTools::ResetForTests();
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home_.path()));
    std::filesystem::create_directories(home_.file("LogWrenkit"));
    // Four of these six belong in the archive: a.log.8 and old.txt must be left out, while B.LOG
    // must be taken despite its upper-case extension.
    for (const char* f : {"a.log", "a.log.1", "a.log.2", "a.log.8", "old.txt", "B.LOG"})
      WriteAll(home_.file(std::string("LogWrenkit/") + f), std::string("content of ") + f);
    WriteAll(home_.file("x.dmp"), "dump");
    WriteAll(home_.file("y.log"), "not in the log folder");
  }
  void TearDown() override {
    // A test's dialog lambda may capture its locals by reference, so it must not stay installed
    // after the test.
    CExportLogTask::SetSaveDialog(nullptr);
    CExportLogTask::SetTextLookup(nullptr);
    ClientContext::GetInstance().set_modulePath(L"");
    LogTools::ResetForTests();
  }
  TempHome home_;
};

}  // namespace

TEST_F(ExportLogTaskTest, ArchiveHoldsLogsRolledLogsAndDumpsInOrder) {
  // The task's own log lines go to a sub-folder, which the export skips.
  LogTools::InitLog(L"sub/test.log", L"", COMMON_LOG);
  const std::string target = home_.file("out/export.zip");
  std::filesystem::create_directories(home_.file("out"));
  WriteAll(target, "an older file that is replaced");
  std::wstring seenTitle, seenName;
  CExportLogTask::SetTextLookup(
      [](const std::string& id) -> std::wstring { return id == "STR_EXPORT_LOG_NAME_FMT" ? L"logs %s %d.zip" : L""; });
  CExportLogTask::SetSaveDialog([&](const std::wstring& title, const std::wstring& name, std::wstring& chosen) {
    seenTitle = title;
    seenName = name;
    chosen = Utf8ToWide(target);
    return true;
  });
  CExportLogTask task;
  EXPECT_EQ(task.Run(), 1);
  // The proposed name carries the time stamp; other '%' stay as they are.
  EXPECT_EQ(seenName.substr(0, 5), L"logs ");
  // Only the length is compared because the time varies: 5 for the prefix, 19 for the stamp and 7
  // for " %d.zip" make 31.
  EXPECT_EQ(seenName.size(), std::wstring(L"logs 2026-01-01 10-00-00 %d.zip").size());
  // The lookup returns an empty text for the title, so a fallback has to supply it.
  EXPECT_FALSE(seenTitle.empty());
  auto entries = ReadZip(target);
  // Upper-case B sorts before lower-case a, and the dump follows the logs.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"B.LOG", "a.log", "a.log.1", "a.log.2", "x.dmp"}));
  for (auto& [name, data] : entries)
    if (name != "x.dmp") {
      EXPECT_EQ(data, "content of " + name);
    }
  // No temporary copies are left behind.
  size_t files = 0;
  // The iterator does not descend, so the log in "sub" is not counted.
  for (auto& e : std::filesystem::directory_iterator(home_.file("LogWrenkit")))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 6u);
}

TEST_F(ExportLogTaskTest, CancelledDialogCreatesNothing) {
  LogTools::InitLog(L"export.log", L"", COMMON_LOG);
  CExportLogTask::SetSaveDialog([](const std::wstring&, const std::wstring&, std::wstring&) { return false; });
  CExportLogTask task;
  EXPECT_EQ(task.Run(), 0);
  EXPECT_TRUE(task.Target().empty());
  const std::string log = ReadAll(home_.file("LogWrenkit/export.log"));
  // A cancelled run logs its start but no end line.
  EXPECT_NE(log.find("开始执行任务:导出日志任务"), std::string::npos);
  EXPECT_EQ(log.find("结束任务"), std::string::npos);
  // Without any dialog installed the export counts as cancelled too.
  CExportLogTask::SetSaveDialog(nullptr);
  CExportLogTask again;
  EXPECT_EQ(again.Run(), 0);
}

TEST_F(ExportLogTaskTest, ArchiveThatCannotBeCreatedEndsQuietly) {
  // The source exists, so only the missing target folder can make this fail.
  EXPECT_FALSE(CExportLogTask::Export({Utf8ToWide(home_.file("x.dmp"))}, Utf8ToWide(home_.file("no/such/dir/a.zip"))));
  EXPECT_FALSE(FileExists(home_.file("no/such/dir/a.zip")));
}
