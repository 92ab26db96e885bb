#include "AppCrashHook.h"

#include "AppCrashHandler.h"

// A crash of the interface program ends in the crash-report dialog, shown by
// a new process of the program (see AppCrashHandler.h). SIGTERM and Ctrl-C
// stay what start-up made them: a normal stop that ends the message loop.
void InstallAppProcessCrashHandlers() { corvanta_app::CCrashHandler::SetProcessExceptionHandlers(); }

void InstallAppThreadCrashHandlers() { corvanta_app::CCrashHandler::SetThreadExceptionHandlers(); }
