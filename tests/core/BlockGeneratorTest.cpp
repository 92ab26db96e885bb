// The legacy block generator on real files: whole-file SHA-1 and block files
// around the 4 MiB edges, encrypted blocks (also put back by the merger into
// the original bytes), an encryption failure that leaves nothing behind, and
// hashing of a file above 120 MiB resumed after a cancel.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlockCryptoVectors.h"
#include "SampleKeyRecord.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "transfer/HashCache.h"
#include "transfer/legacy/BlockGenerator.h"
#include "transfer/legacy/BlockMerger.h"

namespace {

namespace v = blockcrypto_vectors;
using testsupport::Sha1Hex;
constexpr size_t kMiB4 = 4194304;

using coretest::SampleRecord;

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

struct Fixture {
  testsupport::TempHome home;
  std::string work = home.file("work");
  std::string Source(const std::string& bytes) {
    const std::string path = home.file("source.bin");
    testsupport::WriteAll(path, bytes);
    return path;
  }
};

// Hashing and plain block files at the edges of the 4 MiB block.
TEST(BlockGenerator, HashesAndCutsAroundTheBlockEdge) {
  struct Case {
    size_t size;
    uint64_t blocks;
    bool sourceIsBlock0;
  } cases[] = {{0, 0, true}, {1, 1, true}, {kMiB4, 1, true}, {kMiB4 + 1, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Fixture f;
    const std::string data = testsupport::Bytes(c.size, 7);
    const std::string src = f.Source(data);
    CBlockGenerator gen(Utf8ToWide(f.work));
    gen.SetSourcePath(Utf8ToWide(src));
    ASSERT_EQ(gen.calc_blocks(false), Err_None);
    EXPECT_EQ(gen.get_file_sha1(), Sha1Hex(data));
    EXPECT_EQ(gen.get_block_count(), c.blocks);
    const auto entries = gen.get_blocks();
    if (c.size == 0) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].sha1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
      EXPECT_EQ(entries[0].md5, "D41D8CD98F00B204E9800998ECF8427E");
    } else {
      EXPECT_TRUE(entries.empty());
    }
    std::wstring path;
    uint64_t size = 99;
    ASSERT_EQ(gen.generate_block(path, 0, size, false), Err_None);
    EXPECT_EQ(path == Utf8ToWide(src), c.sourceIsBlock0);
    EXPECT_EQ(size, std::min(c.size, kMiB4));
    EXPECT_EQ(testsupport::ReadAll(WideToUtf8(path)), data.substr(0, kMiB4));
    if (c.blocks == 2) {
      ASSERT_EQ(gen.generate_block(path, 1, size, false), Err_None);
      EXPECT_EQ(size, 1u);
      EXPECT_EQ(testsupport::ReadAll(WideToUtf8(path)), data.substr(kMiB4));
      EXPECT_EQ(gen.generate_block(path, 2, size, false), Err_ParamError);
    }
    // reset removes the cut files, never the source.
    EXPECT_EQ(gen.reset(), Err_None);
    EXPECT_EQ(FilesIn(f.work), 0u);
    EXPECT_TRUE(testsupport::FileExists(src));
  }
}

// Encrypted block files: sizes, reuse, the plain cut files gone, and the
// merger puts the blocks of a 9 MiB file back into the original bytes.
TEST(BlockGenerator, EncryptedBlocksMergeBackByteIdentical) {
  Fixture f;
  const size_t total = 9 * 1048576;
  const std::string data = testsupport::Bytes(total, 23);
  const std::string src = f.Source(data);
  CBlockGenerator gen(Utf8ToWide(f.work));
  gen.SetSourcePath(Utf8ToWide(src));
  gen.SetKeyInfo(SampleRecord());
  ASSERT_EQ(gen.calc_blocks(false), Err_None);
  ASSERT_EQ(gen.get_block_count(), 3u);

  const std::string merged = f.home.file("merged.tmp");
  CBlockMerger merger(Utf8ToWide(f.home.file("")), total);
  merger.SetKeyInfo(SampleRecord());
  const uint64_t expected[] = {kMiB4 + 16, kMiB4 + 16, (total - 2 * kMiB4) / 16 * 16 + 16};
  std::vector<std::wstring> paths;
  for (int i = 2; i >= 0; --i) {  // out of order on purpose
    std::wstring path;
    uint64_t size = 0;
    ASSERT_EQ(gen.generate_block(path, i, size, true), Err_None);
    EXPECT_EQ(size, expected[i]);
    EXPECT_EQ(path.substr(path.size() - 6), L".aesup");
    ASSERT_EQ(merger.write_block(path, i, Utf8ToWide(merged), true), Err_None);
    paths.push_back(path);
  }
  EXPECT_EQ(FilesIn(f.work), 3u);  // only the encrypted files stay
  ASSERT_EQ(testsupport::ReadAll(merged), data);

  // Asked again, a block comes from its file without a new cut.
  std::wstring again;
  uint64_t size = 0;
  ASSERT_EQ(gen.generate_block(again, 0, size, true), Err_None);
  EXPECT_EQ(again, paths.back());
  EXPECT_EQ(FilesIn(f.work), 3u);
}

// A block that cannot be encrypted is an error (not a success with a stale
// path) and leaves no file behind; the source stays.
TEST(BlockGenerator, EncryptionFailureIsReported) {
  struct Case {
    const char* name;
    size_t size;
    VAesFileVR3::UsrEncryptKeyInfo_t key;
  };
  VAesFileVR3::UsrEncryptKeyInfo_t wrong = SampleRecord();
  wrong.TIME += 1;  // another stub: the key text no longer decrypts
  std::vector<Case> cases = {
      {"no key, cut block", kMiB4 + 5, {}}, {"no key, source block", 1000, {}}, {"wrong record", 1000, wrong}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string src = f.Source(testsupport::Bytes(c.size, 3));
    CBlockGenerator gen(Utf8ToWide(f.work));
    gen.SetSourcePath(Utf8ToWide(src));
    gen.SetKeyInfo(c.key);
    ASSERT_EQ(gen.calc_blocks(false), Err_None);
    std::wstring path = L"unchanged";
    uint64_t size = 7;
    EXPECT_EQ(gen.generate_block(path, 0, size, true), Err_Crypt_Failed);
    EXPECT_EQ(path, L"unchanged");
    EXPECT_EQ(FilesIn(f.work), 0u);
    EXPECT_TRUE(testsupport::FileExists(src));
    // With the right record the same generator then encrypts.
    gen.SetKeyInfo(SampleRecord());
    EXPECT_EQ(gen.generate_block(path, 0, size, true), Err_None);
  }
}

// A file above 120 MiB: a cancelled hashing keeps its position in the hash
// cache, and the next run reports that position first and ends with the
// right SHA-1.
TEST(BlockGenerator, CancelledHashingOfALargeFileResumes) {
  Fixture f;
  const uint64_t size = 121ull * 1048576 + 12345;  // by mapping, above the cache limit
  const std::string src = f.home.file("large.bin");
  {
    const std::string head = testsupport::Bytes(1 << 20, 5);
    int fd = ::open(src.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  const std::string whole = testsupport::ReadAll(src);
  ASSERT_EQ(whole.size(), size);
  hash_cache::GetInstance().remove(Utf8ToWide(src));

  double stoppedAt = 0;
  {
    CBlockGenerator gen(Utf8ToWide(f.work));
    gen.SetSourcePath(Utf8ToWide(src));
    int reports = 0;
    gen.set_progress_callback([&](VRFILE_UPDOWN::ProgressType, double, double done, double) {
      stoppedAt = done;
      ++reports;
      return false;
    });
    gen.set_cancle_checker([&] { return reports >= 40; });
    ASSERT_EQ(gen.calc_blocks(false), Err_UserCancel);
    EXPECT_EQ(stoppedAt, 40.0 * 262144);
  }
  CBlockGenerator gen(Utf8ToWide(f.work));
  gen.SetSourcePath(Utf8ToWide(src));
  std::vector<double> seen;
  gen.set_progress_callback([&](VRFILE_UPDOWN::ProgressType type, double total, double done, double) {
    EXPECT_EQ(type, VRFILE_UPDOWN::PT_HASH);
    EXPECT_EQ(total, static_cast<double>(size));
    seen.push_back(done);
    return false;
  });
  ASSERT_EQ(gen.calc_blocks(false), Err_None);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), stoppedAt);
  EXPECT_EQ(seen.back(), static_cast<double>(size));
  EXPECT_EQ(gen.get_file_sha1(), Sha1Hex(whole));

  // Finished and cached: a third run takes the SHA-1 without hashing.
  CBlockGenerator third(Utf8ToWide(f.work));
  third.SetSourcePath(Utf8ToWide(src));
  int hashed = 0;
  third.set_progress_callback([&](VRFILE_UPDOWN::ProgressType, double, double, double) {
    ++hashed;
    return false;
  });
  ASSERT_EQ(third.calc_blocks(false), Err_None);
  EXPECT_EQ(third.get_file_sha1(), Sha1Hex(whole));
  EXPECT_EQ(hashed, 1);  // the restored position only
  hash_cache::GetInstance().remove(Utf8ToWide(src));
}

}  // namespace
