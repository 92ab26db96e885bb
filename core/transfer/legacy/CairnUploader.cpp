/*
 * Sends a local file to the service block by block and commits it. Start is the entry:
 * GenBlockInfo digests the file and gets the list of wanted blocks, uploadBlocks cuts and sends
 * them, commitBlocks closes the upload, and ConfirmStored compares the stored record with what was
 * sent. A partial commit makes commitBlocks call uploadBlocks and then itself again. The list's
 * xid and file_version identify the open upload for sending, commit and rollback, while
 * m_uploadedBytes and m_blockRatio carry state from the sending loop to the progress callback.
 */
#include "transfer/legacy/CairnUploader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "JsonArgs.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/HttpRequests.h"
#include "http/LegacyBlockRequests.h"
#include "http/RequestSupport.h"
#include "http/UploadAPI.h"
#include "operations/FileHelper.h"
#include "operations/FolderInfo.h"
#include "transfer/Digests.h"

using json_args::lenient::Int;
using json_args::lenient::Member;
using json_args::lenient::Text;

namespace {

// Commit passes that resend blocks before the upload is given up.
constexpr int kMaxCommitPasses = 8;

// MD5 and SHA-1 (lower-case hexadecimal) of `length` bytes of a file from
// `offset`; false when they cannot all be read.
bool DigestRange(const std::wstring& path, uint64_t offset, uint64_t length, std::string& md5, std::string& sha1) {
  FILE* f = std::fopen(WideToUtf8(path).c_str(), "rb");
  if (!f) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
  // Seeking beyond the end of a file succeeds, so a range that lies outside the file is only
  // noticed by the read that follows.
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return DigestFileRange(f, length, std::chrono::milliseconds(0), md5, sha1);
}

// The lines are joined by a single line feed, with none after the last. The text contains the
// session token, so it has to pass through secret::Redact before it is logged.
std::string UploadFormHeaders(const std::string& token) {
  return "Connection: Keep-Alive\nX-Auth-Token: " + token + "\nUser-Agent: " + GLobalData::GetInstance().GetUserAgent();
}

}  // namespace

// A null data pointer is tolerated here and turned into Err_ParamError by Start. m_data must stay
// declared before m_generator, because the generator's initialiser reads it.
CairnUploader::CairnUploader(std::shared_ptr<CUploadData> data)
    : m_data(std::move(data)), m_generator(m_data ? m_data->workFolder() : std::wstring()) {}

CairnUploader::~CairnUploader() = default;

void CairnUploader::SetUploadUrl(const std::string& apiHost, const std::string& blockUrl) {
  LogTools::LogPrintf("CairnUploader::SetUploadUrl进入：apihost=%s,blockhost=%s", apiHost.c_str(), blockUrl.c_str());
  m_apiHost = apiHost;
  m_blockUrl = blockUrl;
}

// Length of the block in the source file, not of the file cut from it. With a size of two and a
// half blocks, index 2 equals fileSize / kBlockSize and gets the half; with exactly two blocks the
// rest is 0 and both are full. The index is not checked against the file's end.
uint64_t CairnUploader::BlockBytes(int index) const {
  const uint64_t rest = m_data->fileSize % kBlockSize;
  if (rest != 0 && static_cast<uint64_t>(index) == m_data->fileSize / kBlockSize) return rest;
  return kBlockSize;
}

ErrorNo CairnUploader::Start(bool create) {
  if (!m_data) return Err_ParamError;
  block_data_upload list;
  ErrorNo result = GenBlockInfo(list, create);
  LogTools::LogPrintf("GenBlockInfo返回【%d】,返回块数为:%d", static_cast<int>(result),
                      static_cast<int>(list.entries.size()));
  // The name already exists as a file, and GenBlockInfo has put the answered id into m_data->xid,
  // which the update request needs. The list is emptied first so that nothing from the create
  // answer is mixed into the second one.
  if (create && result == Err_Already_Exist && m_data->xid != 0) {
    LogTools::LogPrintf("GenBlockInfo ,create new 返回文件存在，重新尝试update接口");
    list = block_data_upload();
    result = GenBlockInfo(list, false);
  }
  if (result == 11) return result;
  // The service already has the content, so there is nothing to send or commit. For
  // Err_File_Block_Exists, GenBlockInfo has by now also fetched the version into the data.
  if (result == Err_File_Not_Modify || result == Err_File_Block_Exists) {
    LogTools::LogPrintf("GenBlockInfo返回FILE_NOT_MODIFY,文件【%s】秒传成功",
                        WideToUtf8(m_data->get_fileName()).c_str());
    return Err_None;
  }
  // Nothing was opened on the service: sending blocks or committing now
  // would only hide this result behind a later one.
  if (result != Err_None) return result;

  // Must run before the first block is sent, so that progress starts from the blocks the service
  // did not ask for.
  UpdateBreakedProgress(list);
  // Starts as true because uploadBlocks leaves it alone when the list is empty; the upload then
  // goes straight to the commit.
  bool ok = true;
  m_commitPasses = 0;
  result = uploadBlocks(list, 5, ok);
  if (result == Err_UserCancel) {
    LogTools::LogPrintf("用户取消上传,中断执行CairnUploader::Start,返回Err_UserCancel");
    return result;
  }
  if (ok) {
    // The generator's count for the file, not the number of list entries, which are just the
    // blocks the service asked for.
    list.block_count = static_cast<int32_t>(m_generator.get_block_count());
    result = commitBlocks(list, 1, ok);
    // Has to come before the data is updated: it replaces the list's version with the one in the
    // record, and that is the version copied below.
    if (result == Err_None) result = ConfirmStored(list);
    if (result == Err_None) {
      m_data->xid = list.xid;
      // The step through uint32_t prevents sign extension: a stored -1 becomes 4294967295 and not
      // a 64-bit value with all upper bits set. The rollback and block calls convert the version
      // in the same way.
      m_data->fileVersion = static_cast<uint64_t>(static_cast<uint32_t>(list.file_version));
      LogTools::LogPrintf("上传文件commitBlocks成功,返回新的文件xid=%llu,文件版本=%llu",
                          static_cast<unsigned long long>(m_data->xid),
                          static_cast<unsigned long long>(m_data->fileVersion));
    } else {
      LogTools::LogPrintf("commitBlocks返回值【%d】,上传失败", static_cast<int>(result));
    }
  }
  if (!ok)
    LogTools::LogPrintf("%s,代码文件:%s,方法名称:%s,代码行%d", "uploadBlocks失败", "CairnUploader",
                        "CairnUploader::Start", __LINE__);
  return result;
}

// Prepares the digests and opens the upload with a create or an update request. Start may call it
// twice in a row, so the generator's result is kept and the whole-file hash is not calculated
// again while the path is the same.
ErrorNo CairnUploader::GenBlockInfo(block_data_upload& list, bool create) {
  const std::wstring& local = m_data->localPath();
  FileHelper::getFileTime(local, m_data->fileTime);
  if (m_generator.GetSourcePath() != local) {
    m_generator.reset();
    m_generator.SetSourcePath(local);
  }
  m_generator.set_cancle_checker(m_cancel);
  ErrorNo result = Err_None;
  if (!m_generator.IsCalculated() && (result = m_generator.calc_blocks(false)) != Err_None) return result;
  // BlockBytes reads m_data->fileSize, so the size must be set before the digest loop below.
  if ((result = FileHelper::getFileSize(local, m_data->fileSize)) != Err_None) return result;
  m_data->fileSha1 = m_generator.get_file_sha1();
  // The generator lists no per-block digests (only an entry for an empty
  // file, which the requests must not offer): digest each block here.
  std::vector<block_digest_entry> blocks;
  // Rounds up: one byte more than a full block makes two blocks, and an empty file makes none, so
  // the loop is skipped and the request gets an empty digest list.
  const uint64_t count = (m_data->fileSize + kBlockSize - 1) / kBlockSize;
  for (uint64_t i = 0; i < count; ++i) {
    block_digest_entry e;
    if (!DigestRange(local, i * kBlockSize, BlockBytes(static_cast<int>(i)), e.md5, e.sha1))
      return Err_Local_FileSystem;
    blocks.push_back(e);
  }
  const std::string name = WideToUtf8(m_data->get_fileName());
  std::string answerText;
  uint32_t opVer = 0;
  // Starts as the known id, so an update answer without an id does not replace it by zero.
  uint64_t answeredId = m_data->xid;
  if (create) {
    uint64_t fileVer = m_data->fileVersion;
    result = RequestUploadCreate::requestNewFile(m_data->get_token(), m_data->passThrough, answerText, name,
                                                 m_data->parentId, m_data->fileSize, m_data->fileSha1, blocks, list,
                                                 answeredId, fileVer, opVer);
  } else {
    std::string outId;
    uint64_t outVer = 0;
    result = RequestUploadUpdate::request_update(m_data->get_token(), m_data->passThrough, answerText, m_data->xid,
                                                 m_data->fileVersion, name, m_data->parentId, m_data->fileSize,
                                                 m_data->fileSha1, blocks, list, outId, outVer, opVer);
    if (!outId.empty()) answeredId = StringToUInt64(outId);
    if (result == Err_File_Not_Modify) answeredId = m_data->xid;
  }
  // Just these results write the id at this point. For an upload that was opened normally the new
  // id stays in list.xid, and Start copies it to the data after the commit is confirmed.
  if (result == 11 || result == Err_Already_Exist || result == Err_File_Block_Exists) m_data->xid = answeredId;
  // The content is already stored, but the caller also needs its version, which is read from the
  // item's record. If that fails, the result becomes Err_Failded, so Start does not report success
  // with an outdated version.
  if (result == Err_File_Block_Exists) {
    ErrorNo fetched = Err_None;
    CFileInfoFetch fetch(m_data->xid, m_data->get_token());
    const std::string info = fetch.GetInfo(fetched);
    Json::Value answer;
    if (fetched != Err_None || !request_support::Parse(info, answer) || !answer.isObject()) return Err_Failded;
    m_data->fileVersion = static_cast<uint64_t>(json_args::lenient::Int64(Member(answer, "data"), "file_version"));
  }
  return result;
}

// Counts each block that the list does not name as already uploaded. For five blocks of which 1
// and 3 are wanted, the bytes of 0, 2 and 4 are added, with block 4 at its real, possibly shorter,
// length.
void CairnUploader::UpdateBreakedProgress(const block_data_upload& list) {
  const uint64_t count = (m_data->fileSize + kBlockSize - 1) / kBlockSize;
  for (uint64_t i = 0; i < count; ++i) {
    const bool wanted = std::any_of(list.entries.begin(), list.entries.end(),
                                    [&](const block_upload_entry& e) { return e.index == static_cast<int32_t>(i); });
    if (!wanted) m_uploadedBytes += BlockBytes(static_cast<int>(i));
  }
}

// Sends the entries in order; k advances only after a success, so a failed block is cut, digested
// and sent again. Callers must test the result for Err_UserCancel before they look at ok, because
// a cancel noticed between the steps returns without changing ok.
ErrorNo CairnUploader::uploadBlocks(block_data_upload& list, int retries, bool& ok) {
  ErrorNo result = Err_None;
  int failures = 0;
  for (size_t k = 0; k < list.entries.size();) {
    block_upload_entry& entry = list.entries[k];
    // A stop leaves no open upload behind on the service.
    if (IsCairnDownCancel()) {
      RollbackUploadBlock(list);
      return Err_UserCancel;
    }
    const uint64_t bytes = BlockBytes(entry.index);
    std::wstring path;
    uint64_t size = 0;
    result = m_generator.generate_block(path, entry.index, size, false);
    if (result != Err_None) {
      LogTools::LogPrintf("cut block 【%d】error re cut【%d】", entry.index, entry.index);
      ok = false;
      RollbackUploadBlock(list);
      return result;
    }
    ok = true;
    // Relates the size of the cut file to the source bytes it stands for, so progress can be
    // reported in source bytes. If 4 MB were cut to a 2 MB file, the ratio would be 0.5. A zero on
    // either side gives 1.0, which avoids a division by zero.
    m_blockRatio = bytes == 0 || size == 0 ? 1.0 : static_cast<double>(size) / static_cast<double>(bytes);
    // Digests the cut file, since that is what is transferred, and overwrites the entry's values,
    // which uploadBlock then sends along with it.
    if (!DigestRange(path, 0, size, entry.weak, entry.strong)) {
      ok = false;
      RollbackUploadBlock(list);
      return Err_Local_FileSystem;
    }
    LogTools::LogPrintf("uploadBlocks执行：第%d块，md5=%s", entry.index, entry.weak.c_str());
    LogTools::LogPrintf("第%d块,block_path=%s", entry.index, WideToUtf8(path).c_str());
    // Cutting and hashing a block can take a while, so a cancel is looked for again before the
    // transfer starts.
    if (IsCairnDownCancel()) {
      RollbackUploadBlock(list);
      return Err_UserCancel;
    }
    result = uploadBlock(list, k, size, path, m_data->get_token());
    if (result == Err_None) {
      // Adds source bytes and not the size of the cut file, to match the scale used by
      // CairnUploadProgress. The failure count restarts too, so the retries apply to each block
      // separately.
      m_uploadedBytes += bytes;
      failures = 0;
      ++k;
      continue;
    }
    if (result == Err_UserCancel) {
      ok = false;
      RollbackUploadBlock(list);
      return result;
    }
    // With 5 retries the sixth failure in a row gives up; with 0, as used after a partial commit,
    // the first one does.
    if (++failures > retries) {
      // The block path can be the source file itself, which must not be deleted.
      if (path != m_data->localPath()) FileHelper::remove(path);
      bad_upload_rollback(m_data->get_token(), list.xid,
                          static_cast<uint64_t>(static_cast<uint32_t>(list.file_version)));
      ok = false;
      return result;
    }
    LogTools::LogPrintf("block upload error re upload : %d,blockPath=%s", failures, WideToUtf8(path).c_str());
  }
  return result;
}

// Posts one cut block and returns the transfer's own error if there is one, otherwise the code in
// the service's JSON answer. The digests in the entry must already be those of the file at
// blockPath.
ErrorNo CairnUploader::uploadBlock(block_data_upload& list, size_t pos, uint64_t, const std::wstring& blockPath,
                                   const std::string& token) {
  const block_upload_entry& entry = list.entries[pos];
  const std::string headers = UploadFormHeaders(token);
  CHttpUpload upload;
  upload.SetUploadSendHeader(headers.c_str());
  upload.setProgressDelegate([this](VRFILE_UPDOWN::ProgressType, double total, double sent, double speed) {
    return CairnUploadProgress(total, sent, speed);
  });
  upload.setCancelDelegate([this] { return IsCairnDownCancel(); });
  upload.set_block_info(list.xid, entry.index, entry.weak, entry.strong, entry.stub,
                        static_cast<uint64_t>(static_cast<uint32_t>(list.file_version)));
  LogTools::LogPrintf("httpUpload上传开始：Url=%s,header=%s,源文件路径=【%s】", m_blockUrl.c_str(),
                      secret::Redact(headers).c_str(), WideToUtf8(blockPath).c_str());
  ErrorNo result = upload.uploadFile(m_blockUrl.c_str(), blockPath, 300);
  LogTools::LogPrintf("httpUpload上传结束,返回值为【%d】", static_cast<int>(result));
  if (result != Err_None) return result;
  Json::Value answer;
  if (!request_support::Parse(upload.getRecvData(), answer) || !answer.isObject()) {
    // An answer we cannot read is no proof that the block arrived.
    LogTools::LogPrintf("CairnUploader::uploadBlock，json解析失败,输入字符串=%s",
                        secret::BodyForLog(upload.getRecvData()).c_str());
    return Err_Server_Unknown;
  }
  result = static_cast<ErrorNo>(Member(answer, "code").isInt() ? Member(answer, "code").asInt() : 0);
  LogTools::LogPrintf("uploadFile返回VR_CODE=【%d】", static_cast<int>(result));
  return result;
}

// Tries the commit up to commitCount times, but at least once, because the loop tests at its end.
// The nested call depends on this: Start passes 1, one attempt is used, and the call with 0 still
// sends a commit.
ErrorNo CairnUploader::commitBlocks(block_data_upload& list, int commitCount, bool& ok) {
  ErrorNo result = Err_None;
  Json::Value answer;
  int attempts = 0;
  do {
    ++attempts;
    std::string answerText;
    // Emptied for each attempt, so the check for a partial commit cannot read what an earlier
    // attempt left.
    answer = Json::Value();
    result = RequestUploadCommit::request_commit(m_data->passThrough, m_data->fileSha1, answerText, m_data->get_token(),
                                                 list, list.xid, list.file_version, answer);
    if (result != Err_None) LogTools::LogPrintf("commit error re commit %d times.", attempts);
  } while (result != Err_None && attempts < commitCount);

  if (result == Err_None && IsBlockDataPartialCommit(answer)) {
    LogTools::LogPrintf("Error: partial commit, it will re-commit :%d  times.", commitCount);
    // The counter is a member because it has to survive the nested calls. Eight partial answers
    // lead to a resend; the ninth rolls the upload back.
    if (++m_commitPasses > kMaxCommitPasses) {
      // The service keeps losing blocks: stop instead of resending for ever.
      RollbackUploadBlock(list);
      ok = false;
      result = Err_Failded;
    } else {
      // The blocks to resend go into a list of their own, since the next commit must again present
      // the full list. If no block matches, nothing is sent and the commit is simply repeated,
      // still bounded by the pass counter.
      block_data_upload resend;
      ParseErrCommitBlockInfo(answer, list, resend);
      result = uploadBlocks(resend, 0, ok);
      if (result == Err_UserCancel) {
        LogTools::LogPrintf("用户取消上传commitBlocks中断执行,返回Err_UserCancel");
        return result;
      }
      if (ok) result = commitBlocks(list, commitCount - attempts, ok);
    }
  }
  LogTools::LogPrintf("CairnUploader::commitBlocks返回【%d】", static_cast<int>(result));
  return result;
}

ErrorNo CairnUploader::ConfirmStored(block_data_upload& list) {
  ErrorNo fetched = Err_None;
  CFileInfoFetch fetch(list.xid, m_data->get_token());
  const std::string info = fetch.GetInfo(fetched);
  if (fetched != Err_None) return fetched;
  Json::Value answer;
  if (!request_support::Parse(info, answer)) return Err_Server_Unknown;
  const Json::Value& item = Member(answer, "data");
  const Json::Value& sha1 = Member(item, "sha1");
  const Json::Value& version = Member(item, "file_version");
  std::string have = sha1.isString() ? sha1.asString() : std::string();
  std::string want = m_data->fileSha1;
  std::transform(have.begin(), have.end(), have.begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return std::tolower(c); });
  // An empty digest in the record is refused explicitly, so two empty texts can never count as a
  // match. Version 0 is treated as unusable as well.
  if (have.empty() || have != want || !version.isUInt() || version.asUInt() == 0) {
    LogTools::LogPrintf("CairnUploader::ConfirmStored 提交后服务端记录与上传内容不符：xid=%llu",
                        static_cast<unsigned long long>(list.xid));
    return Err_Server_Unknown;
  }
  list.file_version = static_cast<int32_t>(version.asUInt());
  return Err_None;
}

// An answer with code 0 and an empty or absent "data" is a full commit;
// {"code":0,"data":[{"i":3,"t":"x"}]} is a partial one that names block 3.
bool CairnUploader::IsBlockDataPartialCommit(const Json::Value& answer) {
  const Json::Value& code = Member(answer, "code");
  if (!code.isInt() || code.asInt() != 0) return false;
  const Json::Value& data = Member(answer, "data");
  return (data.isArray() || data.isObject()) && !data.empty();
}

void CairnUploader::ParseErrCommitBlockInfo(const Json::Value& answer, const block_data_upload& list,
                                            block_data_upload& resend) {
  const Json::Value& code = Member(answer, "code");
  if (!code.isInt() || code.asInt() != 0) return;
  resend.xid = list.xid;
  resend.file_version = list.file_version;
  const Json::Value& data = Member(answer, "data");
  if (!data.isArray() && !data.isObject()) return;
  for (const Json::Value& e : data) {
    if (!e.isObject()) continue;
    const int32_t index = Int(e, "i");
    const std::string stub = Text(e, "t");
    // Index and stub must both match, so a block that was not in the committed list is ignored.
    // The copied entry keeps its digests, which uploadBlocks calculates anew anyway.
    for (const block_upload_entry& have : list.entries)
      if (have.index == index && have.stub == stub) resend.entries.push_back(have);
  }
}

// Needs the xid and version of the open upload in the list. The callers here ignore the result, so
// the error that led to the rollback is the one reported.
ErrorNo CairnUploader::RollbackUploadBlock(const block_data_upload& list) {
  LogTools::LogPrintf("CairnUploader::RollbackUploadBlock函数进入,输入block信息为:xid=%llu,fileVer=%lu",
                      static_cast<unsigned long long>(list.xid), static_cast<unsigned long>(list.file_version));
  return UploadAPI::UploadRollback(m_data->get_token(), list.xid,
                                   static_cast<uint64_t>(static_cast<uint32_t>(list.file_version)));
}

ErrorNo CairnUploader::bad_upload_rollback(const std::string& token, uint64_t xid, uint64_t fileVer) {
  LogTools::LogPrintf("CairnUploader::bad_upload_rollback函数进入,输入参数为：token=%s,xid=%llu,fileVer=%llu",
                      secret::kMask, static_cast<unsigned long long>(xid), static_cast<unsigned long long>(fileVer));
  return UploadAPI::UploadRollback(token, xid, fileVer);
}

bool CairnUploader::CairnUploadProgress(double, double sent, double speed) {
  if (m_progress) {
    // Converts sent bytes back to source bytes: with 4 MB done, a ratio of 0.5 and 1 MB sent, 4 +
    // 2 = 6 MB are reported. The speed is scaled likewise. The delegate's answer is not used;
    // stopping goes through the cancel delegate.
    const double ratio = m_blockRatio > 0 ? m_blockRatio : 1.0;
    // Blocks sent again after a partial commit count twice in the uploaded
    // bytes: the report never passes the file's size.
    const double size = static_cast<double>(m_data->fileSize);
    m_progress(VRFILE_UPDOWN::PT_UPLOAD, size, std::min(sent / ratio + static_cast<double>(m_uploadedBytes), size),
               speed / ratio / 1024.0);
  }
  return true;
}

bool CairnUploader::IsCairnDownCancel() { return m_cancel && m_cancel(); }
