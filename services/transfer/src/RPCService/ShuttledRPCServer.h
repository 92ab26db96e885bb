#pragma once
// The transfer service's RPC server: "uploadFiles" and "uploadFolders"
// (direct functions that no program calls today; both answer
// {"code","msg"}) and "invoke", whose envelope {"func","data"} names one of
// the interface program's 20 commands. A failed "invoke" answers
// {"code","data","msg"} with a message that says what failed (the two
// commands whose answer is -1 by design excepted); a member of the wrong
// type in init_user_info, init_client_context or set_tf_thread_count is
// refused with -1 before anything is stored.
// Every function runs on an RPC thread; several may run at once.
#include <functional>
#include <map>
#include <string>

#include "RpcEnvelope.h"
#include "rpc/rpc.h"

// The dispatcher of one "invoke" call: name -> handler.
class CorvantaAppRpcHandler {
 public:
  // The handler sets the code and, for a failure, a message.
  using Handler = std::function<void(const RPC_COMMON_CALL&, RPC_COMMON_RETURN&, std::string& msg)>;

  CorvantaAppRpcHandler();
  // Logs the call, then runs its handler; an unknown name answers 10000.
  void _do(const RPC_COMMON_CALL& call, RPC_COMMON_RETURN& ret, std::string& msg);

  static constexpr int kNoHandler = 10000;
  static constexpr int kNoUploadParser = 9113;
  static constexpr int kNoDownloadParser = 9114;

 private:
  std::map<std::string, Handler> m_handlers;
};

class ShuttledRPCServer : public rpc::rpc_service {
 public:
  explicit ShuttledRPCServer(int port);
  ~ShuttledRPCServer() override;

  // Registers the three functions and starts serving; throws when the port
  // cannot be bound.
  void start();
  void stop();

  // The answer text of one "invoke" request text.
  static std::string _invoke(const std::string& request);
  static std::string _uploadFiles(const std::string& request);
  static std::string _uploadFolders(const std::string& request);

 private:
  rpc::rpc_server m_server;
};
