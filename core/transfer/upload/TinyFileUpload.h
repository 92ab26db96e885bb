#pragma once
// The one-block engine for files of at most 4 MiB: reads the file once,
// digests (and encrypts) it, announces it with the tiny create request, PUTs
// the block when the service wants it and closes with the tiny commit, all
// three over the calling thread's kept-alive connection and easy handle.
// Runs on the caller's thread only.
#include <mutex>
#include <string>

#include "http/BlockRecords.h"
#include "transfer/upload/UploadEngine.h"

namespace VRFILE_UPDOWN {

class CTinyFileUpload : public CUploadEngine {
 public:
  CTinyFileUpload() = default;
  ~CTinyFileUpload() override = default;

  ErrorNo perform() override;

 private:
  const char* Name() const override { return "CTinyFileUpload"; }
  ErrorNo SendAgain() override;
  ErrorNo Prepare();
  ErrorNo Uploading();
  ErrorNo FileBlockThread(const final_block_ptr& block);
  ErrorNo CreateAndDiff(const final_block_ptr& block);
  ErrorNo UploadBlock(const final_block_ptr& slot);
  ErrorNo Commit();

  final_block_ptr m_slot;
  std::string m_send;  // the PUT body: the file's bytes or their encryption
};

}  // namespace VRFILE_UPDOWN
