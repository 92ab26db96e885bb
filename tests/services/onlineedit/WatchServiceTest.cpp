// The watch service's matching of changed paths to registered working
// copies, called directly with batches (the monitor and the upload back run
// for real in the process tests).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "ChangeMonitorService.h"
#include "HomeTest.h"
#include "TestData.h"

namespace fs = std::filesystem;

namespace {

class WatchService : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    root = home.path() + "Data/edit/";
    fs::create_directories(root + "7");
    copy = root + "7/a.txt";
    Write(copy, "base");
    record = std::make_shared<CairnInfo>();
    record->xid = 7;
    record->sha1 = testsupport::Sha1Hex("base");
    watch.SetUploader([this](const std::string& path, const CairnInfoPtr& item) {
      uploads.push_back(path);
      item->sha1 = testsupport::Sha1Hex(testsupport::ReadAll(path));
      return 0;
    });
    watch.SetReporter([this](int code, const std::string&, const CairnInfo&) { reports.push_back(code); });
    watch.AddMonitorFile(root + "7//./a.txt", record);
  }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string root, copy;
  CairnInfoPtr record;
  ChangeMonitorService watch;
  std::vector<std::string> uploads;
  std::vector<int> reports;
};

TEST_F(WatchService, AnEditorsFileBesideTheCopyChecksTheCopyOnce) {
  Write(copy, "changed");
  watch.OnEditFileChanged({root + "7/.~lock.a.txt#", copy, root + "7/a.txt.tmp"});
  EXPECT_EQ(uploads, std::vector<std::string>{copy});
  EXPECT_EQ(reports, std::vector<int>{0});
  // The record now holds what was uploaded: the same contents again upload nothing.
  watch.OnEditFileChanged({copy});
  EXPECT_EQ(uploads.size(), 1u);
  EXPECT_NE(AllLogs().find("文件内容未变化，不执行上传：" + copy), std::string::npos);
}

TEST_F(WatchService, FoldersUnknownPathsAndSuspendedItemsUploadNothing) {
  Write(copy, "changed");
  fs::create_directories(root + "7/sub");
  fs::create_directories(root + "notes");
  Write(root + "notes/x.txt", "x");
  watch.Suspend(7);
  watch.OnEditFileChanged({root + "7/sub", root + "notes/x.txt", copy});
  EXPECT_TRUE(uploads.empty());
  std::string logs = AllLogs();
  EXPECT_NE(logs.find("忽略目录变化：" + root + "7/sub"), std::string::npos);
  EXPECT_NE(logs.find("mapOpenFile未找到对应的文件记录：" + root + "notes/x.txt"), std::string::npos);
  watch.Resume(7);
  watch.OnEditFileChanged({copy});
  EXPECT_EQ(uploads.size(), 1u);
}

// An upload back runs without the table's lock: while it lasts, another
// copy registers and lookups answer at once; a suspend of the uploading item
// waits until the upload has ended (nothing is written into a copy that is
// being read). The record takes what the upload changed.
TEST_F(WatchService, AnUploadHoldsUpNeitherRegistrationsNorLookups) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> uploading{false};
  watch.SetUploader([&](const std::string& path, const CairnInfoPtr& item) {
    uploading = true;
    released.wait();
    item->sha1 = testsupport::Sha1Hex(testsupport::ReadAll(path));
    return 0;
  });
  Write(copy, "changed");
  std::thread batch([&] { watch.OnEditFileChanged({copy}); });
  while (!uploading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto others = std::async(std::launch::async, [&] {
    watch.AddMonitorFile(root + "8/b.txt", std::make_shared<CairnInfo>());
    CairnInfo found;
    return watch.Find(copy, &found) && found.sha1 == testsupport::Sha1Hex("base");
  });
  auto suspend = std::async(std::launch::async, [&] { watch.Suspend(7); });
  const bool answered = others.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  const bool suspendWaited = suspend.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
  release.set_value();
  batch.join();
  suspend.wait();
  EXPECT_TRUE(answered) << "a registration or lookup waited for the upload";
  EXPECT_TRUE(others.get());
  EXPECT_TRUE(suspendWaited) << "the item was suspended while its copy was uploaded";
  CairnInfo after;
  ASSERT_TRUE(watch.Find(copy, &after));
  EXPECT_EQ(after.sha1, testsupport::Sha1Hex("changed"));
  EXPECT_EQ(record->sha1, testsupport::Sha1Hex("changed"));
}

TEST(WatchServiceKeys, XidAndKeyOfAPath) {
  EXPECT_EQ(ChangeMonitorService::XidOfPath("/h/Data/edit/12/Report.DOCX"), 12u);
  EXPECT_EQ(ChangeMonitorService::XidOfPath("/h/Data/edit/12abc/x"), 12u);
  EXPECT_EQ(ChangeMonitorService::XidOfPath("/h/Data/edit/notes/x"), 0u);
  EXPECT_EQ(ChangeMonitorService::Key("/h/Data//edit/./12/Report.DOCX"), "/h/Data/edit/12/Report.DOCX");
}

}  // namespace
