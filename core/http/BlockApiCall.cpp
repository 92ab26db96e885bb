#include "http/BlockApiCall.h"

#include "JsonArgs.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "context/GLobalData.h"
#include "http/HttpBase.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"

namespace block_api {

Answer Call(const char* name, const char* path, const Json::Value& body, bool keptHandle, size_t answerLimit) {
  GLobalData& g = GLobalData::GetInstance();
  // Two calls per small file: their start and a good end are debug lines.
  const bool debug = g.EnableDebugLog();
  if (debug) LogTools::LogPrintf("%s开始调用", name);
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  Answer a;
  const std::string url = server_api::make_url_string(g.GetApiHost(), path, g.IsUseHttps());
  if (g.GetApiHost().empty()) {
    a.result = Err_ParamError;
  } else {
    CJsonRequest request(url, headers, body);
    // The engines' threads send these calls one after another (listing in
    // batches, a confirm after each block): one kept-alive connection per
    // thread instead of a new one per call.
    request.setConnectionShare(ThreadConnectionCache());
    request.setKeptHandle(keptHandle);
    // The small-file calls' answers are a few hundred bytes: packing and
    // unpacking them would cost both sides more than the bytes they save.
    if (keptHandle) request.setCompressedAnswer(false);
    if (answerLimit > 0) request.setAnswerLimit(answerLimit);
    a.result = request.perform();
    a.parsed = request.takeResult();
    // The request itself logs failed calls with their bodies; the answer
    // text here only with the debug flag (it holds block tickets, masked).
    if (debug) LogTools::LogPrintf("%s返回数据:%s", name, secret::BodyForLog(request.getStdResult()).c_str());
  }
  if (debug || a.result != Err_None) LogTools::LogPrintf("%s结束调用,错误码:%d", name, static_cast<int>(a.result));
  return a;
}

bool Data(const Json::Value& answer, const Json::Value*& data) {
  data = &json_args::lenient::Member(answer, "data");
  return data->isNull() || data->isObject();
}

size_t BundleSize(const Json::Value& data) {
  const Json::Value& bundle = json_args::lenient::Member(data, "bundle");
  return bundle.isArray() ? bundle.size() : 0;
}

bool ReadBundle(const Json::Value& data, bool digests, final_block_list& out) {
  const Json::Value& bundle = json_args::lenient::Member(data, "bundle");
  if (bundle.isNull()) return true;
  if (!bundle.isArray()) return false;
  final_block_list read;
  for (const Json::Value& entry : bundle) {
    if (!entry.isObject()) return false;
    const Json::Value& m = json_args::lenient::Member(entry, "m");
    if (!m.isNull() && !m.isObject()) return false;
    auto b = std::make_shared<final_block>();
    b->index = static_cast<uint64_t>(static_cast<int64_t>(json_args::lenient::Int(entry, "i")));
    b->stub = json_args::lenient::Text(entry, "t");
    b->headers = m;
    if (digests) {
      b->weak = json_args::lenient::Text(entry, "w");
      b->strong = json_args::lenient::Text(entry, "s");
    }
    read.push_back(std::move(b));
  }
  out.insert(out.end(), read.begin(), read.end());
  return true;
}

Json::Value Offer(const final_block& block) {
  Json::Value o(Json::objectValue);
  o["i"] = static_cast<Json::UInt64>(block.index);
  o["s"] = block.strong;
  o["w"] = block.weak;
  o["z"] = static_cast<Json::UInt64>(block.size);
  return o;
}

ErrorNo ReadExists(const Answer& answer, uint64_t (*version)(const Json::Value&, const char*), uint64_t& xid,
                   uint64_t& fileVer) {
  if (answer.result != Err_None) return answer.result;
  const Json::Value* data = nullptr;
  if (!Data(answer.parsed, data)) return Err_Server_Unknown;
  xid = json_args::lenient::UInt64(*data, "xid");
  fileVer = version(*data, "file_version");
  return Err_None;
}

Json::Value PrepareBody(const std::string& token, uint64_t xid, int64_t fileVer) {
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["token"] = token;
  if (fileVer > 0) body["fileVer"] = static_cast<Json::Int64>(fileVer);
  return body;
}

Json::Value VersionBody(const std::string& token, uint64_t xid, uint64_t fileVer) {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["fileVer"] = static_cast<Json::UInt64>(fileVer);
  return body;
}

Json::Value CommitBody(const std::string& token, uint64_t xid, uint64_t fileVer, const std::string& sha1,
                       int32_t blockMax) {
  Json::Value body = VersionBody(token, xid, fileVer);
  body["sha1"] = sha1;
  body["blockMax"] = blockMax;
  return body;
}

Json::Value FileBody(const std::string& token, uint64_t xid, const std::string& sha1, uint64_t size) {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["sha1"] = sha1;
  body["size"] = static_cast<Json::UInt64>(size);
  return body;
}

}  // namespace block_api
