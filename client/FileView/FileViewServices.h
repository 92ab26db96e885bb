#pragma once
// How the file browser reaches the service programs: one envelope request
// ({"func","data"}) to the operations daemon, the transfer service or the
// online-edit service, or a call by name to the task database service. The
// default channel goes through the process-wide RPC callers; a test passes
// its own channel (one that looks at each request and hands it on) to the
// control's constructor and to the request functions.
//
// Any thread may call; calls block for up to their time-out (seconds).
#include <string>

#include "kernel/Message.h"

enum class FileViewService { Daemon, Transfer, Editor, Database };

class CFileViewChannel {
 public:
  virtual ~CFileViewChannel() = default;
  // The answer text of one envelope request; empty when no answer came (the
  // service is not connected, the call failed or timed out). An answer with
  // the code 2001 starts the session's relogin request (RPC_Caller).
  virtual std::string Invoke(FileViewService service, const std::string& request, int timeout);
  // The answer text of the function `func` of the service; empty as above.
  virtual std::string InvokeByName(FileViewService service, const std::string& func, const std::string& request);
};

// The process's channel (the RPC callers of RPC_Caller.h).
CFileViewChannel& DefaultFileViewChannel();

// Time-outs of the requests, in seconds, as the callers pass them.
constexpr int kFileViewCallTimeout = 60;
constexpr int kFileViewBatchTimeout = 1200000;
