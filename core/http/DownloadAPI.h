#pragma once
// The JSON requests of a block download: prepare (the file's version, last
// block index and first block descriptions) and diff (descriptions of further
// blocks by index). Stateless; calls may run at the same time on any threads.
// On a failure the out arguments keep their values and nothing is appended.
#include <cstdint>
#include <string>
#include <vector>

#include "context/Delegates.h"
#include "http/BlockRecords.h"
#include "http/ErrorNo.h"
#include "http/LegacyRecords.h"

class DownloadAPI {
 public:
  DownloadAPI() = default;
  virtual ~DownloadAPI() = default;

  // Sends "fileVer" only when `fileVer` > 0. On 0: fileVer, blockMax (the
  // last block's index; -1 for an empty file), xid, and the descriptions
  // appended in the answer's order.
  static ErrorNo PreDownloadBundle(const std::string& token, int64_t& fileVer, int64_t& blockMax, uint64_t& xid,
                                   final_block_list& blocks);
  // The same for a file of `fileSize` bytes, whose blocks (the size / 4 MiB,
  // rounded up) bound the answer: one longer than so many descriptions take
  // is refused as it arrives (13), never held or parsed; one whose
  // "block_max" names another count, or whose bundle describes more blocks,
  // is refused with 810 (Err_Down_BlockCount) before a description is made.
  // An empty file may be answered with block_max -1 or 0.
  static ErrorNo PreDownloadBundle(const std::string& token, int64_t& fileVer, int64_t& blockMax, uint64_t& xid,
                                   final_block_list& blocks, uint64_t fileSize);
  // 9 for an empty index list, without a request. The answer is bounded by
  // the blocks asked for: one longer than their descriptions take is
  // refused unread (13), a bundle of more entries with 810.
  static ErrorNo DiffDownloadBundle(const std::string& token, int64_t& fileVer, uint64_t& xid,
                                    const std::vector<int32_t>& indexes, final_block_list& blocks);

  // The older forms, kept for the legacy engines.
  // "fileVer" only when `fileVer` is not 0; on 0: blockMax and fileVer.
  static ErrorNo PreDownload(const std::string& token, uint64_t& fileVer, uint64_t xid, int64_t& blockMax);
  // "fileVer" only when `fileVer` > 0; on 0: blockMax, fileVer, and the list
  // record's xid, version and appended entries.
  static ErrorNo PreDownloadV3(const std::string& token, int64_t& fileVer, uint64_t xid, int64_t& blockMax,
                               STORAGE::vr_file_block_info& list);
  // `bids` is sent as given; on 0: the list record's xid, version and
  // appended entries.
  static ErrorNo DiffDownloadBlocks(const std::string& token, uint64_t xid, uint64_t fileVer, const Json::Value& bids,
                                    STORAGE::vr_file_block_info& list);
  // GET of one block from the download block host (the entry's "t", its "m"
  // members as headers) into `path`, created or truncated (10 when it cannot
  // be). The progress delegate hears (PT_DOWNLOAD, expected, received,
  // speed); a true answer from it or from `cancel` stops the transfer with 8.
  // The file keeps whatever arrived, also after a failure.
  static ErrorNo DownloadBlock(const STORAGE::vr_block_info& block, const std::wstring& path,
                               VRFILE_UPDOWN::ProgressDelegate progress, VRFILE_UPDOWN::CancelDelegate cancel);
};
