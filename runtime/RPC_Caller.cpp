/*
 * Carries text requests to another program on this machine over RPC, directly or through a queue.
 * connect and connect_section swap in a new client under the lock, while each call works on its
 * own shared copy from Client(), so no lock is held during the wait for an answer. The queued
 * forms run remote_invoke on the queue's thread, and a 2001 answer there or in a direct
 * remote_invoke runs the process-wide handler.
 */
#include "RPC_Caller.h"

#include <json/value.h>

#include "AsynCaller.h"
#include "LogTools.h"
#include "ServicePortMgr.h"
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
  // A missing code reads as null and a quoted one as a string, so {"code":2001} matches and
  // {"code":"2001"} does not.
  const Json::Value& code = root["code"];
  return code.isInt() && code.asInt() == 2001;
}

void RequestRelogin() {
  // The handler is copied out and run after the lock is released, so it may itself call
  // SetNeedReloginHandler without deadlocking on the non-recursive mutex.
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lk(g_reloginLock);
    handler = g_relogin;
  }
  if (handler) handler();
}

}  // namespace

void InitRpcLibrary() { rpc::rpc_init init; }

RPC_Caller::RPC_Caller() = default;

RPC_Caller::~RPC_Caller() {
  // Queued tasks hold a bare pointer to this caller, so the queue must go while the client and the
  // locks still exist.
  m_queue.reset();
  std::lock_guard<std::mutex> lk(m_lock);
  m_client.reset();
}

bool RPC_Caller::connect(int port) {
  auto client = std::make_shared<rpc::rpc_client>("127.0.0.1", port);
  std::lock_guard<std::mutex> lk(m_lock);
  m_client = std::move(client);
  m_port = port;
  // The empty section makes refresh_port answer false, which ends the following started by an
  // earlier connect_section.
  m_section.clear();
  return true;
}

void RPC_Caller::connect_section(const std::string& section, int defaultPort) {
  const int port = ServicePortMgr::ReadPort(section, defaultPort);
  auto client = std::make_shared<rpc::rpc_client>("127.0.0.1", port);
  std::lock_guard<std::mutex> lk(m_lock);
  m_client = std::move(client);
  m_port = port;
  m_section = section;
  m_defaultPort = defaultPort;
}

bool RPC_Caller::refresh_port() {
  std::string section;
  int defaultPort = 0;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_section.empty()) return false;
    section = m_section;
    defaultPort = m_defaultPort;
  }
  const int port = ServicePortMgr::ReadPort(section, defaultPort);
  std::lock_guard<std::mutex> lk(m_lock);
  // The lock was free during the read, so another connect may have come between; it wins when the
  // section differs. With m_port 40000, a read of 40001 swaps the client and a read of 40000 keeps
  // it.
  if (port == m_port || m_section != section) return false;
  m_client = std::make_shared<rpc::rpc_client>("127.0.0.1", port);
  m_port = port;
  return true;
}

bool RPC_Caller::IsConnected() const { return Client() != nullptr; }

int RPC_Caller::port() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_client ? m_port : 0;
}

std::shared_ptr<rpc::rpc_client> RPC_Caller::Client() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_client;
}

CThreadPoolManager& RPC_Caller::Queue() {
  std::lock_guard<std::mutex> lk(m_queueLock);
  if (!m_queue) m_queue = std::make_unique<CThreadPoolManager>();
  return *m_queue;
}

std::string RPC_Caller::call(const std::string& func, const std::string& request, int timeout) {
  auto client = Client();
  if (!client) return std::string();
  rpc::rpc_request req(request);
  rpc::rpc_response resp;
  client->invoke(func, req, resp, timeout);
  return resp.getContent();
}

bool RPC_Caller::remote_invoke(const std::string& request, std::string& answer, int timeout) {
  if (!IsConnected()) {
    LOG_ERROR_LINE_AT("remote_invoke 调用失败,RPC 未初始化,输入参数:" + request, "RPC_Client", "RPC_Caller::remote_invoke");
    return false;
  }
  answer = call("invoke", request, timeout);
  if (IsLoginRequired(answer)) {
    LogTools::WriteWrenkitLog("CJsonRequest::perform返回LOGIN_REQUIRED,通知token过期", LogTools::LOG_WARN, COMMON_LOG);
    // Runs on the calling thread before this returns, so a slow handler holds up the caller or,
    // for a queued call, the queue.
    RequestRelogin();
  }
  return true;
}

bool RPC_Caller::remote_invoke_by_name(const std::string& func, const std::string& request, std::string& answer) {
  if (!IsConnected()) {
    LOG_ERROR_LINE_AT("remote_invoke 调用失败,RPC 未初始化,输入参数:" + request, "RPC_Client",
                      "RPC_Caller::remote_invoke_by_name");
    return false;
  }
  answer = call(func, request, kQueuedTimeout);
  return true;
}

void RPC_Caller::async_invoke(const std::string& request, std::function<void()> done) {
  CAsynCaller::AsyncRun(&Queue(), [this, request, done = std::move(done)] {
    std::string answer;
    remote_invoke(request, answer, kQueuedTimeout);
    if (done) done();
  });
}

void RPC_Caller::async_invoke_with_result(const std::string& request,
                                          std::function<void(const std::string&)> done) {
  CAsynCaller::AsyncRun(&Queue(), [this, request, done = std::move(done)] {
    std::string answer;
    remote_invoke(request, answer, kQueuedTimeout);
    // Runs without a client too; the answer is then empty, just as after a failed call.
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
