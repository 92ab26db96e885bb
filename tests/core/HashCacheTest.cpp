// The hash cache over a real hash.db, the upload helper's resumable whole-file
// SHA-1 on top of it, and the factory's choice of engine. No server needed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "operations/FileHelper.h"
#include "transfer/HashCache.h"
#include "transfer/UpFileFactory.h"
#include "transfer/upload/BigFileUpload.h"
#include "transfer/upload/HugeFileUpload.h"
#include "transfer/upload/TinyFileUpload.h"
#include "transfer/upload/UpFileHlp.h"

namespace {

using namespace VRFILE_UPDOWN;

file_hash_info_ptr Record(const std::wstring& path, const std::string& obj, uint64_t done = 0) {
  auto r = std::make_shared<file_hash_info>();
  r->local_path = path;
  r->size = 1000;
  r->mtime = 77;
  r->sha1_obj = obj;
  r->complete_size = done;
  return r;
}

class HashCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { cache().unload(); }
  void TearDown() override { cache().unload(); }
  static hash_cache& cache() { return hash_cache::GetInstance(); }
  std::string Db() const { return home.file("hash.db"); }
  // Drops the memory and loads the file again: what a restart sees.
  void Reload() {
    cache().unload();
    ASSERT_TRUE(cache().load(Db()));
  }
  testsupport::TempHome home;
};

TEST_F(HashCacheTest, RowsSurviveAReloadExactly) {
  ASSERT_TRUE(cache().load(Db()));
  const std::string withZeros("ab\0\0cd\0", 7);
  cache().insert(Record(L"/data/a.bin", withZeros, 5));
  cache().insert(Record(L"/data/A.bin", "upper"));          // another spelling: another entry
  cache().insert(Record(L"/data/it's.bin", "quote"));       // a quote in the path
  cache().insert(Record(L"/data/a.bin", "second insert"));  // the first stays
  ASSERT_TRUE(cache().find(L"/data/a.bin"));
  EXPECT_EQ(cache().find(L"/data/a.bin")->sha1_obj, withZeros);

  auto done = Record(L"/data/a.bin", withZeros + "more", 900);
  done->sha1 = "0123";
  done->size = 5;  // size and mtime of a row never change through update
  cache().update(done);
  Reload();
  auto a = cache().find(L"/data/a.bin");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->sha1_obj, withZeros + "more");
  EXPECT_EQ(a->sha1, "0123");
  EXPECT_EQ(a->complete_size, 900u);
  EXPECT_EQ(a->size, 1000u);
  EXPECT_EQ(a->mtime, 77u);
  ASSERT_TRUE(cache().find(L"/data/A.bin"));
  EXPECT_EQ(cache().find(L"/data/A.bin")->sha1_obj, "upper");

  // Removing the quoted path removes exactly that row (the path is bound,
  // never placed into the SQL text).
  cache().remove(L"/data/it's.bin");
  cache().remove(L"/data/x' OR '1'='1");
  EXPECT_FALSE(cache().find(L"/data/it's.bin"));
  Reload();
  EXPECT_FALSE(cache().find(L"/data/it's.bin"));
  EXPECT_TRUE(cache().find(L"/data/a.bin"));
  EXPECT_TRUE(cache().find(L"/data/A.bin"));

  // Update of a path the map does not hold changes only the row.
  cache().unload();
  cache().update(Record(L"/data/A.bin", "row only"));  // no database: nothing happens
  ASSERT_TRUE(cache().load(Db()));
  ASSERT_TRUE(cache().find(L"/data/A.bin"));
  EXPECT_EQ(cache().find(L"/data/A.bin")->sha1_obj, "upper");
}

TEST_F(HashCacheTest, WithoutADatabaseTheMapAloneWorks) {
  EXPECT_FALSE(cache().has_database());
  cache().insert(Record(L"/x", "state"));
  ASSERT_TRUE(cache().find(L"/x"));
  EXPECT_EQ(cache().find(L"/x")->sha1_obj, "state");
  cache().update(Record(L"/x", "newer"));
  ASSERT_TRUE(cache().find(L"/x"));
  EXPECT_EQ(cache().find(L"/x")->sha1_obj, "newer");
  cache().remove(L"/x");
  EXPECT_FALSE(cache().find(L"/x"));

  // A file that is no database, and a folder that cannot hold one, leave
  // the cache without a database and do not crash.
  testsupport::WriteAll(Db(), std::string(4096, 'x'));
  EXPECT_FALSE(cache().load(Db()));
  EXPECT_FALSE(cache().has_database());
  EXPECT_FALSE(cache().load(home.file("missing/folder/hash.db")));
  cache().insert(Record(L"/y", "s"));
  EXPECT_TRUE(cache().find(L"/y"));
}

// A large file's hashing is cancelled at 60 %, resumed from hash.db after a
// reload, and not read at all a third time.
TEST_F(HashCacheTest, HashingResumesFromTheSavedState) {
  ASSERT_TRUE(cache().load(Db()));
  const uint64_t size = kHashCacheThreshold + 4 * 655360 + 123;
  const std::string path = home.file("large.bin");
  {
    std::string pattern = testsupport::Bytes(1 << 20, 21);
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    for (uint64_t at = 0; at < size; at += pattern.size())
      ASSERT_GT(::pwrite(fd, pattern.data(), std::min<uint64_t>(pattern.size(), size - at), static_cast<off_t>(at)), 0);
    ::close(fd);
  }
  // The expected digest, by the library's parallel whole-file helper.
  std::string whole;
  ASSERT_EQ(FileHelper::GetFileSha1(Utf8ToWide(path), whole), 0);
  for (auto& ch : whole) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

  UpInfo info;
  info.localPath = Utf8ToWide(path);
  std::vector<double> firsts;
  auto run = [&](bool cancelAt60) {
    CUpFileHlp hlp;
    bool first = true;
    uint64_t stopAt = size * 6 / 10;
    uint64_t reached = 0;
    hlp.Attach([&] { return cancelAt60 && reached >= stopAt; },
               [&](ProgressType t, double, double done, double) {
                 EXPECT_EQ(t, PT_HASH);
                 if (first) firsts.push_back(done);
                 first = false;
                 reached = static_cast<uint64_t>(done);
                 return false;
               },
               &info);
    ErrorNo code = hlp.CalFileSha1();
    return std::make_pair(code, hlp.HashedBytes());
  };

  auto [code1, at1] = run(true);
  EXPECT_EQ(code1, Err_UserCancel);
  EXPECT_TRUE(info.sha1.empty());
  EXPECT_GE(at1, size * 6 / 10);
  EXPECT_LT(at1, size * 7 / 10);
  Reload();
  auto saved = cache().find(info.localPath);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->complete_size, at1);
  EXPECT_EQ(saved->sha1_obj.size(), 136u);

  auto [code2, at2] = run(false);
  ASSERT_EQ(code2, Err_None);
  EXPECT_EQ(firsts.back(), static_cast<double>(at1)) << "resumed at the saved position, reported first";
  EXPECT_EQ(at2, size);
  EXPECT_EQ(info.sha1, whole);

  Reload();
  info.sha1.clear();
  // Finished and unchanged: taken from the cache, the file is not read.
  firsts.clear();
  auto [code3, at3] = run(false);
  EXPECT_EQ(code3, Err_None);
  EXPECT_EQ(at3, size);
  ASSERT_EQ(firsts.size(), 1u);
  EXPECT_EQ(firsts[0], static_cast<double>(size));
  EXPECT_EQ(info.sha1, whole);

  // A new modification time discards the saved state.
  struct timeval times[2] = {{2000, 0}, {2000, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
  info.sha1.clear();
  firsts.clear();
  auto [code4, at4] = run(false);
  EXPECT_EQ(code4, Err_None);
  EXPECT_EQ(at4, size);
  EXPECT_NE(firsts.front(), static_cast<double>(at1));
  EXPECT_EQ(info.sha1, whole);
}

TEST_F(HashCacheTest, SmallFilesStayOutOfTheCache) {
  ASSERT_TRUE(cache().load(Db()));
  const std::string path = home.file("exact.bin");
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kHashCacheThreshold)), 0);
  ::close(fd);
  UpInfo info;
  info.localPath = Utf8ToWide(path);
  CUpFileHlp hlp;
  hlp.Attach(nullptr, nullptr, &info);
  ASSERT_EQ(hlp.CalFileSha1(), Err_None);
  EXPECT_FALSE(cache().find(info.localPath)) << "exactly 120 MiB is not cached";
  fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kHashCacheThreshold + 1)), 0);
  ::close(fd);
  CUpFileHlp again;
  again.Attach(nullptr, nullptr, &info);
  ASSERT_EQ(again.CalFileSha1(), Err_None);
  ASSERT_TRUE(cache().find(info.localPath)) << "one byte more is";
  EXPECT_EQ(cache().find(info.localPath)->sha1, info.sha1);

  // An empty file gets the digest of no bytes without being opened.
  UpInfo none;
  none.localPath = Utf8ToWide(home.file("empty.bin"));
  testsupport::WriteAll(home.file("empty.bin"), "");
  CUpFileHlp empty;
  empty.Attach(nullptr, nullptr, &none);
  EXPECT_EQ(empty.CalFileSha1(), Err_None);
  EXPECT_EQ(none.sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(UpFileFactory, ChoosesTheEngineBySize) {
  testsupport::TempHome home;
  struct Case {
    uint64_t size;
    int kind;  // 0 tiny, 1 big, 2 huge
  } cases[] = {{0, 0}, {4194304, 0}, {4194305, 1}, {1073741823, 1}, {1073741824, 2}, {(1ull << 32) + 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = home.file("sparse.bin");
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
    ::close(fd);
    UpInfo info;
    info.localPath = Utf8ToWide(path);
    info.fileName = L"name";
    std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(info));
    ASSERT_TRUE(engine);
    const bool huge = dynamic_cast<CHugeFileUpload*>(engine.get()) != nullptr;
    const bool big = !huge && dynamic_cast<CBigFileUpload*>(engine.get()) != nullptr;
    const bool tiny = dynamic_cast<CTinyFileUpload*>(engine.get()) != nullptr;
    EXPECT_EQ(tiny, c.kind == 0);
    EXPECT_EQ(big, c.kind == 1);
    EXPECT_EQ(huge, c.kind == 2);
  }
  UpInfo missing;
  missing.localPath = Utf8ToWide(home.file("no-such-file"));
  std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(missing));
  EXPECT_TRUE(dynamic_cast<CTinyFileUpload*>(engine.get()));
  EXPECT_EQ(engine->perform(), Err_File_Not_Exist);
}

}  // namespace
