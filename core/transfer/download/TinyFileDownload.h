#pragma once
// The small-file engine: a file of at most 4 MiB, which the block protocol
// describes as one block, fetched on the caller's thread with no worker, no
// progress file and no resumption.
#include "transfer/download/BlockFetch.h"
#include "transfer/download/DownFileHlp.h"
#include "transfer/download/IFileDownload.h"

namespace VRFILE_UPDOWN {

class CTinyFileDownload : public IFileDownload {
 public:
  CTinyFileDownload() = default;
  CTinyFileDownload(const CTinyFileDownload&) = delete;
  CTinyFileDownload& operator=(const CTinyFileDownload&) = delete;

  void setCancelDelegate(CancelDelegate cancel) override { m_cancel = std::move(cancel); }
  void setProgressDelegate(ProgressDelegate progress) override { m_progress.SetDelegate(std::move(progress)); }
  ErrorNo Perform() override;
  void RemoveFiles() override;
  uint64_t GetFileVersion() override { return m_request.fileVersion; }
  uint64_t GetFileId() override { return m_request.xid; }
  void Init(const DlInfo& info) override;

 private:
  ErrorNo SafeCheck();
  ErrorNo Downdloading();
  ErrorNo DownloadBlock(const final_block_list& batch);
  ErrorNo FlushCache(const std::string& content);
  // The item's whole-file SHA-1, when it applies, against the content: 9000
  // when they differ.
  ErrorNo CheckWhole(const std::string& content);
  ErrorNo Finish();

  CancelDelegate m_cancel;
  DlInfo m_request;
  uint64_t m_askedVersion = 0;  // the caller's version, before the server's replaced it
  CDownFileHlp m_hlp;
  CDownloadProgress m_progress;
};

}  // namespace VRFILE_UPDOWN
