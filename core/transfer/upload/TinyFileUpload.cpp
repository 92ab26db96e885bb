#include "transfer/upload/TinyFileUpload.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include <json/json.h>

#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/BlockRequests.h"
#include "http/HttpBase.h"
#include "http/ServerApi.h"
#include "http/UploadAPI.h"
#include "transfer/StepLog.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr int kPutAttempts = 4;
constexpr int kCommits = 4;
}  // namespace

ErrorNo CTinyFileUpload::perform() {
  m_failedStatus.Clear();
  HttpOutcome::StatusNoteScope noted(&m_failedStatus);
  ErrorNo code = Prepare();
  if (code != Err_None) return code;
  return ResultMap(Uploading());
}

ErrorNo CTinyFileUpload::Prepare() {
  ErrorNo code = Err_None;
  CStepLog step("CTinyFileUpload::perform开始调用", "CTinyFileUpload::perform结束调用,错误码:%d", code);
  if ((code = BeginUpload()) != Err_None) return code;
  return code = m_hlp.CalFileSha1();
}

ErrorNo CTinyFileUpload::Uploading() {
  ErrorNo code = Err_None;
  CStepLog step("CTinyFileUpload::Uploading开始调用", "CTinyFileUpload::Uploading结束调用,错误代码:%d", code);
  auto block = std::make_shared<final_block>();
  if ((code = FileBlockThread(block)) != Err_None) return code;
  if (Cancelled()) return code = Err_UserCancel;
  code = CreateAndDiff(block);
  if (code == Err_File_Block_Exists)
    OnBlockProgress(PT_UPLOAD, 0, static_cast<double>(m_info.fileSize), 0);
  else if (code != Err_None)
    return code;
  if ((code = UploadBlock(m_slot)) != Err_None) return code;
  // The bytes read must still be the file: never commit a stale copy.
  if (!(FileStamp::Of(m_info.localPath) == m_stamp) || m_stamp.size != m_info.fileSize)
    return code = Err_Local_FileChanged;
  for (int round = 1; round <= kCommits; ++round) {
    code = Commit();
    if (code != Err_Commit_Again) break;
    LogTools::LogPrintf("CTinyFileUpload::Commit重试,错误码:%d", int(code));
  }
  return code;
}

ErrorNo CTinyFileUpload::FileBlockThread(const final_block_ptr& block) {
  ErrorNo code = Err_None;
  CStepLog step("CTinyFileUpload::FileBlockThread结束调用,错误代码：%d", code);
  block->index = 0;
  if (m_info.fileSize == 0) {
    block->weak = "d41d8cd98f00b204e9800998ecf8427e";
    block->strong = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    block->size = 0;
    m_send.clear();
    return code;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(WideToUtf8(m_info.localPath).c_str(), "rb"), &fclose);
  if (!file) {
    LogTools::LogPrintf("CTinyFileUpload::FileBlockThread打开文件错误:%d", errno);
    return code = Err_Local_Open;
  }
  std::string plain(m_info.fileSize, '\0');
  size_t n = fread(plain.data(), 1, plain.size(), file.get());
  if (n == 0) {
    LogTools::LogPrintf("CTinyFileUpload::FileBlockThread读取文件错误:%d", errno);
    return code = Err_Local_Read;
  }
  // Fewer bytes than hashed: the file changed since; its digest would not
  // match what is sent.
  if (n != m_info.fileSize) return code = Err_Local_FileChanged;
  plain.resize(n);
  // Digests of the bytes as sent (sealed first when the upload is encrypted).
  if (m_info.encrypt) {
    code = CUpFileHlp::GetElemInfo(block, m_hlp, plain.data(), static_cast<int>(n), &m_send);
  } else {
    code = CUpFileHlp::GetElemInfo(block, m_hlp, plain.data(), static_cast<int>(n));
    m_send = std::move(plain);
  }
  return code;
}

ErrorNo CTinyFileUpload::CreateAndDiff(const final_block_ptr& block) {
  upload_api_result res;
  m_slot.reset();
  ErrorNo code = UploadAPI::TinyCreate(m_info.token, res, m_info.parentXid, WideToUtf8(m_info.fileName),
                                       m_info.fileSize, m_info.sha1, m_slot, m_info.fileVersion, m_info.xid, block);
  if (code == Err_Upload_Content_Exists) {
    Json::FastWriter writer;
    m_info.fileInfoFinal = writer.write(res.answer["data"]["upload_created"]);
  }
  if (m_slot) m_slot->size = block->size;
  return code;
}

ErrorNo CTinyFileUpload::UploadBlock(const final_block_ptr& slot) {
  ErrorNo code = Err_None;
  CStepLog step("CTinyFileUpload::UploadBlock结束调用,错误码:%d", code);
  if (!slot) {
    OnBlockProgress(PT_UPLOAD, 0, static_cast<double>(m_info.fileSize), 0);
    return code;
  }
  GLobalData& g = GLobalData::GetInstance();
  const std::string url = server_api::make_url_string(g.GetUploadHost(), slot->stub, g.IsUseHttps());
  for (int attempt = 1; attempt <= kPutAttempts; ++attempt) {
    // The calling thread's kept-alive connection and easy handle, which its
    // create and commit use too: a folder of small files is neither a
    // connection (and a TLS handshake) nor a handle per file.
    code = PutBlock(url, slot->headers, m_send.data(), m_send.size(), true);
    if (Cancelled()) return code = Err_UserCancel;
    if (code == Err_None) return code;
    LogTools::LogPrintf("CTinyFileUpload::UploadBlock调用结束,上传url=【%s】,源文件【%s】,返回值【%d】,重试:%d",
                        url.c_str(), WideToUtf8(m_info.localPath).c_str(), int(code), attempt);
    // The server refuses the upload: sending it again changes nothing. One
    // that said how long to wait (Retry-After) is not asked again sooner:
    // the task waits.
    if (m_failedStatus.Refused() || m_failedStatus.Answers().waitAsked > 0) break;
  }
  return code;
}

ErrorNo CTinyFileUpload::Commit() {
  upload_api_result res;
  uint64_t committedVersion = 0;
  ErrorNo code = UploadAPI::TinyCommit(m_info.token, res, m_info.xid, m_info.fileVersion, m_info.sha1,
                                       m_info.fileInfoFinal, m_slot, &committedVersion);
  // The version the service stored is the one its commit names.
  if (code == Err_None) m_info.fileVersion = committedVersion;
  if (code == Err_Already_Exist) NameTakenAtCommit();
  if (code == Err_Commit_Again) {
    if (ErrorNo sent = UploadBlock(m_slot); sent != Err_None) return sent;
  }
  return code;
}

ErrorNo CTinyFileUpload::SendAgain() {
  m_info.xid = 0;
  m_info.fileVersion = 0;
  return Uploading();
}

}  // namespace VRFILE_UPDOWN
