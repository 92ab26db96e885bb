/*
 * Exercises CIniFile through real files: a test writes config.ini text, loads it, reads or changes
 * values, saves, and compares the bytes on disk. The expected texts pin the saved layout,
 * including comment placement, section order and LF line ends. Load and Save return 0 on success,
 * and callers can tell a missing key from a present one by GetValue's result or GetIntValue's err.
 * Two tests cover what other processes and threads see: the mode of the saved file and reads
 * during a save.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "IniFile.h"
#include "TempHome.h"

using testsupport::ReadAll;
using testsupport::WriteAll;

class IniFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return home_.file("config.ini"); }
  testsupport::TempHome home_;
};

TEST_F(IniFileTest, EndOfLineCommentMovesAboveItsItem) {
  WriteAll(Path(), "[CorvantaApp]\r\nport=30000 # note\r\nkey = value\r\nurl=a;b\r\n# trailing\r\n");
  CIniFile ini;
  ASSERT_EQ(ini.Load(Path()), 0);
  std::string v, c;
  ASSERT_EQ(ini.GetValue("CorvantaApp", "port", &v, &c), 0);
  EXPECT_EQ(v, "30000");
  EXPECT_EQ(c, "# note");
  // The key keeps the blank before '=' and the value the blank after it, so the lookup needs "key
  // " and the save gives back "key = value" unchanged.
  ASSERT_EQ(ini.GetValue("CorvantaApp", "key ", &v), 0);
  EXPECT_EQ(v, " value");
  ASSERT_EQ(ini.GetValue("CorvantaApp", "url", &v), 0);
  EXPECT_EQ(v, "a");
  ASSERT_EQ(ini.Save(Path()), 0);
  // A ';' starts a comment even with no blank before it, so "a;b" splits into url=a and ";b". The
  // last comment has no item after it and is not saved.
  EXPECT_EQ(ReadAll(Path()), "[CorvantaApp]\n# note\nport=30000\nkey = value\n;b\nurl=a\n");
}

// Readers take the settings without the writers' lock: while one thread
// saves the file again and again, another always reads it whole.
TEST_F(IniFileTest, AReaderNeverSeesAFileHalfSaved) {
  std::string padding(64 * 1024, 'p');
  // account_service stands after 64 KiB of padding, so a file cut short would lack it and the read
  // would not count as whole.
  WriteAll(Path(), "[common]\npadding=" + padding + "\naccount_service=https://127.0.0.1:9\n");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    CIniFile ini;
    ASSERT_EQ(ini.Load(Path()), 0);
    for (int i = 0; i < 300; ++i) {
      ini.SetValue("user", "round", std::to_string(i));
      ASSERT_EQ(ini.Save(Path()), 0);
    }
    done = true;
  });
  int reads = 0, whole = 0;
  while (!done.load()) {
    CIniFile ini;
    std::string value;
    ++reads;
    if (ini.Load(Path()) == 0 && ini.GetValue("common", "account_service", &value) == 0 &&
        value == "https://127.0.0.1:9")
      ++whole;
  }
  writer.join();
  EXPECT_EQ(whole, reads);
}

// The settings hold the server's address and the user's choices: a save
// leaves config.ini readable and writable by its owner only, whatever the
// umask and whatever mode the file had before.
TEST_F(IniFileTest, ASavedFileIsTheOwnersAloneWhateverTheUmask) {
  struct Case {
    mode_t umask;
    mode_t before;  // 0: no file yet
  } cases[] = {{0, 0}, {0, 0666}, {022, 0644}, {077, 0}, {0, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.before));
    ::unlink(Path().c_str());
    if (c.before != 0) {
      WriteAll(Path(), "[user]\na=1\n");
      ASSERT_EQ(::chmod(Path().c_str(), c.before), 0);
    }
    const mode_t old = ::umask(c.umask);
    CIniFile ini;
    // The result is ignored because cases with before == 0 have no file to load.
    ini.Load(Path());
    ini.SetValue("user", "b", "2");
    // The result is kept and checked only after the umask is restored: a failing ASSERT returns at
    // once, and the umask belongs to the whole process.
    const int saved = ini.Save(Path());
    ::umask(old);
    ASSERT_EQ(saved, 0);
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
  }
}

TEST_F(IniFileTest, SectionsSaveInByteOrderRootFirst) {
  WriteAll(Path(), "top=1\n[user]\na=1\n[common]\nb=2\n[CorvantaApp]\nport=3\n");
  CIniFile ini;
  ASSERT_EQ(ini.Load(Path()), 0);
  ini.Save(Path());
  // Uppercase sorts before lowercase in byte order, so CorvantaApp precedes common.
  EXPECT_EQ(ReadAll(Path()), "top=1\n[CorvantaApp]\nport=3\n[common]\nb=2\n[user]\na=1\n");
}

TEST_F(IniFileTest, LoadFailures) {
  CIniFile ini;
  // A section name that appears twice fails the load.
  WriteAll(Path(), "[user]\na=1\n[user]\nb=2\n");
  EXPECT_EQ(ini.Load(Path()), -1);
  WriteAll(Path(), "[user\na=1\n");
  EXPECT_EQ(ini.Load(Path()), -1);
  EXPECT_EQ(ini.Load(home_.file("missing.ini")), -1);
  // An empty section name is skipped; its lines stay where they were.
  WriteAll(Path(), "[s]\n[]\nk=v\nnoequals\n");
  ASSERT_EQ(ini.Load(Path()), 0);
  std::string v;
  EXPECT_EQ(ini.GetValue("s", "k", &v), 0);
}

TEST_F(IniFileTest, SetAndGetValues) {
  CIniFile ini;
  ini.SetValue("Ledgerd", "port", "50000", "written by Ledgerd");
  // Setting without a comment drops the earlier one, as the first saved text shows.
  ini.SetValue("Ledgerd", "port", "50001");
  ini.SetValue("", "root", "r");
  int err = 0;
  EXPECT_EQ(ini.GetIntValue("Ledgerd", "port", &err), 50001);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ini.GetIntValue("Ledgerd", "missing", &err), 0);
  EXPECT_EQ(err, -1);
  ini.SetValue("Ledgerd", "name", "abc");
  EXPECT_EQ(ini.GetIntValue("Ledgerd", "name", &err), 0);
  // err reports only a missing key; text that is no number reads as 0 with err 0.
  EXPECT_EQ(err, 0);
  ini.Save(Path());
  EXPECT_EQ(ReadAll(Path()), "root=r\n[Ledgerd]\nport=50001\nname=abc\n");
  ini.SetValue("Ledgerd", "port", "50002", "note");
  ini.Save(Path());
  // The bare "note" gains a '#', and port keeps its place ahead of name.
  EXPECT_EQ(ReadAll(Path()), "root=r\n[Ledgerd]\n#note\nport=50002\nname=abc\n");
}

TEST_F(IniFileTest, LongLinesReadWhole) {
  std::string value(10000, 'v');
  WriteAll(Path(), "[s]\nk=" + value + "\n");
  CIniFile ini;
  ASSERT_EQ(ini.Load(Path()), 0);
  std::string v;
  ASSERT_EQ(ini.GetValue("s", "k", &v), 0);
  EXPECT_EQ(v, value);
}
