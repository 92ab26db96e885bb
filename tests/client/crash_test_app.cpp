// A test build of the interface program that crashes on request. It installs
// the program's crash handlers the way start-up does and answers the two
// other starts the crash leads to: the report process (the dialog, which
// this build alone lets the tests answer through CORVANTA_CRASH_DIALOG_ANSWER
// and hurry through CORVANTA_CRASH_AUTOSEND_MS) and the restart with
// "-Restart", which it records in "restarted.txt" of the home.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "AppCrashHandler.h"
#include "AppCrashHook.h"
#include "AppGlobals.h"
#include "CorvantaAppModule.h"
#include "win32/ProgramHome.h"

namespace {

volatile int* g_null = nullptr;

// A real fault for the crash handler to meet: the undefined-behaviour checker
// of a sanitizer build would stop the process before it faults.
[[gnu::noinline, gnu::no_sanitize("null")]] void WriteThroughNull() { *g_null = 1; }

}  // namespace

int main(int argc, char** argv) {
  AppRegistered();
  if (corvanta_app::CCrashHandler::IsReportCommandLine(argc, argv)) {
    corvanta_app::CrashReportOptions options;
    options.loadLanguage = [] { CCorvantaAppModule::GetInstance().InitLanguage(); };
    if (const char* a = std::getenv("CORVANTA_CRASH_DIALOG_ANSWER")) options.answer = a;
    if (const char* ms = std::getenv("CORVANTA_CRASH_AUTOSEND_MS")) options.autoSendMs = std::atoi(ms);
    return corvanta_app::CCrashHandler::RunReportProcess(argc, argv, options);
  }
  if (argc >= 2 && std::string(argv[1]) == "-Restart") {
    if (FILE* f = std::fopen((win32::ProgramHome() + "restarted.txt").c_str(), "w")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fclose(f);
    }
    return 0;
  }
  InstallAppProcessCrashHandlers();
  InstallAppThreadCrashHandlers();
  std::cout << "READY" << std::endl;
  std::string command;
  if (!std::getline(std::cin, command)) return 0;
  if (command == "segv") WriteThroughNull();
  if (command == "abort") std::abort();
  if (command == "terminate") std::terminate();
  return 0;
}
