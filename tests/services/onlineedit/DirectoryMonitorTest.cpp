// The directory change monitor on a real folder tree (inotify), with a short
// quiet time so that batches settle quickly.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "DirectoryMonitor/DirectoryChangesMonitor.h"
#include "HomeTest.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr milliseconds kQuiet{300};

class Batches {
 public:
  void Add(const std::vector<std::string>& b) {
    std::lock_guard<std::mutex> lock(m_);
    batches_.push_back(b);
    cv_.notify_all();
  }
  // Waits until `n` batches arrived (at most `limit`).
  bool WaitFor(size_t n, milliseconds limit = seconds(10)) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [&] { return batches_.size() >= n; });
  }
  std::vector<std::vector<std::string>> All() {
    std::lock_guard<std::mutex> lock(m_);
    return batches_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_);
    batches_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> batches_;
};

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class DirectoryMonitor : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    root = home.path() + "Data/edit";
    fs::create_directories(root + "/12");
  }
  void Start() {
    monitor.StartMonitor(root + "/");
    ASSERT_TRUE(monitor.started());
    monitor.SetCallback([this](const std::vector<std::string>& b) { batches.Add(b); });
  }
  std::string root;
  Batches batches;
  CDirectoryChangesMonitor monitor{kQuiet};
};

TEST_F(DirectoryMonitor, ManyWritesToOneFileSettleIntoOneBatch) {
  Start();
  std::string file = root + "/12/Report.DOCX";
  auto start = steady_clock::now();
  for (int i = 0; i < 20; ++i) Write(file, "version " + std::to_string(i));
  auto lastWrite = steady_clock::now();
  ASSERT_TRUE(batches.WaitFor(1));
  auto took = steady_clock::now() - lastWrite;
  EXPECT_GE(took, kQuiet);
  EXPECT_LT(took, kQuiet + seconds(2));
  std::this_thread::sleep_for(kQuiet * 2);
  auto all = batches.All();
  ASSERT_EQ(all.size(), 1u);
  // The case of the name is kept and no separator is doubled.
  EXPECT_EQ(all[0], std::vector<std::string>{file});
  (void)start;
}

TEST_F(DirectoryMonitor, TwoFilesOfOneBurstComeInOneSortedBatch) {
  Start();
  Write(root + "/12/b.txt", "b");
  Write(root + "/12/a.txt", "a");
  ASSERT_TRUE(batches.WaitFor(1));
  EXPECT_EQ(batches.All()[0], (std::vector<std::string>{root + "/12/a.txt", root + "/12/b.txt"}));
}

TEST_F(DirectoryMonitor, WritesKeepTheBatchBackUntilTheyStop) {
  Start();
  std::string file = root + "/12/slow.txt";
  auto until = steady_clock::now() + kQuiet * 4;
  auto before = steady_clock::now();
  while (steady_clock::now() < until) {
    Write(file, "tick");
    const auto written = steady_clock::now();
    std::this_thread::sleep_for(kQuiet / 3);
    // On a loaded machine a pause can stretch past the quiet time, the one
    // before this write as well as the one after it; then a batch may rightly
    // leave, and this round proves nothing.
    if (written - before < kQuiet / 2 && steady_clock::now() - written < kQuiet / 2)
      EXPECT_TRUE(batches.All().empty()) << "a batch left while the file was still being written";
    else
      batches.Clear();
    before = written;
  }
  ASSERT_TRUE(batches.WaitFor(1));
}

// Editors save by writing a temporary file and renaming it over the
// original, or by creating the file anew; a new item folder appears when an
// edit of a new item starts. All of these are changes.
TEST_F(DirectoryMonitor, SavesByRenameAndByCreateAndNewFoldersAreSeen) {
  Write(root + "/12/doc.txt", "old");
  Write(root + "/outside.tmp", "new contents");
  Start();
  fs::rename(root + "/outside.tmp", root + "/12/doc.txt");
  ASSERT_TRUE(batches.WaitFor(1));
  EXPECT_EQ(batches.All()[0], std::vector<std::string>{root + "/12/doc.txt"});

  fs::create_directories(root + "/77");
  std::this_thread::sleep_for(milliseconds(100));
  Write(root + "/77/new.txt", "created");
  ASSERT_TRUE(batches.WaitFor(2));
  EXPECT_EQ(batches.All()[1], std::vector<std::string>{root + "/77/new.txt"});

  // A folder that arrives with its files already inside (moved in).
  fs::create_directories(home.path() + "staged/88");
  Write(home.path() + "staged/88/inside.txt", "x");
  fs::rename(home.path() + "staged/88", root + "/88");
  ASSERT_TRUE(batches.WaitFor(3));
  EXPECT_EQ(batches.All()[2], std::vector<std::string>{root + "/88/inside.txt"});
  // And is watched from then on.
  Write(root + "/88/inside.txt", "y");
  ASSERT_TRUE(batches.WaitFor(4));
}

TEST_F(DirectoryMonitor, DeletingAFileReportsNothing) {
  Write(root + "/12/gone.txt", "x");
  Start();
  fs::remove(root + "/12/gone.txt");
  EXPECT_FALSE(batches.WaitFor(1, kQuiet * 4));
}

// Lost events (the kernel's queue or ours overflowed) lead to a rescan of
// the whole tree: every file counts as changed, none is dropped.
TEST_F(DirectoryMonitor, AnOverflowRescansTheTree) {
  Write(root + "/12/untouched.txt", "written before the monitor started");
  Start();
  Write(root + "/12/edited.txt", "edited");
  monitor.reader().Queue().MarkOverflow();
  ASSERT_TRUE(batches.WaitFor(1));
  std::vector<std::string> got;
  for (auto& b : batches.All()) got.insert(got.end(), b.begin(), b.end());
  EXPECT_NE(std::find(got.begin(), got.end(), root + "/12/untouched.txt"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), root + "/12/edited.txt"), got.end());
  EXPECT_NE(AllLogs().find("Directory change overflow!"), std::string::npos);
}

TEST(ChangeNotificationQueueTest, AFullQueueRaisesTheOverflowFlagAndTakingItEmptiesTheList) {
  ChangeNotificationQueue q(2);
  EXPECT_TRUE(q.Push({kFileModified, "a", false}));
  EXPECT_TRUE(q.Push({kFileModified, "b", false}));
  EXPECT_FALSE(q.Push({kFileModified, "c", false}));
  EXPECT_TRUE(q.TakeOverflow());
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_FALSE(q.TakeOverflow());
}

TEST_F(DirectoryMonitor, AMissingFolderLogsOneErrorAndWatchesNothing) {
  CDirectoryChangesMonitor missing{kQuiet};
  missing.StartMonitor(root + "/does-not-exist/");
  EXPECT_FALSE(missing.started());
  EXPECT_NE(AllLogs().find("CDirectoryChangesMonitor::StartMonitor Failed: MonitorPath Not Exist!"), std::string::npos);
}

TEST_F(DirectoryMonitor, WatchingGoesOnBatchAfterBatch) {
  Start();
  for (int i = 1; i <= 3; ++i) {
    Write(root + "/12/again.txt", std::to_string(i));
    ASSERT_TRUE(batches.WaitFor(static_cast<size_t>(i))) << "batch " << i;
  }
}

}  // namespace
