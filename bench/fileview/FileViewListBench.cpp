// Timed run, by hand: build/bench/fileview_list_bench [ITEMS [ROUNDS]]
// Lists a folder of ITEMS (default 10000) files through the file-view
// control (Keeperd over RPC, one posted page after another, every item read
// into a CairnInfo record on the window thread), beside the stand-in's own
// listing of the same folder by the same pages straight over HTTP. Prints
// both times and the difference (goal: under 0.5 s), and the window thread's
// share (reading the records). The stand-in's own time per page dominates
// both and varies with the machine's load, so the rounds are interleaved and
// the best of the rounds (default 3) is compared.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "FileViewControl.h"
#include "FileViewWorld.h"

namespace fileviewtest {

int g_items = 10000;
int g_rounds = 3;

class FileViewListBench : public FileViewWorld {
 public:
  void TestBody() override {
    const uint64_t folder = Folder(cage, false, "bench");
    const auto s0 = steady_clock::now();
    ImportMany(folder, "item ", g_items);
    std::printf("seeded %d items in %.1f s\n", g_items, duration<double>(steady_clock::now() - s0).count());

    double best_fs = 1e9, best_ctl = 1e9;
    for (int round = 0; round < g_rounds; ++round) {
      // The stand-in alone: the same v2 pages Keeperd asks for.
      auto t0 = steady_clock::now();
      size_t direct = 0;
      Json::Value body(Json::objectValue);
      body["xid"] = Json::UInt64(folder);
      body["sortBy"] = 1;
      body["order"] = 1;
      std::string path = "/v2/cairn/dir/cage/page/list";
      for (;;) {
        const Json::Value a = Api(path, body);
        ASSERT_EQ(a["code"].asInt(), 0);
        direct += a["data"]["result"].size();
        if (a["data"]["has_more"].asInt() == 0) break;
        body["cursor"] = a["data"]["cursor"];
        path = "/v2/cairn/dir/cage/page/list/continue";
      }
      const double fsSecs = duration<double>(steady_clock::now() - t0).count();
      ASSERT_EQ(direct, static_cast<size_t>(g_items));

      // Through the control, into records.
      OwnerWindow owner;
      RecordingChannel channel;
      CFileViewControl control(channel);
      control.Init(nullptr, nullptr, owner.hwnd(), nullptr);
      std::vector<CairnInfoPtr> records;
      records.reserve(static_cast<size_t>(g_items));
      size_t seen = 0;
      duration<double> reading{0};
      auto t1 = steady_clock::now();
      control.PostTask(L"bench", [&] { control.LoadFolderPages(WindowAnswer(owner.hwnd()), folder, false, 1, 1); });
      ASSERT_TRUE(owner.PumpUntil(
          [&](const std::vector<OwnerWindow::Posted>& posted) {
            for (; seen < posted.size(); ++seen) {
              const auto& p = posted[seen];
              if (p.message != WM_UM_FILEVIEW_PAGE || p.record->code != 0) continue;
              const auto r0 = steady_clock::now();
              for (const Json::Value& item : p.record->data) {
                auto r = std::make_shared<CairnInfo>();
                if (ReadCairnInfo(item, *r)) records.push_back(std::move(r));
              }
              reading += steady_clock::now() - r0;
            }
            return !posted.empty() && posted.back().message == WM_UM_LIST_LOAD_END;
          },
          seconds(600)));
      const double ctlSecs = duration<double>(steady_clock::now() - t1).count();
      ASSERT_EQ(records.size(), static_cast<size_t>(g_items));
      double inKeeperd = 0;
      for (const auto& c : channel.Calls()) inKeeperd += duration<double>(c.answered - c.sent).count();
      std::printf(
          "round %d: stand-in alone %.3f s, through Keeperd into records %.3f s (waiting for Keeperd %.3f s, reading "
          "the records %.3f s)\n",
          round + 1, fsSecs, ctlSecs, inKeeperd, reading.count());
      best_fs = std::min(best_fs, fsSecs);
      best_ctl = std::min(best_ctl, ctlSecs);
    }
    std::printf("best: stand-in %.3f s, control %.3f s, difference %.3f s (goal < 0.5 s)\n", best_fs, best_ctl,
                best_ctl - best_fs);
  }
};

}  // namespace fileviewtest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) fileviewtest::g_items = std::atoi(argv[1]);
  if (argc > 2) fileviewtest::g_rounds = std::max(1, std::atoi(argv[2]));
  ::testing::RegisterTest("Bench", "FileViewList", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> fileviewtest::FileViewWorld* { return new fileviewtest::FileViewListBench(); });
  return RUN_ALL_TESTS();
}
