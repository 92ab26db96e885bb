/*
 * Starts child programs with a pipe on their standard input and ends them in steps of growing
 * force. SpawnOwnedChild fills an OwnedChild with the pid and the pipe's write end, ChildRunning
 * polls it, and StopOwnedChild closes the pipe, then signals. A pid must not be used again once
 * either of the last two has reaped it, because the system may give it to another process.
 */
#include "win32/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace win32 {

namespace {

// Waits up to `limit` for the child to end and reaps it. True when it ended.
bool ReapWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is nothing left to wait for, so it counts as ended. The clock is tested
    // after the poll, so a limit of 0 still checks once.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool SpawnOwnedChild(const std::string& path, const std::vector<std::string>& args, OwnedChild& child,
                     std::string* error) {
  // Reset first, so a failed start leaves pid and stdin_fd at -1.
  child = OwnedChild{};
  int fds[2];
  // Close-on-exec keeps the write end out of the child; if it held a copy, it would never see end
  // of file on its input.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the child's descriptor 0 only.
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The child starts with default signal handling and nothing blocked,
  // whatever this process installed.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so they are put back to default explicitly.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    // posix_spawn returns the error number instead of setting errno.
    if (error) *error = std::strerror(rc);
    return false;
  }
  child.pid = pid;
  child.stdin_fd = fds[1];
  return true;
}

bool ChildRunning(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == 0) return true;
  return false;  // reaped now, or not (or no longer) a child of ours
}

bool StopOwnedChild(OwnedChild& child, std::chrono::milliseconds grace, std::chrono::milliseconds wait) {
  const pid_t pid = child.pid;
  if (child.stdin_fd >= 0) ::close(child.stdin_fd);
  child = OwnedChild{};
  if (pid <= 0) return true;
  if (ReapWithin(pid, grace)) return true;
  ::kill(pid, SIGTERM);
  // `wait` includes `grace`: with 500 ms and 2000 ms, SIGTERM gets 1500 ms. If `wait` is not
  // longer, one check is made before SIGKILL.
  if (ReapWithin(pid, wait > grace ? wait - grace : std::chrono::milliseconds(0))) return true;
  ::kill(pid, SIGKILL);
  ReapWithin(pid, std::chrono::seconds(5));
  return false;
}

}  // namespace win32
