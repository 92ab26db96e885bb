#pragma once
// Inter-process calls between the programs of one user on this machine.
//
// A server serves named functions that take a request text and set an answer
// text; a client calls them. Texts are opaque bytes here (the programs put
// JSON envelopes in them, see RpcEnvelope.h).
//
//   rpc::rpc_init init;                       // harmless, any number of times
//   rpc::rpc_service svc;
//   svc.regFunction("invoke", [](const rpc::rpc_request& req, rpc::rpc_response& resp) {
//     resp.setContent(Handle(req.getContent()));
//   });
//   rpc::rpc_server server("127.0.0.1", port);
//   server.bindService(svc, "");
//   server.start();                           // throws when the port is taken
//
//   rpc::rpc_client client("127.0.0.1", port);
//   rpc::rpc_request req(text);
//   rpc::rpc_response resp;
//   client.invoke("invoke", req, resp, 60);   // never throws; empty answer on failure
//   rpc::call_failure why;                    // or: why no answer came
//   client.invoke("invoke", req, resp, 60, &why);
//
// Guarantees
// - Loopback only: servers always bind 127.0.0.1 (a request for "0.0.0.0" or
//   any other address is logged and bound to 127.0.0.1); clients always
//   connect to 127.0.0.1.
// - Ports: the configured number is mapped to TCP as `port & 0xFFFF` on both
//   sides (70000 -> 4464, 80000 -> 14464). A result of 0 is refused: `start`
//   throws and `invoke` fails.
// - Peers are authenticated with the per-user secret in `rpc.key` (32 random
//   bytes in win32::RuntimeDir(), created 0600 on first use). The secret itself
//   never crosses the wire: the server proves it holds the secret when the
//   connection opens, and every request frame carries a tag computed with it.
//   A frame without a valid tag is refused and logged to "rpc_call_log".
// - Handlers run concurrently: one thread per authenticated connection, so a
//   slow handler never stalls another caller. A handler that throws answers
//   {"code":-1,"msg":<what>} and the server keeps serving. An unknown
//   function name answers {"code":-1,"msg":"function not found: <name>"}.
// - Peers without the secret cannot take a server's memory or places. Every
//   connection is held by one event thread until its first request head has
//   proved the secret: until then the server reads at most the hello and a
//   head (a few hundred bytes), and the peer has `unauthenticated_timeout`
//   to send both. Up to `max_unauthenticated` such connections are held;
//   beyond that the oldest is dropped. A request's body is read only after
//   its head is authenticated, so a peer without the secret is never served
//   and never makes the server read or keep a large frame. (On a connection
//   that proved the secret, the one read that ends the wait for the next
//   request takes up to 4 KiB of it, so that a small request costs one read;
//   nothing of it is used before its head's tag is checked.)
// - A connection that proved the secret gets a thread of its own; at most
//   `max_connections` of them run at once (more wait their turn, never
//   behind unauthenticated ones). One that stays silent past
//   `idle_timeout` before its next request is closed. Once a request has
//   started, the rest of its head must come within seconds and its body
//   within `body_timeout` (plus a second for every kBodyBytesPerSecond of
//   it), like the hello and head of a peer that has not proved the secret.
//   A peer that owes the server the rest of a request never keeps a new
//   caller out: while callers wait for a place and every place is taken,
//   the connection that has owed bytes the longest (at least
//   kOwingBeforeDropped) is closed to make room. A running handler is never
//   cut off, nor a connection idle between requests.
// - A request body above `max_request_bytes` is not read: the server answers
//   {"code":413,"msg":"request too large: ..."} at once and closes the
//   connection. Bodies being read or handled take at most
//   `max_request_bytes_total` of memory together (at least one request of
//   the largest size fits); further ones wait for room.
// - At start the server raises the process's soft limit of open files to
//   the hard limit, so that many held connections cannot make accept() fail;
//   when it fails anyway the server drops the oldest unauthenticated
//   connection or pauses accepting briefly, never spinning.
// - A client may be called from any number of threads at once; it keeps a
//   small pool of idle connections and opens more when they are all busy. It
//   does not reuse a connection idle for kClientIdleReuse or longer, so a
//   call never races the server's idle time-out.
// - `invoke` never throws. On failure (peer absent, refused, time-out, broken
//   connection) it returns false, leaves the response empty and says which
//   (call_failure). The time-out is in seconds and covers the whole call; 0
//   or less means no limit.
// - `stop` (and the server's destructor) stops accepting, closes the listening
//   socket at once, ends every connection and joins every thread; handlers
//   that are running are waited for. Destroy or stop the server before the
//   services bound to it.
//
// Wire format (all integers big-endian)
//   client hello : "CVRP" | u8 version=2 | 16 bytes client nonce Nc
//   server hello : "CVRP" | u8 version=2 | 16 bytes server nonce Ns
//                  | 32 bytes HMAC-SHA256(key, "corvanta-rpc server" | Nc | Ns)
//   request head : u16 name length (1..255) | u32 body length | 32 bytes head tag | name
//                  head tag = HMAC-SHA256(key, "corvanta-rpc head" | Nc | Ns
//                        | u64 sequence | u16 name length | u32 body length | name)
//   request body : body | 32 bytes body tag
//                  body tag = HMAC-SHA256(key, "corvanta-rpc body" | Nc | Ns
//                        | u64 sequence | body)
//                  the sequence counts the requests of a connection from 0
//   response     : u32 length of what follows | u8 status | answer text
//                  status 0 = answer, 1 = refused (the connection is closed),
//                  2 = answer, after which the connection is closed
// A client drops a server whose hello proof is wrong without sending anything.
// Bodies and answers are limited to kMaxFrameBytes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rpc {

constexpr uint32_t kMaxFrameBytes = 512u * 1024u * 1024u;

// The answer code of a request above the server's size limit.
constexpr int kRequestTooLarge = 413;

// Limits of a server (see the guarantees above).
struct server_limits {
  size_t max_connections = 128;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds unauthenticated_timeout{std::chrono::seconds(5)};
  size_t max_unauthenticated = 4096;
  size_t max_request_bytes = 16u * 1024u * 1024u;
  size_t max_request_bytes_total = 256u * 1024u * 1024u;
  // How long a request body may take to arrive once its head came (and
  // there is room for it), besides the allowance for its size.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(10)};
};
// A body gets a second more for every this many bytes.
constexpr size_t kBodyBytesPerSecond = 4u * 1024u * 1024u;
// A connection owing the rest of a request this long may be closed to make
// room for a waiting caller.
constexpr std::chrono::milliseconds kOwingBeforeDropped{1000};
// Idle connections older than this are closed by the client instead of reused
// (well under the server's default idle time-out).
constexpr std::chrono::seconds kClientIdleReuse{20};

// Why a call brought no answer.
enum class call_failure {
  none,       // an answer came
  absent,     // no usable port, nothing listens, or the peer closed the
              // connection before it answered
  refused,    // the secret cannot be had, the peer does not prove it holds
              // it, or the peer refused the request (or it cannot be sent)
  timed_out,  // the time-out ran out first
  malformed,  // the peer sent something that is no answer frame
};

// The TCP port for a configured port number: `port & 0xFFFF`; 0 when the
// result cannot be used.
uint16_t TcpPort(int port);

// Library set-up for the process. Idempotent; the library keeps working after
// every rpc_init is gone.
class rpc_init {
 public:
  rpc_init();
  ~rpc_init();
  rpc_init(const rpc_init&) = delete;
  rpc_init& operator=(const rpc_init&) = delete;
};

class rpc_request {
 public:
  rpc_request() = default;
  explicit rpc_request(std::string content) : content_(std::move(content)) {}
  explicit rpc_request(const char* content) : content_(content ? content : "") {}
  void setContent(const std::string& content) { content_ = content; }
  const std::string& getContent() const { return content_; }

 private:
  std::string content_;
};

class rpc_response {
 public:
  rpc_response() = default;
  void setContent(const std::string& content) { content_ = content; }
  const std::string& getContent() const { return content_; }

 private:
  std::string content_;
};

using rpc_function = std::function<void(const rpc_request&, rpc_response&)>;

// A set of named functions. Programs derive their servers from it.
class rpc_service {
 public:
  rpc_service() = default;
  virtual ~rpc_service() = default;
  rpc_service(const rpc_service&) = delete;
  rpc_service& operator=(const rpc_service&) = delete;

  // Registers (or replaces) the handler of `name`. False for an empty name or
  // an empty handler.
  bool regFunction(const std::string& name, rpc_function fn);

  // The handler of `name`, or an empty function.
  rpc_function find(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, rpc_function> functions_;
};

class rpc_server {
 public:
  // Never fails; the address and port are checked by `start`.
  rpc_server(const std::string& host, int port);
  ~rpc_server();
  rpc_server(const rpc_server&) = delete;
  rpc_server& operator=(const rpc_server&) = delete;

  // Serves the functions of `service` (kept by reference). `name` is always
  // empty in this system. Throws std::logic_error once the server started.
  void bindService(rpc_service& service, const std::string& name);

  // Sets the limits (before `start`; the defaults suit every program).
  // Throws std::logic_error once the server started.
  void setLimits(const server_limits& limits);

  // Binds, listens and starts accepting; returns once calls are accepted.
  // Throws std::runtime_error when the port cannot be bound (or maps to 0) or
  // the secret cannot be had, and std::logic_error when already started.
  void start();

  // Stops serving and joins every thread. Safe to call more than once.
  void stop();

  bool running() const { return running_.load(); }
  // The TCP port that was bound (0 before `start`).
  uint16_t tcpPort() const { return tcp_port_; }

 private:
  struct Impl;
  std::string host_;
  int port_;
  uint16_t tcp_port_ = 0;
  std::atomic<bool> running_{false};
  std::vector<rpc_service*> services_;
  server_limits limits_;
  std::unique_ptr<Impl> impl_;
};

class rpc_client {
 public:
  // Never fails; the peer need not be running. Connections open lazily.
  rpc_client(const std::string& host, int port);
  ~rpc_client();
  rpc_client(const rpc_client&) = delete;
  rpc_client& operator=(const rpc_client&) = delete;

  // Calls `func` with the request text and fills `resp` with the answer text.
  // True when an answer came; false (and `resp` empty) otherwise, with the
  // reason in `*why` when given (none after an answer). Never throws.
  // `timeout` is in seconds; 0 or less waits without limit.
  bool invoke(const std::string& func, const rpc_request& req, rpc_response& resp, int timeout,
              call_failure* why = nullptr) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rpc
