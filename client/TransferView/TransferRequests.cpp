/*
 * Builds the JSON texts that pause, start or cancel transfers and queues them for the transfer
 * service. TaskRequest and AllRequest take the function name from CommandName and wrap it with the
 * data in Envelope; the sender passes the finished text on together with the callback.
 */
#include "TransferRequests.h"

#include <json/value.h>

#include "RpcEnvelope.h"
#include "ServiceCalls.h"

namespace tfview {

RequestSender TransferServiceSender() {
  return [](const std::string& request, std::function<void(const RpcResult&)> done) {
    DefaultServiceCalls().Queue(ClientService::Transfer, request, std::move(done));
  };
}

// Pausing on page 1 gives "pauseDownloadFiles" for chosen tasks and "pauseAllDownloadFiles" for
// all of them.
std::string CommandName(Command c, int pageType, bool all) {
  if (pageType != 0 && pageType != 1) return std::string();
  std::string verb = c == Command::kPause ? "pause" : c == Command::kStart ? "start" : "cancel";
  if (all) verb += "All";
  const char* kind = pageType == 0 ? "UploadFiles" : "DownloadFiles";
  if (!all) return verb + kind;
  return verb + kind;
}

namespace {

std::string Envelope(const std::string& func, const Json::Value& data) {
  Json::Value v(Json::objectValue);
  v["func"] = func;
  v["data"] = data;
  return rpc_envelope::WriteLine(v);
}

}  // namespace

std::string TaskRequest(Command c, int pageType, const std::vector<uint64_t>& ids) {
  // Created as an array, so an empty id list is sent as [] and not as the null that stands for all
  // tasks.
  Json::Value data(Json::arrayValue);
  for (uint64_t id : ids) {
    Json::Value one(Json::objectValue);
    one["taskid"] = Json::UInt64(id);
    data.append(one);
  }
  return Envelope(CommandName(c, pageType, false), data);
}

std::string AllRequest(Command c, int pageType) { return Envelope(CommandName(c, pageType, true), Json::Value()); }

}  // namespace tfview
