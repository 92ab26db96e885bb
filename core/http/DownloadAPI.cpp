#include "http/DownloadAPI.h"

#include "JsonArgs.h"
#include "http/BlockApiCall.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"

using json_args::lenient::Int64;
using json_args::lenient::UInt64;

namespace {

// One call whose answer's "data" holds a bundle with digests: the bundle's
// records into `got`, `data` at the answer's "data".
ErrorNo CallBundle(const char* name, const char* path, const Json::Value& body, block_api::Answer& a,
                   const Json::Value*& data, final_block_list& got) {
  a = block_api::Call(name, path, body);
  if (a.result != Err_None) return a.result;
  if (!block_api::Data(a.parsed, data) || !block_api::ReadBundle(*data, true, got)) return Err_Server_Unknown;
  return Err_None;
}

}  // namespace

ErrorNo DownloadAPI::PreDownloadBundle(const std::string& token, int64_t& fileVer, int64_t& blockMax, uint64_t& xid,
                                       final_block_list& blocks) {
  block_api::Answer a;
  const Json::Value* data = nullptr;
  final_block_list got;
  if (ErrorNo rc = CallBundle("DownloadAPI::PreDownloadBundle", server_api::file_down_prepare_api_v3,
                              block_api::PrepareBody(token, xid, fileVer), a, data, got);
      rc != Err_None)
    return rc;
  blockMax = Int64(*data, "block_max");
  fileVer = Int64(*data, "file_version");
  xid = UInt64(*data, "xid");
  blocks.insert(blocks.end(), got.begin(), got.end());
  return Err_None;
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
  block_api::Answer a;
  const Json::Value* data = nullptr;
  final_block_list got;
  if (ErrorNo rc = CallBundle("DownloadAPI::DiffDownloadBundle", server_api::file_down_diff_api, body, a, data, got);
      rc != Err_None)
    return rc;
  xid = UInt64(*data, "xid");
  fileVer = static_cast<int64_t>(UInt64(*data, "file_version"));
  blocks.insert(blocks.end(), got.begin(), got.end());
  return Err_None;
}
