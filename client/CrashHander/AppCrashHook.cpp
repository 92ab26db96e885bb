#include "AppCrashHook.h"

#include <csignal>
#include <string>

#include "CrashHandler.h"

namespace {
CCrashHandler& Handler() {
  static CCrashHandler handler;
  return handler;
}
}  // namespace

// The interface program asks the user before a report leaves the machine, so
// until its report dialog takes over a crash only writes the dump file.
// SIGTERM and Ctrl-C stay what start-up made them: a normal stop that ends
// the message loop.
void InstallAppProcessCrashHandlers() {
  struct sigaction terminate {}, interrupt {};
  const bool keptTerm = ::sigaction(SIGTERM, nullptr, &terminate) == 0;
  const bool keptInt = ::sigaction(SIGINT, nullptr, &interrupt) == 0;
  CCrashHandler::SetReporter(std::string());
  Handler().SetProcessExceptionHandlers();
  if (keptTerm) ::sigaction(SIGTERM, &terminate, nullptr);
  if (keptInt) ::sigaction(SIGINT, &interrupt, nullptr);
}

void InstallAppThreadCrashHandlers() { Handler().SetThreadExceptionHandlers(); }
