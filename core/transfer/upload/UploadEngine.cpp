#include "transfer/upload/UploadEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/BlockRequests.h"
#include "http/HttpBase.h"
#include "http/UploadAPI.h"
#include "transfer/StepLog.h"

namespace VRFILE_UPDOWN {

namespace {
// The exists answer when the service does not hold the content after all.
constexpr int kContentUnknown = 4009;
// How often an upload starts over because its name was taken at the commit:
// each time another upload of the name must have committed in between.
constexpr int kNameRounds = 3;
}  // namespace

FileStamp FileStamp::Of(const std::wstring& path) {
  FileStamp s;
  struct stat st {};
  if (::stat(WideToUtf8(path).c_str(), &st) != 0) return s;
  s.ok = true;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

ErrorNo CUploadEngine::SafeCheck() {
  ErrorNo code = Err_None;
  CStepLog step(std::string(Name()) + "::SafeCheck开始调用", std::string(Name()) + "::SafeCheck结束调用,错误码:%d",
                code);
  if (::access(WideToUtf8(m_info.localPath).c_str(), F_OK) != 0) code = Err_File_Not_Exist;
  return code;
}

ErrorNo CUploadEngine::BeginUpload() {
  if (ErrorNo code = SafeCheck(); code != Err_None) return code;
  m_stamp = FileStamp::Of(m_info.localPath);
  m_hlp.Attach(m_cancel, m_progress, &m_info);
  return Err_None;
}

ErrorNo CUploadEngine::ResultMap(ErrorNo code) {
  ErrorNo result = code;
  CStepLog step(std::string(Name()) + "::Uploading开始调用", std::string(Name()) + "::Uploading结束调用,错误码:%d",
                result);
  switch (static_cast<int>(code)) {
    case Err_File_Not_Modify:
    case Err_Upload_Content_Exists:
      return result = Err_None;
    case Err_Already_Exist: {
      // The record's id is this upload's own, not the name's item: asking
      // "exists" with it could only answer "not found".
      if (m_takenAtCommit) return result = SendOverTakenName();
      upload_api_result res(Huge(), Rsum());
      result = UploadAPI::UploadExists(m_info.token, res, m_info.xid, m_info.fileSize, m_info.sha1, m_info.fileVersion,
                                       m_info.xid);
      if (result == kContentUnknown) {
        // The service does not hold the content after all: send the bytes
        // as a new version instead of reporting an upload that never was.
        result = SendAgain();
        if (result == Err_UserCancel || result == Err_Local_FileChanged)
          UploadAPI::UploadRollback(m_info.token, m_info.xid, m_info.fileVersion);
        else if (result == Err_File_Not_Modify || result == Err_Upload_Content_Exists)
          result = Err_None;
      }
      return result;
    }
    case Err_UserCancel:
    case Err_Local_FileChanged:
      UploadAPI::UploadRollback(m_info.token, m_info.xid, m_info.fileVersion);
      return result;
    default:
      return result;
  }
}

ErrorNo CUploadEngine::SendOverTakenName() {
  m_takenAtCommit = false;
  // The commit did not end the upload it refused.
  UploadAPI::UploadRollback(m_info.token, m_info.xid, m_info.fileVersion);
  if (++m_nameRounds > kNameRounds) return Err_Already_Exist;
  LogTools::LogPrintf("%s::ResultMap 提交时文件名已被占用,作为新版本重新上传", Name());
  // A new create finds the item that holds the name now and answers as for
  // any upload over an existing name: same content, content held, or an
  // upload of a new version of that item.
  return ResultMap(SendAgain());
}

bool CUploadEngine::OnBlockProgress(ProgressType, double, double bytes, double) {
  m_meter.Add(bytes, m_info.fileSize, m_progress);
  return Cancelled();
}

namespace {

// One PUT of a block: `body` sets what it sends. `reached` is told how far
// into the block the PUT has sent (bytes sent again after a rewind are not
// past it) and `tick` is asked on libcurl's progress ticks, also while
// nothing moves; either answers whether to stop.
template <typename SetBody>
ErrorNo Put(const std::string& url, const Json::Value& headers, const std::function<bool(uint64_t)>& reached,
            const std::function<bool()>& tick, bool keptHandle, SetBody body) {
  GLobalData& g = GLobalData::GetInstance();
  CHttpUp put;
  put.setVrSendHeader(headers);
  put.setSendHeader("Expect:");  // no 100-continue round trip before the block
  uint64_t sent = 0;
  put.setProgressDelegate([&](ProgressType, double, double bytes, double) {
    sent += static_cast<uint64_t>(bytes);
    return reached(sent);
  });
  put.setCancelDelegate(tick);
  body(put);
  // Ended when nothing has moved for the upload time-out, never while the
  // block still goes out, however slow the link.
  put.setStallTimeout(static_cast<int>(g.GetDefaultUploadTimeOut()));
  // The default (-1, stored as 4294967295) means no limit; libcurl's rate
  // limiting is left off then instead of being fed an unreachable rate.
  if (g.GetUploadBandWidth() != 0xFFFFFFFFu) put.setUploadBandWidth(g.GetUploadBandWidth());
  put.setURL(url.c_str());
  // Only the connection and the easy handle are kept (the connection
  // verified when it was opened, for its own host and port); headers,
  // ticket, limits and delegates stay this request's own.
  put.setConnectionShare(ThreadConnectionCache());
  put.setKeptHandle(keptHandle);
  ErrorNo code = put.perform();
  if (code == Err_Curl_ReturnDataErr && put.getHttpCode() == 201) code = Err_None;
  if (code != Err_None)
    LogTools::LogPrintf("CHttpPutUpload::uploadFile失败，error = 【%d】,请求url=【%s】", int(code), url.c_str());
  return code;
}

}  // namespace

bool CUploadEngine::OnBlockSent(const std::string& block, uint64_t sent) {
  m_meter.Reached(block, sent, m_info.fileSize, m_progress);
  return Cancelled();
}

bool CUploadEngine::OnBlockTick() {
  m_meter.Add(0, m_info.fileSize, m_progress);
  return Cancelled();
}

ErrorNo CUploadEngine::PutBlock(const std::string& url, const Json::Value& headers, const char* body, size_t length,
                                bool keptHandle) {
  return Put(
      url, headers, [&](uint64_t sent) { return OnBlockSent(url, sent); }, [this] { return OnBlockTick(); }, keptHandle,
      [&](CHttpUp& put) { put.setBlock(body, static_cast<int>(length)); });
}

ErrorNo CUploadEngine::PutBlock(const std::string& url, const Json::Value& headers, BlockSource source, size_t length,
                                bool keptHandle) {
  return Put(
      url, headers, [&](uint64_t sent) { return OnBlockSent(url, sent); }, [this] { return OnBlockTick(); }, keptHandle,
      [&](CHttpUp& put) { put.setSource(std::move(source), static_cast<int>(length)); });
}

}  // namespace VRFILE_UPDOWN
