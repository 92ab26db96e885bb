// Timed run, by hand: build/bench/folder_upload_bench [FILES]
// Uploads FILES (default 2000) files of 4 KiB as one folder through
// Shuttled, then the same number of 4 KiB files directly through the upload
// engine (three threads, as the service's upload pool), against one
// stand-in, and prints both rates in files per second and their ratio.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "FolderServiceFixture.h"
#include "ShuttledText.h"
#include "transfer/UpFileFactory.h"

namespace folders_test {

int g_files = 2000;

class FolderUploadBench : public FolderService {
 public:
  FolderUploadBench() : FolderService("1:0") {}
  void TestBody() override {
    const std::string root = home_file("up/Bench");
    fs::create_directories(root);
    for (int i = 0; i < g_files; ++i)
      testsupport::WriteAll(root + "/f" + std::to_string(i) + ".bin", testsupport::Bytes(4096, i + 7));
    auto t0 = steady_clock::now();
    ASSERT_EQ(Invoke("uploadFolders", UploadRequest(root))["code"].asInt(), 0);
    // Done when every row has left the upload table and the walk is over.
    // The cheap count is asked first and not too often, so the polling
    // does not compete with the service for the task database.
    bool done = false;
    for (auto end = steady_clock::now() + seconds(1800); !done && steady_clock::now() < end;) {
      std::this_thread::sleep_for(milliseconds(100));
      done = Ledger("getUploadTaskCount")["data"]["count"].asInt() == 0 && FolderTablesEmpty(root) &&
             Completed(0).size() >= static_cast<size_t>(g_files);
    }
    double folderSecs = duration<double>(steady_clock::now() - t0).count();
    ASSERT_TRUE(done);
    uint64_t up = Find(cage, "Bench");
    size_t listed = 0;
    for (int page = 0;; ++page) {
      J body(Json::objectValue);
      body["xid"] = J(Json::UInt64(up));
      body["pageMax"] = 1000;
      body["pageIdx"] = page;
      size_t n = Api("/v1/cairn/dir/cage/page/list", body)["data"].size();
      listed += n;
      if (n < 1000) break;
    }
    ASSERT_EQ(listed, static_cast<size_t>(g_files));

    // The same number of uploads straight through the engine.
    const std::string direct = home_file("up/Direct");
    fs::create_directories(direct);
    for (int i = 0; i < g_files; ++i)
      testsupport::WriteAll(direct + "/g" + std::to_string(i) + ".bin", testsupport::Bytes(4096, 100000 + i));
    CreateFolderItem mk(L"Direct", cage, token);
    ASSERT_EQ(mk.Excute(false), Err_None);
    std::atomic<int> next{0}, failed{0};
    auto t1 = steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        for (int i; (i = next++) < g_files;) {
          VRFILE_UPDOWN::UpInfo info;
          info.token = token;
          info.parentXid = mk.xid;
          info.localPath = Utf8ToUtf16(direct + "/g" + std::to_string(i) + ".bin");
          info.fileName = Utf8ToUtf16("g" + std::to_string(i) + ".bin");
          std::shared_ptr<VRFILE_UPDOWN::IFileUpload> e(VRFILE_UPDOWN::CUpFileFactory::GetInstance().CreateObj(info));
          if (!e || e->perform() != Err_None) ++failed;
        }
      });
    for (auto& t : threads) t.join();
    double directSecs = duration<double>(steady_clock::now() - t1).count();
    EXPECT_EQ(failed.load(), 0);
    double folderRate = g_files / folderSecs, directRate = g_files / directSecs;
    std::printf("folder upload through Shuttled: %d files in %.2f s = %.1f files/s\n", g_files, folderSecs, folderRate);
    std::printf("direct engine uploads (3 threads): %d files in %.2f s = %.1f files/s\n", g_files, directSecs,
                directRate);
    std::printf("ratio %.2f (goal >= 0.5)\n", folderRate / directRate);
  }
};

}  // namespace folders_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) folders_test::g_files = std::atoi(argv[1]);
  ::testing::RegisterTest("Bench", "FolderUpload", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> folders_test::FolderService* { return new folders_test::FolderUploadBench(); });
  return RUN_ALL_TESTS();
}
