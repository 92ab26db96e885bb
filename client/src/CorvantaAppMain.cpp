#include "CorvantaAppMain.h"

#include "LogTools.h"

int CorvantaAppMain(int /*argc*/, char** /*argv*/) {
  LogTools::LogPrintf("CorvantaApp started");
  return 0;
}
