// rpc-test-server SECTION DEFAULT_PORT
// A server the way the programs start theirs: reads its port from config.ini
// (section SECTION), takes the next port while the one it tries is taken,
// publishes the port it bound and prints "PORT <port>". It serves until its
// standard input closes.
//   "echo"   answers the request text
//   "sleep"  waits the number of milliseconds in the request, answers "slept"
//   "throw"  throws
//   "invoke" answers {"code":0,"data":<request data>} through the envelope
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "RpcEnvelope.h"
#include "ServicePortMgr.h"
#include "rpc/rpc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rpc-test-server SECTION DEFAULT_PORT\n");
    return 2;
  }
  std::string section = argv[1];
  ServicePortMgr::SetOwnSection(section);
  int port = ServicePortMgr::ReadPort(section, std::atoi(argv[2]));

  rpc::rpc_init init;
  std::unique_ptr<rpc::rpc_service> service;
  std::unique_ptr<rpc::rpc_server> server;
  for (int tries = 0;; ++tries, ++port) {
    if (tries == ServicePortMgr::kPortSearchLimit) {
      std::fprintf(stderr, "rpc-test-server: no free port\n");
      return 1;
    }
    service = std::make_unique<rpc::rpc_service>();
    service->regFunction(
        "echo", [](const rpc::rpc_request& req, rpc::rpc_response& resp) { resp.setContent(req.getContent()); });
    service->regFunction("sleep", [](const rpc::rpc_request& req, rpc::rpc_response& resp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(req.getContent().c_str())));
      resp.setContent("slept");
    });
    service->regFunction("throw", [](const rpc::rpc_request&, rpc::rpc_response&) {
      throw std::runtime_error("handler failed on purpose");
    });
    service->regFunction("invoke", [](const rpc::rpc_request& req, rpc::rpc_response& resp) {
      RPC_COMMON_CALL call;
      RPC_COMMON_RETURN ret;
      if (!RPC_COMMON_CALL::Parse(req.getContent(), call)) {
        ret.code = -1;
      } else {
        ret.data = call.m_InputData;
      }
      resp.setContent(ret.ToJsonString());
    });
    server = std::make_unique<rpc::rpc_server>("127.0.0.1", port);
    try {
      server->bindService(*service, "");
      server->start();
      break;
    } catch (const std::exception& e) {
      server.reset();
      service.reset();
    }
  }
  ServicePortMgr::WritePort(port);
  std::printf("PORT %d\n", port);
  std::fflush(stdout);

  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  server->stop();
  return 0;
}
