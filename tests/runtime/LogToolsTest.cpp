#include <gtest/gtest.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "LogTools.h"
#include "LogToolsAppender.h"
#include "RunLog.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "win32/ProgramHome.h"
#include "win32/Registry.h"

using testsupport::FileExists;
using testsupport::ReadAll;
using testsupport::TempHome;

namespace {

class LogToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { LogTools::ResetForTests(); }
  void TearDown() override { LogTools::ResetForTests(); }
  TempHome home_;
};

TEST_F(LogToolsTest, FilePathRules) {
  const std::string dir = home_.path() + "LogWrenkit/";
  EXPECT_EQ(LogTools::LogFilePath(L"", L"Drivehub.so"), dir + "LogWrenkit_Drivehub.log");
  EXPECT_EQ(LogTools::LogFilePath(L"net", L""), dir + "LogWrenkit_net.log");
  EXPECT_EQ(LogTools::LogFilePath(L"rpc_run.log", L""), dir + "rpc_run.log");
  EXPECT_EQ(LogTools::LogFilePath(L"LogWrenkit/xRun.log", L""), dir + "LogWrenkit/xRun.log");
  EXPECT_EQ(LogTools::LogFilePath(L"sub\\a.log", L""), dir + "sub/a.log");
}

TEST_F(LogToolsTest, LineLayoutAndLevels) {
  LogTools::InitLog(L"app.log", L"", COMMON_LOG);
  LogTools::WriteWrenkitLog("hello 你好", LogTools::LOG_WARN, COMMON_LOG);
  LogTools::WriteWrenkitLog("level six", 6, COMMON_LOG);
  LogTools::WriteWrenkitLog("", LogTools::LOG_WARN, COMMON_LOG);
  std::string text = ReadAll(home_.file("LogWrenkit/app.log"));
  // "YYYY-MM-DD HH:MM:SS.mmm  - message\n" and nothing else.
  ASSERT_GE(text.size(), 23u);
  EXPECT_EQ(text.substr(4, 1), "-");
  EXPECT_EQ(text.substr(19, 1), ".");
  EXPECT_EQ(text.substr(23), "  - hello 你好\n");
  EXPECT_EQ(text.find("level six"), std::string::npos);
}

TEST_F(LogToolsTest, PrintfEntries) {
  LogTools::InitLog(L"p.log", L"", COMMON_LOG);
  LogTools::LogPrintf("url %D%P %d %s", 7, "x");
  LogTools::LogPrintfW(L"wide %s %S %d", L"宽", "narrow", 3);
  std::string text = ReadAll(home_.file("LogWrenkit/p.log"));
  EXPECT_NE(text.find("url %D%P 7 x\n"), std::string::npos);
  EXPECT_NE(text.find("wide 宽 narrow 3\n"), std::string::npos);
}

// The error line names the caller's own source line, never a typed one.
TEST_F(LogToolsTest, ErrorLineCarriesTheCallersLine) {
  LogTools::InitLog(L"e.log", L"", COMMON_LOG);
  const int line = __LINE__ + 1;
  LOG_ERROR_LINE_AT("失败", "ThreadPool\\PoolThread", "CPoolThread::AttchTask");
  std::string text = ReadAll(home_.file("LogWrenkit/e.log"));
  EXPECT_NE(text.find("失败,代码文件:ThreadPool\\PoolThread,方法名称:CPoolThread::AttchTask,代码行" +
                      std::to_string(line) + "\n"),
            std::string::npos)
      << text;
}

TEST_F(LogToolsTest, EmptyFormatCreatesNoFile) {
  LogTools::LogPrintfTo(TASK_LOG, "%s", "");
  EXPECT_FALSE(FileExists(home_.path() + "LogWrenkit"));
}

TEST_F(LogToolsTest, FirstInitialisationKeepsItsFile) {
  LogTools::InitLog(L"rpc_run.log", L"", RPC_CALL_LOG);
  LogTools::InitLog(L"other.log", L"", RPC_CALL_LOG);
  LogTools::LogPrintfTo(RPC_CALL_LOG, "call %d", 1);
  EXPECT_NE(ReadAll(home_.file("LogWrenkit/rpc_run.log")).find("call 1"), std::string::npos);
  EXPECT_FALSE(FileExists(home_.file("LogWrenkit/other.log")));
}

TEST_F(LogToolsTest, KeysOnTheDefaultFileShareIt) {
  // Every key without a file of its own but "Common_log" writes the default
  // file once per line; unknown keys go to "Common_log".
  LogTools::WriteWrenkitLog("from db", LogTools::LOG_INFO, DB_LOG);
  LogTools::WriteWrenkitLog("from task", LogTools::LOG_INFO, TASK_LOG);
  std::string text = ReadAll(LogTools::LogFilePath(L"", L""));
  for (const char* m : {"from db", "from task"}) {
    auto first = text.find(m);
    ASSERT_NE(first, std::string::npos) << m;
    EXPECT_EQ(text.find(m, first + 1), std::string::npos) << m;
  }
  LogTools::InitLog(L"common.log", L"", COMMON_LOG);
  LogTools::WriteWrenkitLog("from 42", LogTools::LOG_INFO, 42);
  EXPECT_NE(ReadAll(home_.file("LogWrenkit/common.log")).find("from 42"), std::string::npos);
  EXPECT_EQ(LogTools::GetLoggerName(42), L"Common_log");
  EXPECT_EQ(LogTools::GetLoggerName(RPC_CALL_LOG), L"rpc_call_log");
}

TEST_F(LogToolsTest, SecretsAreMasked) {
  LogTools::InitLog(L"s.log", L"", COMMON_LOG);
  LogTools::LogPrintf("body {\"account\":\"demo\",\"password\":\"demo123\",\"token\":\"abc\"}");
  LogTools::LogPrintf("X-Auth-Token: tok-123");
  std::string text = ReadAll(home_.file("LogWrenkit/s.log"));
  EXPECT_EQ(text.find("demo123"), std::string::npos);
  EXPECT_EQ(text.find("abc"), std::string::npos);
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_NE(text.find("\"account\":\"demo\""), std::string::npos);
}

// The registry store sits below the logs; the runtime reports a store it had
// to move aside in the common log.
TEST_F(LogToolsTest, DamagedRegistryStoreIsLogged) {
  LogTools::InitLog(L"app.log", L"", COMMON_LOG);
  win32::Registry reg(home_.file("registry.json"));
  testsupport::WriteAll(reg.path(), "{broken");
  EXPECT_FALSE(reg.GetString("Software", "x").has_value());
  std::string text = ReadAll(home_.file("LogWrenkit/app.log"));
  EXPECT_NE(text.find("注册表存储文件损坏，无法读取：" + reg.path() + "，已移至：" + reg.path() + ".corrupt-"),
            std::string::npos)
      << text;
}

TEST_F(LogToolsTest, RollsOverAtTheLimitWithTwoBackups) {
  LogTools::InitLog(L"roll.log", L"", COMMON_LOG);
  const std::string line(1000, 'x');
  // About 3.5 files' worth: the current file, .1 and .2 remain, .3 never exists.
  for (int i = 0; i < 36000; ++i) LogTools::WriteWrenkitLog(line, LogTools::LOG_INFO, COMMON_LOG);
  std::string base = home_.file("LogWrenkit/roll.log");
  EXPECT_TRUE(FileExists(base + ".1"));
  EXPECT_TRUE(FileExists(base + ".2"));
  EXPECT_FALSE(FileExists(base + ".3"));
  // Rolled before the next line would have passed the size.
  EXPECT_LE(ReadAll(base + ".1").size(), static_cast<size_t>(LogTools::kMaxLogFileSize));
  EXPECT_GE(ReadAll(base + ".1").size(), static_cast<size_t>(LogTools::kMaxLogFileSize) - 2000);
}

// Lines of any length: a huge message is cut (its secrets still masked), and
// a file passes its roll size only when one single line is longer than it.
TEST_F(LogToolsTest, HugeLinesAreCutAndFilesKeepTheirSize) {
  InitRunLog(Utf8ToWide(home_.file("LogWrenkit/BigRun.log")));
  std::string huge = "{\"token\":\"tok-" + std::string(100 * 1024 * 1024, 'r') + "\"}";
  RUNLOG_INFO("small before");
  RunLogWrite(log4cplus::INFO_LOG_LEVEL, "request " + huge, __FILE__, __LINE__);
  RUNLOG_INFO("small after");
  std::string run = ReadAll(home_.file("LogWrenkit/BigRun.log"));
  GetRunLogger().removeAllAppenders();
  EXPECT_LT(run.size(), 2 * LogTools::kMaxLineBytes);
  EXPECT_NE(run.find("...[cut, " + std::to_string(huge.size() + 8) + " bytes]"), std::string::npos);
  EXPECT_NE(run.find("small after"), std::string::npos);
  EXPECT_EQ(run.find("tok-rrr"), std::string::npos);

  LogTools::InitLog(L"big.log", L"", COMMON_LOG);
  LogTools::WriteWrenkitLog(huge, LogTools::LOG_INFO, COMMON_LOG);
  EXPECT_LT(ReadAll(home_.file("LogWrenkit/big.log")).size(), 2 * LogTools::kMaxLineBytes);

  // A small roll size: lines of many lengths, some cut; the same with lines
  // held and written together.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "written one by one");
    const std::string path = home_.file(held ? "LogWrenkit/held.log" : "LogWrenkit/small.log");
    LogTools::SetLineHolding(held);
    const long size = 20000;
    auto logger = log4cplus::Logger::getInstance("roll-test");
    auto appender = LogTools::MakeRollingAppender(path, size, 3);
    appender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%m%n")));
    logger.addAppender(appender);
    for (int i = 0; i < 400; ++i) {
      size_t n = i % 50 == 7 ? 300000 : static_cast<size_t>(37 * i % 4000 + 1);
      logger.forcedLog(i % 9 == 4 ? log4cplus::ERROR_LOG_LEVEL : log4cplus::INFO_LOG_LEVEL,
                       std::string(n, static_cast<char>('a' + i % 26)));
    }
    logger.removeAllAppenders();
    appender->close();
    LogTools::SetLineHolding(false);
    for (const char* suffix : {"", ".1", ".2", ".3"}) {
      std::string text = ReadAll(path + suffix);
      ASSERT_FALSE(text.empty()) << suffix;
      const bool one_line = text.find('\n') == text.size() - 1;
      EXPECT_TRUE(text.size() <= static_cast<size_t>(size) || one_line) << suffix << ": " << text.size();
      EXPECT_LE(text.size(), LogTools::kMaxLineBytes) << suffix;
    }
    EXPECT_FALSE(FileExists(path + ".4"));
    // The newest lines, whole and in order, end the current file.
    std::string last;
    for (int i = 397; i < 400; ++i) last += std::string(static_cast<size_t>(37 * i % 4000 + 1), 'a' + i % 26) + "\n";
    const std::string text = ReadAll(path);
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
  }
}

// Held lines: an error line goes out at once, after the lines held before
// it; the others reach the file without any call within a short while, or
// at once on FlushLogs; the run log's lines are held the same way.
TEST_F(LogToolsTest, HeldLinesReachTheFileInOrder) {
  LogTools::SetLineHolding(true);
  LogTools::InitLog(L"held.log", L"", COMMON_LOG);
  InitRunLog(Utf8ToWide(home_.file("LogWrenkit/HeldRun.log")));
  const std::string common = home_.file("LogWrenkit/held.log");
  const std::string run = home_.file("LogWrenkit/HeldRun.log");
  auto waitFor = [](const std::string& path, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ReadAll(path).find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadAll(path).find(text) != std::string::npos;
  };

  LogTools::WriteWrenkitLog("first info", LogTools::LOG_INFO, COMMON_LOG);
  LogTools::WriteWrenkitLog("then a warning", LogTools::LOG_WARN, COMMON_LOG);
  LogTools::WriteWrenkitLog("an error", LogTools::LOG_ERROR, COMMON_LOG);
  std::string text = ReadAll(common);
  const size_t info = text.find("first info"), warning = text.find("then a warning"), error = text.find("an error");
  ASSERT_NE(error, std::string::npos) << text;
  EXPECT_LT(info, warning);
  EXPECT_LT(warning, error);

  LogTools::WriteWrenkitLog("later info", LogTools::LOG_INFO, COMMON_LOG);
  EXPECT_TRUE(waitFor(common, "later info"));
  RUNLOG_INFO("run info");
  EXPECT_TRUE(waitFor(run, "info : run info"));

  // Requests one after another: a line held while the writer waits out the
  // hold time of the request before (flushed since) still goes out alone.
  RUNLOG_INFO("one request");
  LogTools::FlushLogs();
  RUNLOG_INFO("the next request");
  EXPECT_TRUE(waitFor(run, "info : the next request"));

  LogTools::WriteWrenkitLog("flushed info", LogTools::LOG_INFO, COMMON_LOG);
  RUNLOG_INFO("flushed run info");
  LogTools::FlushLogs();
  EXPECT_NE(ReadAll(common).find("flushed info"), std::string::npos);
  EXPECT_NE(ReadAll(run).find("flushed run info"), std::string::npos);

  // Turned off, nothing stays held.
  LogTools::WriteWrenkitLog("held at the end", LogTools::LOG_INFO, COMMON_LOG);
  LogTools::SetLineHolding(false);
  EXPECT_NE(ReadAll(common).find("held at the end"), std::string::npos);
  GetRunLogger().removeAllAppenders();
}

// Logs are the user's alone whatever the umask: the folder 0700, every file
// (rolled ones too) 0600, also one an older version left readable.
TEST_F(LogToolsTest, LogFilesArePrivateWhateverTheUmask) {
  const mode_t old_mask = ::umask(022);
  std::filesystem::create_directories(home_.file("LogWrenkit"));
  ::chmod(home_.file("LogWrenkit").c_str(), 0755);
  testsupport::WriteAll(home_.file("LogWrenkit/old.log"), "from before\n");
  ::chmod(home_.file("LogWrenkit/old.log").c_str(), 0644);

  LogTools::InitLog(L"old.log", L"", COMMON_LOG);
  LogTools::InitLog(L"sub/nested.log", L"", DB_LOG);
  const std::string line(1000, 'p');
  for (int i = 0; i < 10300; ++i) LogTools::WriteWrenkitLog(line, LogTools::LOG_INFO, COMMON_LOG);
  LogTools::WriteWrenkitLog("nested", LogTools::LOG_INFO, DB_LOG);
  InitRunLog(Utf8ToWide(home_.file("LogWrenkit/XRun.log")));
  RUNLOG_INFO("run line");
  GetRunLogger().removeAllAppenders();
  ::umask(old_mask);

  auto mode = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  EXPECT_EQ(mode(home_.file("LogWrenkit")), 0700);
  EXPECT_EQ(mode(home_.file("LogWrenkit/sub")), 0700);
  for (const char* f : {"old.log", "old.log.1", "sub/nested.log", "XRun.log"})
    EXPECT_EQ(mode(home_.file("LogWrenkit/") + f), 0600) << f;
}

// Lines written to the common log before anything set it up, the core
// library's among them, go to the program's own <program>.log.
TEST_F(LogToolsTest, UnnamedCommonLogIsTheProgramsOwn) {
  LogTools::LogPrintf("before any set-up");
  const std::string exe = win32::ExecutablePath();
  const std::string own = home_.file("LogWrenkit/" + exe.substr(exe.rfind('/') + 1) + ".log");
  EXPECT_NE(ReadAll(own).find("before any set-up"), std::string::npos) << own;
  // The first set-up decides: a later InitLog keeps the file.
  LogTools::InitLog(L"named.log", L"", COMMON_LOG);
  LogTools::LogPrintf("after");
  EXPECT_NE(ReadAll(own).find("after"), std::string::npos);
}

}  // namespace
