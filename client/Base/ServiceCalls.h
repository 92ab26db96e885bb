#pragma once
// The interface program's one way to call its services. Every window, form
// and task of the program that asks a service for something goes through
// a CServiceCalls: a blocking envelope request, a call of a function by its
// name, or an envelope request queued on the service's caller. Each answers
// the RpcResult of the call, so that a window that needs to can tell a
// service that is not there (kAbsent) from one that did not answer in time
// (kTimedOut), where it would otherwise only see a failed call.
//
// The program's calls go through the process-wide RPC callers
// (RPC_Caller.h); a test puts its own CServiceCalls in a window's place (one
// that looks at each request and hands it on, or holds it). Any thread may
// call; the blocking calls wait up to their time-out (seconds).
#include <functional>
#include <string>

#include "RPC_Caller.h"

// The services the program calls.
enum class ClientService {
  Daemon,    // Keeperd: item operations, notices, the session's hand-over
  Transfer,  // Shuttled: uploads and downloads
  Editor,    // Draftwatch: online edits and previews
  Database,  // Ledgerd: the task database, called by function name
  Message,   // the message service: personal messages
};

class CServiceCalls {
 public:
  virtual ~CServiceCalls() = default;
  // One envelope request ({"func","data"}) to the service's "invoke". An
  // answer with the code 2001 starts the session's relogin request.
  virtual RpcResult Invoke(ClientService service, const std::string& request, int timeout);
  // The service's function `func` with the time-out 60; no relogin check.
  virtual RpcResult InvokeByName(ClientService service, const std::string& func, const std::string& request);
  // Queues Invoke (time-out 60) on the service's caller and returns at once;
  // `done`, when set, gets the result on the caller's queue thread (to
  // reach a window it posts). Without `done` a call that brought no answer
  // is logged with its kind.
  virtual void Queue(ClientService service, const std::string& request, std::function<void(const RpcResult&)> done);
};

// The program's calls (the RPC callers of RPC_Caller.h).
CServiceCalls& DefaultServiceCalls();

// The process-wide caller of a service, for connecting it to the port the
// service bound; calls go through CServiceCalls.
RPC_Caller& ServiceCallerOf(ClientService service);
