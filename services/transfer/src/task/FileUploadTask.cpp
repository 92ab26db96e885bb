#include "FileUploadTask.h"

#include "EngineMemory.h"

#include "LedgerJson.h"
#include "LogTools.h"
#include "RunLog.h"
#include "ServiceSession.h"
#include "ShuttledText.h"
#include "TaskStatus.h"
#include "TransferControl/TransferMgr.h"
#include "UploadSource.h"
#include "http/HttpOutcome.h"
#include "transfer/UpFileFactory.h"

using namespace VRFILE_UPDOWN;

void FileUploadTask::updateData(const std::string& fileInfoFinal) {
  upload_file_table_data& row = *m_task->row;
  Json::Value v = ledger_json::ParseLenient(fileInfoFinal);
  // An upload that became a new version of a file already there is answered
  // without the times: the row keeps its own, and nothing failed.
  if (v.isObject() && v.isMember("ctime") && v["ctime"].isConvertibleTo(Json::uintValue))
    row.CTIME = v["ctime"].asUInt64();
  else
    RUNLOG_INFO("上传完成的文件信息中没有ctime，保留原值");
  if (v.isObject() && v.isMember("mtime") && v["mtime"].isConvertibleTo(Json::uintValue))
    row.MTIME = v["mtime"].asUInt64();
  else
    RUNLOG_INFO("上传完成的文件信息中没有mtime，保留原值");
}

int FileUploadTask::Run() {
  // First, so that it ends after the engine is gone.
  EngineMemory::Running running;
  upload_file_table_data& row = *m_task->row;
  m_task->failedStatus.store(0);
  m_task->proxyDoubt.store(HttpOutcome::ProxyDoubt::Asks);
  reportStarted(PT_UPLOAD);
  m_task->changesAtStart.store(net_watch::Changes());
  auto session = ServiceSession::Current();
  UpInfo info;
  info.token = session->token;
  info.parentXid = row.P_XID;
  info.fileName = Utf8ToUtf16(row.NAME);
  info.encrypt = session->cryptoType != 0;
  info.keyInfo = session->key;
  ErrorNo result = Err_Failded;
  // Only a regular file of the user's, of a name the server can hold, goes
  // up; anything else fails with its reason before a byte is sent. The file
  // stays open for the engine.
  upload_source::Source source;
  int refused = UploadNameRefusal(row);
  if (refused == 0) {
    source = upload_source::Open(row.PATH, false);
    refused = source.code();
  }
  info.localPath = Utf8ToUtf16(source.enginePath());
  info.ownPath = Utf8ToUtf16(row.PATH);
  std::shared_ptr<IFileUpload> engine;
  if (refused != 0)
    result = ToErrorNo(refused);
  else
    engine.reset(CUpFileFactory::GetInstance().CreateObj(info));
  if (engine) {
    engine->setCancelDelegate([this] { return isStopped(); });
    engine->setProgressDelegate([this](ProgressType type, double total, double now, double speed) {
      return onProgress(static_cast<int>(type), total, now, speed);
    });
    if (LogTools::DebugLogEnabled()) RUNLOG_INFO("开始上传文件：%s", row.PATH.c_str());
    result = engine->perform();
    m_task->failedStatus.store(HttpOutcome::StatusBehind(result, engine->FailedStatus()));
    m_task->proxyDoubt.store(result == Err_Proxy_Refused ? engine->FailedPath().proxyDoubt
                                                         : HttpOutcome::ProxyDoubt::Asks);
  }
  const HttpOutcome::Met met = engine ? engine->AnswersMet() : HttpOutcome::Met();
  m_task->diverted.store(engine && RunMet(m_task->served, met, result));
  m_task->serverPage.store(engine && RunMetServerPage(met, result));
  m_task->waitAsked.store(result != Err_None ? met.waitAsked : 0);
  if (result == Err_UserCancel) {  // paused or deleted by the user: nothing failed
    RUNLOG_INFO("上传文件已停止：%s taskid = %llu", row.PATH.c_str(), static_cast<unsigned long long>(row.ID));
  } else if (result != 0) {
    RUNLOG_ERROR("上传文件失败：%s，code = %d taskid = %llu%s", row.PATH.c_str(), static_cast<int>(result),
                 static_cast<unsigned long long>(row.ID), StatusWords(result, m_task->failedStatus.load()).c_str());
  } else {
    RUNLOG_INFO("上传文件成功：%s taskid = %llu", row.PATH.c_str(), static_cast<unsigned long long>(row.ID));
    updateData(engine->GetFileInfoFinal());
    row.XID = engine->GetFileId();
    row.VERSION = static_cast<int64_t>(engine->GetFileVersion());
    row.SHA1 = engine->GetFileSha1();
  }
  m_result.store(result);
  FinishStatus(row, result);
  m_owner->_uploadTaskCompletev2(result, m_task);
  return 1;
}
