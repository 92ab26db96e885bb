/*
 * Answers process questions from /proc and starts the desktop's opener for a path. ListProcesses
 * walks the numeric entries of /proc and asks ProcessExePath for each executable. ShellOpen
 * resolves the program first, forks twice, and learns the outcome from two sources: the exit
 * status of the middle child and a pipe that carries the errno of a failed exec.
 */
#include "win32/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace win32 {

int SystemThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

std::string ProcessExePath(pid_t pid) {
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminating zero, so the string is built from the returned length. It fails
  // for kernel threads, for processes that have ended and for those we may not inspect.
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  // A replaced executable reads as "path (deleted)"; the path is still the one.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // "42" is consumed whole and kept; "self" stops at its first letter and is skipped.
    if (!end || *end != '\0' || pid <= 0) continue;
    ProcessEntry pe;
    pe.pid = static_cast<pid_t>(pid);
    pe.exe_path = ProcessExePath(pe.pid);
    if (!pe.exe_path.empty()) {
      auto slash = pe.exe_path.rfind('/');
      pe.name = slash == std::string::npos ? pe.exe_path : pe.exe_path.substr(slash + 1);
    } else {
      // Without a readable executable the entry is still listed, with an empty exe_path and the
      // kernel's short name, which is cut to 15 characters. If the process has ended meanwhile,
      // the name stays empty too.
      std::ifstream comm("/proc/" + std::string(e->d_name) + "/comm");
      std::getline(comm, pe.name);
    }
    out.push_back(std::move(pe));
  }
  closedir(d);
  return out;
}

namespace {

// `name` as an executable path: itself when it holds a "/", else the first
// executable match in $PATH. Empty when there is none.
std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets a trailing ":" count as an empty entry, which means the current folder: "/bin:"
  // tries "/bin" and then ".".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace

bool ShellOpen(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const char* configured = std::getenv("CORVANTA_OPENER");
  std::string opener = configured && *configured ? configured : "xdg-open";
  std::string program = ResolveProgram(opener);
  if (program.empty()) return fail("opener not found: " + opener);
  if (path.empty()) return fail("empty path");

  // Everything the children use is prepared here: after fork only
  // async-signal-safe calls are allowed in a threaded process.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (devnull >= 0) ::close(devnull);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  pid_t child = ::fork();
  if (child == 0) {
    // The middle child exits at once, so the waitpid below is short and leaves no zombie, while
    // the opener is adopted by another process.
    pid_t grandchild = ::fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
    }
    // No socket, watch or database of ours leaks into the opened program.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(argv[0], argv.data(), environ);
    // Reached only when execve has failed. The pipe's write end is still open here, because
    // close-on-exec takes effect only on success.
    int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  ::close(report[1]);
  if (devnull >= 0) ::close(devnull);
  if (child < 0) {
    ::close(report[0]);
    return fail(std::string("fork: ") + std::strerror(errno));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The report pipe closes on a successful exec; an errno arrives otherwise.
  int err = 0;
  ssize_t got;
  do {
    // Blocks until the grandchild has executed the opener or exited, as it holds the last write
    // end; a read of 0 bytes means no error was sent.
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("could not start the opener");
  if (got == static_cast<ssize_t>(sizeof err)) return fail("exec " + program + ": " + std::strerror(err));
  return true;
}

}  // namespace win32
