/*
 * Carries out the steps of a file upload as single calls to the service and turns each answer into
 * an ErrorNo and output values. The usual path is UploadCreate, which offers the block list and
 * learns which blocks are needed, then BlockUploadConfirm for a block and UploadCommit at the end;
 * UploadDiff asks for the needed blocks again, and UploadRollback takes the upload's id and
 * version. TinyCreate and TinyCommit do the same for a file of one block. The id and version
 * returned by create tie the later calls together. The class methods share no state here except
 * the upload_api_result passed in.
 */
#include "http/UploadAPI.h"

#include <algorithm>
#include <cctype>

#include "JsonArgs.h"
#include "http/BlockApiCall.h"
#include "http/JsonRequest.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"

using block_api::Call;
using json_args::lenient::Int64;
using json_args::lenient::Member;
using json_args::lenient::UInt64;

namespace {

// Starts as an array value so that an empty list is sent as [] and not as null. Null entries are
// left out, and the others keep their order.
Json::Value Offers(const final_block_list& blocks) {
  Json::Value list(Json::arrayValue);
  for (const final_block_ptr& b : blocks)
    if (b) list.append(block_api::Offer(*b));
  return list;
}

// A commit answered "not found" may be the same commit sent a second time:
// libcurl sends a request again on a new connection when a kept one ended
// before any byte of the answer came, and the first one may have been
// stored, which closed the upload. Its outcome is then unknown, as when its
// answer was lost on the way: a network failure, so that the upload is tried
// again (and finds its content stored under its name, one version).
ErrorNo CommitResult(ErrorNo result) { return result == Err_File_Not_Exists_Server ? Err_Http_No_return : result; }

// Versions come as integers; a version beyond 32 bits is read whole.
uint64_t Version(const Json::Value& obj, const char* key) { return static_cast<uint64_t>(Int64(obj, key)); }

// The needed blocks of a bundle: each entry whose index was offered, with
// the digests of the first offered block of that index; other entries are
// dropped.
bool NeededBlocks(const Json::Value& data, const final_block_list& offered, final_block_list& needed) {
  // Entries are read into a local list first, so a bundle that cannot be read leaves `needed` as
  // it was.
  final_block_list entries;
  if (!block_api::ReadBundle(data, false, entries)) return false;
  for (final_block_ptr& e : entries) {
    // With indexes 0, 1 and 2 offered and 2 and 5 in the bundle, `needed` receives one entry,
    // index 2, carrying the digests of the offered block. Index 5 finds no partner and is dropped
    // without an error.
    for (const final_block_ptr& o : offered) {
      if (o && o->index == e->index) {
        e->weak = o->weak;
        e->strong = o->strong;
        needed.push_back(std::move(e));
        // The entry has just been moved from, so the loop must end here: the next comparison would
        // read e->index through it.
        break;
      }
    }
  }
  return true;
}

// "upload_created" of the data: false when present with a type other than an
// object.
bool UploadCreated(const Json::Value& data, const Json::Value*& created) {
  // Stores a pointer, not a copy, so `created` may only be used while the parsed answer is alive.
  // A null value stands for "not present" and passes the check.
  created = &Member(data, "upload_created");
  return created->isNull() || created->isObject();
}

// 4010: the id of the existing file; 4005: its id and version.
void ExistingIds(ErrorNo result, const Json::Value& data, uint64_t& fileVer, uint64_t& xid) {
  // A result other than these two leaves both outputs alone, and Err_Already_Exist leaves fileVer
  // alone as well.
  if (result == Err_Already_Exist) {
    xid = UInt64(data, "xid");
  } else if (result == Err_File_Not_Modify) {
    xid = UInt64(data, "xid");
    fileVer = Version(data, "file_version");
  }
}

// The commit answer: 808 and the not-committed indexes, or the committed
// file record, which alone proves that the file is stored.
ErrorNo ReadCommit(const Json::Value& data, uint64_t xid, const std::string& sha1, std::vector<int32_t>& notCommitted,
                   std::string& committed, uint64_t* version) {
  const Json::Value& missing = Member(data, "not_committed");
  if (!missing.isNull()) {
    if (!missing.isArray()) return Err_Server_Unknown;
    // Collected locally so that a bad entry spoils nothing: [3, "x"] gives Err_Server_Unknown and
    // adds no index, while [3, 7] is appended as a whole and gives Err_Commit_Again. An empty
    // array goes on to the committed record, just like a missing one.
    std::vector<int32_t> indexes;
    for (const Json::Value& v : missing) {
      if (!v.isInt()) return Err_Server_Unknown;
      indexes.push_back(v.asInt());
    }
    if (!indexes.empty()) {
      notCommitted.insert(notCommitted.end(), indexes.begin(), indexes.end());
      return Err_Commit_Again;
    }
  }
  uint64_t got = 0;
  ErrorNo result = UploadAPI::ReadCommitted(data, xid, sha1, got, committed);
  // `version` is optional and is written only when the record was accepted.
  if (result == Err_None && version) *version = got;
  return result;
}

bool SameDigest(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  // Letter case is ignored, so "AB12" and "ab12" are the same digest.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// Checks the "committed" record completely before it writes `version` and `text`, so both keep
// their old values on Err_Server_Unknown. On success `text` is the record as compact JSON with a
// newline at its end.
ErrorNo UploadAPI::ReadCommitted(const Json::Value& data, uint64_t xid, const std::string& sha1, uint64_t& version,
                                 std::string& text) {
  const Json::Value& record = Member(data, "committed");
  if (!record.isObject()) return Err_Server_Unknown;
  const Json::Value& id = Member(record, "xid");
  const Json::Value& ver = Member(record, "file_version");
  const Json::Value& digest = Member(record, "sha1");
  // An xid of 0 means that the caller expects no particular id: then a record with id 42 passes,
  // while with xid 7 it is refused. An id of 0 in the record is refused in both cases.
  if (!id.isUInt64() || id.asUInt64() == 0 || (xid != 0 && id.asUInt64() != xid)) return Err_Server_Unknown;
  if (!ver.isUInt64() || ver.asUInt64() == 0) return Err_Server_Unknown;
  // The digest may be missing, but when present it must be a string equal to the sha1 that was
  // sent.
  if (!digest.isNull() && !(digest.isString() && SameDigest(digest.asString(), sha1))) return Err_Server_Unknown;
  version = ver.asUInt64();
  text = CJsonRequest::CompactJson(record) + "\n";
  return Err_None;
}

ErrorNo UploadAPI::UploadExists(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t size,
                                const std::string& sha1, uint64_t& fileVer, uint64_t& outXid) {
  Json::Value body = block_api::FileBody(token, xid, sha1, size);
  // A huge file is also described by its rsum, which the caller must have put into res.extra
  // before the call; UploadCreate expects the same.
  if (res.is_huge) body["rsum"] = res.extra;
  auto a = Call("UploadAPI::UploadExists",
                res.is_huge ? server_api::cairn_file_huge_upload_exists : server_api::file_upload_exists_api, body);
  // Version is handed over as a function so that ReadExists reads versions by the same rule as the
  // calls below. The answer itself is not kept in `res` here.
  return block_api::ReadExists(a, Version, outXid, fileVer);
}

ErrorNo UploadAPI::UploadCreate(const std::string& token, upload_api_result& res, uint64_t parentXid,
                                const std::string& name, uint64_t size, const std::string& sha1,
                                const final_block_list& offered, final_block_list& needed, uint64_t& fileVer,
                                uint64_t& xid) {
  // The id in the body is that of the parent here, with the name added below; the file's own id
  // comes back in `xid`.
  Json::Value body = block_api::FileBody(token, parentXid, sha1, size);
  body["name"] = name;
  body["blockInfo"] = Offers(offered);
  if (res.is_huge) body["rsum"] = res.extra;
  auto a = Call("UploadAPI::UploadCreate",
                res.is_huge ? server_api::cairn_file_huge_upload_create : server_api::file_upload_create_api_v3, body);
  // Stored before the result is looked at, so the caller finds the answer in `res` after a failure
  // too.
  res.answer = a.parsed;
  const Json::Value* data = nullptr;
  if (a.result == Err_None) {
    const Json::Value* created = nullptr;
    if (!block_api::Data(a.parsed, data) || !UploadCreated(*data, created)) return Err_Server_Unknown;
    // For a huge file an "upload_created" object ends the upload at once: id and version come from
    // it, `needed` stays untouched and the result is Err_Upload_Content_Exists, not Err_None. For
    // other files the object is passed over and the block list is read.
    if (res.is_huge && !created->isNull()) {
      xid = UInt64(*created, "xid");
      fileVer = Version(*created, "file_version");
      return Err_Upload_Content_Exists;
    }
    final_block_list got;
    if (!NeededBlocks(*data, offered, got)) return Err_Server_Unknown;
    xid = UInt64(*data, "xid");
    fileVer = Version(*data, "file_version");
    // Appended, not assigned: blocks already in `needed` stay in front. This happens only after
    // the whole answer was read.
    needed.insert(needed.end(), got.begin(), got.end());
    return Err_None;
  }
  // These two results carry data about the existing file, so id and version are filled in although
  // the call returns an error.
  if (a.result == Err_Already_Exist || a.result == Err_File_Not_Modify) {
    if (!block_api::Data(a.parsed, data)) return Err_Server_Unknown;
    ExistingIds(a.result, *data, fileVer, xid);
  }
  return a.result;
}

// `xid` and `fileVer` go both ways: they name the upload in the request and are then replaced by
// the values of the answer. Later calls have to use the new ones.
ErrorNo UploadAPI::UploadDiff(const std::string& token, upload_api_result& res, uint64_t& xid, uint64_t& fileVer,
                              const final_block_list& offered, final_block_list& needed) {
  Json::Value body = block_api::VersionBody(token, xid, fileVer);
  body["blockInfo"] = Offers(offered);
  auto a = Call("UploadAPI::UploadDiff",
                res.is_huge ? server_api::cairn_file_huge_upload_diff : server_api::file_upload_diff_api, body);
  if (a.result != Err_None) return a.result;
  // Comes after the result check, unlike in UploadCreate, so a failed call leaves the earlier
  // answer in `res`.
  res.answer = a.parsed;
  const Json::Value* data = nullptr;
  final_block_list got;
  if (!block_api::Data(a.parsed, data) || !NeededBlocks(*data, offered, got)) return Err_Server_Unknown;
  // Written only once the data and the blocks were read, so after a failure the caller still holds
  // the id and version it sent.
  fileVer = Version(*data, "file_version");
  xid = UInt64(*data, "xid");
  needed.insert(needed.end(), got.begin(), got.end());
  return Err_None;
}

ErrorNo UploadAPI::HugeUploadCheck(const std::string& token, bool& moreCheck, const std::string& rsum,
                                   uint64_t parentXid) {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  // The field is named "xid" but carries the id of the parent.
  body["xid"] = static_cast<Json::UInt64>(parentXid);
  body["rsum"] = rsum;
  auto a = Call("UploadAPI::HugeUploadCheck", server_api::cairn_file_huge_upload_check, body);
  if (a.result != Err_None) return a.result;
  const Json::Value* data = nullptr;
  if (!block_api::Data(a.parsed, data)) return Err_Server_Unknown;
  // `moreCheck` is set on success only; after an error it has the value the caller gave it.
  moreCheck = json_args::lenient::Flag(*data, "more_check");
  return Err_None;
}

ErrorNo UploadAPI::UploadRollback(const std::string& token, uint64_t xid, uint64_t fileVer) {
  Json::Value body = block_api::VersionBody(token, xid, fileVer);
  return Call("UploadAPI::UploadRollback", server_api::file_upload_rollback_api, body).result;
}

ErrorNo UploadAPI::TinyCreate(const std::string& token, upload_api_result& res, uint64_t parentXid,
                              const std::string& name, uint64_t size, const std::string& sha1, final_block_ptr& slot,
                              uint64_t& fileVer, uint64_t& xid, const final_block_ptr& block) {
  Json::Value body = block_api::FileBody(token, parentXid, sha1, size);
  body["name"] = name;
  // A null block is skipped by Offers, so the service then gets an empty list.
  body["blockInfo"] = Offers(final_block_list{block});
  auto a = Call("UploadAPI::TinyCreate", server_api::cairn_file_tiny_upload_create, body, true);
  res.answer = a.parsed;
  const Json::Value* data = nullptr;
  if (a.result == Err_None) {
    const Json::Value* created = nullptr;
    if (!block_api::Data(a.parsed, data) || !UploadCreated(*data, created)) return Err_Server_Unknown;
    // Applies to a tiny file without a look at is_huge, unlike in UploadCreate: its content is
    // already stored and no commit is due.
    if (!created->isNull()) {
      xid = UInt64(*created, "xid");
      fileVer = Version(*created, "file_version");
      return Err_Upload_Content_Exists;
    }
    final_block_list entries;
    if (!block_api::ReadBundle(*data, false, entries)) return Err_Server_Unknown;
    // The open upload is named by "upload_xid" and "upload_version" in this answer, not by "xid"
    // and "file_version" as in UploadCreate. TinyCommit needs this pair.
    xid = UInt64(*data, "upload_xid");
    fileVer = Version(*data, "upload_version");
    // Only the first entry counts; none, or another index, means the
    // service needs no block.
    if (!entries.empty() && block && entries.front()->index == block->index) {
      // The entry from the answer is kept and completed with the digests and size of the offered
      // block. `slot` is not cleared when no block is needed, so it should be empty before the
      // call if the caller tests it afterwards.
      final_block_ptr b = entries.front();
      b->weak = block->weak;
      b->strong = block->strong;
      b->size = block->size;
      slot = b;
    }
    return Err_None;
  }
  if (a.result == Err_Already_Exist || a.result == Err_File_Not_Modify) {
    if (!block_api::Data(a.parsed, data)) return Err_Server_Unknown;
    ExistingIds(a.result, *data, fileVer, xid);
  }
  return a.result;
}

ErrorNo UploadAPI::TinyCommit(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                              const std::string& sha1, std::string& committed, const final_block_ptr& block,
                              uint64_t* committedVersion) {
  Json::Value body = block_api::CommitBody(token, xid, fileVer, sha1, 0);
  // A block that the service asked for travels with the commit itself; without one the body holds
  // the commit fields only.
  if (block) block_api::PutBlockFields(body, *block);
  auto a = Call("UploadAPI::TinyCommit", server_api::cairn_file_tiny_upload_commit, body, true);
  res.answer = a.parsed;
  if (a.result != Err_None) return CommitResult(a.result);
  const Json::Value* data = nullptr;
  if (!block_api::Data(a.parsed, data)) return Err_Server_Unknown;
  // The indexes are dropped, since there is at most one block to name, but Err_Commit_Again still
  // reaches the caller.
  std::vector<int32_t> ignored;
  return ReadCommit(*data, xid, sha1, ignored, committed, committedVersion);
}

ErrorNo UploadAPI::BlockUploadConfirm(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                                      const final_block_ptr& block) {
  // Refused before a request is made, because the block is dereferenced for the body.
  if (!block) return Err_ParamError;
  Json::Value body = block_api::VersionBody(token, xid, fileVer);
  block_api::PutBlockFields(body, *block);
  auto a = Call("UploadAPI::BlockUploadConfirm",
                res.is_huge ? server_api::cairn_file_huge_upload_confirm : server_api::file_upload_confirm_api, body);
  res.answer = a.parsed;
  return a.result;
}

ErrorNo UploadAPI::UploadCommit(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                                const std::string& sha1, int32_t blockMax, std::vector<int32_t>& notCommitted,
                                std::string& committed, uint64_t* committedVersion) {
  auto a = Call("UploadAPI::UploadCommit",
                res.is_huge ? server_api::cairn_file_huge_upload_commit : server_api::file_upload_commit_api,
                block_api::CommitBody(token, xid, fileVer, sha1, blockMax));
  res.answer = a.parsed;
  if (a.result != Err_None) return CommitResult(a.result);
  const Json::Value* data = nullptr;
  if (!block_api::Data(a.parsed, data)) return Err_Server_Unknown;
  // Indexes are added to `notCommitted` without clearing it, so a caller that commits again should
  // empty the list first. `committed` and the version are written only with Err_None.
  return ReadCommit(*data, xid, sha1, notCommitted, committed, committedVersion);
}

// Sends the same request as UploadCommit but hands back the plain result: "not found" is not
// turned into a network failure, and the committed record is not checked. Err_None alone therefore
// does not prove that the file is stored; the caller has to read res.answer for that.
ErrorNo UploadAPI::CommitBlocks(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                                const std::string& sha1, int32_t blockMax) {
  auto a = Call("UploadAPI::CommitBlocks",
                res.is_huge ? server_api::cairn_file_huge_upload_commit : server_api::file_upload_commit_api,
                block_api::CommitBody(token, xid, fileVer, sha1, blockMax));
  res.answer = a.parsed;
  return a.result;
}
