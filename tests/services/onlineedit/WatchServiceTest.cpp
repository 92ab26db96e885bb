// The watch service's matching of changed paths to registered working
// copies, called directly with batches (the monitor and the upload back run
// for real in the process tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

TEST(WatchServiceKeys, XidAndKeyOfAPath) {
  EXPECT_EQ(ChangeMonitorService::XidOfPath("/h/Data/edit/12/Report.DOCX"), 12u);
  EXPECT_EQ(ChangeMonitorService::XidOfPath("/h/Data/edit/12abc/x"), 12u);
  EXPECT_EQ(ChangeMonitorService::XidOfPath("/h/Data/edit/notes/x"), 0u);
  EXPECT_EQ(ChangeMonitorService::Key("/h/Data//edit/./12/Report.DOCX"), "/h/Data/edit/12/Report.DOCX");
}

}  // namespace
