#pragma once
// A check of an answer against the members a test expects of it.
#include <json/json.h>

#include <string>

namespace testsupport {

// True when every member of `want` is in `got` with an equal value (objects
// recursively, arrays element by element and of the same length); `where`
// then names the first member that differs.
inline bool Covers(const Json::Value& want, const Json::Value& got, std::string& where) {
  if (want.isObject()) {
    if (!got.isObject()) return where = "not an object", false;
    for (const auto& k : want.getMemberNames()) {
      if (!got.isMember(k)) return where = "missing " + k, false;
      if (!Covers(want[k], got[k], where)) return where = k + "." + where, false;
    }
    return true;
  }
  if (want.isArray()) {
    if (!got.isArray() || got.size() != want.size()) return where = "array size", false;
    for (Json::ArrayIndex i = 0; i < want.size(); ++i)
      if (!Covers(want[i], got[i], where)) return where = "[" + std::to_string(i) + "]" + where, false;
    return true;
  }
  if (want.isIntegral() && got.isIntegral())
    return want.asLargestInt() == got.asLargestInt() || (where = "value", false);
  return want == got || (where = "value", false);
}

}  // namespace testsupport
