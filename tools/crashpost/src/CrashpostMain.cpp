#include "CrashpostMain.h"

#include "LogTools.h"

int CrashpostMain(int /*argc*/, char** /*argv*/) {
  LogTools::LogPrintf("Crashpost started");
  return 0;
}
