// The download progress file and file helper without a server: working file
// names, pre-sizing, the resume checks of the progress file, the bitmap and
// its cursor, the stored item and version; the factory's engine choice; and
// the check of a block body digested in part.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
    info_.tempPath = L"/elsewhere.tmp";
    hlp_.request = &info_;
    hlp_.BuildPaths();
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
    testsupport::WriteAll(target_ + ".vtd.cfg", bytes);
    return bytes;
  }

  testsupport::TempHome home;
  std::string target_;
  DlInfo info_;
  CDownFileHlp hlp_;
};

TEST_F(DownFileHlpTest, PreparesNamedAndPresizedFiles) {
  for (uint64_t size : {uint64_t{0}, kBlockSize, kBlockSize + 1}) {
    SCOPED_TRACE(size);
    Use(size, "made/" + std::to_string(size) + "/t.bin");
    EXPECT_EQ(WideToUtf8(info_.tempPath), target_ + ".vtd");
    EXPECT_EQ(WideToUtf8(info_.cfgPath), target_ + ".vtd.cfg");
    ASSERT_EQ(hlp_.CheckDownloadFile(), Err_None);
    EXPECT_EQ(SizeOf(target_ + ".vtd"), size);
    EXPECT_EQ(SizeOf(target_ + ".vtd.cfg"), 0u) << "header and bitmap arrive with the first block";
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
    testsupport::WriteAll(target_ + ".vtd.cfg", c.cfg);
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
  testsupport::WriteAll(target_ + ".vtd", data);
  {
    CDownFileHlp again;
    again.request = &info_;
    ASSERT_EQ(again.CheckDownloadFile(), Err_None);
    EXPECT_TRUE(again.IsBlockDone(2));
    EXPECT_TRUE(testsupport::ReadAll(target_ + ".vtd") == data) << "a resume keeps the stored bytes";
  }
  // A broken progress file starts afresh: data truncated, nothing stored.
  testsupport::WriteAll(target_ + ".vtd.cfg", "");
  CDownFileHlp afresh;
  afresh.request = &info_;
  ASSERT_EQ(afresh.CheckDownloadFile(), Err_None);
  EXPECT_FALSE(afresh.IsBlockDone(0));
  EXPECT_EQ(testsupport::ReadAll(target_ + ".vtd"), std::string(size, '\0'));

  // A data file of one block is never resumed.
  Use(kBlockSize, "one.bin");
  testsupport::WriteAll(target_ + ".vtd", std::string(kBlockSize, 'x'));
  DownloadCfgHeader h{};
  std::memcpy(h.tag, "corvanta", 9);
  h.blockCount = 1;
  testsupport::WriteAll(target_ + ".vtd.cfg", std::string(reinterpret_cast<char*>(&h), sizeof h) + "\x01");
  ASSERT_EQ(hlp_.CheckDownloadFile(), Err_None);
  EXPECT_FALSE(hlp_.IsBlockDone(0));
  EXPECT_EQ(testsupport::ReadAll(target_ + ".vtd"), std::string(kBlockSize, '\0'));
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
