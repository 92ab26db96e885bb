/*
 * Starts programs for tests with fork and exec, talks to them over pipes, and watches or stops
 * processes through signals and /proc. SpawnTiedChild does the forking; the ChildProcess
 * constructor puts two pipes around it and keeps the test's ends. ReadLine gathers raw output in
 * buffer_ and hands it out by line, while Wait and Kill share pid_, status_ and exited_ so that
 * the child is reaped once. The free functions keep no state between calls.
 */
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace testsupport {

pid_t SpawnTiedChild(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd) {
  if (argv.empty()) return -1;
  // Built before the fork, because allocating memory in the child would break the
  // async-signal-safe rule. The pointers borrow the strings of argv, which outlive the call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child reports a failed exec through this pipe; a successful exec
  // closes it unseen.
  int report[2];
  // O_CLOEXEC is what lets a successful exec close the write end: the parent then reads 0 bytes,
  // while a failed exec delivers an errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The child dies with the test
    // process, so a test killed by its time-out leaves no server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test process died between fork and prctl, no death signal would ever come; a changed
    // parent pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    // The copies made by dup2 lose the close-on-exec flag, so descriptors 0 and 1 survive the exec
    // although the pipes were opened with O_CLOEXEC.
    if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    ::execve(args[0], args.data(), environ);
    int err = errno;
    (void)!::write(report[1], &err, sizeof(err));
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  // Blocks until the exec has succeeded or failed. The parent had to close its own write end
  // first, or this read would never see the end of the pipe.
  do {
    n = ::read(report[0], &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // The child is about to _exit here, so a blocking wait is short and leaves no zombie.
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  // Each early return leaves pid_ and both descriptors at -1, so running() is false and the other
  // methods fail or do nothing.
  if (argv.empty()) return;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  // The child's ends are closed in the test right after this; otherwise ReadLine would not see end
  // of output when the child exits.
  pid_t pid = SpawnTiedChild(argv, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  pid_ = pid;
  in_fd_ = in[1];
  out_fd_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (running()) Kill();
  CloseStdin();
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Searches buffer_ before polling, so a line already received is returned even with a zero
// timeout. If one read brings "one\ntw", this call gives "one" and "tw" waits for the next. The
// deadline is fixed once and covers all reads of the call.
bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (out_fd_ < 0) {
      // End of output: a last line without a line end still counts.
      if (buffer_.empty()) return false;
      // The swap leaves the caller's old text in buffer_; the clear drops it, so that the next
      // call reports the end.
      line.swap(buffer_);
      buffer_.clear();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // An unfinished line stays in buffer_ and is completed by a later call.
    if (left.count() <= 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file and read errors both close the pipe; the next turn of the loop then hands out
    // what is left in buffer_.
    if (n <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      continue;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

bool ChildProcess::WriteStdin(const std::string& text) {
  size_t done = 0;
  // A pipe may take only part of the text, so the loop goes on from `done`. Empty text just tells
  // whether the input is open.
  while (in_fd_ >= 0 && done < text.size()) {
    ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return in_fd_ >= 0;
}

void ChildProcess::CloseStdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    // waitpid has no timeout of its own, hence the polling. Once exited_ is set, later calls skip
    // the loop and read the same status_.
    pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      break;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::Kill() {
  // After the reaping the kernel may give the pid to another process, so no signal may be sent
  // then.
  if (pid_ <= 0 || exited_) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  exited_ = true;
}

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  // sin_port is still 0, which makes the kernel choose a free port; getsockname reads the choice
  // back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

std::string BinPath(const std::string& name) {
  const char* dir = std::getenv("CORVANTA_BIN_DIR");
  if (dir && *dir) return std::string(dir) + "/" + name;
  // Test programs sit in build/tests, the programs in build/bin.
  char exe[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. With
  // /b/tests/t as this program, the result for "x" is /b/bin/x.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string self = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  // Written out (no "tests/../"), as the program itself names its own path.
  return std::filesystem::path(self.substr(0, self.rfind('/') + 1) + "../bin/" + name).lexically_normal().string();
}

std::string InstalledProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string p = dir + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::string();
}

char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return '\0';
  // The state follows the name in parentheses, which may hold spaces.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

bool ProcessAlive(pid_t pid) {
  const char state = ProcessState(pid);
  return state != '\0' && state != 'Z';
}

long PeakResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

testing::AssertionResult PeakGrewLessThan(pid_t pid, long beforeKiB, long boundKiB) {
  const long peak = PeakResidentKiB(pid);
  if (!kMemoryBoundsHold) {
    std::printf("memory bound of %ld KiB left to the plain build: the peak grew %ld KiB (from %ld to %ld KiB)\n",
                boundKiB, peak - beforeKiB, beforeKiB, peak);
    return testing::AssertionSuccess();
  }
  // A peak of -1, from a process that is gone, counts as a failure rather than as no growth.
  if (peak >= 0 && peak - beforeKiB < boundKiB) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the peak grew " << peak - beforeKiB << " KiB, bound " << boundKiB
                                     << " KiB (from " << beforeKiB << " to " << peak << " KiB)";
}

bool StopProcess(pid_t pid, std::chrono::milliseconds timeout) {
  // A pid of 0 or below would make kill address a whole group of processes.
  if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const char state = ProcessState(pid);
    if (state == 'T' || state == 't') return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testsupport
