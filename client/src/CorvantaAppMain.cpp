#include "CorvantaAppMain.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "AppCrashHandler.h"
#include "AppCrashHook.h"
#include "AppGlobals.h"
#include "AppSettings.h"
#include "ClientIdentity.h"
#include "CorvantaAppModule.h"
#include "CrashHandler.h"
#include "FormText.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "MainDlg.h"
#include "MessageBox.h"
#include "ProgramWiring.h"
#include "RpcService.h"
#include "ServiceManager.h"
#include "SettingServerAddressDlg.h"
#include "StartupSwitches.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "ThreadGroup.h"
#include "Updator.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "kernel/Display.h"
#include "ui/UIManager.h"
#include "web/WebRuntime.h"
#include "win32/ProgramHome.h"
#include "win32/SingleInstance.h"

namespace {

const char kInstanceName[] = "CorvantaApp";

// Stop signals end the program the way its quit command does: the main
// thread's message loop gets WM_QUIT. The handler only writes the signal's
// number into a pipe; a thread of ours reads it and does the rest. Nothing
// is blocked, so the programs we start get the usual signal dispositions.
class StopSignals {
 public:
  StopSignals() {
    m_mainThread = GetCurrentThreadId();
    if (::pipe2(s_pipe, O_CLOEXEC) != 0) return;
    m_thread = std::thread([this] { Wait(); });
    struct sigaction sa {};
    sa.sa_handler = &StopSignals::OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) sigaction(s, &sa, nullptr);
  }
  ~StopSignals() {
    if (!m_thread.joinable()) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int s : kSignals) sigaction(s, &sa, nullptr);
    const unsigned char stop = 0;
    if (::write(s_pipe[1], &stop, 1) < 0) { /* the thread reads until the pipe closes */
    }
    m_thread.join();
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
  }
  bool Requested() const { return m_requested.load(); }
  // The main thread calls this when its loop ended: no more posting.
  void LoopEnded() { m_loopEnded = true; }

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  static inline int s_pipe[2] = {-1, -1};

  static void OnSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (::write(s_pipe[1], &b, 1) < 0) { /* nothing to do in a handler */
    }
    errno = saved;
  }

  void Wait() {
    unsigned char sig = 0;
    for (;;) {
      ssize_t n = ::read(s_pipe[0], &sig, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || sig == 0) return;
      LogTools::LogPrintf("收到退出信号%d,CorvantaApp准备退出", static_cast<int>(sig));
      m_requested = true;
      // The main thread may not have a queue yet: try until it takes WM_QUIT
      // or its loop is over.
      while (!m_loopEnded && !PostThreadMessage(m_mainThread, WM_QUIT, 0, 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  DWORD m_mainThread = 0;
  std::atomic<bool> m_requested{false};
  std::atomic<bool> m_loopEnded{false};
  std::thread m_thread;
};

// The embedded browser runtime stops on every way out after it started.
struct WebRuntimeScope {
  ~WebRuntimeScope() { web::ShutdownRuntime(); }
};

// Replaces the process with a new start of the program's own file, with the
// arguments it had and "-Restart". Returns only when that failed.
void RestartInPlace(int argc, char** argv) {
  const std::string program = win32::ExecutablePath();
  std::vector<std::string> args{program};
  bool marked = false;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
    marked = marked || args.back() == "-Restart";
  }
  if (!marked) args.emplace_back("-Restart");
  std::vector<char*> list;
  for (std::string& a : args) list.push_back(a.data());
  list.push_back(nullptr);
  LogTools::LogPrintf("CorvantaApp在原进程中重新启动：%s", program.c_str());
  ::execv(program.c_str(), list.data());
  LogTools::LogPrintf("CorvantaApp重新启动失败，errno=%d", errno);
}

// A start-up failure also goes into the program's own box where there is a
// display: a user who started the program from a menu has no terminal to
// read it on. The box needs the language package (its skin and words);
// without a display or a package the log and standard error have it.
void ShowStartupFailureBox(const std::wstring& title, const std::wstring& text) {
  if (!display::Start()) return;
  CCorvantaAppModule& module = CCorvantaAppModule::GetInstance();
  if (module.LanguagePackage().empty() && module.InitLanguage() == 0) return;
  ShowMessageBox(text, nullptr, title, 16);
  // The program ends next. The box goes with its window once the close it
  // posted to itself as its loop ended is handled, and no later loop would
  // handle it: that is done here.
  MSG msg;
  while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessage(&msg);
}

// The runtime folder is not the user's own: the program says which folder
// and why, in the language of its settings (read for that alone), and stops.
void RefuseRuntimeFolder(const win32::RuntimeFolder& runtime) {
  GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(win32::ProgramHome() + "config.ini"));
  ApplyUiScaleSetting();
  CCorvantaAppModule& module = CCorvantaAppModule::GetInstance();
  if (module.InitLanguage() == 0) {
    CCorvantaAppModule::ShowStartupMessage(L"CorvantaApp", Utf8ToWide(runtime.problem + "; the program stops"));
    return;
  }
  using form_text::Str;
  const std::wstring lead =
      FormatStringW(Str(L"STR_RUNTIME_FOLDER_REFUSED").c_str(), Utf8ToWide(runtime.folder).c_str());
  CCorvantaAppModule::ShowStartupMessage(Str(L"STR_APPNAME"), lead + L"\n" + Utf8ToWide(runtime.problem));
}

int RunApp(int argc, char** argv, const std::function<void(CMainDlgSeams&)>& adjustSeams);

}  // namespace

int CorvantaAppMain(int argc, char** argv, const std::function<void(CMainDlgSeams&)>& adjustSeams) {
  const int code = RunApp(argc, argv, adjustSeams);
  // Everything of this run has ended (services, threads, the instance lock).
  intptr_t restart = 0;
  if (code == 0 && GetGcContainer()->GetNumber(GC_ID_RESTART_REQUESTED, restart) && restart == 1)
    RestartInPlace(argc, argv);
  return code;
}

namespace {

int RunApp(int argc, char** argv, const std::function<void(CMainDlgSeams&)>& adjustSeams) {
  AppRegistered();  // registered messages and formats, before any thread
  // Started by the crash handler of a crashed instance: only the report.
  if (corvanta_app::CCrashHandler::IsReportCommandLine(argc, argv)) {
    corvanta_app::CrashReportOptions options;
    options.loadLanguage = [] { CCorvantaAppModule::GetInstance().InitLanguage(); };
    return corvanta_app::CCrashHandler::RunReportProcess(argc, argv, options);
  }
  StopSignals stopSignals;
  const std::string commandLine = JoinCommandLine(argc, argv);
  const StartupSwitches sw = ParseStartupSwitches(commandLine);

  win32::SecureProgramFolders();
  LogTools::InitLog(L"CorvantaApp.log", L"CorvantaApp", COMMON_LOG);
  LogTools::LogPrintfTo(COMMON_LOG, "CorvantaApp启动，参数为:【%s】", commandLine.c_str());

  // Started by the autostart entry of a downloaded update: verify the
  // package once more, start it, and leave.
  if (CUpdator::IsInstallAtLogonCommandLine(argc, argv)) return CUpdator::RunInstallAtLogon(argc, argv);

  // An installer start: wait for the desktop to settle, then start again as
  // an ordinary start of this user (there is no other session user to switch
  // to here) and leave; when that start fails, go on in this process.
  if (!sw.runAsDesktop && !sw.fromDesktop && sw.runAfterInstall) {
    std::vector<std::string> relaunch{win32::ExecutablePath()};
    for (int i = 1; i < argc; ++i) relaunch.emplace_back(argv[i]);
    relaunch.emplace_back("-run_as_desktop");
    LogTools::LogPrintf("runAfterInstall,sleep 3 seconds to wait explorer start finish");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string shown;
    for (const auto& a : relaunch) shown += (shown.empty() ? "" : " ") + a;
    LogTools::LogPrintf("SysHelp::RunAsDesktopUser called[%s]", shown.c_str());
    if (SysHelp::RunAsDesktopUser(relaunch) > 0) return 0;
    LogTools::LogPrintf("SysHelp::RunAsDesktopUser failed");
  }

  LogTools::InitLog(L"rpc_run.log", L"CorvantaApp", RPC_CALL_LOG);
  LogTools::LogPrintfTo(COMMON_LOG, "CorvantaApp日志初始化完毕");
  LogTools::LogPrintfTo(RPC_CALL_LOG, "rpc_run_log初始化完毕");

  if (sw.hasWebRequest) LogTools::LogPrintf("Web download file Info:%s", sw.webRequest.c_str());

  // The single instance, the services' ports and the RPC key live in the
  // runtime folder: one that another user made or can change is never used.
  CCorvantaAppModule::SetStartupMessageBox(&ShowStartupFailureBox);
  const win32::RuntimeFolder runtime = win32::CheckRuntimeDir();
  if (!runtime.problem.empty()) {
    RefuseRuntimeFolder(runtime);
    return 1;
  }

  // Readies the browser runtime; WebKit itself loads with the first web view.
  // Its pages trust the servers the program's own requests trust: the
  // system's CAs, the configured CA file and the certificate text set here.
  const GLobalData& global = GLobalData::GetInstance();
  web::SetTrustedAuthorities({global.GetCaFile(), global.GetCertFile()});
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
  ApplyUiScaleSetting();
  GetRegAppSettings().Init(L"RegKeySettingProvider", kAppRegistryRoot);

  ServiceManager::GetInstance().KillAll();
  InitClientIdentity(win32::ExecutablePath(), commandLine);
  ::CCrashHandler::SetReportDevice(ClientContext::GetInstance().deviceId());
  InstallAppRuntimeHooks();

  SysHelp::AllowWindowMessages(0x233);
  SysHelp::AllowWindowMessages(0x49);
  SysHelp::AllowWindowMessages(WM_COPYDATA);

  // The server-address form is the start-up's page for a missing or
  // unreachable address.
  CCorvantaAppModule::SetServerAddressPage([](int errorCode, const std::wstring& errorText) {
    return SettingServerAddressDlg::Run(errorCode, nullptr, errorText);
  });
  CMainDlgSeams seams = ProgramSeams();
  if (adjustSeams) adjustSeams(seams);
  CCorvantaAppModule& module = CCorvantaAppModule::GetInstance();
  if (stopSignals.Requested() || module.Init(&instance, std::move(seams)) != 0) {
    CUpdator::GetInstance().Shutdown();
    CThreadGroup::Process().JoinAll();
    module.Term();
    LogTools::LogPrintf("初始化失败,CorvantaApp退出...");
    stopSignals.LoopEnded();
    return 0;
  }
  LogTools::LogPrintf("CorvantaApp初始化完成，进入消息循环");
  if (!stopSignals.Requested()) DuiLib::CPaintManagerUI::MessageLoop();
  stopSignals.LoopEnded();
  // A stop signal wins over a restart asked for at the same time.
  if (stopSignals.Requested()) GetGcContainer()->SetNumber(GC_ID_RESTART_REQUESTED, 0);

  // However the loop ended (quit, a stop signal), no service program of ours
  // outlives the program.
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 1);
  ServiceManager::GetInstance().KillAll();
  CRpcService::GetInstance().StopService();
  // No updater thread outlives the settings it reads, and no background
  // work of the forms the session and settings it uses.
  CUpdator::GetInstance().Shutdown();
  CThreadGroup::Process().JoinAll();
  module.Term();
  LogTools::LogPrintf("CorvantaApp退出...");
  return 0;
}

}  // namespace
