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
//     chose. Without a display nobody sees the dialog: the report is then
//     packed and kept unsent in the program home as
//     "Report_<base>_<time>.zip", and the program is not restarted.
// SIGTERM and SIGINT stay what start-up made them: a normal stop, no dump,
// no report.
#include <functional>
#include <string>

namespace corvanta_app {

// What the program hands the report dialog: how to load its language
// package (the dialog speaks the user's language; unset, its texts stay
// those of the package already loaded), and from a test build an answer in
// place of the user's click (see CrashReportDlg.h) and the automatic send's
// delay (0: the dialog's own).
struct CrashReportOptions {
  std::function<void()> loadLanguage;
  std::string answer;
  int autoSendMs = 0;
};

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
  static int RunReportProcess(int argc, char** argv, const CrashReportOptions& options = {});

  // "Module=%s\nSignal=%d\nDescription=%s\nAdddress=%llx": the executable,
  // the signal (0 for std::terminate and a failed operator new), what it
  // means (SignalDescription) and the instruction address.
  static std::string ExceptionDescription(const std::string& module, int sig, const std::string& description,
                                          unsigned long long address);
  // The fault by its Linux name: "SIGSEGV (address not mapped)",
  // "SIGFPE (integer divide by zero)", "SIGABRT (abort)", ...; a report
  // without signal is named by its handler ("std::terminate",
  // "operator new failed").
  static std::string SignalDescription(int sig, int sigCode, const std::string& handler);
  // The source line the crash's first log line names for a handler.
  static int HandlerLine(const std::string& handler);
};

}  // namespace corvanta_app
