// The service programs side by side in one program home, started with the
// usual umask 022: each writes its own common log (the core library's lines
// in it), and what they write in LogWrenkit/ and Data/, and hash.db, is the
// user's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include "ChildProcess.h"
#include "HomeTest.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;
using testsupport::ReadAll;

namespace {

class ProgramFiles : public testsupport::HomeTest {
 protected:
  void SetUp() override { old_mask = ::umask(022); }
  void TearDown() override { ::umask(old_mask); }

  // Waits until the file holds `text`.
  bool WaitFor(const std::string& file, const std::string& text) {
    const auto deadline = steady_clock::now() + seconds(30);
    while (steady_clock::now() < deadline) {
      if (ReadAll(home.file(file)).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }

  mode_t old_mask = 0;
};

TEST_F(ProgramFiles, EachProgramItsOwnLogAndEveryFilePrivate) {
  // Ports nobody else uses; nobody listens on the interface program's.
  std::string ini = "[common]\nx=1\n";
  for (const char* section : {"CorvantaApp", "Ledgerd", "Keeperd", "Draftwatch", "Shuttled"})
    ini += std::string("[") + section + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
  testsupport::WriteAll(home.file("config.ini"), ini);

  std::map<std::string, std::unique_ptr<ChildProcess>> services;
  for (const char* name : {"Keeperd", "Draftwatch", "Shuttled"}) {
    services[name] = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath(name)});
    ASSERT_TRUE(services[name]->running()) << name;
  }
  ChildProcess crashpost({BinPath("Crashpost")});
  crashpost.CloseStdin();
  EXPECT_EQ(crashpost.Wait(seconds(30)), 0);

  EXPECT_TRUE(WaitFor("LogWrenkit/Keeperd.log", "通用服务写入端口号"));
  EXPECT_TRUE(WaitFor("LogWrenkit/Draftwatch.log", "在线编辑服务写入端口号"));
  EXPECT_TRUE(WaitFor("LogWrenkit/ShuttledRun.log", "传输服务写入端口号"));
  for (auto& [name, child] : services) {
    child->CloseStdin();
    EXPECT_EQ(child->Wait(seconds(30)), 0) << name;
  }

  // One common log per program, with the core library's lines of that
  // program only.
  EXPECT_FALSE(std::filesystem::exists(home.file("LogWrenkit/Drivehub.log")));
  for (const std::string name : {"Keeperd", "Draftwatch", "Shuttled", "Crashpost"}) {
    std::string log = ReadAll(home.file("LogWrenkit/" + name + ".log"));
    EXPECT_NE(log.find("/" + name + "】加载Drivehub"), std::string::npos) << name << ":\n" << log;
    for (const std::string other : {"Keeperd", "Draftwatch", "Shuttled", "Crashpost"}) {
      if (other == name) continue;
      EXPECT_EQ(log.find("/" + other + "】"), std::string::npos) << other << " in " << name;
    }
  }
  EXPECT_NE(ReadAll(home.file("LogWrenkit/Keeperd.log")).find("Keeperd begin run..."), std::string::npos);
  EXPECT_NE(ReadAll(home.file("LogWrenkit/Draftwatch.log")).find("Draftwatch.exe进程启动"), std::string::npos);

  // Folders 0700, files 0600.
  ASSERT_TRUE(std::filesystem::exists(home.file("Data/edit")));
  ASSERT_TRUE(std::filesystem::exists(home.file("hash.db")));
  std::vector<std::string> checked;
  for (const char* top : {"LogWrenkit", "Data"}) {
    const std::string root = home.file(top);
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << top;
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, e.is_directory() ? 0700u : 0600u) << e.path();
      checked.push_back(e.path().string());
    }
  }
  EXPECT_GE(checked.size(), 6u);
  struct stat st {};
  ASSERT_EQ(::stat(home.file("hash.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
