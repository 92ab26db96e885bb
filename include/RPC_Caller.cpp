/*
 * Holds one RPC client per caller and passes request texts through it, either on the calling
 * thread or on the caller's own queue. Both queued forms end in remote_invoke, which also looks
 * for the login code in the answer and then runs the process-wide relogin handler on the same
 * thread. m_lock guards only the client pointer; no call runs under it.
 */
#include "RPC_Caller.h"

#include <json/value.h>

#include "AsynCaller.h"
#include "LogTools.h"
#include "ThreadPoolManager.h"
#include "rpc/rpc.h"
#include "win32/JsonText.h"

namespace {

std::mutex g_reloginLock;
std::function<void()> g_relogin;

// Lenient reading, only to find the code that asks for a new login.
bool IsLoginRequired(const std::string& answer) {
  Json::Value root;
  if (!jsontext::ParseLenient(answer, root) || !root.isObject()) return false;
  // The key is looked up only on an object, since jsoncpp raises an error for an array or a plain
  // value. A missing code reads as null and a quoted "2001" as a string; both fail isInt.
  const Json::Value& code = root["code"];
  return code.isInt() && code.asInt() == 2001;
}

void RequestRelogin() {
  std::function<void()> handler;
  {
    // Copied out so that the handler runs without the lock: it may itself call
    // SetNeedReloginHandler, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lk(g_reloginLock);
    handler = g_relogin;
  }
  if (handler) handler();
}

}  // namespace

void InitRpcLibrary() { rpc::rpc_init init; }

RPC_Caller::RPC_Caller() : m_queue(std::make_unique<CThreadPoolManager>()) {}

RPC_Caller::~RPC_Caller() {
  // The queue goes before m_lock is taken: a queued call still running needs that lock in
  // Client(), so waiting for it under the lock would deadlock.
  m_queue.reset();
  std::lock_guard<std::mutex> lk(m_lock);
  m_client.reset();
}

bool RPC_Caller::connect(int port) {
  auto client = std::make_shared<rpc::rpc_client>("127.0.0.1", port);
  std::lock_guard<std::mutex> lk(m_lock);
  m_client = std::move(client);
  return true;
}

bool RPC_Caller::IsConnected() const { return Client() != nullptr; }

std::shared_ptr<rpc::rpc_client> RPC_Caller::Client() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_client;
}

bool RPC_Caller::remote_invoke(const std::string& request, std::string& answer, int timeout) {
  auto client = Client();
  if (!client) {
    LOG_ERROR_LINE_AT("remote_invoke 调用失败,RPC 未初始化,输入参数:" + request, "RPC_Client", "RPC_Caller::remote_invoke");
    return false;
  }
  rpc::rpc_request req(request);
  rpc::rpc_response resp;
  client->invoke("invoke", req, resp, timeout);
  answer = resp.getContent();
  if (IsLoginRequired(answer)) {
    LogTools::WriteWrenkitLog("CJsonRequest::perform返回LOGIN_REQUIRED,通知token过期", LogTools::LOG_WARN, COMMON_LOG);
    RequestRelogin();
  }
  return true;
}

bool RPC_Caller::remote_invoke_by_name(const std::string& func, const std::string& request, std::string& answer) {
  auto client = Client();
  if (!client) {
    LOG_ERROR_LINE_AT("remote_invoke 调用失败,RPC 未初始化,输入参数:" + request, "RPC_Client",
                      "RPC_Caller::remote_invoke_by_name");
    return false;
  }
  rpc::rpc_request req(request);
  rpc::rpc_response resp;
  client->invoke(func, req, resp, kQueuedTimeout);
  answer = resp.getContent();
  return true;
}

void RPC_Caller::async_invoke(const std::string& request, std::function<void()> done) {
  // The request is copied because the caller's string may be gone when the task runs. The result
  // of remote_invoke is dropped, so done also runs when there is no client.
  CAsynCaller::AsyncRun(m_queue.get(), [this, request, done = std::move(done)] {
    std::string answer;
    remote_invoke(request, answer, kQueuedTimeout);
    if (done) done();
  });
}

void RPC_Caller::async_invoke_with_result(const std::string& request,
                                          std::function<void(const std::string&)> done) {
  CAsynCaller::AsyncRun(m_queue.get(), [this, request, done = std::move(done)] {
    std::string answer;
    remote_invoke(request, answer, kQueuedTimeout);
    if (done) done(answer);
  });
}

void RPC_Caller::SetNeedReloginHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lk(g_reloginLock);
  g_relogin = std::move(handler);
}

RPC_Caller& GetDaemonCaller() {
  static RPC_Caller caller;
  return caller;
}

RPC_Caller& GetTransferCaller() {
  static RPC_Caller caller;
  return caller;
}

RPC_Caller& GetEditorCaller() {
  static RPC_Caller caller;
  return caller;
}

RPC_Caller& GetMessageCaller() {
  static RPC_Caller caller;
  return caller;
}

RPC_Caller& GetDatabaseCaller() {
  static RPC_Caller caller;
  return caller;
}
