/*
 * Sends the service's block upload and download calls and reads the answers into records the
 * callers hold. The upload calls in JSON go through Post, which builds one CJsonRequest per call
 * and keeps the raw text beside the parsed answer; the download calls in JSON go through
 * block_api::Call. Creates, updates, diffs and download preparations bring back stubs, and
 * DownloadBlock and UploadBlock join a stub to a transfer host to move one block's bytes. Nothing
 * is kept here between calls: ids, versions and stubs travel in the callers' arguments, so the
 * result has to be checked before the outputs are used.
 */
#include "http/LegacyBlockRequests.h"

#include <algorithm>
#include <limits>

#include "LogTools.h"
#include "StringHelper.h"
#include "http/BlockApiCall.h"
#include "http/BlockRequests.h"
#include "http/DownloadAPI.h"
#include "http/HttpRequests.h"

#include "JsonArgs.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "http/UploadAPI.h"

using json_args::lenient::Int;
using json_args::lenient::Int64;
using json_args::lenient::Member;
using json_args::lenient::Text;
using json_args::lenient::UInt64;

namespace {

// One call's outcome, held by value. Pointers that ReadUploadAnswer and block_api::Data give out
// are used while this object is still in scope, so it must stay a named local until the last read.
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
  // Without a host no URL can be built, so the call ends here with Err_ParamError, a null parsed
  // value and an empty text, and nothing is sent.
  if (g.GetApiHost().empty()) {
    a.result = Err_ParamError;
    return a;
  }
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  CJsonRequest request(server_api::make_url_string(g.GetApiHost(), path, g.IsUseHttps()), headers, body);
  request.setToken(token);
  request.setKey(key);
  // The answer can only be read after perform, which fills both forms of it. When a transfer is
  // cut off, perform resets the parsed value to null, yet the text may still hold the part that
  // arrived, so the text alone does not show that an answer was whole.
  a.result = request.perform();
  a.parsed = request.getResult();
  a.text = request.getStdResult();
  return a;
}

// An unsigned 32-bit member; a number beyond that range reads as 0 rather
// than being cut, so a wrong version is never taken for a small right one.
uint32_t UInt32(const Json::Value& obj, const char* key) {
  const uint64_t v = UInt64(obj, key);
  // 4294967295 passes unchanged. 4294967297 would become 1 if it were cut to 32 bits; here it
  // gives 0.
  return v > std::numeric_limits<uint32_t>::max() ? 0u : static_cast<uint32_t>(v);
}

// A version sent as decimal text is cut to its low 32 bits, as the service's
// older answers expect; a text that is no number reads as 0.
uint32_t UInt32OrText(const Json::Value& obj, const char* key) {
  // The JSON type picks the rule for large values: the text "4294967301" is cut to 5, while the
  // number 4294967301 goes through UInt32 and reads as 0.
  if (!Member(obj, key).isString()) return UInt32(obj, key);
  return static_cast<uint32_t>(json_args::lenient::UInt64OrText(obj, key) & 0xffffffffu);
}

// The id as text, whichever JSON type the answer used. A string is handed on exactly as it came,
// without a check that it holds digits; anything else is read as an unsigned number and written in
// decimal.
std::string FileIdText(const Json::Value& obj) {
  const Json::Value& v = Member(obj, "fileId");
  if (v.isString()) return v.asString();
  return std::to_string(UInt64(obj, "fileId"));
}

// Describes the offered blocks by position: "i" is the place in the vector, counted from 0, so the
// caller must pass the blocks in file order. No blocks give an empty array, not null.
// `perBlockLog` must take an int and then a C string, as it is used as a printf format for each
// block.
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
  // Adds to the record without clearing its entries, so a record used a second time keeps the
  // earlier stubs and the sort below mixes them with the new ones. Only index and stub are set on
  // an entry; the digests that a commit sends are not filled here.
  const Json::Value& data = Member(answer, "data");
  record.xid = UInt64(data, "xid");
  record.file_version = Int(data, "file_version");
  const Json::Value& stubs = Member(data, "stub");
  // A "stub" that is missing or not an array adds no entries and is not reported, so the result
  // can be 0 with nothing to upload.
  if (stubs.isArray()) {
    for (const Json::Value& s : stubs) {
      block_upload_entry e;
      e.index = Int(s, "i");
      e.stub = Text(s, "t");
      record.entries.push_back(e);
    }
  }
  // The service's order is not relied on: indexes 2, 0, 1 become 0, 1, 2. Entries with the same
  // index stay in the order they arrived.
  std::stable_sort(record.entries.begin(), record.entries.end(),
                   [](const block_upload_entry& a, const block_upload_entry& b) { return a.index < b.index; });
}

// Counts the stubs of this answer alone, for the log. The size of the record's entries would not
// do, as the record may have held some before the call.
int StubCount(const Json::Value& answer) {
  const Json::Value& stubs = Member(Member(answer, "data"), "stub");
  return stubs.isArray() ? static_cast<int>(stubs.size()) : 0;
}

// The answers the create and the update of the oldest uploader share: 0
// reads the stubs; 19 (the service stored the file from blocks it had) and
// 11 (the target exists) give the file's version and op version and the
// object that names the file, which is returned; any other code null.
const Json::Value* ReadUploadAnswer(const RawAnswer& a, const char* path, const char* storedLine,
                                    block_data_upload& record, uint64_t& fileVer, uint32_t& opVer) {
  // The versions are written for 19 and 11 only; for 0 the version goes into the record, and other
  // codes leave both outputs as they were. The returned pointer leads into the caller's RawAnswer,
  // so it must not be used once that is gone. For 19 and 11 it is never null, even if the answer
  // lacks the object, so a non-null return tells the code and not that an id was found.
  switch (static_cast<int>(a.result)) {
    case 0:
      ReadCreated(a.parsed, record);
      LogTools::LogPrintf(storedLine, path, StubCount(a.parsed));
      return nullptr;
    case 19: {
      const Json::Value& d = Member(a.parsed, "__data__");
      fileVer = UInt32(d, "fileVer");
      opVer = UInt32(d, "opVer");
      LogTools::LogPrintf("%s接口返回值为ZENLO_AUTOCOMMIT", path);
      return &d;
    }
    case 11: {
      LogTools::LogPrintf("%s接口返回值为ZENLO_TARGET_EXISTS", path);
      const Json::Value& f = Member(Member(a.parsed, "__data__"), "file");
      // Here the versions may come as a number or as decimal text, so they are read by
      // UInt32OrText, where the answer for 19 above uses UInt32.
      fileVer = UInt32OrText(f, "fileVer");
      opVer = UInt32OrText(f, "opVer");
      return &f;
    }
    default:
      return nullptr;
  }
}

// Reads the "bundle" of a download answer and appends its entries in the order they came, without
// sorting or clearing `list`. A bundle that is not an array leaves the list as it was and raises
// no error, unlike AppendBundle, which reports one it cannot read.
void ReadList(const Json::Value& data, STORAGE::vr_file_block_info& list) {
  const Json::Value& bundle = Member(data, "bundle");
  if (!bundle.isArray()) return;
  for (const Json::Value& e : bundle) {
    STORAGE::vr_block_info b;
    b.index = Int64(e, "i");
    b.stub = Text(e, "t");
    b.weak = Text(e, "w");
    b.strong = Text(e, "s");
    const Json::Value& m = Member(e, "m");
    // Headers are taken over only from an object; otherwise the entry keeps its default ones.
    if (m.isObject()) b.headers = m;
    list.blocks.push_back(std::move(b));
  }
}

// The call's line: `format` takes the name, the parent's, the file's and the
// version's numbers and the count of blocks.
void LogUploadCall(const char* format, const std::string& name, uint64_t parentId, uint64_t fileId, uint64_t fileVer,
                   size_t blocks) {
  // The casts make the argument types fit %llu and %u on every platform. A variadic call does not
  // convert them, and a size_t of 8 bytes passed for %u would not match the format.
  LogTools::LogPrintf(format, name.c_str(), static_cast<unsigned long long>(parentId),
                      static_cast<unsigned long long>(fileId), static_cast<unsigned long long>(fileVer),
                      static_cast<unsigned>(blocks));
}

}  // namespace

// `fileId` and `fileVer` carry values in and out: both are logged and the version is sent, then
// they are replaced only by the codes that bring new ones. For 0 they stay as they were, and the
// new id and version are in `record`.
ErrorNo RequestUploadCreate::requestNewFile(const std::string& token, const std::string& key, std::string& answerText,
                                            const std::string& name, uint64_t parentId, uint64_t size,
                                            const std::string& sha1, const std::vector<block_digest_entry>& blocks,
                                            block_data_upload& record, uint64_t& fileId, uint64_t& fileVer,
                                            uint32_t& opVer) {
  LogUploadCall(
      "RequestUploadCreate::requestNewFile调用：文件名为：%s,parentId=%llu,fileId=%llu,ver=%llu,输入块数为：%u", name,
      parentId, fileId, fileVer, blocks.size());
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["name"] = name;
  // In the create "xid" names the parent folder's id; in the update the same member carries the id
  // of the file itself.
  body["xid"] = static_cast<Json::UInt64>(parentId);
  body["sha1"] = sha1;
  // Size and version go out as decimal text, not as JSON numbers, so 1048576 is sent as "1048576".
  body["size"] = std::to_string(size);
  body["fileVer"] = std::to_string(fileVer);
  if (blocks.empty()) LogTools::LogPrintf("requestNewFile:块数为0");
  body["blockInfo"] = BlockInfo(blocks, "requestNewFile执行：第%d块，md5=%s");
  const char* path = server_api::file_upload_create_api;
  RawAnswer a = Post(path, body, token, key);
  // Stored before the codes are judged, so the caller gets the raw text for failures as well.
  answerText = a.text;
  // ReadUploadAnswer returns null for 4010 and 4006, so they reach the branches below, which take
  // the id from "data"."xid" and leave the versions alone.
  if (const Json::Value* file =
          ReadUploadAnswer(a, path, "%s接口返回值为Err_None,返回块数为：%d", record, fileVer, opVer)) {
    fileId = UInt64(*file, "fileId");
  } else if (a.result == 4010) {
    LogTools::LogPrintf("%s接口返回值为STORAGE_ENGINE_ERROR", path);
    fileId = UInt64(Member(a.parsed, "data"), "xid");
  } else if (a.result == 4006) {
    LogTools::LogPrintf("%s接口返回值为FILE_BLOCK_EXISTS", path);
    fileId = UInt64(Member(a.parsed, "data"), "xid");
  }
  return a.result;
}

// Asks for stubs for new content of an existing file. Only the token, the file's id, the digest,
// the size and the blocks are sent; name, parent and version serve the log line. Unlike the
// create, it hands the id back as text, and only for 19 and 11.
ErrorNo RequestUploadUpdate::request_update(const std::string& token, const std::string& key, std::string& answerText,
                                            uint64_t fileId, uint64_t fileVer, const std::string& name,
                                            uint64_t parentId, uint64_t size, const std::string& sha1,
                                            const std::vector<block_digest_entry>& blocks, block_data_upload& record,
                                            std::string& outFileId, uint64_t& outFileVer, uint32_t& opVer) {
  LogUploadCall("RequestUploadUpdate::request_update调用：文件名为：%s,parentId=%llu,fileId=%llu,ver=%llu,输入块数:%u",
                name, parentId, fileId, fileVer, blocks.size());
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = static_cast<Json::UInt64>(fileId);
  body["sha1"] = sha1;
  body["size"] = std::to_string(size);
  body["blockInfo"] = BlockInfo(blocks, "request_update执行：第%d块，md5=%s");
  const char* path = server_api::file_upload_exists_api;
  RawAnswer a = Post(path, body, token, key);
  answerText = a.text;
  if (const Json::Value* file =
          ReadUploadAnswer(a, path, "%s接口返回值为Err_None，返回块数为：%d", record, outFileVer, opVer))
    outFileId = FileIdText(*file);
  return a.result;
}

// Closes an upload by listing each block with its stub. ReadCreated leaves the entries' digests
// and the block count unset, so the caller has to supply them in `record` before this call.
ErrorNo RequestUploadCommit::request_commit(const std::string& key, const std::string& sha1, std::string& answerText,
                                            const std::string& token, const block_data_upload& record, uint64_t xid,
                                            int32_t fileVer, Json::Value& answer) {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["fileVer"] = fileVer;
  // The highest block index, not the count: 3 blocks give 2, matching indexes that start at 0.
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

// `fileVer` is the wanted version on the way in and the service's version on the way out. A failed
// call leaves it and `blockMax` unchanged.
ErrorNo DownloadAPI::PreDownload(const std::string& token, uint64_t& fileVer, uint64_t xid, int64_t& blockMax) {
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["token"] = token;
  // Version 0 means that none was chosen, so the member is left out of the request instead of
  // being sent as 0.
  if (fileVer != 0) body["fileVer"] = static_cast<Json::UInt64>(fileVer);
  auto a = block_api::Call("DownloadAPI::PreDownload", server_api::file_dow_prepare_api, body);
  if (a.result != Err_None) return a.result;
  const Json::Value& data = Member(a.parsed, "data");
  blockMax = Int64(data, "block_max");
  fileVer = static_cast<uint64_t>(Int64(data, "file_version"));
  return Err_None;
}

// Like PreDownload, but the answer also lists the blocks, which are appended to `list`. Pass an
// empty list unless the entries are meant to add up; the id and version in it are overwritten
// either way.
ErrorNo DownloadAPI::PreDownloadV3(const std::string& token, int64_t& fileVer, uint64_t xid, int64_t& blockMax,
                                   STORAGE::vr_file_block_info& list) {
  auto a = block_api::Call("DownloadAPI::PreDownloadV3", server_api::file_down_prepare_api_v3,
                           block_api::PrepareBody(token, xid, fileVer));
  if (a.result != Err_None) return a.result;
  const Json::Value& data = Member(a.parsed, "data");
  blockMax = Int64(data, "block_max");
  list.xid = UInt64(data, "xid");
  list.file_version = Int(data, "file_version");
  fileVer = Int64(data, "file_version");
  ReadList(data, list);
  return Err_None;
}

// Fetches the entries for the blocks named in `bids`. Repeated calls can gather into one list, as
// entries are appended, while the id and version are those of the latest answer.
ErrorNo DownloadAPI::DiffDownloadBlocks(const std::string& token, uint64_t xid, uint64_t fileVer,
                                        const Json::Value& bids, STORAGE::vr_file_block_info& list) {
  Json::Value body = block_api::VersionBody(token, xid, fileVer);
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
  // The stub serves as the path of the URL on the download host, which is set apart from the API
  // host that Post uses.
  const std::string url = server_api::make_url_string(g.GetDownloadHost(), block.stub, g.IsUseHttps());
  CHttpGetDownload request;
  // The headers are handed over by address, so the caller's block must stay alive and unchanged
  // until downloadFile returns.
  request.setVrSendHeader(&block.headers);
  // The GET asks only its progress delegate whether to stop, so the caller's
  // stop request travels with it.
  request.setProgressDelegate([progress = std::move(progress), cancel = std::move(cancel)](
                                  VRFILE_UPDOWN::ProgressType type, double total, double done, double speed) {
    // Progress is reported first, and `cancel` is asked only if that did not already stop the
    // transfer. Either delegate may be empty: with no progress delegate the cancel one alone
    // decides, and with neither the transfer is not stopped from here.
    const bool stop = progress ? progress(type, total, done, speed) : false;
    return stop || (cancel && cancel());
  });
  request.setCancelDelegate(nullptr);
  // Seconds become milliseconds in 64 bits and are capped before the narrowing to int. 3000000
  // seconds would be 3000000000 ms, which does not fit, so 2147483647 is used.
  request.setTimeout(static_cast<int>(std::min<uint64_t>(g.GetDefaultDownloadTimeOut() * 1000ull, 0x7fffffff)));
  request.setDownLoadBandWidth(g.GetDownLoadBandWidth());
  const ErrorNo result = request.downloadFile(url.c_str(), path, 300);
  if (result != Err_None)
    LogTools::LogPrintf("DownloadAPI::DownloadBlock调用结束,下载url=【%s】,存储目标【%s】,返回值【%d】", url.c_str(),
                        WideToUtf8(path).c_str(), static_cast<int>(result));
  return result;
}

// ------------------------------------------------ requests of the legacy uploads

namespace {

// A request of the legacy uploads, logged by name as the block requests are.
RawAnswer Named(const char* name, const char* path, const Json::Value& body, const std::string& token) {
  LogTools::LogPrintf("%s开始调用", name);
  RawAnswer a = Post(path, body, token, std::string());
  LogTools::LogPrintf("%s结束调用,错误码:%d", name, static_cast<int>(a.result));
  return a;
}

// A version the older answers send as a 32-bit integer, widened.
uint64_t Version32(const Json::Value& obj, const char* key) {
  // The sign survives the widening: -1 becomes 18446744073709551615, and casting that back to
  // int64_t for a list's file_version gives -1 again.
  return static_cast<uint64_t>(static_cast<int64_t>(Int(obj, key)));
}

// Appends the bundle of `data` to `list`, each entry with the digests that
// were offered for its index.
bool AppendBundle(const Json::Value& data, const vr_block_map& offered, STORAGE::vr_file_block_info& list) {
  // The whole bundle is read before anything is appended, so a false return leaves `list`
  // untouched.
  final_block_list entries;
  if (!block_api::ReadBundle(data, false, entries)) return false;
  for (const final_block_ptr& e : entries) {
    STORAGE::vr_block_info b;
    b.index = static_cast<int64_t>(e->index);
    b.stub = e->stub;
    b.headers = e->headers;
    // The digests come from what the caller offered, not from the answer. An index that was not
    // offered is still appended, with its digests left at their defaults.
    auto known = offered.find(static_cast<int>(b.index));
    if (known != offered.end()) {
      b.weak = known->second.weak;
      b.strong = known->second.strong;
    }
    list.blocks.push_back(std::move(b));
  }
  return true;
}

// The create of either road. `tiny` reads the new upload's ids from
// "upload_xid"/"upload_version" and takes an "upload_created" answer on any
// create; otherwise only a huge create can be answered that way.
ErrorNo CreateBundle(bool tiny, const std::string& token, upload_api_result& res, uint64_t parentXid,
                     const std::string& name, uint64_t size, const std::string& sha1, const Json::Value& blockInfo,
                     const vr_block_map& offered, STORAGE::vr_file_block_info& list, uint64_t& fileVer, uint64_t& xid) {
  // `tiny` wins over res.is_huge, so a tiny create never takes the huge path or sends "rsum".
  const bool huge = !tiny && res.is_huge;
  Json::Value body = block_api::FileBody(token, parentXid, sha1, size);
  body["name"] = name;
  // Anything but an array, null included, is sent as an empty array, so the service always finds a
  // list here.
  body["blockInfo"] = blockInfo.isArray() ? blockInfo : Json::Value(Json::arrayValue);
  if (huge) body["rsum"] = res.extra;
  const char* path = tiny   ? server_api::cairn_file_tiny_upload_create
                     : huge ? server_api::cairn_file_huge_upload_create
                            : server_api::file_upload_create_api_v3;
  RawAnswer a = Named(tiny ? "UploadAPI::TinyCreateBundle" : "UploadAPI::UploadCreateBundle", path, body, token);
  // Kept before the answer is judged, so the caller can look into it after a failure too. The raw
  // text is kept for tiny creates only.
  res.answer = a.parsed;
  if (tiny) res.result = a.text;
  const Json::Value* data = nullptr;
  // Worked out once for all codes, but its failure counts only for Err_None. The other codes are
  // returned as they came, and the ids are then simply not updated.
  const bool dataOk = block_api::Data(a.parsed, data);
  switch (static_cast<int>(a.result)) {
    case Err_None: {
      if (!dataOk) return Err_Server_Unknown;
      const Json::Value& created = Member(*data, "upload_created");
      // A filled "upload_created" means the file exists already and no block has to be sent. The
      // service's 0 is turned into Err_Upload_Content_Exists so that the caller skips the upload;
      // id and version are set and `list` stays as it was.
      if ((tiny || huge) && !created.isNull()) {
        if (!created.isObject()) return Err_Server_Unknown;
        xid = UInt64(created, "xid");
        fileVer = Version32(created, "file_version");
        return Err_Upload_Content_Exists;
      }
      // Collected in a local list first, so a bundle that cannot be read changes neither the
      // caller's list nor the id and version.
      STORAGE::vr_file_block_info got;
      if (!AppendBundle(*data, offered, got)) return Err_Server_Unknown;
      xid = UInt64(*data, tiny ? "upload_xid" : "xid");
      fileVer = Version32(*data, tiny ? "upload_version" : "file_version");
      list.xid = xid;
      list.file_version = static_cast<int64_t>(fileVer);
      list.blocks.insert(list.blocks.end(), got.blocks.begin(), got.blocks.end());
      return Err_None;
    }
    case Err_Already_Exist:
      if (dataOk) xid = UInt64(*data, "xid");
      return a.result;
    case Err_File_Not_Modify:
      if (dataOk) {
        xid = UInt64(*data, "xid");
        fileVer = Version32(*data, "file_version");
      }
      return a.result;
    default:
      return a.result;
  }
}

// `pos` is a place in the list, not a block's index; the two differ when the list holds only some
// of the blocks. With 2 entries, 0 and 1 are valid and 2 gives null and false. The pointer leads
// into `list`, which must not grow or shrink while it is in use.
bool Entry(const STORAGE::vr_file_block_info& list, size_t pos, const STORAGE::vr_block_info*& entry) {
  entry = pos < list.blocks.size() ? &list.blocks[pos] : nullptr;
  return entry != nullptr;
}

}  // namespace

ErrorNo UploadAPI::UploadCreateBundle(const std::string& token, upload_api_result& res, uint64_t parentXid,
                                      const std::string& name, uint64_t size, const std::string& sha1,
                                      const Json::Value& blockInfo, const vr_block_map& offered,
                                      STORAGE::vr_file_block_info& list, uint64_t& fileVer, uint64_t& xid) {
  return CreateBundle(false, token, res, parentXid, name, size, sha1, blockInfo, offered, list, fileVer, xid);
}

ErrorNo UploadAPI::TinyCreateBundle(const std::string& token, upload_api_result& res, uint64_t parentXid,
                                    const std::string& name, uint64_t size, const std::string& sha1,
                                    const Json::Value& blockInfo, const vr_block_map& offered,
                                    STORAGE::vr_file_block_info& list, uint64_t& fileVer, uint64_t& xid) {
  return CreateBundle(true, token, res, parentXid, name, size, sha1, blockInfo, offered, list, fileVer, xid);
}

// Asks which blocks of a started upload are to be sent. Both `res` and `list` are written only
// after the answer was read in full, so after a failure `res` still holds what an earlier call
// left there, unlike after a create.
ErrorNo UploadAPI::UploadDiffBundle(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                                    const Json::Value& blockInfo, const vr_block_map& offered,
                                    STORAGE::vr_file_block_info& list) {
  Json::Value body = block_api::VersionBody(token, xid, fileVer);
  body["blockInfo"] = blockInfo.isArray() ? blockInfo : Json::Value(Json::arrayValue);
  RawAnswer a =
      Named("UploadAPI::UploadDiffBundle",
            res.is_huge ? server_api::cairn_file_huge_upload_diff : server_api::file_upload_diff_api, body, token);
  if (a.result != Err_None) return a.result;
  const Json::Value* data = nullptr;
  STORAGE::vr_file_block_info got;
  // The order matters: `data` may be dereferenced only once Data has succeeded, and the short
  // circuit sees to that.
  if (!block_api::Data(a.parsed, data) || !AppendBundle(*data, offered, got)) return Err_Server_Unknown;
  res.result = a.text;
  res.answer = a.parsed;
  list.file_version = static_cast<int64_t>(Version32(*data, "file_version"));
  list.xid = UInt64(*data, "xid");
  list.blocks.insert(list.blocks.end(), got.blocks.begin(), got.blocks.end());
  return Err_None;
}

// Reports one block of the list by its id, version and block fields. A position outside the list
// returns Err_ParamError before anything is sent and leaves `res` alone; otherwise `res` takes the
// answer whatever the result.
ErrorNo UploadAPI::ConfirmBlock(const std::string& token, upload_api_result& res,
                                const STORAGE::vr_file_block_info& list, size_t pos) {
  const STORAGE::vr_block_info* e = nullptr;
  if (!Entry(list, pos, e)) return Err_ParamError;
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = static_cast<Json::UInt64>(list.xid);
  body["fileVer"] = static_cast<Json::UInt64>(list.file_version);
  block_api::PutBlockFields(body, *e);
  RawAnswer a = Named("UploadAPI::ConfirmBlock",
                      res.is_huge ? server_api::cairn_file_huge_upload_confirm : server_api::file_upload_confirm_api,
                      body, token);
  res.result = a.text;
  res.answer = a.parsed;
  return a.result;
}

// Sends the block at `pos` to the upload host, with its stub as the URL's path. Unlike the
// download, the PUT takes the progress and the cancel delegate separately, so they need not be
// joined. It does not confirm or commit the block; those are calls of their own.
ErrorNo UploadAPI::UploadBlock(const std::wstring& path, const STORAGE::vr_file_block_info& list, size_t pos,
                               VRFILE_UPDOWN::ProgressDelegate progress, VRFILE_UPDOWN::CancelDelegate cancel) {
  const STORAGE::vr_block_info* e = nullptr;
  if (!Entry(list, pos, e)) return Err_ParamError;
  GLobalData& g = GLobalData::GetInstance();
  CHttpPutUpload put;
  // An entry without a header object sends no extra headers.
  if (e->headers.isObject()) put.setVrSendHeader(e->headers);
  put.setProgressDelegate(std::move(progress));
  put.setCancelDelegate(std::move(cancel));
  put.setTimeout(static_cast<int>(g.GetDefaultUploadTimeOut() * 1000u));
  put.setUploadBandWidth(g.GetUploadBandWidth());
  put.set_block_info(list.xid, static_cast<int>(e->index), e->weak, e->strong, e->stub,
                     static_cast<uint64_t>(list.file_version));
  const std::string url = server_api::make_url_string(g.GetUploadHost(), e->stub.c_str(), g.IsUseHttps());
  const ErrorNo result = put.uploadFile(path, url.c_str());
  if (result != Err_None)
    LogTools::LogPrintf("UploadAPI::UploadBlock调用结束,上传url=【%s】,源文件【%s】,返回值【%d】", url.c_str(),
                        WideToUtf8(path).c_str(), static_cast<int>(result));
  return result;
}

// Version32 is passed in as the reader of the version, so it is widened here just as in
// CreateBundle. The outputs are left to ReadExists, which gets the code together with the parsed
// answer.
ErrorNo UploadAPI::TinyExists(const std::string& token, uint64_t xid, uint64_t size, const std::string& sha1,
                              uint64_t& fileVer, uint64_t& outXid) {
  Json::Value body = block_api::FileBody(token, xid, sha1, size);
  RawAnswer a = Named("UploadAPI::TinyExists", server_api::cairn_file_tiny_upload_exists, body, token);
  return block_api::ReadExists({a.result, a.parsed}, Version32, outXid, fileVer);
}

ErrorNo UploadAPI::TinyCommitBlocks(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                                    const std::string& sha1, const STORAGE::vr_file_block_info& list,
                                    std::string& committed, uint64_t* committedVersion) {
  Json::Value body = block_api::CommitBody(token, xid, fileVer, sha1, 0);
  // The block fields sit in the body itself, which has room for one block. A list with none or
  // with several adds no fields, and the commit is sent without them.
  if (list.blocks.size() == 1) block_api::PutBlockFields(body, list.blocks.front());
  RawAnswer a = Named("UploadAPI::TinyCommitBlocks", server_api::cairn_file_tiny_upload_commit, body, token);
  res.result = a.text;
  res.answer = a.parsed;
  if (a.result != Err_None) return a.result;
  const Json::Value* data = nullptr;
  if (!block_api::Data(a.parsed, data)) return Err_Server_Unknown;
  // A missing member or an empty array means that nothing is lacking. An array with one entry, or
  // a value of another type, even an empty object, gives Err_Commit_Again; `res` already holds the
  // answer by then, so the caller can see what was named.
  const Json::Value& missing = Member(*data, "not_committed");
  // Blocks the service still lacks: the file is not stored, so this is no
  // success, whatever the code says.
  if (!missing.isNull() && !(missing.isArray() && missing.empty())) return Err_Commit_Again;
  uint64_t version = 0;
  const ErrorNo result = ReadCommitted(*data, xid, sha1, version, committed);
  // The version is optional for the caller and is written only on success, so a failed commit
  // leaves the earlier value in place.
  if (result == Err_None && committedVersion) *committedVersion = version;
  return result;
}
