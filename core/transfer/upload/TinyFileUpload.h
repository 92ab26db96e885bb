#pragma once
// The one-block engine for files of at most 4 MiB: reads the file once,
// digests (and encrypts) it, announces it with the tiny create request, PUTs
// the block when the service wants it and closes with the tiny commit, all
// three over the calling thread's kept-alive connection and easy handle.
// Runs on the caller's thread only.
#include <mutex>
#include <string>

#include "http/BlockRecords.h"
#include "transfer/IFileUpload.h"
#include "transfer/upload/BigFileUpload.h"
#include "transfer/upload/UpFileHlp.h"

namespace VRFILE_UPDOWN {

class CTinyFileUpload : public IFileUpload {
 public:
  CTinyFileUpload() = default;
  ~CTinyFileUpload() override = default;

  void Encrypt(bool on) override { m_info.encrypt = on; }
  void setCancelDelegate(CancelDelegate cancel) override { m_cancel = std::move(cancel); }
  void setProgressDelegate(ProgressDelegate progress) override { m_progress = std::move(progress); }
  ErrorNo perform() override;
  uint64_t GetFileVersion() override { return m_info.fileVersion; }
  const std::string& GetFileSha1() const override { return m_info.sha1; }
  const std::string& GetFileInfoFinal() const override { return m_info.fileInfoFinal; }
  uint64_t GetFileId() override { return m_info.xid; }
  void Init(const UpInfo& info) override { m_info = info; }

 private:
  ErrorNo Prepare();
  ErrorNo SafeCheck();
  ErrorNo Uploading();
  ErrorNo FileBlockThread(const final_block_ptr& block);
  ErrorNo CreateAndDiff(const final_block_ptr& block);
  ErrorNo UploadBlock(const final_block_ptr& slot);
  ErrorNo Commit();
  ErrorNo ResultMap(ErrorNo code);
  bool OnBlockProgress(ProgressType type, double a, double b, double c);
  bool Cancelled() const { return m_cancel && m_cancel(); }

  UpInfo m_info;
  CancelDelegate m_cancel;
  ProgressDelegate m_progress;
  CUpFileHlp m_hlp;
  final_block_ptr m_slot;
  std::string m_send;  // the PUT body: the file's bytes or their encryption
  CUploadProgressMeter m_meter;
  FileStamp m_stamp;
};

}  // namespace VRFILE_UPDOWN
