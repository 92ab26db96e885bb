#include "ShuttledMain.h"

#include "LogTools.h"

int ShuttledMain(int /*argc*/, char** /*argv*/) {
  LogTools::LogPrintf("Shuttled started");
  return 0;
}
