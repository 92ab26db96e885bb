#pragma once
// The crash handler every program without a window installs first thing in
// main (the interface program builds its crash dialog on the same layer).
//
// On a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), on
// std::terminate and when operator new runs out of memory, the first failing
// thread takes the process-wide crash lock (others wait for the end; a fault
// inside the handler on that thread ends the process at once), then:
//   1. writes "Dump_<base>_<time>.dmp" into the program home with
//      async-signal-safe calls only: signal, code, address, registers,
//      backtrace and /proc/self/maps (no process memory);
//   2. starts the report program (Crashpost beside the executable) in a
//      process of its own, which packs "Report_<base>_<time>.zip" from the
//      logs, dumps and ini files of the program home and uploads it;
//   3. ends the process with exit code 1 without waiting for the upload.
// <base> is the executable's file name without extension, <time> the local
// time as "%Y-%m-%d %H-%M-%S". SIGTERM and SIGINT (Ctrl-C in a terminal) are
// normal stops: they keep their default action and produce no dump and no
// report.
//
// Signal handlers run on an alternate stack, so a stack overflow of a thread
// that has one (SetThreadExceptionHandlers) is reported too.
#include <ctime>
#include <string>

class CCrashHandler {
 public:
  CCrashHandler() = default;
  ~CCrashHandler() = default;  // the handlers stay for the life of the process
  CCrashHandler(const CCrashHandler&) = delete;
  CCrashHandler& operator=(const CCrashHandler&) = delete;

  // The process-wide set: signal handlers, terminate handler, new handler.
  // Everything the handlers need (paths, time zone offset) is prepared here.
  void SetProcessExceptionHandlers();
  // An alternate signal stack for the calling thread.
  void SetThreadExceptionHandlers();

  // The user and device that the report names; a program sets them when it
  // learns them (its session, its device id). Without a user the report
  // names the executable's file name, without a device "unkonwn_device".
  static void SetReportIdentity(const std::string& user, const std::string& device);
  // One of the two, the other kept.
  static void SetReportUser(const std::string& user);
  static void SetReportDevice(const std::string& device);
  // The program that packs and sends the report (default: "Crashpost" in the
  // executable's folder). Empty: no report is sent, only the dump is written.
  // It is started as `path mode HOME BASE TIME USER DEVICE HANDLER`; the
  // interface program names itself with its own switch, so that a new
  // process of it shows the report dialog.
  static void SetReporter(const std::string& path, const std::string& mode = "--service-report");

  // "%Y-%m-%d %H-%M-%S" of `t` shifted by `gmtoff` seconds, formed without
  // the C library (the signal handler uses it).
  static std::string FormatTime(time_t t, long gmtoff);
  // The executable's file name without folder and extension.
  static std::string GetModuleBaseName();
};
