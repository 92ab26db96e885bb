#include "FileDownloadTask.h"

#include <filesystem>

#include "EngineMemory.h"
#include "RunLog.h"
#include "ServiceSession.h"
#include "ShuttledText.h"
#include "TaskStatus.h"
#include "TransferControl/TransferMgr.h"
#include "http/HttpOutcome.h"
#include "transfer/download/DLFileFactory.h"

using namespace VRFILE_UPDOWN;

namespace {
// The longest name of a local folder's entry, in bytes.
constexpr size_t kLocalNameMax = 255;
}  // namespace

int FileDownloadTask::Run() {
  // First, so that it ends after the engine is gone.
  EngineMemory::Running running;
  download_file_table_data& row = *m_task->row;
  m_task->failedStatus.store(0);
  m_task->proxyDoubt.store(HttpOutcome::ProxyDoubt::Asks);
  m_task->failedCause.store(0);
  m_task->badBlock.store(false);
  m_task->diverted.store(false);
  m_task->serverPage.store(false);
  m_task->waitAsked.store(0);
  m_task->changesAtStart.store(net_watch::Changes());
  reportStarted(PT_DOWNLOAD);
  ErrorNo result = Err_Failded;
  const std::string target = Utf16ToUtf8(m_task->localFilePath);
  const std::string refused = CheckLocalTarget(row);
  if (row.FILE_TYPE == 1) {
    // The line of a folder whose local folder a folder download could not
    // make: its walk has ended, so a start ends it again with its cause; the
    // folder is asked for again once the cause is gone. Nothing is written.
    const int cause = LoadErrorCode(row);
    result = cause != Err_None ? ToErrorNo(cause) : Err_ParamError;
    RUNLOG_ERROR("下载文件夹失败：%s，code = %d taskid = %llu", target.c_str(), static_cast<int>(result),
                 static_cast<unsigned long long>(row.ID));
  } else if (!refused.empty()) {
    // A name from the server or the caller that would put the file elsewhere
    // than directly in the chosen folder: the task fails, nothing is written.
    // A name longer than any folder here takes (255 bytes) is said as such.
    const bool tooLong = row.NAME.size() > kLocalNameMax;
    result = tooLong ? Err_filePathTooLen : Err_ParamError;
    if (tooLong) m_task->failedCause.store(Cause_Name_Too_Long);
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
    // The row's id names the partial files: another download of the same
    // name never shares them, and this row's resume finds its own again.
    info.taskId = row.ID;
    info.keyInfo = session->key;
    // The user's own file of the same name is kept: the download takes the
    // next free name instead.
    info.neverReplace = true;
    // The row's folder is the user's: never made, said when it is gone.
    info.userFolder = true;
    std::shared_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(info));
    if (engine) {
      engine->setCancelDelegate([this] { return isStopped(); });
      engine->setProgressDelegate([this](ProgressType type, double total, double now, double speed) {
        return onProgress(static_cast<int>(type), total, now, speed);
      });
      RUNLOG_INFO("开始下载文件：%s", target.c_str());
      result = engine->Perform();
      const int status = HttpOutcome::StatusBehind(result, engine->FailedStatus());
      m_task->failedStatus.store(status);
      m_task->proxyDoubt.store(result == Err_Proxy_Refused ? engine->FailedPath().proxyDoubt
                                                           : HttpOutcome::ProxyDoubt::Asks);
      m_task->failedCause.store(result != Err_None ? engine->FailedCause() : 0);
      m_task->badBlock.store(result == Err_DATA_BAD_INOPERABLE && engine->BadBlockAnswer());
      const HttpOutcome::Met met = engine->AnswersMet();
      m_task->diverted.store(RunMet(m_task->served, met, result));
      m_task->serverPage.store(RunMetServerPage(met, result));
      m_task->waitAsked.store(result != Err_None ? met.waitAsked : 0);
      if (result != 0) {
        if (LoadStatus(row) == TaskStatus::kCancelled)
          engine->RemoveFiles();
        else
          row.TEMP_MERGE_FILE = target;
        if (result == Err_UserCancel)  // paused or deleted by the user: nothing failed
          RUNLOG_INFO("下载文件已停止：%s taskid = %llu", target.c_str(), static_cast<unsigned long long>(row.ID));
        else
          RUNLOG_ERROR("下载文件失败：%s，code = %d taskid = %llu%s", target.c_str(), static_cast<int>(result),
                       static_cast<unsigned long long>(row.ID), StatusWords(result, status).c_str());
      } else {
        // The name the file really took is the row's from now on: the
        // completed table, the finished list and "open folder" use it. The
        // row is this task's alone while it runs.
        const std::string landed = Utf16ToUtf8(engine->GetFinalPath());
        if (landed != target) row.NAME = std::filesystem::path(landed).filename().string();
        RUNLOG_INFO("下载文件成功：%s taskid = %llu", landed.c_str(), static_cast<unsigned long long>(row.ID));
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
