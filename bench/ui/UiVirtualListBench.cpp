// Timed run, by hand: build/bench/ui_virtual_list_bench [RECORDS] [ROUNDS]
// A list in virtual mode over RECORDS (default 10 000) plain records, rows
// from the 14-control transfer row skin, and an icon grid over the same
// records. Each of ROUNDS (default 5) rounds runs in a fresh process, so
// every round pays for loading fonts and the skin as a program would.
// Prints, per round and as median (min, max): filling the records and
// building and laying the list out, and scroll frames (scroll by three rows,
// then lay out and paint the 800x600 window), in wall and CPU time; and the
// round's resident memory. Goals: built and laid out under 300 ms and 30 MB,
// a scroll frame under 8 ms.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/Rounds.h"
#include "ui/UIlib.h"

using namespace DuiLib;

namespace {

// What a transfer or file view keeps per row: plain data, no controls.
struct Record {
  uint64_t id;
  std::wstring name;
  int64_t size;
  int progress;
  int state;
};

class Source : public IListDataSourceUI {
 public:
  Source(std::vector<Record>& records, CPaintManagerUI& pm) : m_records(records), m_pm(pm) {}
  int GetRecordCount() const override { return static_cast<int>(m_records.size()); }
  CControlUI* CreateRow() override {
    CControlUI* row = m_built ? m_builder.Create(nullptr, &m_pm) : m_builder.Create(L"row.xml", L"", nullptr, &m_pm);
    m_built = row != nullptr;
    ++m_rows;
    return row;
  }
  void BindRow(CControlUI* row, int index) override {
    const Record& r = m_records[index];
    auto* c = static_cast<CContainerUI*>(row);
    Find(c, L"down_name", m_name)->SetText(r.name);
    Find(c, L"down_size", m_size)->SetText(std::to_wstring(r.size / 1024) + L" KB");
    Find(c, L"state_speed_info", m_speed)->SetText(r.state == 0 ? L"等待中" : L"1.2 MB/s");
    static_cast<CProgressUI*>(Find(c, L"progress", m_progress))->SetValue(r.progress);
  }
  uint64_t GetRecordId(int index) const override { return m_records[index].id; }
  int FindRecord(uint64_t id) const override {
    return id < m_records.size() && m_records[id].id == id ? static_cast<int>(id) : -1;
  }
  int rows() const { return m_rows; }

 private:
  // The children of each row, looked up once per row control.
  CControlUI* Find(CContainerUI* row, const wchar_t* name, std::vector<std::pair<CControlUI*, CControlUI*>>& cache) {
    for (auto& [r, child] : cache)
      if (r == row) return child;
    CControlUI* child = row->FindSubControl(name);
    cache.emplace_back(row, child);
    return child;
  }
  std::vector<Record>& m_records;
  CPaintManagerUI& m_pm;
  CDialogBuilder m_builder;
  bool m_built = false;
  int m_rows = 0;
  std::vector<std::pair<CControlUI*, CControlUI*>> m_name, m_size, m_speed, m_progress;
};

// The same records as an icon grid: a label per cell.
class TileSource : public IListDataSourceUI {
 public:
  explicit TileSource(std::vector<Record>& records) : m_records(records) {}
  int GetRecordCount() const override { return static_cast<int>(m_records.size()); }
  CControlUI* CreateRow() override { return new CListLabelElementUI; }
  void BindRow(CControlUI* row, int index) override { row->SetText(m_records[index].name); }

 private:
  std::vector<Record>& m_records;
};

double CpuMs() { return benchrounds::ProcessCpu() * 1000; }

struct Round {
  double buildMs = 0, buildCpuMs = 0;
  std::vector<double> frames, frameCpu;
  double jumpMs = 0;  // End, then Home: two frames, the longer
  double tileBuildMs = 0;
  std::vector<double> tileFrames;
  long rssKb = 0;
  int rowControls = 0;
};

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

bool RunRound(CResourceUI& res, int count, int frames, Round& r) {
  CPaintManagerUI pm;
  pm.Init(nullptr, &res);
  pm.SetClientSize({800, 600});
  auto* list = new CListUI;
  list->SetMultiSelect(true);
  pm.AttachDialog(list);

  const auto t0 = Clock::now();
  const double c0 = CpuMs();
  std::vector<Record> records;
  records.reserve(count);
  for (int i = 0; i < count; ++i)
    records.push_back(
        {static_cast<uint64_t>(i), L"文件 file " + std::to_wstring(i) + L".txt", 4096LL * (i + 1), i % 101, i % 3});
  Source source(records, pm);
  list->SetDataSource(&source);
  pm.UpdateLayout();
  r.buildMs = Ms(t0, Clock::now());
  r.buildCpuMs = CpuMs() - c0;
  r.rssKb = benchrounds::StatusField("/proc/self/status", "VmRSS");
  if (list->GetItemAt(0) == nullptr) {
    std::fprintf(stderr, "no row control bound to the first record\n");
    return false;
  }

  // Two paints before timing: the first loads images and fonts, and the
  // first two draw into fresh surface memory (malloc maps it anew until its
  // threshold has grown past the surface's size), page faults a scroll
  // frame of a running window does not pay.
  RenderWindow(pm);
  RenderWindow(pm);
  const int step = 3 * 40;
  for (int i = 0; i < frames; ++i) {
    const auto f0 = Clock::now();
    const double fc = CpuMs();
    list->SetScrollPos({0, list->GetScrollPos().cy + step});
    RenderWindow(pm);
    r.frames.push_back(Ms(f0, Clock::now()));
    r.frameCpu.push_back(CpuMs() - fc);
  }
  for (auto jump : {&CListUI::EndDown, &CListUI::HomeUp}) {
    const auto j0 = Clock::now();
    (list->*jump)();
    RenderWindow(pm);
    r.jumpMs = std::max(r.jumpMs, Ms(j0, Clock::now()));
  }
  if (list->GetItemAt(0) == nullptr) {
    std::fprintf(stderr, "the first record is not shown after scrolling back\n");
    return false;
  }
  r.rowControls = source.rows();

  // The icon grid.
  CPaintManagerUI grid;
  grid.Init(nullptr, &res);
  grid.SetClientSize({800, 600});
  auto* tiles = new CListUI;
  grid.AttachDialog(tiles);
  TileSource tileSource(records);
  const auto g0 = Clock::now();
  tiles->SetItemSize({96, 96});
  tiles->SetDataSource(&tileSource, EListLayoutUI::Tiles);
  grid.UpdateLayout();
  r.tileBuildMs = Ms(g0, Clock::now());
  RenderWindow(grid);
  RenderWindow(grid);
  for (int i = 0; i < frames; ++i) {
    const auto f0 = Clock::now();
    tiles->SetScrollPos({0, tiles->GetScrollPos().cy + 96});
    RenderWindow(grid);
    r.tileFrames.push_back(Ms(f0, Clock::now()));
  }
  return true;
}

// A round in a child process; its figures come back as one line of text.
bool RunRoundInChild(CResourceUI& res, int count, int frames, Round& r) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    Round mine;
    if (!RunRound(res, count, frames, mine)) _exit(1);
    std::string text = std::to_string(mine.buildMs) + " " + std::to_string(mine.buildCpuMs) + " " +
                       std::to_string(mine.jumpMs) + " " + std::to_string(mine.tileBuildMs) + " " +
                       std::to_string(mine.rssKb) + " " + std::to_string(mine.rowControls);
    for (auto* v : {&mine.frames, &mine.frameCpu, &mine.tileFrames})
      for (double x : *v) text += " " + std::to_string(x);
    text += "\n";
    if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::istringstream in(text);
  in >> r.buildMs >> r.buildCpuMs >> r.jumpMs >> r.tileBuildMs >> r.rssKb >> r.rowControls;
  for (auto* v : {&r.frames, &r.frameCpu, &r.tileFrames}) {
    v->resize(static_cast<size_t>(frames));
    for (double& x : *v) in >> x;
  }
  return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int frames = 60;
  CResourceUI res;
  res.SetResourcePath(std::string(CORVANTA_SOURCE_DIR) + "/tests/desktop/ui/skins");
  double load = -1;
  if (getloadavg(&load, 1) < 1) load = -1;
  std::printf("virtual list of %d records, 800x600, %d rounds in fresh processes, load average %.1f\n", count, rounds,
              load);

  std::vector<double> build, buildCpu, frameMedian, frameWorst, frameCpu, jump, tileBuild, tileFrame, rss;
  for (int i = 0; i < rounds; ++i) {
    Round r;
    if (!RunRoundInChild(res, count, frames, r)) {
      std::fprintf(stderr, "round %d failed\n", i + 1);
      return 1;
    }
    const benchrounds::Summary f = benchrounds::Summarise(r.frames), t = benchrounds::Summarise(r.tileFrames);
    // The CPU time of the slowest frame tells work from waiting for a core.
    const size_t worst = static_cast<size_t>(std::max_element(r.frames.begin(), r.frames.end()) - r.frames.begin());
    std::printf(
        "round %d: built and laid out %.1f ms (CPU %.1f), RSS %.1f MB, %d row controls; scroll frames "
        "median %.2f ms (CPU %.2f), slowest %.2f ms (CPU %.2f), End/Home %.2f ms; tiles built %.1f ms, "
        "frames median %.2f ms\n",
        i + 1, r.buildMs, r.buildCpuMs, r.rssKb / 1024.0, r.rowControls, f.median,
        benchrounds::Summarise(r.frameCpu).median, f.max, r.frameCpu[worst], r.jumpMs, r.tileBuildMs, t.median);
    build.push_back(r.buildMs);
    buildCpu.push_back(r.buildCpuMs);
    frameMedian.push_back(f.median);
    frameWorst.push_back(f.max);
    frameCpu.push_back(benchrounds::Summarise(r.frameCpu).median);
    jump.push_back(r.jumpMs);
    tileBuild.push_back(r.tileBuildMs);
    tileFrame.push_back(t.median);
    rss.push_back(r.rssKb / 1024.0);
  }
  auto line = [](const char* what, const benchrounds::Summary& s, const char* unit) {
    std::printf("%-34s median %8.2f %s (min %.2f, max %.2f)\n", what, s.median, unit, s.min, s.max);
  };
  const benchrounds::Summary b = benchrounds::Summarise(build), f = benchrounds::Summarise(frameMedian),
                             m = benchrounds::Summarise(rss);
  line("rows built and laid out", b, "ms");
  line("  CPU time", benchrounds::Summarise(buildCpu), "ms");
  line("RSS after building", m, "MB");
  line("scroll frame (median of a round)", f, "ms");
  line("scroll frame (worst of a round)", benchrounds::Summarise(frameWorst), "ms");
  line("  CPU time", benchrounds::Summarise(frameCpu), "ms");
  line("End and Home frames (worst)", benchrounds::Summarise(jump), "ms");
  line("tiles built and laid out", benchrounds::Summarise(tileBuild), "ms");
  line("tile scroll frame", benchrounds::Summarise(tileFrame), "ms");
  if (getloadavg(&load, 1) < 1) load = -1;
  std::printf("load average at the end %.1f\n", load);
  std::printf("goal: built and laid out < 300 ms and < 30 MB, a scroll frame < 8 ms\n");
  return b.median < 300.0 && m.median < 30.0 && f.median < 8.0 ? 0 : 2;
}
