#include "AppCrashHook.h"

void InstallAppProcessCrashHandlers() {}
void InstallAppThreadCrashHandlers() {}
