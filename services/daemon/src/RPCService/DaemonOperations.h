#pragma once
// The operations of the daemon's "invoke", in the order they are matched.
//
// Pass-through operations answer the file service's own answer text as the
// core library kept it (empty when no answer arrived). Enveloped operations
// fill a data value and return the code that the dispatcher writes as
// {"code","data"}. Each runs the core library synchronously on the calling
// thread with objects of its own; `token` is the session token taken when
// the call began. Arguments are read with json_args, whose ArgumentError
// leaves the operation before anything is sent.
#include <string>
#include <vector>

#include <json/value.h>

namespace daemon_ops {

using PassThrough = std::string (*)(const Json::Value& data, const std::string& token);
using Enveloped = int (*)(const Json::Value& data, const std::string& token, Json::Value& out);

struct PassThroughOp {
  const char* name;
  PassThrough run;
};

struct EnvelopedOp {
  const char* name;
  Enveloped run;
  // Writes the process's session and identity singletons (the two init_*
  // operations): it runs alone, never beside an operation that reads them.
  bool writesSession;
};

const std::vector<PassThroughOp>& PassThroughOps();
const std::vector<EnvelopedOp>& EnvelopedOps();

}  // namespace daemon_ops
