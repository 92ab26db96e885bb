/*
 * Writes one line to the log and reports success, whatever the arguments.
 */
#include "LedgerdMain.h"

#include "LogTools.h"

int LedgerdMain(int /*argc*/, char** /*argv*/) {
  LogTools::LogPrintf("Ledgerd started");
  return 0;
}
