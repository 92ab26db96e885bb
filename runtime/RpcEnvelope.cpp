#include "RpcEnvelope.h"

#include <json/json.h>

#include "win32/JsonText.h"

namespace rpc_envelope {

std::string WriteLine(const Json::Value& v) {
  std::string text = jsontext::WriteCompact(v);
  if (!text.empty()) text += '\n';
  return text;
}

bool ReadStrict(const std::string& text, Json::Value& root) { return jsontext::ParseStrict(text, root); }

}  // namespace rpc_envelope

std::string RPC_COMMON_CALL::ToJsonString() const { return Text(func, m_InputData); }

std::string RPC_COMMON_CALL::Text(const std::string& func, const Json::Value& data) {
  // The two members around the arguments' own text, in the sorted order the
  // writer gives a root: a push of many rows is written once, not first
  // copied into a root (and freed again) for it.
  try {
    const std::string args = jsontext::WriteCompact(data);
    const std::string name = jsontext::WriteCompact(Json::Value(func));
    if (args.empty() || name.empty()) return {};
    std::string text;
    text.reserve(args.size() + name.size() + 20);
    text += "{\"data\":";
    text += args;
    text += ",\"func\":";
    text += name;
    text += "}\n";
    return text;
  } catch (...) {
    return {};
  }
}

namespace {

// The envelope's object, read strictly, handed to `take`; false when the text
// is no JSON object or `take` refuses its members.
template <typename Take>
bool ReadEnvelope(const std::string& text, Take take) {
  try {
    Json::Value root;
    return rpc_envelope::ReadStrict(text, root) && root.isObject() && take(root);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool RPC_COMMON_CALL::Parse(const std::string& text, RPC_COMMON_CALL& out) {
  return ReadEnvelope(text, [&out](const Json::Value& root) {
    const Json::Value& f = root["func"];
    if (!f.isNull() && !f.isString()) return false;
    out.func = f.isNull() ? std::string() : f.asString();
    out.m_InputData = root["data"];
    return true;
  });
}

std::string RPC_COMMON_RETURN::ToJsonString() const {
  try {
    Json::Value root(Json::objectValue);
    root["code"] = code;
    root["data"] = data;
    return rpc_envelope::WriteLine(root);
  } catch (...) {
    return {};
  }
}

bool RPC_COMMON_RETURN::Parse(const std::string& text, RPC_COMMON_RETURN& out) {
  return ReadEnvelope(text, [&out](const Json::Value& root) {
    const Json::Value& c = root["code"];
    if (c.isString() || c.isArray() || c.isObject()) return false;
    out.code = c.isNull() ? 0 : c.asInt();
    out.data = root["data"];
    return true;
  });
}
