#include "ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace win32 {

bool ShellOpen(const std::string& target) {
  const char* opener = std::getenv("CORVANTA_OPENER");
  std::string program = opener && *opener ? opener : "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Reap the opener when it ends, so it leaves no zombie behind. Left to run
  // on its own: it holds only the pid, and joining it would hold up the
  // caller (or the program's end) until the opened program quits.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace win32
