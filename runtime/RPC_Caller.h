#pragma once
// A program's client of one other program: every call from one of our
// programs to another goes through one of these. An RPC client for 127.0.0.1
// and that program's port, plus a task queue of its own (made on the first
// queued call) for calls that must not block a window. Requests and answers
// are texts, as a rule the envelope texts of RpcEnvelope.h.
//
// A caller is made without a client; connect() gives it one and every later
// connect replaces it, while calls already running finish on the old one. A
// caller connected by section follows that program's port in config.ini:
// refresh_port() reads it again, so a program that came back on another port
// is found. Any thread may call; several calls on one caller may run at once.
// Queued calls run one at a time on the caller's queue, in the order queued.
// Retrying is the caller's user's decision: nothing here repeats a call.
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
  // Connects to the port that `section` holds in config.ini (`defaultPort`
  // when it holds none), and follows that section from then on.
  void connect_section(const std::string& section, int defaultPort);
  // Reads the followed section's port again; when it changed, connects there
  // and answers true. False for a caller connected by port.
  bool refresh_port();
  bool IsConnected() const;
  // The port of the current client; 0 without one.
  int port() const;

  // One call of the function registered under `func`: the answer text, empty
  // when no answer came or there is no client. `timeout` in seconds.
  std::string call(const std::string& func, const std::string& request, int timeout);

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

  CThreadPoolManager& Queue();

  mutable std::mutex m_lock;  // the client, its port and section
  std::shared_ptr<rpc::rpc_client> m_client;
  int m_port = 0;
  std::string m_section;  // followed by refresh_port; empty when connected by port
  int m_defaultPort = 0;
  std::mutex m_queueLock;
  std::unique_ptr<CThreadPoolManager> m_queue;  // after the client: goes first
};

// The process-wide callers, made on first use, destroyed at process exit.
RPC_Caller& GetDaemonCaller();    // "Keeperd", 40000
RPC_Caller& GetTransferCaller();  // "Shuttled", 80000
RPC_Caller& GetEditorCaller();    // "Draftwatch", 70000
RPC_Caller& GetMessageCaller();   // "Bulletind", 60000
RPC_Caller& GetDatabaseCaller();  // "Ledgerd", 50000
