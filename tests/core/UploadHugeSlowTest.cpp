// The huge-file engine through the factory on sparse files of 1 GiB and
// more against the stand-in: the sampled digest's offsets, both answers of
// the huge check, the file read back block by block.
#include <fcntl.h>
#include <unistd.h>

#include "UploadEngineSupport.h"
#include "transfer/HashCache.h"
#include "transfer/upload/HugeFileUpload.h"

namespace uptest {
namespace {

using testsupport::Sha1Hex;

std::string ReadAt(const std::string& path, uint64_t offset, size_t n) {
  std::string out(n, '\0');
  int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t got = ::pread(fd, out.data(), n, static_cast<off_t>(offset));
  ::close(fd);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

class HugeUpload : public UploadFixture {
 protected:
  // Compares the stored file with the local one block by block.
  void ExpectStoredEquals(uint64_t xid, const std::string& local, uint64_t size) {
    int64_t ver = 0, max = 0;
    final_block_list blocks;
    ASSERT_EQ(DownloadAPI::PreDownloadBundle(token_, ver, max, xid, blocks), Err_None);
    ASSERT_EQ(static_cast<uint64_t>(max + 1), (size + kBlockSize - 1) / kBlockSize);
    for (int32_t next = static_cast<int32_t>(blocks.size()); next <= max;) {
      std::vector<int32_t> want;
      for (; next <= max && want.size() < 16; ++next) want.push_back(next);
      DownloadAPI api;
      ASSERT_EQ(api.DiffDownloadBundle(token_, ver, xid, want, blocks), Err_None);
    }
    for (const auto& b : blocks) {
      CHttpDown get;
      const std::string url = server_api::make_url_string(fs_->host_slashes(), b->stub, false);
      get.setURL(url.c_str());
      get.setVrSendHeader(b->headers);
      ASSERT_EQ(get.perform(), Err_None);
      ASSERT_TRUE(get.m_block == ReadAt(local, b->index * kBlockSize, kBlockSize)) << b->index;
    }
  }
};

TEST_F(HugeUpload, SparseFilesOfAGibibyteAndMore) {
  // Samples at 0, size / 2 and size - 1 MiB carry distinct bytes.
  const uint64_t sizes[] = {0x40000000ull, 0x40000000ull + 3 * kBlockSize + 17};
  int round = 0;
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "sparse-" + std::to_string(size) + ".bin";
    const std::string local = home.file(name);
    ASSERT_TRUE(SparseFile(local, size));
    ASSERT_TRUE(WriteAt(local, 0, testsupport::Bytes(0x100000, 31 + round)));
    ASSERT_TRUE(WriteAt(local, size / 2, testsupport::Bytes(0x100000, 41 + round)));
    ASSERT_TRUE(WriteAt(local, size - 0x100000, testsupport::Bytes(0x100000, 51 + round)));
    ++round;
    const std::string rsum = Sha1Hex(ReadAt(local, 0, 0x100000) + ReadAt(local, size / 2, 0x100000) +
                                     ReadAt(local, size - 0x100000, 0x100000));
    if (size == 0x40000000ull) {
      EXPECT_EQ(size / 2, 0x20000000ull);
      EXPECT_EQ(size - 0x100000, 0x3FF00000ull);
    }

    std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(Request(local, name)));
    auto* huge = dynamic_cast<CHugeFileUpload*>(engine.get());
    ASSERT_TRUE(huge);
    ASSERT_EQ(engine->perform(), Err_None);
    EXPECT_EQ(huge->RsumText(), rsum);
    EXPECT_FALSE(huge->FullCheck());
    EXPECT_EQ(engine->GetFileSha1().size(), 40u);
    ExpectStoredEquals(engine->GetFileId(), local, size);

    // Again under another name: "more_check", the whole-file SHA-1 up front,
    // and the service makes the file from what it holds.
    fs_->ResetHooks();
    std::unique_ptr<IFileUpload> again(CUpFileFactory::GetInstance().CreateObj(Request(local, "again-" + name)));
    auto* huge2 = dynamic_cast<CHugeFileUpload*>(again.get());
    ASSERT_TRUE(huge2);
    ASSERT_EQ(again->perform(), Err_None);
    EXPECT_TRUE(huge2->FullCheck());
    EXPECT_EQ(again->GetFileSha1(), engine->GetFileSha1());
    EXPECT_EQ(fs_->Counter("/block/upload"), 0);
  }
}

}  // namespace
}  // namespace uptest
