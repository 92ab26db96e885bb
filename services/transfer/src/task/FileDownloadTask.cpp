#include "FileDownloadTask.h"

#include "EngineMemory.h"

#include "LedgerJson.h"
#include "RunLog.h"
#include "ServiceSession.h"
#include "ShuttledText.h"
#include "TaskStatus.h"
#include "TransferControl/TransferMgr.h"
#include "http/BlockRecords.h"
#include "operations/FolderInfo.h"
#include "transfer/download/DLFileFactory.h"

using namespace VRFILE_UPDOWN;

namespace {

// The item's SHA-1 for the row's version, when its record gives one, else
// empty. The task table keeps no digest for a download, so the record is
// asked for it, once per file of more than one block: there a block list
// that lies could put the bytes of one place at another, with every block
// matching its own digest. Any failure only leaves the check out.
std::string ItemSha1(const download_file_table_data& row, const std::string& token) {
  if (!row.SHA1.empty() || row.FILE_SIZE <= kBlockSize || row.VERSION <= 0) return row.SHA1;
  ErrorNo rc = Err_None;
  const Json::Value answer = ledger_json::ParseLenient(CFileInfoFetch(row.XID, token).GetInfo(rc));
  const Json::Value& data = answer["data"];
  if (rc != Err_None || !data.isObject() || !data["sha1"].isString() || !data["file_version"].isIntegral() ||
      data["file_version"].asInt64() != row.VERSION)
    return std::string();
  return data["sha1"].asString();
}
}  // namespace

int FileDownloadTask::Run() {
  // First, so that it ends after the engine is gone.
  EngineMemory::Running running;
  download_file_table_data& row = *m_task->row;
  m_progress.restart();
  ErrorNo result = Err_Failded;
  const std::string target = Utf16ToUtf8(m_task->localFilePath);
  const std::string refused = CheckLocalTarget(row);
  if (!refused.empty()) {
    // A name from the server or the caller that would put the file elsewhere
    // than directly in the chosen folder: the task fails, nothing is written.
    result = Err_ParamError;
    RUNLOG_ERROR("下载文件失败：%s，code = %d taskid = %llu (%s)", target.c_str(), static_cast<int>(result),
                 static_cast<unsigned long long>(row.ID), refused.c_str());
  } else {
    auto session = ServiceSession::Current();
    DlInfo info;
    info.fileVersion = static_cast<uint64_t>(row.VERSION);
    info.xid = row.XID;
    info.fileSize = row.FILE_SIZE;
    info.encrypt = session->cryptoType == 1;
    info.token = row.token.empty() ? session->token : row.token;
    info.targetPath = m_task->localFilePath;
    info.keyInfo = session->key;
    // A file whose bytes differ from the item's digest never takes its
    // final name.
    info.sha1 = ItemSha1(row, info.token);
    std::shared_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(info));
    if (engine) {
      engine->setCancelDelegate([this] { return isStopped(); });
      engine->setProgressDelegate([this](ProgressType type, double total, double now, double speed) {
        return onProgress(static_cast<int>(type), total, now, speed);
      });
      RUNLOG_INFO("开始下载文件：%s", target.c_str());
      result = engine->Perform();
      if (result != 0) {
        if (LoadStatus(row) == TaskStatus::kCancelled)
          engine->RemoveFiles();
        else
          row.TEMP_MERGE_FILE = target;
        RUNLOG_ERROR("下载文件失败：%s，code = %d taskid = %llu", target.c_str(), static_cast<int>(result),
                     static_cast<unsigned long long>(row.ID));
      } else {
        RUNLOG_INFO("下载文件成功：%s taskid = %llu", target.c_str(), static_cast<unsigned long long>(row.ID));
      }
    } else {
      RUNLOG_ERROR("下载文件失败：%s，code = %d taskid = %llu (no engine)", target.c_str(), static_cast<int>(result),
                   static_cast<unsigned long long>(row.ID));
    }
  }
  m_result.store(result);
  FinishStatus(row, result);
  m_owner->_downloadTaskCompletev2(m_task, result);
  return 1;
}
