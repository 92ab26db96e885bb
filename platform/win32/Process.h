#pragma once
// Process and thread look-ups over /proc and the system.
#include <sys/types.h>
#include <string>
#include <vector>

namespace win32 {

struct ProcessEntry {
  pid_t pid = 0;
  std::string exe_path;  // full path of the executable, may be empty
  std::string name;      // executable file name
};

// Every process of the machine whose executable can be read.
std::vector<ProcessEntry> ListProcesses();

// Full path of the executable of `pid`; empty when unknown.
std::string ProcessExePath(pid_t pid);

// The system's id of the calling thread (what ps and gdb show), for logs.
int SystemThreadId();

// The desktop's "open" of a file or folder: runs $CORVANTA_OPENER when set
// (tests point it at a recorder), else xdg-open, with `path` as its one
// argument (an argument vector, never a shell). The opener runs detached
// (a grandchild that init reaps), with standard input and output on
// /dev/null and no descriptor of ours but standard error; it is not waited
// for. True when the opener program was started; false (with the reason in
// *error when given) when it could not be found or executed.
bool ShellOpen(const std::string& path, std::string* error = nullptr);

}  // namespace win32
