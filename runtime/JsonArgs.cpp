#include "JsonArgs.h"

#include <limits>

namespace json_args {

namespace {

[[noreturn]] void Fail(const char* key, const char* what) {
  throw ArgumentError(std::string("\"") + (key ? key : "") + "\" " + what);
}

}  // namespace

const Json::Value& Member(const Json::Value& data, const char* key) {
  static const Json::Value kNull;
  if (data.isNull()) return kNull;
  if (!data.isObject()) throw ArgumentError("\"data\" is not an object");
  const Json::Value* found = data.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : kNull;
}

uint64_t ToId(const Json::Value& v, const char* key) {
  switch (v.type()) {
    case Json::nullValue:
      return 0;
    case Json::booleanValue:
      return v.asBool() ? 1 : 0;
    case Json::uintValue:
      return v.asUInt64();
    case Json::intValue:
      if (v.asInt64() < 0) Fail(key, "is a negative number, not an id");
      return static_cast<uint64_t>(v.asInt64());
    case Json::realValue: {
      double d = v.asDouble();
      // 2^64 itself is the first value past the range.
      if (!(d >= 0.0) || d >= 18446744073709551616.0) Fail(key, "is out of the range of an id");
      return static_cast<uint64_t>(d);
    }
    default:
      Fail(key, "is not an id");
  }
}

int32_t ToInt(const Json::Value& v, const char* key) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  switch (v.type()) {
    case Json::nullValue:
      return 0;
    case Json::booleanValue:
      return v.asBool() ? 1 : 0;
    case Json::intValue:
      if (v.asInt64() < kMin || v.asInt64() > kMax) Fail(key, "is out of the range of a 32-bit number");
      return static_cast<int32_t>(v.asInt64());
    case Json::uintValue:
      if (v.asUInt64() > static_cast<uint64_t>(kMax)) Fail(key, "is out of the range of a 32-bit number");
      return static_cast<int32_t>(v.asUInt64());
    case Json::realValue: {
      double d = v.asDouble();
      if (!(d > static_cast<double>(kMin) - 1.0 && d < static_cast<double>(kMax) + 1.0))
        Fail(key, "is out of the range of a 32-bit number");
      return static_cast<int32_t>(d);
    }
    default:
      Fail(key, "is not a number");
  }
}

int64_t ToInteger(const Json::Value& v, const char* key) {
  // A number with a whole value in range (5 or 5.0); never a boolean.
  if (!v.isInt64()) Fail(key, "is not an integer");
  return v.asInt64();
}

bool ToFlag(const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue:
      return false;
    case Json::booleanValue:
      return v.asBool();
    case Json::intValue:
      return v.asInt64() != 0;
    case Json::uintValue:
      return v.asUInt64() != 0;
    case Json::realValue:
      return v.asDouble() != 0.0;
    case Json::stringValue:
      return !v.asString().empty();
    default:  // array or object
      return v.size() != 0;
  }
}

std::string ToText(const Json::Value& v, const char* key) {
  switch (v.type()) {
    case Json::nullValue:
      return std::string();
    case Json::booleanValue:
      return v.asBool() ? "true" : "false";
    case Json::stringValue:
      return v.asString();
    default:
      Fail(key, "is not a text");
  }
}

std::vector<uint64_t> IdList(const Json::Value& data, const char* key) {
  const Json::Value& list = Member(data, key);
  std::vector<uint64_t> ids;
  if (!list.isArray()) return ids;
  ids.reserve(list.size());
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) ids.push_back(ToId(list[i], key));
  return ids;
}

}  // namespace json_args
