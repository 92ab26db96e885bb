#pragma once
// What the benchmarks share: figures of several rounds summarised as median
// with minimum and maximum, the CPU time of this process, the machine's load,
// a process's status figures, test files of pseudo-random bytes, the SHA-1 of
// a whole file (OpenSSL, to check what a side stored), and the cores the
// stand-in file service may run on.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace benchrounds {

struct Summary {
  double median = 0, min = 0, max = 0;
};

inline Summary Summarise(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

// "0.93 (0.81-1.02)"
inline std::string Text(const Summary& s, const char* format = "%.2f") {
  char a[32], b[32], c[32];
  std::snprintf(a, sizeof a, format, s.median);
  std::snprintf(b, sizeof b, format, s.min);
  std::snprintf(c, sizeof c, format, s.max);
  return std::string(a) + " (" + b + "-" + c + ")";
}

// CPU seconds (user and system) of every thread of this process so far.
inline double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds (user and system) another process has used so far; 0 once it
// is gone.
inline double ProcessCpuOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A figure of a /proc status file ("VmRSS" and "VmHWM" in KiB, "Threads"):
// -1 when the process is gone or the file has no such line.
inline long StatusField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// `size` pseudo-random bytes (xorshift, the same in every run) into `path`:
// content no block store can fold.
inline void WritePseudoRandom(const std::string& path, uint64_t size) {
  std::ofstream f(path, std::ios::binary);
  std::string buf(1 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (uint64_t done = 0; done < size; done += buf.size()) {
    for (size_t i = 0; i < buf.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&buf[i], &x, 8);
    }
    f.write(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(buf.size(), size - done)));
  }
}

// Calls `fn(tid, folder)` for each thread a process has now, with the
// thread's folder under /proc; none when the process is gone.
template <typename Fn>
void ForEachThread(pid_t pid, Fn fn) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  for (dirent* e; (e = ::readdir(d)) != nullptr;) {
    if (e->d_name[0] == '.') continue;
    fn(static_cast<pid_t>(std::atoi(e->d_name)), dir + "/" + e->d_name);
  }
  ::closedir(d);
}

inline std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Lower-case hex SHA-1 of a whole file; empty when it cannot be read.
inline std::string FileSha1(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  std::vector<unsigned char> buf(1 << 20);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (n < 0) return std::string();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

// Processors this process (or process `pid`) may run on: its affinity, as
// taskset leaves it.
inline int UsableProcessors(pid_t pid = 0) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(pid, sizeof set, &set) != 0) return -1;
  return CPU_COUNT(&set);
}

// A CPU list as taskset takes it ("4-7", "0,2,5-6") into a set; false when
// it is malformed or empty.
inline bool ParseCpuList(const std::string& text, cpu_set_t& set) {
  CPU_ZERO(&set);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, end - at);
    const size_t dash = part.find('-');
    char* rest = nullptr;
    const long first = std::strtol(part.c_str(), &rest, 10);
    long last = first;
    if (dash != std::string::npos) last = std::strtol(part.c_str() + dash + 1, &rest, 10);
    if (part.empty() || *rest != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) return false;
    for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), &set);
    at = end + 1;
  }
  return CPU_COUNT(&set) > 0;
}

// The stand-in shares this process's processors unless BENCH_SERVER_CPUS
// names others: then every thread it has (and so every one it starts later)
// is moved there, as a file server on its own machine would be. Returns what
// to print about it; an empty text when the list could not be applied.
inline std::string PlaceServer(pid_t server) {
  const char* env = std::getenv("BENCH_SERVER_CPUS");
  if (env == nullptr || *env == '\0') return "the stand-in shares the benchmark's processors";
  cpu_set_t set;
  if (!ParseCpuList(env, set)) return std::string();
  bool any = false, ok = true;
  ForEachThread(server, [&](pid_t tid, const std::string&) {
    any = true;
    if (sched_setaffinity(tid, sizeof set, &set) != 0) ok = false;
  });
  return any && ok ? std::string("the stand-in on processors ") + env : std::string();
}

}  // namespace benchrounds
