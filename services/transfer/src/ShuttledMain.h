#pragma once
// Entry of the Shuttled program.
//
// Start-up (main thread): crash handler, run log, the core library's request
// logging off, then the application object: its two RPC clients, the RPC
// server from the published port upwards (the port it bound is written back
// to config.ini) and "serviceInitialized" to the interface program. The main
// thread then waits on standard input; when the input yields a read (a
// number, other text, or its end) the server and the transfer work stop and
// the program ends with 0. The supervisor keeps a pipe on that input open.
int ShuttledMain(int argc, char** argv);
