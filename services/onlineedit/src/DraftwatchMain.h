#pragma once
// Entry of the Draftwatch program and its start-up.
//
// Start-up (main thread): crash handler, log, the edit folder, the watch
// service on it, the client of the interface program, the RPC server from
// the published port upwards, the port written back, "serviceInitialized";
// then the main thread waits on standard input. When the input yields a
// read (a number, other text, or its end) the server stops, running tasks
// and the watch are joined and the program ends with 0. The supervisor keeps
// a pipe on that input open.
//
// After the first "init_user_info" (the session's token is known) the edit
// sessions kept in the task database are registered again and their working
// copies checked, so a save made while the service was down is uploaded.

// Registers the working copies of the task database's edit rows again and
// asks the watch service to check each.
void RecoverEditSessions();

int DraftwatchMain(int argc, char** argv);
