// The block merger on real files: blocks land in their 4 MiB slots of a merge
// file left by an earlier run, rewrites do not grow it, and the failures
// (missing or folder source, a decryption without a key) write nothing.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "transfer/legacy/BlockMerger.h"

namespace {

constexpr size_t kMiB4 = 4194304;

std::string ReadAll(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

TEST(BlockMerger, BlocksLandInTheirSlots) {
  testsupport::TempHome home;
  const std::string dest = home.file("merge.tmp");
  // An interrupted run left blocks 0, 1 and half of block 2.
  testsupport::WriteAll(dest, std::string(kMiB4, 'a') + std::string(kMiB4, 'b') + std::string(kMiB4 / 2, 'x'));
  const std::string block2 = home.file("2.blk");
  testsupport::WriteAll(block2, std::string(1000, 'c'));
  const std::string block0 = home.file("0.blk");
  testsupport::WriteAll(block0, std::string(kMiB4, 'a'));
  const std::string empty = home.file("e.blk");
  testsupport::WriteAll(empty, "");

  CBlockMerger merger(Utf8ToWide(home.file("")), 2 * kMiB4 + 1000);
  ASSERT_EQ(merger.write_block(Utf8ToWide(block2), 2, Utf8ToWide(dest), false), 0);
  ASSERT_EQ(merger.write_block(Utf8ToWide(block0), 0, Utf8ToWide(dest), false), 0);
  ASSERT_EQ(merger.write_block(Utf8ToWide(empty), 1, Utf8ToWide(dest), false), 0);
  const std::string got = ReadAll(dest);
  ASSERT_EQ(got.size(), 2 * kMiB4 + kMiB4 / 2);  // the stale tail of block 2 stays until the file is cut
  EXPECT_EQ(got.substr(2 * kMiB4, 1000), std::string(1000, 'c'));
  EXPECT_EQ(got.substr(kMiB4, 8), "bbbbbbbb");
  EXPECT_EQ(got.substr(0, 8), "aaaaaaaa");

  // A fresh merge file is created for the first block written.
  const std::string fresh = home.file("fresh.tmp");
  ASSERT_EQ(merger.write_block(Utf8ToWide(block2), 1, Utf8ToWide(fresh), false), 0);
  EXPECT_EQ(std::filesystem::file_size(fresh), kMiB4 + 1000);
}

TEST(BlockMerger, FailuresWriteNothing) {
  testsupport::TempHome home;
  const std::string dest = home.file("merge.tmp");
  const std::string block = home.file("1.blk");
  testsupport::WriteAll(block, std::string(32, 'z'));
  std::filesystem::create_directories(home.file("dir.blk"));
  CBlockMerger merger(Utf8ToWide(home.file("")), 100);
  struct Case {
    const char* name;
    std::string src;
    bool decrypt;
  };
  const Case cases[] = {
      {"missing source", home.file("none.blk"), false},
      {"folder source", home.file("dir.blk"), false},
      {"decrypt without a key", block, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merger.write_block(Utf8ToWide(c.src), 0, Utf8ToWide(dest), c.decrypt), 10) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dest)) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(block + ".aesdown"));
}

}  // namespace
