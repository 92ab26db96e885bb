/*
 * Serves both sides of a crash. In the running program it installs the exception handlers and
 * registers this same executable, with the report switch, as the reporter. In the process started
 * with that switch, RunReportProcess reads the facts from the dump, logs them, loads settings and
 * language, works out whom the report is about, and then shows the report dialog or, without a
 * display, packs the report to disk. The two processes share only the command line and the files
 * in the program's home folder.
 */
#include "AppCrashHandler.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "AppSettings.h"
#include "CrashHandler.h"
#include "CrashReport.h"
#include "CrashReportDlg.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "SystemContext.h"
#include "kernel/Display.h"
#include "win32/ProgramHome.h"

namespace corvanta_app {

namespace {

constexpr const char* kSource = "CrashHander\\CrashHandler";

::CCrashHandler& Runtime() {
  // The leading :: picks the global runtime class; inside this namespace the plain name means
  // corvanta_app::CCrashHandler.
  static ::CCrashHandler handler;
  return handler;
}

// Pairs a handler's name, as it arrives on the command line, with the line number logged for it.
struct HandlerLineEntry {
  const char* handler;
  int line;
};
// These numbers only go into the log beside kSource. They are fixed values and do not follow the
// lines of this file.
constexpr HandlerLineEntry kHandlerLines[] = {
    {"SehHandler", 261},      {"TerminateHandler", 275},        {"UnexpectedHandler", 287},
    {"PureCallHandler", 300}, {"InvalidParameterHandler", 321}, {"NewHandler", 334},
    {"SigabrtHandler", 349},  {"SigfpeHandler", 360},           {"SigillHandler", 373},
    {"SigintHandler", 386},   {"SigsegvHandler", 397},          {"SigtermHandler", 410},
};

// What the dump tells about the failure: the signal, its code and the
// instruction address (the fault address when no registers were recorded).
struct DumpFacts {
  // Tells a dump that could be opened from one that could not; the other fields may still be 0
  // when it is true.
  bool found = false;
  int signal = 0;
  int code = 0;
  unsigned long long address = 0;
};

// Reads the dump as text, one line at a time, and picks out the lines it knows. Lines that match
// no pattern are skipped, and a value that never appears stays 0.
DumpFacts ReadDumpFacts(const std::string& path) {
  DumpFacts facts;
  std::ifstream in(path);
  if (!in) return facts;
  facts.found = true;
  std::string line;
  // Set once an instruction pointer was read, so that a later "address:" line cannot replace it.
  // With "address: 10" and then "  rip = 401000" the result is 0x401000, whichever line comes
  // first.
  bool haveIp = false;
  while (std::getline(in, line)) {
    // The facts are looked for only above the memory map, which spares reading the rest of the
    // file.
    if (line == "maps:") break;
    unsigned long long v = 0;
    int n = 0;
    if (std::sscanf(line.c_str(), "signal: %d", &n) == 1)
      facts.signal = n;
    else if (std::sscanf(line.c_str(), "code: %d", &n) == 1)
      facts.code = n;
    else if (!haveIp && std::sscanf(line.c_str(), "address: %llx", &v) == 1)
      facts.address = v;
    else if (std::sscanf(line.c_str(), "  rip = %llx", &v) == 1 || std::sscanf(line.c_str(), "  pc = %llx", &v) == 1) {
      facts.address = v;
      haveIp = true;
    }
  }
  return facts;
}

// SIGTERM and SIGINT end the program normally; the handlers start-up set
// for them stay.
struct KeepStopSignals {
  // Passing a null new action makes sigaction only report the current one. The destructor writes
  // it back, so whatever is installed for the two signals during the object's lifetime is undone.
  KeepStopSignals() {
    keptTerm = ::sigaction(SIGTERM, nullptr, &terminate) == 0;
    keptInt = ::sigaction(SIGINT, nullptr, &interrupt) == 0;
  }
  ~KeepStopSignals() {
    if (keptTerm) ::sigaction(SIGTERM, &terminate, nullptr);
    if (keptInt) ::sigaction(SIGINT, &interrupt, nullptr);
  }
  struct sigaction terminate {
  }, interrupt{};
  // True only when the action was really read; otherwise the destructor would install an empty
  // structure as the handler.
  bool keptTerm = false;
  bool keptInt = false;
};

std::string ClientVersion() {
  std::wstring version;
  // The report needs some version, so a missing or empty one becomes 1.0.0.0.
  if (!SysHelp::GetModuleVersion(L"", version) || version.empty()) version = L"1.0.0.0";
  return WideToUtf8(version);
}

}  // namespace

void CCrashHandler::SetProcessExceptionHandlers() {
  // Has to stand before the installation below: it saves the two stop handlers now and restores
  // them when the function returns.
  KeepStopSignals keep;
  Runtime().SetProcessExceptionHandlers();
  ::CCrashHandler::SetReporter(win32::ExecutablePath(), kReportSwitch);
}

void CCrashHandler::SetThreadExceptionHandlers() { Runtime().SetThreadExceptionHandlers(); }

bool CCrashHandler::IsReportCommandLine(int argc, char** argv) {
  // The count is tested first, so argv[1] is compared only when it exists.
  return argc >= 2 && std::strcmp(argv[1], kReportSwitch) == 0;
}

// A signal listed in the switch decides the text, and the handler's name counts only for the
// others. SIGSEGV with SEGV_MAPERR gives "SIGSEGV (address not mapped)", signal 0 from NewHandler
// gives "operator new failed", and signal 0 from SehHandler gives "signal 0".
std::string CCrashHandler::SignalDescription(int sig, int sigCode, const std::string& handler) {
  const char* name = nullptr;
  const char* meaning = nullptr;
  switch (sig) {
    case SIGSEGV:
      name = "SIGSEGV";
      meaning = sigCode == SEGV_MAPERR   ? "address not mapped"
                : sigCode == SEGV_ACCERR ? "access not permitted"
                                         : "invalid memory access";
      break;
    case SIGBUS:
      name = "SIGBUS";
      meaning = sigCode == BUS_ADRALN   ? "misaligned address"
                : sigCode == BUS_ADRERR ? "address does not exist"
                : sigCode == BUS_OBJERR ? "hardware error"
                                        : "bus error";
      break;
    case SIGILL:
      name = "SIGILL";
      meaning = sigCode == ILL_PRVOPC ? "privileged instruction" : "illegal instruction";
      break;
    case SIGFPE:
      name = "SIGFPE";
      switch (sigCode) {
        case FPE_INTDIV:
          meaning = "integer divide by zero";
          break;
        case FPE_INTOVF:
          meaning = "integer overflow";
          break;
        case FPE_FLTDIV:
          meaning = "floating-point divide by zero";
          break;
        case FPE_FLTOVF:
          meaning = "floating-point overflow";
          break;
        case FPE_FLTUND:
          meaning = "floating-point underflow";
          break;
        case FPE_FLTRES:
          meaning = "floating-point inexact result";
          break;
        case FPE_FLTSUB:
          meaning = "subscript out of range";
          break;
        default:
          meaning = "invalid floating-point operation";
          break;
      }
      break;
    case SIGABRT:
      name = "SIGABRT";
      meaning = "abort";
      break;
    default:
      break;
  }
  // Each case that sets name also sets meaning, so the second pointer is not null here.
  if (name != nullptr) return std::string(name) + " (" + meaning + ")";
  if (handler == "TerminateHandler") return "std::terminate";
  if (handler == "NewHandler") return "operator new failed";
  return "signal " + std::to_string(sig);
}

std::string CCrashHandler::ExceptionDescription(const std::string& module, int sig, const std::string& description,
                                                unsigned long long address) {
  // The label takes 10 characters and a 64-bit address at most 16 hex digits, so 64 is ample.
  char tail[64];
  std::snprintf(tail, sizeof tail, "\nAdddress=%llx", address);
  return "Module=" + module + "\nSignal=" + std::to_string(sig) + "\nDescription=" + description + tail;
}

int CCrashHandler::HandlerLine(const std::string& handler) {
  for (const HandlerLineEntry& e : kHandlerLines)
    if (handler == e.handler) return e.line;
  // An unknown name gets the number of SehHandler.
  return 261;
}

int CCrashHandler::RunReportProcess(int argc, char** argv, const CrashReportOptions& options) {
  // <exe> --crash-report HOME BASE TIME USER DEVICE HANDLER
  if (argc < 8) return 1;
  // Eight arguments are the program, the switch and these six values, so argv[7] is the last one
  // needed. The log is not open yet when the count is too small, and only the return value 1 tells
  // of it.
  const std::string home = argv[2], base = argv[3], timeText = argv[4], user = argv[5], device = argv[6];
  const std::string handler = argv[7];

  LogTools::InitLog(L"CorvantaApp.log", L"CorvantaApp", COMMON_LOG);
  LogTools::LogErrorLine("CreateSendCrashReport开始调用", kSource, ("CCrashHandler::" + handler).c_str(),
                         HandlerLine(handler));
  LogTools::LogErrorLine("CreateMiniDump开始调用", kSource, "CCrashHandler::CreateSendCrashReport", 510);
  // HOME is joined without a separator here and for config.ini, so it has to end in "/". HOME
  // "/opt/app/", BASE "App" and TIME "T1" give "/opt/app/Dump_App_T1.dmp".
  const std::string dump = home + "Dump_" + base + "_" + timeText + ".dmp";
  LogTools::LogPrintf("CCrashHandler::CreateMiniDump进入，输出路径：%s", dump.c_str());
  // The dump is only read here. The log calls it finished when the file could be opened, whatever
  // it holds.
  const DumpFacts facts = ReadDumpFacts(dump);
  if (facts.found)
    LogTools::LogPrintf("writing dump【%s】finished", dump.c_str());
  else
    LogTools::LogErrorLine("Error writing dump", kSource, "CCrashHandler::CreateMiniDump", 246);

  const std::string module = win32::ExecutablePath();
  LogTools::WriteLogW(
      L"Dmp log:\n" + Utf8ToWide(ExceptionDescription(
                          module, facts.signal, SignalDescription(facts.signal, facts.code, handler), facts.address)),
      3, COMMON_LOG);
  LogTools::LogPrintf("弹出崩溃发送错误报告对话框");

  // The dialog speaks the user's language: the same settings and package as
  // the program's own start.
  GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(home + "config.ini"));
  ApplyUiScaleSetting();
  GetRegAppSettings().Init(L"RegKeySettingProvider", kAppRegistryRoot);
  if (options.loadLanguage) options.loadLanguage();

  // Who the report is about: the last login's facts, else what the crashed
  // process knew.
  CrashReportIdentity id;
  // The command line's values come first and are replaced only by non-empty ones from the stored
  // context. The domain and the user id have no other source and keep their defaults when the
  // context does not load.
  id.user = user;
  id.device = device;
  id.version = ClientVersion();
  SystemContext ctx;
  std::string error;
  if (LoadSystemContext(ctx, error)) {
    if (!ctx.account.empty()) id.user = ctx.account;
    if (!ctx.device_id.empty()) id.device = ctx.device_id;
    id.domainIdent = ctx.domain_id;
    id.userId = ctx.user_id;
  }

  // Trailing slashes are removed for the calls that take a folder, but a lone "/" stays, since an
  // empty path would no longer mean the root.
  std::string folder = home;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A preset answer skips this branch without starting the display here, because && stops at its
  // first false operand.
  if (options.answer.empty() && !display::Start()) {
    // Nobody can see the dialog, so nobody agreed to a send: the report is
    // packed and kept, and the program is not started again.
    const std::string kept = crashreport::KeptReportPath(home, base, timeText);
    std::vector<std::string> files;
    for (const std::wstring& f : CCrashReportDlg::CollectReportFiles(Utf8ToWide(folder)))
      files.push_back(WideToUtf8(f));
    const crashreport::ZipResult packed = crashreport::ZipFiles(files, kept);
    if (packed.created)
      LogTools::LogPrintf("没有显示器，错误报告未发送，保存在%s", kept.c_str());
    else
      LogTools::LogPrintf("没有显示器，错误报告无法保存：%s", kept.c_str());
    // The result is 0 even when packing failed; only the log tells the two outcomes apart.
    return 0;
  }
  auto* dlg = new CCrashReportDlg;  // frees itself with its window
  dlg->SetProgramFolder(Utf8ToWide(folder));
  dlg->SetIdentity(id);
  dlg->SetCrash(base, timeText);
  dlg->SetAnswer(options.answer);
  // Zero or a negative delay leaves the dialog's own setting untouched.
  if (options.autoSendMs > 0) dlg->SetAutoSendDelay(options.autoSendMs);
  const int result = dlg->Run(nullptr);
  // The dialog must not be used after this call, so the log line below works from the saved
  // result.
  CFormUI::FreeAfterModal(dlg, result);  // the process ends next: no loop would take its posted close
  LogTools::LogPrintf("崩溃报告对话框结束：%d", result);
  return 0;
}

}  // namespace corvanta_app
