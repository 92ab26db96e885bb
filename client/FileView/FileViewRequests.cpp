// The requests the file browser hands to other programs: downloads and
// uploads to the transfer service, online edits and previews to the
// online-edit service, and the look-up of an edit's working copy in the task
// database. They run on the control's pool thread (or the controller's, for a
// web-started download) and block until the service answered.
#include <json/json.h>

#include <ctime>
#include <functional>

#include "FileViewControl.h"
#include "FileViewNames.h"
#include "LogTools.h"
#include "RpcEnvelope.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "TableData.h"
#include "context/ClientContext.h"
#include "operations/FileHelper.h"
#include "operations/FolderInfo.h"
#include "operations/ItemLookup.h"

namespace {

uint64_t Now() { return static_cast<uint64_t>(std::time(nullptr)); }

// One envelope request; the answer's code (-1 when none came or it was no
// envelope).
int Request(CFileViewChannel& channel, FileViewService service, const std::string& function, const Json::Value& data,
            int timeout, const char* logFormat) {
  // The function name and its data travel together as one JSON envelope. Transport failures and
  // refusals by the service both come back through the parsed code, so callers have a single
  // number to test, with 0 as success.
  RPC_COMMON_CALL call;
  call.func = function;
  call.m_InputData = data;
  const RpcResult answer = channel.Invoke(service, call.ToJsonString(), timeout);
  // A null logFormat leaves the answer out of the log; otherwise its text goes through
  // secret::BodyForLog before it is written.
  if (logFormat) LogTools::LogPrintf(logFormat, secret::BodyForLog(answer.text).c_str());
  AsyncCallResult parsed;
  parsed.Parse(answer);
  if (parsed.code != 0) LogTools::LogPrintf("%s 未被接受, code=%d", function.c_str(), parsed.code);
  return parsed.code;
}

// Remembers the first failure and the items it concerns.
void Refuse(int code, const CairnInfoPtr& item, int& first, std::vector<CairnInfoPtr>* refused) {
  // The code sticks at the first nonzero value while the list keeps growing: after codes 5 and 7
  // for two items, first is 5 and both items are listed. A null refused means the caller does not
  // want the list.
  if (first == 0) first = code;
  if (refused && item) refused->push_back(item);
}

// The file-name part of a local path.
std::string BaseName(const std::string& path) {
  // A path without a slash comes back whole, and "/tmp/a.txt" gives "a.txt".
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One download request of files or folders. An item whose name cannot be a
// local file name (it would leave the target folder, or is no file name at
// all) is refused and logged with `unsafeNameLog`; the others go as the rows
// `rowOf` makes, and a refused request refuses every item it carried.
int SendDownloadRows(const std::vector<CairnInfoPtr>& items, const char* function, const char* unsafeNameLog,
                     const std::function<Json::Value(const CairnInfo&, const std::string&)>& rowOf, bool folders,
                     const FileViewSession& session, std::vector<CairnInfoPtr>* refused, CFileViewChannel& channel) {
  int first = 0;
  Json::Value rows(Json::arrayValue);
  // Holds the items whose rows are in the request, so that a failed call can be charged to them
  // and not to those already refused for their names.
  std::vector<CairnInfoPtr> sent;
  for (const CairnInfoPtr& item : items) {
    // Null entries are skipped silently: they are neither sent nor reported as refused.
    if (!item) continue;
    const std::string name = WideToUtf8(item->name);
    if (!IsLocalFileName(name)) {
      LogTools::LogPrintf(unsafeNameLog, static_cast<unsigned long long>(item->xid));
      Refuse(kUnsafeItemName, item, first, refused);
      continue;
    }
    rows.append(rowOf(*item, name));
    sent.push_back(item);
    // The server counts downloads; its answer does not decide anything.
    CDownLoadLogger(item->xid, session.token, folders ? -1 : item->file_version).Excute();
  }
  // With no rows there is nothing to ask the service. The result is 0 for an empty list, or the
  // code of the first refused name.
  if (rows.empty()) return first;
  const int code = Request(channel, FileViewService::Transfer, function, rows, kFileViewCallTimeout, nullptr);
  // The answer carries one code for the whole batch, so each item sent gets it. With three items,
  // one of them badly named, and a failing call, refused ends up holding all three, the badly
  // named one first.
  if (code != 0)
    for (const CairnInfoPtr& item : sent) Refuse(code, item, first, refused);
  return first;
}

}  // namespace

// Downloads into the client's configured download folder. Files and folders go as two separate
// requests, and the second is made even if the first failed, so refused can hold items from both.
// The file code wins: results 3 and 5 return 3, while 0 and 5 return 5.
int CFileViewControl::DownloadItems(const std::vector<CairnInfoPtr>& files, const std::vector<CairnInfoPtr>& folders,
                                    const std::string& webToken, const FileViewSession& session,
                                    std::vector<CairnInfoPtr>* refused, CFileViewChannel& channel) {
  // Read once per call, so the files and folders of one call share the same target folder.
  const std::string target = WideToUtf8(ClientContext::GetInstance().download_dir());
  const int a = SendDownloadFiles(files, webToken, target, session, refused, channel);
  const int b = SendDownloadFolders(folders, webToken, target, session, refused, channel);
  return a != 0 ? a : b;
}

// Works as DownloadItems does, including which code is returned, but into a folder the caller
// picks and with an empty web token in the rows. The path goes into the rows as given, where
// DownloadItems passes UTF-8.
int CFileViewControl::DownloadItemsTo(const std::string& targetFolder, const std::vector<CairnInfoPtr>& files,
                                      const std::vector<CairnInfoPtr>& folders, const FileViewSession& session,
                                      std::vector<CairnInfoPtr>* refused, CFileViewChannel& channel) {
  const int a = SendDownloadFiles(files, std::string(), targetFolder, session, refused, channel);
  const int b = SendDownloadFolders(folders, std::string(), targetFolder, session, refused, channel);
  return a != 0 ? a : b;
}

int CFileViewControl::SendDownloadFiles(const std::vector<CairnInfoPtr>& items, const std::string& webToken,
                                        const std::string& targetFolder, const FileViewSession& session,
                                        std::vector<CairnInfoPtr>* refused, CFileViewChannel& channel) {
  // Runs inside SendDownloadRows after the name check, so name is the item's name in UTF-8 and has
  // already been accepted as a local file name.
  const auto rowOf = [&](const CairnInfo& item, const std::string& name) {
    download_file_table_data row;
    row.ID = 0;
    row.XID = item.xid;
    row.P_XID = item.parent_xid;
    // The moment of the request, unlike the folder rows, which carry the folder's own creation
    // time.
    row.CTIME = Now();
    row.FILE_SIZE = item.xsize;
    row.TRANSFER_SIZE = 0;
    row.ERROR_CODE = 0;
    row.FILE_TYPE = 0;
    row.PATH = targetFolder;
    // The version held in the record is requested, not whichever is newest when the transfer
    // starts.
    row.VERSION = item.file_version;
    row.NAME = name;
    row.SPACE_TYPE = item.is_share;
    row.token = webToken;
    return row.toJson();
  };
  // The false marks these as files, so the download logger gets their real version; folders are
  // logged with -1.
  return SendDownloadRows(items, "downloadFiles", "下载请求中的文件名不能作为本地文件名，已拒绝 xid=%llu", rowOf, false,
                          session, refused, channel);
}

int CFileViewControl::SendDownloadFolders(const std::vector<CairnInfoPtr>& items, const std::string& webToken,
                                          const std::string& targetFolder, const FileViewSession& session,
                                          std::vector<CairnInfoPtr>* refused, CFileViewChannel& channel) {
  const auto rowOf = [&](const CairnInfo& item, const std::string& name) {
    download_folder_table_data row;
    row.XID = item.xid;
    row.CTIME = item.ctime;  // the folder's own creation time
    row.PXID = item.parent_xid;
    row.SPACE_TYPE = item.is_share;
    row.NAME = name;
    row.LOCAL_PATH = targetFolder;
    row.TOKEN = webToken;
    row.STATUS = 1;
    row.ERROR_CODE = 0;
    return row.toJson();
  };
  return SendDownloadRows(items, "downloadFolders", "下载请求中的文件夹名不能作为本地文件名，已拒绝 xid=%llu", rowOf,
                          true, session, refused, channel);
}

// Sends one request for the whole batch and returns its single code, so a failure does not tell
// which path caused it. An empty list succeeds without a call.
int CFileViewControl::UploadFiles(const std::vector<std::string>& localPaths, ItemId targetXid, SpaceKind spaceType,
                                  CFileViewChannel& channel) {
  if (localPaths.empty()) return 0;
  Json::Value rows(Json::arrayValue);
  for (const std::string& path : localPaths) {
    upload_file_table_data row;
    row.ID = 0;
    row.XID = 0;
    row.CTIME = Now();
    row.P_XID = targetXid.value;
    row.SPACE_TYPE = static_cast<int>(spaceType);
    row.FILE_TYPE = 0;
    row.STATUS = 0;
    row.PATH = path;
    row.NAME = BaseName(path);
    uint64_t size = 0;
    // The size is reset because a failed query may have left something in it. An unreadable file
    // therefore goes out with size 0, and reporting the problem is left to the transfer service.
    if (FileHelper::getFileSize(Utf8ToWide(path), size) != Err_None) size = 0;  // the row goes anyway
    row.FILE_SIZE = size;
    rows.append(row.toJson());
  }
  return Request(channel, FileViewService::Transfer, "uploadFiles", rows, kFileViewCallTimeout, nullptr);
}

// Hands over just the folder paths and their destination; the folders' contents are not listed
// here. Mind the argument order: the space kind comes before the target id, the reverse of
// UploadFiles.
int CFileViewControl::UploadFolders(const std::vector<std::string>& localFolders, SpaceKind spaceType, ItemId targetXid,
                                    CFileViewChannel& channel) {
  if (localFolders.empty()) return 0;
  Json::Value entries(Json::arrayValue);
  for (const std::string& path : localFolders) {
    Json::Value e(Json::objectValue);
    e["p_xid"] = Json::UInt64(targetXid.value);
    e["space_type"] = static_cast<int>(spaceType);
    e["path"] = path;
    entries.append(e);
  }
  return Request(channel, FileViewService::Transfer, "uploadFolders", entries, kFileViewCallTimeout, nullptr);
}

// Despite the name, it returns only after the service has answered or the call has failed. An item
// whose name cannot be a local file name is turned down before a request is made, because the
// service is asked to download a file for it.
int CFileViewControl::AsyncDownloadEdit(const CairnInfo& item, bool needUnlock, bool useLocalFile,
                                        CFileViewChannel& channel) {
  if (!IsLocalFileName(WideToUtf8(item.name))) return kUnsafeItemName;
  Json::Value data(Json::objectValue);
  CairnInfo::ToJson(item, data);
  // Set after ToJson so that -1 has the last word over a version ToJson may have written.
  data["file_version"] = Json::Int64(-1);  // the newest version
  data["IsNeedUnlock"] = needUnlock;
  data["IsUseLocalFile"] = useLocalFile;
  return Request(channel, FileViewService::Editor, "online_edit_download_file", data, kFileViewCallTimeout,
                 "AsyncDownloadEdit接口返回：%s");
}

// Uses the same name check and newest-version rule as an edit, but sends no unlock or local-file
// choice.
int CFileViewControl::AsyncDownloadPreview(const CairnInfo& item, CFileViewChannel& channel) {
  if (!IsLocalFileName(WideToUtf8(item.name))) return kUnsafeItemName;
  Json::Value data(Json::objectValue);
  CairnInfo::ToJson(item, data);
  data["file_version"] = Json::Int64(-1);
  return Request(channel, FileViewService::Editor, "online_edit_preview_download_file", data, kFileViewCallTimeout,
                 "AsyncDownloadPreview接口返回：%s");
}

// Finds the working copy of an online edit in three steps: the task database row, the local file
// it points to, then the item's information fetched with the session token. It returns true only
// if the three succeed. version and locked are written along the way, so they may have changed
// even when the result is false.
bool CFileViewControl::GetOnlineEditRecord(uint64_t fileXid, int64_t& version, bool& locked, CairnInfo& record,
                                           const FileViewSession& session, CFileViewChannel& channel) {
  Json::Value body(Json::objectValue);
  body["file_xid"] = Json::Int64(static_cast<int64_t>(fileXid));
  const RpcResult answer =
      channel.InvokeByName(FileViewService::Database, "getFromOnlineEditFile", rpc_envelope::WriteLine(body));
  Json::Value root;
  if (!answer.answered() || !rpc_envelope::ReadStrict(answer.text, root) || !root.isObject()) return false;
  const Json::Value& code = root["code"];
  // The type is tested first because JsonCpp reads a missing value as 0, which would pass for
  // success.
  if (!code.isInt() || code.asInt() != 0) return false;
  const Json::Value& data = root["data"];
  // Covers a missing value, an empty array and an empty object alike: the database has no record
  // of this edit.
  if (data.empty()) return false;
  // Rows may come as an array or as a single object; from an array just the first is used.
  const Json::Value& row = data.isArray() ? data[0] : data;
  if (!row.isObject()) return false;
  // JsonCpp's conversions throw on a value of the wrong type, such as text in "ver". The handler
  // turns that into a plain false, so a damaged row does not end the pool thread.
  try {
    const uint64_t xid = row["xid"].asUInt64();
    version = row["ver"].asInt64();
    // A path that is not a string becomes empty and fails the test below instead of throwing.
    const std::wstring path = Utf8ToWide(row["path"].isString() ? row["path"].asString() : std::string());
    locked = row["locker"].asInt() != 0;
    if (path.empty() || !FileHelper::exists(path)) return false;  // the working copy is gone
    ErrorNo result = Err_None;
    // Fetched with the id from the row, after the local checks, so a vanished working copy costs
    // no such request.
    const std::string info = CFileInfoFetch(xid, session.token).GetInfo(result);
    if (result != Err_None) return false;
    Json::Value fetched;
    if (!rpc_envelope::ReadStrict(info, fetched) || !fetched.isObject()) return false;
    return ReadCairnInfo(fetched["data"], record);
  } catch (const Json::Exception&) {
    LogTools::LogPrintf("CFileViewControl::GetOnlineEditRecord: the task database row is unreadable");
    return false;
  }
}
