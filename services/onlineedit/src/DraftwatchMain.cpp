/*
 * Starts the watch service on the edit folder, serves RPC requests until the input ends, and then
 * shuts both down. Uploads triggered by the watch go through UploadAndRemember, which records the
 * new base version after a success. Recovery is not part of the start-up sequence itself: it is
 * handed to the RPC service as a callback for the first user information, because fetching an item
 * needs the session's token.
 */
#include "DraftwatchMain.h"

#include <filesystem>

#include "ChangeMonitorService.h"
#include "EditPaths.h"
#include "EditStore.h"
#include "LogTools.h"
#include "RPCClient/RpcNotify.h"
#include "RPCService/RpcService.h"
#include "ServerItem.h"
#include "ServiceHost.h"
#include "ServicePortMgr.h"
#include "SessionState.h"
#include "StringHelper.h"
#include "UploadBack.h"
#include "operations/FileHelper.h"

namespace fs = std::filesystem;

namespace {

// Keeps std::stoull away from names it would read only in part: "12abc" would otherwise parse as
// 12.
bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The watch service's upload: the upload back, and on success the new base
// of the working copy in the task database.
int UploadAndRemember(const std::string& path, const CairnInfoPtr& item) {
  ErrorNo code = UploadBack(path, item);
  // The item is read after the upload, so a version and hash the upload left in it are what gets
  // stored. The result of the save does not change the returned code.
  if (code == Err_None) edit_store::Save({item->xid, item->file_version, path, false, item->sha1});
  return code;
}

}  // namespace

void RecoverEditSessions() {
  ChangeMonitorService& watch = ChangeMonitorService::GetInstance();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(editpaths::EditRoot(), ec)) {
    std::string folder = entry.path().filename().string();
    if (!entry.is_directory(ec) || !AllDigits(folder)) continue;
    uint64_t xid = std::stoull(folder);
    auto row = edit_store::Load(xid);
    if (!row) continue;
    std::string name = fs::path(row->path).filename().string();
    std::string path = editpaths::ItemPath(editpaths::EditRoot(), xid, name);
    // The row counts only if it names the path rebuilt from the edit root, the id and the file
    // name; a row for another place is skipped.
    if (path.empty() || ChangeMonitorService::Key(path) != ChangeMonitorService::Key(row->path)) continue;
    // Skipping registered paths leaves the live record of a session opened in the meantime
    // untouched.
    if (!FileHelper::exists(Utf8ToWide(path)) || watch.Find(path)) continue;
    auto record = std::make_shared<CairnInfo>();
    // The server's item object for the notices; the base stays the row's.
    FetchServerItem(xid, session_state::Current().token, *record);
    // These assignments have to follow the fetch, so that nothing it writes into the record
    // replaces the row's base.
    record->xid = xid;
    record->name = Utf8ToWide(name);
    record->file_version = row->version;
    record->sha1 = row->sha1;
    LogTools::LogPrintf("恢复在线编辑记录：%s,版本号：%lld", path.c_str(), static_cast<long long>(row->version));
    watch.AddMonitorFile(path, record);
    watch.Recheck(path);
  }
}

int DraftwatchMain(int /*argc*/, char** /*argv*/) {
  ServiceHost host(ServicePortMgr::kDraftwatchSection, ServicePortMgr::kDraftwatchPort);

  LogTools::InitLog(L"Draftwatch.log", L"Draftwatch.exe", COMMON_LOG);
  LogTools::LogPrintf("Draftwatch.exe进程启动...");
  FileHelper::createFolders(Utf8ToWide(editpaths::EditRoot()));

  // The watch runs before the server takes requests, so that every working
  // copy an edit registers is watched from the start.
  ChangeMonitorService& watch = ChangeMonitorService::GetInstance();
  // Uploader and reporter are set before the start, so the first change found already has both.
  watch.SetUploader(UploadAndRemember);
  watch.SetReporter(
      [](int code, const std::string& path, const CairnInfo& item) { notify::NotifyUploadStatus(code, path, item); });
  watch.StartServiceW(editpaths::EditRoot());

  notify::ConnectUi(ServicePortMgr::ReadPort(ServicePortMgr::kCorvantaAppSection, ServicePortMgr::kCorvantaAppPort));

  CRpcService service;
  service.SetOnFirstUserInfo(RecoverEditSessions);
  LogTools::LogPrintf("CRpcService::run_service begin call ...");
  ServiceHost::ServeLog log;
  log.failed = [](int p) {
    LogTools::LogPrintf("Draftwatch Server start error on port [%d],retry port[%d]", p, p + 1);
  };
  log.publishing = [](int p) { LogTools::LogPrintf("在线编辑服务开始写入端口号：%d", p); };
  log.published = [](int p) { LogTools::LogPrintf("在线编辑服务写入端口号：%d完毕", p); };
  host.SetRequestLimit(1u << 20);  // one item's edit or preview request
  const int port = host.Serve(service, log);
  if (port == 0)
    LOG_ERROR_LINE_AT("Draftwatch Server start error: no port could be bound", __FILE__, "DraftwatchMain");
  else
    notify::NotifyServiceInitialized();

  ServiceHost::WaitForEnd();
  // The server goes first so that no new request arrives while tasks are ending; the watch goes
  // last because edit sessions register with it.
  host.StopServing();
  service.Stop();
  watch.Stop();
  LogTools::LogPrintf("Draftwatch.exe进程退出");
  return port == 0 ? 1 : 0;
}
