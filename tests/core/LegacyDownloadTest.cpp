// The older download engines against the stand-in file service over real
// HTTP: the block engine (prepare, diff, block GETs, merge file, block cache)
// plain and encrypted, and the sequential downloader (block POSTs whose
// answers carry a header before the payload). Sizes 0, 1, 4 MiB + 1 and
// 40 MiB arrive byte for byte; interrupted runs resume with only the missing
// blocks (the service's counters show what was fetched) after checking what
// they kept; answers that are no good block, or that leave blocks out, fail.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "FileServiceProcess.h"
#include "LogTools.h"
#include "StandInFixture.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "session/TransferKeyFetch.h"
#include "transfer/legacy/CairnDownloader.h"
#include "transfer/legacy/VRFileDownload.h"

namespace {

namespace fs = std::filesystem;
using VRFILE_UPDOWN::CVRFileDownload;
using VRFILE_UPDOWN::ProgressType;
constexpr uint64_t kBlock = 4194304;

class LegacyDownload : public coretest::StandInFixture {
 protected:
  // The core library's log goes into the test's home, to be read back.
  void SetUp() override {
    LogTools::ResetForTests();
    LogTools::InitLog(L"core.log", L"", COMMON_LOG);
  }
  void TearDown() override {
    GLobalData::GetInstance().SetEnableDebugLog(false);
    LogTools::ResetForTests();
  }
  std::string CoreLog() const { return testsupport::ReadAll(home.file("LogWrenkit/core.log")); }

  void Start(int crypto) {
    StandInFixture::Start(crypto);
    GLobalData& g = GLobalData::GetInstance();
    g.SetBreakTry(false);
    g.SetCacheDir(Utf8ToWide(home.file("cache/")));
    fs::create_directories(home.file("seq"));  // the sequential downloader's output folder
  }

  // The answers of `path` become HTTP 200 with `body` (`times` of them).
  void Force(const std::string& path, const std::string& body, int times = 1) {
    ASSERT_TRUE(fs_->ForceStatusBody(path, 200, body, times));
  }

  // The block engine for `item`, downloading into `target` through `temp`.
  CVRFileDownload Engine(const Json::Value& item, uint64_t size, const std::string& target) {
    CVRFileDownload engine(token_, "", item["xid"].asUInt64(), item["file_version"].asInt64(), size, Utf8ToWide(target),
                           Utf8ToWide(temp()));
    engine.Encrypt(encrypt_);
    return engine;
  }
  std::string temp() const { return home.file("tmp/"); }
  std::string MergeFile(const CVRFileDownload& e) const {
    return temp() + WideToUtf8(e.getTempMergeFileName()) + ".aesdown";
  }
  // Files below the temporary folder other than merge files: block cache
  // files and unfinished block fetches.
  size_t CacheFiles() const {
    size_t n = 0;
    if (fs::exists(temp()))
      for (const auto& f : fs::recursive_directory_iterator(temp()))
        if (f.is_regular_file() && f.path().extension() != ".aesdown") ++n;
    return n;
  }
  std::vector<int64_t> BlockGets(size_t blocks) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < blocks; ++i) out.push_back(fs_->Counter("/block/download#" + std::to_string(i)));
    return out;
  }

  CairnDownloader Sequential(const Json::Value& item, uint64_t size, const std::string& name) {
    CairnDownloader d;
    d.m_xid = item["xid"].asUInt64();
    d.m_fileVer = item["file_version"].asUInt64();
    d.m_fileSize = size;
    d.SetFileName(Utf8ToWide(name));
    d.SetToken(token_);
    d.SetBlockUrl(fs_->base_url() + "/block/legacy/download");
    return d;
  }
  std::vector<std::string> CachedBlockFiles() const {
    std::vector<std::string> out;
    if (fs::exists(home.file("cache")))
      for (const auto& f : fs::directory_iterator(home.file("cache"))) out.push_back(f.path().string());
    return out;
  }
};

class LegacyBlockEngine : public LegacyDownload, public ::testing::WithParamInterface<int> {};

// Every size class arrives byte for byte; the completed-size offset rides on
// every report and the last one shows the whole file; neither the merge file
// nor a block cache file stays behind.
TEST_P(LegacyBlockEngine, EverySizeArrivesWhole) {
  Start(GetParam());
  const std::vector<uint64_t> sizes{0, 1, kBlock + 1, 10 * kBlock};
  for (size_t k = 0; k < sizes.size(); ++k) {
    SCOPED_TRACE("size " + std::to_string(sizes[k]));
    const std::string data = testsupport::Bytes(sizes[k], static_cast<uint32_t>(40 + k));
    const Json::Value item = Import("v" + std::to_string(k) + ".bin", data);
    const std::string target = home.file("out/sub/v" + std::to_string(k) + ".bin");
    CVRFileDownload engine = Engine(item, sizes[k], target);
    const double offset = 1000;
    engine.setCompletedSize(1000);
    std::vector<double> done;
    engine.setProgressDelegate([&](ProgressType type, double total, double now, double) {
      EXPECT_EQ(type, VRFILE_UPDOWN::PT_DOWNLOAD);
      EXPECT_EQ(total, static_cast<double>(sizes[k]));
      done.push_back(now);
      return false;
    });
    engine.setCancelDelegate([] { return false; });
    ASSERT_EQ(engine.perform(), Err_None);
    EXPECT_TRUE(testsupport::ReadAll(target) == data);
    EXPECT_EQ(fs::file_size(target), sizes[k]);
    EXPECT_FALSE(fs::exists(MergeFile(engine)));
    EXPECT_EQ(CacheFiles(), 0u);
    EXPECT_EQ(engine.GetFileVersion(), item["file_version"].asInt64());
    if (sizes[k] > 0) {
      ASSERT_FALSE(done.empty());
      for (double d : done) EXPECT_LE(d, sizes[k] + offset);
      EXPECT_EQ(done.back(), sizes[k] + offset);
    }
  }
}

// A cancelled run keeps its merge file; the next run checks the blocks it
// holds (plain, or encrypted again to compare with the server's digest of the
// encrypted block) and fetches only the others.
TEST_P(LegacyBlockEngine, CancelledRunResumesWithOnlyTheMissingBlocks) {
  Start(GetParam());
  const uint64_t size = 6 * kBlock + 77;
  const std::string data = testsupport::Bytes(size, 9);
  const Json::Value item = Import("r.bin", data);
  const std::string target = home.file("r.bin");
  CVRFileDownload first = Engine(item, size, target);
  const std::string merge = MergeFile(first);
  first.setCancelDelegate([&] { return fs::exists(merge) && fs::file_size(merge) >= 3 * kBlock; });
  ASSERT_EQ(first.perform(), Err_UserCancel);
  EXPECT_FALSE(fs::exists(target));
  ASSERT_EQ(fs::file_size(merge), 3 * kBlock);
  EXPECT_EQ(CacheFiles(), 0u);
  const std::vector<int64_t> before = BlockGets(7);
  EXPECT_EQ(before[4], 0);

  CVRFileDownload second = Engine(item, size, target);
  second.setCancelDelegate([] { return false; });
  ASSERT_EQ(second.perform(), Err_None);
  EXPECT_TRUE(testsupport::ReadAll(target) == data);
  const std::vector<int64_t> after = BlockGets(7);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]) << "block " << i << " was fetched again";
  for (size_t i = 4; i < 7; ++i) EXPECT_EQ(after[i], 1) << "block " << i;
  EXPECT_FALSE(fs::exists(merge));
}

// A merge file whose second block no longer holds the server's bytes (and
// which runs past the file's end) is kept only up to that block.
TEST_P(LegacyBlockEngine, ResumedBlocksAreChecked) {
  Start(GetParam());
  const uint64_t size = 3 * kBlock + 5;
  const std::string data = testsupport::Bytes(size, 11);
  const Json::Value item = Import("c.bin", data);
  const std::string target = home.file("c.bin");
  CVRFileDownload engine = Engine(item, size, target);
  std::string left = data.substr(0, 3 * kBlock) + std::string(kBlock + 100, 'x');
  left[kBlock + 12345] ^= 0x20;
  fs::create_directories(temp());
  testsupport::WriteAll(MergeFile(engine), left);
  engine.setCancelDelegate([] { return false; });
  ASSERT_EQ(engine.perform(), Err_None);
  EXPECT_TRUE(testsupport::ReadAll(target) == data);
  EXPECT_EQ(BlockGets(4), (std::vector<int64_t>{0, 1, 1, 1}));
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, LegacyBlockEngine, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param ? "Encrypted" : "Plain"; });

// Answers that must not end as a target: a block that is not the block
// (9000, not fetched again), a diff that leaves blocks out (803), a transfer
// that fails five times (its own code after five tries), a block count that
// does not fit the size (810). Each leaves no target.
TEST_F(LegacyDownload, BadAnswersLeaveNoTarget) {
  Start(0);
  const uint64_t size = 3 * kBlock;
  const Json::Value item = Import("b.bin", testsupport::Bytes(size, 3));
  const std::string xid = item["xid"].asString(), ver = item["file_version"].asString();
  const std::string emptyBundle =
      "{\"code\":0,\"data\":{\"xid\":" + xid + ",\"file_version\":" + ver + ",\"block_max\":2,\"bundle\":[]}}";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ErrorNo want;
    uint64_t size;
  };
  const std::vector<Case> cases{
      {"corrupted block", [&] { Force("/block/download#1", "not the block", 5); }, Err_DATA_BAD_INOPERABLE, size},
      {"diff leaves blocks out",
       [&] {
         Force("/v3/cairn/file/download/prepare", emptyBundle);
         Force("/v2/cairn/file/download/diff",
               "{\"code\":0,\"data\":{\"xid\":" + xid + ",\"file_version\":" + ver + ",\"bundle\":[]}}");
       },
       Err_Block_Missing, size},
      {"five failed transfers", [&] { ASSERT_TRUE(fs_->ForceStatus("/block/download#1", 503, 5)); },
       Err_Curl_ReturnDataErr, size},
      {"count does not fit the size", [] {}, Err_Down_BlockCount, size + kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs_->ResetHooks());
    fs::remove_all(temp());
    c.arrange();
    const std::string target = home.file("b.bin");
    CVRFileDownload engine = Engine(item, c.size, target);
    engine.setCancelDelegate([] { return false; });
    EXPECT_EQ(engine.perform(), c.want);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(CacheFiles(), 0u);
    if (c.want == Err_DATA_BAD_INOPERABLE) {
      EXPECT_EQ(fs_->Counter("/block/download#1"), 1);  // not tried again
    }
    if (c.want == Err_Curl_ReturnDataErr) {
      EXPECT_EQ(fs_->Counter("/block/download#1"), 5);
    }
  }
}

// A block SHA-1 from the server names a cache file only when it is 40
// hexadecimal digits: a crafted one never becomes a path, in either engine.
TEST_F(LegacyDownload, ServerSha1MustBeHexBeforeItNamesAFile) {
  Start(0);
  const Json::Value item = Import("h.bin", testsupport::Bytes(100, 5));
  const std::string xid = item["xid"].asString(), ver = item["file_version"].asString();
  const std::string bad = "../../../escaped012345678901234567890123";
  ASSERT_EQ(bad.size(), 40u);
  Force("/v3/cairn/file/download/prepare",
        "{\"code\":0,\"data\":{\"xid\":" + xid + ",\"file_version\":" + ver +
            ",\"block_max\":0,\"bundle\":[{\"i\":0,\"t\":\"/block/download/00\",\"s\":\"" + bad + "\"}]}}");
  CVRFileDownload engine = Engine(item, 100, home.file("h.bin"));
  engine.setCancelDelegate([] { return false; });
  EXPECT_EQ(engine.perform(), Err_Parse_ServerResultError);

  Force("/v2/cairn/file/download/prepare", "{\"code\":0,\"data\":{\"xid\":" + xid + ",\"file_version\":" + ver +
                                               ",\"block_max\":0,\"stub\":[{\"i\":0,\"t\":\"x\",\"s\":\"" + bad +
                                               "\"}]}}");
  CairnDownloader d = Sequential(item, 100, "h2.bin");
  d.setCancelDelegate([] { return false; });
  EXPECT_EQ(d.StartDownload(Utf8ToWide(home.file("seq"))), Err_Parse_ServerResultError);
  EXPECT_EQ(fs_->Counter("/block/legacy/download"), 0);
  for (const auto& f : fs::recursive_directory_iterator(home.path()))
    EXPECT_EQ(f.path().string().find("escaped"), std::string::npos) << f.path();
}

// The sequential downloader: every size class byte for byte, one block file
// per block left in the cache folder.
TEST_F(LegacyDownload, SequentialEverySizeArrivesWhole) {
  Start(0);
  const std::vector<uint64_t> sizes{0, 1, kBlock + 1, 10 * kBlock};
  size_t blockFiles = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    SCOPED_TRACE("size " + std::to_string(sizes[k]));
    const std::string data = testsupport::Bytes(sizes[k], static_cast<uint32_t>(60 + k));
    const Json::Value item = Import("s" + std::to_string(k) + ".bin", data);
    CairnDownloader d = Sequential(item, sizes[k], "S" + std::to_string(k) + ".Bin");
    double last = 0;
    d.setProgressDelegate([&](ProgressType, double total, double now, double) {
      EXPECT_EQ(total, static_cast<double>(sizes[k]));
      EXPECT_LE(now, total);
      last = now;
      return false;
    });
    d.setCancelDelegate([] { return false; });
    ASSERT_EQ(d.StartDownload(Utf8ToWide(home.file("seq"))), Err_None);
    // The name keeps its case.
    EXPECT_EQ(WideToUtf8(d.GetOutFilePath()), home.file("seq/S" + std::to_string(k) + ".Bin"));
    EXPECT_TRUE(testsupport::ReadAll(WideToUtf8(d.GetOutFilePath())) == data);
    if (sizes[k] > 0) {
      EXPECT_EQ(last, static_cast<double>(sizes[k]));
    }
    blockFiles += (sizes[k] + kBlock - 1) / kBlock;
    EXPECT_EQ(CachedBlockFiles().size(), blockFiles);
  }
  for (const auto& f : fs::directory_iterator(home.file("seq"))) EXPECT_NE(f.path().extension(), ".dtmp") << f.path();
}

// A cancelled run keeps the blocks it fetched; the next run fetches only the
// missing ones, and a kept block file whose payload no longer checks out is
// deleted and fetched again.
TEST_F(LegacyDownload, SequentialResumesFromCheckedBlockFiles) {
  Start(0);
  const uint64_t size = 5 * kBlock + 3;
  const std::string data = testsupport::Bytes(size, 21);
  const Json::Value item = Import("q.bin", data);
  CairnDownloader first = Sequential(item, size, "q.bin");
  // Stop once the fourth block's bytes are arriving.
  double now = 0;
  first.setProgressDelegate([&](ProgressType, double, double done, double) {
    now = done;
    return false;
  });
  first.setCancelDelegate([&] { return now > 3.0 * kBlock; });
  ASSERT_EQ(first.StartDownload(Utf8ToWide(home.file("seq"))), Err_UserCancel);
  ASSERT_EQ(CachedBlockFiles().size(), 3u);
  EXPECT_FALSE(fs::exists(home.file("seq/q.bin")));
  EXPECT_EQ(fs_->Counter("/block/legacy/download"), 4);  // the fourth was stopped

  // Flip a payload byte in one kept block file.
  std::vector<std::string> kept = CachedBlockFiles();
  std::sort(kept.begin(), kept.end());
  std::string bytes = testsupport::ReadAll(kept[1]);
  bytes[bytes.size() - 10] ^= 1;
  testsupport::WriteAll(kept[1], bytes);

  CairnDownloader second = Sequential(item, size, "q.bin");
  second.setCancelDelegate([] { return false; });
  ASSERT_EQ(second.StartDownload(Utf8ToWide(home.file("seq"))), Err_None);
  EXPECT_TRUE(testsupport::ReadAll(home.file("seq/q.bin")) == data);
  EXPECT_EQ(fs_->Counter("/block/legacy/download"), 4 + 1 + 3);
}

// Block answers that are no block fail it (9000) and leave no output and no
// block file: a JSON answer with status 200, and the block's real payload
// under a header that promises more bytes than arrive.
TEST_F(LegacyDownload, SequentialRejectsAnswersThatAreNoWholeBlock) {
  Start(0);
  // Text bytes: the forced answers travel inside a JSON text.
  const std::string data = "sixteen bytes!!\n";
  const Json::Value item = Import("n.bin", data);
  const std::string sha = testsupport::Sha1Hex(data);
  const std::string header =
      "CAIRNBLK/1;code=0;xid=" + item["xid"].asString() + ";sha1=" + sha + ";md5=;bid=0;stub=t;ver=1;size=";
  const std::vector<std::pair<const char*, std::string>> answers{
      {"JSON answer", "{\"code\":0,\"data\":null}"},
      {"payload shorter than its length", header + "20\n" + data},
      {"payload of other bytes", header + "10\n" + std::string(16, 'z')},
  };
  for (const auto& [name, body] : answers) {
    SCOPED_TRACE(name);
    Force("/block/legacy/download", body);
    CairnDownloader d = Sequential(item, data.size(), "n.bin");
    d.setCancelDelegate([] { return false; });
    EXPECT_EQ(d.StartDownload(Utf8ToWide(home.file("seq"))), Err_DATA_BAD_INOPERABLE);
    EXPECT_FALSE(fs::exists(home.file("seq/n.bin")));
    EXPECT_TRUE(CachedBlockFiles().empty());
  }
  // The same header with the length that fits is a good block.
  Force("/block/legacy/download", header + "10\n" + data);
  CairnDownloader d = Sequential(item, data.size(), "n.bin");
  d.setCancelDelegate([] { return false; });
  ASSERT_EQ(d.StartDownload(Utf8ToWide(home.file("seq"))), Err_None);
  EXPECT_TRUE(testsupport::ReadAll(home.file("seq/n.bin")) == data);
}

// Neither engine writes the session token into the log, also with the
// debug lines on and when a block fails.
TEST_F(LegacyDownload, NoTokenInTheLog) {
  Start(0);
  GLobalData::GetInstance().SetEnableDebugLog(true);
  const std::string data = testsupport::Bytes(kBlock + 9, 4);
  const Json::Value item = Import("t.bin", data);
  CVRFileDownload engine = Engine(item, data.size(), home.file("t.bin"));
  engine.setCancelDelegate([] { return false; });
  ASSERT_TRUE(fs_->ForceStatus("/block/download#1", 503, 1));
  ASSERT_EQ(engine.perform(), Err_None);
  CairnDownloader d = Sequential(item, data.size(), "t2.bin");
  d.setCancelDelegate([] { return false; });
  ASSERT_TRUE(fs_->ForceStatus("/block/legacy/download", 503, 1));
  EXPECT_NE(d.StartDownload(Utf8ToWide(home.file("seq"))), Err_None);
  ASSERT_EQ(d.StartDownload(Utf8ToWide(home.file("seq"))), Err_None);  // the same object again
  EXPECT_TRUE(testsupport::ReadAll(home.file("seq/t2.bin")) == data);
  const std::string log = CoreLog();
  EXPECT_NE(log.find("CVRFileDownload::perform下载token:"), std::string::npos);
  EXPECT_NE(log.find("CairnDownloader::StartDownload开始调用，文件xid="), std::string::npos);
  EXPECT_EQ(log.find(token_), std::string::npos);
}

}  // namespace
