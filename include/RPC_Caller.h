#pragma once
// A program's client of one other program: an RPC client for 127.0.0.1 and
// that program's port, plus a task queue of its own for calls that must not
// block a window. Requests and answers are the envelope texts of
// RpcEnvelope.h.
//
// A caller is made without a client; connect() gives it one and every later
// connect replaces it, while calls already running finish on the old one.
// Any thread may call; several calls on one caller may run at once. Queued
// calls run one at a time on the caller's queue, in the order queued.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CThreadPoolManager;
namespace rpc {
class rpc_client;
}

// Once per process, before the first client is made.
void InitRpcLibrary();

class RPC_Caller {
 public:
  // Time-out in seconds of the queued calls and of remote_invoke_by_name.
  static constexpr int kQueuedTimeout = 60;

  RPC_Caller();
  // Stops the queue first (a queued call that runs is waited for), then
  // drops the client.
  ~RPC_Caller();
  RPC_Caller(const RPC_Caller&) = delete;
  RPC_Caller& operator=(const RPC_Caller&) = delete;

  // Replaces the client with one for 127.0.0.1 and `port`. Always true.
  bool connect(int port);
  bool IsConnected() const;

  // Calls "invoke". False only without a client (one log line with the
  // request); otherwise true and `answer` holds the answer text, empty when
  // the call failed. An answer whose "code" is the integer 2001 (the file
  // service refused the session token) starts one relogin request.
  bool remote_invoke(const std::string& request, std::string& answer, int timeout);
  // Calls the function registered under `func` with the time-out 60; no
  // relogin check.
  bool remote_invoke_by_name(const std::string& func, const std::string& request, std::string& answer);
  // Queue remote_invoke (time-out 60) and return at once; `done` runs on the
  // queue's thread afterwards (to reach a window it posts a message).
  void async_invoke(const std::string& request, std::function<void()> done);
  void async_invoke_with_result(const std::string& request, std::function<void(const std::string&)> done);

  // What a 2001 answer starts: the interface program installs the session's
  // relogin request here (CUserContext::PostNeedRelogin). Process-wide.
  static void SetNeedReloginHandler(std::function<void()> handler);

 private:
  std::shared_ptr<rpc::rpc_client> Client() const;

  mutable std::mutex m_lock;
  std::shared_ptr<rpc::rpc_client> m_client;
  std::unique_ptr<CThreadPoolManager> m_queue;  // after the client: goes first
};

// The process-wide callers, made on first use, destroyed at process exit.
RPC_Caller& GetDaemonCaller();    // "Keeperd", 40000
RPC_Caller& GetTransferCaller();  // "Shuttled", 80000
RPC_Caller& GetEditorCaller();    // "Draftwatch", 70000
RPC_Caller& GetMessageCaller();   // "Bulletind", 60000
RPC_Caller& GetDatabaseCaller();  // "Ledgerd", 50000
