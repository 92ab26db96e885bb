/*
 * Runs the message service: a local RPC server whose "invoke" function hands each request text to
 * BulletindDispatch, which picks the action by function name and works on one process-wide message
 * store. BulletindMain first gets the server listening, then publishes its port and greets the
 * interface program, and then waits on standard input while the server's threads answer. Requests
 * on different connections can therefore reach the dispatcher and the store at the same time.
 */
#include "BulletindMain.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "CrashHandler.h"
#include "LogTools.h"
#include "MessageStore.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "ServicePortMgr.h"
#include "rpc/rpc.h"
#include "win32/ProgramHome.h"

namespace {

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
  return rpc_envelope::WriteCompact(v);
}

bool TestHooksOn() {
  const char* v = std::getenv("CORVANTA_BULLETIND_TEST_HOOKS");
  return v && std::string(v) == "1";
}

// New messages go to the interface program, on the port it published.
void PushNew(const Json::Value& records) {
  // A new caller for each push reads the published port again, so an interface program that came
  // back on another port is found. The answer is not looked at.
  RPC_Caller ui;
  ui.connect(ServicePortMgr::ReadPort(ServicePortMgr::kCorvantaAppSection, ServicePortMgr::kCorvantaAppPort));
  RPC_COMMON_CALL call;
  call.func = "message_received_new";
  call.m_InputData = records;
  std::string answer;
  ui.remote_invoke(call.ToJsonString(), answer, 60);
}

}  // namespace

std::string BulletindDispatch(const std::string& request) {
  RPC_COMMON_CALL call;
  if (!RPC_COMMON_CALL::Parse(request, call)) return Failure("fail to parse input Json data !");
  if (call.func == "message_load_history") return Answer(0, Store().Load());
  if (call.func == "message_delete_one") {
    // Input that is not an object, or has no id, yields null and is refused by isIntegral. 7 and
    // 7.0 pass, 7.5 and "7" do not.
    const Json::Value& id = call.m_InputData.isObject() ? call.m_InputData["id"] : Json::Value::nullSingleton();
    if (!id.isIntegral()) return Failure("\"id\" is not an integer");
    return Store().DeleteOne(id.asInt64()) ? Answer(0, Json::Value()) : Failure("the message store cannot be written");
  }
  if (call.func == "message_clear_all")
    return Store().Clear() ? Answer(0, Json::Value()) : Failure("the message store cannot be written");
  // With the hooks off this name falls through to the end and is answered like an unknown
  // function.
  if (call.func == "message_test_add" && TestHooksOn()) {
    Json::Value stored;
    if (!Store().Add(call.m_InputData, stored)) return Failure("the message store cannot be written");
    if (!stored.empty()) PushNew(stored);
    return Answer(0, stored);
  }
  return Failure("API not exist!");
}

int BulletindMain(int /*argc*/, char** /*argv*/) {
  win32::SecureProgramFolders();
  LogTools::InitLog(L"Bulletind.log", L"Bulletind", COMMON_LOG);
  LogTools::LogPrintf("Bulletind begin run...");
  CCrashHandler crash;
  crash.SetProcessExceptionHandlers();
  crash.SetThreadExceptionHandlers();
  rpc::rpc_init init;

  std::unique_ptr<rpc::rpc_service> service;
  std::unique_ptr<rpc::rpc_server> server;
  // Each attempt builds a new service and server. start() throws when the port is taken, and the
  // second callback clears both before the next try.
  const int port = ServicePortMgr::StartOnFreePort(
      ServicePortMgr::ReadPort(ServicePortMgr::kBulletindSection, ServicePortMgr::kBulletindPort),
      [&](int p) {
        service = std::make_unique<rpc::rpc_service>();
        service->regFunction("invoke", [](const rpc::rpc_request& req, rpc::rpc_response& resp) {
          resp.setContent(BulletindDispatch(req.getContent()));
        });
        server = std::make_unique<rpc::rpc_server>("127.0.0.1", p);
        server->bindService(*service, "");
        server->setLimits({.max_request_bytes = 4u << 20});  // message lists of one user
        server->start();
      },
      [&](int p) {
        LogTools::LogPrintf("Bulletind Server start error on port [%d],retry port[%d]", p, p + 1);
        // The server holds a plain pointer to the service, so it has to go first.
        server.reset();
        service.reset();
      });
  if (port == 0) {
    LOG_ERROR_LINE("Bulletind: no port could be served");
    return 1;
  }
  ServicePortMgr::SetOwnSection(ServicePortMgr::kBulletindSection);
  ServicePortMgr::WritePort(port);
  LogTools::LogPrintf("Bulletind port %d", port);

  InitRpcLibrary();
  {
    RPC_Caller ui;
    ui.connect(ServicePortMgr::ReadPort(ServicePortMgr::kCorvantaAppSection, ServicePortMgr::kCorvantaAppPort));
    RPC_COMMON_CALL hello;
    hello.func = "serviceInitialized";
    hello.m_InputData["ServiceName"] = ServicePortMgr::kBulletindSection;
    std::string ignored;
    ui.remote_invoke(hello.ToJsonString(), ignored, 60);
  }

  std::string line;
  // Blocks until a line arrives or standard input ends, so a parent can end the service by closing
  // the pipe. Started with an input already at its end, the service exits at once.
  std::getline(std::cin, line);

  // Joins the connection threads, so no handler is running when the service is destroyed.
  server->stop();
  server.reset();
  service.reset();
  LogTools::LogPrintf("Bulletind exit");
  return 0;
}
