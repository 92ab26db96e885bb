#pragma once
// JSON text helpers shared by the task database service and its peers, in
// the words of their callers: the compact writer every answer uses (the
// runtime's, jsontext and rpc_envelope), and a lenient reader whose verdict
// the callers do not look at.
#include <json/json.h>

#include <string>

namespace ledger_json {

// Compact text, members sorted by key, no blanks, one line end at the end
// (rpc_envelope::WriteLine).
std::string WriteFast(const Json::Value& value);

// The same without the line end, for rows inside logs and tests
// (jsontext::WriteCompact).
std::string WriteCompact(const Json::Value& value);

// Parses `text`; a text that is not JSON gives the null value.
Json::Value ParseLenient(const std::string& text);

}  // namespace ledger_json
