// The legacy upload engines against the stand-in file service over real
// HTTP: files of several sizes through the factory, read back through the
// block download requests; encrypted blocks; a cancelled upload rolled back;
// blocks the commit reports missing sent again (and the cap on passes); PUT
// retries; the answers for a name that is taken; a tiny bundle that asks for
// more than the file's one block.
#include <filesystem>
#include <memory>
#include <string>

#include "UploadEngineSupport.h"
#include "transfer/legacy/VRFileUpload.h"

namespace {

using testsupport::Sha1Hex;
using VRFILE_UPDOWN::CVRFileUpload;
using VRFILE_UPDOWN::CVRHugeFileUpload;
using VRFILE_UPDOWN::CVRTinyFileUpload;
using VRFILE_UPDOWN::IFileUpload;

constexpr size_t kMiB4 = 4194304;

class LegacyUploadEngines : public uptest::UploadFixture {
 protected:
  std::string Work() const { return home.file("work"); }
  std::unique_ptr<IFileUpload> Engine(const std::string& local, const std::string& name) {
    return std::unique_ptr<IFileUpload>(CVRUploadFactory::GetInstance().CreateUploadObect(
        token_, "", home_, Utf8ToWide(local), Utf8ToWide(Work()), Utf8ToWide(name)));
  }
  // Runs one upload, following its progress: the largest amount reported
  // and the last one.
  ErrorNo Run(IFileUpload& up, double& maxDone, double& lastDone, std::function<bool()> cancel = nullptr) {
    maxDone = lastDone = -1;
    up.setCancelDelegate(cancel ? cancel : [] { return false; });
    up.setProgressDelegate([&](VRFILE_UPDOWN::ProgressType type, double, double done, double) {
      if (type == VRFILE_UPDOWN::PT_UPLOAD) {
        maxDone = std::max(maxDone, done);
        lastDone = done;
      }
      return false;
    });
    return up.perform();
  }
  size_t WorkFiles() const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Work(), ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  void ForceBundle(const std::string& path, const std::string& body) {
    ASSERT_TRUE(fs_->ForceStatusBody(path, 200, body));
  }
};

// Files of 0 B, 1 B, 4 MiB + 1 and 40 MiB through the factory (the tiny
// engine for the first two): the stored bytes equal the local ones, the
// SHA-1 is the file's, progress ends at the file size and never passes it,
// and no block file is left behind.
TEST_F(LegacyUploadEngines, RoundTripsOfEverySize) {
  const size_t sizes[] = {0, 1, kMiB4 + 1, 40 * 1048576};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "legacy-" + std::to_string(size) + ".bin";
    const std::string data = testsupport::Bytes(size, static_cast<uint32_t>(size % 977));
    auto up = Engine(Local(name, data), name);
    ASSERT_TRUE(up);
    EXPECT_EQ(dynamic_cast<CVRTinyFileUpload*>(up.get()) != nullptr, size <= kMiB4);
    double maxDone = 0, lastDone = 0;
    ASSERT_EQ(Run(*up, maxDone, lastDone), Err_None);
    EXPECT_EQ(up->GetFileSha1(), Sha1Hex(data));
    ASSERT_NE(up->GetFileId(), 0u);
    EXPECT_EQ(FileXid(name), up->GetFileId());
    EXPECT_EQ(Download(up->GetFileId()), data);
    EXPECT_FALSE(up->GetFileInfoFinal().empty());
    if (size > kMiB4) {
      EXPECT_EQ(lastDone, static_cast<double>(size));
      EXPECT_LE(maxDone, static_cast<double>(size));
      EXPECT_EQ(WorkFiles(), 0u);
    }
  }
}

// The regular engine on an empty file: no block offered, no PUT, a commit
// with block maximum 0.
TEST_F(LegacyUploadEngines, RegularEngineCommitsAnEmptyFile) {
  CVRFileUpload up(token_, "", home_, Utf8ToWide(Local("none.bin", "")), Utf8ToWide(Work()), L"");
  double maxDone = 0, lastDone = 0;
  ASSERT_EQ(Run(up, maxDone, lastDone), Err_None);
  EXPECT_EQ(FileXid("none.bin"), up.GetFileId());
  EXPECT_NE(up.GetFileId(), 0u);
  EXPECT_EQ(fs_->Counter("/block/upload"), 0);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/commit"), 1);
  EXPECT_EQ(Download(up.GetFileId()), "");
}

// A file of 17 blocks: the create carries the first 16, one diff the last.
TEST_F(LegacyUploadEngines, SeventeenBlocksNeedOneDiff) {
  const std::string data = testsupport::Bytes(16 * kMiB4 + 77, 61);
  auto up = Engine(Local("seventeen.bin", data), "seventeen.bin");
  double maxDone = 0, lastDone = 0;
  ASSERT_EQ(Run(*up, maxDone, lastDone), Err_None);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/create"), 1);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/diff"), 1);
  EXPECT_EQ(fs_->Counter("/block/upload"), 17);
  EXPECT_EQ(lastDone, static_cast<double>(data.size()));
  EXPECT_EQ(Download(up->GetFileId()), data);
}

// Encrypted transfers: blocks go out encrypted with the user's transfer key
// and the service stores the plain bytes (one block and two blocks).
TEST_F(LegacyUploadEngines, EncryptedRoundTrips) {
  Start(1);
  for (size_t size : {size_t{1000}, kMiB4 + 1}) {
    SCOPED_TRACE(size);
    const std::string name = "enc-" + std::to_string(size) + ".bin";
    const std::string data = testsupport::Bytes(size, 41);
    auto up = Engine(Local(name, data), name);
    up->Encrypt(true);
    double maxDone = 0, lastDone = 0;
    ASSERT_EQ(Run(*up, maxDone, lastDone), Err_None);
    EXPECT_EQ(Download(up->GetFileId()), data);
    EXPECT_LE(maxDone, static_cast<double>(size));
  }
}

// A cancel during the second block's PUT: 8, the upload rolled back on the
// service, no file there and no block file left.
TEST_F(LegacyUploadEngines, CancelledUploadIsRolledBack) {
  const std::string data = testsupport::Bytes(2 * kMiB4 + 5, 9);
  auto up = Engine(Local("cancel.bin", data), "cancel.bin");
  ASSERT_TRUE(dynamic_cast<CVRFileUpload*>(up.get()));
  bool stop = false;
  up->setCancelDelegate([&] { return stop; });
  up->setProgressDelegate([&](VRFILE_UPDOWN::ProgressType type, double, double done, double) {
    if (type == VRFILE_UPDOWN::PT_UPLOAD && done > static_cast<double>(kMiB4)) stop = true;
    return false;
  });
  EXPECT_EQ(up->perform(), Err_UserCancel);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/rollback"), 1);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/commit"), 0);
  EXPECT_EQ(FileXid("cancel.bin"), 0u);
  EXPECT_EQ(up->GetFileId(), 0u);
  up.reset();
  EXPECT_EQ(WorkFiles(), 0u);
}

// A block the commit reports as missing is sent again and the upload then
// succeeds; a service that keeps losing it ends after 8 passes with 5.
TEST_F(LegacyUploadEngines, NotCommittedBlocksAreSentAgain) {
  const std::string data = testsupport::Bytes(kMiB4 + 3, 5);
  Json::Value hook;
  hook["action"] = "not_committed";
  hook["path"] = "/v3/cairn/file/upload/commit";
  hook["index"] = 1;
  ASSERT_EQ(fs_->Hook(hook)["code"].asInt(), 0);
  auto up = Engine(Local("again.bin", data), "again.bin");
  double maxDone = 0, lastDone = 0;
  ASSERT_EQ(Run(*up, maxDone, lastDone), Err_None);
  EXPECT_EQ(Download(up->GetFileId()), data);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/commit"), 2);
  EXPECT_LE(maxDone, static_cast<double>(data.size()));

  hook["times"] = -1;
  ASSERT_EQ(fs_->Hook(hook)["code"].asInt(), 0);
  const std::string other = testsupport::Bytes(kMiB4 + 3, 6);
  auto lost = Engine(Local("lost.bin", other), "lost.bin");
  EXPECT_EQ(Run(*lost, maxDone, lastDone), Err_Failded);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/commit"), 2 + 8);
  EXPECT_LE(maxDone, static_cast<double>(other.size()));
}

// A PUT that fails is tried 5 times in all: four failures still end in a
// stored file, five roll the upload back and return the PUT's error.
TEST_F(LegacyUploadEngines, BlockPutRetries) {
  const std::string data = testsupport::Bytes(kMiB4 + 10, 12);
  ASSERT_TRUE(fs_->ForceStatus("/block/upload", 503, 4));
  auto up = Engine(Local("retry.bin", data), "retry.bin");
  double maxDone = 0, lastDone = 0;
  ASSERT_EQ(Run(*up, maxDone, lastDone), Err_None);
  EXPECT_EQ(Download(up->GetFileId()), data);
  EXPECT_EQ(fs_->Counter("/block/upload"), 4 + 2);  // block 0 five times, block 1 once

  ASSERT_TRUE(fs_->ResetHooks());
  ASSERT_TRUE(fs_->ForceStatus("/block/upload", 503, 5));
  const std::string other = testsupport::Bytes(kMiB4 + 10, 13);
  auto failing = Engine(Local("fail.bin", other), "fail.bin");
  const ErrorNo result = Run(*failing, maxDone, lastDone);
  EXPECT_NE(result, Err_None);
  EXPECT_NE(result, Err_UserCancel);
  EXPECT_EQ(fs_->Counter("/block/upload"), 5);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/rollback"), 1);
  EXPECT_EQ(FileXid("fail.bin"), 0u);
}

// A name that is taken: the same content ends at once with the stored
// file's id (4005); other content the service holds becomes a new version of
// that file through "exists" (4010), with no block sent.
TEST_F(LegacyUploadEngines, TakenNames) {
  const std::string mine = testsupport::Bytes(kMiB4 + 100, 31);
  const std::string held = testsupport::Bytes(kMiB4 + 200, 32);
  const uint64_t xid = Import("taken.bin", mine)["xid"].asUInt64();
  Import("held.bin", held);
  double maxDone = 0, lastDone = 0;
  auto same = Engine(Local("same.bin", mine), "taken.bin");
  ASSERT_EQ(Run(*same, maxDone, lastDone), Err_None);
  EXPECT_EQ(same->GetFileId(), xid);

  auto version = Engine(Local("version.bin", held), "taken.bin");
  ASSERT_EQ(Run(*version, maxDone, lastDone), Err_None);
  EXPECT_EQ(version->GetFileId(), xid);
  EXPECT_EQ(version->GetFileVersion(), 2u);
  EXPECT_EQ(Download(xid), held);
  EXPECT_EQ(fs_->Counter("/block/upload"), 0);
}

// The tiny road with an answer that asks for more than the file's one block
// fails instead of committing without the bytes; the tiny create answered
// 4010 ends there.
TEST_F(LegacyUploadEngines, TinyRefusesAForeignBundle) {
  const std::string data = "tiny bytes";
  ForceBundle("/v1/cairn/file/tiny/upload/create",
              R"({"code":0,"data":{"upload_xid":77,"upload_version":1,"bundle":[{"i":0,"t":"/block/upload/a"},)"
              R"({"i":1,"t":"/block/upload/b"}]}})");
  auto up = Engine(Local("t.txt", data), "t.txt");
  double maxDone = 0, lastDone = 0;
  EXPECT_EQ(Run(*up, maxDone, lastDone), Err_Server_Unknown);
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/tiny/upload/commit"), 0);

  ASSERT_TRUE(fs_->ForceCode("/v1/cairn/file/tiny/upload/create", 4010));
  auto taken = Engine(Local("t.txt", data), "t.txt");
  EXPECT_EQ(Run(*taken, maxDone, lastDone), Err_Already_Exist);
}

// The factory's choice by size (sparse files), and a missing file.
TEST_F(LegacyUploadEngines, FactoryChoosesBySize) {
  struct Case {
    uint64_t size;
    int kind;  // 0 tiny, 1 regular, 2 huge
  } cases[] = {{0, 0}, {kMiB4, 0}, {kMiB4 + 1, 1}, {1073741823ull, 1}, {1073741824ull, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = home.file("sparse.bin");
    ASSERT_TRUE(uptest::SparseFile(path, c.size));
    auto up = Engine(path, "");
    ASSERT_TRUE(up);
    const int kind = dynamic_cast<CVRHugeFileUpload*>(up.get())   ? 2
                     : dynamic_cast<CVRTinyFileUpload*>(up.get()) ? 0
                                                                  : 1;
    EXPECT_EQ(kind, c.kind);
  }
  auto missing = Engine(home.file("missing.bin"), "");
  EXPECT_TRUE(dynamic_cast<CVRTinyFileUpload*>(missing.get()));
}

}  // namespace
