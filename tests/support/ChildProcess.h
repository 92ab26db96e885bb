#pragma once
// A program started by a test: its standard input and output are pipes the
// test holds. The child inherits the environment (CORVANTA_HOME of a TempHome,
// XDG_RUNTIME_DIR, ...). The destructor kills and reaps a child still running.
#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace testing {
class AssertionResult;
}  // namespace testing

namespace testsupport {

class ChildProcess {
 public:
  // Starts `argv[0]` (a path) with the arguments; running() tells whether it worked.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0 && !exited_; }
  pid_t pid() const { return pid_; }

  // One line of the child's standard output without its line end (the text
  // after the last line end counts as a line at the end); false at end of
  // output or when none came within `timeout`.
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
  // Writes to the child's standard input; false when it cannot.
  bool WriteStdin(const std::string& text);
  // Closes the child's standard input (programs that wait on it end).
  void CloseStdin();
  // Waits for the child to end; its exit code, or -1 on time-out or a signal.
  int Wait(std::chrono::milliseconds timeout);
  // SIGKILL and reap.
  void Kill();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string buffer_;
};

// Starts argv[0] (a path) with its standard input and output on the given
// descriptors (-1 keeps the test's own). The child is killed when the test
// process dies. Returns its pid, or -1 when it could not be started.
pid_t SpawnTiedChild(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd);

// The path of an installed program (in /usr/bin, /usr/local/bin or /bin);
// empty when there is none.
std::string InstalledProgram(const std::string& name);

// The state letter /proc gives for `pid` ('R', 'S', 'T', 'Z', ...), or '\0'
// when it has none (no such process).
char ProcessState(pid_t pid);

// Whether `pid` is a process that has not ended: neither gone nor a zombie
// waiting to be reaped.
bool ProcessAlive(pid_t pid);

// The most memory `pid` has held resident since it started (VmHWM), in KiB;
// -1 when it cannot be read (no such process).
long PeakResidentKiB(pid_t pid);

// Whether a bound on a process's resident memory says anything about the
// program in this build. ASan holds freed blocks in its quarantine (up to
// 256 MiB) before their memory is used again, and TSan maps shadow memory
// beside the program's: there the peak grows with the bytes a process has
// passed through, not with what it holds at once. Such bounds are checked in
// the plain build only.
constexpr bool kMemoryBoundsHold =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

// Success when `pid`'s resident peak has grown by less than `boundKiB` since
// `beforeKiB` (its PeakResidentKiB taken earlier). In a sanitizer build (see
// kMemoryBoundsHold) always success, printing that the bound is left to the
// plain build and what the peak did.
testing::AssertionResult PeakGrewLessThan(pid_t pid, long beforeKiB, long boundKiB);

// Stops `pid` with SIGSTOP and returns once the kernel shows it stopped
// (true), or false when it did not within `timeout`. kill() only asks: on a
// busy machine the process may still answer a call after it returned.
bool StopProcess(pid_t pid, std::chrono::milliseconds timeout = std::chrono::minutes(2));

// How many times longer a wait for a program to come up may take in this
// build: instrumented builds (ThreadSanitizer above all) run every program
// several times slower. Only bounds on start-up and hand-over stretch with it,
// never a check of speed.
constexpr int kStartSlowdown =
#if defined(__SANITIZE_THREAD__)
    5;
#elif defined(__SANITIZE_ADDRESS__)
    2;
#else
    1;
#endif

// A TCP port on 127.0.0.1 that nobody listens on right now.
int FreeLoopbackPort();

// The path of a program built into build/bin.
std::string BinPath(const std::string& name);

}  // namespace testsupport
