#include "FileViewServices.h"

#include "RPC_Caller.h"

namespace {

RPC_Caller& CallerOf(FileViewService service) {
  switch (service) {
    case FileViewService::Transfer: return GetTransferCaller();
    case FileViewService::Editor: return GetEditorCaller();
    case FileViewService::Database: return GetDatabaseCaller();
    case FileViewService::Daemon: break;
  }
  return GetDaemonCaller();
}

}  // namespace

std::string CFileViewChannel::Invoke(FileViewService service, const std::string& request, int timeout) {
  std::string answer;
  // Not connected: RPC_Caller logs the request and the answer stays empty.
  if (!CallerOf(service).remote_invoke(request, answer, timeout)) return std::string();
  return answer;
}

std::string CFileViewChannel::InvokeByName(FileViewService service, const std::string& func,
                                           const std::string& request) {
  std::string answer;
  if (!CallerOf(service).remote_invoke_by_name(func, request, answer)) return std::string();
  return answer;
}

CFileViewChannel& DefaultFileViewChannel() {
  static CFileViewChannel channel;
  return channel;
}
