/*
 * Checks helpers that deal with the system: size texts, GUIDs, file hashes, paths, folder
 * listings, processes, the autostart entry and the desktop's user folders. File tests work inside
 * a TempHome. The autostart and user folder tests point environment variables at temporary folders
 * before the first call, because the helpers look there. The process test starts a real child,
 * looks it up by name, then kills and reaps it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cwctype>
#include <regex>

#include "FilePath.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "TempHome.h"
#include "Tools.h"

using testsupport::TempHome;
using testsupport::WriteAll;

TEST(ToolsTest, SizesAndGuids) {
  EXPECT_EQ(Tools::FormatSizeW(0), L"0KB");
  // One byte is 1/1024 KB and rounds to 0.00KB, while zero has its own text without decimals.
  // Units step by 1024, and the largest one tested is written T, not TB.
  EXPECT_EQ(Tools::FormatSizeW(1), L"0.00KB");
  EXPECT_EQ(Tools::FormatSizeW(1048576), L"1.00MB");
  EXPECT_EQ(Tools::FormatSize(3ull << 30), "3.00GB");
  EXPECT_EQ(Tools::FormatSize(1ull << 40), "1.00T");
  std::string g = WideToUtf8(Tools::CreateGuidStringW());
  EXPECT_TRUE(std::regex_match(g, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << g;
  EXPECT_NE(Tools::CreateGuidStringW(), Tools::CreateGuidStringW());
}

TEST(ToolsTest, FilesAndPaths) {
  TempHome home;
  WriteAll(home.file("a.txt"), "abc");
  std::string md5;
  ASSERT_TRUE(Tools::GetFileMd5(Utf8ToWide(home.file("a.txt")), md5));
  // This is the well-known MD5 test value for "abc".
  EXPECT_EQ(md5, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(Tools::GetFileMd5(Utf8ToWide(home.file("none")), md5));
  std::string text;
  EXPECT_TRUE(Tools::ReadFileToString(home.file("a.txt"), text));
  EXPECT_EQ(text, "abc");

  std::wstring dir = Utf8ToWide(home.path());
  EXPECT_TRUE(Tools::PathIsDirectoryW(dir + L"/"));
  EXPECT_TRUE(Tools::PathIsDirectoryW(L"/"));
  EXPECT_FALSE(Tools::PathIsDirectoryW(dir + L"a.txt"));
  EXPECT_TRUE(Tools::PathExistsW(dir + L"//a.txt"));
  EXPECT_FALSE(Tools::PathExistsW(dir + L"A.TXT"));  // case is kept
  // Double and trailing slashes go, but the case of the names stays.
  EXPECT_EQ(Tools::NormalizePathW(L"/Home//User/Docs/"), L"/Home/User/Docs");

  EXPECT_EQ(FilePath::GetFileName(L"/a/b/c.tar.gz"), L"c.tar.gz");
  EXPECT_EQ(FilePath::GetExtension(L"/a/b/c.tar.gz"), L".gz");
  EXPECT_EQ(FilePath::GetParentPath(L"/a/b/c.tar.gz"), L"/a/b");
}

TEST(ToolsTest, FindAllFilesFilters) {
  TempHome home;
  // A folder whose name matches the filter shows whether the last argument lets folders in.
  mkdir(home.file("a.log").c_str(), 0755);
  WriteAll(home.file("x.LOG"), "");
  WriteAll(home.file("y.log.1"), "");
  WriteAll(home.file("z.txt"), "");
  std::wstring dir = Utf8ToWide(home.path());
  std::vector<std::wstring> out;
  // Endings are compared without regard to case, so x.LOG matches .log, and y.log.1 matches
  // .log.1. The folder a.log stays out because the flag is false.
  ASSERT_TRUE(FilePath::FindAllFiles(dir, out, {".log", ".log.1"}, false));
  EXPECT_EQ(out.size(), 2u);
  // The result is 2 and not 4 because each call replaces what out held before.
  ASSERT_TRUE(FilePath::FindAllFiles(dir, out, {".log"}, true));
  EXPECT_EQ(out.size(), 2u);  // x.LOG and the folder a.log
  // An empty filter list takes every file, still without the folder.
  ASSERT_TRUE(FilePath::FindAllFiles(dir, out, {}, false));
  EXPECT_EQ(out.size(), 3u);
  EXPECT_FALSE(FilePath::FindAllFiles(dir + L"nothing", out, {}, true));
}

TEST(ToolsTest, SystemFacts) {
  EXPECT_TRUE(std::regex_match(SysHelp::GetOSVersion(), std::regex(R"(\d+\.\d+)")));
  std::wstring self = SysHelp::GetProcessPath(getpid());
  EXPECT_FALSE(self.empty());
  // A child under a name no other process has.
  TempHome home;
  // With the process id added, the name is longer than the 15 characters Linux keeps as a
  // process's short name, so an exact match on that alone would fail.
  std::string exe = home.file("corvanta-sleeper-") + std::to_string(getpid());
  ASSERT_EQ(std::system(("cp /bin/sleep " + exe).c_str()), 0);
  pid_t child = SysHelp::RunAsDesktopUser({exe, "30"});
  ASSERT_GT(child, 0);
  std::wstring name = Utf8ToWide(exe.substr(exe.rfind('/') + 1));
  // The new process may not show under its own name at once, so this polls for up to 200 times 10
  // ms, about two seconds.
  for (int i = 0; i < 200 && SysHelp::FindProcessId(name, true) == 0; ++i) usleep(10000);
  EXPECT_EQ(SysHelp::FindProcessId(name, true), child);
  std::wstring upper = name;
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  EXPECT_TRUE(SysHelp::IsProcessRunning(upper));
  EXPECT_FALSE(SysHelp::IsProcessRunning(L"no-such-program"));
  // Without the kill, waitpid would block until the 30 second sleep ends. The wait then reaps the
  // child so that no zombie stays behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // A program that cannot be started gives -1 instead of a process id.
  EXPECT_EQ(SysHelp::RunAsDesktopUser({home.file("missing-program")}), -1);
  std::wstring v;
  EXPECT_TRUE(SysHelp::GetModuleVersion(L"", v));
  EXPECT_EQ(v, L"1.0.0.0");
}

TEST(ToolsTest, AutostartEntry) {
  TempHome home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  ASSERT_TRUE(SysHelp::AddReg_RunWithSys(L"CorvantaApp.exe", L"/opt/corvanta/CorvantaApp"));
  std::string text = testsupport::ReadAll(home.file("autostart/CorvantaApp.exe.desktop"));
  EXPECT_NE(text.find("Exec=/opt/corvanta/CorvantaApp\n"), std::string::npos);
  // Registering the same entry again must succeed although its file already exists.
  EXPECT_TRUE(SysHelp::AddReg_RunWithSys(L"CorvantaApp.exe", L"/opt/corvanta/CorvantaApp"));
  unsetenv("XDG_CONFIG_HOME");
}

// The desktop's folders as xdg-user-dirs writes them; without an entry the
// download folder is ~/Downloads.
TEST(ToolsTest, XdgUserFolders) {
  // Both variables must be redirected before the first lookup, or the real user's folders would
  // decide the results.
  testsupport::TempEnvDir config("XDG_CONFIG_HOME", "corvanta-cfg-", false);
  testsupport::TempEnvDir home("HOME", "corvanta-home-", false);
  // XdgUserDir reports a missing entry as empty text; the fallback to Downloads is added by
  // DefaultDownloadFolder.
  EXPECT_EQ(SysHelp::XdgUserDir("DOWNLOAD"), "");
  EXPECT_EQ(SysHelp::DefaultDownloadFolder(), home.path() + "/Downloads");
  // Without the file's entry the environment's variable counts; the file's
  // entry wins over it.
  ::setenv("XDG_DESKTOP_DIR", "/env/desk/", 1);
  EXPECT_EQ(SysHelp::XdgUserDir("DESKTOP"), "/env/desk");
  // The entries cover $HOME at the start, escaped quotes with a trailing slash, a longer variable
  // name that merely begins with $HOME, and a relative path.
  WriteAll(config.path() + "/user-dirs.dirs",
           "# written by xdg-user-dirs-update\n"
           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
           "XDG_DOWNLOAD_DIR=\"/data/Down \\\"loads\\\"/\"\n"
           "XDG_MUSIC_DIR=\"$HOMEx/m\"\n"
           "XDG_VIDEOS_DIR=relative\n");
  EXPECT_EQ(SysHelp::XdgUserDir("DESKTOP"), home.path() + "/Schreibtisch");
  // GetDesktopPath ends in a slash, while XdgUserDir strips it.
  EXPECT_EQ(SysHelp::GetDesktopPath(), Utf8ToWide(home.path() + "/Schreibtisch/"));
  EXPECT_EQ(SysHelp::DefaultDownloadFolder(), "/data/Down \"loads\"");
  EXPECT_EQ(SysHelp::XdgUserDir("MUSIC"), "");  // neither $HOME nor absolute
  EXPECT_EQ(SysHelp::XdgUserDir("VIDEOS"), "");
  ::unsetenv("XDG_DESKTOP_DIR");
}
