#pragma once
// The six commands the transfer list sends back to the transfer service
// (pause, start and cancel, of some tasks or of all tasks of a kind), and how
// they reach it. They are queued on the transfer service's caller and never
// waited for; only the answer to a start of all is read.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RPC_Caller.h"

namespace tfview {

// Sends one request text ({"func", "data"}); `done`, when set, gets what
// became of it on the sender's own thread.
using RequestSender = std::function<void(const std::string& request, std::function<void(const RpcResult&)> done)>;

// The program's service calls (ServiceCalls.h), queued for the transfer
// service.
RequestSender TransferServiceSender();

enum class Command { kPause, kStart, kCancel };

// The "func" of a command on tasks of a page type (0 uploads, 1 downloads);
// empty for any other page type.
std::string CommandName(Command c, int pageType, bool all);
// The request text: {"func", "data"}, "data" an array of {"taskid"} in the
// order given, or null for the commands on all tasks.
std::string TaskRequest(Command c, int pageType, const std::vector<uint64_t>& ids);
std::string AllRequest(Command c, int pageType);

}  // namespace tfview
