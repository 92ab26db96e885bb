// Timed run, by hand: build/bench/app_start_bench [ROUNDS]
// Starts the interface program ROUNDS times (default 7), each with a fresh
// home, against one stand-in file service, on a private Xvfb, and measures
// the start to the painted login form: the time from starting the process
// to the first titled window on the X server (a form, not its shadow) that
// shows more than one colour, the process's CPU time by then, and its
// resident memory then and after a second of rest at the form. Prints every
// round, then the median and the range of each. Goal: painted within 500 ms,
// under 60 MB at the form.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppSession.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "PrivateXvfb.h"
#include "TempHome.h"
// X11 last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono;
using testsupport::ChildProcess;

namespace {

// True when the X window has a title (forms have; their shadows do not).
// The title may be compound text (a Chinese one is), which XFetchName
// does not return, so the property is read whatever its encoding.
bool HasTitle(Display* dpy, Window w) {
  XTextProperty name{};
  const bool titled = XGetWMName(dpy, w, &name) != 0 && name.value != nullptr && name.nitems > 0;
  if (name.value != nullptr) XFree(name.value);
  return titled;
}

// A titled top-level window that is shown and has something drawn in it:
// more than one colour over at least 1 % of its pixels.
bool PaintedWindowShown(Display* dpy) {
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return false;
  bool painted = false;
  for (unsigned i = 0; i < count && !painted; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.width < 64 || a.height < 64 ||
        !HasTitle(dpy, children[i]))
      continue;
    XImage* image = XGetImage(dpy, children[i], 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) continue;
    const unsigned long first = XGetPixel(image, 0, 0);
    long other = 0;
    for (int y = 0; y < image->height; y += 2)
      for (int x = 0; x < image->width; x += 2) other += XGetPixel(image, x, y) != first;
    painted = other * 100 >= static_cast<long>(image->width / 2) * (image->height / 2);
    XDestroyImage(image);
  }
  if (children != nullptr) XFree(children);
  return painted;
}

// Resident memory of a process in KiB ("VmRSS" or "VmHWM"); -1 when gone.
long StatusKb(pid_t pid, const std::string& key) {
  return benchrounds::StatusField("/proc/" + std::to_string(pid) + "/status", key);
}

// User plus system CPU time of a process in milliseconds.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Round {
  double paintMs = -1, cpuMs = -1;
  long rssAtPaintKb = -1, rssAtFormKb = -1, peakKb = -1;
};

bool RunOnce(const std::string& serverUrl, Display* dpy, Round& r) {
  testsupport::TempHome home;
  testsupport::RuntimeDir runtime;
  testsupport::TempEnvDir config("XDG_CONFIG_HOME", "corvanta-cfg-", false);
  testsupport::WriteAll(home.file("config.ini"), "[common]\nServerAddress=" + serverUrl + "\n");
  const auto t0 = steady_clock::now();
  ChildProcess app({testsupport::BinPath("CorvantaApp")});
  if (!app.running()) return false;
  for (auto end = t0 + seconds(30); steady_clock::now() < end;) {
    if (PaintedWindowShown(dpy)) {
      r.paintMs = duration<double, std::milli>(steady_clock::now() - t0).count();
      r.cpuMs = CpuMs(app.pid());
      r.rssAtPaintKb = StatusKb(app.pid(), "VmRSS");
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  if (r.paintMs >= 0) {
    std::this_thread::sleep_for(seconds(1));
    r.rssAtFormKb = StatusKb(app.pid(), "VmRSS");
    r.peakKb = StatusKb(app.pid(), "VmHWM");
  }
  ::kill(app.pid(), SIGTERM);
  app.Wait(seconds(20));
  return r.paintMs >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  testsupport::PrivateXvfb xvfb;
  const std::string name = appbench::StartPrivateXvfb(xvfb, "1024x768x24");
  Display* dpy = name.empty() ? nullptr : XOpenDisplay(name.c_str());
  if (dpy == nullptr) {
    if (!name.empty()) std::fprintf(stderr, "no connection to %s\n", name.c_str());
    return 1;
  }
  testsupport::FileServiceOptions options;
  options.binary = testsupport::BinPath("fileservice");
  testsupport::FileServiceProcess fs(options);
  if (!fs.ok()) {
    std::fprintf(stderr, "stand-in file service: %s\n", fs.error().c_str());
    return 1;
  }
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("CorvantaApp start to the painted login form, %d rounds, load average %.1f\n", rounds, load[0]);
  std::vector<double> paint, cpu, rssPaint, rssForm, peak;
  for (int i = 0; i < rounds; ++i) {
    Round r;
    if (!RunOnce(fs.base_url(), dpy, r)) {
      std::fprintf(stderr, "round %d: no login form painted within 30 s\n", i + 1);
      return 1;
    }
    std::printf("round %d: painted %.0f ms (CPU %.0f ms), RSS %.1f MB then, %.1f MB at the form, peak %.1f MB\n", i + 1,
                r.paintMs, r.cpuMs, r.rssAtPaintKb / 1024.0, r.rssAtFormKb / 1024.0, r.peakKb / 1024.0);
    paint.push_back(r.paintMs);
    cpu.push_back(r.cpuMs);
    rssPaint.push_back(r.rssAtPaintKb / 1024.0);
    rssForm.push_back(r.rssAtFormKb / 1024.0);
    peak.push_back(r.peakKb / 1024.0);
  }
  if (getloadavg(load, 3) < 0) load[0] = -1;
  auto line = [](const char* what, const benchrounds::Summary& s, const char* unit) {
    std::printf("%-26s median %7.1f %s (min %.1f, max %.1f)\n", what, s.median, unit, s.min, s.max);
  };
  const benchrounds::Summary p = benchrounds::Summarise(paint), f = benchrounds::Summarise(rssForm);
  line("painted after", p, "ms");
  line("CPU time by then", benchrounds::Summarise(cpu), "ms");
  line("RSS when painted", benchrounds::Summarise(rssPaint), "MB");
  line("RSS at the login form", f, "MB");
  line("peak RSS", benchrounds::Summarise(peak), "MB");
  std::printf("load average at the end %.1f\n", load[0]);
  std::printf("goal: painted < 500 ms, RSS at the login form < 60 MB\n");
  XCloseDisplay(dpy);
  return p.median < 500.0 && f.median < 60.0 ? 0 : 2;
}
