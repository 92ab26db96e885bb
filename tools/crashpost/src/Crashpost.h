#pragma once
// The report sender's own part: its command line and its two modes. Packing
// and sending are the crash-report library's (CrashReport.h).
#include <string>
#include <vector>

namespace crashpost {

// `Crashpost -n NAME -v VERSION -f FILE [FILE ...]`
struct ReportArgs {
  std::string name;
  std::string version;
  std::vector<std::string> files;
};

// Every argument in order, the program's own path included: "-n" and "-v"
// take the next argument (a later one replaces an earlier one), "-f" takes
// every argument after it. Options match whole and case-sensitively; other
// arguments are ignored. False when "-n" or "-v" has no value, or the name,
// the version or the file list is empty.
bool ParseCommandLine(const std::vector<std::string>& argv, ReportArgs& out);

// Each mode returns the exit code.
// -n/-v/-f: 0 when the report was sent (the archive and the given dumps are
// removed) or the command line is not valid (nothing to do); 1 when it could
// not be packed or sent (the archive and the dumps are then kept).
int SendGivenFiles(const std::vector<std::string>& argv);
// --service-report HOME BASE TIME USER DEVICE HANDLER: the report of a
// crashed service, started by its crash handler, packed as
// HOME/Report_BASE_TIME.zip. 0 when sent (the archive and the dumps it
// carried are removed), 1 when not (the archive stays in HOME).
int SendServiceReport(const std::vector<std::string>& argv);

}  // namespace crashpost
