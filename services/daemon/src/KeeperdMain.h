#pragma once
// Entry of the Keeperd program, the operations daemon.
//
// Start-up (main thread): run log line, crash handler, the RPC server
// ("test_invoke" and "invoke", RpcService.h) on 127.0.0.1 from the published
// port upwards, the port it bound written back into config.ini, then
// "serviceInitialized" to the interface program and the core library's
// request log switched on. The main thread then waits on standard input;
// when the read returns (a number, other text, or the end of the input) the
// server stops (running calls end first) and the program ends with 0. The
// supervisor keeps a pipe on that input open. When no port can be bound the
// program ends with 1.

// Entry of the Keeperd program; returns its exit code.
int KeeperdMain(int argc, char** argv);
