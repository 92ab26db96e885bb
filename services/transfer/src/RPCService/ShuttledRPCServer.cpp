/*
 * Answers the transfer service's local RPC requests and passes them on to the task database, the
 * transfer manager and the folder parsers. A request to "invoke" is parsed into a call, looked up
 * by name in the handler table and run, and its code and message become a JSON answer.
 * "uploadFiles" and "uploadFolders" are also registered as direct functions that bypass this
 * table. The handlers keep no state of their own: they reach everything through ShuttledApp and
 * RpcClientHolder, so these must be usable before requests arrive.
 */
#include "ShuttledRPCServer.h"

#include <stdexcept>

#include "CrashHandler.h"
#include "JsonArgs.h"
#include "LedgerJson.h"
#include "LogTools.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "RunLog.h"
#include "SecretRedact.h"
#include "ServiceSession.h"
#include "ShuttledApp.h"
#include "StringHelper.h"
#include "UploadFolderParser/UploadFolderParser.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "download_folder_parser/download_folder_parser.h"
#include "session/HandOver.h"
#include "win32/JsonText.h"

namespace {

std::string Compact(const Json::Value& v) { return ledger_json::WriteCompact(v); }

std::string NoLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

using json_args::Flag;
using json_args::Id;
using json_args::Int;
using json_args::Text;

// Runs one named function of the task database service and returns its code; msg is handed through
// for the text that goes with it.
int DbCode(const std::string& name, const std::string& request, std::string& msg) {
  return RpcClientHolder::instance().getDataBaseClient()->_invoke(name, request, msg);
}

void DownloadFiles(const RPC_COMMON_CALL& call, RPC_COMMON_RETURN& ret, std::string& msg) {
  ret.code = DbCode("insertToDownloadFile", Compact(call.m_InputData), msg);
  // The load takes nothing from the request, so the rows have to be inserted first for it to find
  // them. It runs whatever code the insert returned.
  ShuttledApp::instance().transferMgr().loadDownloadTasks();
}

void UploadFiles(const RPC_COMMON_CALL& call, RPC_COMMON_RETURN& ret, std::string& msg) {
  const Json::Value& data = call.m_InputData;
  // Null, a plain value, [] and {} all stop here: the answer is code 0, and neither the database
  // nor the transfer manager is called. A single object with members passes as well as an array.
  if (!((data.isArray() || data.isObject()) && data.size() > 0)) {
    RUNLOG_WARN("_uploadFilesHandler : rpcCall.m_InputData = %s", secret::BodyForLog(Compact(data)).c_str());
    ret.code = 0;
    return;
  }
  ret.code = DbCode("insertToUploadFile", Compact(data), msg);
  ShuttledApp::instance().transferMgr().loadUploadTasks();
}

void InitUserInfo(const RPC_COMMON_CALL& call, RPC_COMMON_RETURN& ret, std::string&) {
  LOG_ERROR_LINE_AT("CorvantaAppRpcHandler::_initUserInfoHandler开始调用", __FILE__,
                    "CorvantaAppRpcHandler::_initUserInfoHandler");
  // If this throws, code 0 is not reached and the catch in _invoke answers -1 with the exception's
  // text.
  hand_over::PublishSession(call.m_InputData);
  ret.code = 0;
  LOG_ERROR_LINE_AT("CorvantaAppRpcHandler::_initUserInfoHandler调用结束", __FILE__,
                    "CorvantaAppRpcHandler::_initUserInfoHandler");
}

void InitClientContext(const RPC_COMMON_CALL& call, RPC_COMMON_RETURN& ret, std::string&) {
  hand_over::ApplyClientContext(call.m_InputData);
  ret.code = 0;
}

void SetThreadCount(const RPC_COMMON_CALL& call, RPC_COMMON_RETURN&, std::string&) {
  const Json::Value& d = call.m_InputData;
  // Both numbers are read before either is applied, so an exception while reading the second
  // leaves the thread counts as they were. The code is not set here; it stays at the -1 that
  // _invoke starts with.
  const int upload = Int(d, "upload");
  const int download = Int(d, "download");
  ShuttledApp::instance().setThreadCounts(upload, download);
}

// The folder service of one direction as a request meets its absence: the
// log line, the code and the text of the answer.
struct FolderService {
  const char* missingLine;
  int code;
  const char* missingText;
};
// Passed by reference as a template argument to CancelAllOf, which requires an object with static
// storage duration; a local variable would not compile there.
const FolderService kDownloadFolders{"ShuttledApp::instance().getDownloadFolderParser() = NULL",
                                     CorvantaAppRpcHandler::kNoDownloadParser,
                                     "the folder download service has not started"};
const FolderService kUploadFolders{"ShuttledApp::instance().getUploadFolderParser() = NULL",
                                   CorvantaAppRpcHandler::kNoUploadParser, "the folder upload service has not started"};

// `service`, or null with the answer of its absence filled in.
template <typename T>
T* Present(T* service, const FolderService& folders, RPC_COMMON_RETURN& ret, std::string& msg) {
  // Code and text are written only when the service is absent. The caller must return at once on
  // null, or it would overwrite that answer or use the null pointer.
  if (!service) {
    RUNLOG_ERROR("%s", folders.missingLine);
    ret.code = folders.code;
    msg = folders.missingText;
  }
  return service;
}

// Cancel-all of one direction: the folder worker drops every folder it
// holds, and the tasks go with them.
template <SigleThreadWorker* (ShuttledApp::*Worker)(), const FolderService& Folders>
void CancelAllOf(const RPC_COMMON_CALL&, RPC_COMMON_RETURN& ret, std::string& msg) {
  // Worker is a member pointer fixed at compile time, so each direction gets its own plain
  // function that fits the handler table.
  SigleThreadWorker* w = Present((ShuttledApp::instance().*Worker)(), Folders, ret, msg);
  if (!w) return;
  w->cancelAll();
  ret.code = 0;
}

TransferMgr& Mgr() { return ShuttledApp::instance().transferMgr(); }

// A command on the tasks the request lists: always code 0.
template <bool (TransferMgr::*Command)(const Json::Value&)>
void OnListed(const RPC_COMMON_CALL& call, RPC_COMMON_RETURN& ret, std::string&) {
  (Mgr().*Command)(call.m_InputData);
  // The bool the command returns is dropped, so the caller cannot tell from the answer whether a
  // task was affected. An exception still turns into -1 in _invoke.
  ret.code = 0;
}

// A command on every task of one direction: always code 0.
template <bool (TransferMgr::*Command)()>
void OnAll(const RPC_COMMON_CALL&, RPC_COMMON_RETURN& ret, std::string&) {
  (Mgr().*Command)();
  ret.code = 0;
}

}  // namespace

// Fills the table that maps request names to handlers. The names are the protocol with the calling
// program, so renaming one makes its requests end in kNoHandler.
CorvantaAppRpcHandler::CorvantaAppRpcHandler() {
  m_handlers["downloadFiles"] = DownloadFiles;
  m_handlers["pauseDownloadFiles"] = OnListed<&TransferMgr::pauseDownloadTasks>;
  m_handlers["pauseAllDownloadFiles"] = OnAll<&TransferMgr::pauseAllDownloadTasks>;
  m_handlers["cancelDownloadFiles"] = OnListed<&TransferMgr::cancelDownloadTasks>;
  // Cancel-all goes to the folder worker, unlike pause-all and start-all, which go to the transfer
  // manager. It therefore fails with kNoDownloadParser while that worker is absent.
  m_handlers["cancelAllDownloadFiles"] = CancelAllOf<&ShuttledApp::downloadFolderWorker, kDownloadFolders>;
  m_handlers["startDownloadFiles"] = OnListed<&TransferMgr::startDownloadTasks>;
  m_handlers["startAllDownloadFiles"] = OnAll<&TransferMgr::startAllDownloadTasks>;
  m_handlers["downloadFolders"] = [](const RPC_COMMON_CALL& c, RPC_COMMON_RETURN& r, std::string& msg) {
    download_folder_parser* parser =
        Present(ShuttledApp::instance().getDownloadFolderParser(), kDownloadFolders, r, msg);
    if (!parser) return;
    // This parser returns its code directly and takes msg by reference; the upload parser below
    // returns both inside a JSON value.
    r.code = parser->addDownloadFolders(c.m_InputData, msg);
  };
  m_handlers["uploadFiles"] = UploadFiles;
  m_handlers["pauseUploadFiles"] = OnListed<&TransferMgr::pauseUploadTasks>;
  m_handlers["pauseAllUploadFiles"] = OnAll<&TransferMgr::pauseAllUploadTasks>;
  m_handlers["cancelUploadFiles"] = OnListed<&TransferMgr::cancelUploadTasks>;
  m_handlers["cancelAllUploadFiles"] = CancelAllOf<&ShuttledApp::uploadFolderWorker, kUploadFolders>;
  m_handlers["startUploadFiles"] = OnListed<&TransferMgr::startUploadTasks>;
  m_handlers["startAllUploadFiles"] = OnAll<&TransferMgr::startAllUploadTasks>;
  m_handlers["uploadFolders"] = [](const RPC_COMMON_CALL& c, RPC_COMMON_RETURN& r, std::string& msg) {
    UploadFolderParser* parser = Present(ShuttledApp::instance().getUploadFolderParser(), kUploadFolders, r, msg);
    if (!parser) return;
    Json::Value answer = parser->addUploadFoldersV2(c.m_InputData);
    // The type is tested before the key is read, because indexing an array or a text by key throws
    // in JsonCpp. A missing code or one that is no integer counts as failure: {"code":"0"} gives
    // -1.
    r.code = answer.isObject() && answer["code"].isInt() ? answer["code"].asInt() : -1;
    if (answer.isObject() && answer["msg"].isString()) msg = answer["msg"].asString();
  };
  m_handlers["init_user_info"] = InitUserInfo;
  m_handlers["init_client_context"] = InitClientContext;
  // Leaves the code untouched, so _invoke's initial -1 is what the caller receives.
  m_handlers["startCairnTransferService"] = [](const RPC_COMMON_CALL&, RPC_COMMON_RETURN&, std::string&) {
    ShuttledApp::instance().startTransferService();
  };
  m_handlers["set_tf_thread_count"] = SetThreadCount;
}

// Logs the call, then finds and runs its handler. Exceptions from a handler pass through to
// _invoke, which must stay the one to catch them.
void CorvantaAppRpcHandler::_do(const RPC_COMMON_CALL& call, RPC_COMMON_RETURN& ret, std::string& msg) {
  RUNLOG_INFO("RPC From CorvantaApp %s", secret::BodyForLog(NoLineEnd(call.ToJsonString())).c_str());
  auto it = m_handlers.find(call.func);
  if (it == m_handlers.end()) {
    RUNLOG_ERROR("not found rpc function : %s", call.func.c_str());
    ret.code = kNoHandler;
    msg = "API not exist!";
    return;
  }
  it->second(call, ret, msg);
}

// Bound to the loopback address, so only programs on the same machine can connect.
ShuttledRPCServer::ShuttledRPCServer(int port) : m_server("127.0.0.1", port) {}

// Stopping here covers an owner that never called stop; after an explicit stop, the server is
// stopped a second time.
ShuttledRPCServer::~ShuttledRPCServer() { stop(); }

void ShuttledRPCServer::start() {
  regFunction("uploadFiles",
              [](const rpc::rpc_request& q, rpc::rpc_response& r) { r.setContent(_uploadFiles(q.getContent())); });
  regFunction("uploadFolders",
              [](const rpc::rpc_request& q, rpc::rpc_response& r) { r.setContent(_uploadFolders(q.getContent())); });
  regFunction("invoke", [](const rpc::rpc_request& q, rpc::rpc_response& r) { r.setContent(_invoke(q.getContent())); });
  m_server.bindService(*this, "");
  // 64u << 20 is 67,108,864 bytes, or 64 MiB. It is set before start so that it holds from the
  // first request.
  m_server.setLimits({.max_request_bytes = 64u << 20});  // file lists of large uploads and downloads
  m_server.start();
}

void ShuttledRPCServer::stop() { m_server.stop(); }

std::string ShuttledRPCServer::_invoke(const std::string& request) {
  // Built anew for each request, so concurrent requests share no handler table.
  CorvantaAppRpcHandler handler;
  RPC_COMMON_CALL call;
  const bool parsed = RPC_COMMON_CALL::Parse(request, call);
  RPC_COMMON_RETURN ret;
  // Failure is the starting point: a handler that throws or never sets a code cannot be taken for
  // a success.
  ret.code = -1;
  std::string msg;
  try {
    handler._do(call, ret, msg);
  } catch (const std::exception& e) {
    // Bad data of a known command (a value of the wrong type) gets a clear
    // failure, and the service goes on.
    RUNLOG_ERROR("invoke %s failed : %s", call.func.c_str(), e.what());
    ret.code = -1;
    msg = call.func + ": " + e.what();
  }
  // Replaces whatever the lookup or handler wrote, since the unreadable request is the real cause.
  if (!parsed) msg = "fail to parse input Json data !";
  // The two commands whose answer is -1 by design carry no message; every
  // other failure says what failed.
  const bool quiet =
      ret.code == -1 && msg.empty() && (call.func == "startCairnTransferService" || call.func == "set_tf_thread_count");
  // Taken before the fallback text below is made, which would otherwise give the quiet commands a
  // message. On code 0, a msg left by the handler is not sent.
  if (ret.code == 0 || quiet) return ret.ToJsonString();
  // For example, downloadFiles ending with code 5 and no text answers "downloadFiles failed with
  // code 5".
  if (msg.empty()) msg = call.func + " failed with code " + std::to_string(ret.code);
  Json::Value v(Json::objectValue);
  v["code"] = ret.code;
  v["data"] = ret.data;
  v["msg"] = msg;
  return ledger_json::WriteCompact(v);
}

std::string ShuttledRPCServer::_uploadFiles(const std::string& request) {
  std::string msg;
  // The request text goes to the database service as received, without being parsed here.
  int code = DbCode("insertToUploadFile", request, msg);
  Json::Value v(Json::objectValue);
  v["code"] = code;
  v["msg"] = code == 0 ? "" : msg;
  return ledger_json::WriteFast(v);
}

std::string ShuttledRPCServer::_uploadFolders(const std::string& request) {
  auto answer = [](int code, const std::string& msg) {
    Json::Value v(Json::objectValue);
    v["code"] = code;
    v["msg"] = msg;
    return ledger_json::WriteFast(v);
  };
  UploadFolderParser* parser = ShuttledApp::instance().getUploadFolderParser();
  // Same code and text as Present gives, written out because there is no RPC_COMMON_RETURN to fill
  // here.
  if (!parser) {
    RUNLOG_ERROR("ShuttledApp::instance().getUploadFolderParser() = NULL");
    return answer(kUploadFolders.code, kUploadFolders.missingText);
  }
  // [{"xid", "SpaceTtype", "path"}]: the same folder uploads as the "invoke"
  // form, so the roots are recorded and their walks resume after a stop.
  Json::Value in;
  if (!jsontext::ParseStrict(request, in)) {
    RUNLOG_ERROR("uploadFolders : the request is no JSON");
    return answer(Err_ParamError, "the request is no JSON");
  }
  if (in.isObject()) {
    // The copy is needed because the next line overwrites the value being wrapped: {"xid":7}
    // becomes [{"xid":7}].
    Json::Value one = in;
    in = Json::Value(Json::arrayValue);
    in.append(one);
  }
  if (!in.isArray()) {
    RUNLOG_ERROR("uploadFolders : the request must be a JSON array");
    return answer(Err_ParamError, "the request must be a JSON array");
  }
  Json::Value folders(Json::arrayValue);
  for (const Json::Value& e : in) {
    // The parser is called only after the whole list is converted, so one bad element rejects the
    // request before any folder is added.
    if (!e.isObject()) return answer(Err_ParamError, "each folder must be an object");
    Json::Value f(Json::objectValue);
    // Elements are const, so a missing key reads as null and is passed on as null for the parser
    // to judge. For example, {"xid":7,"SpaceTtype":1} becomes
    // {"p_xid":7,"space_type":1,"path":null}.
    f["p_xid"] = e["xid"];
    f["space_type"] = e["SpaceTtype"];
    f["path"] = e["path"];
    folders.append(f);
  }
  Json::Value result = parser->addUploadFoldersV2(folders);
  const int code = result.isObject() && result["code"].isInt() ? result["code"].asInt() : -1;
  // Success carries an empty text; a failure carries the parser's msg, or "failed" when that is
  // not a text.
  return answer(code, code == 0 ? std::string() : result["msg"].isString() ? result["msg"].asString() : "failed");
}
