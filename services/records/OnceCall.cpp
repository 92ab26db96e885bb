#include "OnceCall.h"

#include <string_view>

#include "JsonPullReader.h"
#include "LedgerJson.h"

namespace ledger_once {

namespace {

// Text that the compact writer puts between quotes as it is: printable
// ASCII without a quote or a backslash.
bool WrittenAsIs(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  return true;
}

// The head read without building a JSON value, for a head written the way
// Wrap writes one (members in any order, other members ignored); false when
// it is of another form, which the caller then reads the usual way.
bool ReadPlainHead(std::string_view head, std::string& func, std::string& id) {
  bool has_func = false, has_id = false;
  ledger_json::PullReader reader(head);
  const bool plain = reader.readPlainObject(
      [&](std::string_view name, std::string_view value) {
        if (name == "func") {
          func.assign(value);
          has_func = true;
        } else if (name == "id") {
          id.assign(value);
          has_id = true;
        }
        return true;
      },
      [&](std::string_view name, uint64_t) { return name != "func" && name != "id"; });
  return plain && reader.offset() == head.size() && has_func && has_id;
}

}  // namespace

std::string Wrap(const std::string& func, const std::string& id, const std::string& request) {
  std::string body;
  if (WrittenAsIs(func) && WrittenAsIs(id)) {
    // The same text as the compact writer's (members in name order), without
    // a JSON value made for every call.
    body.reserve(20 + func.size() + id.size() + request.size());
    body += "{\"func\":\"";
    body += func;
    body += "\",\"id\":\"";
    body += id;
    body += "\"}";
  } else {
    Json::Value head(Json::objectValue);
    head["func"] = func;
    head["id"] = id;
    body = ledger_json::WriteCompact(head);
    body.reserve(body.size() + 1 + request.size());
  }
  body += '\n';
  body += request;
  return body;
}

bool Unwrap(const std::string& body, std::string& func, std::string& id, std::string& request) {
  const size_t end = body.find('\n');
  if (end == std::string::npos) return false;
  if (!ReadPlainHead(std::string_view(body).substr(0, end), func, id)) {
    const Json::Value head = ledger_json::ParseLenient(body.substr(0, end));
    if (!head.isObject() || !head["func"].isString() || !head["id"].isString()) return false;
    func = head["func"].asString();
    id = head["id"].asString();
  }
  if (func.empty() || id.empty()) return false;
  request.assign(body, end + 1, std::string::npos);
  return true;
}

}  // namespace ledger_once
