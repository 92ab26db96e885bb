#pragma once
// The JSON requests of a block download: prepare (the file's version, last
// block index and first block descriptions) and diff (descriptions of further
// blocks by index). Stateless; calls may run at the same time on any threads.
// On a failure the out arguments keep their values and nothing is appended.
#include <cstdint>
#include <string>
#include <vector>

#include "http/BlockRecords.h"
#include "http/ErrorNo.h"

class DownloadAPI {
 public:
  DownloadAPI() = default;
  virtual ~DownloadAPI() = default;

  // Sends "fileVer" only when `fileVer` > 0. On 0: fileVer, blockMax (the
  // last block's index; -1 for an empty file), xid, and the descriptions
  // appended in the answer's order.
  static ErrorNo PreDownloadBundle(const std::string& token, int64_t& fileVer, int64_t& blockMax, uint64_t& xid,
                                   final_block_list& blocks);
  // 9 for an empty index list, without a request.
  static ErrorNo DiffDownloadBundle(const std::string& token, int64_t& fileVer, uint64_t& xid,
                                    const std::vector<int32_t>& indexes, final_block_list& blocks);
};
