#include "KeeperdMain.h"

#include "LogTools.h"

int KeeperdMain(int /*argc*/, char** /*argv*/) {
  LogTools::LogPrintf("Keeperd started");
  return 0;
}
