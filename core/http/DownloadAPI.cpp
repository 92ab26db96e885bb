#include "http/DownloadAPI.h"

#include <limits>

#include "JsonArgs.h"
#include "LogTools.h"
#include "http/AnswerBounds.h"
#include "http/BlockApiCall.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"

using json_args::lenient::Int64;
using json_args::lenient::UInt64;

namespace {

constexpr uint64_t kAnyCount = std::numeric_limits<uint64_t>::max();

// One call whose answer's "data" may hold a bundle, taken up to
// `answerLimit` bytes (0: the request's own bound); `data` at its "data".
ErrorNo CallData(const char* name, const char* path, const Json::Value& body, size_t answerLimit, block_api::Answer& a,
                 const Json::Value*& data) {
  a = block_api::Call(name, path, body, false, answerLimit);
  if (a.result != Err_None) return a.result;
  if (!block_api::Data(a.parsed, data)) return Err_Server_Unknown;
  return Err_None;
}

// The descriptions of the bundle of `data`, with digests, into `got`: a
// bundle of more than `most` entries is refused (810) before any is made.
ErrorNo ReadBlocks(const char* name, const Json::Value& data, uint64_t most, final_block_list& got) {
  const size_t n = block_api::BundleSize(data);
  if (n > most) {
    LogTools::LogPrintf("%s: the answer describes %zu blocks, more than the %llu asked for", name, n,
                        static_cast<unsigned long long>(most));
    return Err_Down_BlockCount;
  }
  return block_api::ReadBundle(data, true, got) ? Err_None : Err_Server_Unknown;
}

// The blocks of a file of `size` bytes: size / 4 MiB, rounded up.
uint64_t BlocksOf(uint64_t size) { return size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0); }

// The prepare request; with `fileSize`, bounded by the blocks of that size.
ErrorNo Prepare(const std::string& token, int64_t& fileVer, int64_t& blockMax, uint64_t& xid, final_block_list& blocks,
                const uint64_t* fileSize) {
  const char* name = "DownloadAPI::PreDownloadBundle";
  const uint64_t count = fileSize ? BlocksOf(*fileSize) : kAnyCount;
  // An empty file may still be described by one (empty) block.
  const uint64_t most = count == 0 ? 1 : count;
  block_api::Answer a;
  const Json::Value* data = nullptr;
  if (ErrorNo rc = CallData(name, server_api::file_down_prepare_api_v3, block_api::PrepareBody(token, xid, fileVer),
                            fileSize ? answer_bounds::ForEntries(most, answer_bounds::kBlockEntryBytes) : 0, a, data);
      rc != Err_None)
    return rc;
  const int64_t last = Int64(*data, "block_max");
  if (fileSize) {
    // The last index names the file's block count: another one would leave
    // places of the file unfetched or fetch past its end.
    const bool fits = last >= -1 && (static_cast<uint64_t>(last + 1) == count || (count == 0 && last == 0));
    if (!fits) {
      LogTools::LogPrintf("%s: the answer names the last block %lld, a file of %llu bytes has %llu blocks", name,
                          static_cast<long long>(last), static_cast<unsigned long long>(*fileSize),
                          static_cast<unsigned long long>(count));
      return Err_Down_BlockCount;
    }
  }
  final_block_list got;
  if (ErrorNo rc = ReadBlocks(name, *data, most, got); rc != Err_None) return rc;
  blockMax = last;
  fileVer = Int64(*data, "file_version");
  xid = UInt64(*data, "xid");
  blocks.insert(blocks.end(), got.begin(), got.end());
  return Err_None;
}

}  // namespace

ErrorNo DownloadAPI::PreDownloadBundle(const std::string& token, int64_t& fileVer, int64_t& blockMax, uint64_t& xid,
                                       final_block_list& blocks) {
  return Prepare(token, fileVer, blockMax, xid, blocks, nullptr);
}

ErrorNo DownloadAPI::PreDownloadBundle(const std::string& token, int64_t& fileVer, int64_t& blockMax, uint64_t& xid,
                                       final_block_list& blocks, uint64_t fileSize) {
  return Prepare(token, fileVer, blockMax, xid, blocks, &fileSize);
}

ErrorNo DownloadAPI::DiffDownloadBundle(const std::string& token, int64_t& fileVer, uint64_t& xid,
                                        const std::vector<int32_t>& indexes, final_block_list& blocks) {
  if (indexes.empty()) return Err_ParamError;
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["token"] = token;
  body["fileVer"] = static_cast<Json::Int64>(fileVer);
  Json::Value bids(Json::arrayValue);
  for (int32_t i : indexes) bids.append(i);
  body["bids"] = bids;
  const char* name = "DownloadAPI::DiffDownloadBundle";
  block_api::Answer a;
  const Json::Value* data = nullptr;
  if (ErrorNo rc = CallData(name, server_api::file_down_diff_api, body,
                            answer_bounds::ForEntries(indexes.size(), answer_bounds::kBlockEntryBytes), a, data);
      rc != Err_None)
    return rc;
  final_block_list got;
  if (ErrorNo rc = ReadBlocks(name, *data, indexes.size(), got); rc != Err_None) return rc;
  xid = UInt64(*data, "xid");
  fileVer = static_cast<int64_t>(UInt64(*data, "file_version"));
  blocks.insert(blocks.end(), got.begin(), got.end());
  return Err_None;
}
