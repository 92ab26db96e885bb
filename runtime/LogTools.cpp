#include "LogTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/loggingevent.h>

#include "LogToolsAppender.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "win32/ProgramHome.h"
#include "win32/Registry.h"
#include "win32/Win32Error.h"

namespace LogTools {

namespace {

const char* const kLayout = "%D{%Y-%m-%d %H:%M:%S.%q}  - %m%n";

struct LogState {
  std::mutex mu;
  std::map<int, bool> initialised;
  // One appender per file: keys that share a file share its appender, so
  // two appenders never roll the same file over each other.
  std::map<std::string, log4cplus::SharedAppenderPtr> appenders;
};

LogState& State() {
  static LogState* state = new LogState;  // lives as long as log4cplus does
  return *state;
}

void EnsureLog4cplus() {
  static std::once_flag once;
  std::call_once(once, [] { log4cplus::initialize(); });
}

// Every module of the system sits in the program home, so the home is the
// module folder whatever module is named.
std::string ModuleFolder(const std::wstring&) { return win32::ProgramHome(); }

std::string BaseNameNoExt(const std::string& path) {
  auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

std::string LoggerNameA(int key) { return WideToUtf8(GetLoggerName(key)); }

void SetUpKey(int key, const std::string& explicit_path);

void Write(const std::string& message, int level, int key) {
  static const log4cplus::LogLevel kLevels[] = {log4cplus::TRACE_LOG_LEVEL, log4cplus::DEBUG_LOG_LEVEL,
                                                log4cplus::INFO_LOG_LEVEL,  log4cplus::WARN_LOG_LEVEL,
                                                log4cplus::ERROR_LOG_LEVEL, log4cplus::FATAL_LOG_LEVEL};
  if (message.empty() || level < 0 || level > 5) return;
  SetUpKey(key, "");
  auto logger = log4cplus::Logger::getInstance(LoggerNameA(key) + ".subtest");
  if (!logger.isEnabledFor(kLevels[level])) return;
  logger.forcedLog(kLevels[level], MaskedLine(message));
}

// "%P" and "%D" in narrow formats are printed as they stand.
std::string EscapeFormat(const char* format) {
  std::string f(format);
  ReplaceAll(f, "%P", "%%P");
  ReplaceAll(f, "%D", "%%D");
  return f;
}

}  // namespace

std::wstring GetLoggerName(int key) {
  switch (key) {
    case DB_LOG:
      return L"Db_log";
    case TASK_LOG:
      return L"task_log";
    case TASK_ERROR_LOG:
      return L"task_error_log";
    case LOCAL_CHANGE_LOG:
      return L"local_change_log";
    case CHANGE_FILTER_LOG:
      return L"change_filter_log";
    case PUSH_STATUS_LOG:
      return L"push_status_log";
    case RPC_CALL_LOG:
      return L"rpc_call_log";
    default:
      return L"Common_log";
  }
}

std::string LogFilePath(const std::wstring& file_name, const std::wstring& module_name) {
  std::string folder = ModuleFolder(module_name);
  std::string log_dir = folder + "LogWrenkit/";
  std::string name = WideToUtf8(file_name);
  std::string path;
  if (name.empty()) {
    std::string exe = win32::ExecutablePath();
    std::string module = WideToUtf8(module_name);
    path = log_dir + "LogWrenkit_" + BaseNameNoExt(module.empty() ? exe : module) + ".log";
  } else if (name.find('.') == std::string::npos) {
    path = log_dir + "LogWrenkit_" + name + ".log";
  } else {
    path = log_dir + name;
  }
  ReplaceAll(path, "\\", "/");
  return path;
}

namespace {

// The file of a key no InitLog has named: for "Common_log" the program's
// own <program>.log, so that the lines of the libraries it loads (the core
// library's among them) go into its own file and no two programs share one;
// for the other keys the default file (LogFilePath with empty names).
std::string DefaultPath(int key) {
  if (key != COMMON_LOG) return LogFilePath(L"", L"");
  return ModuleFolder(L"") + "LogWrenkit/" + BaseNameNoExt(win32::ExecutablePath()) + ".log";
}

// Sets `key` up on `path` (its default when empty), once per process.
void SetUpKey(int key, const std::string& explicit_path) {
  if (key < COMMON_LOG || key > RPC_CALL_LOG) key = COMMON_LOG;
  LogState& st = State();
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.initialised[key]) return;
  st.initialised[key] = true;
  const std::string path = explicit_path.empty() ? DefaultPath(key) : explicit_path;

  EnsureLog4cplus();
  auto logger = log4cplus::Logger::getInstance(LoggerNameA(key) + ".subtest");
  try {
    log4cplus::SharedAppenderPtr& appender = st.appenders[path];
    if (!appender) {
      appender = MakeRollingAppender(path, kMaxLogFileSize, kMaxBackupFiles);
      appender->setName("First");
      appender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(kLayout)));
    }
    logger.addAppender(appender);
    logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  } catch (...) {
    // Logging never fails its caller; the key stays marked.
  }
}

// ---- the log file ----

// Lines held back while buffering is on, and the thread that writes them
// out when they have waited long enough.
class RollingAppender;

struct Buffering {
  std::mutex mu;  // over `appenders`; taken before an appender's own lock
  std::set<RollingAppender*> appenders;
  std::atomic<bool> on{false};
  std::atomic<bool> pending{false};  // some appender may hold lines
  std::function<void()> wake;        // the writer's, set before `on`
};

// Set once the buffers exist, for the crash handler, which must not make
// them: a crash inside the allocator would hang there.
std::atomic<Buffering*> g_buffers{nullptr};

Buffering& Buffers() {
  static Buffering* b = [] {  // appenders outlive static destruction
    auto* made = new Buffering;
    g_buffers.store(made, std::memory_order_release);
    return made;
  }();
  return *b;
}

// How long a held line waits at most, and how much one appender holds
// before it writes without waiting.
constexpr auto kHoldFor = std::chrono::milliseconds(100);
constexpr size_t kHoldBytes = 32 * 1024;

class RollingAppender : public log4cplus::Appender {
 public:
  RollingAppender(std::string path, long max_size, int backups)
      : path_(std::move(path)), max_size_(max_size > 0 ? max_size : 1), backups_(backups > 0 ? backups : 0) {
    Buffering& b = Buffers();
    std::lock_guard<std::mutex> lock(b.mu);
    b.appenders.insert(this);
  }
  ~RollingAppender() override {
    {
      Buffering& b = Buffers();
      std::lock_guard<std::mutex> lock(b.mu);
      b.appenders.erase(this);
    }
    destructorImpl();
  }

  void close() override {
    std::lock_guard<std::mutex> lock(mu_);
    WriteHeld();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    closed = true;
  }

  // Writes the held lines now.
  void Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    WriteHeld();
  }

  // From a crash handler: the held lines, unless another thread is in the
  // middle of changing them.
  void FlushIfFree() {
    if (!mu_.try_lock()) return;
    WriteHeld();
    mu_.unlock();
  }

 protected:
  // Called under the appender's own lock.
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    const std::string& formatted = formatEvent(event);
    std::string cut;
    std::string_view line = formatted;
    if (line.size() > kMaxLineBytes) {
      const bool ends_line = line.back() == '\n';
      cut = CutForLog(ends_line ? line.substr(0, line.size() - 1) : line);
      if (ends_line) cut += '\n';
      line = cut;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!Open()) return;
    // The file's size is known from its opening on (one process writes
    // it): no look at the file per line. Only when the count says the
    // line would pass the limit is the file itself asked, so a file
    // that another hand shortened is not rolled early.
    if (size_ > 0 && size_ + held_.size() + line.size() > static_cast<unsigned long long>(max_size_)) {
      WriteHeld();
      if (!Open()) return;
      struct stat st {};
      if (::fstat(fd_, &st) == 0) size_ = static_cast<unsigned long long>(st.st_size);
      if (size_ > 0 && size_ + line.size() > static_cast<unsigned long long>(max_size_)) {
        Roll();
        if (!Open()) return;
      }
    }
    // Errors and worse are written at once, so a crash right after them
    // cannot lose them; so is everything while lines are not held.
    Buffering& b = Buffers();
    if (!b.on.load(std::memory_order_acquire) || event.getLogLevel() >= log4cplus::ERROR_LOG_LEVEL) {
      if (held_.empty()) {
        WriteOut(line);
      } else {
        held_.append(line);
        WriteHeld();
      }
      return;
    }
    held_.append(line);
    if (held_.size() >= kHoldBytes)
      WriteHeld();
    else if (!b.pending.exchange(true, std::memory_order_acq_rel))
      b.wake();  // the first held line since the last write
  }

 private:
  bool Open() {
    if (fd_ >= 0) return true;
    auto slash = path_.rfind('/');
    if (slash != std::string::npos) {
      const std::string logs = ModuleFolder(L"") + "LogWrenkit";
      if (path_.compare(0, logs.size() + 1, logs + "/") == 0) win32::MakePrivateTree(logs);
      win32::MakePrivateTree(path_.substr(0, slash));
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return false;
    struct stat st {};
    size_ = 0;
    if (::fstat(fd_, &st) == 0) {
      size_ = static_cast<unsigned long long>(st.st_size);
      if ((st.st_mode & 077) != 0) ::fchmod(fd_, st.st_mode & 0700);
    }
    return true;
  }

  // Under mu_.
  void WriteHeld() {
    if (held_.empty()) return;
    if (fd_ >= 0 || Open()) WriteOut(held_);
    held_.clear();
  }

  // Under mu_, with the file open.
  void WriteOut(std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    size_ += done;
  }

  void Roll() {
    ::close(fd_);
    fd_ = -1;
    size_ = 0;
    if (backups_ == 0) {
      [[maybe_unused]] int r = ::truncate(path_.c_str(), 0);
      return;
    }
    for (int i = backups_ - 1; i >= 1; --i)
      ::rename((path_ + "." + std::to_string(i)).c_str(), (path_ + "." + std::to_string(i + 1)).c_str());
    ::rename(path_.c_str(), (path_ + ".1").c_str());
  }

  std::string path_;
  long max_size_;
  int backups_;
  std::mutex mu_;  // over what follows
  int fd_ = -1;
  unsigned long long size_ = 0;  // bytes in the file
  std::string held_;
};

// Writes every appender's held lines.
void FlushAll() {
  Buffering& b = Buffers();
  if (!b.pending.exchange(false, std::memory_order_acq_rel)) return;
  std::lock_guard<std::mutex> lock(b.mu);
  for (RollingAppender* a : b.appenders) a->Flush();
}

// The thread that writes held lines kHoldFor after they came at the latest;
// ended (after a last write) when the process ends normally. It sleeps
// while no line is held.
class HoldWriter {
 public:
  HoldWriter() : thread_([this] { Run(); }) {}
  // Only a writer asleep for want of lines is woken: one in its hold time
  // writes when that ends, and one writing looks for held lines again
  // before it sleeps. A service that flushes before each answer holds a
  // first line per request; waking the writer for each would cost a
  // system call and a thread switch per request.
  void Wake() {
    bool idle;
    {
      std::lock_guard<std::mutex> lock(mu_);  // not between its check and its wait
      idle = idle_;
    }
    if (idle) wake_.notify_one();
  }
  ~HoldWriter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    FlushAll();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      idle_ = true;
      wake_.wait(lock, [this] { return stop_ || Buffers().pending.load(std::memory_order_acquire); });
      idle_ = false;
      wake_.wait_for(lock, kHoldFor, [this] { return stop_; });
      lock.unlock();
      FlushAll();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool idle_ = false;  // waiting for a held line, under mu_
  std::thread thread_;
};

}  // namespace

namespace {

// How much of `text` a cut line keeps, and the mark that follows it.
size_t CutAt(std::string_view text, std::string& mark) {
  mark = "...[cut, " + std::to_string(text.size()) + " bytes]";
  size_t keep = kMaxLineBytes - mark.size();
  // Back to the start of a character.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return keep;
}

}  // namespace

std::string CutForLog(std::string_view text) {
  if (text.size() <= kMaxLineBytes) return std::string(text);
  std::string mark;
  size_t keep = CutAt(text, mark);
  return std::string(text.substr(0, keep)) + mark;
}

std::string MaskedLine(std::string_view text) {
  // Cut first: a huge message costs no more than a long line to mask.
  if (text.size() <= kMaxLineBytes) return secret::Redact(text);
  std::string mark;
  size_t keep = CutAt(text, mark);
  return secret::Redact(text.substr(0, keep)) + mark;
}

log4cplus::SharedAppenderPtr MakeRollingAppender(const std::string& path, long max_size, int backups) {
  return log4cplus::SharedAppenderPtr(new RollingAppender(path, max_size, backups));
}

void InitLog(const std::wstring& file_name, const std::wstring& module_name, int key) {
  SetUpKey(key, LogFilePath(file_name, module_name));
}

void WriteWrenkitLog(const std::string& message, int level, int key) { Write(message, level, key); }

void WriteLogW(const std::wstring& message, int level, int key) { Write(WideToAnsi(message), level, key); }

namespace {
void VPrintNarrow(int level, int key, const char* format, va_list args) {
  if (!format) return;
  std::string f = EscapeFormat(format);
  Write(VFormatString(f.c_str(), args), level, key);
}

void VPrintWide(int level, int key, const wchar_t* format, va_list args) {
  if (!format) return;
  Write(WideToAnsi(VFormatStringW(format, args)), level, key);
}
}  // namespace

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintNarrow(LOG_WARN, COMMON_LOG, format, args);
  va_end(args);
}

void LogPrintfW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintWide(LOG_WARN, COMMON_LOG, format, args);
  va_end(args);
}

void LogPrintfTo(int key, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintNarrow(LOG_TRACE, key, format, args);
  va_end(args);
}

void LogPrintfToW(int key, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintWide(LOG_TRACE, key, format, args);
  va_end(args);
}

std::string GetLastErrorTextA() {
  unsigned code = win32::GetLastError();
  return std::to_string(code) + ",错误描述：" + win32::ErrorText(code);
}

std::wstring GetLastErrorText() { return Utf8ToWide(GetLastErrorTextA()); }

void LogErrorLine(const std::string& message, const char* source_file, const char* method, int line) {
  Write(FormatString("%s,代码文件:%s,方法名称:%s,代码行%d", message.c_str(), source_file ? source_file : "",
                     method ? method : "", line),
        LOG_WARN, COMMON_LOG);
}

void LogErrorLineW(const std::wstring& message, const char* source_file, const char* method, int line) {
  LogErrorLine(WideToUtf8(message), source_file, method, line);
}

namespace {

std::atomic<bool> g_debugLog{false};

// The registry store sits below the logs; a damaged store it moved aside is
// reported here, in the common log, as soon as the runtime is loaded.
[[maybe_unused]] const bool g_registryReporter = [] {
  win32::SetRegistryDamageReporter([](const std::string& store, const std::string& moved_to) {
    Write(FormatString("注册表存储文件损坏，无法读取：%s，已移至：%s", store.c_str(),
                       moved_to.empty() ? "（移动失败）" : moved_to.c_str()),
          LOG_ERROR, COMMON_LOG);
  });
  return true;
}();

}  // namespace

void SetDebugLogEnabled(bool on) { g_debugLog.store(on, std::memory_order_relaxed); }

void SetLineHolding(bool on) {
  if (on) {
    static HoldWriter writer;  // started once, ended at exit
    static std::once_flag once;
    std::call_once(once, [] { Buffers().wake = [] { writer.Wake(); }; });
  }
  Buffers().on.store(on, std::memory_order_release);
  if (!on) {
    Buffers().pending.store(true);
    FlushAll();
  }
}

void FlushLogs() { FlushAll(); }

void FlushLogsOnCrash() {
  Buffering* b = g_buffers.load(std::memory_order_acquire);
  if (b == nullptr || !b->mu.try_lock()) return;  // nothing logged yet, or busy
  for (RollingAppender* a : b->appenders) a->FlushIfFree();
  b->mu.unlock();
}
bool DebugLogEnabled() { return g_debugLog.load(std::memory_order_relaxed); }

void ResetForTests() {
  LogState& st = State();
  std::lock_guard<std::mutex> lock(st.mu);
  for (auto& [key, on] : st.initialised) {
    if (!on) continue;
    log4cplus::Logger::getInstance(LoggerNameA(key) + ".subtest").removeAllAppenders();
  }
  for (auto& [path, appender] : st.appenders) appender->close();
  st.appenders.clear();
  st.initialised.clear();
}

}  // namespace LogTools
