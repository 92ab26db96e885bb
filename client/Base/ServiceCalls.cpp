/*
 * Maps each service to its process-wide RPC caller and forwards blocking, by-name and queued
 * requests to it. The methods of CServiceCalls keep no state of their own, so one shared object
 * serves the whole program.
 */
#include "ServiceCalls.h"

RPC_Caller& ServiceCallerOf(ClientService service) {
  switch (service) {
    case ClientService::Transfer:
      return GetTransferCaller();
    case ClientService::Editor:
      return GetEditorCaller();
    case ClientService::Database:
      return GetDatabaseCaller();
    case ClientService::Message:
      return GetMessageCaller();
    case ClientService::Daemon:
      // Leaves the switch for the return below, which also gives a value outside the enum the
      // daemon's caller.
      break;
  }
  return GetDaemonCaller();
}

RpcResult CServiceCalls::Invoke(ClientService service, const std::string& request, int timeout) {
  return ServiceCallerOf(service).remote_invoke(request, timeout);
}

RpcResult CServiceCalls::InvokeByName(ClientService service, const std::string& func, const std::string& request) {
  return ServiceCallerOf(service).remote_invoke_by_name(func, request);
}

void CServiceCalls::Queue(ClientService service, const std::string& request,
                          std::function<void(const RpcResult&)> done) {
  ServiceCallerOf(service).async_invoke(request, std::move(done));
}

CServiceCalls& DefaultServiceCalls() {
  static CServiceCalls calls;
  return calls;
}
