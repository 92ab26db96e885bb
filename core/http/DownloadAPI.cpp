#include "http/DownloadAPI.h"

#include "JsonArgs.h"
#include "http/BlockApiCall.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"

using json_args::lenient::Int64;
using json_args::lenient::UInt64;

ErrorNo DownloadAPI::PreDownloadBundle(const std::string& token, int64_t& fileVer, int64_t& blockMax, uint64_t& xid,
                                       final_block_list& blocks) {
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["token"] = token;
  if (fileVer > 0) body["fileVer"] = static_cast<Json::Int64>(fileVer);
  auto a = block_api::Call("DownloadAPI::PreDownloadBundle", server_api::file_down_prepare_api_v3, body);
  if (a.result != Err_None) return a.result;
  const Json::Value* data = nullptr;
  final_block_list got;
  if (!block_api::Data(a.parsed, data) || !block_api::ReadBundle(*data, true, got)) return Err_Server_Unknown;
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
  auto a = block_api::Call("DownloadAPI::DiffDownloadBundle", server_api::file_down_diff_api, body);
  if (a.result != Err_None) return a.result;
  const Json::Value* data = nullptr;
  final_block_list got;
  if (!block_api::Data(a.parsed, data) || !block_api::ReadBundle(*data, true, got)) return Err_Server_Unknown;
  xid = UInt64(*data, "xid");
  fileVer = static_cast<int64_t>(UInt64(*data, "file_version"));
  blocks.insert(blocks.end(), got.begin(), got.end());
  return Err_None;
}
