#include "UploadBack.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>

#include "LogTools.h"
#include "RPCClient/RpcNotify.h"
#include "ServerItem.h"
#include "SessionState.h"
#include "StringHelper.h"
#include "operations/FileHelper.h"
#include "transfer/UpFileFactory.h"

using namespace VRFILE_UPDOWN;

namespace {

// Whether the server's item is still the version the copy was made from.
// Without a known base version (a copy opened without a download) the
// server's contents must still be the ones the record names.
bool SameBase(const CairnInfo& server, const CairnInfo& record) {
  if (record.file_version > 0) return server.file_version == record.file_version;
  return SameSha1(server.sha1, record.sha1);
}

// The record after a successful upload back: the server's version and
// content, the copy's size.
void Adopt(CairnInfo& record, const CairnInfo& server, const std::string& path) {
  record.file_version = server.file_version;
  record.sha1 = server.sha1;
  struct stat st {};
  record.xsize = ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  record.parent_xid = server.parent_xid;
}

ErrorNo Transfer(const std::string& path, const CairnInfoPtr& item, const TransferCredentials& cred) {
  CairnInfo server;
  ErrorNo code = FetchServerItem(item->xid, cred.token, server);
  if (code != Err_None) {
    LogTools::LogPrintf("上传前获取文件信息失败，xid:%llu,返回值：%d", static_cast<unsigned long long>(item->xid),
                        int(code));
    return code;
  }
  if (!SameBase(server, *item)) {
    // The server may hold this very copy already: an upload back that the
    // server stored just before this service stopped, so it was never
    // recorded. Its version becomes the base; nothing is sent again.
    std::string local;
    if (FileHelper::GetFileSha1(Utf8ToWide(path), local) == 0 && SameSha1(local, server.sha1)) {
      LogTools::LogPrintf("服务器已保存本地副本的内容：%s,记录服务器版本：%lld", path.c_str(),
                          static_cast<long long>(server.file_version));
      Adopt(*item, server, path);
      return Err_None;
    }
    LogTools::LogPrintf("服务器版本已变化，不覆盖：%s,本地基于版本：%lld,服务器版本：%lld", path.c_str(),
                        static_cast<long long>(item->file_version), static_cast<long long>(server.file_version));
    return Err_File_Conflict;
  }

  UpInfo info;
  info.parentXid = server.parent_xid;
  info.token = cred.token;
  info.localPath = Utf8ToWide(path);
  info.fileName = server.name;
  info.encrypt = cred.cryptoType != 0;
  info.keyInfo = cred.keyInfo;
  std::unique_ptr<IFileUpload> engine(CUpFileFactory::GetInstance().CreateObj(info));
  if (!engine) return Err_Memory_Not_Enough;
  LogTools::LogPrintf("开始上传文件【%s】,xid:%llu,保存名称【%s】", path.c_str(),
                      static_cast<unsigned long long>(item->xid), WideToUtf8(server.name).c_str());

  // One flag per upload: the progress answer sets it, the engine polls it.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  CairnInfo shown = *item;  // the engine's threads read this copy only
  engine->setProgressDelegate([cancelled, shown](ProgressType type, double total, double now, double) {
    bool goOn = notify::NotifyPro(type, total, now, shown);
    *cancelled = !goOn;
    return goOn;
  });
  engine->setCancelDelegate([cancelled] { return cancelled->load(); });
  engine->Encrypt(cred.cryptoType == 1);
  code = engine->perform();
  if (code == Err_None && engine->GetFileId() != 0 && engine->GetFileId() != item->xid)
    LogTools::LogPrintf("上传文件【%s】落到了另一个文件：xid:%llu", path.c_str(),
                        static_cast<unsigned long long>(engine->GetFileId()));
  if (code == Err_None) {
    if (engine->GetFileVersion() > 0) item->file_version = static_cast<int64_t>(engine->GetFileVersion());
    item->sha1 = engine->GetFileSha1();
    struct stat st {};
    item->xsize = ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    item->parent_xid = server.parent_xid;
    LogTools::LogPrintf("返回文件版本号：%lld,文件sha1:%s", static_cast<long long>(item->file_version),
                        item->sha1.c_str());
  }
  return code;
}

}  // namespace

ErrorNo UploadBack(const std::string& path, const CairnInfoPtr& item) {
  notify::NotifyShowPro(*item, true);
  ErrorNo code = Transfer(path, item, session_state::Current());
  LogTools::LogPrintf("上传文件【%s】结束，返回值：%d", path.c_str(), int(code));
  notify::NotifyEndPro(true, path, *item, code);
  return code;
}
