// The sender's command line, in process.
#include <gtest/gtest.h>

#include "Crashpost.h"

using crashpost::ParseCommandLine;
using crashpost::ReportArgs;

namespace {

// Runs a table of command lines through ParseCommandLine, each into a fresh ReportArgs, and
// compares the verdict and all three fields. Rejected lines are compared too, so the table also
// pins what the parser leaves behind on failure: "-v 1 -f a -n" is false, yet version is "1" and
// files are "a" and "-n".
TEST(CrashpostCommandLine, OptionsAndTheirFaults) {
  struct Case {
    std::vector<std::string> argv;
    bool valid;
    std::string name, version;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"Crashpost", "-n", "alice", "-v", "1.2.3", "-f", "/d/x.dmp", "/d/log.txt"},
       true,
       "alice",
       "1.2.3",
       {"/d/x.dmp", "/d/log.txt"}},
      // Options after -f are files.
      {{"Crashpost", "-f", "a", "-n", "alice", "-v", "1"}, false, "", "", {"a", "-n", "alice", "-v", "1"}},
      {{"Crashpost", "-v", "1", "-f", "a", "-n"}, false, "", "1", {"a", "-n"}},
      {{"Crashpost", "-v", "1", "-f", "a", "-n", "x"}, false, "", "1", {"a", "-n", "x"}},
      {{"Crashpost", "-v", "1", "-n"}, false, "", "1", {}},
      {{"Crashpost", "-n", "a", "-v", "1", "-f"}, false, "a", "1", {}},
      // Whole, case-sensitive options; later values win; others are ignored.
      {{"Crashpost", "-N", "x", "-n", "a", "-n", "b", "--v", "-v", "2", "-f", "f"}, true, "b", "2", {"f"}},
      {{"Crashpost", "-n", "", "-v", "1", "-f", "f"}, false, "", "1", {"f"}},
  };
  for (const Case& c : cases) {
    ReportArgs a;
    // The cases share the same EXPECT lines, so the trace names the argv that failed. EXPECT does
    // not stop the test; later cases still run.
    SCOPED_TRACE(testing::PrintToString(c.argv));
    EXPECT_EQ(ParseCommandLine(c.argv, a), c.valid);
    EXPECT_EQ(a.name, c.name);
    EXPECT_EQ(a.version, c.version);
    EXPECT_EQ(a.files, c.files);
  }
}

}  // namespace
