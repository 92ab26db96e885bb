#pragma once
// The JSON requests of a block upload: the existence check, create, diff,
// the huge-file check, rollback, the one-block (tiny) create and commit, the
// block confirmation and the commit. Each call builds its own request, sends
// it once to the API host and returns the answer's code; none retries or can
// be cancelled. Calls may run at the same time on any threads.
//
// Codes made here: 910002 (the service created the file from content it
// already holds, `upload_created` in the answer), 808 (a commit that lists
// not-committed blocks), 13 (an answer whose members have unusable types, and
// a commit answer without the committed item: only that item proves that
// the file is stored).
// 4010 and 4005 come with the ids of the existing file; 4006 (offered blocks
// already stored) and every other code are returned unchanged.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "context/Delegates.h"
#include "http/BlockRecords.h"
#include "http/ErrorNo.h"
#include "http/LegacyRecords.h"

// The digests of the blocks a legacy engine offered, by block index: index,
// weak (MD5) and strong (SHA-1) digest of each block file.
using vr_block_map = std::map<int, STORAGE::vr_block_info>;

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
  // `block` may be empty (nothing was sent). 0 only with the committed item
  // (ReadCommitted); its version goes to `committedVersion` when given. A
  // commit answered 4003 (no such upload: it may have been stored by this
  // same commit, sent again after its answer was lost) gives 1, as a lost
  // answer does; so does UploadCommit's.
  static ErrorNo TinyCommit(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                            const std::string& sha1, std::string& committed, const final_block_ptr& block,
                            uint64_t* committedVersion = nullptr);

  static ErrorNo BlockUploadConfirm(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                                    const final_block_ptr& block);
  // 808 with the not-committed indexes appended to `notCommitted`; 0 only
  // with the committed item (ReadCommitted), written to `committed` and its
  // version to `committedVersion` when given; an empty "not_committed" list
  // proves nothing by itself.
  static ErrorNo UploadCommit(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                              const std::string& sha1, int32_t blockMax, std::vector<int32_t>& notCommitted,
                              std::string& committed, uint64_t* committedVersion = nullptr);
  // The committed item ("committed") of a commit answer's data: 0 when it is
  // an object whose "xid" is `xid` (any id when `xid` is 0) and whose
  // "file_version" is a version above 0, and whose "sha1", when it carries
  // one, is `sha1` (case aside); then `version` is that version and `text`
  // the item as compact JSON and a line feed. 13 for anything else (absent,
  // null, another type, another item or content); nothing is written then.
  static ErrorNo ReadCommitted(const Json::Value& data, uint64_t xid, const std::string& sha1, uint64_t& version,
                               std::string& text);
  // The same request for a caller that reads res.answer itself.
  static ErrorNo CommitBlocks(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                              const std::string& sha1, int32_t blockMax);

  // The requests of the legacy upload engines (LegacyBlockRequests.cpp).
  // `blockInfo` is the JSON array of offers {i, s, w, z}; the bundle that the
  // service answers is appended to `list`, each entry with the digests that
  // `offered` holds for its index (empty when none). 13 for an answer whose
  // "data" or "bundle" has an unusable type.
  //
  // 0 with `list`, its xid and version; 910002 when a huge create (or any tiny
  // create) was answered with the file at once ("upload_created"); 4010 with
  // the id of the file that has the name, 4005 with id and version of the
  // unchanged file. `res.answer` holds the parsed answer in every case.
  static ErrorNo UploadCreateBundle(const std::string& token, upload_api_result& res, uint64_t parentXid,
                                    const std::string& name, uint64_t size, const std::string& sha1,
                                    const Json::Value& blockInfo, const vr_block_map& offered,
                                    STORAGE::vr_file_block_info& list, uint64_t& fileVer, uint64_t& xid);
  // `res` (answer text and answer) and `list` change only on 0.
  static ErrorNo UploadDiffBundle(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                                  const Json::Value& blockInfo, const vr_block_map& offered,
                                  STORAGE::vr_file_block_info& list);
  // Confirms the entry at `pos` of `list`; `res` takes the answer whatever
  // the result; 9 for a position outside the list.
  static ErrorNo ConfirmBlock(const std::string& token, upload_api_result& res, const STORAGE::vr_file_block_info& list,
                              size_t pos);
  // PUTs the block file to the entry's stub on the upload block host with
  // the entry's headers; the progress delegate hears (PT_UPLOAD, bytes to
  // send, sent, speed) and its true answer stops the transfer (8). 9 for a
  // position outside the list.
  static ErrorNo UploadBlock(const std::wstring& path, const STORAGE::vr_file_block_info& list, size_t pos,
                             VRFILE_UPDOWN::ProgressDelegate progress, VRFILE_UPDOWN::CancelDelegate cancel);
  // As UploadCreateBundle on the one-block path; the new upload's ids come as
  // "upload_xid" and "upload_version".
  static ErrorNo TinyCreateBundle(const std::string& token, upload_api_result& res, uint64_t parentXid,
                                  const std::string& name, uint64_t size, const std::string& sha1,
                                  const Json::Value& blockInfo, const vr_block_map& offered,
                                  STORAGE::vr_file_block_info& list, uint64_t& fileVer, uint64_t& xid);
  static ErrorNo TinyExists(const std::string& token, uint64_t xid, uint64_t size, const std::string& sha1,
                            uint64_t& fileVer, uint64_t& outXid);
  // Commits a one-block upload; the block's fields are sent when `list`
  // holds exactly one entry. 808 when the service still lists blocks as not
  // committed; 0 only with the committed item (ReadCommitted), written to
  // `committed` and its version to `committedVersion` when given.
  static ErrorNo TinyCommitBlocks(const std::string& token, upload_api_result& res, uint64_t xid, uint64_t fileVer,
                                  const std::string& sha1, const STORAGE::vr_file_block_info& list,
                                  std::string& committed, uint64_t* committedVersion = nullptr);
};
