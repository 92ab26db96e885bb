#pragma once
// Programs that a supervisor starts and owns: started with an argument vector
// (never a shell), standard input a pipe whose write end the owner keeps (a
// program that waits on its standard input runs until the owner closes it or
// goes away), standard output on /dev/null, standard error shared. The owner
// tracks each child by its pid and stops only its own children.
//
// Every call may come from any thread; a pid belongs to one owner, which
// alone reaps it (ChildRunning, StopChild).
#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace win32 {

struct OwnedChild {
  pid_t pid = -1;
  int stdin_fd = -1;  // write end of the child's standard input, close-on-exec
};

// Starts `path` with `args` (argv[1..]). True and `child` filled when the
// program was executed; false (with the reason in *error when given) when it
// could not be started.
bool SpawnOwnedChild(const std::string& path, const std::vector<std::string>& args, OwnedChild& child,
                     std::string* error = nullptr);

// True while the child runs; reaps it (and answers false) once it ended.
bool ChildRunning(pid_t pid);

// Ends the child: its standard input is closed (a program that waits on it
// stops by itself), after `grace` SIGTERM, and SIGKILL when it is still there
// after `wait` in all. Reaps it. True when it ended before SIGKILL was needed.
// The pipe is closed and `child` reset in every case.
bool StopOwnedChild(OwnedChild& child, std::chrono::milliseconds grace, std::chrono::milliseconds wait);

}  // namespace win32
