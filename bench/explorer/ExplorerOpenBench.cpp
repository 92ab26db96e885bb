// Timed run, by hand: build/bench/explorer_open_bench [ITEMS [ROUNDS]]
// The explorer (headless, the program's language package) over the real
// services and the stand-in; a folder of ITEMS (default 10000) files in the
// personal space. Each round gives the command a user gives: the personal
// space, then the folder; and measures the time until the file window's
// first page is painted (goal: under 0.5 s), and until the whole folder is
// in the list. The best of the rounds (default 3) is reported.
#include <cstdio>
#include <cstdlib>

#include "ExplorerViewDlg.h"
#include "FileViewWndSupport.h"
#include "ui/UISurface.h"

namespace fileviewtest {

int g_items = 10000;
int g_rounds = 3;

class ExplorerOpenBench : public FileViewWndWorld {
 public:
  void TestBody() override {
    const uint64_t folder = Folder(cage, false, "bench");
    const auto s0 = steady_clock::now();
    ImportMany(folder, "item ", g_items);
    std::printf("seeded %d items in %.1f s\n", g_items, duration<double>(steady_clock::now() - s0).count());
    const CairnInfoPtr target = Record(Info(folder));

    ExplorerSeams seams;
    seams.fileView = Seams();
    auto* explorer = new CExplorerViewDlg(seams);
    ASSERT_TRUE(explorer->CreateAndShow());
    ASSERT_TRUE(Settle());
    CFileViewWnd* personal = explorer->FileWindow(false);
    ASSERT_NE(personal, nullptr);

    double bestFirst = 1e9, bestAll = 1e9;
    for (int round = 0; round < g_rounds; ++round) {
      ::SendMessage(explorer->GetHWND(), WM_UM_SELECT_SPACE, 1, 0);  // start elsewhere
      ASSERT_TRUE(Settle());
      const auto t0 = steady_clock::now();
      ::SendMessage(explorer->GetHWND(), WM_UM_SELECT_SPACE, 0, 0);
      personal->_GoIntoFolder(target);
      ASSERT_TRUE(PumpUntil([&] {
        return personal->CurrentFolder() && personal->CurrentFolder()->xid == folder &&
               personal->ListView()->GetItemCount() > 0;
      }));
      // The first page as the window paints it.
      RECT rc{};
      ::GetClientRect(personal->GetHWND(), &rc);
      auto surface = DuiLib::RenderWindow(personal->GetPaintManager(), SIZE{rc.right, rc.bottom});
      ASSERT_TRUE(surface);
      const double first = duration<double>(steady_clock::now() - t0).count();
      const int firstCount = personal->ListView()->GetItemCount();
      ASSERT_TRUE(PumpUntil([&] { return personal->ListView()->GetItemCount() >= g_items; }, 600000));
      const double all = duration<double>(steady_clock::now() - t0).count();
      std::printf("round %d: first page (%d items) painted after %.3f s, all %d items after %.3f s\n", round + 1,
                  firstCount, first, g_items, all);
      bestFirst = std::min(bestFirst, first);
      bestAll = std::min(bestAll, all);
    }
    std::printf("best: first page painted %.3f s (goal < 0.5 s), whole folder %.3f s\n", bestFirst, bestAll);
    ::DestroyWindow(explorer->GetHWND());
    formtest::Pump(nullptr, 50);
  }
};

}  // namespace fileviewtest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) fileviewtest::g_items = std::atoi(argv[1]);
  if (argc > 2) fileviewtest::g_rounds = std::max(1, std::atoi(argv[2]));
  ::testing::RegisterTest("Bench", "ExplorerOpen", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> fileviewtest::FileViewWorld* { return new fileviewtest::ExplorerOpenBench(); });
  return RUN_ALL_TESTS();
}
