// Timed run, by hand: build/bench/explorer_open_bench [ITEMS [ROUNDS]]
// The explorer (headless, the program's language package) over the real
// services and the stand-in: a folder of ITEMS (default 100000) files and an
// empty folder in the personal space. Each round gives the commands a user
// gives: the empty folder, then the large one; and measures the time from
// the command until the file window's first page is painted (goal: under
// 0.5 s) and until the whole folder is in the list (checked by count), and
// this process's resident memory at the empty folder and with the whole
// large folder listed (goal: under 60 MB more than at the empty folder).
// Prints every round (the first, cold one included), then the median and
// the range of each figure over ROUNDS (default 3).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "../common/Rounds.h"
#include "ExplorerViewDlg.h"
#include "FileViewWndSupport.h"
#include "ui/UISurface.h"

namespace fileviewtest {

int g_items = 100000;
int g_rounds = 3;

namespace {

double RssMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
  return -1;
}

}  // namespace

class ExplorerOpenBench : public FileViewWndWorld {
 public:
  void TestBody() override {
    const uint64_t folder = Folder(cage, false, "bench");
    const uint64_t emptyFolder = Folder(cage, false, "bench-empty");
    const auto s0 = steady_clock::now();
    Json::Value seed;
    seed["action"] = "import_many";
    seed["parent"] = Json::UInt64(folder);
    seed["prefix"] = "item ";
    seed["count"] = g_items;
    seed["content"] = "x";
    ASSERT_EQ(fs.Hook(seed)["code"].asInt(), 0);
    std::printf("seeded %d items in %.1f s\n", g_items, duration<double>(steady_clock::now() - s0).count());
    const CairnInfoPtr target = Record(Info(folder));
    const CairnInfoPtr empty = Record(Info(emptyFolder));

    ExplorerSeams seams;
    seams.fileView = Seams();
    // The program's own channel: the tests' recording one keeps every answer,
    // which would count in the memory measured here.
    CFileViewChannel plain;
    seams.fileView.channel = &plain;
    auto* explorer = new CExplorerViewDlg(seams);
    ASSERT_TRUE(explorer->CreateAndShow());
    ASSERT_TRUE(Settle());
    ::SendMessage(explorer->GetHWND(), WM_UM_SELECT_SPACE, 0, 0);
    CFileViewWnd* personal = explorer->FileWindow(false);
    ASSERT_NE(personal, nullptr);
    auto shows = [&](uint64_t xid) { return personal->CurrentFolder() && personal->CurrentFolder()->xid == xid; };

    std::printf("%d processors, load %s\n", benchrounds::UsableProcessors(), benchrounds::LoadAverage().c_str());
    std::vector<double> firsts, alls, emptyMb, fullMb, grown, served;
    for (int round = 0; round < g_rounds; ++round) {
      personal->_GoIntoFolder(empty);
      ASSERT_TRUE(PumpUntil([&] { return shows(emptyFolder); }));
      ASSERT_TRUE(Settle());
      const double before = RssMb();

      const auto t0 = steady_clock::now();
      personal->_GoIntoFolder(target);
      ASSERT_TRUE(PumpUntil([&] { return shows(folder) && personal->ListView()->GetItemCount() > 0; }));
      // The first page as the window paints it.
      RECT rc{};
      ::GetClientRect(personal->GetHWND(), &rc);
      auto surface = DuiLib::RenderWindow(personal->GetPaintManager(), SIZE{rc.right, rc.bottom});
      ASSERT_TRUE(surface);
      const double first = duration<double>(steady_clock::now() - t0).count();
      const int firstCount = personal->ListView()->GetItemCount();
      ASSERT_TRUE(PumpUntil([&] { return personal->ListView()->GetItemCount() >= g_items; }, 600000));
      const double all = duration<double>(steady_clock::now() - t0).count();
      ASSERT_TRUE(Settle());
      ASSERT_EQ(personal->ListView()->GetItemCount(), g_items) << "the list holds another count than the folder";
      // Painted again at the end of the list, as a user scrolling there sees it.
      personal->ListView()->SelectItem(g_items - 1);
      surface = DuiLib::RenderWindow(personal->GetPaintManager(), SIZE{rc.right, rc.bottom});
      ASSERT_TRUE(surface);
      surface.reset();  // the benchmark's own pixels are not the listing's
      const double after = RssMb();
      std::printf(
          "round %d: first page (%d items) painted after %.3f s, all %d after %.2f s; RSS %.1f MB at the "
          "empty folder, %.1f MB with the folder listed (+%.1f MB)\n",
          round + 1, firstCount, first, g_items, all, before, after, after - before);
      // The first page through the operations daemon alone (the stand-in's
      // and Keeperd's share of the time above), as cold as the window's: the
      // stand-in last listed another folder.
      Json::Value ask;
      ask["xid"] = Json::UInt64(emptyFolder);
      ask["is_share"] = false;
      ask["sortBy"] = 1;
      ask["order"] = 1;
      ASSERT_EQ(Service(FileViewService::Daemon, "page_list", ask)["code"].asInt(), 0);
      ask["xid"] = Json::UInt64(folder);
      const auto q0 = steady_clock::now();
      const Json::Value page = Service(FileViewService::Daemon, "page_list", ask);
      const double serve = duration<double>(steady_clock::now() - q0).count();
      ASSERT_EQ(page["code"].asInt(), 0);
      ASSERT_EQ(page["data"]["result"].size(), personal->ListView()->GetItemCount() > 0 ? 100u : 0u);
      std::printf("  the first page through Keeperd alone: %.3f s\n", serve);
      served.push_back(serve);
      firsts.push_back(first);
      alls.push_back(all);
      emptyMb.push_back(before);
      fullMb.push_back(after);
      grown.push_back(after - before);
    }
    const auto f = benchrounds::Summarise(firsts), g = benchrounds::Summarise(grown);
    std::printf("over %d rounds, median (min-max); load at the end %s\n", g_rounds, benchrounds::LoadAverage().c_str());
    std::printf("  first page painted     %s s (goal < 0.5 s)\n", benchrounds::Text(f, "%.3f").c_str());
    std::printf("  whole folder listed    %s s\n", benchrounds::Text(benchrounds::Summarise(alls)).c_str());
    std::printf("  first page through Keeperd alone %s s\n",
                benchrounds::Text(benchrounds::Summarise(served), "%.3f").c_str());
    std::printf("  RSS at the empty folder %s MB, with %d items %s MB\n",
                benchrounds::Text(benchrounds::Summarise(emptyMb), "%.1f").c_str(), g_items,
                benchrounds::Text(benchrounds::Summarise(fullMb), "%.1f").c_str());
    std::printf("  memory for the listing %s MB (goal < 60 MB; the first round's %.1f MB)\n",
                benchrounds::Text(g, "%.1f").c_str(), grown.front());
    ::DestroyWindow(explorer->GetHWND());
    formtest::Pump(nullptr, 50);
  }
};

}  // namespace fileviewtest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) fileviewtest::g_items = std::max(1, std::atoi(argv[1]));
  if (argc > 2) fileviewtest::g_rounds = std::max(1, std::atoi(argv[2]));
  ::testing::RegisterTest("Bench", "ExplorerOpen", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> fileviewtest::FileViewWorld* { return new fileviewtest::ExplorerOpenBench(); });
  return RUN_ALL_TESTS();
}
