#pragma once
// The JSON requests of a block upload: the existence check, create, diff,
// the huge-file check, rollback, the one-block (tiny) create and commit, the
// block confirmation and the commit. Each call builds its own request, sends
// it once to the API host and returns the answer's code; none retries or can
// be cancelled. Calls may run at the same time on any threads.
//
// Codes made here: 910002 (the service created the file from content it
// already holds, `upload_created` in the answer), 808 (a commit that lists
// not-committed blocks), 13 (an answer whose members have unusable types).
// 4010 and 4005 come with the ids of the existing file; 4006 (offered blocks
// already stored) and every other code are returned unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "http/BlockRecords.h"
#include "http/ErrorNo.h"

class UploadAPI {
 public:
  // Ids (xid) and versions are those of earlier answers; `parentXid` is the
  // folder that receives the file; sha1 is the whole file's SHA-1 text.
  static ErrorNo UploadExists(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t size,
                              const std::string& sha1, uint64_t& fileVer, uint64_t& outXid);
  // Needed blocks are appended to `needed`: one per bundle entry whose index
  // was offered, with the stub and headers of the entry and the digests of
  // the first offered block of that index.
  static ErrorNo UploadCreate(const std::string& token, upload_api_result& res, uint64_t parentXid,
                              const std::string& name, uint64_t size, const std::string& sha1,
                              const final_block_list& offered, final_block_list& needed, uint64_t& fileVer,
                              uint64_t& xid);
  static ErrorNo UploadDiff(const std::string& token, upload_api_result& res, uint64_t& xid, uint64_t& fileVer,
                            const final_block_list& offered, final_block_list& needed);
  static ErrorNo HugeUploadCheck(const std::string& token, bool& moreCheck, const std::string& rsum,
                                 uint64_t parentXid);
  static ErrorNo UploadRollback(const std::string& token, uint64_t xid, uint64_t fileVer);
  // `slot` receives the block to PUT when the service needs the file's one
  // block; it stays as it was when nothing is to be sent.
  static ErrorNo TinyCreate(const std::string& token, upload_api_result& res, uint64_t parentXid,
                            const std::string& name, uint64_t size, const std::string& sha1, final_block_ptr& slot,
                            uint64_t& fileVer, uint64_t& xid, const final_block_ptr& block);
  // `block` may be empty (nothing was sent).
  static ErrorNo TinyCommit(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                            const std::string& sha1, std::string& committed, const final_block_ptr& block);

  static ErrorNo BlockUploadConfirm(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                                    const final_block_ptr& block);
  // 808 with the not-committed indexes appended to `notCommitted`; on 0 the
  // file record ("committed") as compact JSON and a line feed, when given.
  static ErrorNo UploadCommit(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                              const std::string& sha1, int32_t blockMax, std::vector<int32_t>& notCommitted,
                              std::string& committed);
  // The same request for a caller that reads res.answer itself.
  static ErrorNo CommitBlocks(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                              const std::string& sha1, int32_t blockMax);
};
