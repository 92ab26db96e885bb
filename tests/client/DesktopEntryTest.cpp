// The program's desktop entry: the text launchers read (the Exec line quoted
// as freedesktop.org desktop entries want it), and its installation with the icon into the
// user's data folder, written once and again only when it would differ.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "DesktopEntry.h"
#include "HomeTest.h"
#include "TempHome.h"
#include "TestData.h"
#include "win32/ProgramHome.h"

namespace {

TEST(DesktopEntry, TheExecLineIsQuotedAsLaunchersReadIt) {
  struct Case {
    const char* exe;
    const char* home;
    const char* exec;  // the Exec value; null: no entry
  } cases[] = {
      {"/opt/corvanta/CorvantaApp", "", "/opt/corvanta/CorvantaApp"},
      {"/opt/my apps/CorvantaApp", "", "\"/opt/my apps/CorvantaApp\""},
      {"/opt/a$b`c\"d/CorvantaApp", "", "\"/opt/a\\\\$b\\\\`c\\\\\"d/CorvantaApp\""},
      {"/opt/100%/CorvantaApp", "", "/opt/100%%/CorvantaApp"},
      {"/opt/c/CorvantaApp", "/home/u/corvanta home", "env \"CORVANTA_HOME=/home/u/corvanta home\" /opt/c/CorvantaApp"},
      {"/opt/line\nbreak/CorvantaApp", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    const std::string text = DesktopEntryText(c.exe, c.home, "Corvanta云盘", "/icons/CorvantaApp.png");
    if (c.exec == nullptr) {
      EXPECT_TRUE(text.empty());
      continue;
    }
    EXPECT_NE(text.find("\nExec=" + std::string(c.exec) + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Corvanta云盘\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nIcon=/icons/CorvantaApp.png\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nStartupWMClass=CorvantaApp\n"), std::string::npos) << text;
  }
  EXPECT_EQ(DesktopEntryText("/opt/c/CorvantaApp", "", "N", "").find("Icon="), std::string::npos);
}

class DesktopEntryInstall : public testsupport::HomeTest {
 protected:
  testsupport::TempEnvDir data{"XDG_DATA_HOME", "corvanta-data-", false};
  std::string Entry() const { return data.path() + "/applications/CorvantaApp.desktop"; }
  std::string Icon() const { return data.path() + "/icons/hicolor/64x64/apps/CorvantaApp.png"; }
  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// Written at the first start with its icon; a later start with the same
// program leaves both as they are; an entry of a program that moved (or
// any other text) is replaced.
TEST_F(DesktopEntryInstall, WrittenOnceAndAgainOnlyWhenItDiffers) {
  const std::string png = testsupport::Bytes(300, 7);
  ASSERT_TRUE(InstallDesktopEntry("Corvanta", png));
  EXPECT_EQ(testsupport::ReadAll(Icon()), png);
  const std::string text = testsupport::ReadAll(Entry());
  const char* home = std::getenv("CORVANTA_HOME");
  EXPECT_EQ(text, DesktopEntryText(win32::ExecutablePath(), home ? home : "", "Corvanta", Icon()));
  const ino_t entry = Inode(Entry()), icon = Inode(Icon());
  ASSERT_TRUE(InstallDesktopEntry("Corvanta", png));
  EXPECT_EQ(Inode(Entry()), entry);
  EXPECT_EQ(Inode(Icon()), icon);
  testsupport::WriteAll(Entry(), "[Desktop Entry]\nExec=/old/place/CorvantaApp\n");
  ASSERT_TRUE(InstallDesktopEntry("Corvanta", png));
  EXPECT_EQ(testsupport::ReadAll(Entry()), text);
  // No data folder at all: nothing is written and nothing breaks.
  ::setenv("XDG_DATA_HOME", "relative/path", 1);
  const char* realHome = std::getenv("HOME");
  const std::string savedHome = realHome ? realHome : "";
  ::unsetenv("HOME");
  EXPECT_EQ(UserDataFolder(), "");
  EXPECT_FALSE(InstallDesktopEntry("Corvanta", png));
  if (!savedHome.empty()) ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
