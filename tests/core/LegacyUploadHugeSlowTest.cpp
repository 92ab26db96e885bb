// The legacy huge-file engine on a sparse file of 1 GiB against the
// stand-in (slow): a fresh file (the service wants no more checks, so the
// create goes out without a whole-file SHA-1 and the commit must carry the
// SHA-1 of every byte, which the service checks), then the same content
// under another name. The stand-in's sampled digest leaves out the size that
// this engine adds, so its check never asks for more and both uploads take
// that road.
#include <chrono>
#include <memory>
#include <string>

#include "UploadEngineSupport.h"
#include "operations/FileHelper.h"
#include "transfer/legacy/VRFileUpload.h"

namespace {

class LegacyHugeUpload : public uptest::UploadFixture {};

TEST_F(LegacyHugeUpload, FreshFileThenHeldContent) {
  const uint64_t size = 1073741824ull + 4096;
  const std::string path = home.file("huge.bin");
  ASSERT_TRUE(uptest::SparseFile(path, size));
  // Distinct bytes at the start, in the middle and in the last block.
  ASSERT_TRUE(uptest::WriteAt(path, 0, testsupport::Bytes(5000, 1)));
  ASSERT_TRUE(uptest::WriteAt(path, size / 2, testsupport::Bytes(5000, 2)));
  ASSERT_TRUE(uptest::WriteAt(path, size - 3000, testsupport::Bytes(3000, 3)));
  std::string expected;
  ASSERT_EQ(FileHelper::GetFileSha1(Utf8ToWide(path), expected), 0);

  for (const char* name : {"huge-legacy.bin", "huge-copy.bin"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<VRFILE_UPDOWN::IFileUpload> up(CVRUploadFactory::GetInstance().CreateUploadObect(
        token_, "", home_, Utf8ToWide(path), Utf8ToWide(home.file("work")), Utf8ToWide(name)));
    auto* huge = dynamic_cast<VRFILE_UPDOWN::CVRHugeFileUpload*>(up.get());
    ASSERT_TRUE(huge);
    // The pause between block reads is the user's pacing, not a check: 257
    // blocks of 16 reads would spend 20 s of each upload asleep.
    huge->setDigestPause(std::chrono::milliseconds(0));
    up->setCancelDelegate([] { return false; });
    ASSERT_EQ(up->perform(), Err_None);
    EXPECT_EQ(up->GetFileSha1(), expected);
    EXPECT_NE(up->GetFileId(), 0u);
    EXPECT_EQ(FileXid(name), up->GetFileId());
  }
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/huge/upload/check"), 2);
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/huge/upload/commit"), 2);
}

}  // namespace
