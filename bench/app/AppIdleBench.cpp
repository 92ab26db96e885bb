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
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "../common/Rounds.h"
#include "AppSession.h"
#include "PrivateXvfb.h"

using namespace appbench;

namespace {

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
  Session app(fs, x);
  if (!app.LogIn("demo", "demo123")) return false;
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
  app.End();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  DrivenDesktop desktop;
  if (!desktop.Start("1280x800x24")) return 1;
  testsupport::XDriver& x = *desktop.x;
  testsupport::FileServiceProcess& fs = *desktop.fs;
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
