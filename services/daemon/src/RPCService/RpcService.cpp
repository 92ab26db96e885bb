#include "RPCService/RpcService.h"

#include <mutex>
#include <shared_mutex>

#include "JsonArgs.h"
#include "LogTools.h"
#include "RPCService/DaemonOperations.h"
#include "RpcEnvelope.h"
#include "SecretRedact.h"
#include "context/GLobalData.h"
#include "http/ErrorNo.h"
#include "session/UserContext.h"

namespace {

// Guards the core library's singletons that the init_* operations write.
std::shared_mutex& SessionLock() {
  static std::shared_mutex lock;
  return lock;
}

std::string Failure(const std::string& msg) {
  Json::Value root(Json::objectValue);
  root["code"] = -1;
  root["msg"] = msg;
  return rpc_envelope::WriteLine(root);
}

// Whether "init_client_context" has been taken (under SessionLock).
bool g_contextHanded = false;

// The interface program hands its identity and the session over only after
// this daemon announced itself, and may already send work before that: such
// work would go out without the file service's host, token or identity.
// Until both hand-overs came it is refused, and nothing is sent. Called
// with SessionLock held.
bool SessionHandedOver() {
  return g_contextHanded && !CUserContext::GetInstance().getToken().empty() &&
         !GLobalData::GetInstance().GetApiHost().empty();
}

std::string NoSession() {
  Json::Value root(Json::objectValue);
  root["code"] = static_cast<int>(Err_Error);
  root["data"] = Json::Value();
  root["msg"] = "no session yet: init_client_context and init_user_info come first";
  return rpc_envelope::WriteLine(root);
}

std::string Dispatch(const RPC_COMMON_CALL& call) {
  for (const auto& op : daemon_ops::PassThroughOps()) {
    if (call.func != op.name) continue;
    std::shared_lock<std::shared_mutex> reading(SessionLock());
    if (!SessionHandedOver()) return NoSession();
    return daemon_ops::RunPassThrough(op, call.m_InputData, CUserContext::GetInstance().getToken());
  }

  for (const auto& op : daemon_ops::EnvelopedOps()) {
    if (call.func != op.name) continue;
    if (op.writesSession) {
      std::unique_lock<std::shared_mutex> writing(SessionLock());
      std::string answer = daemon_ops::RunEnveloped(op, call.m_InputData, std::string());
      // (A request whose arguments cannot be read throws before this.)
      if (call.func == "init_client_context") g_contextHanded = true;
      return answer;
    }
    std::shared_lock<std::shared_mutex> reading(SessionLock());
    if (!SessionHandedOver()) return NoSession();
    return daemon_ops::RunEnveloped(op, call.m_InputData, CUserContext::GetInstance().getToken());
  }

  Json::Value root(Json::objectValue);
  root["code"] = -1;
  root["data"] = Json::Value();
  root["msg"] = "API not exist!";
  return rpc_envelope::WriteLine(root);
}

}  // namespace

std::string CRpcService::invoke(const std::string& request) {
  RPC_COMMON_CALL call;
  std::string answer;
  try {
    if (!RPC_COMMON_CALL::Parse(request, call)) {
      call.func.clear();
      answer = kParseFailure;
    } else {
      answer = Dispatch(call);
    }
  } catch (const json_args::ArgumentError& e) {
    answer = Failure(e.what());
  } catch (const std::exception& e) {
    answer = Failure(std::string("operation failed: ") + e.what());
  } catch (...) {
    answer = Failure("operation failed");
  }
  LogTools::LogPrintf("CRpcService::invoke(%s)called，input data:%s,output data:%s", call.func.c_str(),
                      secret::BodyForLog(request).c_str(), secret::BodyForLog(answer).c_str());
  return answer;
}

void CRpcService::invoke(const rpc::rpc_request& request, rpc::rpc_response& response) {
  response.setContent(invoke(request.getContent()));
}

void CRpcService::test_invoke(const rpc::rpc_request&, rpc::rpc_response& response) {
  response.setContent(kTestAnswer);
}

void CRpcService::Register(rpc::rpc_service& service) {
  service.regFunction("test_invoke", &CRpcService::test_invoke);
  service.regFunction("invoke",
                      static_cast<void (*)(const rpc::rpc_request&, rpc::rpc_response&)>(&CRpcService::invoke));
}
