// Timed run, by hand: build/bench/app_idle_bench [ROUNDS [SECONDS]]
// The interface program at rest after a login, as a user leaves it: each
// round starts CorvantaApp with a fresh home against the stand-in file
// service (HTTPS, the demo company) on a private Xvfb, logs in as demo
// through the login form with real X input, closes the welcome page, waits
// until the explorer has shown its first listing and every service runs, and
// then counts over SECONDS (default 60) for the program and each of its
// child processes: CPU time (the run time of each thread, /proc/PID/task/*/schedstat) and wake-ups
// (the context switches of all its threads, /proc/PID/task/*/status). It
// also takes CorvantaApp's resident memory at the explorer and every other
// process the program started (a web process among them). Prints every
// round, then the median and the range over ROUNDS (default 3). Meanwhile
// two bare threads of this benchmark wake every 2 s and nothing else: what
// the program's two 2-s checks (the supervisor's and the token refresh's)
// cost on this machine by themselves, the floor of its figure.
// Goals: no program above 0.1 % of a core at rest, CorvantaApp under 80 MB
// at the explorer, no web process before a page is shown.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/Rounds.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "PrivateXvfb.h"
#include "TempHome.h"
#include "XDriver.h"

using namespace std::chrono;
using testsupport::ChildProcess;

namespace {

// The services the program starts once logged in (Bulletind is the
// stand-in message service the supervisor starts beside them).
const char* const kServices[] = {"Keeperd", "Ledgerd", "Shuttled", "Draftwatch", "Bulletind"};
// The login form (600 wide) and its account field; the welcome page of a
// first login and its close button (20 px left of its right edge, 16 px
// below its top), as the end-to-end tests find them.
constexpr int kLoginWidth = 600, kAccountFieldX = 282, kAccountFieldY = 178;
constexpr int kWelcomeWidth = 520, kWelcomeHeight = 360;

struct Proc {
  pid_t pid = 0;
  std::string name;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Name and parent of a process; false when it is gone.
bool StatOf(pid_t pid, std::string& name, pid_t& parent, char& state) {
  const std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) return false;
  name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  rest >> state >> parent;
  return true;
}

// Every living process below `root` (children, their children, ...).
std::vector<Proc> Descendants(pid_t root) {
  std::map<pid_t, std::pair<std::string, pid_t>> all;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string n = e.path().filename();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string name;
    pid_t parent = 0;
    char state = 0;
    if (StatOf(std::stoi(n), name, parent, state) && state != 'Z') all[std::stoi(n)] = {name, parent};
  }
  std::vector<Proc> out;
  std::set<pid_t> inside{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, np] : all)
      if (!inside.count(pid) && inside.count(np.second)) {
        inside.insert(pid);
        out.push_back({pid, np.first});
        grew = true;
      }
  }
  return out;
}

// Time each thread of a process has run so far (ns, the scheduler's count
// in /proc/PID/task/TID/schedstat), by thread; empty when the process is gone.
// Exact where utime and stime count whole clock ticks: a minute at 0.1 % is
// only six of them.
std::map<pid_t, double> RunNsByThread(pid_t pid) {
  std::map<pid_t, double> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  for (dirent* e; (e = ::readdir(d)) != nullptr;) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    double ns = 0;
    if (in >> ns) out[std::atoi(e->d_name)] = ns;
  }
  ::closedir(d);
  return out;
}

long StatusField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// Context switches (voluntary and not) of every thread a process has now,
// by thread: a thread that sleeps and wakes counts one each time.
std::map<pid_t, long> SwitchesByThread(pid_t pid) {
  std::map<pid_t, long> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  for (dirent* e; (e = ::readdir(d)) != nullptr;) {
    if (e->d_name[0] == '.') continue;
    const std::string status = dir + "/" + e->d_name + "/status";
    const long v = StatusField(status, "voluntary_ctxt_switches");
    const long nv = StatusField(status, "nonvoluntary_ctxt_switches");
    if (v >= 0 && nv >= 0) out[std::atoi(e->d_name)] = v + nv;
  }
  ::closedir(d);
  return out;
}

// Wake-ups between two samples: the switches of threads in both, plus those
// of threads born in between.
// The same for the run time of threads; `ended` counts the threads of the
// first sample gone by the second (their last moments are not counted).
template <typename T>
T Between(const std::map<pid_t, T>& a, const std::map<pid_t, T>& b, int* ended = nullptr) {
  T n = 0;
  for (const auto& [tid, count] : b) {
    auto it = a.find(tid);
    n += it == a.end() ? count : count - it->second;
  }
  if (ended != nullptr)
    for (const auto& [tid, count] : a) *ended += b.count(tid) ? 0 : 1;
  return n;
}

bool WaitFor(const std::function<bool()>& cond, milliseconds limit) {
  for (auto end = steady_clock::now() + limit; steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return cond();
}

std::string AllLogs(const std::string& home) {
  std::string all;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(home, ec))
    if (e.is_regular_file() && e.path().extension() == ".log") all += ReadText(e.path().string());
  return all;
}

// Time the calling thread ran so far (ms), scheduler's count.
double ThreadRunMs() {
  std::ifstream in("/proc/thread-self/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

// What a timer costs here by itself: `threads` bare threads that each wake
// every `period` and do nothing else, for `span`; their CPU time in percent
// of a core. The program keeps two such timers (the supervisor's check and
// the token refresh check, both every 2000 ms), so this is the floor of its
// own figure on this machine.
double BareTimersPercent(int threads, milliseconds period, seconds span) {
  std::vector<std::thread> pool;
  std::vector<double> ran(static_cast<size_t>(threads));
  const auto end = steady_clock::now() + span;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&, i] {
      std::mutex m;
      std::condition_variable cv;
      const double c0 = ThreadRunMs();
      std::unique_lock<std::mutex> lock(m);
      while (steady_clock::now() < end) cv.wait_until(lock, std::min(end, steady_clock::now() + period));
      ran[static_cast<size_t>(i)] = ThreadRunMs() - c0;
    });
  for (auto& t : pool) t.join();
  double total = 0;
  for (double r : ran) total += r;
  return 100.0 * total / 1000.0 / static_cast<double>(span.count());
}

struct Figures {
  std::map<std::string, double> cpuPercent;  // by program
  std::map<std::string, double> wakeups;     // per second, by program
  std::map<std::string, int> endedThreads;   // threads that ended while measured, by program
  double appRssMb = 0, appPeakMb = 0;
  std::map<std::string, double> othersMb;  // other processes the program started, by name
  int threads = 0;
  double bareTimersPercent = 0;  // two bare 2-s timers meanwhile
};

bool RunRound(const testsupport::FileServiceProcess& fs, testsupport::XDriver& x, int measureSeconds, Figures& f) {
  testsupport::TempHome home;
  testsupport::RuntimeDir runtime;
  testsupport::TempEnvDir config("XDG_CONFIG_HOME", "corvanta-cfg-", false);
  std::filesystem::copy_file(fs.ca_file(), home.file("ca.pem"));
  std::string ini = "[common]\nServerAddress=" + fs.host_slashes() +
                    "\nca_file=ca.pem\naccount_service=" + fs.base_url() + "\nconsole_service=" + fs.base_url() + "\n";
  for (const char* section : {"CorvantaApp", "Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"})
    ini += std::string("[") + section + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
  testsupport::WriteAll(home.file("config.ini"), ini);

  ChildProcess app({testsupport::BinPath("CorvantaApp")});
  if (!app.running()) return false;
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    ::kill(app.pid(), SIGTERM);
    app.Wait(seconds(30));
    return false;
  };
  const auto form = x.WaitForWindow(
      "CorvantaApp", [](const auto& w) { return w.width == kLoginWidth && !w.title.empty(); }, 60s);
  if (!form) return fail("no login form appeared");
  if (!WaitFor([&] { return AllLogs(home.path()).find("进入消息循环") != std::string::npos; }, 30s))
    return fail("the login form's message loop did not start");
  std::this_thread::sleep_for(500ms);  // the form takes input once it has painted
  x.Click(form->x + kAccountFieldX, form->y + kAccountFieldY);
  x.Type("demo");
  x.Key("Tab");
  x.Type("demo123");
  x.Key("Return");
  const auto main = x.WaitForWindow(
      "CorvantaApp", [](const auto& w) { return !w.title.empty() && w.width >= 900 && w.height >= 560; }, 60s);
  if (!main) return fail("no explorer after the login");
  auto isWelcome = [](const auto& w) { return w.width == kWelcomeWidth && w.height == kWelcomeHeight; };
  if (const auto page = x.WaitForWindow("CorvantaApp", isWelcome, 10s)) {
    std::this_thread::sleep_for(500ms);
    x.Click(page->x + page->width - 20, page->y + 16);
    WaitFor([&] { return !x.WaitForWindow("CorvantaApp", isWelcome, 0ms); }, 10s);
  }
  if (!WaitFor(
          [&] {
            std::set<std::string> running;
            for (const auto& p : Descendants(app.pid())) running.insert(p.name);
            for (const char* s : kServices)
              if (!running.count(s)) return false;
            return true;
          },
          30s))
    return fail("not every service runs");
  // The first listing, its icons and whatever a login starts settle.
  std::this_thread::sleep_for(5s);

  std::vector<Proc> procs = {{app.pid(), "CorvantaApp"}};
  for (const auto& p : Descendants(app.pid())) procs.push_back(p);
  std::map<pid_t, std::map<pid_t, double>> cpu0;
  std::map<pid_t, std::map<pid_t, long>> sw0;
  for (const auto& p : procs) {
    cpu0[p.pid] = RunNsByThread(p.pid);
    sw0[p.pid] = SwitchesByThread(p.pid);
  }
  const auto t0 = steady_clock::now();
  f.bareTimersPercent = BareTimersPercent(2, 2000ms, std::chrono::seconds(measureSeconds));
  const double span = duration<double>(steady_clock::now() - t0).count();
  for (const auto& p : procs) {
    const auto cpu1 = RunNsByThread(p.pid);
    if (cpu1.empty()) {
      std::fprintf(stderr, "%s (%d) ended while measured\n", p.name.c_str(), p.pid);
      continue;
    }
    f.cpuPercent[p.name] += 100.0 * Between(cpu0[p.pid], cpu1, &f.endedThreads[p.name]) / 1e9 / span;
    f.wakeups[p.name] += static_cast<double>(Between(sw0[p.pid], SwitchesByThread(p.pid))) / span;
  }
  const std::string status = "/proc/" + std::to_string(app.pid()) + "/status";
  f.appRssMb = StatusField(status, "VmRSS") / 1024.0;
  f.appPeakMb = StatusField(status, "VmHWM") / 1024.0;
  f.threads = static_cast<int>(StatusField(status, "Threads"));
  for (const auto& p : Descendants(app.pid())) {
    bool service = false;
    for (const char* s : kServices) service = service || p.name == s;
    if (!service) f.othersMb[p.name] += StatusField("/proc/" + std::to_string(p.pid) + "/status", "VmRSS") / 1024.0;
  }
  ::kill(app.pid(), SIGTERM);
  if (app.Wait(seconds(40)) != 0) std::fprintf(stderr, "the program did not end normally\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  if (testsupport::PrivateXvfb::Find().empty()) {
    std::fprintf(stderr, "Xvfb is not installed (Debian package xvfb)\n");
    return 1;
  }
  testsupport::PrivateXvfb xvfb;
  const std::string display = xvfb.Start("1280x800x24");
  if (display.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  testsupport::XDriver x(display);
  if (!x.ok()) {
    std::fprintf(stderr, "no XTest on %s\n", display.c_str());
    return 1;
  }
  // No tray icon on a desktop session of the user running this.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  testsupport::FileServiceOptions options;
  options.tls = true;
  testsupport::FileServiceProcess fs(options);
  if (!fs.ok()) {
    std::fprintf(stderr, "stand-in file service: %s\n", fs.error().c_str());
    return 1;
  }
  std::printf("CorvantaApp at rest after the login, %d rounds of %d s; %d processors; load %s\n", rounds, seconds,
              benchrounds::UsableProcessors(), benchrounds::LoadAverage().c_str());
  std::map<std::string, std::vector<double>> cpu, wake;
  std::vector<double> rss, peak, bare;
  std::map<std::string, std::vector<double>> others;
  for (int i = 0; i < rounds; ++i) {
    Figures f;
    if (!RunRound(fs, x, seconds, f)) {
      std::fprintf(stderr, "round %d failed\n", i + 1);
      return 1;
    }
    std::printf("round %d: CorvantaApp RSS %.1f MB (peak %.1f MB, %d threads)", i + 1, f.appRssMb, f.appPeakMb,
                f.threads);
    for (const auto& [name, mb] : f.othersMb) std::printf(", %s %.1f MB", name.c_str(), mb);
    std::printf("\n");
    for (const auto& [name, pct] : f.cpuPercent) {
      std::printf("  %-12s CPU %.3f %% of a core, %.1f wake-ups/s", name.c_str(), pct, f.wakeups[name]);
      if (f.endedThreads[name] > 0) std::printf(" (%d threads ended meanwhile)", f.endedThreads[name]);
      std::printf("\n");
      cpu[name].push_back(pct);
      wake[name].push_back(f.wakeups[name]);
    }
    std::printf("  two bare threads waking every 2 s meanwhile: %.3f %% of a core\n", f.bareTimersPercent);
    bare.push_back(f.bareTimersPercent);
    rss.push_back(f.appRssMb);
    peak.push_back(f.appPeakMb);
    for (const auto& [name, mb] : f.othersMb) others[name].push_back(mb);
  }
  std::printf("over %d rounds, median (min-max); load at the end %s\n", rounds, benchrounds::LoadAverage().c_str());
  bool met = true;
  for (const auto& [name, v] : cpu) {
    const auto c = benchrounds::Summarise(v);
    std::printf("  %-12s CPU %s %% of a core, wake-ups %s /s\n", name.c_str(), benchrounds::Text(c, "%.3f").c_str(),
                benchrounds::Text(benchrounds::Summarise(wake[name]), "%.1f").c_str());
    met = met && c.median < 0.1;
  }
  std::printf("  two bare threads waking every 2 s (the program's two 2-s checks by themselves) %s %% of a core\n",
              benchrounds::Text(benchrounds::Summarise(bare), "%.3f").c_str());
  const auto r = benchrounds::Summarise(rss);
  std::printf("  CorvantaApp RSS at the explorer %s MB, peak %s MB\n", benchrounds::Text(r, "%.1f").c_str(),
              benchrounds::Text(benchrounds::Summarise(peak), "%.1f").c_str());
  for (const auto& [name, v] : others)
    std::printf("  other process %s: in %zu of %d rounds, RSS %s MB\n", name.c_str(), v.size(), rounds,
                benchrounds::Text(benchrounds::Summarise(v), "%.1f").c_str());
  std::printf("goal: every program < 0.1 %% of a core, CorvantaApp < 80 MB, no other process\n");
  met = met && r.median < 80.0 && others.empty();
  return met ? 0 : 2;
}
