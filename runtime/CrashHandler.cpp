#include "CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>

#include "LogTools.h"
#include "win32/ProgramHome.h"

extern char** environ;

namespace {

// Everything the handler reads is prepared before a crash, in fixed buffers.
constexpr size_t kPathMax = 4096;
constexpr size_t kIdentityMax = 512;
constexpr size_t kAltStackBytes = 64 * 1024;

char g_home[kPathMax];
char g_base[256];
char g_exe_name[256];
char g_reporter[kPathMax];
char g_reporter_mode[64] = "--service-report";
std::atomic<long> g_gmtoff{0};
std::atomic<bool> g_installed{false};

// Two slots for the identity; a writer fills the idle one and publishes it,
// so the handler always reads a whole pair.
struct Identity {
  char user[kIdentityMax];
  char device[kIdentityMax];
};
Identity g_identity[2];
std::atomic<int> g_identity_slot{0};
std::mutex g_identity_lock;
std::mutex g_setup_lock;

std::atomic<pid_t> g_crash_owner{0};

void Copy(char* dst, size_t cap, const std::string& src) {
  size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// ---- async-signal-safe output ----

void Put(int fd, const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// Decimal text of v into buf (at least 24 bytes).
char* Dec(char* buf, long long v) {
  char tmp[24];
  int i = 0;
  bool neg = v < 0;
  unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    tmp[i++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  char* p = buf;
  if (neg) *p++ = '-';
  while (i) *p++ = tmp[--i];
  *p = '\0';
  return buf;
}

char* Hex(char* buf, unsigned long long v) {
  static const char kDigits[] = "0123456789abcdef";
  buf[0] = '0';
  buf[1] = 'x';
  for (int i = 0; i < 16; ++i) buf[2 + i] = kDigits[(v >> (60 - 4 * i)) & 15];
  buf[18] = '\0';
  return buf;
}

void PutDec(int fd, long long v) {
  char b[24];
  Put(fd, Dec(b, v));
}
void PutHex(int fd, unsigned long long v) {
  char b[20];
  Put(fd, Hex(b, v));
}

// Appends src to dst (capacity cap) without the C library's locale or locks.
void Append(char* dst, size_t cap, const char* src) {
  size_t n = std::strlen(dst);
  while (*src && n + 1 < cap) dst[n++] = *src++;
  dst[n] = '\0';
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// "%Y-%m-%d %H-%M-%S" into out (at least 20 bytes).
void TimeText(char* out, time_t t, long gmtoff) {
  long long s = static_cast<long long>(t) + gmtoff;
  long long days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  long long rest = s - days * 86400;
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  auto two = [](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  unsigned yy = static_cast<unsigned>(y < 0 ? 0 : y);
  out[0] = static_cast<char>('0' + yy / 1000 % 10);
  out[1] = static_cast<char>('0' + yy / 100 % 10);
  out[2] = static_cast<char>('0' + yy / 10 % 10);
  out[3] = static_cast<char>('0' + yy % 10);
  out[4] = '-';
  two(out + 5, m);
  out[7] = '-';
  two(out + 8, d);
  out[10] = ' ';
  two(out + 11, static_cast<unsigned>(rest / 3600));
  out[13] = '-';
  two(out + 14, static_cast<unsigned>(rest / 60 % 60));
  out[16] = '-';
  two(out + 17, static_cast<unsigned>(rest % 60));
  out[19] = '\0';
}

// The signals that make a crash report, with the name the report gives each
// and the handler name the report's first line carries.
struct CrashSignal {
  int sig;
  const char* name;
  const char* handler;
};
constexpr CrashSignal kCrashSignals[] = {{SIGSEGV, "SIGSEGV", "SigsegvHandler"},
                                         {SIGBUS, "SIGBUS", "SehHandler"},
                                         {SIGFPE, "SIGFPE", "SigfpeHandler"},
                                         {SIGILL, "SIGILL", "SigillHandler"},
                                         {SIGABRT, "SIGABRT", "SigabrtHandler"}};

const CrashSignal* FindCrashSignal(int sig) {
  for (const CrashSignal& c : kCrashSignals)
    if (c.sig == sig) return &c;
  return nullptr;
}

const char* SignalName(int sig) {
  const CrashSignal* c = FindCrashSignal(sig);
  return c ? c->name : "none";
}

const char* HandlerName(int sig) {
  const CrashSignal* c = FindCrashSignal(sig);
  return c ? c->handler : "SehHandler";
}

void PutRegisters(int fd, const void* uctx) {
  if (!uctx) return;
  const ucontext_t* uc = static_cast<const ucontext_t*>(uctx);
  Put(fd, "registers:\n");
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } kRegs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP},   {"rax", REG_RAX}, {"rbx", REG_RBX},
               {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},   {"rdi", REG_RDI}, {"r8", REG_R8},
               {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},   {"r12", REG_R12}, {"r13", REG_R13},
               {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
  for (const auto& r : kRegs) {
    Put(fd, "  ");
    Put(fd, r.name);
    Put(fd, " = ");
    PutHex(fd, static_cast<unsigned long long>(uc->uc_mcontext.gregs[r.index]));
    Put(fd, "\n");
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    Put(fd, "  x");
    PutDec(fd, i);
    Put(fd, " = ");
    PutHex(fd, uc->uc_mcontext.regs[i]);
    Put(fd, "\n");
  }
  Put(fd, "  sp = ");
  PutHex(fd, uc->uc_mcontext.sp);
  Put(fd, "\n  pc = ");
  PutHex(fd, uc->uc_mcontext.pc);
  Put(fd, "\n  pstate = ");
  PutHex(fd, uc->uc_mcontext.pstate);
  Put(fd, "\n");
#else
  Put(fd, "  (not recorded on this processor)\n");
#endif
}

void CopyFileInto(int out, const char* path) {
  int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      off += w;
    }
  }
  ::close(in);
}

void WriteDump(const char* path, const char* handler, int sig, const siginfo_t* info, const void* uctx) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Put(fd, "Corvanta crash dump\nprogram: ");
  Put(fd, g_base);
  Put(fd, "\nhandler: ");
  Put(fd, handler);
  Put(fd, "\npid: ");
  PutDec(fd, ::getpid());
  Put(fd, "\nthread: ");
  PutDec(fd, static_cast<long long>(::syscall(SYS_gettid)));
  Put(fd, "\nsignal: ");
  PutDec(fd, sig);
  Put(fd, " (");
  Put(fd, SignalName(sig));
  Put(fd, ")\n");
  if (info) {
    Put(fd, "code: ");
    PutDec(fd, info->si_code);
    Put(fd, "\naddress: ");
    PutHex(fd, reinterpret_cast<unsigned long long>(info->si_addr));
    Put(fd, "\n");
  }
  PutRegisters(fd, uctx);
  Put(fd, "backtrace:\n");
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, fd);
  Put(fd, "maps:\n");
  CopyFileInto(fd, "/proc/self/maps");
  ::close(fd);
}

// Starts the report program in a process of its own and does not wait.
void SpawnReporter(const char* handler, const char* time_text) {
  if (g_reporter[0] == '\0') return;
  const Identity& id = g_identity[g_identity_slot.load(std::memory_order_acquire)];
  const char* user = id.user[0] ? id.user : g_exe_name;
  const char* device = id.device[0] ? id.device : "unkonwn_device";
  char* argv[] = {g_reporter,
                  g_reporter_mode,
                  g_home,
                  g_base,
                  const_cast<char*>(time_text),
                  const_cast<char*>(user),
                  const_cast<char*>(device),
                  const_cast<char*>(handler),
                  nullptr};
  pid_t pid = ::_Fork();
  if (pid != 0) return;
  // The child: no handle of the crashed process stays open in it (its
  // standard input may be the supervisor's pipe), and it leaves the
  // process group, so it outlives the service that is ending now.
  ::setsid();
  // The signals this thread had blocked (the one being handled, or a
  // service's stop signals) would stay blocked in the report program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
  }
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  ::execve(g_reporter, argv, environ);
  ::_exit(127);
}

[[noreturn]] void Report(const char* handler, int sig, const siginfo_t* info, const void* uctx) {
  pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t none = 0;
  if (!g_crash_owner.compare_exchange_strong(none, self)) {
    // A fault inside the handler on the reporting thread ends the process
    // at once; any other thread waits until the reporting one ends it.
    if (none == self) ::_exit(1);
    for (;;) ::pause();
  }
  char time_text[24];
  TimeText(time_text, ::time(nullptr), g_gmtoff.load());
  char dump[kPathMax + 512];
  dump[0] = '\0';
  Append(dump, sizeof dump, g_home);
  Append(dump, sizeof dump, "Dump_");
  Append(dump, sizeof dump, g_base);
  Append(dump, sizeof dump, "_");
  Append(dump, sizeof dump, time_text);
  Append(dump, sizeof dump, ".dmp");
  WriteDump(dump, handler, sig, info, uctx);
  // Lines the process still held go into its log before the report program
  // packs it (error lines were never held).
  LogTools::FlushLogsOnCrash();
  SpawnReporter(handler, time_text);
  ::_exit(1);
}

void OnSignal(int sig, siginfo_t* info, void* uctx) { Report(HandlerName(sig), sig, info, uctx); }

void OnTerminate() { Report("TerminateHandler", 0, nullptr, nullptr); }

void OnNewFailure() { Report("NewHandler", 0, nullptr, nullptr); }

long LocalOffset() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  return tm.tm_gmtoff;
}

}  // namespace

std::string CCrashHandler::FormatTime(time_t t, long gmtoff) {
  char buf[24];
  TimeText(buf, t, gmtoff);
  return buf;
}

std::string CCrashHandler::GetModuleBaseName() {
  return std::filesystem::path(win32::ExecutablePath()).stem().string();
}

namespace {

// Fills the idle slot from the current one, lets `change` alter it and
// publishes it.
template <typename Change>
void PublishIdentity(Change change) {
  std::lock_guard<std::mutex> lock(g_identity_lock);
  const int current = g_identity_slot.load();
  const int next = 1 - current;
  g_identity[next] = g_identity[current];
  change(g_identity[next]);
  g_identity_slot.store(next, std::memory_order_release);
}

}  // namespace

void CCrashHandler::SetReportIdentity(const std::string& user, const std::string& device) {
  PublishIdentity([&](Identity& id) {
    Copy(id.user, kIdentityMax, user);
    Copy(id.device, kIdentityMax, device);
  });
}

void CCrashHandler::SetReportUser(const std::string& user) {
  PublishIdentity([&](Identity& id) { Copy(id.user, kIdentityMax, user); });
}

void CCrashHandler::SetReportDevice(const std::string& device) {
  PublishIdentity([&](Identity& id) { Copy(id.device, kIdentityMax, device); });
}

void CCrashHandler::SetReporter(const std::string& path, const std::string& mode) {
  std::lock_guard<std::mutex> lock(g_setup_lock);
  Copy(g_reporter, kPathMax, path);
  Copy(g_reporter_mode, sizeof g_reporter_mode, mode);
}

void CCrashHandler::SetProcessExceptionHandlers() {
  {
    std::lock_guard<std::mutex> lock(g_setup_lock);
    std::string exe = win32::ExecutablePath();
    Copy(g_home, kPathMax, win32::ProgramHome());
    Copy(g_base, sizeof g_base, GetModuleBaseName());
    Copy(g_exe_name, sizeof g_exe_name, std::filesystem::path(exe).filename().string());
    if (!g_installed.load())
      Copy(g_reporter, kPathMax, (std::filesystem::path(exe).parent_path() / "Crashpost").string());
    g_gmtoff.store(LocalOffset());
    // The first backtrace loads the unwinder; done here, never in the handler.
    void* frame[1];
    ::backtrace(frame, 1);
    g_installed.store(true);
  }
  struct sigaction sa {};
  sa.sa_sigaction = OnSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (const CrashSignal& c : kCrashSignals) ::sigaction(c.sig, &sa, nullptr);
  // A stop asked for by the supervisor, by anyone else or by Ctrl-C in the
  // terminal is not a crash: no dump, no report.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGTERM, SIGINT}) ::sigaction(sig, &dfl, nullptr);
  std::set_terminate(OnTerminate);
  std::set_new_handler(OnNewFailure);
}

void CCrashHandler::SetThreadExceptionHandlers() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t ss{};
  // Owned by the thread for the life of the process (a handler may run on it
  // at any moment).
  ss.ss_sp = std::malloc(kAltStackBytes);
  if (!ss.ss_sp) return;
  ss.ss_size = kAltStackBytes;
  ss.ss_flags = 0;
  ::sigaltstack(&ss, nullptr);
}
