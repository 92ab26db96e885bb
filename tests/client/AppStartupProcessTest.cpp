// CorvantaApp started as a real program, headless, against the stand-in file
// service: one instance per user, the hand-over of a second start, the
// module's start-up and the ways it ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "win32/Process.h"
#include "win32/SingleInstance.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FileExists;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class AppStartupProcessTest : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs.ok()) << fs.error();
    WriteAll(home.file("config.ini"), "[common]\nServerAddress=" + fs.base_url() + "\n");
  }
  std::vector<std::string> App(std::vector<std::string> args = {}) {
    args.insert(args.begin(), testsupport::BinPath("CorvantaApp"));
    return args;
  }
  // Waits until every log of the home together holds `text`.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (AllLogs().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // A start the program made of itself is no child of the test: one that a
  // failed check left running goes with the test.
  void TearDown() override {
    for (pid_t pid : InstancesOfThisHome()) ::kill(pid, SIGKILL);
  }
  // CorvantaApp processes of this test's home.
  std::vector<pid_t> InstancesOfThisHome() {
    std::vector<pid_t> found;
    for (const auto& p : win32::ListProcesses()) {
      if (p.name != "CorvantaApp") continue;
      std::string env = ReadAll("/proc/" + std::to_string(p.pid) + "/environ");
      if (env.find("CORVANTA_HOME=" + home.path()) != std::string::npos) found.push_back(p.pid);
    }
    return found;
  }

  testsupport::FileServiceProcess fs;
};

}  // namespace

TEST_F(AppStartupProcessTest, ASecondStartHandsItsWebRequestToTheFirstAndLeaves) {
  ChildProcess first(App());
  ASSERT_TRUE(first.running());
  ASSERT_TRUE(WaitForLog("进入消息循环")) << AllLogs();
  ASSERT_TRUE(FileExists(win32::SingleInstance::SocketPath("CorvantaApp")));

  const std::string request =
      R"({"token":"wt-secret-777","type":1,"agent":"web","file":{"name":"季度报告.docx","xid":42}})";
  ChildProcess second(App({"-web_large:" + request}));
  EXPECT_EQ(second.Wait(15s), 0);
  ASSERT_TRUE(WaitForLog("接收到Web文件下载请求：", 10s)) << AllLogs();
  EXPECT_NE(AllLogs().find("季度报告.docx"), std::string::npos);
  EXPECT_EQ(AllLogs().find("wt-secret-777"), std::string::npos);  // the web token is never logged
  EXPECT_NE(AllLogs().find("发送Web文件下载请求到已有进程"), std::string::npos);

  // Something that is not a request object is dropped by the first.
  ChildProcess garbage(App({"-web_large:not json"}));
  EXPECT_EQ(garbage.Wait(15s), 0);
  EXPECT_TRUE(WaitForLog("Web文件下载请求无法解析，已忽略", 10s));

  // Without a request (or with an empty one) a second start only asks the
  // first to show itself.
  ChildProcess third(App({"-web_large:"}));
  EXPECT_EQ(third.Wait(15s), 0);
  EXPECT_TRUE(WaitForLog("收到激活请求", 10s));
  EXPECT_EQ(InstancesOfThisHome().size(), 1u);
  EXPECT_TRUE(first.running());

  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.Wait(20s), 0);
  EXPECT_TRUE(WaitForLog("CorvantaApp退出...", 2s));
  // The lock went with it: the next start is a first instance again.
  EXPECT_FALSE(FileExists(win32::SingleInstance::SocketPath("CorvantaApp")));
}

// A runtime folder that is a link to a folder elsewhere is not the user's
// own: the program says which folder and stops, before it takes the single
// instance's lock or starts a service there.
TEST_F(AppStartupProcessTest, AnUntrustedRuntimeFolderStopsTheStartAndIsNamed) {
  const std::string elsewhere = runtime.path() + "/elsewhere";
  const std::string folder = runtime.path() + "/corvanta";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
  ChildProcess app(App());
  EXPECT_EQ(app.Wait(20s), 1);
  EXPECT_NE(AllLogs().find("the runtime folder " + folder + " is not a folder of its own"), std::string::npos)
      << AllLogs();
  EXPECT_EQ(AllLogs().find("进入消息循环"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(InstancesOfThisHome().empty());
}

TEST_F(AppStartupProcessTest, HeadlessStartLoadsTheLanguageAndThePlatformSettings) {
  std::filesystem::create_directories(fs.data_dir() + "/data/static");
  WriteAll(fs.data_dir() + "/data/static/logo.png", "\x89PNG logo");
  ChildProcess app(App());
  ASSERT_TRUE(WaitForLog("进入消息循环")) << AllLogs();
  EXPECT_NE(AllLogs().find("locales/zh-cn.zip"), std::string::npos);
  GetIniAppSettings().ClearCache();
  EXPECT_EQ(GetCommonValue(L"ServerApiAddress"), Utf8ToWide(fs.host_slashes()));
  EXPECT_EQ(GetCommonValue(L"domain_name"), L"demo");
  EXPECT_EQ(ReadAll(home.file("login_logo.png")), "\x89PNG logo");
  EXPECT_EQ(GetDownLoadPath(), Utf8ToWide(DownloadFolder()));
  for (const char* sub : {"Data/thumbnail_img", "Data/download", "Data/temp", "Data/QRCode", "Data/cache"})
    EXPECT_TRUE(std::filesystem::is_directory(home.file(sub))) << sub;
  ASSERT_EQ(kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.Wait(20s), 0);
}

TEST_F(AppStartupProcessTest, AnUnreachableServerOpensTheAddressFormAndAStopEndsTheStart) {
  WriteAll(home.file("config.ini"),
           "[common]\nServerAddress=http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "\n");
  ChildProcess app(App({"-web_large:{\"type\":1}"}));
  // The server-address form waits for the user; a stop ends it as a cancel.
  ASSERT_TRUE(WaitForLog("can't get platform config")) << AllLogs();
  ASSERT_EQ(kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.Wait(30s), 0);
  const std::string logs = AllLogs();
  EXPECT_NE(logs.find("配置地址界面取消,退出程序"), std::string::npos) << logs;
  EXPECT_NE(logs.find("初始化失败,CorvantaApp退出..."), std::string::npos);
}

TEST_F(AppStartupProcessTest, AnInstallerStartWaitsAndStartsAgainAsAnOrdinaryStart) {
  ChildProcess installer(App({"-runAfterInstall", "-web_large:{\"file\":{}}"}));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(installer.Wait(20s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2900ms);
  ASSERT_TRUE(WaitForLog("SysHelp::RunAsDesktopUser called[" + testsupport::BinPath("CorvantaApp") +
                         " -runAfterInstall -web_large:{\"file\":{}} -run_as_desktop]"))
      << AllLogs();
  // The new start runs normally (and does not start again).
  ASSERT_TRUE(WaitForLog("进入消息循环")) << AllLogs();
  auto running = InstancesOfThisHome();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(AllLogs().find("设置Web download info"), std::string::npos);
  ASSERT_EQ(kill(running[0], SIGTERM), 0);
  for (int i = 0; i < 400 && !InstancesOfThisHome().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(InstancesOfThisHome().empty());
}

TEST_F(AppStartupProcessTest, ARestartReplacesTheProgramInItsOwnProcess) {
  // The controller asks for a restart (as a new language or server address
  // does): the same process runs the program again, still our child, so a
  // terminal's Ctrl-C or a stop still reaches it.
  setenv("CORVANTA_TEST_RESTART_ONCE", "1", 1);
  ChildProcess app({testsupport::BinPath("corvanta-app-testbuild"), "-web_large:"});
  unsetenv("CORVANTA_TEST_RESTART_ONCE");
  ASSERT_TRUE(WaitForLog("CorvantaApp在原进程中重新启动")) << AllLogs();
  const auto twice = [this] {
    const std::string logs = AllLogs();
    const size_t first = logs.find("进入消息循环");
    return first != std::string::npos && logs.find("进入消息循环", first + 1) != std::string::npos;
  };
  for (int i = 0; i < 400 && !twice(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(twice()) << AllLogs();
  EXPECT_TRUE(app.running());
  const std::string cmdline = ReadAll("/proc/" + std::to_string(app.pid()) + "/cmdline");
  EXPECT_NE(cmdline.find(std::string("-web_large:\0-Restart", 20)), std::string::npos) << "same arguments, marked";
  ASSERT_EQ(kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.Wait(20s), 0);
}
