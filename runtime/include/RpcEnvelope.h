#pragma once
// The envelope of inter-process calls: the request that "invoke" takes and
// the answer every server writes.
//
//   request text : {"data":<arguments>,"func":"<operation>"}\n
//   answer text  : {"code":<int>,"data":<result>}\n
//   failure      : {"code":-1,"msg":"<text>"}   (written by the servers)
//
// Texts are written compactly with keys in sorted order and a final line
// feed, and read strictly: no comments, nothing after the root, and the root
// must be an object or an array. Nothing here throws: writing gives an empty text, reading false.
#include <json/value.h>
#include <cstdint>
#include <string>

struct RPC_COMMON_CALL {
  std::string func;         // the operation's name
  Json::Value m_InputData;  // its arguments; null when absent

  std::string ToJsonString() const;
  // The request text of `func` with the arguments `data`, as ToJsonString
  // writes it, without copying the arguments into a call first.
  static std::string Text(const std::string& func, const Json::Value& data);
  // True when `text` parses and "func" is a string (or missing: empty name).
  static bool Parse(const std::string& text, RPC_COMMON_CALL& out);
};

struct RPC_COMMON_RETURN {
  Json::Value data;  // the result; null when there is none
  int32_t code = 0;  // 0 for success
  std::string func;  // for the caller's own use; never written

  std::string ToJsonString() const;
  // True when `text` parses and "code" is missing (code 0) or a number that
  // fits (a real is truncated); a string, array or object "code" fails.
  static bool Parse(const std::string& text, RPC_COMMON_RETURN& out);
};

namespace rpc_envelope {
// The text of `v` as the envelope writes it: jsontext::WriteCompact and one
// line feed; empty when it cannot be written.
std::string WriteLine(const Json::Value& v);
// Strict reading as described above.
bool ReadStrict(const std::string& text, Json::Value& root);
}  // namespace rpc_envelope
