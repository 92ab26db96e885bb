/*
 * Sends request texts to another local program over RPC and turns each outcome into an RpcResult.
 * A call takes its own shared reference to the current client, invokes without holding the lock,
 * and then either maps the failure or reads the answer's code. Queued calls run through the same
 * synchronous path on the caller's own queue thread. Client, port and section change together
 * under m_lock, while the relogin handler is shared by all callers under a lock of its own.
 */
#include "RPC_Caller.h"

#include <json/value.h>

#include "AsynCaller.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "ServicePortMgr.h"
#include "ThreadPoolManager.h"
#include "rpc/rpc.h"
#include "win32/JsonText.h"

namespace {

std::mutex g_reloginLock;
std::function<void()> g_relogin;

// The code that asks for a new login (read leniently, as every answer is).
bool IsLoginRequired(const RpcResult& result) { return result.kind == RpcKind::kServiceCode && result.code == 2001; }

// Used only after an invoke failed, so `none` means that no reason was given, and it counts as
// absent.
RpcKind KindOf(rpc::call_failure failure) {
  switch (failure) {
    case rpc::call_failure::refused:
      return RpcKind::kRefused;
    case rpc::call_failure::timed_out:
      return RpcKind::kTimedOut;
    case rpc::call_failure::malformed:
      return RpcKind::kMalformed;
    case rpc::call_failure::none:
    case rpc::call_failure::absent:
      break;
  }
  return RpcKind::kAbsent;
}

RpcResult NotConnected(const std::string& request, const char* where) {
  // The macro records the line of this call, so `where` is what tells the entry points apart in
  // the log.
  LOG_ERROR_LINE_AT("remote_invoke 调用失败,RPC 未初始化,输入参数:" + request, "RPC_Client", where);
  return RpcResult::Failed(RpcKind::kAbsent);
}

void RequestRelogin() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lk(g_reloginLock);
    // Copied under the lock and run outside it, so a handler may itself call SetNeedReloginHandler
    // without deadlock.
    handler = g_relogin;
  }
  if (handler) handler();
}

}  // namespace

const char* RpcKindName(RpcKind kind) {
  switch (kind) {
    case RpcKind::kAnswered:
      return "answered";
    case RpcKind::kServiceCode:
      return "service code";
    case RpcKind::kAbsent:
      return "absent";
    case RpcKind::kRefused:
      return "refused";
    case RpcKind::kTimedOut:
      return "timed out";
    case RpcKind::kMalformed:
      return "malformed";
  }
  return "unknown";
}

// Starts as kMalformed, and each early return leaves it so. {"code":0} becomes kAnswered and
// {"code":2001} kServiceCode, while {"code":"0"} stays kMalformed with code -1 but keeps its
// parsed root.
RpcResult RpcResult::FromAnswer(std::string text, Parser parse) {
  RpcResult r;
  r.kind = RpcKind::kMalformed;
  r.text = std::move(text);
  if (!(parse ? parse : &jsontext::ParseLenient)(r.text, r.root)) {
    // A failed parse may have filled part of the root, so it is reset to null.
    r.root = Json::Value();
    return r;
  }
  // find() takes the key as a begin and end pointer, hence the + 4, and returns null for a missing
  // key without inserting it.
  const Json::Value* code = r.root.isObject() ? r.root.find("code", "code" + 4) : nullptr;
  if (code == nullptr || !code->isInt()) return r;
  r.code = code->asInt();
  r.kind = r.code == 0 ? RpcKind::kAnswered : RpcKind::kServiceCode;
  return r;
}

RpcResult RpcResult::Failed(RpcKind kind) {
  RpcResult r;
  r.kind = kind;
  return r;
}

void InitRpcLibrary() { rpc::rpc_init init; }

RPC_Caller::RPC_Caller() = default;

RPC_Caller::~RPC_Caller() {
  // Queued tasks hold `this` and take m_lock in Client(), so the queue must end first and without
  // that lock held; otherwise a running task could block forever.
  m_queue.reset();
  std::lock_guard<std::mutex> lk(m_lock);
  m_client.reset();
}

bool RPC_Caller::connect(int port) {
  auto client = std::make_shared<rpc::rpc_client>("127.0.0.1", port);
  std::lock_guard<std::mutex> lk(m_lock);
  m_client = std::move(client);
  m_port = port;
  // An empty section is what makes refresh_port() leave a caller connected by port alone.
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

// Reads the port without holding m_lock, so the state may change meanwhile and is checked again
// before the swap. If the section moves from 40000 to 40010, a new client is made and true
// returned; an unchanged port keeps the current client.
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
  // A different section means another connect came in between; its client must not be replaced
  // with one for the old section's port.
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

// Returns a shared copy, so a client replaced during a call lives until that call lets go of it.
std::shared_ptr<rpc::rpc_client> RPC_Caller::Client() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_client;
}

CThreadPoolManager& RPC_Caller::Queue() {
  std::lock_guard<std::mutex> lk(m_queueLock);
  // Made under its own lock, so two first callers cannot create two queues and m_lock stays free.
  if (!m_queue) m_queue = std::make_unique<CThreadPoolManager>();
  return *m_queue;
}

RpcResult RPC_Caller::call(const std::string& func, const std::string& request, int timeout) {
  return call(func, request, timeout, nullptr);
}

RpcResult RPC_Caller::call(const std::string& func, const std::string& request, int timeout, RpcResult::Parser parse) {
  auto client = Client();
  if (!client) return RpcResult::Failed(RpcKind::kAbsent);
  rpc::rpc_request req(request);
  rpc::rpc_response resp;
  rpc::call_failure why = rpc::call_failure::none;
  if (!client->invoke(func, req, resp, timeout, &why)) return RpcResult::Failed(KindOf(why));
  return RpcResult::FromAnswer(resp.getContent(), parse);
}

RpcResult RPC_Caller::remote_invoke(const std::string& request, int timeout) {
  if (!IsConnected()) return NotConnected(request, "RPC_Caller::remote_invoke");
  RpcResult result = call("invoke", request, timeout);
  // The handler runs on the calling thread, which is the queue's thread for a queued call, and the
  // 2001 result is still returned to the caller.
  if (IsLoginRequired(result)) {
    LogTools::WriteWrenkitLog("CJsonRequest::perform返回LOGIN_REQUIRED,通知token过期", LogTools::LOG_WARN, COMMON_LOG);
    RequestRelogin();
  }
  return result;
}

RpcResult RPC_Caller::remote_invoke_by_name(const std::string& func, const std::string& request) {
  if (!IsConnected()) return NotConnected(request, "RPC_Caller::remote_invoke_by_name");
  return call(func, request, kQueuedTimeout);
}

void RPC_Caller::async_invoke(const std::string& request, std::function<void(const RpcResult&)> done) {
  // The task owns copies of the request and `done` but only a plain `this`, so it relies on the
  // destructor ending the queue before the members go.
  CAsynCaller::AsyncRun(&Queue(), [this, request, done = std::move(done)] {
    const RpcResult result = remote_invoke(request, kQueuedTimeout);
    if (done) {
      done(result);
    } else if (!result.answered()) {
      LogTools::WriteWrenkitLog(std::string("queued call brought no answer (") + RpcKindName(result.kind) +
                                    "): " + secret::BodyForLog(request),
                                LogTools::LOG_WARN, COMMON_LOG);
    }
  });
}

void RPC_Caller::SetNeedReloginHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lk(g_reloginLock);
  g_relogin = std::move(handler);
}

// This and the getters below each hold a static caller that starts without a client; until it is
// connected, its calls return kAbsent.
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
