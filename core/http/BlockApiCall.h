#pragma once
// One JSON request of the block protocol, shared by UploadAPI and
// DownloadAPI: default headers of API version "2", the URL from GLobalData's
// API host through make_url_string, the default API time-out, no delegates,
// over the calling thread's kept-alive connection (ThreadConnectionCache).
#include <string>

#include <json/value.h>

#include "http/BlockRecords.h"
#include "http/ErrorNo.h"

namespace block_api {

struct Answer {
  ErrorNo result = Err_None;
  Json::Value parsed;  // null when the answer was no JSON object
};

// `name` names the operation in the log lines. `keptHandle`: on the calling
// thread's kept easy handle (CHttpBase::setKeptHandle), for the small-file
// uploads' run of calls, whose short answers are asked for uncompressed.
// `answerLimit`: the largest answer taken, in bytes (CHttpBase::setAnswerLimit;
// 0 keeps the request's own, answer_bounds::kAnyAnswerBytes).
Answer Call(const char* name, const char* path, const Json::Value& body, bool keptHandle = false,
            size_t answerLimit = 0);

// The answer's "data" when it is an object or absent (then null); false for
// any other type.
bool Data(const Json::Value& answer, const Json::Value*& data);

// The number of entries of the bundle of `data` (0 when it has none or it
// is no list), looked at before any record is made.
size_t BundleSize(const Json::Value& data);

// Reads the bundle of `data` into new records: index "i" (int32 widened),
// stub "t", headers "m" and, when `digests`, weak "w" and strong "s". False
// when "bundle" or an entry or its "m" has an unusable type.
bool ReadBundle(const Json::Value& data, bool digests, final_block_list& out);

// A block offer {i, s, w, z}.
Json::Value Offer(const final_block& block);

// The body of the requests that name a file by its folder (a create) or its
// own id (an exists question), its SHA-1 and size.
Json::Value FileBody(const std::string& token, uint64_t xid, const std::string& sha1, uint64_t size);

// The body of a prepare request: the file and, when it is above 0, the
// version asked for (none: the newest).
Json::Value PrepareBody(const std::string& token, uint64_t xid, int64_t fileVer);

// The body of a request about one version of a file.
Json::Value VersionBody(const std::string& token, uint64_t xid, uint64_t fileVer);

// The body of a commit: the file, its version and SHA-1, and the highest
// block index.
Json::Value CommitBody(const std::string& token, uint64_t xid, uint64_t fileVer, const std::string& sha1,
                       int32_t blockMax);

// The answer of an exists question: on 0, the file's id "xid" and its
// "file_version" read by `version`; a "data" of another type gives
// Err_Server_Unknown; any other code is returned as it is.
ErrorNo ReadExists(const Answer& answer, uint64_t (*version)(const Json::Value&, const char*), uint64_t& xid,
                   uint64_t& fileVer);

// The fields that name one stored block in a confirmation or a commit.
template <class Block>
void PutBlockFields(Json::Value& body, const Block& block) {
  body["stub"] = block.stub;
  body["bid"] = static_cast<Json::UInt64>(block.index);
  body["weak"] = block.weak;
  body["strong"] = block.strong;
}

}  // namespace block_api
