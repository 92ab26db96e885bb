#pragma once
// The huge-file engine: the block engine with a sampled digest (rsum) sent to
// the service's huge check first, the huge request paths, and, unless the
// service asks for the whole-file SHA-1 up front ("more_check"), the readers
// feeding that SHA-1 strictly in block order while they read, so the file is
// read once for both digests. The finished state goes to the hash cache.
#include <condition_variable>

#include "transfer/Digests.h"
#include "transfer/upload/BigFileUpload.h"

namespace VRFILE_UPDOWN {

class CHugeFileUpload : public CBigFileUpload {
 public:
  CHugeFileUpload();
  ErrorNo GetHugeFileCheckSum();
  ErrorNo CheckHuge();
  void InterruptThread();

  const std::string& RsumText() const { return m_rsum; }
  bool FullCheck() const { return m_fullCheck; }

 protected:
  const char* Name() const override { return "CHugeFileUpload"; }
  int Huge() const override { return 1; }
  std::string Rsum() const override { return m_rsum; }
  ErrorNo Prepare() override;
  ErrorNo OnBlockRead(int64_t k, const char* data, size_t n) override;
  // The readers feed the ordered whole-file digest unless it was taken first.
  bool WholeBlocks() const override { return !m_fullCheck; }
  ErrorNo BeforeCommit() override;
  void ResetRound() override;
  void WakeWaiters() override;

 private:
  struct OrderedDigest {
    std::mutex lock;
    uint64_t next = 0;
    SHA1_CTX ctx;
  };
  std::condition_variable m_turn;
  OrderedDigest m_digest;
  std::mutex m_turnLock;
  std::string m_rsum;
  bool m_fullCheck = false;
};

}  // namespace VRFILE_UPDOWN
