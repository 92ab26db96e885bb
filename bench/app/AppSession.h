// What the benchmarks of the whole interface program share: the processes
// below it, their run time, wake-ups and memory from /proc, and a session of
// CorvantaApp started with a fresh home against the stand-in file service
// and logged in through its form with real X input.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

namespace appbench {

using benchrounds::ForEachThread;
using benchrounds::StatusField;

// Starts a private Xvfb of `geometry` ("1280x800x24") for the program and
// keeps the tray icon off the desktop session of the user running the
// benchmark; its display name, or empty (and why, on stderr).
inline std::string StartPrivateXvfb(testsupport::PrivateXvfb& xvfb, const char* geometry) {
  if (testsupport::PrivateXvfb::Find().empty()) {
    std::fprintf(stderr, "Xvfb is not installed (Debian package xvfb)\n");
    return {};
  }
  const std::string display = xvfb.Start(geometry);
  if (display.empty()) std::fprintf(stderr, "Xvfb did not start\n");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return display;
}

// What a benchmark that drives the program through its windows starts with:
// a private Xvfb with XTest, and the stand-in file service over TLS.
struct DrivenDesktop {
  testsupport::PrivateXvfb xvfb;
  std::unique_ptr<testsupport::XDriver> x;
  std::unique_ptr<testsupport::FileServiceProcess> fs;

  // False (and why, on stderr) when either could not start.
  bool Start(const char* geometry) {
    const std::string display = StartPrivateXvfb(xvfb, geometry);
    if (display.empty()) return false;
    x = std::make_unique<testsupport::XDriver>(display);
    if (!x->ok()) {
      std::fprintf(stderr, "no XTest on %s\n", display.c_str());
      return false;
    }
    testsupport::FileServiceOptions options;
    options.tls = true;
    fs = std::make_unique<testsupport::FileServiceProcess>(options);
    if (!fs->ok()) {
      std::fprintf(stderr, "stand-in file service: %s\n", fs->error().c_str());
      return false;
    }
    return true;
  }
};

using namespace std::chrono;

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

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Name and parent of a process; false when it is gone.
inline bool StatOf(pid_t pid, std::string& name, pid_t& parent, char& state) {
  const std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) return false;
  name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  rest >> state >> parent;
  return true;
}

// Every living process below `root` (children, their children, ...).
inline std::vector<Proc> Descendants(pid_t root) {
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
inline std::map<pid_t, double> RunNsByThread(pid_t pid) {
  std::map<pid_t, double> out;
  ForEachThread(pid, [&out](pid_t tid, const std::string& folder) {
    std::ifstream in(folder + "/schedstat");
    double ns = 0;
    if (in >> ns) out[tid] = ns;
  });
  return out;
}

// Context switches (voluntary and not) of every thread a process has now,
// by thread: a thread that sleeps and wakes counts one each time.
inline std::map<pid_t, long> SwitchesByThread(pid_t pid) {
  std::map<pid_t, long> out;
  ForEachThread(pid, [&out](pid_t tid, const std::string& folder) {
    const std::string status = folder + "/status";
    const long v = StatusField(status, "voluntary_ctxt_switches");
    const long nv = StatusField(status, "nonvoluntary_ctxt_switches");
    if (v >= 0 && nv >= 0) out[tid] = v + nv;
  });
  return out;
}

// What grew between two samples of a figure by thread (wake-ups, run time):
// the growth of threads in both plus the whole of threads born in between;
// `ended` counts the threads of the first sample gone by the second (their
// last moments are not counted).
template <typename T>
inline T Between(const std::map<pid_t, T>& a, const std::map<pid_t, T>& b, int* ended = nullptr) {
  T n = 0;
  for (const auto& [tid, count] : b) {
    auto it = a.find(tid);
    n += it == a.end() ? count : count - it->second;
  }
  if (ended != nullptr)
    for (const auto& [tid, count] : a) *ended += b.count(tid) ? 0 : 1;
  return n;
}

inline bool WaitFor(const std::function<bool()>& cond, milliseconds limit) {
  for (auto end = steady_clock::now() + limit; steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return cond();
}

inline std::string AllLogs(const std::string& home) {
  std::string all;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(home, ec))
    if (e.is_regular_file() && e.path().extension() == ".log") all += ReadText(e.path().string());
  return all;
}

// CorvantaApp with a home, runtime and configuration folder of its own,
// logged in as `account` through its form, its welcome page closed, every
// service running; ended by SIGTERM when the session goes.
class Session {
 public:
  Session(const testsupport::FileServiceProcess& fs, testsupport::XDriver& x) : fs_(fs), x_(x) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { End(); }

  // False, with the reason on stderr, when any step fails.
  bool LogIn(const std::string& account, const std::string& password) {
    std::filesystem::copy_file(fs_.ca_file(), home_.file("ca.pem"));
    std::string ini = "[common]\nServerAddress=" + fs_.host_slashes() +
                      "\nca_file=ca.pem\naccount_service=" + fs_.base_url() + "\nconsole_service=" + fs_.base_url() +
                      "\n";
    for (const char* section : {"CorvantaApp", "Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"})
      ini += std::string("[") + section + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
    testsupport::WriteAll(home_.file("config.ini"), ini);

    app_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{testsupport::BinPath("CorvantaApp")});
    if (!app_->running()) return Fail("CorvantaApp did not start");
    const auto form = x_.WaitForWindow(
        "CorvantaApp", [](const auto& w) { return w.width == kLoginWidth && !w.title.empty(); }, 60s);
    if (!form) return Fail("no login form appeared");
    if (!WaitFor([&] { return AllLogs(home_.path()).find("进入消息循环") != std::string::npos; }, 30s))
      return Fail("the login form's message loop did not start");
    std::this_thread::sleep_for(500ms);  // the form takes input once it has painted
    x_.Click(form->x + kAccountFieldX, form->y + kAccountFieldY);
    x_.Type(account);
    x_.Key("Tab");
    x_.Type(password);
    x_.Key("Return");
    main_ = x_.WaitForWindow(
        "CorvantaApp", [](const auto& w) { return !w.title.empty() && w.width >= 900 && w.height >= 560; }, 60s);
    if (!main_) return Fail("no explorer after the login");
    auto isWelcome = [](const auto& w) { return w.width == kWelcomeWidth && w.height == kWelcomeHeight; };
    if (const auto page = x_.WaitForWindow("CorvantaApp", isWelcome, 10s)) {
      std::this_thread::sleep_for(500ms);
      x_.Click(page->x + page->width - 20, page->y + 16);
      WaitFor([&] { return !x_.WaitForWindow("CorvantaApp", isWelcome, 0ms); }, 10s);
    }
    if (!WaitFor(
            [&] {
              std::set<std::string> running;
              for (const auto& p : Descendants(app_->pid())) running.insert(p.name);
              for (const char* s : kServices)
                if (!running.count(s)) return false;
              return true;
            },
            30s))
      return Fail("not every service runs");
    return true;
  }

  pid_t pid() const { return app_ ? app_->pid() : 0; }
  const testsupport::XWindowInfo& main() const { return *main_; }
  double RssMb() const { return StatusField("/proc/" + std::to_string(pid()) + "/status", "VmRSS") / 1024.0; }

  void End() {
    if (!app_ || !app_->running()) return;
    ::kill(app_->pid(), SIGTERM);
    if (app_->Wait(seconds(40)) != 0) std::fprintf(stderr, "the program did not end normally\n");
    app_.reset();
  }

 private:
  bool Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    End();
    return false;
  }

  const testsupport::FileServiceProcess& fs_;
  testsupport::XDriver& x_;
  testsupport::TempHome home_;
  testsupport::RuntimeDir runtime_;
  testsupport::TempEnvDir config_{"XDG_CONFIG_HOME", "corvanta-cfg-", false};
  std::unique_ptr<testsupport::ChildProcess> app_;
  std::optional<testsupport::XWindowInfo> main_;
};

}  // namespace appbench
