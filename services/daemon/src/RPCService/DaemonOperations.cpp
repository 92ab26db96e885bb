#include "RPCService/DaemonOperations.h"

#include "RPCService/AnswerShapes.h"

#include "CrashHandler.h"
#include "JsonArgs.h"
#include "RpcEnvelope.h"
#include "StringHelper.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "http/AnswerBounds.h"
#include "http/HttpOutcome.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"
#include "operations/BatchOperations.h"
#include "operations/FileLock.h"
#include "operations/ItemOperations.h"
#include "operations/Notices.h"
#include "session/AccountInfo.h"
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
// this process's settings, for a listing of up to `maxItems` entries of
// `entryBytes` each at most (answer_bounds): a longer answer than those take
// is refused as it arrives (13), never held or parsed. `timeoutSec` 0 keeps
// the library's API time-out.
PageAnswer SendPage(const char* path, const Json::Value& body, const std::string& token, uint64_t maxItems,
                    unsigned timeoutSec = 0, size_t entryBytes = answer_bounds::kItemBytes) {
  HttpHeaderList headers;
  makeRequestHeaders(headers, "2");
  const GLobalData& g = GLobalData::GetInstance();
  char url[260];
  server_api::make_url(url, sizeof url, g.GetApiHost().c_str(), path, g.IsUseHttps());
  CJsonRequest request(url, headers, body);
  request.setToken(token);
  if (timeoutSec > 0) request.setTimeoutSec(timeoutSec);
  request.setAnswerLimit(answer_bounds::ForEntries(maxItems, entryBytes));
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

// An answer text the core library kept, parsed; null when it is empty or
// no JSON.
Json::Value Served(const std::string& text) {
  Json::Value parsed;
  if (text.empty() || !jsontext::ParseStrict(text, parsed)) return Json::Value();
  return parsed;
}

Json::Value IdValue(uint64_t id) { return Json::Value(static_cast<Json::UInt64>(id)); }

// The items a listing may hold: the count the request asks for under `key`
// when it is one from 1 to the largest page, else the largest page.
uint64_t ItemsAsked(const Json::Value& d, const char* key) {
  const int64_t n = json_args::lenient::Int64(d, key, 0);
  if (n >= 1 && static_cast<uint64_t>(n) <= answer_bounds::kLargestPage) return static_cast<uint64_t>(n);
  return answer_bounds::kLargestPage;
}

// ---- pass-through operations ----

std::string Rename(const Json::Value& d, const std::string& token, int& code) {
  uint64_t xid = Id(d, "xid");
  bool isShare = Flag(d, "is_share");
  std::string name = Text(d, "name");
  CReNameNetDiskItem op(name, xid, token);
  code = op.Excute(isShare);
  return op.answer;
}

// Subscribe and unsubscribe differ only by the call.
template <ErrorNo (CFolderMessage::*Call)(uint64_t)>
std::string FolderMessage(const Json::Value& d, const std::string&, int& code) {
  CFolderMessage op;
  code = (op.*Call)(Id(d, "xid"));
  return op.answer;
}

template <CFileLock::ENMU_LOCK_TYPE Type>
std::string LockCall(const Json::Value& d, const std::string& token, int& code) {
  CFileLock op(Id(d, "xid"), token);
  op.ExcuteLock(Type);
  code = op.GetReturnCode();
  return op.GetStdResult();
}

// Move and copy, of one item or of many, into the folder "dstXid".
template <class Op, class Ids, Ids (*Read)(const Json::Value&, const char*), const char* Key>
std::string ToFolder(const Json::Value& d, const std::string& token, int& code) {
  Ids items = Read(d, Key);
  uint64_t dst = Id(d, "dstXid");
  Op op(items, dst, token);
  code = op.Excute(Flag(d, "is_share"));
  return op.answer;
}

constexpr char kXid[] = "xid";
constexpr char kXids[] = "xids";

template <class Op>
constexpr PassThrough OneToFolder = ToFolder<Op, uint64_t, Id, kXid>;
template <class Op>
constexpr PassThrough ManyToFolder = ToFolder<Op, std::vector<uint64_t>, IdList, kXids>;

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
  PageAnswer a = SendPage(path, body, token, answer_bounds::kLargestPage, 180);
  code = a.code;
  return a.text;
}

// The system and company notices are served alike: only the class and the
// name of a notice's id differ.
template <class Notice, ErrorNo (Notice::*Call)(int32_t), const char* Key>
std::string NoticeCall(const Json::Value& d, const std::string& token, int& code) {
  Notice op(token);
  code = (op.*Call)(Int(d, Key));
  return op.GetResult();
}

template <class Notice>
std::string NoticeIdList(const Json::Value&, const std::string& token, int& code) {
  Notice op(token);
  code = op.GetIdList();
  return op.GetResult();
}

constexpr char kCursor[] = "cursor";
constexpr char kAnnounceId[] = "announceId";
constexpr char kBroadcastId[] = "broadcastId";

// ---- enveloped operations ----

// One page of a folder listing: the folder, the token, the requested order
// and the request's own members `passed` (a cursor, or a page's size and
// index), into the served answer, which may list up to `maxItems` items.
int ListPage(const char* path, uint64_t xid, std::initializer_list<const char*> passed, uint64_t maxItems,
             const Json::Value& d, const std::string& token, Reply& out) {
  Json::Value body(Json::objectValue);
  body["xid"] = IdValue(xid);
  body["token"] = token;
  for (const char* key : {"sortBy", "order"}) body[key] = Copy(d, key);
  for (const char* key : passed) body[key] = Copy(d, key);
  PageAnswer a = SendPage(path, body, token, maxItems);
  out.served.swap(a.parsed);
  out.maxItems = maxItems;
  return a.code;
}

int PageListContinue(const Json::Value& d, const std::string& token, Reply& out) {
  return ListPage(Flag(d, "is_share") ? server_api::info_cairn_share_child_list_api_continue
                                      : server_api::info_cairn_personal_page_list_api_continue,
                  Id(d, "xid"), {"cursor"}, answer_bounds::kLargestPage, d, token, out);
}

int PageList(const Json::Value& d, const std::string& token, Reply& out) {
  return ListPage(
      Flag(d, "is_share") ? server_api::info_cairn_share_child_list_api : server_api::info_cairn_personal_page_list_api,
      Id(d, "xid"), {"pageMax", "pageIdx"}, ItemsAsked(d, "pageMax"), d, token, out);
}

// The share root always comes from the session; a "xid" in the request is
// not looked at.
uint64_t ShareRoot() { return session_snapshot::Current()->shareHome; }

int ShareRootListContinue(const Json::Value& d, const std::string& token, Reply& out) {
  return ListPage(server_api::info_cairn_share_root_list_api_continue, ShareRoot(), {"cursor"},
                  answer_bounds::kLargestPage, d, token, out);
}

int ShareRootList(const Json::Value& d, const std::string& token, Reply& out) {
  return ListPage(server_api::info_cairn_share_root_list_api, ShareRoot(), {}, answer_bounds::kLargestPage, d, token,
                  out);
}

int Delete(const Json::Value& d, const std::string& token, Reply& out) {
  uint64_t xid = Id(d, "xid");
  bool isShare = Flag(d, "is_share");
  CDeleteNetDiskItem op(xid, token, std::nullopt);
  int code = op.Excute(isShare);
  out.served = Served(op.answer);
  return code;
}

// The answer describes the folder whatever the outcome, so the caller can
// place (or drop) the row it is editing.
int CreateDir(const Json::Value& d, const std::string& token, Reply& out) {
  uint64_t parent = Id(d, "xid");
  bool isShare = Flag(d, "is_share");
  std::string name = Text(d, "name");
  CreateFolderItem op(Utf8ToWide(name), parent, token);
  int code = op.Excute(isShare);
  out.served = Served(op.answer);
  out.data = Json::Value(Json::objectValue);
  out.data["new_xid"] = IdValue(op.xid);
  out.data["mod_time"] = IdValue(op.mtime);
  out.data["p_xid"] = IdValue(parent);
  out.data["is_share"] = isShare;
  out.data["name"] = name;
  return code;
}

int CreatePublicRoot(const Json::Value& d, const std::string& token, Reply& out) {
  std::string name = Text(d, "name");
  std::string desc = Text(d, "desc");
  Json::Value perm = Copy(d, "perm");
  CreatePulbicRootItem op(Utf8ToWide(name), Utf8ToWide(desc), perm, token);
  int code = op.Excute();
  out.served = Served(op.answer);
  return code;
}

int InitClientContext(const Json::Value& d, const std::string&, Reply&) {
  hand_over::ApplyClientContext(d);
  return 0;
}

int InitUserInfo(const Json::Value& d, const std::string&, Reply&) {
  hand_over::PublishSession(d);
  return 0;
}

int BatchDelete(const Json::Value& d, const std::string& token, Reply& out) {
  std::vector<uint64_t> xids = IdList(d, "xids");
  bool isShare = Flag(d, "is_share");
  std::vector<int64_t> opVers(xids.size(), -1);
  CBatchDeleteNetDiskItem op(token, xids, opVers);
  int code = op.Excute(isShare);
  out.served = Served(op.answer);
  return code;
}

int GlobalSearch(const Json::Value& d, const std::string& token, Reply& out) {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  for (const char* key : {"name", "isShare", "start", "offset", "xmime", "order", "sortBy"}) body[key] = Copy(d, key);
  const uint64_t asked = ItemsAsked(d, "offset");
  PageAnswer a = SendPage(server_api::cairn_global_context_search, body, token, asked, 0, answer_bounds::kHitBytes);
  out.served.swap(a.parsed);
  out.maxItems = asked;
  return a.code;
}

int RootCreateLimit(const Json::Value& d, const std::string& token, Reply& out) {
  uint64_t user = Id(d, "user_xid");
  RootCreatePermissionFetch fetch;
  int code = fetch.FetchPermisson(user, token);
  out.served = fetch.GetResultJson();
  if (code == Err_None) {
    out.data = Json::Value(Json::objectValue);
    out.data["enable"] = fetch.EnableCreateRoot();
  }
  return code;
}

// The answer of a failure, {"code","data":null,"msg"}, with the HTTP status
// behind it ("http_status") when one is known.
std::string Refusal(int code, const std::string& msg, int httpStatus = 0) {
  Json::Value answer(Json::objectValue);
  answer["code"] = code;
  answer["data"] = Json::Value();
  answer["msg"] = msg;
  if (httpStatus > 0) answer["http_status"] = httpStatus;
  return rpc_envelope::WriteLine(answer);
}

const char kServerPage[] = "the file service answered with a page of its own (maintenance?)";

// The answer of a failure 13 on a page of the server's own, with
// "server_page": true.
std::string ServerPageRefusal() {
  Json::Value answer(Json::objectValue);
  answer["code"] = static_cast<int>(Err_Server_Unknown);
  answer["data"] = Json::Value();
  answer["msg"] = kServerPage;
  answer["server_page"] = true;
  return rpc_envelope::WriteLine(answer);
}

// An operation's run with the HTTP status its requests failed with noted:
// the status behind its failure 3, 0 for any other result. `serverPage`:
// it failed with 13 after a page of the server's own came where its answer
// was due (HttpOutcome::Met::serverPages).
template <class Run>
int NotingStatus(const Run& run, int& code, bool& serverPage) {
  HttpOutcome::StatusNote note;
  HttpOutcome::StatusNoteScope scope(&note);
  code = run();
  serverPage = code == Err_Server_Unknown && note.Answers().serverPages != 0;
  return HttpOutcome::StatusBehind(code, note.Status());
}

const char kMalformed[] = "the answer of the file service is malformed: ";

}  // namespace

std::string PassThroughAnswer(answer_shape::Shape shape, const std::string& text, int code, int httpStatus,
                              bool serverPage) {
  // A request the file service (or a gateway in front of it) refused: the
  // status says what happened, whatever page came with it.
  if (httpStatus > 0)
    return Refusal(code,
                   std::string(code == Err_Proxy_Refused ? "the proxy" : "the file service") + " answered HTTP " +
                       std::to_string(httpStatus),
                   httpStatus);
  if (serverPage) return ServerPageRefusal();
  Json::Value parsed;
  if (!jsontext::ParseStrict(text, parsed) || !parsed.isObject()) {
    const bool nothing = text.empty() && code != Err_None && code != Err_Server_Unknown;
    return nothing ? Refusal(code, "no answer from the file service")
                   : Refusal(Err_Server_Unknown, "the answer of the file service cannot be read");
  }
  const Json::Value* c = parsed.find("code", "code" + 4);
  if (c == nullptr || !c->isIntegral() || !c->isInt())
    return Refusal(Err_Server_Unknown, "the answer of the file service cannot be read");
  // A refusal of the file service goes on as it came.
  if (c->asInt() != 0) return text;
  const std::string fault = answer_shape::Fault(shape, parsed, answer_bounds::kLargestPage);
  if (!fault.empty()) return Refusal(Err_Server_Unknown, kMalformed + fault);
  // The text kept may be the first answer of a longer operation (a batch
  // job) that failed later: its code 0 must not stand for the outcome.
  if (code != Err_None) return Refusal(code, "the operation failed after the file service's first answer");
  return text;
}

std::string RunPassThrough(const PassThroughOp& op, const Json::Value& data, const std::string& token) {
  std::string text;
  int code = Err_None;
  bool serverPage = false;
  const int status = NotingStatus(
      [&] {
        int c = Err_None;
        text = op.run(data, token, c);
        return c;
      },
      code, serverPage);
  return PassThroughAnswer(op.shape, text, code, status, serverPage);
}

std::string RunEnveloped(const EnvelopedOp& op, const Json::Value& data, const std::string& token) {
  Reply reply;
  int code = Err_None;
  bool serverPage = false;
  const int status = NotingStatus([&] { return op.run(data, token, reply); }, code, serverPage);
  if (serverPage) return ServerPageRefusal();
  Json::Value root(Json::objectValue);
  // An answer that came must have the shape the caller reads, unless it is
  // a refusal (a code that is not 0), which goes on with its code; one that
  // did not come leaves the operation's own code.
  // A failure whose HTTP status is known came with the page of whoever
  // refused it (the service, or a gateway in front of it): not the
  // operation's answer, so its shape is not looked for.
  std::string fault;
  if (status > 0) {
    // The status alone says what happened.
  } else if (op.shape != answer_shape::Shape::None && !reply.served.isNull())
    fault = answer_shape::Fault(op.shape, reply.served, reply.maxItems);
  else if (code == Err_Server_Unknown)
    fault = "the answer of the file service cannot be read";
  if (!fault.empty()) {
    root["code"] = static_cast<int>(Err_Server_Unknown);
    root["data"] = Json::Value();
    root["msg"] = reply.served.isNull() ? fault : kMalformed + fault;
    return rpc_envelope::WriteLine(root);
  }
  root["code"] = code;
  if (status > 0) root["http_status"] = status;
  Json::Value& out = root["data"];
  switch (op.data) {
    case DataFrom::Built:
      out.swap(reply.data);
      break;
    case DataFrom::ServedData:
    case DataFrom::ServedDataOnSuccess:
      // Moved, not copied: a page holds a hundred items.
      if ((op.data == DataFrom::ServedData || code == Err_None) && reply.served.isObject() &&
          reply.served.isMember("data"))
        out.swap(reply.served["data"]);
      break;
    case DataFrom::ServedWhole:
      out.swap(reply.served);
      break;
  }
  return rpc_envelope::WriteLine(root);
}

const std::vector<PassThroughOp>& PassThroughOps() {
  using answer_shape::Shape;
  static const std::vector<PassThroughOp> ops = {
      {"cairn_rename", Rename, Shape::OptionalItem},
      {"folder_subscribe", FolderMessage<&CFolderMessage::Sub>, Shape::CodeOnly},
      {"folder_unsubscribe", FolderMessage<&CFolderMessage::UnSub>, Shape::CodeOnly},
      {"file_lock", LockCall<CFileLock::LOCK>, Shape::CodeOnly},
      {"file_unlock", LockCall<CFileLock::UNLOCK>, Shape::CodeOnly},
      {"cairn_move", OneToFolder<MoveNetDiskItem>, Shape::OptionalItem},
      {"cairn_copy", OneToFolder<CopyNetDiskItem>, Shape::OptionalItem},
      {"cairn_batch_move", ManyToFolder<BatchMoveNetDiskItem>, Shape::Job},
      {"cairn_batch_copy", ManyToFolder<BatchCopyNetDiskItem>, Shape::JobOrResults},
      {"cairn_get_sub_items", SubItems, Shape::Page},
      {"system_notice_unread", NoticeCall<CSystemNotice, &CSystemNotice::GetUnRead, kCursor>, Shape::NoticeList},
      {"system_notice_delete", NoticeCall<CSystemNotice, &CSystemNotice::DeleteNotice, kAnnounceId>, Shape::CodeOnly},
      {"system_notice_read", NoticeCall<CSystemNotice, &CSystemNotice::GetRead, kAnnounceId>, Shape::Notice},
      {"system_notice_id_list", NoticeIdList<CSystemNotice>, Shape::IdList},
      {"company_notice_unread", NoticeCall<CCompanyNotice, &CCompanyNotice::GetUnRead, kCursor>, Shape::NoticeList},
      {"company_notice_delete", NoticeCall<CCompanyNotice, &CCompanyNotice::DeleteNotice, kBroadcastId>,
       Shape::CodeOnly},
      {"company_notice_read", NoticeCall<CCompanyNotice, &CCompanyNotice::GetRead, kBroadcastId>, Shape::Notice},
      {"company_notice_id_list", NoticeIdList<CCompanyNotice>, Shape::IdList},
  };
  return ops;
}

const std::vector<EnvelopedOp>& EnvelopedOps() {
  using answer_shape::Shape;
  static const std::vector<EnvelopedOp> ops = {
      {"page_list_continue", PageListContinue, false, Shape::Page, DataFrom::ServedData},
      {"page_list", PageList, false, Shape::Page, DataFrom::ServedDataOnSuccess},
      {"share_root_list_continue", ShareRootListContinue, false, Shape::Page, DataFrom::ServedData},
      {"share_root_list", ShareRootList, false, Shape::Page, DataFrom::ServedDataOnSuccess},
      {"cairn_delete", Delete, false, Shape::CodeOnly, DataFrom::Built},
      {"cairn_create_dir", CreateDir, false, Shape::NewItem, DataFrom::Built},
      {"cairn_create_public_root", CreatePublicRoot, false, Shape::NewItem, DataFrom::Built},
      {"init_client_context", InitClientContext, true, Shape::None, DataFrom::Built},
      {"init_user_info", InitUserInfo, true, Shape::None, DataFrom::Built},
      {"cairn_batch_delete", BatchDelete, false, Shape::Job, DataFrom::ServedWhole},
      {"gloabal_content_search", GlobalSearch, false, Shape::SearchHits, DataFrom::ServedData},
      {"get_root_create_limit_info", RootCreateLimit, false, Shape::RootLimit, DataFrom::Built},
  };
  return ops;
}

}  // namespace daemon_ops
