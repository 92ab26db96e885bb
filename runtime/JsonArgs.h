#pragma once
// How every service reads the arguments of a request's "data": one rule per
// kind of value, the same in every program.
//
//   ids        unsigned 64-bit; absent or null 0, a boolean 0 or 1, a real in
//              range truncated; a negative number, a text, an array or an
//              object fails.
//   ints       signed 32-bit (notice ids and cursors, the crypto type);
//              absent or null 0, a boolean 0 or 1, a real in range
//              truncated; out of range, a text, an array or an object fails.
//   flags      absent or null false; a number is true when non-zero, a text,
//              an array or an object when not empty.
//   texts      UTF-8; absent or null empty, a boolean "true" or "false"; a
//              number, an array or an object fails.
//   integers   signed 64-bit, for keys that must be given: only a number
//              with a whole value in range; anything else fails, absent and
//              null too.
//   copies     values that go into a request body as given (any type); an
//              absent key is null.
//
// A failure throws ArgumentError naming the key. "data" itself may be null
// (every key then takes its default) or an object; anything else fails as
// soon as a key is read from it.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

namespace json_args {

class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member `key` of `data`; null when `data` is null or lacks it.
const Json::Value& Member(const Json::Value& data, const char* key);

uint64_t ToId(const Json::Value& v, const char* key);
int32_t ToInt(const Json::Value& v, const char* key);
int64_t ToInteger(const Json::Value& v, const char* key);
bool ToFlag(const Json::Value& v);
std::string ToText(const Json::Value& v, const char* key);

// The members of `data` read as above.
inline uint64_t Id(const Json::Value& data, const char* key) { return ToId(Member(data, key), key); }
inline int32_t Int(const Json::Value& data, const char* key) { return ToInt(Member(data, key), key); }
inline int64_t Integer(const Json::Value& data, const char* key) { return ToInteger(Member(data, key), key); }
inline bool Flag(const Json::Value& data, const char* key) { return ToFlag(Member(data, key)); }
inline std::string Text(const Json::Value& data, const char* key) { return ToText(Member(data, key), key); }
inline Json::Value Copy(const Json::Value& data, const char* key) { return Member(data, key); }

// The ids of the array `key`, in array order; an absent value or one that is
// not an array gives none, an element that is no id fails.
std::vector<uint64_t> IdList(const Json::Value& data, const char* key);

}  // namespace json_args
