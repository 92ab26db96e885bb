/*
 * Picks the RPC caller that belongs to a service and forwards the request to it, handing the
 * answer back unchanged. Envelope requests and calls by name share this one mapping.
 */
#include "FileViewServices.h"

#include "RPC_Caller.h"

namespace {

RPC_Caller& CallerOf(FileViewService service) {
  switch (service) {
    case FileViewService::Transfer:
      return GetTransferCaller();
    case FileViewService::Editor:
      return GetEditorCaller();
    case FileViewService::Database:
      return GetDatabaseCaller();
    // Leaves the switch for the return below, which also gives a value outside the enumeration a
    // valid caller.
    case FileViewService::Daemon:
      break;
  }
  return GetDaemonCaller();
}

}  // namespace

RpcResult CFileViewChannel::Invoke(FileViewService service, const std::string& request, int timeout) {
  return CallerOf(service).remote_invoke(request, timeout);
}

RpcResult CFileViewChannel::InvokeByName(FileViewService service, const std::string& func, const std::string& request) {
  return CallerOf(service).remote_invoke_by_name(func, request);
}

CFileViewChannel& DefaultFileViewChannel() {
  static CFileViewChannel channel;
  return channel;
}
