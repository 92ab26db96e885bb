/*
 * Chooses the mode: "--service-report" counts only as the first argument, and anything else goes
 * to SendGivenFiles.
 */
#include "CrashpostMain.h"

#include <string>
#include <vector>

#include "Crashpost.h"

int CrashpostMain(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() > 1 && args[1] == "--service-report") return crashpost::SendServiceReport(args);
  return crashpost::SendGivenFiles(args);
}
