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
//
// Every call answers an RpcResult that says what became of it, so that each
// user decides from the kind (retry, give up, treat the peer as stuck)
// rather than from an empty text.
#include <json/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class CThreadPoolManager;
namespace rpc {
class rpc_client;
}

// What became of one call.
enum class RpcKind {
  kAnswered,     // an envelope with the code 0
  kServiceCode,  // an envelope with the service's own code (not 0)
  kAbsent,       // no client, no usable port, nothing listens, or the
                 // peer closed the connection before it answered
  kRefused,      // the peer failed the secret's proof or refused the call
  kTimedOut,     // no answer within the time-out: the peer may be stuck
  kMalformed,    // an answer came but is no envelope: not a JSON object, or
                 // its "code" missing or not an integer
};

// The name of a kind, for logs ("answered", "service code", "absent",
// "refused", "timed out", "malformed").
const char* RpcKindName(RpcKind kind);

// [[nodiscard]]: a call whose result nobody reads does not compile quietly.
struct [[nodiscard]] RpcResult {
  RpcKind kind = RpcKind::kAbsent;
  // The envelope's code for kAnswered and kServiceCode; -1 otherwise.
  int code = -1;
  // The answer text as it came; empty when none came.
  std::string text;
  // The answer read leniently (comments allowed); null when none came or it
  // is not JSON. Readers of the answer take it from here instead of reading
  // the text again.
  Json::Value root;

  bool ok() const { return kind == RpcKind::kAnswered; }
  // Some answer came, well-formed or not.
  bool answered() const {
    return kind == RpcKind::kAnswered || kind == RpcKind::kServiceCode || kind == RpcKind::kMalformed;
  }
  // Reads an answer text into a value; false when it is not JSON.
  using Parser = bool (*)(std::string_view text, Json::Value& out);
  // The result of an answer text that came: kAnswered, kServiceCode or
  // kMalformed by its content, read by `parse` (the lenient reader when
  // none is given).
  static RpcResult FromAnswer(std::string text, Parser parse = nullptr);
  // A call that brought no answer (kAbsent, kRefused or kTimedOut).
  static RpcResult Failed(RpcKind kind);
};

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

  // One call of the function registered under `func`; kAbsent without a
  // client. `timeout` in seconds.
  RpcResult call(const std::string& func, const std::string& request, int timeout);
  // The same, the answer read by `parse` (a caller whose answers are large
  // and of one known form may bring a faster reader that reads them alike).
  RpcResult call(const std::string& func, const std::string& request, int timeout, RpcResult::Parser parse);

  // Calls "invoke". Without a client: kAbsent and one log line with the
  // request. An answer whose "code" is the integer 2001 (the file service
  // refused the session token) starts one relogin request.
  RpcResult remote_invoke(const std::string& request, int timeout);
  // Calls the function registered under `func` with the time-out 60; no
  // relogin check. Without a client as remote_invoke.
  RpcResult remote_invoke_by_name(const std::string& func, const std::string& request);
  // Queue remote_invoke (time-out 60) and return at once; `done` runs on the
  // queue's thread afterwards (to reach a window it posts a message). Without
  // `done` nobody reads the result: a call that brought no answer is logged
  // with its kind.
  void async_invoke(const std::string& request, std::function<void(const RpcResult&)> done);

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
