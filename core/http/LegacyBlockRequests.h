#pragma once
// The create, update and commit requests of the oldest uploader. Each call
// builds its own request and only reads GLobalData. The service's result is
// returned unchanged; the caller judges the codes.
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "http/ErrorNo.h"
#include "http/LegacyRecords.h"

class RequestUploadCreate {
 public:
  // 0: the record takes xid, version and the sorted stub entries; 19 and 11:
  // file id, version and operation version from "__data__"; 4010 and 4006:
  // the file id from "data"."xid".
  static ErrorNo requestNewFile(const std::string& token, const std::string& key, std::string& answerText,
                                const std::string& name, uint64_t parentId, uint64_t size, const std::string& sha1,
                                const std::vector<block_digest_entry>& blocks, block_data_upload& record,
                                uint64_t& fileId, uint64_t& fileVer, uint32_t& opVer);
};

class RequestUploadUpdate {
 public:
  // As the create, for a new version of `fileId`; answers 0, 19 and 11 only.
  static ErrorNo request_update(const std::string& token, const std::string& key, std::string& answerText,
                                uint64_t fileId, uint64_t fileVer, const std::string& name, uint64_t parentId,
                                uint64_t size, const std::string& sha1, const std::vector<block_digest_entry>& blocks,
                                block_data_upload& record, std::string& outFileId, uint64_t& outFileVer,
                                uint32_t& opVer);
};

class RequestUploadCommit {
 public:
  // Whatever the result, `answerText` and `answer` receive the raw and the
  // parsed answer.
  static ErrorNo request_commit(const std::string& key, const std::string& sha1, std::string& answerText,
                                const std::string& token, const block_data_upload& record, uint64_t xid,
                                int32_t fileVer, Json::Value& answer);
};
