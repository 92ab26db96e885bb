#include "transfer/download/TinyFileDownload.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "LogTools.h"
#include "http/DownloadAPI.h"
#include "operations/FileHelper.h"
#include "transfer/StepLog.h"
#include "transfer/download/FileHandle.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr size_t kMaxPathChars = 256;
}  // namespace

ErrorNo CTinyFileDownload::Perform() {
  ErrorNo rc = Err_None;
  CStepLog step("CTinyFileDownload::Perform开始调用", "CTinyFileDownload::Perform结束调用,错误码:%d", rc);
  m_progress.Start(m_request.fileSize);
  m_failedStatus.Clear();
  m_badBlock.store(false);
  HttpOutcome::StatusNoteScope noted(&m_failedStatus);
  m_hlp.request = &m_request;
  m_hlp.BuildPaths();
  // A user's folder that is not there is said before anything is asked.
  rc = m_hlp.FolderThere();
  if (rc != Err_None) return rc;
  // So is a name the folder cannot hold.
  rc = m_hlp.NameFits();
  if (rc != Err_None) return rc;
  rc = SafeCheck();
  if (rc != Err_None) return rc;
  // The digest the bytes must have is known before anything is written.
  rc = FetchItemDigest("CTinyFileDownload");
  if (rc != Err_None) return rc;
  rc = m_hlp.PrepareFile(CDownFileHlp::kDataFile);
  if (rc == Err_None) rc = ReserveTargetName("CTinyFileDownload");
  if (rc == Err_None) rc = Downdloading();
  if (rc == Err_None) rc = Finish();
  m_hlp.Release();
  if (rc != Err_None) m_hlp.DropUnresumable();
  // Whatever failed on the way, a download folder gone meanwhile is why.
  if (rc != Err_None && rc != Err_UserCancel && m_hlp.FolderThere() != Err_None) rc = Err_Download_Folder_Missing;
  return rc;
}

ErrorNo CTinyFileDownload::SafeCheck() {
  ErrorNo rc = Err_None;
  CStepLog step("CTinyFileDownload::SafeCheck开始调用", "CTinyFileDownload::SafeCheck结束调用,错误码:%d", rc);
  if (m_request.targetPath.size() >= kMaxPathChars) return rc = Err_filePathTooLen;
  // A folder that cannot be written is said as such, before the space check:
  // a read-only file system (a squashfs) reports no free space at all.
  rc = FileHelper::folderWritable(m_request.targetPath);
  if (rc != Err_None) return rc;
  if (FileHelper::getfile_diskAvailSpace(m_request.targetPath) <= m_request.fileSize)
    return rc = Err_Local_No_Enough_Space;
  return rc;
}

ErrorNo CTinyFileDownload::Downdloading() {
  ErrorNo rc = Err_None;
  CStepLog step("CTinyFileDownload::Downdloading开始调用", "CTinyFileDownload::Downdloading结束调用,错误码:%d", rc);
  int64_t version = static_cast<int64_t>(m_request.fileVersion);
  int64_t blockMax = -1;
  uint64_t xid = m_request.xid;
  final_block_list batch;
  rc = DownloadAPI::PreDownloadBundle(m_request.token, version, blockMax, xid, batch, m_request.fileSize);
  if (rc != Err_None) return rc;
  m_request.fileVersion = static_cast<uint64_t>(version);
  m_request.xid = xid;
  rc = ServedIsRecorded("CTinyFileDownload");
  if (rc != Err_None) return rc;
  // No block, or no description of it, is an empty file only when the file
  // is empty: the pre-sized zeros must never pass for its content.
  if (blockMax < 0 || (blockMax == 0 && batch.empty()))
    return rc = m_request.fileSize == 0 ? CheckWhole(std::string()) : Err_Down_BlockCount;
  if (blockMax > 0) return rc = Err_Down_BlockCount;
  return rc = DownloadBlock(batch);
}

ErrorNo CTinyFileDownload::DownloadBlock(const final_block_list& batch) {
  ErrorNo rc = Err_None;
  CStepLog step("CTinyFileDownload::DownloadBlock开始调用", "CTinyFileDownload::DownloadBlock结束调用,错误码:%d", rc);
  if (batch.empty()) return rc = Err_Down_EmptyBatch;
  if (!batch.front()) return rc = Err_Block_Missing;
  // The one block is block 0: a description of another place is not it.
  if (batch.front()->index != 0) return rc = Err_Down_BlockCount;
  std::string body, content;
  CBlockConnections connections;
  const CancelDelegate cancel = m_cancel;
  rc = NoteBlockCheck(FetchBlock(
      "CTinyFileDownload", batch.front(), m_request.fileSize, m_hlp, [&cancel] { return cancel && cancel(); },
      m_progress, connections, body, content));
  if (rc != Err_None) return rc;
  // Plain content is the body whose digest was just checked: when that is
  // the record's digest, it needs no second pass.
  const bool checked = !m_request.encrypt && batch.front()->strong.size() == 40 &&
                       strcasecmp(batch.front()->strong.c_str(), m_wholeSha1.c_str()) == 0;
  if (!checked) rc = CheckWhole(content);
  if (rc != Err_None) return rc;
  return rc = FlushCache(content);
}

ErrorNo CTinyFileDownload::CheckWhole(const std::string& content) {
  SHA1_CTX digest;
  SHA1Init(&digest);
  SHA1Update(&digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  return WholeDigestMatches("CTinyFileDownload", digest) ? Err_None : Err_DATA_BAD_INOPERABLE;
}

ErrorNo CTinyFileDownload::FlushCache(const std::string& content) {
  ErrorNo rc = Err_None;
  CStepLog step("CTinyFileDownload::FlushCache开始调用", "CTinyFileDownload::FlushCache结束调用,错误码:%d", rc);
  // The data file the helper claimed: no other download writes it. Its
  // descriptor is closed once, at the landing (CDownFileHlp::Release).
  const int data = m_hlp.DataFd();
  if (data < 0) return rc = Err_Local_Open;
  // The single block always starts at offset 0.
  const size_t put = FileHandle::WriteAt(data, content.data(), content.size(), 0);
  if (put != content.size()) {
    const int err = errno;
    LogTools::LogPrintf("CTinyFileDownload::FlushCache 写错误:%d,%d/%d", err, static_cast<int>(put),
                        static_cast<int>(content.size()));
    return rc = m_hlp.WriteFailed(err);
  }
  return rc;
}

ErrorNo CTinyFileDownload::Finish() {
  ErrorNo rc = Err_None;
  CStepLog step("CTinyFileDownload::Downdloading开始调用", "CTinyFileDownload::Downdloading结束调用,错误码:%d", rc);
  // The bytes are on the disk before a name says the file is there: after a
  // power cut the final name never holds zeros or a part of the file.
  if (::fdatasync(m_hlp.DataFd()) != 0) {
    const int err = errno;
    LogTools::LogPrintf("CTinyFileDownload::FlushCache fflush错误 返回值:%d,系统错误码:%d", -1, err);
    return rc = WriteFailure(err);
  }
  // Nothing of the download is open while it is renamed.
  if (!m_hlp.Release()) return rc = m_hlp.WriteFailed(errno);
  rc = MoveIntoPlace("CTinyFileDownload");
  if (rc != Err_None) return rc;
  // A progress file here only remembered the landing's placeholder.
  FileHelper::remove(m_request.cfgPath);
  return rc = SyncFolder("CTinyFileDownload");
}

}  // namespace VRFILE_UPDOWN
