// Timed run, by hand: build/bench/file_views_bench [ITEMS] [FRAMES]
// The file window's panes, headless, with the zh-cn language package:
//  1. ITEMS (default 10 000) items go into the list view the way listing
//     pages bring them (each through AddOrUpdateItem), then the view is laid
//     out and painted; timed from the first item to the painted view. The
//     same for one batch (AppendItems), as a search does.
//  2. FRAMES (default 600) scroll steps over the whole list, by a wheel
//     notch, a page and a jump; each step laid out and painted is a frame.
//  3. The same fill and scrolling for the icon view.
// Goals: the fill under 300 ms; no frame over 8 ms. Each frame's wall time
// and its CPU time are reported: on a loaded machine the wall time of a few
// frames includes waiting for a core.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/Headless.h"
#include "FileListViewUI.h"
#include "IconViewUI.h"
#include "ImageUI.h"
#include "NavFolderLinkUI.h"
#include "ui/UIlib.h"

using Clock = std::chrono::steady_clock;
using namespace DuiLib;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The CPU time of this thread (a busy machine stretches the wall time of a
// frame; its CPU time is what the frame costs).
double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
std::vector<double> g_cpu;

class Builder : public IDialogBuilderCallback {
 public:
  CControlUI* CreateControl(LPCTSTR cls) override {
    if (CControlUI* c = CreateFileViewControl(cls, FileViewHooks())) return c;  // the views alone
    if (std::wstring(cls) == L"ImageUI") return new CImageUI();
    return nullptr;
  }
};

const wchar_t* const kNames[] = {
    L"季度报告 report %d.docx", L"budget %d.xlsx", L"slides %d.pptx", L"scan %d.pdf", L"photo %d.jpg", L"notes %d.txt",
    L"backup %d.zip",           L"项目 %d"};

std::vector<CairnInfoPtr> Items(int n) {
  std::vector<CairnInfoPtr> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto r = std::make_shared<CairnInfo>();
    r->xid = 100000 + static_cast<uint64_t>(i);
    r->parent_xid = 7;
    wchar_t name[64];
    std::swprintf(name, 64, kNames[i % 8], i);
    r->name = name;
    r->is_folder = i % 8 == 7;
    r->SetRoleLevel(6);
    r->xsize = 4096ull * (i + 1);
    r->mtime = 1780000000 + static_cast<uint64_t>(i) * 60;
    out.push_back(r);
  }
  return out;
}

struct Stats {
  double median = 0, p99 = 0, max = 0;
  int over = 0;  // frames over 8 ms
};
Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return Stats{};
  const int over = static_cast<int>(v.end() - std::upper_bound(v.begin(), v.end(), 8.0));
  return Stats{v[v.size() / 2], v[v.size() * 99 / 100], v.back(), over};
}

double Paint(CPaintManagerUI& pm) {
  const auto t0 = Clock::now();
  pm.UpdateLayout();
  RenderWindow(pm);
  return Ms(t0, Clock::now());
}

// Scroll steps over the whole list: wheel notches down, pages up, jumps.
std::vector<double> Scroll(CPaintManagerUI& pm, CListUI* view, int frames) {
  std::vector<double> out;
  g_cpu.clear();
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    const double c0 = CpuMs();
    switch (i % 3) {
      case 0:
        view->LineDown();
        break;
      case 1:
        view->PageDown();
        break;
      default: {
        SIZE pos = view->GetScrollPos();
        pos.cy = (view->GetScrollRange().cy * ((i * 7919) % 1000)) / 1000;
        view->SetScrollPos(pos);
      }
    }
    pm.UpdateLayout();
    RenderWindow(pm);
    out.push_back(Ms(t0, Clock::now()));
    g_cpu.push_back(CpuMs() - c0);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 600;
  if (!benchheadless::LoadLanguagePackage()) return 1;
  CResourceUI& res = CResourceUI::Default();
  CPaintManagerUI pm;
  pm.Init(nullptr, &res);
  Builder callback;
  CDialogBuilder builder;
  CControlUI* root = builder.Create(L"fileview_panes.xml", L"", &callback, &pm);
  if (root == nullptr) return 1;
  pm.AttachDialog(root);
  pm.SetClientSize({860, 560});
  auto* list = static_cast<CFileListViewUI*>(pm.FindControl(L"file_list_view")->GetInterface(L"FileListView"));
  auto* icons = static_cast<CIconViewUI*>(pm.FindControl(L"file_tile_view")->GetInterface(L"FileTileView"));
  Paint(pm);

  bool ok = true;
  auto report = [&](const char* what, double fill, const std::vector<double>& steps) {
    const Stats s = Of(steps);
    const Stats c = Of(g_cpu);
    std::printf(
        "%s: fill of %d items laid out and painted %.1f ms (goal < 300); %d scroll frames median %.3f ms, "
        "99th percentile %.3f ms, max %.3f ms, %d over 8 ms (goal: none); CPU per frame median %.3f ms, "
        "max %.3f ms\n",
        what, n, fill, frames, s.median, s.p99, s.max, s.over, c.median, c.max);
    ok = ok && fill < 300 && s.max < 8;
  };

  // The list view, page by page (each item through AddOrUpdateItem).
  std::vector<CairnInfoPtr> items = Items(n);
  auto t0 = Clock::now();
  for (const auto& r : items) list->AddOrUpdateItem(r, false);
  Paint(pm);
  const double pagesMs = Ms(t0, Clock::now());
  report("list view, listing pages", pagesMs, Scroll(pm, list, frames));

  list->RemoveAllItems(false);
  Paint(pm);
  items = Items(n);
  t0 = Clock::now();
  list->AppendItems(items);
  Paint(pm);
  const double batchMs = Ms(t0, Clock::now());
  report("list view, one batch", batchMs, Scroll(pm, list, frames));
  std::printf("list view: %d records, %d line controls\n", list->GetItemCount(), list->GetList()->GetCount());

  list->SetVisible(false);
  icons->SetVisible(true);
  Paint(pm);
  items = Items(n);
  t0 = Clock::now();
  for (const auto& r : items) icons->AddOrUpdateItem(r, false);
  Paint(pm);
  const double iconMs = Ms(t0, Clock::now());
  report("icon view, listing pages", iconMs, Scroll(pm, icons, frames));
  std::printf("icon view: %d records, %d tile controls\n", icons->GetItemCount(), icons->GetList()->GetCount());
  return ok ? 0 : 2;
}
