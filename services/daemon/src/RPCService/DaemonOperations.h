#pragma once
// The operations of the daemon's "invoke", in the order they are matched.
//
// Pass-through operations give the file service's own answer text as the
// core library kept it (empty when no answer arrived) and the operation's
// result code; the dispatcher passes on only a text that is an envelope
// with a code and has the operation's shape (PassThroughAnswer). Enveloped
// operations hand over the file service's parsed answer and the data they
// build, and return the code that the dispatcher writes as {"code","data"}
// (RunEnveloped). Each runs the core library synchronously on the calling
// thread with objects of its own; `token` is the session token taken when
// the call began. Arguments are read with json_args, whose ArgumentError
// leaves the operation before anything is sent.
//
// A failure 3 whose HTTP status is known (a refusal of the file service or
// of a gateway in front of it, a gateway's "not now") answers that status as
// "http_status" beside the code, as a transfer's end carries it. A failure
// 13 on a page where the service's answer was due that came over a
// connection verified for the server (its own page or its gateway's: a
// maintenance page, never a captive portal's) answers "server_page": true
// beside the code.
//
// Every answer of the file service is read in these two places against the
// shape of its operation (AnswerShapes.h): one that does not have it reaches
// the caller as {"code":13,"data":null,"msg":"the answer of the file service
// is malformed: <where>"}, never with code 0. A listing may hold no more
// items than its request asks for (answer_bounds::kLargestPage when it
// names no count): an answer longer than those items take is refused as it
// arrives, and one that lists more of them is refused whole, both with 13.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <json/value.h>

#include "RPCService/AnswerShapes.h"

namespace daemon_ops {

// What an enveloped operation hands the dispatcher.
struct Reply {
  Json::Value data;    // the answer's "data", when the operation builds it
  Json::Value served;  // the file service's answer as parsed; null when none came or it was no JSON
  // The most items the served listing may hold (answer_shape::Fault).
  uint64_t maxItems = std::numeric_limits<uint64_t>::max();
};

// Where an enveloped answer's "data" comes from.
enum class DataFrom {
  Built,                // Reply::data
  ServedData,           // the served answer's "data", whatever the code
  ServedDataOnSuccess,  // the same when the code is 0; null otherwise
  ServedWhole,          // the whole served answer
};

using PassThrough = std::string (*)(const Json::Value& data, const std::string& token, int& code);
using Enveloped = int (*)(const Json::Value& data, const std::string& token, Reply& out);

struct PassThroughOp {
  const char* name;
  PassThrough run;
  answer_shape::Shape shape;
};

struct EnvelopedOp {
  const char* name;
  Enveloped run;
  // Writes the process's session and identity singletons (the two init_*
  // operations): it runs alone, never beside an operation that reads them.
  bool writesSession;
  answer_shape::Shape shape;
  DataFrom data;
};

const std::vector<PassThroughOp>& PassThroughOps();
const std::vector<EnvelopedOp>& EnvelopedOps();

// The daemon's answer for a pass-through operation: the file service's text
// unchanged when it is a JSON object whose "code" is an integer, either not
// 0 (a refusal) or 0 with the operation's shape and result 0. Otherwise
// {"code","data":null,"msg"}: with "http_status" for a failure 3 whose HTTP
// status is known (`httpStatus`, HttpOutcome::StatusBehind), whatever page
// came with it; 13 for an answer that cannot be read (binary,
// cut short, empty, nested beyond the reader's limit) or lacks the shape;
// the operation's own failure code when no answer arrived at all, or when
// the operation failed after a first answer of code 0 (a batch job). A
// failure 13 on a page of the server's own (`serverPage`: one that came
// over a connection verified for the server, a maintenance page) is 13 with
// "server_page": true. A listing (the sub-file batches) holds at most
// answer_bounds::kLargestPage items.
std::string PassThroughAnswer(answer_shape::Shape shape, const std::string& text, int code, int httpStatus = 0,
                              bool serverPage = false);

// Runs an operation and gives its answer text.
std::string RunPassThrough(const PassThroughOp& op, const Json::Value& data, const std::string& token);
std::string RunEnveloped(const EnvelopedOp& op, const Json::Value& data, const std::string& token);

}  // namespace daemon_ops
