#include "OnceCall.h"

#include "LedgerJson.h"

namespace ledger_once {

std::string Wrap(const std::string& func, const std::string& id, const std::string& request) {
  Json::Value head(Json::objectValue);
  head["func"] = func;
  head["id"] = id;
  std::string body = ledger_json::WriteCompact(head);
  body.reserve(body.size() + 1 + request.size());
  body += '\n';
  body += request;
  return body;
}

bool Unwrap(const std::string& body, std::string& func, std::string& id, std::string& request) {
  const size_t end = body.find('\n');
  if (end == std::string::npos) return false;
  const Json::Value head = ledger_json::ParseLenient(body.substr(0, end));
  if (!head.isObject() || !head["func"].isString() || !head["id"].isString()) return false;
  func = head["func"].asString();
  id = head["id"].asString();
  if (func.empty() || id.empty()) return false;
  request.assign(body, end + 1, std::string::npos);
  return true;
}

}  // namespace ledger_once
