#include "RPCService/DaemonOperations.h"

#include "CrashHandler.h"
#include "JsonArgs.h"
#include "RpcEnvelope.h"
#include "StringHelper.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"
#include "session/AccountInfo.h"
#include "operations/BatchOperations.h"
#include "operations/FileLock.h"
#include "operations/ItemOperations.h"
#include "operations/Notices.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "session/HandOver.h"
#include "session/SessionSnapshot.h"
#include "session/UserContext.h"
#include "win32/JsonText.h"

namespace daemon_ops {

namespace {

using namespace json_args;

// ---- direct listing requests ----

struct PageAnswer {
  ErrorNo code = Err_None;
  Json::Value parsed;  // null when the answer was no JSON
  std::string text;    // empty when nothing was received
};

// One JSON API call with the full version-2 header list on the API host of
// this process's settings. `timeoutSec` 0 keeps the library's API time-out.
PageAnswer SendPage(const char* path, const Json::Value& body, const std::string& token, unsigned timeoutSec = 0) {
  HttpHeaderList headers;
  makeRequestHeaders(headers, "2");
  const GLobalData& g = GLobalData::GetInstance();
  char url[260];
  server_api::make_url(url, sizeof url, g.GetApiHost().c_str(), path, g.IsUseHttps());
  CJsonRequest request(url, headers, body);
  request.setToken(token);
  if (timeoutSec > 0) request.setTimeoutSec(timeoutSec);
  // A listing is one page call after another on the same RPC worker: one
  // kept-alive connection and handle per thread instead of a new one a page.
  request.setConnectionShare(ThreadConnectionCache());
  request.setKeptHandle(true);
  PageAnswer a;
  a.code = request.perform();
  a.parsed = request.getResult();
  a.text = request.getStdResult();
  return a;
}

// The "data" member of a parsed answer, moved out of it (a page holds a
// hundred items: no copy of them); null when there is none.
Json::Value TakeData(Json::Value& parsed) {
  Json::Value data;
  if (parsed.isObject() && parsed.isMember("data")) data.swap(parsed["data"]);
  return data;
}

Json::Value IdValue(uint64_t id) { return Json::Value(static_cast<Json::UInt64>(id)); }

// ---- pass-through operations ----

std::string Rename(const Json::Value& d, const std::string& token, int& code) {
  uint64_t xid = Id(d, "xid");
  bool isShare = Flag(d, "is_share");
  std::string name = Text(d, "name");
  CReNameNetDiskItem op(name, xid, token);
  code = op.Excute(isShare);
  return op.answer;
}

std::string Subscribe(const Json::Value& d, const std::string&, int& code) {
  uint64_t xid = Id(d, "xid");
  CFolderMessage op;
  code = op.Sub(xid);
  return op.answer;
}

std::string Unsubscribe(const Json::Value& d, const std::string&, int& code) {
  uint64_t xid = Id(d, "xid");
  CFolderMessage op;
  code = op.UnSub(xid);
  return op.answer;
}

std::string Lock(const Json::Value& d, const std::string& token, int& code) {
  CFileLock op(Id(d, "xid"), token);
  op.ExcuteLock(CFileLock::LOCK);
  code = op.GetReturnCode();
  return op.GetStdResult();
}

std::string Unlock(const Json::Value& d, const std::string& token, int& code) {
  CFileLock op(Id(d, "xid"), token);
  op.ExcuteLock(CFileLock::UNLOCK);
  code = op.GetReturnCode();
  return op.GetStdResult();
}

std::string MoveItem(const Json::Value& d, const std::string& token, int& code) {
  uint64_t xid = Id(d, "xid");
  uint64_t dst = Id(d, "dstXid");
  bool isShare = Flag(d, "is_share");
  MoveNetDiskItem op(xid, dst, token);
  code = op.Excute(isShare);
  return op.answer;
}

std::string CopyItem(const Json::Value& d, const std::string& token, int& code) {
  uint64_t xid = Id(d, "xid");
  uint64_t dst = Id(d, "dstXid");
  bool isShare = Flag(d, "is_share");
  CopyNetDiskItem op(xid, dst, token);
  code = op.Excute(isShare);
  return op.answer;
}

std::string BatchMove(const Json::Value& d, const std::string& token, int& code) {
  std::vector<uint64_t> xids = IdList(d, "xids");
  uint64_t dst = Id(d, "dstXid");
  bool isShare = Flag(d, "is_share");
  BatchMoveNetDiskItem op(xids, dst, token);
  code = op.Excute(isShare);
  return op.answer;
}

std::string BatchCopy(const Json::Value& d, const std::string& token, int& code) {
  std::vector<uint64_t> xids = IdList(d, "xids");
  uint64_t dst = Id(d, "dstXid");
  bool isShare = Flag(d, "is_share");
  BatchCopyNetDiskItem op(xids, dst, token);
  code = op.Excute(isShare);
  return op.answer;
}

// The sub-files of a folder tree, a batch at a time: a non-empty cursor
// continues a listing, anything else starts one.
std::string SubItems(const Json::Value& d, const std::string& token, int& code) {
  uint64_t xid = Id(d, "xid");
  bool isShare = Flag(d, "is_share");
  std::string cursor = Text(d, "cursor");
  Json::Value body(Json::objectValue);
  body["token"] = token;
  const char* path;
  if (!cursor.empty()) {
    body["cursor"] = cursor;
    path = isShare ? server_api::sub_share_file_page_list_api_continue
                   : server_api::sub_private_file_page_list_api_continue;
  } else {
    body["xid"] = IdValue(xid);
    body["sortBy"] = Copy(d, "sortBy");
    body["order"] = Copy(d, "order");
    path = isShare ? server_api::sub_share_file_page_list_api : server_api::sub_private_file_page_list_api;
  }
  PageAnswer a = SendPage(path, body, token, 180);
  code = a.code;
  return a.text;
}

std::string SystemUnread(const Json::Value& d, const std::string& token, int& code) {
  int32_t cursor = Int(d, "cursor");
  CSystemNotice op(token);
  code = op.GetUnRead(cursor);
  return op.GetResult();
}

std::string SystemDelete(const Json::Value& d, const std::string& token, int& code) {
  int32_t id = Int(d, "announceId");
  CSystemNotice op(token);
  code = op.DeleteNotice(id);
  return op.GetResult();
}

std::string SystemRead(const Json::Value& d, const std::string& token, int& code) {
  int32_t id = Int(d, "announceId");
  CSystemNotice op(token);
  code = op.GetRead(id);
  return op.GetResult();
}

std::string SystemIdList(const Json::Value&, const std::string& token, int& code) {
  CSystemNotice op(token);
  code = op.GetIdList();
  return op.GetResult();
}

std::string CompanyUnread(const Json::Value& d, const std::string& token, int& code) {
  int32_t cursor = Int(d, "cursor");
  CCompanyNotice op(token);
  code = op.GetUnRead(cursor);
  return op.GetResult();
}

std::string CompanyDelete(const Json::Value& d, const std::string& token, int& code) {
  int32_t id = Int(d, "broadcastId");
  CCompanyNotice op(token);
  code = op.DeleteNotice(id);
  return op.GetResult();
}

std::string CompanyRead(const Json::Value& d, const std::string& token, int& code) {
  int32_t id = Int(d, "broadcastId");
  CCompanyNotice op(token);
  code = op.GetRead(id);
  return op.GetResult();
}

std::string CompanyIdList(const Json::Value&, const std::string& token, int& code) {
  CCompanyNotice op(token);
  code = op.GetIdList();
  return op.GetResult();
}

// ---- enveloped operations ----

int PageListContinue(const Json::Value& d, const std::string& token, Json::Value& out) {
  uint64_t xid = Id(d, "xid");
  bool isShare = Flag(d, "is_share");
  Json::Value body(Json::objectValue);
  body["xid"] = IdValue(xid);
  body["token"] = token;
  body["sortBy"] = Copy(d, "sortBy");
  body["order"] = Copy(d, "order");
  body["cursor"] = Copy(d, "cursor");
  PageAnswer a = SendPage(isShare ? server_api::info_cairn_share_child_list_api_continue
                                  : server_api::info_cairn_personal_page_list_api_continue,
                          body, token);
  out = TakeData(a.parsed);
  return a.code;
}

int PageList(const Json::Value& d, const std::string& token, Json::Value& out) {
  uint64_t xid = Id(d, "xid");
  bool isShare = Flag(d, "is_share");
  Json::Value body(Json::objectValue);
  body["xid"] = IdValue(xid);
  body["token"] = token;
  body["sortBy"] = Copy(d, "sortBy");
  body["order"] = Copy(d, "order");
  body["pageMax"] = Copy(d, "pageMax");
  body["pageIdx"] = Copy(d, "pageIdx");
  PageAnswer a = SendPage(
      isShare ? server_api::info_cairn_share_child_list_api : server_api::info_cairn_personal_page_list_api, body,
      token);
  if (a.code == Err_None) out = TakeData(a.parsed);
  return a.code;
}

// The share root always comes from the session; a "xid" in the request is
// not looked at.
uint64_t ShareRoot() { return session_snapshot::Current()->shareHome; }

int ShareRootListContinue(const Json::Value& d, const std::string& token, Json::Value& out) {
  Json::Value body(Json::objectValue);
  body["xid"] = IdValue(ShareRoot());
  body["token"] = token;
  body["sortBy"] = Copy(d, "sortBy");
  body["order"] = Copy(d, "order");
  body["cursor"] = Copy(d, "cursor");
  PageAnswer a = SendPage(server_api::info_cairn_share_root_list_api_continue, body, token);
  out = TakeData(a.parsed);
  return a.code;
}

int ShareRootList(const Json::Value& d, const std::string& token, Json::Value& out) {
  Json::Value body(Json::objectValue);
  body["xid"] = IdValue(ShareRoot());
  body["token"] = token;
  body["sortBy"] = Copy(d, "sortBy");
  body["order"] = Copy(d, "order");
  PageAnswer a = SendPage(server_api::info_cairn_share_root_list_api, body, token);
  if (a.code == Err_None) out = TakeData(a.parsed);
  return a.code;
}

int Delete(const Json::Value& d, const std::string& token, Json::Value&) {
  uint64_t xid = Id(d, "xid");
  bool isShare = Flag(d, "is_share");
  CDeleteNetDiskItem op(xid, token, -1);
  return op.Excute(isShare);
}

// The answer describes the folder whatever the outcome, so the caller can
// place (or drop) the row it is editing.
int CreateDir(const Json::Value& d, const std::string& token, Json::Value& out) {
  uint64_t parent = Id(d, "xid");
  bool isShare = Flag(d, "is_share");
  std::string name = Text(d, "name");
  CreateFolderItem op(Utf8ToWide(name), parent, token);
  int code = op.Excute(isShare);
  out = Json::Value(Json::objectValue);
  out["new_xid"] = IdValue(op.xid);
  out["mod_time"] = IdValue(op.mtime);
  out["p_xid"] = IdValue(parent);
  out["is_share"] = isShare;
  out["name"] = name;
  return code;
}

int CreatePublicRoot(const Json::Value& d, const std::string& token, Json::Value&) {
  std::string name = Text(d, "name");
  std::string desc = Text(d, "desc");
  Json::Value perm = Copy(d, "perm");
  CreatePulbicRootItem op(Utf8ToWide(name), Utf8ToWide(desc), perm, token);
  return op.Excute();
}

int InitClientContext(const Json::Value& d, const std::string&, Json::Value&) {
  hand_over::ApplyClientContext(d);
  return 0;
}

int InitUserInfo(const Json::Value& d, const std::string&, Json::Value&) {
  hand_over::PublishSession(d);
  return 0;
}

int BatchDelete(const Json::Value& d, const std::string& token, Json::Value& out) {
  std::vector<uint64_t> xids = IdList(d, "xids");
  bool isShare = Flag(d, "is_share");
  std::vector<int64_t> opVers(xids.size(), -1);
  CBatchDeleteNetDiskItem op(token, xids, opVers);
  int code = op.Excute(isShare);
  Json::Value parsed;
  if (jsontext::ParseLenient(op.answer, parsed)) out = parsed;
  return code;
}

int GlobalSearch(const Json::Value& d, const std::string& token, Json::Value& out) {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  for (const char* key : {"name", "isShare", "start", "offset", "xmime", "order", "sortBy"}) body[key] = Copy(d, key);
  PageAnswer a = SendPage(server_api::cairn_global_context_search, body, token);
  out = TakeData(a.parsed);
  return a.code;
}

int RootCreateLimit(const Json::Value& d, const std::string& token, Json::Value& out) {
  uint64_t user = Id(d, "user_xid");
  RootCreatePermissionFetch fetch;
  int code = fetch.FetchPermisson(user, token);
  if (code == Err_None) {
    out = Json::Value(Json::objectValue);
    out["enable"] = fetch.EnableCreateRoot();
  }
  return code;
}

}  // namespace

std::string PassThroughAnswer(const std::string& text, int code) {
  Json::Value parsed;
  if (jsontext::ParseStrict(text, parsed) && parsed.isObject()) {
    const Json::Value* c = parsed.find("code", "code" + 4);
    if (c && c->isInt()) return text;
  }
  Json::Value answer(Json::objectValue);
  const bool nothing = text.empty() && code != Err_None && code != Err_Server_Unknown;
  answer["code"] = nothing ? code : static_cast<int>(Err_Server_Unknown);
  answer["data"] = Json::Value();
  answer["msg"] = nothing ? "no answer from the file service" : "the answer of the file service cannot be read";
  return rpc_envelope::WriteLine(answer);
}

const std::vector<PassThroughOp>& PassThroughOps() {
  static const std::vector<PassThroughOp> ops = {
      {"cairn_rename", Rename},
      {"folder_subscribe", Subscribe},
      {"folder_unsubscribe", Unsubscribe},
      {"file_lock", Lock},
      {"file_unlock", Unlock},
      {"cairn_move", MoveItem},
      {"cairn_copy", CopyItem},
      {"cairn_batch_move", BatchMove},
      {"cairn_batch_copy", BatchCopy},
      {"cairn_get_sub_items", SubItems},
      {"system_notice_unread", SystemUnread},
      {"system_notice_delete", SystemDelete},
      {"system_notice_read", SystemRead},
      {"system_notice_id_list", SystemIdList},
      {"company_notice_unread", CompanyUnread},
      {"company_notice_delete", CompanyDelete},
      {"company_notice_read", CompanyRead},
      {"company_notice_id_list", CompanyIdList},
  };
  return ops;
}

const std::vector<EnvelopedOp>& EnvelopedOps() {
  static const std::vector<EnvelopedOp> ops = {
      {"page_list_continue", PageListContinue, false},
      {"page_list", PageList, false},
      {"share_root_list_continue", ShareRootListContinue, false},
      {"share_root_list", ShareRootList, false},
      {"cairn_delete", Delete, false},
      {"cairn_create_dir", CreateDir, false},
      {"cairn_create_public_root", CreatePublicRoot, false},
      {"init_client_context", InitClientContext, true},
      {"init_user_info", InitUserInfo, true},
      {"cairn_batch_delete", BatchDelete, false},
      {"gloabal_content_search", GlobalSearch, false},
      {"get_root_create_limit_info", RootCreateLimit, false},
  };
  return ops;
}

}  // namespace daemon_ops
