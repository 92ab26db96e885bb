#pragma once
// Where the interface program installs its crash handlers: right after the
// single-instance check, on the main thread, process-wide handlers first and
// then the main thread's own. The handlers come from the runtime's crash
// layer.
void InstallAppProcessCrashHandlers();
void InstallAppThreadCrashHandlers();
