#pragma once
// Process and thread look-ups over /proc and the system.
#include <string>
#include <sys/types.h>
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

}  // namespace win32
