// The upload engines against the stand-in file service over real HTTP:
// round trips of every size class, plain and encrypted; only needed blocks
// sent; commit rounds; cancel and rollback; PUT retries; a name that exists;
// a file that changes while it is uploaded; the huge-file engine's sampled
// digest and both answers of its check.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include <thread>

#include "LogTools.h"
#include "UploadEngineSupport.h"
#include "http/UploadAPI.h"
#include "operations/FileHelper.h"
#include "transfer/Digests.h"
#include "transfer/upload/BigFileUpload.h"
#include "transfer/upload/BlockQueue.h"
#include "transfer/upload/HugeFileUpload.h"
#include "transfer/upload/TinyFileUpload.h"
#include "transfer/upload/UpFileHlp.h"

namespace uptest {
namespace {

using testsupport::Sha1Hex;

constexpr char kCommitPath[] = "/v3/cairn/file/upload/commit";
constexpr uint64_t kB = kBlockSize;
constexpr char kRollbackPath[] = "/v2/cairn/file/upload/rollback";

ErrorNo Perform(IFileUpload* engine, CancelDelegate cancel = nullptr, ProgressDelegate progress = nullptr) {
  engine->setCancelDelegate(std::move(cancel));
  engine->setProgressDelegate(std::move(progress));
  return engine->perform();
}

class UploadEngines : public UploadFixture {
 protected:
  // 0 B, 1 B, 4 MiB, 4 MiB + 1, 5 blocks and 40 blocks through the factory.
  void AllSizes() {
    const uint64_t sizes[] = {0, 1, kB, kB + 1, 5 * kB - 77, 40 * kB};
    uint32_t seed = 1;
    for (uint64_t size : sizes) RoundTrip("size-" + std::to_string(size) + ".bin", testsupport::Bytes(size, seed++));
  }
  // Uploads `data` as `name` through the factory and checks it reads back.
  void RoundTrip(const std::string& name, const std::string& data) {
    SCOPED_TRACE(name + (encrypt_ ? " encrypted" : " plain"));
    const std::string local = Local(name, data);
    std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(Request(local, name)));
    ASSERT_TRUE(engine);
    ASSERT_EQ(Perform(engine.get()), Err_None);
    EXPECT_EQ(engine->GetFileSha1(), Sha1Hex(data));
    EXPECT_NE(engine->GetFileId(), 0u);
    EXPECT_NE(engine->GetFileVersion(), 0u);
    EXPECT_TRUE(Download(engine->GetFileId()) == data);
  }
};

TEST_F(UploadEngines, RoundTripsOfEverySizePlain) { AllSizes(); }

TEST_F(UploadEngines, RoundTripsOfEverySizeEncrypted) {
  Start(1);
  AllSizes();
}

// A block PUT reads its answer as it comes, so it asks for none compressed:
// the service's answer to each block stays plain JSON, and no block of a
// good upload leaves an error line about an unreadable answer.
TEST_F(UploadEngines, BlockAnswersComeUncompressedAndLogNoError) {
  LogTools::ResetForTests();
  LogTools::InitLog(L"core.log", L"", COMMON_LOG);
  RoundTrip("one-block.bin", testsupport::Bytes(4096, 7));
  RoundTrip("two-blocks.bin", testsupport::Bytes(kB + 1, 8));
  const std::string log = testsupport::ReadAll(home.file("LogWrenkit/core.log"));
  LogTools::ResetForTests();
  EXPECT_EQ(log.find("返回数据错误"), std::string::npos) << log;
}

// The small files one thread uploads travel over one kept-alive connection
// (create, PUT and commit alike), plain and over verified HTTPS; a thread
// that trusts another CA gets no connection to the service.
TEST_F(UploadEngines, SmallFilesOfOneThreadShareOneConnection) {
  for (bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    testsupport::FileServiceOptions opts;
    opts.tls = https;
    Start(opts);
    ASSERT_TRUE(fs_->ResetHooks());
    std::thread uploader([&] {
      for (int i = 0; i < 5; ++i) {
        const std::string name = "small-" + std::to_string(i) + ".bin";
        CTinyFileUpload tiny;
        tiny.Init(Request(Local(name, testsupport::Bytes(4096, 40 + i)), name));
        EXPECT_EQ(Perform(&tiny), Err_None) << name;
      }
    });
    uploader.join();
    const Json::Value counted = fs_->Counters();
    EXPECT_EQ(counted["/block/upload"].asInt(), 5);
    EXPECT_EQ(counted["/v1/cairn/file/tiny/upload/commit"].asInt(), 5);
    EXPECT_EQ(counted["#connections"].asInt(), 1) << counted;
    if (!https) continue;
    const std::string other = home.file("other-ca/");
    ASSERT_TRUE(testsupport::FileServiceProcess::MakeTestCerts(other));
    GLobalData::GetInstance().SetCaFile(other + "ca.pem");
    std::thread refused([&] {
      CTinyFileUpload tiny;
      tiny.Init(Request(Local("refused.bin", "x"), "refused.bin"));
      EXPECT_NE(Perform(&tiny), Err_None);
    });
    refused.join();
    GLobalData::GetInstance().SetCaFile(fs_->ca_file());
    EXPECT_EQ(FileXid("refused.bin"), 0u);
  }
}

TEST_F(UploadEngines, OnlyTheBlocksTheServiceLacksAreSent) {
  const std::string data = testsupport::Bytes(5 * kB - 5, 3);
  Import("held-1.bin", data.substr(1 * kB, kB));
  Import("held-3.bin", data.substr(3 * kB, kB));
  fs_->ResetHooks();
  // Slow confirms pile up behind the PUTs.
  fs_->Delay("/v2/cairn/file/block/upload/confirm", 300, -1);
  std::vector<std::pair<ProgressType, double>> reports;
  RoundTrip("partial.bin", data);
  EXPECT_EQ(fs_->Counter("/block/upload"), 3);
  EXPECT_EQ(fs_->Counter("/block/upload#1"), 0);
  EXPECT_EQ(fs_->Counter("/block/upload#3"), 0);
  EXPECT_EQ(fs_->Counter("/block/upload#4"), 1);
  // Confirms go out on their own thread; every sent block's is sent before
  // the engine ends, however far they lag behind.
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/block/upload/confirm"), 3);
  // Five blocks go out in one create (a batch smaller than 16 waits for the
  // whole file), so no diff is needed.
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/create"), 1);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/diff"), 0);

  // 40 blocks: create with 16, two diffs.
  fs_->ResetHooks();
  RoundTrip("batches.bin", testsupport::Bytes(40 * kB - 1, 4));
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/create"), 1);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/diff"), 2);
  EXPECT_EQ(fs_->Counter("/block/upload"), 40);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/block/upload/confirm"), 40);
}

TEST_F(UploadEngines, LostBlocksAreSentAgainAtMostFourCommits) {
  const std::string data = testsupport::Bytes(3 * kB + 10, 5);
  Json::Value hook;
  hook["action"] = "not_committed";
  hook["path"] = kCommitPath;
  hook["index"] = 2;
  hook["times"] = 3;
  ASSERT_EQ(fs_->Hook(hook)["code"].asInt(), 0);
  RoundTrip("three-rounds.bin", data);
  EXPECT_EQ(fs_->Counter(kCommitPath), 4);
  EXPECT_EQ(fs_->Counter("/block/upload#2"), 4);

  fs_->ResetHooks();
  hook["times"] = 4;
  ASSERT_EQ(fs_->Hook(hook)["code"].asInt(), 0);
  const std::string local = Local("four-rounds.bin", testsupport::Bytes(3 * kB + 10, 6));
  CBigFileUpload engine;
  engine.Init(Request(local, "four-rounds.bin"));
  EXPECT_EQ(Perform(&engine), Err_Commit_Again);
  EXPECT_EQ(fs_->Counter(kCommitPath), 4);
  EXPECT_EQ(fs_->Counter("/block/upload#2"), 5) << "the first PUT and one after each commit";

  // The one-block engine follows the same rule.
  fs_->ResetHooks();
  hook["path"] = "/v1/cairn/file/tiny/upload/commit";
  hook["index"] = 0;
  ASSERT_EQ(fs_->Hook(hook)["code"].asInt(), 0);
  CTinyFileUpload tiny;
  tiny.Init(Request(Local("tiny-rounds.bin", "abc"), "tiny-rounds.bin"));
  EXPECT_EQ(Perform(&tiny), Err_Commit_Again);
  EXPECT_EQ(fs_->Counter("/block/upload"), 5) << "the first PUT and one after each commit";
}

TEST_F(UploadEngines, CancelRollsBackOnlyOnceTheUploadExists) {
  const std::string data = testsupport::Bytes(6 * kB, 7);
  const std::string local = Local("cancel.bin", data);
  // Cancelled while hashing: nothing was created, no rollback.
  {
    CBigFileUpload engine;
    engine.Init(Request(local, "cancel.bin"));
    EXPECT_EQ(Perform(&engine, [] { return true; }), Err_UserCancel);
    EXPECT_EQ(fs_->Counter(kRollbackPath), 0);
    EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/create"), 0);
  }
  // Cancelled during the block phase (PUTs are slowed down): 8 after the
  // rollback request, and the file never appears.
  for (bool tiny : {false, true}) {
    SCOPED_TRACE(tiny ? "tiny" : "big");
    fs_->ResetHooks();
    fs_->Delay("/block/upload", 400, -1);
    std::atomic<bool> hashed{false};
    std::atomic<int> puts{0};
    const std::string name = tiny ? "cancel-tiny.bin" : "cancel.bin";
    const std::string path = tiny ? Local(name, "tiny bytes") : local;
    std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(Request(path, name)));
    auto progress = [&](ProgressType t, double total, double done, double) {
      if (t == PT_HASH && done >= total) hashed = true;
      if (t == PT_UPLOAD) ++puts;
      return false;
    };
    // Cancel once a PUT is under way.
    auto cancel = [&] { return hashed.load() && fs_->Counter("/block/upload") > 0; };
    EXPECT_EQ(Perform(engine.get(), cancel, progress), Err_UserCancel);
    EXPECT_EQ(fs_->Counter(kRollbackPath), 1);
    EXPECT_EQ(FileXid(name), 0u);
  }
}

TEST_F(UploadEngines, AFailedPutIsTriedFourTimes) {
  const std::string data = testsupport::Bytes(2 * kB + 1, 8);
  fs_->ForceStatus("/block/upload", 500, 3);
  RoundTrip("retried.bin", data);
  EXPECT_EQ(fs_->Counter("/block/upload"), 3 + 3);

  fs_->ResetHooks();
  fs_->ForceStatus("/block/upload", 500, 4);
  CBigFileUpload engine;
  GLobalData::GetInstance().SetUploadBlockThreadCount(1);  // one uploader: the four failures hit one block
  engine.Init(Request(Local("failing.bin", testsupport::Bytes(2 * kB + 1, 9)), "failing.bin"));
  const ErrorNo code = Perform(&engine);
  GLobalData::GetInstance().SetUploadBlockThreadCount(2);
  EXPECT_NE(code, Err_None);
  EXPECT_EQ(fs_->Counter("/block/upload"), 4);
  EXPECT_EQ(fs_->Counter(kCommitPath), 0);
}

// The meter counts the bytes of a block sent again (its earlier PUTs lost
// their answers) once: a report after three sends of block 0 and a byte of
// block 1 says one block and a byte. Reports never pass the size.
TEST(UploadProgressMeter, BytesSentAgainCountOnce) {
  CUploadProgressMeter meter;
  std::vector<double> reported;
  const ProgressDelegate progress = [&](ProgressType, double, double now, double) {
    reported.push_back(now);
    return false;
  };
  const uint64_t size = 10 * kB;
  for (int send = 0; send < 3; ++send)
    for (uint64_t at = 64 * 1024; at <= kB; at += 64 * 1024) meter.Reached("block-0", at, size, progress);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  meter.Reached("block-1", 1, size, progress);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), static_cast<double>(kB + 1));
  // A file smaller than what went (sealed blocks are longer than plain):
  // never more than its size.
  CUploadProgressMeter small;
  reported.clear();
  small.Reached("block-0", 100, 60, progress);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  small.Reached("block-0", 120, 60, progress);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 60.0);
}

// Progress never passes the size: a block whose answer was lost after the
// service stored it is sent again, and its bytes count once, so the
// progress reaches the size only once the last block has gone. While a PUT's
// answer is held back for seconds, the reports go on with a speed of
// nothing.
TEST_F(UploadEngines, BytesSentAgainCountOnceAndAStallShowsNoSpeed) {
  GLobalData::GetInstance().SetUploadBlockThreadCount(1);  // one uploader: the lost answers hit one block
  struct Report {
    double total, now, speed;
  };
  std::mutex lock;
  std::vector<Report> reports;
  int64_t putsAtFull = -1;  // PUTs the service had when the progress first reached the size
  auto record = [&](ProgressType type, double total, double now, double speed) {
    if (type != PT_UPLOAD) return false;  // the digest's progress
    std::lock_guard<std::mutex> g(lock);
    reports.push_back({total, now, speed});
    if (total > 0 && now >= total && putsAtFull < 0) putsAtFull = fs_->Counter("/block/upload");
    return false;
  };
  {
    SCOPED_TRACE("answers lost");
    const std::string data = testsupport::Bytes(2 * kB + 5, 21);
    ASSERT_TRUE(fs_->Delay("/block/upload", 800, -1));  // slow enough for reports
    ASSERT_TRUE(fs_->Drop("/block/upload", false, 3));
    CBigFileUpload engine;
    engine.Init(Request(Local("lost-answers.bin", data), "lost-answers.bin"));
    ASSERT_EQ(Perform(&engine, nullptr, record), Err_None);
    EXPECT_TRUE(Download(engine.GetFileId()) == data);
    EXPECT_GE(fs_->Counter("/block/upload"), 2 + 3) << "no block was sent again";
    ASSERT_FALSE(reports.empty());
    for (const Report& r : reports) EXPECT_LE(r.now, r.total) << r.now << " of " << r.total;
    // Block 0 went four times, then block 1: the size is reached (if a
    // report came so late) only once the last block went.
    if (putsAtFull >= 0) {
      EXPECT_GE(putsAtFull, 4) << "the progress reached the size before the last block went";
    }
  }
  ASSERT_TRUE(fs_->ResetHooks());
  reports.clear();
  {
    SCOPED_TRACE("stalled");
    const std::string data = testsupport::Bytes(2 * kB + 7, 22);
    ASSERT_TRUE(fs_->Delay("/block/upload#1", 5000));
    CBigFileUpload engine;
    engine.Init(Request(Local("stalled.bin", data), "stalled.bin"));
    ASSERT_EQ(Perform(&engine, nullptr, record), Err_None);
    EXPECT_TRUE(Download(engine.GetFileId()) == data);
    const bool noSpeed =
        std::any_of(reports.begin(), reports.end(), [](const Report& r) { return r.speed == 0.0 && r.now < r.total; });
    EXPECT_TRUE(noSpeed) << reports.size() << " reports, none of no speed during the stall";
  }
  GLobalData::GetInstance().SetUploadBlockThreadCount(2);
}

// A name that exists: when the service holds the content, "exists" makes the
// new version from it; when it does not, the bytes are uploaded as a new
// version of the existing item. Either way the content is on the server.
TEST_F(UploadEngines, ANameThatExistsGetsANewVersionWithTheBytes) {
  const std::string data = testsupport::Bytes(2 * kB + 9, 10);
  Import("elsewhere.bin", data);
  const uint64_t existing = Import("taken.bin", "old content")["xid"].asUInt64();
  fs_->ResetHooks();
  RoundTrip("taken.bin", data);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/exists"), 1);
  EXPECT_EQ(fs_->Counter("/block/upload"), 0);
  EXPECT_TRUE(Download(existing) == data);

  // The service answers 4010 but does not hold the new content.
  const std::string fresh = testsupport::Bytes(2 * kB + 9, 11);
  fs_->ResetHooks();
  Json::Value forced;
  forced["code"] = 4010;
  forced["data"]["xid"] = static_cast<Json::UInt64>(existing);
  ASSERT_TRUE(fs_->ForceStatusBody("/v3/cairn/file/upload/create", 200, Json::FastWriter().write(forced), 1));
  RoundTrip("taken.bin", fresh);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/exists"), 1);
  EXPECT_EQ(fs_->Counter("/block/upload"), 3);
  EXPECT_TRUE(Download(existing) == fresh);

  // The same for the one-block engine.
  const uint64_t small = Import("small-taken.bin", "old")["xid"].asUInt64();
  fs_->ResetHooks();
  forced["data"]["xid"] = static_cast<Json::UInt64>(small);
  ASSERT_TRUE(fs_->ForceStatusBody("/v1/cairn/file/tiny/upload/create", 200, Json::FastWriter().write(forced), 1));
  RoundTrip("small-taken.bin", "new small content");
  EXPECT_EQ(fs_->Counter("/block/upload"), 1);
  EXPECT_EQ(Download(small), "new small content");
}

// A commit answered 4010 (the name was taken after the create) starts the
// upload over as a new create, ending the refused upload first; a service
// that keeps answering so ends it with 4010 after three new starts.
TEST_F(UploadEngines, ANameTakenAtEveryCommitEndsWith4010AfterThreeNewStarts) {
  struct Case {
    const char* name;
    uint64_t size;
    const char* create;
    const char* commit;
  } cases[] = {{"taken-big.bin", 2 * kB + 3, "/v3/cairn/file/upload/create", kCommitPath},
               {"taken-tiny.bin", 500, "/v1/cairn/file/tiny/upload/create", "/v1/cairn/file/tiny/upload/commit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_->ResetHooks();
    ASSERT_TRUE(fs_->ForceCode(c.commit, 4010, -1));
    std::unique_ptr<IFileUpload> engine(
        CUpFileFactory::GetInstance().CreateObj(Request(Local(c.name, testsupport::Bytes(c.size, 12)), c.name)));
    auto done = std::async(std::launch::async, [&] { return Perform(engine.get()); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      fs_->ResetHooks();  // lets the next commit through, so that the engine ends
      ADD_FAILURE() << "the upload keeps starting over";
    }
    EXPECT_EQ(done.get(), Err_Already_Exist);
    EXPECT_EQ(fs_->Counter(c.create), 4);
    EXPECT_EQ(fs_->Counter(c.commit), 4);
    EXPECT_EQ(fs_->Counter(kRollbackPath), 4) << "each refused upload is ended";
    EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/exists"), 0) << "asked about the upload's own unfinished id";
  }
}

TEST_F(UploadEngines, AFileThatChangesWhileUploadedFails) {
  for (uint64_t size : {kB / 2, 3 * kB}) {
    SCOPED_TRACE(size);
    fs_->ResetHooks();
    const std::string name = "moving-" + std::to_string(size) + ".bin";
    const std::string local = Local(name, testsupport::Bytes(size, 12));
    std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(Request(local, name)));
    bool touched = false;
    // Once hashed, the file is rewritten with the same size and a new time.
    auto progress = [&](ProgressType t, double total, double done, double) {
      if (t == PT_HASH && done >= total && !touched) {
        touched = true;
        EXPECT_TRUE(WriteAt(local, 0, "changed"));
        struct timeval times[2] = {{1000, 0}, {1000, 0}};
        EXPECT_EQ(::utimes(local.c_str(), times), 0);
      }
      return false;
    };
    EXPECT_EQ(Perform(engine.get(), nullptr, progress), Err_Local_FileChanged);
    EXPECT_TRUE(touched);
    EXPECT_EQ(fs_->Counter(kCommitPath) + fs_->Counter("/v1/cairn/file/tiny/upload/commit"), 0);
    EXPECT_EQ(fs_->Counter(kRollbackPath), 1);
    EXPECT_EQ(FileXid(name), 0u);
  }
}

// A source that reports a size and then reads fewer bytes (a kernel file
// reports a page and holds a line; a file cut short under the reader): the
// one-block upload fails as a changed file before it asks the service for
// anything, and nothing is committed. Sent, the short bytes would make a
// version of another size than the file's.
TEST_F(UploadEngines, AOneBlockSourceThatReadsShortIsNeverCommitted) {
  std::string source;
  for (const char* candidate :
       {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/uevent_seqnum"}) {
    struct stat st {};
    const size_t read = testsupport::ReadAll(candidate).size();
    if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && read > 0 && static_cast<size_t>(st.st_size) > read) {
      source = candidate;
      break;
    }
  }
  if (source.empty()) GTEST_SKIP() << "no kernel file that reports more bytes than it reads";
  const std::string name = "short-read.txt";
  std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(Request(source, name)));
  ASSERT_TRUE(engine);
  ASSERT_NE(dynamic_cast<CTinyFileUpload*>(engine.get()), nullptr) << "a page-sized source is a one-block upload";
  EXPECT_EQ(Perform(engine.get()), Err_Local_FileChanged);
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/tiny/upload/create"), 0);
  EXPECT_EQ(fs_->Counter("/block/upload"), 0);
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/tiny/upload/commit") + fs_->Counter(kCommitPath), 0);
  EXPECT_EQ(FileXid(name), 0u);
}

// The file rewritten (same size, new time) right after a reader took a
// block's digests and before that block's PUT: a plain block read again for
// its PUT no longer matches its digest and the service refuses it, an
// encrypted one is sent as it was sealed; either way the upload ends as a
// changed file and is rolled back, never with the service's refusal.
class ChangedAfterDigest : public CBigFileUpload {
 public:
  explicit ChangedAfterDigest(std::string local) : m_local(std::move(local)) {}

 protected:
  // The readers hand each whole block to OnBlockRead.
  bool WholeBlocks() const override { return true; }
  ErrorNo OnBlockRead(int64_t k, const char* data, size_t n) override {
    if (k == 0 && !m_changed.exchange(true)) {
      EXPECT_TRUE(WriteAt(m_local, 0, "changed"));
      struct timeval times[2] = {{1000, 0}, {1000, 0}};
      EXPECT_EQ(::utimes(m_local.c_str(), times), 0);
    }
    return CBigFileUpload::OnBlockRead(k, data, n);
  }

 private:
  std::string m_local;
  std::atomic<bool> m_changed{false};
};

TEST_F(UploadEngines, AFileChangedBetweenABlocksDigestAndItsPutFails) {
  for (int crypto : {0, 1}) {
    SCOPED_TRACE(crypto ? "encrypted" : "plain");
    Start(crypto);
    const std::string name = "changed-after-digest.bin";
    const std::string local = Local(name, testsupport::Bytes(3 * kB, 13));
    ChangedAfterDigest engine(local);
    engine.Init(Request(local, name));
    EXPECT_EQ(Perform(&engine), Err_Local_FileChanged);
    EXPECT_EQ(fs_->Counter(kCommitPath), 0);
    EXPECT_EQ(fs_->Counter(kRollbackPath), 1);
    EXPECT_EQ(FileXid(name), 0u);
  }
}

// Bytes this process has read through read() and its kin so far.
uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// An encrypted block is sealed by the reader that digests it and sent as
// sealed then: the file is read twice in all (the whole-file SHA-1 the
// create needs first, then the blocks), not a third time for the PUTs, also
// when it holds more blocks than the readers may keep sealed at once.
TEST_F(UploadEngines, AnEncryptedFileIsReadTwiceInAll) {
  constexpr uint64_t kSlack = kB / 4;  // the stand-in's answers, the logs
  Start(1);
  const std::string data = testsupport::Bytes(20 * kB - 99, 21);
  const std::string local = Local("read-twice.bin", data);
  CBigFileUpload engine;
  engine.Init(Request(local, "read-twice.bin"));
  const uint64_t before = BytesReadSoFar();
  ASSERT_EQ(Perform(&engine), Err_None);
  const uint64_t read = BytesReadSoFar() - before;
  EXPECT_GE(read, 2 * data.size());
  EXPECT_LE(read, 2 * data.size() + kSlack);
  EXPECT_TRUE(Download(engine.GetFileId()) == data);
}

// Readers that wait for room to keep their sealed blocks still end when the
// sends fail or the user cancels.
TEST_F(UploadEngines, AnEncryptedUploadEndsWhileItsReadersWait) {
  Start(1);
  const std::string local = Local("waiting.bin", testsupport::Bytes(40 * kB, 22));
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "sends fail");
    fs_->ResetHooks();
    if (cancel)
      fs_->Delay("/block/upload", 400, -1);
    else
      fs_->ForceStatus("/block/upload", 500, -1);
    CBigFileUpload engine;
    engine.Init(Request(local, "waiting.bin"));
    auto stop = [&] { return cancel && fs_->Counter("/block/upload") > 0; };
    const ErrorNo code = Perform(&engine, stop);
    if (cancel)
      EXPECT_EQ(code, Err_UserCancel);
    else
      EXPECT_NE(code, Err_None);
    EXPECT_LT(fs_->Counter("/block/upload"), 40);
    EXPECT_EQ(fs_->Counter(kCommitPath), 0);
  }
}

// A file above the hash cache's threshold, rewritten in place with the same
// size and a later time, is hashed again: with its old digest the create
// would find the stored version unchanged and the edit would never be sent.
TEST_F(UploadEngines, ALargeFileRewrittenInPlaceIsHashedAgain) {
  const std::string local = home.file("large.bin");
  ASSERT_TRUE(SparseFile(local, kHashCacheThreshold + kB + 7));  // holes keep it cheap
  ASSERT_TRUE(WriteAt(local, 5 * kB + 3, "first"));
  struct timeval before[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes(local.c_str(), before), 0);
  CBigFileUpload first;
  first.Init(Request(local, "large.bin"));
  ASSERT_EQ(Perform(&first), Err_None);
  const uint64_t xid = first.GetFileId();

  ASSERT_TRUE(WriteAt(local, 5 * kB + 3, "other"));
  struct timeval after[2] = {{2000, 0}, {2000, 0}};
  ASSERT_EQ(::utimes(local.c_str(), after), 0);
  std::string now;
  ASSERT_EQ(FileHelper::GetFileSha1(Utf8ToWide(local), now), 0);
  for (auto& ch : now) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_NE(now, first.GetFileSha1());

  CBigFileUpload second;
  second.Init(Request(local, "large.bin"));
  ASSERT_EQ(Perform(&second), Err_None);
  EXPECT_EQ(second.GetFileSha1(), now);
  Json::Value body;
  body["token"] = token_;
  body["xid"] = static_cast<Json::UInt64>(xid);
  EXPECT_EQ(fs_->Api("/v1/cairn/info", body)["data"]["sha1"].asString(), now) << "the server still holds the old bytes";
}

// The huge-file engine on a small file: the sampled digest, the check, and
// both roads of its answer.
TEST_F(UploadEngines, HugeEngineSamplesChecksAndDigestsInOrder) {
  const std::string data = testsupport::Bytes(7 * kB + 12345, 13);
  const std::string local = Local("huge.bin", data);
  const uint64_t size = data.size();
  const std::string expectRsum =
      Sha1Hex(data.substr(0, 0x100000) + data.substr(size / 2, 0x100000) + data.substr(size - 0x100000));

  GLobalData::GetInstance().SetUploadBlockThreadCount(4);  // three readers take turns on the digest
  CHugeFileUpload first;
  first.Init(Request(local, "huge.bin"));
  ASSERT_EQ(Perform(&first), Err_None);
  GLobalData::GetInstance().SetUploadBlockThreadCount(2);
  EXPECT_EQ(first.RsumText(), expectRsum);
  EXPECT_FALSE(first.FullCheck()) << "new content: no whole-file pass up front";
  EXPECT_EQ(first.GetFileSha1(), Sha1Hex(data)) << "the readers' ordered digest";
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/huge/upload/check"), 1);
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/huge/upload/create"), 1);
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/huge/upload/commit"), 1);
  EXPECT_EQ(fs_->Counter("/block/upload"), 8);
  EXPECT_TRUE(Download(first.GetFileId()) == data);

  // The same content again: the service knows the samples ("more_check"),
  // the engine hashes up front and the service creates the file from what
  // it holds, with no block sent.
  fs_->ResetHooks();
  CHugeFileUpload second;
  second.Init(Request(local, "huge-again.bin"));
  ASSERT_EQ(Perform(&second), Err_None);
  EXPECT_TRUE(second.FullCheck());
  EXPECT_EQ(second.GetFileSha1(), Sha1Hex(data));
  EXPECT_EQ(fs_->Counter("/block/upload"), 0);
  EXPECT_FALSE(second.GetFileInfoFinal().empty());
  EXPECT_NE(FileXid("huge-again.bin"), 0u) << second.GetFileInfoFinal();
  EXPECT_TRUE(Download(FileXid("huge-again.bin")) == data);

  // Too short for three 1 MiB samples: 801, nothing sent.
  CHugeFileUpload tiny;
  tiny.Init(Request(Local("short.bin", "short"), "short.bin"));
  EXPECT_EQ(Perform(&tiny), Err_Local_Open);
}

TEST_F(UploadEngines, HugeEngineCancelledWhileReadersWaitForTheirTurn) {
  const std::string data = testsupport::Bytes(12 * kB, 14);
  fs_->Delay("/v1/cairn/file/huge/upload/create", 300, 1);
  GLobalData::GetInstance().SetUploadBlockThreadCount(6);
  CHugeFileUpload engine;
  engine.Init(Request(Local("huge-cancel.bin", data), "huge-cancel.bin"));
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    while (fs_->Counter("/v1/cairn/file/huge/upload/create") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
  });
  const ErrorNo code = Perform(&engine, [&] { return stop.load(); });
  stopper.join();
  GLobalData::GetInstance().SetUploadBlockThreadCount(2);
  EXPECT_EQ(code, Err_UserCancel);
  EXPECT_EQ(fs_->Counter(kRollbackPath), 1);
}

// ---- the sealed carry: its bounds, and the end of a reader's wait ----

using Lent = sealed_carry::Lent;

// A carry lends up to its own limit, and all carries together up to their
// pool's bound; past either, a reader whose upload has no buffer sure to come
// back (nothing offered or being sent, no whole batch kept) goes without
// instead of waiting.
TEST(SealedCarry, LendsStopAtTheLimitAndAtTheSharedBound) {
  sealed_pool pool(3);
  sealed_carry one(pool), two(pool);
  one.SetLimit(2, 16);
  two.SetLimit(2, 16);
  std::atomic<bool> stopped{false};
  const std::function<bool()> never = [] { return false; };
  block_buffer a, b, c, d, e;
  EXPECT_EQ(one.Lend(a, stopped, never), Lent::kBuffer);
  EXPECT_EQ(one.Lend(b, stopped, never), Lent::kBuffer);
  EXPECT_EQ(one.Lend(c, stopped, never), Lent::kNone);  // its own limit
  EXPECT_EQ(two.Lend(d, stopped, never), Lent::kBuffer);
  EXPECT_EQ(two.Lend(e, stopped, never), Lent::kNone);  // the pool's bound
  EXPECT_TRUE(a && b && d);
  EXPECT_FALSE(c || e);
  EXPECT_EQ(one.Peak(), 2u);
  EXPECT_EQ(pool.Peak(), 3u);
  // A buffer back makes room for the other carry.
  one.GiveBack(std::move(b));
  EXPECT_EQ(two.Lend(e, stopped, never), Lent::kBuffer);
  EXPECT_EQ(pool.Lent(), 3u);
  one.Keep(0, std::move(a));
  two.Keep(0, std::move(d));
  two.Keep(1, std::move(e));
  one.Clear();
  two.Clear();
  EXPECT_EQ(pool.Lent(), 0u);
  EXPECT_EQ(pool.Mapped(), 0u);  // back to the system
}

// A reader that waits for room (every buffer held, one of its blocks asked
// for, so one is sure to come back) ends its wait as soon as the engine
// stops or the user cancels, not when a buffer comes back: at the Wake that
// follows either, however long the cancel poll (an hour here, so that only
// the Wake can end the wait), and at the next poll for a cancel no one
// reported.
TEST(SealedCarry, AWaitingReaderEndsAtACancelOrAStop) {
  using std::chrono::milliseconds;
  constexpr milliseconds kNever = std::chrono::hours(1);
  const struct {
    const char* how;
    bool cancel;  // else the engine's stop flag
    bool wake;
    milliseconds poll;
  } cases[] = {
      {"stopped and woken", false, true, kNever},
      {"cancelled and woken", true, true, kNever},
      {"cancelled, seen at a poll", true, false, milliseconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    sealed_pool pool(8);
    sealed_carry carry(pool, c.poll);
    carry.SetLimit(2, 16);
    std::atomic<bool> stopped{false}, cancelled{false};
    const std::function<bool()> never = [] { return false; };
    block_buffer a, b;
    ASSERT_EQ(carry.Lend(a, stopped, never), Lent::kBuffer);
    ASSERT_EQ(carry.Lend(b, stopped, never), Lent::kBuffer);
    carry.Keep(0, std::move(a));
    carry.Keep(1, std::move(b));
    carry.Offered(0);
    auto waiting = std::async(std::launch::async, [&] {
      block_buffer more;
      return carry.Lend(more, stopped, [&] { return cancelled.load(); });
    });
    EXPECT_EQ(waiting.wait_for(milliseconds(300)), std::future_status::timeout);
    (c.cancel ? cancelled : stopped) = true;
    if (c.wake) carry.Wake();
    // Only a reader that missed the wake-up (or the cancel) is still here.
    const bool ended = waiting.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the reader still waits for a buffer";
    if (!ended) {  // a buffer back lets it go
      block_buffer sent;
      carry.Take(0, sent);
      carry.Sent(std::move(sent));
    }
    const Lent got = waiting.get();
    if (ended) {
      EXPECT_EQ(got, Lent::kStopped);
    }
    carry.Clear();
  }
}

// An engine whose carry can be watched.
class WatchedCarry : public CBigFileUpload {
 public:
  size_t CarryPeak() { return m_carry.Peak(); }
};

constexpr size_t kReaders = 2;  // the engine's readers with two uploaders
constexpr size_t kCarryLimit = 16 + kReaders;

// With PUTs that stall, the readers fill the carry to its limit and never
// beyond, and the pool never lends past its bound.
TEST_F(UploadEngines, WithStalledPutsTheCarryNeverLendsPastItsBound) {
  Start(1);
  fs_->Delay("/block/upload", 300, -1);
  const std::string data = testsupport::Bytes(26 * kB, 31);
  const std::string local = Local("stalled.bin", data);
  sealed_pool::Shared().ResetPeak();
  WatchedCarry engine;
  engine.Init(Request(local, "stalled.bin"));
  ASSERT_EQ(Perform(&engine), Err_None);
  EXPECT_EQ(engine.CarryPeak(), kCarryLimit);
  EXPECT_LE(sealed_pool::Shared().Peak(), sealed_pool::Shared().Bound());
  EXPECT_EQ(sealed_pool::Shared().Mapped(), 0u);
  EXPECT_TRUE(Download(engine.GetFileId()) == data);
}

// A cancel while every buffer of the carry is held (the readers wait, the
// PUTs stall) ends the upload at once, rolled back, with every buffer back:
// the cancel comes once the carry is full and a PUT has reached the service,
// and the upload must end before any stalled PUT could be answered (so no
// reader waited for a buffer to come back).
TEST_F(UploadEngines, ACancelWhileEveryBufferIsHeldEndsTheUploadAtOnce) {
  constexpr int kStallMs = 60000;
  Start(1);
  fs_->Delay("/block/upload", kStallMs, -1);
  const std::string local = Local("held.bin", testsupport::Bytes(24 * kB, 32));
  WatchedCarry engine;
  engine.Init(Request(local, "held.bin"));
  std::atomic<bool> cancelled{false};
  auto cancel = [&] {
    if (cancelled.load()) return true;
    if (engine.CarryPeak() < kCarryLimit || fs_->Counter("/block/upload") == 0) return false;
    cancelled = true;
    return true;
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Perform(&engine, cancel), Err_UserCancel);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(cancelled.load());
  EXPECT_LT(took, std::chrono::milliseconds(kStallMs)) << "the upload waited for a stalled PUT";
  EXPECT_EQ(fs_->Counter(kRollbackPath), 1);
  EXPECT_EQ(sealed_pool::Shared().Mapped(), 0u);
}

// A cancel while the whole-file SHA-1 is computed, the readers having filled
// the carry meanwhile, gives every buffer back before the upload returns,
// not when the engine goes. The SHA-1 asks for a cancel after each piece
// (on this thread): its first ask waits until the carry is full.
TEST_F(UploadEngines, ACancelWhileHashingGivesTheBuffersBackAtOnce) {
  Start(1);
  const std::string local = Local("hashing.bin", testsupport::Bytes(24 * kB, 33));
  WatchedCarry engine;
  engine.Init(Request(local, "hashing.bin"));
  const auto hashing = std::this_thread::get_id();
  std::atomic<bool> cancelled{false}, full{false};
  auto cancel = [&] {
    if (cancelled.load() || std::this_thread::get_id() != hashing) return cancelled.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (engine.CarryPeak() < kCarryLimit && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    full = engine.CarryPeak() == kCarryLimit;
    cancelled = true;
    return true;
  };
  EXPECT_EQ(Perform(&engine, cancel), Err_UserCancel);
  ASSERT_TRUE(full.load()) << "the readers never filled the carry";
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/create"), 0) << "cancelled after the SHA-1";
  EXPECT_EQ(sealed_pool::Shared().Lent(), 0u);
  EXPECT_EQ(sealed_pool::Shared().Mapped(), 0u);
}

// Uploads running at once share the pool's one bound; each still sends its
// own bytes, and the buffers go back to the system when they end.
TEST_F(UploadEngines, UploadsRunningAtOnceShareOneBound) {
  Start(1);
  fs_->Delay("/block/upload", 100, -1);
  constexpr int kUploads = 3;
  std::vector<std::string> data, locals;
  for (int i = 0; i < kUploads; ++i) {
    data.push_back(testsupport::Bytes(24 * kB + 5, 60 + i));
    locals.push_back(Local("shared-" + std::to_string(i) + ".bin", data.back()));
  }
  sealed_pool::Shared().ResetPeak();
  std::vector<std::unique_ptr<CBigFileUpload>> engines;
  std::vector<std::thread> threads;
  std::vector<ErrorNo> codes(kUploads, Err_Failded);
  for (int i = 0; i < kUploads; ++i) {
    engines.push_back(std::make_unique<CBigFileUpload>());
    engines.back()->Init(Request(locals[static_cast<size_t>(i)], "shared-" + std::to_string(i) + ".bin"));
  }
  for (int i = 0; i < kUploads; ++i)
    threads.emplace_back([&, i] { codes[static_cast<size_t>(i)] = Perform(engines[static_cast<size_t>(i)].get()); });
  for (auto& t : threads) t.join();
  EXPECT_LE(sealed_pool::Shared().Peak(), sealed_pool::Shared().Bound());
  EXPECT_EQ(sealed_pool::Shared().Mapped(), 0u);
  for (size_t i = 0; i < kUploads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(codes[i], Err_None);
    EXPECT_TRUE(Download(engines[i]->GetFileId()) == data[i]);
  }
}

}  // namespace
}  // namespace uptest
