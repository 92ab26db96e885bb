#include "http/LegacyBlockRequests.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "LogTools.h"
#include "StringHelper.h"
#include "http/BlockApiCall.h"
#include "http/DownloadAPI.h"
#include "http/HttpRequests.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"
#include "session/GLobalData.h"
#include "session/SessionSupport.h"

using session_support::Int;
using session_support::Int64;
using session_support::Member;
using session_support::Str;
using session_support::UInt64;

namespace {

struct RawAnswer {
  ErrorNo result = Err_None;
  Json::Value parsed;
  std::string text;
};

// One request that also keeps the raw answer text, which the oldest
// uploader hands back to its caller.
RawAnswer Post(const char* path, const Json::Value& body, const std::string& token, const std::string& key) {
  GLobalData& g = GLobalData::GetInstance();
  RawAnswer a;
  if (g.GetApiHost().empty()) {
    a.result = Err_ParamError;
    return a;
  }
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  CJsonRequest request(server_api::make_url_string(g.GetApiHost(), path, g.IsUseHttps()), headers, body);
  request.setToken(token);
  request.setKey(key);
  a.result = request.perform();
  a.parsed = request.getResult();
  a.text = request.getStdResult();
  return a;
}

// An unsigned 32-bit member; a number beyond that range reads as 0 rather
// than being cut, so a wrong version is never taken for a small right one.
uint32_t UInt32(const Json::Value& obj, const char* key) {
  const uint64_t v = UInt64(obj, key);
  return v > std::numeric_limits<uint32_t>::max() ? 0u : static_cast<uint32_t>(v);
}

// A version sent as decimal text is cut to its low 32 bits, as the service's
// older answers expect; a text that is no number reads as 0.
uint32_t UInt32OrText(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  if (!v.isString()) return UInt32(obj, key);
  const std::string s = v.asString();
  uint64_t n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return static_cast<uint32_t>(n & 0xffffffffu);
}

std::string FileIdText(const Json::Value& obj) {
  const Json::Value& v = Member(obj, "fileId");
  if (v.isString()) return v.asString();
  return std::to_string(UInt64(obj, "fileId"));
}

Json::Value BlockInfo(const std::vector<block_digest_entry>& blocks, const char* perBlockLog) {
  Json::Value list(Json::arrayValue);
  for (size_t i = 0; i < blocks.size(); ++i) {
    Json::Value e(Json::objectValue);
    e["i"] = static_cast<Json::UInt64>(i);
    e["w"] = blocks[i].md5;
    e["s"] = blocks[i].sha1;
    list.append(e);
    LogTools::LogPrintf(perBlockLog, static_cast<int>(i), blocks[i].md5.c_str());
  }
  return list;
}

// Result 0: xid, version and the stub entries, sorted by index (stable).
void ReadCreated(const Json::Value& answer, block_data_upload& record) {
  const Json::Value& data = Member(answer, "data");
  record.xid = UInt64(data, "xid");
  record.file_version = Int(data, "file_version");
  const Json::Value& stubs = Member(data, "stub");
  if (stubs.isArray()) {
    for (const Json::Value& s : stubs) {
      block_upload_entry e;
      e.index = Int(s, "i");
      e.stub = Str(s, "t");
      record.entries.push_back(e);
    }
  }
  std::stable_sort(record.entries.begin(), record.entries.end(),
                   [](const block_upload_entry& a, const block_upload_entry& b) { return a.index < b.index; });
}

int StubCount(const Json::Value& answer) {
  const Json::Value& stubs = Member(Member(answer, "data"), "stub");
  return stubs.isArray() ? static_cast<int>(stubs.size()) : 0;
}

void ReadList(const Json::Value& data, STORAGE::vr_file_block_info& list) {
  const Json::Value& bundle = Member(data, "bundle");
  if (!bundle.isArray()) return;
  for (const Json::Value& e : bundle) {
    STORAGE::vr_block_info b;
    b.index = Int64(e, "i");
    b.stub = Str(e, "t");
    b.weak = Str(e, "w");
    b.strong = Str(e, "s");
    const Json::Value& m = Member(e, "m");
    if (m.isObject()) b.headers = m;
    list.blocks.push_back(std::move(b));
  }
}

}  // namespace

ErrorNo RequestUploadCreate::requestNewFile(const std::string& token, const std::string& key, std::string& answerText,
                                            const std::string& name, uint64_t parentId, uint64_t size,
                                            const std::string& sha1, const std::vector<block_digest_entry>& blocks,
                                            block_data_upload& record, uint64_t& fileId, uint64_t& fileVer,
                                            uint32_t& opVer) {
  LogTools::LogPrintf("RequestUploadCreate::requestNewFile调用：文件名为：%s,parentId=%llu,fileId=%llu,ver=%llu,输入块数为：%u",
                      name.c_str(), static_cast<unsigned long long>(parentId),
                      static_cast<unsigned long long>(fileId), static_cast<unsigned long long>(fileVer),
                      static_cast<unsigned>(blocks.size()));
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["name"] = name;
  body["xid"] = static_cast<Json::UInt64>(parentId);
  body["sha1"] = sha1;
  body["size"] = std::to_string(size);
  body["fileVer"] = std::to_string(fileVer);
  if (blocks.empty()) LogTools::LogPrintf("requestNewFile:块数为0");
  body["blockInfo"] = BlockInfo(blocks, "requestNewFile执行：第%d块，md5=%s");
  const char* path = server_api::file_upload_create_api;
  RawAnswer a = Post(path, body, token, key);
  answerText = a.text;
  switch (static_cast<int>(a.result)) {
    case 0:
      ReadCreated(a.parsed, record);
      LogTools::LogPrintf("%s接口返回值为Err_None,返回块数为：%d", path, StubCount(a.parsed));
      break;
    case 19: {
      const Json::Value& d = Member(a.parsed, "__data__");
      fileId = UInt64(d, "fileId");
      fileVer = UInt32(d, "fileVer");
      opVer = UInt32(d, "opVer");
      LogTools::LogPrintf("%s接口返回值为ZENLO_AUTOCOMMIT", path);
      break;
    }
    case 11: {
      LogTools::LogPrintf("%s接口返回值为ZENLO_TARGET_EXISTS", path);
      const Json::Value& f = Member(Member(a.parsed, "__data__"), "file");
      fileId = UInt64(f, "fileId");
      fileVer = UInt32OrText(f, "fileVer");
      opVer = UInt32OrText(f, "opVer");
      break;
    }
    case 4010:
      LogTools::LogPrintf("%s接口返回值为STORAGE_ENGINE_ERROR", path);
      fileId = UInt64(Member(a.parsed, "data"), "xid");
      break;
    case 4006:
      LogTools::LogPrintf("%s接口返回值为FILE_BLOCK_EXISTS", path);
      fileId = UInt64(Member(a.parsed, "data"), "xid");
      break;
    default:
      break;
  }
  return a.result;
}

ErrorNo RequestUploadUpdate::request_update(const std::string& token, const std::string& key,
                                            std::string& answerText, uint64_t fileId, uint64_t fileVer,
                                            const std::string& name, uint64_t parentId, uint64_t size,
                                            const std::string& sha1, const std::vector<block_digest_entry>& blocks,
                                            block_data_upload& record, std::string& outFileId,
                                            uint64_t& outFileVer, uint32_t& opVer) {
  LogTools::LogPrintf("RequestUploadUpdate::request_update调用：文件名为：%s,parentId=%llu,fileId=%llu,ver=%llu,输入块数:%u",
                      name.c_str(), static_cast<unsigned long long>(parentId),
                      static_cast<unsigned long long>(fileId), static_cast<unsigned long long>(fileVer),
                      static_cast<unsigned>(blocks.size()));
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = static_cast<Json::UInt64>(fileId);
  body["sha1"] = sha1;
  body["size"] = std::to_string(size);
  body["blockInfo"] = BlockInfo(blocks, "request_update执行：第%d块，md5=%s");
  const char* path = server_api::file_upload_exists_api;
  RawAnswer a = Post(path, body, token, key);
  answerText = a.text;
  switch (static_cast<int>(a.result)) {
    case 0:
      ReadCreated(a.parsed, record);
      LogTools::LogPrintf("%s接口返回值为Err_None，返回块数为：%d", path, StubCount(a.parsed));
      break;
    case 19: {
      const Json::Value& d = Member(a.parsed, "__data__");
      outFileId = FileIdText(d);
      outFileVer = UInt32(d, "fileVer");
      opVer = UInt32(d, "opVer");
      LogTools::LogPrintf("%s接口返回值为ZENLO_AUTOCOMMIT", path);
      break;
    }
    case 11: {
      LogTools::LogPrintf("%s接口返回值为ZENLO_TARGET_EXISTS", path);
      const Json::Value& f = Member(Member(a.parsed, "__data__"), "file");
      outFileId = FileIdText(f);
      outFileVer = UInt32OrText(f, "fileVer");
      opVer = UInt32OrText(f, "opVer");
      break;
    }
    default:
      break;
  }
  return a.result;
}

ErrorNo RequestUploadCommit::request_commit(const std::string& key, const std::string& sha1, std::string& answerText,
                                            const std::string& token, const block_data_upload& record, uint64_t xid,
                                            int32_t fileVer, Json::Value& answer) {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["fileVer"] = fileVer;
  body["blockMax"] = static_cast<Json::UInt64>(static_cast<uint32_t>(record.block_count - 1));
  Json::Value info(Json::arrayValue);
  for (const block_upload_entry& e : record.entries) {
    Json::Value b(Json::objectValue);
    b["i"] = e.index;
    b["w"] = e.weak;
    b["s"] = e.strong;
    b["t"] = e.stub;
    info.append(b);
  }
  body["blockCommitInfo"] = info;
  body["sha1"] = sha1;
  RawAnswer a = Post(server_api::file_upload_commit_api, body, token, key);
  answer = a.parsed;
  answerText = a.text;
  return a.result;
}

ErrorNo DownloadAPI::PreDownload(const std::string& token, uint64_t& fileVer, uint64_t xid, int64_t& blockMax) {
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["token"] = token;
  if (fileVer != 0) body["fileVer"] = static_cast<Json::UInt64>(fileVer);
  auto a = block_api::Call("DownloadAPI::PreDownload", server_api::file_dow_prepare_api, body);
  if (a.result != Err_None) return a.result;
  const Json::Value& data = Member(a.parsed, "data");
  blockMax = Int64(data, "block_max");
  fileVer = static_cast<uint64_t>(Int64(data, "file_version"));
  return Err_None;
}

ErrorNo DownloadAPI::PreDownloadV3(const std::string& token, int64_t& fileVer, uint64_t xid, int64_t& blockMax,
                                   STORAGE::vr_file_block_info& list) {
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["token"] = token;
  if (fileVer > 0) body["fileVer"] = static_cast<Json::Int64>(fileVer);
  auto a = block_api::Call("DownloadAPI::PreDownloadV3", server_api::file_down_prepare_api_v3, body);
  if (a.result != Err_None) return a.result;
  const Json::Value& data = Member(a.parsed, "data");
  blockMax = Int64(data, "block_max");
  list.xid = UInt64(data, "xid");
  list.file_version = Int(data, "file_version");
  fileVer = Int64(data, "file_version");
  ReadList(data, list);
  return Err_None;
}

ErrorNo DownloadAPI::DiffDownloadBlocks(const std::string& token, uint64_t xid, uint64_t fileVer,
                                        const Json::Value& bids, STORAGE::vr_file_block_info& list) {
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["token"] = token;
  body["fileVer"] = static_cast<Json::UInt64>(fileVer);
  body["bids"] = bids;
  auto a = block_api::Call("DownloadAPI::DiffDownloadBlocks", server_api::file_down_diff_api, body);
  if (a.result != Err_None) return a.result;
  const Json::Value& data = Member(a.parsed, "data");
  list.xid = UInt64(data, "xid");
  list.file_version = static_cast<int64_t>(UInt64(data, "file_version"));
  ReadList(data, list);
  return Err_None;
}

ErrorNo DownloadAPI::DownloadBlock(const STORAGE::vr_block_info& block, const std::wstring& path,
                                   VRFILE_UPDOWN::ProgressDelegate progress, VRFILE_UPDOWN::CancelDelegate cancel) {
  const GLobalData& g = GLobalData::GetInstance();
  const std::string url = server_api::make_url_string(g.GetDownloadHost(), block.stub, g.IsUseHttps());
  CHttpGetDownload request;
  request.setVrSendHeader(&block.headers);
  // The GET asks only its progress delegate whether to stop, so the caller's
  // stop request travels with it.
  request.setProgressDelegate([progress = std::move(progress), cancel = std::move(cancel)](
                                  VRFILE_UPDOWN::ProgressType type, double total, double done, double speed) {
    const bool stop = progress ? progress(type, total, done, speed) : false;
    return stop || (cancel && cancel());
  });
  request.setCancelDelegate(nullptr);
  request.setTimeout(static_cast<int>(std::min<uint64_t>(g.GetDefaultDownloadTimeOut() * 1000ull, 0x7fffffff)));
  request.setDownLoadBandWidth(g.GetDownLoadBandWidth());
  const ErrorNo result = request.downloadFile(url.c_str(), path, 300);
  if (result != Err_None)
    LogTools::LogPrintf("DownloadAPI::DownloadBlock调用结束,下载url=【%s】,存储目标【%s】,返回值【%d】", url.c_str(),
                        WideToUtf8(path).c_str(), static_cast<int>(result));
  return result;
}
