#pragma once
// The interface program's crash handler. It sits on the runtime's crash layer
// (::CCrashHandler in CrashHandler.h, which the services use too) and lives
// in a namespace of its own, so the two classes of this name never meet.
//
// What happens on a crash
//  1. The runtime's handler catches the failure (fatal signals on an
//     alternate stack, std::terminate, operator new running out), takes the
//     process-wide crash lock and writes "Dump_<base>_<time>.dmp" into the
//     program home with async-signal-safe calls only.
//  2. It starts this same executable in a process of its own with
//       <exe> --crash-report HOME BASE TIME USER DEVICE HANDLER
//     and ends the crashed process with exit code 1. A crashed process may
//     have a broken heap and a dead window thread; the dialog, its timer,
//     packing and upload need both, so they run in the new process.
//  3. That process (RunReportProcess) writes the crash's log lines, shows
//     CCrashReportDlg and ends when the dialog has ended; the dialog sends
//     the report and starts the program again with "-Restart" as the user
//     chose.
// SIGTERM and SIGINT stay what start-up made them: a normal stop.
#include <string>

namespace corvanta_app {

class CCrashHandler {
 public:
  static constexpr const char* kReportSwitch = "--crash-report";

  // Installs the runtime's process-wide handlers with this executable as the
  // report program; keeps the SIGTERM and SIGINT handlers already set.
  static void SetProcessExceptionHandlers();
  // The calling thread's alternate signal stack.
  static void SetThreadExceptionHandlers();

  // True when the command line starts the report process.
  static bool IsReportCommandLine(int argc, char** argv);
  // The report process: logs the crash, runs the dialog; the exit code.
  static int RunReportProcess(int argc, char** argv);

  // "Module=%s\nCode=%x\nDescription=%s\nAdddress=%x".
  static std::string ExceptionDescription(const std::string& module, unsigned code, unsigned long long address);
  // The Windows name of an exception code; "EXCEPTION_UNKNOWN" for others.
  static const char* ExceptionCodeName(unsigned code);
  // The exception code that a fatal signal stands for (0 when none does).
  static unsigned ExceptionCodeOfSignal(int sig, int sigCode);
  // The source line the crash's first log line names for a handler.
  static int HandlerLine(const std::string& handler);
};

}  // namespace corvanta_app
