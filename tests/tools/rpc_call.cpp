// rpc-call PORT FUNC [TEXT|-]
// One call to the RPC server published under PORT (the configured number; the
// RPC layer maps it to TCP). TEXT is the request text, "-" reads it from
// standard input, none sends an empty request. Prints the answer text and
// exits 0 when an answer came, 1 when the call failed, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "rpc/rpc.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: rpc-call PORT FUNC [TEXT|-]\n");
    return 2;
  }
  char* end = nullptr;
  long port = std::strtol(argv[1], &end, 10);
  if (!*argv[1] || *end || port <= 0 || port > 0x7FFFFFFF) {
    std::fprintf(stderr, "rpc-call: bad port \"%s\"\n", argv[1]);
    return 2;
  }
  std::string text;
  if (argc == 4) {
    if (std::string(argv[3]) == "-")
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    else
      text = argv[3];
  }
  rpc::rpc_init init;
  rpc::rpc_client client("127.0.0.1", static_cast<int>(port));
  rpc::rpc_request req(text);
  rpc::rpc_response resp;
  if (!client.invoke(argv[2], req, resp, 60)) {
    std::fprintf(stderr, "rpc-call: no answer from port %ld\n", port);
    return 1;
  }
  std::fwrite(resp.getContent().data(), 1, resp.getContent().size(), stdout);
  return 0;
}
