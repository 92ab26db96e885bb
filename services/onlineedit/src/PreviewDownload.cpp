/*
 * Turns a preview request into an opened read-only copy, with each stage ending the run when it
 * fails. RunPreview parses the item, derives its path under the preview root and turns away
 * unusable names before it touches the disk. PreviewDownLoadFile then accepts the copy already
 * there or runs a download engine on the calling thread, using credentials copied when the
 * download starts. The desktop's opener is reached only after that returned Err_None and
 * editpaths::MayOpen agreed.
 */
#include "PreviewDownload.h"

#include <atomic>
#include <memory>

#include "EditPaths.h"
#include "LogTools.h"
#include "RPCClient/RpcNotify.h"
#include "ServerItem.h"
#include "SessionState.h"
#include "StringHelper.h"
#include "operations/FileHelper.h"
#include "transfer/download/DLFileFactory.h"
#include "win32/Process.h"

using namespace VRFILE_UPDOWN;

ErrorNo PreviewDownLoadFile(const CairnInfo& item, const std::string& path) {
  notify::NotifyShowPro(item, false);
  std::wstring wpath = Utf8ToWide(path);
  if (FileHelper::exists(wpath)) {
    std::string hash;
    // A copy that cannot be hashed leaves an empty text, which SameSha1 matches with nothing, so
    // it is downloaded again instead of opened.
    if (FileHelper::GetFileSha1(wpath, hash) != 0) hash.clear();
    LogTools::LogPrintf("【%s】已存在,sha1 = %s", path.c_str(), hash.c_str());
    if (SameSha1(hash, item.sha1)) {
      // Closes the show notice sent at the top; this path returns before the end notice at the
      // bottom.
      notify::NotifyEndPro(false, path, item, Err_None);
      LogTools::LogPrintf("本地缓存和请求文件的sha1值一致，使用本地缓存文件进行预览！");
      return Err_None;
    }
    LogTools::LogPrintf("本地缓存和请求文件的sha1值不一致，开始下载文件并打开进行预览,本地文件sha1:%s", hash.c_str());
    // An earlier preview left the copy read-only, so the attribute comes off before the download
    // writes to the same path.
    FileHelper::setAttribute(wpath, FileHelper::FA_NORMAL);
  }
  LogTools::LogPrintf("开始下载文件【%s】,xid:%llu,版本号：%lld,文件大小：%llu,sha1：%s", path.c_str(),
                      static_cast<unsigned long long>(item.xid), static_cast<long long>(item.file_version),
                      static_cast<unsigned long long>(item.xsize), item.sha1.c_str());
  TransferCredentials cred = session_state::Current();
  DlInfo info;
  // A negative version must not reach the cast: -1 would become 18446744073709551615. Zero and
  // below are all sent as 0.
  info.fileVersion = item.file_version > 0 ? static_cast<uint64_t>(item.file_version) : 0;
  info.xid = item.xid;
  info.fileSize = item.xsize;
  info.encrypt = cred.cryptoType == 1;
  info.token = cred.token;
  info.targetPath = wpath;
  info.keyInfo = cred.keyInfo;
  // This value stands when the factory returns no engine, so the end notice still goes out, with a
  // failure code.
  ErrorNo result = Err_Memory_Not_Enough;
  {
    std::unique_ptr<IFileDownload> engine(CDLFileFactory::GetInstance().CreateObj(info));
    if (engine) {
      // A cancel flag of this preview's own: stopping one preview leaves
      // the others running.
      auto cancelled = std::make_shared<std::atomic<bool>>(false);
      engine->setCancelDelegate([cancelled] { return cancelled->load(); });
      // The item and the shared flag are captured by value, so they live as long as the delegate.
      // An answer that stops the transfer is both stored for the cancel delegate and returned to
      // the engine.
      engine->setProgressDelegate([cancelled, item](ProgressType type, double total, double now, double) {
        bool goOn = notify::NotifyPro(type, total, now, item);
        *cancelled = !goOn;
        return goOn;
      });
      result = engine->Perform();
    }
  }
  if (result == Err_None) FileHelper::setAttribute(wpath, FileHelper::FA_READONLY);
  LogTools::LogPrintf("下载文件【%s】结束，返回值：%d", path.c_str(), int(result));
  notify::NotifyEndPro(false, path, item, result);
  return result;
}

void RunPreview(const Json::Value& data) {
  CairnInfo item;
  try {
    CairnInfo::FromJson(data, item);
  } catch (const std::exception&) {
    // A request that cannot be read ends here, and the progress dialog
    // learns it; nothing is fetched.
    LOG_ERROR_LINE_AT("CRpcService::online_edit_preview_download 请求无法解析", "RPCService/RpcService",
                      "CRpcService::online_edit_preview_download");
    notify::NotifyEndPro(false, std::string(), item, Err_ParamError);
    return;
  }
  LOG_ERROR_LINE_AT("CRpcService::online_edit_preview_download异步下载任务", "RPCService/RpcService",
                    "CRpcService::online_edit_preview_download");
  const std::string name = WideToUtf8(item.name);
  std::string path = editpaths::ItemPath(editpaths::PreviewRoot(), item.xid, name);
  // An empty path is reported as Err_ParamError even if the type is refused too.
  if (path.empty() || editpaths::IsRefusedType(name)) {
    LOG_ERROR_LINE_AT("预览文件名不可用或类型不允许打开：" + name, "RPCService/RpcService",
                      "CRpcService::online_edit_preview_download");
    notify::NotifyEndPro(false, std::string(), item, path.empty() ? Err_ParamError : Err_Open_Type_Refused);
    return;
  }
  FileHelper::createFolders(Utf8ToWide(editpaths::ItemFolder(editpaths::PreviewRoot(), item.xid)));
  // The end notice with the failure code was already sent inside the call.
  if (PreviewDownLoadFile(item, path) != Err_None) return;
  std::string reason;
  if (!editpaths::MayOpen(path, reason)) {
    LOG_ERROR_LINE_AT("预览拒绝打开（" + reason + "）：" + path, "RPCService/RpcService",
                      "CRpcService::online_edit_preview_download");
    return;
  }
  std::string error;
  // No "open with" dialog exists here: a type without a program is logged.
  if (!win32::ShellOpen(path, &error)) LogTools::LogPrintf("预览打开失败：%s,%s", path.c_str(), error.c_str());
}
