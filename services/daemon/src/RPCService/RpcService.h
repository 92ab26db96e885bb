#pragma once
// The operations daemon's two RPC functions.
//
// "test_invoke" answers kTestAnswer whatever it is sent.
//
// "invoke" takes the envelope {"func","data"} and runs the named operation
// (DaemonOperations.h) on the calling RPC thread:
//   - a text that does not parse as an envelope answers kParseFailure;
//   - a pass-through operation answers the file service's text unchanged;
//   - an enveloped one answers {"code":<code>,"data":<data>};
//   - an unknown name (names are compared exactly) answers
//     {"code":-1,"data":null,"msg":"API not exist!"};
//   - an argument of a type that cannot be read answers
//     {"code":-1,"msg":"<what was wrong>"} and nothing is sent;
//   - any operation but the two init_* ones, until "init_client_context"
//     and "init_user_info" (with a token and the file service's host) have
//     both been taken, answers {"code":4,"data":null,"msg":"no session
//     yet: ..."} and nothing is sent.
// Every call is logged with its request and answer (the log masks secrets).
//
// Threads: any number of calls at once. The two init_* operations write the
// process's session and identity; each runs alone, while every other
// operation holds the session for reading from its start to its end.
#include <string>

#include "rpc/rpc.h"

class CRpcService {
 public:
  static constexpr const char* kTestAnswer = "call test_invoke successfully!";
  static constexpr const char* kParseFailure = "{\"code\":-1 ,\"msg\":\"fail to parse input Json data !\"}";

  // The answer text of "invoke" for a request text. Never throws.
  static std::string invoke(const std::string& request);

  // The RPC functions as registered.
  static void invoke(const rpc::rpc_request& request, rpc::rpc_response& response);
  static void test_invoke(const rpc::rpc_request& request, rpc::rpc_response& response);

  // Registers "test_invoke" and "invoke" on `service`.
  static void Register(rpc::rpc_service& service);
};
