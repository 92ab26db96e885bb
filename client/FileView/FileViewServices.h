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

#include "RPC_Caller.h"
#include "kernel/Message.h"

enum class FileViewService { Daemon, Transfer, Editor, Database };

class CFileViewChannel {
 public:
  virtual ~CFileViewChannel() = default;
  // What became of one envelope request (RPC_Caller's kinds: kAbsent when
  // the service is not connected). An answer with the code 2001 starts the
  // session's relogin request (RPC_Caller).
  virtual RpcResult Invoke(FileViewService service, const std::string& request, int timeout);
  // The same for the function `func` of the service.
  virtual RpcResult InvokeByName(FileViewService service, const std::string& func, const std::string& request);
};

// The process's channel (the RPC callers of RPC_Caller.h).
CFileViewChannel& DefaultFileViewChannel();

// Time-outs of the requests, in seconds, as the callers pass them.
constexpr int kFileViewCallTimeout = 60;
constexpr int kFileViewBatchTimeout = 1200000;
