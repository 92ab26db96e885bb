#pragma once
// The operations of the daemon's "invoke", in the order they are matched.
//
// Pass-through operations give the file service's own answer text as the
// core library kept it (empty when no answer arrived) and the operation's
// result code; the dispatcher passes on only a text that is an envelope
// with a code (PassThroughAnswer). Enveloped operations
// fill a data value and return the code that the dispatcher writes as
// {"code","data"}. Each runs the core library synchronously on the calling
// thread with objects of its own; `token` is the session token taken when
// the call began. Arguments are read with json_args, whose ArgumentError
// leaves the operation before anything is sent.
#include <string>
#include <vector>

#include <json/value.h>

namespace daemon_ops {

using PassThrough = std::string (*)(const Json::Value& data, const std::string& token, int& code);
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

// The daemon's answer for a pass-through operation: the file service's text
// unchanged when it is a JSON object whose "code" is an integer; otherwise
// {"code","data":null,"msg"} with 13 for an answer that cannot be read
// (binary, cut short, empty, nested beyond the reader's limit), or the
// operation's own failure code when no answer arrived at all.
std::string PassThroughAnswer(const std::string& text, int code);
const std::vector<EnvelopedOp>& EnvelopedOps();

}  // namespace daemon_ops
