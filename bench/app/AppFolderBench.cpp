// Timed run, by hand: build/bench/app_folder_bench [ITEMS [ROUNDS]]
// A large folder opened in the interface program as a user opens it: the
// stand-in file service (HTTPS) holds ITEMS (default 100000) more files in
// alice's folder "Notes", the only item of her personal root. Each round
// starts CorvantaApp with a fresh home on a private Xvfb, logs in as alice
// through the login form with real X input, opens the personal space (its
// list shows the one folder) and double-clicks the folder's row. Measured:
// the time from the double click until the first row of the folder is on
// the screen (goal: under 0.5 s), until the stand-in has served the last
// page of the listing and the program has settled, and CorvantaApp's
// resident memory at the personal root and with the whole folder listed
// (goal: under 60 MB more). Prints every round (the first, cold one
// included), then the median and the range of each figure over ROUNDS
// (default 3). The window as the first row appeared is left in
// build/bench/app-folder-first-row.png.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "../common/Rounds.h"
#include "AppSession.h"
#include "PrivateXvfb.h"

using namespace appbench;

namespace {

// The personal space's tab in the explorer's title bar, and the first row of
// the file list (its icon and name; rows are 40 px high from y 186).
constexpr int kPersonalTabX = 222, kPersonalTabY = 30;
constexpr int kRowLeft = 40, kRowTop = 188, kRowWidth = 560, kRowHeight = 34;
constexpr int kRowClickX = 100, kRowClickY = 205;
constexpr int kPageSize = 100;  // items in a page the program asks for

// The pixels of the first row of the file list (0xRRGGBB each).
std::vector<unsigned long> FirstRow(const testsupport::XDriver& x, const testsupport::XWindowInfo& w) {
  auto* dpy = static_cast<Display*>(x.display());
  XImage* image =
      XGetImage(dpy, DefaultRootWindow(dpy), w.x + kRowLeft, w.y + kRowTop, kRowWidth, kRowHeight, AllPlanes, ZPixmap);
  std::vector<unsigned long> out;
  if (image == nullptr) return out;
  out.reserve(static_cast<size_t>(kRowWidth) * kRowHeight);
  for (int j = 0; j < kRowHeight; ++j)
    for (int i = 0; i < kRowWidth; ++i) out.push_back(XGetPixel(image, i, j) & 0xFFFFFF);
  XDestroyImage(image);
  return out;
}

// A row that shows a name: some dark pixels (text), not only background.
bool ShowsText(const std::vector<unsigned long>& row) {
  int dark = 0;
  for (unsigned long p : row) dark += ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) < 3 * 110 ? 1 : 0;
  return dark > 20;
}

// Until the program's run time grows by less than 1 % of a core over a
// second (at most `limit`).
bool Settle(pid_t pid, milliseconds limit) {
  auto ran = [&] {
    double ns = 0;
    for (const auto& [tid, t] : RunNsByThread(pid)) ns += t;
    return ns;
  };
  const auto end = steady_clock::now() + limit;
  for (double before = ran(); steady_clock::now() < end;) {
    std::this_thread::sleep_for(1s);
    const double now = ran();
    if (now - before < 0.01e9) return true;
    before = now;
  }
  return false;
}

// The listing requests the stand-in has served since its counters were reset.
long ListingCalls(testsupport::FileServiceProcess& fs) {
  Json::Value ask;
  ask["action"] = "counters";
  long n = 0;
  const Json::Value counters = fs.Hook(ask)["data"];
  for (const auto& path : counters.getMemberNames())
    if (path.find("/list") != std::string::npos) n += static_cast<long>(counters[path].asInt64());
  return n;
}

struct Figures {
  double first = 0, all = 0, rootMb = 0, fullMb = 0;
  long calls = 0;
};

bool RunRound(testsupport::FileServiceProcess& fs, testsupport::XDriver& x, int items, Figures& f) {
  Session app(fs, x);
  if (!app.LogIn("alice", "alice123")) return false;
  const auto& w = app.main();
  x.Click(w.x + kPersonalTabX, w.y + kPersonalTabY);
  if (!WaitFor([&] { return ShowsText(FirstRow(x, w)); }, 30s)) {
    std::fprintf(stderr, "the personal space shows no row\n");
    return false;
  }
  // The row selected by a first click: what the double click's first half
  // shows before the folder opens.
  Settle(app.pid(), 30s);
  const auto shown = FirstRow(x, w);
  x.Click(w.x + kRowClickX, w.y + kRowClickY);
  std::this_thread::sleep_for(1s);
  Settle(app.pid(), 30s);
  const auto selected = FirstRow(x, w);
  f.rootMb = app.RssMb();

  Json::Value reset;
  reset["action"] = "reset";
  fs.Hook(reset);
  const auto t0 = steady_clock::now();
  x.Click(w.x + kRowClickX, w.y + kRowClickY);
  x.Click(w.x + kRowClickX, w.y + kRowClickY);
  bool opened = false;
  for (const auto end = t0 + 60s; !opened && steady_clock::now() < end;) {
    const auto row = FirstRow(x, w);
    opened = ShowsText(row) && row != shown && row != selected;
    if (!opened) std::this_thread::sleep_for(2ms);
  }
  if (!opened) {
    std::fprintf(stderr, "the folder's first row did not appear\n");
    return false;
  }
  f.first = duration<double>(steady_clock::now() - t0).count();
  // What was seen, to look at after a run.
  x.SaveWindow(w, std::string(CORVANTA_BIN_DIR) + "/../bench/app-folder-first-row.png");

  // The whole listing: the stand-in served every page and the count stands
  // still while the program settles.
  const long pages = (items + 1 + kPageSize - 1) / kPageSize;
  auto last = steady_clock::now();
  for (long seen = -1;;) {
    const long now = ListingCalls(fs);
    if (now != seen) {
      seen = now;
      last = steady_clock::now();
    } else if (now >= pages && steady_clock::now() - last > 2s && Settle(app.pid(), 60s)) {
      break;
    }
    if (steady_clock::now() - t0 > 900s) {
      std::fprintf(stderr, "the listing did not end: %ld of %ld pages served\n", now, pages);
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  f.all = duration<double>(last - t0).count();
  f.calls = ListingCalls(fs);
  f.fullMb = app.RssMb();
  app.End();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  DrivenDesktop desktop;
  if (!desktop.Start("1280x800x24")) return 1;
  testsupport::XDriver& x = *desktop.x;
  testsupport::FileServiceProcess& fs = *desktop.fs;

  // alice's personal root holds "Notes" alone: its row is the list's first.
  Json::Value who;
  who["token"] = fs.Login("alice", "alice123");
  Json::Value list = who;
  list["xid"] = fs.Api("/v1/account/info", who)["data"]["cage_home"];
  list["pageMax"] = 1000;
  list["pageIdx"] = 0;
  const Json::Value root = fs.Api("/v1/cairn/dir/cage/page/list", list)["data"];
  if (root.size() != 1 || root[0]["name"].asString() != "Notes") {
    std::fprintf(stderr, "alice's personal root is not \"Notes\" alone\n");
    return 1;
  }
  const auto s0 = steady_clock::now();
  Json::Value seed;
  seed["action"] = "import_many";
  seed["parent"] = root[0]["xid"];
  seed["prefix"] = "item ";
  seed["count"] = items;
  seed["content"] = "x";
  if (fs.Hook(seed)["code"].asInt() != 0) {
    std::fprintf(stderr, "the stand-in did not take the items\n");
    return 1;
  }
  std::printf("seeded %d items (beside one file) in %.1f s; %d processors; load %s\n", items,
              duration<double>(steady_clock::now() - s0).count(), benchrounds::UsableProcessors(),
              benchrounds::LoadAverage().c_str());

  std::vector<double> firsts, alls, rootMb, fullMb, grown;
  for (int i = 0; i < rounds; ++i) {
    Figures f;
    if (!RunRound(fs, x, items, f)) {
      std::fprintf(stderr, "round %d failed\n", i + 1);
      return 1;
    }
    std::printf(
        "round %d: first row after %.3f s, the last of %ld listing pages served after %.2f s; CorvantaApp "
        "RSS %.1f MB at the root, %.1f MB with the folder listed (+%.1f MB)\n",
        i + 1, f.first, f.calls, f.all, f.rootMb, f.fullMb, f.fullMb - f.rootMb);
    firsts.push_back(f.first);
    alls.push_back(f.all);
    rootMb.push_back(f.rootMb);
    fullMb.push_back(f.fullMb);
    grown.push_back(f.fullMb - f.rootMb);
  }
  const auto first = benchrounds::Summarise(firsts), g = benchrounds::Summarise(grown);
  std::printf("over %d rounds, median (min-max); load at the end %s\n", rounds, benchrounds::LoadAverage().c_str());
  std::printf("  first row shown        %s s (goal < 0.5 s)\n", benchrounds::Text(first, "%.3f").c_str());
  std::printf("  whole folder listed    %s s\n", benchrounds::Text(benchrounds::Summarise(alls)).c_str());
  std::printf("  CorvantaApp RSS at the root %s MB, with %d items %s MB\n",
              benchrounds::Text(benchrounds::Summarise(rootMb), "%.1f").c_str(), items,
              benchrounds::Text(benchrounds::Summarise(fullMb), "%.1f").c_str());
  std::printf("  memory for the listing %s MB (goal < 60 MB)\n", benchrounds::Text(g, "%.1f").c_str());
  return first.median < 0.5 && g.median < 60.0 ? 0 : 2;
}
