/*
 * Answers message requests from one message store shared by the whole process. An RPC call reaches
 * BulletindDispatch, which parses the request text, picks the store call by function name and
 * turns the outcome into an answer text. Test records take one step more: once stored, they are
 * pushed to the interface program. BulletindMain opens the log, serves, announces the port, waits
 * for the end and stops the server before the service object goes away.
 */
#include "BulletindMain.h"

#include <cstdlib>

#include "JsonArgs.h"
#include "LogTools.h"
#include "MessageStore.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "ServiceHost.h"
#include "ServicePortMgr.h"
#include "rpc/rpc.h"

namespace {

// Built on the first call and shared by all requests, so they all meet at the store's one mutex.
CMessageStore& Store() {
  static CMessageStore store;
  return store;
}

std::string Answer(int code, const Json::Value& data) {
  RPC_COMMON_RETURN ret;
  ret.code = code;
  ret.data = data;
  return ret.ToJsonString();
}

std::string Failure(const std::string& msg) {
  Json::Value v(Json::objectValue);
  v["code"] = -1;
  v["msg"] = msg;
  return rpc_envelope::WriteLine(v);
}

// Read anew at each call; only the exact text "1" switches the hooks on.
bool TestHooksOn() {
  const char* v = std::getenv("CORVANTA_BULLETIND_TEST_HOOKS");
  return v && std::string(v) == "1";
}

// New messages go to the interface program, on the port it published.
void PushNew(const Json::Value& records) {
  RPC_Caller ui;
  ui.connect_section(ServicePortMgr::kCorvantaAppSection, ServicePortMgr::kCorvantaAppPort);
  RPC_COMMON_CALL call;
  call.func = "message_received_new";
  call.m_InputData = records;
  // A failed push is only logged: the records are already stored, and message_load_history still
  // returns them.
  const RpcResult result = ui.remote_invoke(call.ToJsonString(), 60);
  if (!result.answered())
    LogTools::LogPrintf("message_received_new: no answer from the interface program (%s)", RpcKindName(result.kind));
}

}  // namespace

std::string BulletindDispatch(const std::string& request) {
  RPC_COMMON_CALL call;
  if (!RPC_COMMON_CALL::Parse(request, call)) return Failure("fail to parse input Json data !");
  if (call.func == "message_load_history") return Answer(0, Store().Load());
  if (call.func == "message_delete_one") {
    int64_t id = 0;
    try {
      id = json_args::Integer(call.m_InputData, "id");
    } catch (const json_args::ArgumentError& e) {
      return Failure(e.what());
    }
    // True means the store was written, so an id that matches no record is answered with code 0
    // too.
    return Store().DeleteOne(id) ? Answer(0, Json::Value()) : Failure("the message store cannot be written");
  }
  if (call.func == "message_clear_all")
    return Store().Clear() ? Answer(0, Json::Value()) : Failure("the message store cannot be written");
  // With the hooks off this falls through to the same "API not exist!" as an unknown name.
  if (call.func == "message_test_add" && TestHooksOn()) {
    Json::Value stored;
    if (!Store().Add(call.m_InputData, stored)) return Failure("the message store cannot be written");
    // Input without a single object stores nothing; the answer is then code 0 with an empty list,
    // and no push is sent.
    if (!stored.empty()) PushNew(stored);
    return Answer(0, stored);
  }
  return Failure("API not exist!");
}

int BulletindMain(int /*argc*/, char** /*argv*/) {
  LogTools::InitLog(L"Bulletind.log", L"Bulletind", COMMON_LOG);
  LogTools::LogPrintf("Bulletind begin run...");
  ServiceHost host(ServicePortMgr::kBulletindSection, ServicePortMgr::kBulletindPort);

  rpc::rpc_service service;
  service.regFunction("invoke", [](const rpc::rpc_request& req, rpc::rpc_response& resp) {
    resp.setContent(BulletindDispatch(req.getContent()));
  });
  ServiceHost::ServeLog log;
  log.failed = [](int p) { LogTools::LogPrintf("Bulletind Server start error on port [%d],retry port[%d]", p, p + 1); };
  log.published = [](int p) { LogTools::LogPrintf("Bulletind port %d", p); };
  host.SetRequestLimit(4u << 20);  // message lists of one user
  if (host.Serve(service, log) == 0) {
    LOG_ERROR_LINE("Bulletind: no port could be served");
    return 1;
  }
  host.Announce();

  ServiceHost::WaitForEnd();
  // The service was declared after the host and is destroyed before it, so the server has to stop
  // here and not in the host's destructor.
  host.StopServing();
  LogTools::LogPrintf("Bulletind exit");
  return 0;
}
