/*
 * Turns JSON request values into C++ types under two policies. The outer functions are strict:
 * Member finds the value, a converter checks its type and range, and a misfit throws ArgumentError
 * with the key's name. Those in `lenient` do not reject a misfit but return the caller's fallback,
 * or false for a flag. Both look members up without adding them to the object.
 */
#include "JsonArgs.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace json_args {

namespace {

// Not returning is what lets the converters end a switch in Fail without a return value.
[[noreturn]] void Fail(const char* key, const char* what) {
  throw ArgumentError(std::string("\"") + (key ? key : "") + "\" " + what);
}

}  // namespace

const Json::Value& Member(const Json::Value& data, const char* key) {
  // Static, so the returned reference stays valid when the key is absent. A found member is a
  // reference into `data` and lives no longer than it does.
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
      // Checked before the cast, which would turn -1 into 18446744073709551615.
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
      // The bounds are one past each end and excluded, because the fraction is cut off afterwards:
      // 2147483647.9 passes and gives 2147483647, 2147483648.0 fails. NaN fails both comparisons.
      // The check must precede the cast, which is undefined out of range.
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

// Stricter than ToId: 5.5 fails instead of becoming 5, and null fails instead of becoming 0, so a
// returned 0 was really sent.
uint64_t ToRequiredId(const Json::Value& v, const char* key) {
  // A number with a whole value in range (5 or 5.0); never a boolean.
  if (!v.isUInt64()) Fail(key, "is missing or not an id");
  return v.asUInt64();
}

// Text counts by being non-empty, so "false" and "0" are both true.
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

// One bad element fails the whole list. A null element passes through ToId as 0, and repeats are
// kept.
std::vector<uint64_t> IdList(const Json::Value& data, const char* key) {
  const Json::Value& list = Member(data, key);
  std::vector<uint64_t> ids;
  if (!list.isArray()) return ids;
  ids.reserve(list.size());
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) ids.push_back(ToId(list[i], key));
  return ids;
}

namespace lenient {

const Json::Value& Member(const Json::Value& obj, const char* key) {
  static const Json::Value kNull;
  if (!obj.isObject()) return kNull;
  const Json::Value* found = obj.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : kNull;
}

std::string Text(const Json::Value& obj, const char* key, const std::string& fallback) {
  const Json::Value& v = Member(obj, key);
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  if (v.isDouble()) return v.asString();
  return fallback;
}

namespace {

// `v` as a 64-bit whole number of type T: a boolean as 0 or 1, an integer that
// fits, a real in range cut toward zero; anything else is `fallback`.
template <typename T>
T WholeNumber(const Json::Value& v, T fallback) {
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if constexpr (std::is_signed_v<T>) {
    if (v.isInt64()) return v.asInt64();
  } else {
    if (v.isUInt64()) return v.asUInt64();
  }
  if (v.type() == Json::realValue) {
    // The lowest value is the first in range (-2^63 or 0), 2^63 or 2^64 the
    // first past it: both are exact doubles.
    const double lowest = static_cast<double>(std::numeric_limits<T>::min());
    // `digits` leaves out the sign bit: 63 for int64_t, 64 for uint64_t. The type's maximum would
    // not do as the bound, since it rounds up to this same power of two as a double.
    const double past = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double d = v.asDouble();
    if (d >= lowest && d < past) return static_cast<T>(d);
  }
  return fallback;
}

}  // namespace

int64_t Int64(const Json::Value& obj, const char* key, int64_t fallback) {
  return WholeNumber<int64_t>(Member(obj, key), fallback);
}

int32_t Int(const Json::Value& obj, const char* key, int32_t fallback) {
  const Json::Value& v = Member(obj, key);
  if (!v.isBool() && !v.isNumeric()) return fallback;
  // The 64-bit minimum serves as the inner fallback: it lies outside the 32-bit range, so the next
  // test turns an unreadable number into the caller's fallback. 3000000000 ends there as well.
  const int64_t n = Int64(obj, key, std::numeric_limits<int64_t>::min());
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return fallback;
  return static_cast<int32_t>(n);
}

uint64_t UInt64(const Json::Value& obj, const char* key, uint64_t fallback) {
  return WholeNumber<uint64_t>(Member(obj, key), fallback);
}

uint64_t UInt64OrText(const Json::Value& obj, const char* key, uint64_t fallback) {
  const Json::Value& v = Member(obj, key);
  if (!v.isString()) return UInt64(obj, key, fallback);
  const std::string s = v.asString();
  uint64_t n = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be digits: "12a" stops early and leaves `ptr` short of the end, while a
  // sign, a leading space or an overflow sets `ec`.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return fallback;
  return n;
}

// A boolean is not numeric here and gives the fallback, whereas Int64 reads it as 0 or 1.
double Number(const Json::Value& obj, const char* key, double fallback) {
  const Json::Value& v = Member(obj, key);
  return v.isNumeric() ? v.asDouble() : fallback;
}

// Text is false whatever it says, unlike in ToFlag.
bool Flag(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  if (v.isBool()) return v.asBool();
  if (v.isNumeric()) return v.asDouble() != 0.0;
  return false;
}

}  // namespace lenient

}  // namespace json_args
