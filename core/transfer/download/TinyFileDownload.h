#pragma once
// The small-file engine: a file of at most 4 MiB, which the block protocol
// describes as one block, fetched on the caller's thread with no worker, no
// progress file and no resumption.
#include "transfer/download/BlockFetch.h"
#include "transfer/download/DownFileHlp.h"
#include "transfer/download/DownloadEngine.h"

namespace VRFILE_UPDOWN {

class CTinyFileDownload : public CDownloadEngine {
 public:
  CTinyFileDownload() = default;
  CTinyFileDownload(const CTinyFileDownload&) = delete;
  CTinyFileDownload& operator=(const CTinyFileDownload&) = delete;

  ErrorNo Perform() override;

 protected:
  // The local steps around the fetch (the landing's benchmark drives them
  // without one): the checks before anything is written, the checked
  // content into the claimed data file, then its data synced, the file
  // renamed to its final name and that name's folder synced.
  ErrorNo SafeCheck();
  ErrorNo FlushCache(const std::string& content);
  ErrorNo Finish();

 private:
  ErrorNo Downdloading();
  ErrorNo DownloadBlock(const final_block_list& batch);
  // The item's whole-file SHA-1 against the content: 9000 when they differ.
  ErrorNo CheckWhole(const std::string& content);
};

}  // namespace VRFILE_UPDOWN
