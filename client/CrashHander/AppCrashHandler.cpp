#include "AppCrashHandler.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "AppSettings.h"
#include "CorvantaAppModule.h"
#include "CrashHandler.h"
#include "CrashReportDlg.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "SystemContext.h"
#include "win32/ProgramHome.h"

namespace corvanta_app {

namespace {

constexpr const char* kSource = "CrashHander\\CrashHandler";

::CCrashHandler& Runtime() {
  static ::CCrashHandler handler;
  return handler;
}

struct CodeName {
  unsigned code;
  const char* name;
};
constexpr CodeName kCodeNames[] = {
    {0x80000001u, "EXCEPTION_GUARD_PAGE"},
    {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003u, "EXCEPTION_BREAKPOINT"},
    {0x80000004u, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC0000008u, "EXCEPTION_INVALID_HANDLE"},
    {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "EXCEPTION_INVALID_DISPOSITION"},
    {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091u, "EXCEPTION_FLT_OVERFLOW "},
    {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
};

struct HandlerLineEntry {
  const char* handler;
  int line;
};
constexpr HandlerLineEntry kHandlerLines[] = {
    {"SehHandler", 261},       {"TerminateHandler", 275}, {"UnexpectedHandler", 287}, {"PureCallHandler", 300},
    {"InvalidParameterHandler", 321}, {"NewHandler", 334}, {"SigabrtHandler", 349}, {"SigfpeHandler", 360},
    {"SigillHandler", 373},    {"SigintHandler", 386},    {"SigsegvHandler", 397},    {"SigtermHandler", 410},
};

// What the dump tells about the failure: the signal, its code and the
// instruction address (the fault address when no registers were recorded).
struct DumpFacts {
  bool found = false;
  int signal = 0;
  int code = 0;
  unsigned long long address = 0;
};

DumpFacts ReadDumpFacts(const std::string& path) {
  DumpFacts facts;
  std::ifstream in(path);
  if (!in) return facts;
  facts.found = true;
  std::string line;
  bool haveIp = false;
  while (std::getline(in, line)) {
    if (line == "maps:") break;
    unsigned long long v = 0;
    int n = 0;
    if (std::sscanf(line.c_str(), "signal: %d", &n) == 1) facts.signal = n;
    else if (std::sscanf(line.c_str(), "code: %d", &n) == 1) facts.code = n;
    else if (!haveIp && std::sscanf(line.c_str(), "address: %llx", &v) == 1) facts.address = v;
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
  KeepStopSignals() {
    keptTerm = ::sigaction(SIGTERM, nullptr, &terminate) == 0;
    keptInt = ::sigaction(SIGINT, nullptr, &interrupt) == 0;
  }
  ~KeepStopSignals() {
    if (keptTerm) ::sigaction(SIGTERM, &terminate, nullptr);
    if (keptInt) ::sigaction(SIGINT, &interrupt, nullptr);
  }
  struct sigaction terminate {}, interrupt {};
  bool keptTerm = false;
  bool keptInt = false;
};

std::string ClientVersion() {
  std::wstring version;
  if (!SysHelp::GetModuleVersion(L"", version) || version.empty()) version = L"1.0.0.0";
  return WideToUtf8(version);
}

}  // namespace

void CCrashHandler::SetProcessExceptionHandlers() {
  KeepStopSignals keep;
  Runtime().SetProcessExceptionHandlers();
  ::CCrashHandler::SetReporter(win32::ExecutablePath(), kReportSwitch);
}

void CCrashHandler::SetThreadExceptionHandlers() { Runtime().SetThreadExceptionHandlers(); }

bool CCrashHandler::IsReportCommandLine(int argc, char** argv) {
  return argc >= 2 && std::strcmp(argv[1], kReportSwitch) == 0;
}

const char* CCrashHandler::ExceptionCodeName(unsigned code) {
  for (const CodeName& c : kCodeNames)
    if (c.code == code) return c.name;
  return "EXCEPTION_UNKNOWN";
}

unsigned CCrashHandler::ExceptionCodeOfSignal(int sig, int sigCode) {
  switch (sig) {
    case SIGSEGV: return 0xC0000005u;
    case SIGBUS: return sigCode == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
    case SIGILL: return sigCode == ILL_PRVOPC ? 0xC0000096u : 0xC000001Du;
    case SIGFPE:
      switch (sigCode) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;
      }
    default: return 0;  // abort, terminate, out of memory: no system record
  }
}

std::string CCrashHandler::ExceptionDescription(const std::string& module, unsigned code,
                                                unsigned long long address) {
  char tail[128];
  std::snprintf(tail, sizeof tail, "\nCode=%x\nDescription=%s\nAdddress=%llx", code, ExceptionCodeName(code), address);
  return "Module=" + module + tail;
}

int CCrashHandler::HandlerLine(const std::string& handler) {
  for (const HandlerLineEntry& e : kHandlerLines)
    if (handler == e.handler) return e.line;
  return 261;
}

int CCrashHandler::RunReportProcess(int argc, char** argv) {
  // <exe> --crash-report HOME BASE TIME USER DEVICE HANDLER
  if (argc < 8) return 1;
  const std::string home = argv[2], base = argv[3], timeText = argv[4], user = argv[5], device = argv[6];
  const std::string handler = argv[7];

  LogTools::InitLog(L"CorvantaApp.log", L"CorvantaApp", COMMON_LOG);
  LogTools::LogErrorLine("CreateSendCrashReport开始调用", kSource, ("CCrashHandler::" + handler).c_str(),
                         HandlerLine(handler));
  LogTools::LogErrorLine("CreateMiniDump开始调用", kSource, "CCrashHandler::CreateSendCrashReport", 510);
  const std::string dump = home + "Dump_" + base + "_" + timeText + ".dmp";
  LogTools::LogPrintf("CCrashHandler::CreateMiniDump进入，输出路径：%s", dump.c_str());
  const DumpFacts facts = ReadDumpFacts(dump);
  if (facts.found) LogTools::LogPrintf("writing dump【%s】finished", dump.c_str());
  else LogTools::LogErrorLine("Error writing dump", kSource, "CCrashHandler::CreateMiniDump", 246);

  const std::string module = win32::ExecutablePath();
  LogTools::WriteLogW(L"Dmp log:\n" + Utf8ToWide(ExceptionDescription(
                                          module, ExceptionCodeOfSignal(facts.signal, facts.code), facts.address)),
                      3, COMMON_LOG);
  LogTools::LogPrintf("弹出崩溃发送错误报告对话框");

  // The dialog speaks the user's language: the same settings and package as
  // the program's own start.
  GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(home + "config.ini"));
  GetRegAppSettings().Init(L"RegKeySettingProvider", kAppRegistryRoot);
  CCorvantaAppModule::GetInstance().InitLanguage();

  // Who the report is about: the last login's facts, else what the crashed
  // process knew.
  CrashReportIdentity id;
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

  std::string folder = home;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  auto* dlg = new CCrashReportDlg;  // frees itself with its window
  dlg->SetProgramFolder(Utf8ToWide(folder));
  dlg->SetIdentity(id);
  const int result = dlg->Run(nullptr);
  if (result == -1) delete dlg;  // never had a window
  LogTools::LogPrintf("崩溃报告对话框结束：%d", result);
  return 0;
}

}  // namespace corvanta_app
