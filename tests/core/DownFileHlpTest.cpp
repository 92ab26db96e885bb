// The download progress file and file helper without a server: working file
// names, pre-sizing, the resume checks of the progress file, the bitmap and
// its cursor, the stored item and version; the factory's engine choice; and
// the check of a block body digested in part.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "http/BlockRecords.h"
#include "transfer/download/BigFileDownload.h"
#include "transfer/download/BlockFetch.h"
#include "transfer/download/DLFileFactory.h"
#include "transfer/download/DownFileHlp.h"
#include "transfer/download/TinyFileDownload.h"

namespace {

using namespace VRFILE_UPDOWN;

class DownFileHlpTest : public ::testing::Test {
 protected:
  void Use(uint64_t size, const std::string& name = "dir/t.bin") {
    target_ = home.file(name);
    info_.targetPath = Utf8ToWide(target_);
    info_.fileSize = size;
    info_.taskId = 31;
    info_.tempPath = L"/elsewhere.tmp";
    hlp_.Release();
    hlp_.request = &info_;
    hlp_.BuildPaths();
    data_ = WideToUtf8(info_.tempPath);
    cfg_ = WideToUtf8(info_.cfgPath);
  }
  uint64_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }
  // A prepared pair with blocks 0 and 2 stored for item 77, version 5.
  std::string Stored(uint64_t size) {
    Use(size);
    EXPECT_EQ(hlp_.CheckDownloadFile(), Err_None);
    hlp_.MatchServerFile(BlockCountOf(size), 77, 5);
    EXPECT_EQ(hlp_.MarkBlockDone(0), Err_None);
    EXPECT_EQ(hlp_.MarkBlockDone(2), Err_None);
    const std::string bytes = hlp_.ProgressBytes();
    testsupport::WriteAll(cfg_, bytes);
    hlp_.Release();  // as at the end of an attempt
    return bytes;
  }

  testsupport::TempHome home;
  std::string target_, data_, cfg_;
  DlInfo info_;
  CDownFileHlp hlp_;
};

TEST_F(DownFileHlpTest, PreparesNamedAndPresizedFiles) {
  for (uint64_t size : {uint64_t{0}, kBlockSize, kBlockSize + 1}) {
    SCOPED_TRACE(size);
    Use(size, "made/" + std::to_string(size) + "/t.bin");
    EXPECT_EQ(data_, target_ + ".31.vtd");
    EXPECT_EQ(cfg_, target_ + ".31.vtd.cfg");
    ASSERT_EQ(hlp_.CheckDownloadFile(), Err_None);
    EXPECT_EQ(SizeOf(data_), size);
    EXPECT_EQ(SizeOf(cfg_), 0u) << "header and bitmap arrive with the first block";
    EXPECT_EQ(hlp_.BlockCount(), BlockCountOf(size));
    EXPECT_EQ(hlp_.ProgressBytes().size(), 536 + BlockCountOf(size));
    EXPECT_EQ(std::string(hlp_.Header().tag), "corvanta");
  }
  EXPECT_EQ(BlockCountOf(kBlockSize + 1), 2u);
  EXPECT_EQ(BlockLengthOf(kBlockSize + 1, 1), 1u);
  EXPECT_EQ(BlockLengthOf(kBlockSize + 1, 2), 0u);
}

// What a resume accepts and what makes it start afresh.
TEST_F(DownFileHlpTest, ResumeChecksTheProgressFile) {
  const uint64_t size = 3 * kBlockSize + 10;
  const std::string good = Stored(size);
  struct Case {
    const char* name;
    std::string cfg;
    ErrorNo rc;
  } cases[] = {
      {"valid", good, Err_None},
      {"empty", "", Err_Local_Read},
      {"short header", good.substr(0, 535), Err_Local_Read},
      {"tag byte 0", "x" + good.substr(1), Err_Progress_Mismatch},
      {"tag byte 7", good.substr(0, 7) + "A" + good.substr(8), Err_Progress_Mismatch},
      {"count", good.substr(0, 24) + std::string(1, '\x09') + good.substr(25), Err_Progress_Mismatch},
      {"short bitmap", good.substr(0, good.size() - 1), Err_Progress_Mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDownFileHlp fresh;
    fresh.request = &info_;
    testsupport::WriteAll(cfg_, c.cfg);
    EXPECT_EQ(fresh.GetExistBlock(), c.rc);
    if (c.rc == Err_None) {
      EXPECT_TRUE(fresh.IsBlockDone(0));
      EXPECT_FALSE(fresh.IsBlockDone(1));
      EXPECT_TRUE(fresh.IsBlockDone(2));
      EXPECT_EQ(CDownFileHlp::HeaderXid(fresh.Header()), 77u);
      EXPECT_EQ(CDownFileHlp::HeaderVersion(fresh.Header()), 5u);
    } else {
      EXPECT_FALSE(fresh.IsBlockDone(0));
    }
  }
}

TEST_F(DownFileHlpTest, CheckDownloadFileResumesOnlyAMatchingPair) {
  const uint64_t size = 3 * kBlockSize + 10;
  const std::string good = Stored(size);
  const std::string data = testsupport::Bytes(size, 1);
  testsupport::WriteAll(data_, data);
  {
    CDownFileHlp again;
    again.request = &info_;
    ASSERT_EQ(again.CheckDownloadFile(), Err_None);
    EXPECT_TRUE(again.IsBlockDone(2));
    EXPECT_TRUE(testsupport::ReadAll(data_) == data) << "a resume keeps the stored bytes";
  }
  // A broken progress file starts afresh: data truncated, nothing stored.
  testsupport::WriteAll(cfg_, "");
  CDownFileHlp afresh;
  afresh.request = &info_;
  ASSERT_EQ(afresh.CheckDownloadFile(), Err_None);
  EXPECT_FALSE(afresh.IsBlockDone(0));
  EXPECT_EQ(testsupport::ReadAll(data_), std::string(size, '\0'));

  // A data file of one block is never resumed.
  Use(kBlockSize, "one.bin");
  testsupport::WriteAll(data_, std::string(kBlockSize, 'x'));
  DownloadCfgHeader h{};
  std::memcpy(h.tag, "corvanta", 9);
  h.blockCount = 1;
  testsupport::WriteAll(cfg_, std::string(reinterpret_cast<char*>(&h), sizeof h) + "\x01");
  ASSERT_EQ(hlp_.CheckDownloadFile(), Err_None);
  EXPECT_FALSE(hlp_.IsBlockDone(0));
  EXPECT_EQ(testsupport::ReadAll(data_), std::string(kBlockSize, '\0'));
}

// Each task's partial files are its own, beside the target, and fit a file
// name whatever the target's length: the name is cut between characters.
TEST(PartialPathsTest, EachTaskHasItsOwnNamesWithinAFileName) {
  std::string cjk85;  // 255 bytes
  for (int i = 0; i < 85; ++i) cjk85 += "\xe6\x96\x87";
  const std::string names[] = {"twin.bin", std::string(255, 'a'), cjk85, cjk85.substr(0, 249) + "xx.bin", ".profile"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string folder = "/some/folder/";
    const std::wstring target = Utf8ToWide(folder + name);
    std::set<std::string> seen;
    for (const auto& [task, xid] : {std::pair<uint64_t, uint64_t>{7, 5}, {8, 5}, {UINT64_MAX, 5}, {0, 5}, {0, 6}}) {
      const PartialPaths p = PartialPathsOf(target, task, xid);
      EXPECT_TRUE(p == PartialPathsOf(target, task, xid)) << "a resume finds the same names";
      const std::string data = WideToUtf8(p.data), progress = WideToUtf8(p.progress);
      EXPECT_EQ(progress, data + ".cfg");
      ASSERT_EQ(data.rfind(folder, 0), 0u) << data;
      const std::string own = progress.substr(folder.size());
      EXPECT_LE(own.size(), 255u) << own;
      EXPECT_EQ(own.find('/'), std::string::npos);
      // The target's name, or whole characters of its beginning, come first.
      const size_t kept = std::min(name.size(), own.rfind(task != 0 ? "." + std::to_string(task) + ".vtd" : ".x"));
      ASSERT_NE(kept, std::string::npos);
      EXPECT_EQ(own.substr(0, kept), name.substr(0, kept));
      EXPECT_TRUE(kept == name.size() || (static_cast<unsigned char>(name[kept]) & 0xC0) != 0x80)
          << "cut inside a character at " << kept;
      EXPECT_TRUE(seen.insert(data).second) << "two downloads share " << data;
      EXPECT_NE(data, folder + name + ".vtd");
    }
  }
}

// One download at a time works on a pair of partial files: a second helper
// of the same task is refused (801) and leaves the first one's bytes alone;
// once the first lets go, the second resumes from them.
TEST_F(DownFileHlpTest, ASecondDownloadOfTheSameFilesIsRefused) {
  const uint64_t size = 3 * kBlockSize + 10;
  Stored(size);
  const std::string data = testsupport::Bytes(size, 3);
  testsupport::WriteAll(data_, data);
  ASSERT_EQ(hlp_.CheckDownloadFile(), Err_None);
  CDownFileHlp second;
  second.request = &info_;
  EXPECT_EQ(second.CheckDownloadFile(), Err_Local_Open);
  EXPECT_EQ(second.PrepareFile(CDownFileHlp::kDataFile), Err_Local_Open);
  EXPECT_TRUE(testsupport::ReadAll(data_) == data) << "the first download's bytes were touched";
  hlp_.Release();
  ASSERT_EQ(second.CheckDownloadFile(), Err_None);
  EXPECT_TRUE(second.IsBlockDone(2));
  EXPECT_TRUE(testsupport::ReadAll(data_) == data);
}

// Only a folder that is not there (no such file, not a folder) is missing
// (9118). One that cannot be looked at (here a caller denied its parent; a
// share's passing EIO is the same) is not said to be gone: the step that
// meets the error says it. And the names a Windows share refuses.
TEST_F(DownFileHlpTest, OnlyAFolderThatIsNotThereIsMissing) {
  std::filesystem::create_directories(home.file("closed/dir"));
  testsupport::WriteAll(home.file("file"), "not a folder");
  const struct {
    const char* target;
    ErrorNo there;
  } cases[] = {{"closed/dir/t.bin", Err_None},
               {"gone/t.bin", Err_Download_Folder_Missing},
               {"file/t.bin", Err_Download_Folder_Missing}};
  for (const auto& c : cases) {
    Use(10, c.target);
    info_.userFolder = true;
    EXPECT_EQ(hlp_.FolderThere(), c.there) << c.target;
  }
  Use(10, "closed/dir/t.bin");
  info_.userFolder = true;
  const bool root = ::geteuid() == 0;
  if (!root) ::chmod(home.file("closed").c_str(), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    struct stat st {};
    // The folder cannot be looked at, and is not called gone.
    ::_exit(::stat(home.file("closed/dir").c_str(), &st) != 0 && errno == EACCES
                ? (hlp_.FolderThere() == Err_None ? 0 : 1)
                : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (!root) ::chmod(home.file("closed").c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "the folder could be looked at";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a folder that cannot be looked at was said to be gone";

  for (const auto& [name, refused] : std::initializer_list<std::pair<const char*, bool>>{{"a:b.txt", true},
                                                                                         {"c?.txt", true},
                                                                                         {"d*.txt", true},
                                                                                         {"dot.", true},
                                                                                         {"space ", true},
                                                                                         {"pipe|.txt", true},
                                                                                         {"plain.txt", false},
                                                                                         {".bashrc", false},
                                                                                         {"\xe4\xb8\xad.txt", false}})
    EXPECT_EQ(NameSharesRefuse(Utf8ToWide(home.file(std::string("dir/") + name))), refused) << name;
}

// The pair an earlier version left under the target's name + ".vtd" is taken
// over by a download of the item its progress file names, and resumes; a
// download of another item leaves it alone. Removing a task's partial files
// takes the earlier pair only when it is that item's.
TEST_F(DownFileHlpTest, TheEarlierPairOfTheSameItemIsTakenOver) {
  const uint64_t size = 3 * kBlockSize + 10;
  const std::string progress = Stored(size);  // blocks 0 and 2 of item 77
  std::filesystem::remove(data_);
  std::filesystem::remove(cfg_);
  const std::string data = testsupport::Bytes(size, 4);
  const std::string legacyData = target_ + ".vtd", legacyCfg = target_ + ".vtd.cfg";
  const auto leave = [&] {
    testsupport::WriteAll(legacyData, data);
    testsupport::WriteAll(legacyCfg, progress);
  };
  leave();
  {
    SCOPED_TRACE("another item");
    info_.xid = 78;
    CDownFileHlp other;
    other.request = &info_;
    ASSERT_EQ(other.CheckDownloadFile(), Err_None);
    EXPECT_FALSE(other.IsBlockDone(0));
    EXPECT_TRUE(testsupport::ReadAll(legacyData) == data);
    other.Release();
    RemovePartialFiles(info_.targetPath, info_.taskId, info_.xid);
    EXPECT_FALSE(testsupport::FileExists(data_));
    EXPECT_TRUE(testsupport::FileExists(legacyCfg)) << "another item's pair was removed";
  }
  {
    SCOPED_TRACE("the same item");
    info_.xid = 77;
    CDownFileHlp same;
    same.request = &info_;
    ASSERT_EQ(same.CheckDownloadFile(), Err_None);
    EXPECT_TRUE(same.IsBlockDone(0));
    EXPECT_FALSE(same.IsBlockDone(1));
    EXPECT_TRUE(same.IsBlockDone(2));
    EXPECT_TRUE(testsupport::ReadAll(data_) == data);
    EXPECT_FALSE(testsupport::FileExists(legacyData));
    EXPECT_FALSE(testsupport::FileExists(legacyCfg));
  }
  leave();
  RemovePartialFiles(info_.targetPath, info_.taskId, info_.xid);
  for (const std::string& gone : {data_, cfg_, legacyData, legacyCfg}) EXPECT_FALSE(testsupport::FileExists(gone));
}

TEST_F(DownFileHlpTest, BitmapCursorAndServerFile) {
  Use(5 * kBlockSize);
  ASSERT_EQ(hlp_.CheckDownloadFile(), Err_None);
  EXPECT_EQ(hlp_.MarkBlockDone(5), Err_Progress_Index);
  EXPECT_EQ(hlp_.ProgressBytes().substr(536), std::string(5, '\0'));
  for (uint64_t i : {0, 1, 2}) {
    ASSERT_EQ(hlp_.MarkBlockDone(i), Err_None);
    hlp_.AdvanceCursor();
  }
  EXPECT_EQ(hlp_.Header().cursor, 2u) << "blocks 0-2 stored, 3 missing";

  Use(3 * kBlockSize, "three.bin");
  CDownFileHlp three;
  three.request = &info_;
  ASSERT_EQ(three.CheckDownloadFile(), Err_None);
  for (uint64_t i : {0, 1, 2}) {
    ASSERT_EQ(three.MarkBlockDone(i), Err_None);
    three.AdvanceCursor();
  }
  EXPECT_EQ(three.Header().cursor, 1u) << "a run that reaches the end leaves the cursor";

  // The same item and version keep the blocks; another version drops them.
  EXPECT_TRUE(three.MatchServerFile(3, 9, 1)) << "blocks stored for no named file are dropped";
  EXPECT_FALSE(three.IsBlockDone(0));
  ASSERT_EQ(three.MarkBlockDone(1), Err_None);
  EXPECT_FALSE(three.MatchServerFile(3, 9, 1));
  EXPECT_TRUE(three.IsBlockDone(1));
  EXPECT_TRUE(three.MatchServerFile(3, 9, 2));
  EXPECT_FALSE(three.IsBlockDone(1));
  EXPECT_EQ(three.Header().cursor, 0u);
  EXPECT_EQ(CDownFileHlp::HeaderVersion(three.Header()), 2u);
  ASSERT_EQ(three.MarkBlockDone(0), Err_None);
  EXPECT_TRUE(three.MatchServerFile(3, 10, 2)) << "another item";
}

// The engine is chosen by size; whatever temporary names the caller gave,
// the engine works on (and removes) the target's own.
TEST(DLFileFactoryTest, ChoosesTheEngineBySizeAndOwnsItsFileNames) {
  testsupport::TempHome home;
  struct Case {
    uint64_t size;
    bool big;
  } cases[] = {{0, false},
               {kBlockSize, false},
               {kBlockSize + 1, true},
               {uint64_t{1} << 32, true},
               {(uint64_t{1} << 32) + 5, true}};
  const std::string stranger = home.file("keep.me");
  testsupport::WriteAll(stranger, "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    DlInfo info;
    info.fileSize = c.size;
    info.xid = 4;
    info.fileVersion = 6;
    info.targetPath = Utf8ToWide(home.file("t"));
    info.tempPath = Utf8ToWide(stranger);
    info.cfgPath = Utf8ToWide(stranger);
    std::unique_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(info));
    ASSERT_TRUE(engine);
    EXPECT_EQ(dynamic_cast<CBigFileDownload*>(engine.get()) != nullptr, c.big);
    EXPECT_EQ(dynamic_cast<CTinyFileDownload*>(engine.get()) != nullptr, !c.big);
    EXPECT_EQ(engine->GetFileId(), 4u);
    EXPECT_EQ(engine->GetFileVersion(), 6u);
    engine->RemoveFiles();  // nothing was made: no failure
    EXPECT_TRUE(testsupport::FileExists(stranger));
  }
}

// The names a download tries when its own is taken: the last extension
// kept, a leading dot no extension, and never longer than a file name may
// be, cut between characters.
TEST(NumberedNameTest, KeepsTheExtensionAndFitsAFileName) {
  const std::string longStem(251, 'a');
  // 84 three-byte characters: 252 bytes.
  std::string wide;
  for (int i = 0; i < 84; ++i) wide += "\xe6\x96\x87";
  const struct {
    std::string name;
    unsigned n;
    std::string expected;
  } cases[] = {
      {"readme.txt", 1, "readme (1).txt"},
      {"readme.txt", 12, "readme (12).txt"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"README", 2, "README (2)"},
      {".profile", 1, ".profile (1)"},
      {".config.json", 1, ".config (1).json"},
      {"ends.", 1, "ends. (1)"},
      {longStem + ".txt", 1, std::string(247, 'a') + " (1).txt"},
      {wide, 1, wide.substr(0, 249) + " (1)"},
      {"x." + std::string(260, 'e'), 3, ("x." + std::string(260, 'e')).substr(0, 251) + " (3)"},
  };
  for (const auto& c : cases) {
    const std::string got = NumberedName(c.name, c.n);
    EXPECT_EQ(got, c.expected) << c.name.substr(0, 40);
    EXPECT_LE(got.size(), 255u);
  }
}

// A body's check is the same whatever part of it a worker digested before
// handing it on (nothing, some pieces, all of it), and a changed byte fails
// wherever it lies, in the digested part or the rest.
TEST(BlockCheckTest, APartlyDigestedBodyChecksLikeAWholeOne) {
  std::string body(1000003, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 3);
  BodyDigest whole;
  DigestSome(body, whole, body.size());
  SHA1FinalText(&whole.ctx);
  auto block = std::make_shared<final_block>();
  block->index = 3;
  block->strong = whole.ctx.text;
  ASSERT_EQ(block->strong.size(), 40u);

  for (size_t taken : {size_t{0}, size_t{1}, size_t{64}, size_t{262144}, body.size() - 1, body.size()}) {
    BodyDigest part;
    // In pieces, as a waiting worker takes them.
    while (part.taken < taken) DigestSome(body, part, std::min<size_t>(100000, taken - part.taken));
    EXPECT_EQ(CheckBody("test", block, body, part), Err_None) << taken;
    for (size_t at : {size_t{10}, body.size() - 10}) {
      std::string changed = body;
      changed[at] ^= 1;
      BodyDigest changedPart;
      while (changedPart.taken < taken)
        DigestSome(changed, changedPart, std::min<size_t>(100000, taken - changedPart.taken));
      EXPECT_EQ(CheckBody("test", block, changed, changedPart), Err_DATA_BAD_INOPERABLE) << taken << " " << at;
    }
  }
  BodyDigest beyond;
  beyond.taken = body.size() + 1;  // never more than the body
  EXPECT_EQ(CheckBody("test", block, body, beyond), Err_DATA_BAD_INOPERABLE);
}

}  // namespace
