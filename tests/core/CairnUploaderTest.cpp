// The oldest block uploader against the stand-in file service: a new file, a
// new version and unchanged content; a partial commit answered by sending the
// named blocks again (and given up after the last pass); a cancel and block
// answers that are no JSON, both rolled back.
#include <memory>
#include <string>

#include "LogTools.h"
#include "UploadEngineSupport.h"
#include "transfer/legacy/CairnUploader.h"

namespace {

constexpr size_t kMiB4 = 4194304;

class CairnUploads : public uptest::UploadFixture {
 protected:
  std::shared_ptr<CUploadData> Data(const std::string& local, const std::string& name) {
    auto d = std::make_shared<CUploadData>(Utf8ToWide(local), Utf8ToWide(home.file("work")));
    d->parentId = home_;
    d->set_token("stale");
    d->set_token(token_);
    d->set_fileName(Utf8ToWide(name));
    return d;
  }
  std::unique_ptr<CairnUploader> Uploader(const std::shared_ptr<CUploadData>& d, std::function<bool()> cancel = {}) {
    auto up = std::make_unique<CairnUploader>(d);
    up->SetUploadUrl(fs_->api_host(), fs_->base_url() + "/block/legacy/upload");
    up->setCancelDelegate(cancel ? cancel : [] { return false; });
    up->setProgressDelegate([this](VRFILE_UPDOWN::ProgressType type, double total, double done, double) {
      EXPECT_EQ(type, VRFILE_UPDOWN::PT_UPLOAD);
      EXPECT_LE(done, total);
      lastDone_ = done;
      return true;
    });
    return up;
  }
  void LoseBlock(int index, int times) {
    Json::Value hook;
    hook["action"] = "not_committed";
    hook["path"] = "/v3/cairn/file/upload/commit";
    hook["index"] = index;
    hook["times"] = times;
    ASSERT_EQ(fs_->Hook(hook)["code"].asInt(), 0);
  }
  double lastDone_ = 0;
};

// A new file, a new version of it, and a create of the unchanged content
// (taken name: the update answers that nothing changed); an empty file is
// stored by the create alone.
TEST_F(CairnUploads, NewFileNewVersionAndUnchangedContent) {
  const std::string v1 = testsupport::Bytes(kMiB4 + 1, 51);
  auto d = Data(Local("c.bin", v1), "cairn.bin");
  ASSERT_EQ(Uploader(d)->Start(true), Err_None);
  ASSERT_NE(d->xid, 0u);
  EXPECT_EQ(d->fileSize, v1.size());
  EXPECT_EQ(d->fileSha1, testsupport::Sha1Hex(v1));
  EXPECT_EQ(lastDone_, static_cast<double>(v1.size()));
  EXPECT_EQ(Download(d->xid), v1);
  const uint64_t xid = d->xid;

  const std::string v2 = testsupport::Bytes(kMiB4 + 7, 52);
  auto d2 = Data(Local("c2.bin", v2), "cairn.bin");
  d2->xid = xid;
  d2->fileVersion = d->fileVersion;
  ASSERT_EQ(Uploader(d2)->Start(false), Err_None);
  EXPECT_EQ(d2->xid, xid);
  EXPECT_EQ(d2->fileVersion, d->fileVersion + 1);
  EXPECT_EQ(Download(xid), v2);

  auto d3 = Data(Local("c2.bin", v2), "cairn.bin");
  d3->xid = xid;
  EXPECT_EQ(Uploader(d3)->Start(true), Err_None);
  EXPECT_EQ(d3->xid, xid);

  auto empty = Data(Local("e.bin", ""), "cairn-empty.bin");
  ASSERT_EQ(Uploader(empty)->Start(true), Err_None);
  EXPECT_NE(empty->xid, 0u);
  EXPECT_EQ(FileXid("cairn-empty.bin"), empty->xid);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/rollback"), 0);
}

// A commit that names a lost block: that block is sent again and the
// upload is committed; a service that keeps losing it ends the upload after
// the last pass, rolled back.
TEST_F(CairnUploads, PartialCommitsResendAndAreCapped) {
  const std::string data = testsupport::Bytes(kMiB4 + 9, 53);
  LoseBlock(1, 1);
  auto d = Data(Local("p.bin", data), "partial.bin");
  ASSERT_EQ(Uploader(d)->Start(true), Err_None);
  EXPECT_EQ(Download(d->xid), data);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/commit"), 2);

  ASSERT_TRUE(fs_->ResetHooks());
  LoseBlock(0, -1);
  const std::string other = testsupport::Bytes(kMiB4 + 9, 54);
  auto lost = Data(Local("q.bin", other), "lost.bin");
  EXPECT_EQ(Uploader(lost)->Start(true), Err_Failded);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/commit"), 9);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/rollback"), 1);
  EXPECT_EQ(FileXid("lost.bin"), 0u);
}

// A refused create ends the upload with its code; a cancel during the
// upload and block answers that are no JSON both end it rolled back; none
// of them commits.
TEST_F(CairnUploads, FailuresEndTheUpload) {
  const std::string data = testsupport::Bytes(2 * kMiB4 + 3, 55);
  bool stop = false;
  auto d = Data(Local("x.bin", data), "cancelled.bin");
  auto up = Uploader(d, [&] { return stop; });
  up->setProgressDelegate([&](VRFILE_UPDOWN::ProgressType, double, double done, double) {
    if (done > static_cast<double>(kMiB4)) stop = true;
    return true;
  });
  EXPECT_EQ(up->Start(true), Err_UserCancel);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/rollback"), 1);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/commit"), 0);

  ASSERT_TRUE(fs_->ResetHooks());
  ASSERT_TRUE(fs_->ForceStatusBody("/block/legacy/upload", 200, "stored, probably", -1));
  auto bad = Data(Local("y.bin", data), "unreadable.bin");
  // The block POSTs and the rollback are logged, without the token.
  LogTools::ResetForTests();
  LogTools::InitLog(L"core.log", L"", COMMON_LOG);
  EXPECT_EQ(Uploader(bad)->Start(true), Err_Server_Unknown);
  const std::string log = testsupport::ReadAll(home.file("LogWrenkit/core.log"));
  LogTools::ResetForTests();
  EXPECT_NE(log.find("CairnUploader::bad_upload_rollback"), std::string::npos);
  EXPECT_NE(log.find("X-Auth-Token"), std::string::npos);
  EXPECT_EQ(log.find(token_), std::string::npos);
  EXPECT_EQ(fs_->Counter("/block/legacy/upload"), 6);  // the first try and 5 retries
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/upload/rollback"), 1);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/commit"), 0);
  EXPECT_EQ(FileXid("unreadable.bin"), 0u);

  ASSERT_TRUE(fs_->ResetHooks());
  ASSERT_TRUE(fs_->ForceCode("/v2/cairn/file/upload/create", 4002));
  auto refused = Data(Local("y.bin", data), "refused.bin");
  EXPECT_EQ(Uploader(refused)->Start(true), 4002);
  EXPECT_EQ(fs_->Counter("/block/legacy/upload"), 0);
  EXPECT_EQ(fs_->Counter("/v3/cairn/file/upload/commit"), 0);
}

}  // namespace
