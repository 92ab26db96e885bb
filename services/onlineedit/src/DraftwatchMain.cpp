#include "DraftwatchMain.h"

#include "LogTools.h"

int DraftwatchMain(int /*argc*/, char** /*argv*/) {
  LogTools::LogPrintf("Draftwatch started");
  return 0;
}
