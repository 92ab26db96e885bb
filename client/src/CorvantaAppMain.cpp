#include "CorvantaAppMain.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

#include "AppCrashHook.h"
#include "AppGlobals.h"
#include "AppSettings.h"
#include "ClientIdentity.h"
#include "CorvantaAppModule.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "MainDlg.h"
#include "ServiceManager.h"
#include "StartupSwitches.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "ui/UIManager.h"
#include "web/WebRuntime.h"
#include "win32/ProgramHome.h"
#include "win32/SingleInstance.h"

namespace {

const char kInstanceName[] = "CorvantaApp";

// Stop signals end the program the way its quit command does: the main
// thread's message loop gets WM_QUIT. They are taken by one thread with
// sigwait, so no handler runs inside another thread's code.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&m_set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&m_set, s);
    // Before any other thread exists, so that every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    m_mainThread = GetCurrentThreadId();
    m_thread = std::thread([this] { Wait(); });
  }
  ~StopSignals() {
    m_done = true;
    // Wakes the waiting thread; the signal is blocked, so only sigwait sees it.
    pthread_kill(m_thread.native_handle(), SIGHUP);
    m_thread.join();
  }
  bool Requested() const { return m_requested.load(); }
  // The main thread calls this when its loop ended: no more posting.
  void LoopEnded() { m_loopEnded = true; }

 private:
  void Wait() {
    int sig = 0;
    while (sigwait(&m_set, &sig) == 0) {
      if (m_done) return;
      LogTools::LogPrintf("收到退出信号%d,CorvantaApp准备退出", sig);
      m_requested = true;
      // The main thread may not have a queue yet: try until it takes WM_QUIT
      // or its loop is over.
      while (!m_done && !m_loopEnded && !PostThreadMessage(m_mainThread, WM_QUIT, 0, 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  sigset_t m_set;
  DWORD m_mainThread = 0;
  std::atomic<bool> m_requested{false};
  std::atomic<bool> m_loopEnded{false};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// The embedded browser runtime stops on every way out after it started.
struct WebRuntimeScope {
  ~WebRuntimeScope() { web::ShutdownRuntime(); }
};

}  // namespace

int CorvantaAppMain(int argc, char** argv) {
  AppRegistered();  // registered messages and formats, before any thread
  StopSignals stopSignals;
  const std::string commandLine = JoinCommandLine(argc, argv);
  const StartupSwitches sw = ParseStartupSwitches(commandLine);

  LogTools::InitLog(L"CorvantaApp.log", L"CorvantaApp", COMMON_LOG);
  LogTools::LogPrintfTo(COMMON_LOG, "CorvantaApp启动，参数为:【%s】", commandLine.c_str());

  // An installer start: the desktop session is ours already, so there is no
  // other user to start as; wait for the session to settle and go on here.
  if (!sw.runAsDesktop && !sw.fromDesktop && sw.runAfterInstall) {
    LogTools::LogPrintf("runAfterInstall,sleep 3 seconds to wait explorer start finish");
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }

  LogTools::InitLog(L"rpc_run.log", L"CorvantaApp", RPC_CALL_LOG);
  LogTools::LogPrintfTo(COMMON_LOG, "CorvantaApp日志初始化完毕");
  LogTools::LogPrintfTo(RPC_CALL_LOG, "rpc_run_log初始化完毕");

  if (sw.hasWebRequest) LogTools::LogPrintf("Web download file Info:%s", sw.webRequest.c_str());

  if (!web::InitializeRuntime()) {
    LogTools::LogPrintf("Init Cef Fail!");
    return -1;
  }
  WebRuntimeScope webScope;

  win32::SingleInstance instance(kInstanceName);
  if (!instance.Acquire()) {
    if (sw.hasWebRequest && !sw.webRequest.empty()) {
      LogTools::LogPrintfTo(COMMON_LOG, "发送Web文件下载请求到已有进程");
      if (!win32::SingleInstance::Send(kInstanceName, kHandOverWebPrefix + sw.webRequest, 3000))
        LogTools::LogPrintf("已有进程没有接收Web文件下载请求");
    } else {
      win32::SingleInstance::Send(kInstanceName, kHandOverActivate, 3000);
    }
    return 0;
  }

  if (sw.hasWebRequest) {
    LogTools::LogPrintfTo(COMMON_LOG, "设置Web download info");
    GetGcContainer()->SetString(GC_ID_WEB_START_TEXT, sw.webRequest);
  }

  InstallAppProcessCrashHandlers();
  InstallAppThreadCrashHandlers();

  const std::string home = win32::ProgramHome();
  GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(home + "config.ini"));
  GetRegAppSettings().Init(L"RegKeySettingProvider", kAppRegistryRoot);

  ServiceManager::GetInstance().KillAll();
  InitClientIdentity(win32::ExecutablePath(), commandLine);
  InstallAppRuntimeHooks();

  SysHelp::AllowWindowMessages(0x233);
  SysHelp::AllowWindowMessages(0x49);
  SysHelp::AllowWindowMessages(WM_COPYDATA);

  CCorvantaAppModule& module = CCorvantaAppModule::GetInstance();
  if (stopSignals.Requested() || module.Init(&instance) != 0) {
    module.Term();
    LogTools::LogPrintf("初始化失败,CorvantaApp退出...");
    stopSignals.LoopEnded();
    return 0;
  }
  LogTools::LogPrintf("CorvantaApp初始化完成，进入消息循环");
  if (!stopSignals.Requested()) DuiLib::CPaintManagerUI::MessageLoop();
  stopSignals.LoopEnded();

  module.Term();
  LogTools::LogPrintf("CorvantaApp退出...");
  return 0;
}
