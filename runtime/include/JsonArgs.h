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
//   required ids  unsigned 64-bit, for keys that must be given: only a
//              number with a whole value from 0 to 2^64-1; anything else
//              fails, absent and null too.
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
uint64_t ToRequiredId(const Json::Value& v, const char* key);
inline uint64_t RequiredId(const Json::Value& data, const char* key) { return ToRequiredId(Member(data, key), key); }

// The ids of the array `key`, in array order; an absent value or one that is
// not an array gives none, an element that is no id fails.
std::vector<uint64_t> IdList(const Json::Value& data, const char* key);

// How a program reads a file service's answer, a stored row or another
// program's record: a value of the wrong type is the sender's fault and must
// not end the reading, so it reads as the fallback and nothing throws.
//
//   Member   the member `key` of `obj`; null when `obj` is no object (null,
//            a number, an array...) or has no such member.
//   Text     a text as it is, a boolean "true" or "false", a whole number in
//            decimal, a real as the JSON writer writes it; anything else
//            the fallback.
//   Int, Int64, UInt64
//            a number whose value fits (a real truncated toward zero), a
//            boolean 0 or 1; out of range, a text, an array or an object
//            the fallback.
//   UInt64OrText
//            as UInt64, and also a text of decimal digits (nothing else)
//            within range, for the answers that send numbers as text.
//   Number   any number as a double; anything else the fallback.
//   Flag     a boolean, or a number that is not zero; anything else false.
namespace lenient {

const Json::Value& Member(const Json::Value& obj, const char* key);
std::string Text(const Json::Value& obj, const char* key, const std::string& fallback = std::string());
int32_t Int(const Json::Value& obj, const char* key, int32_t fallback = 0);
int64_t Int64(const Json::Value& obj, const char* key, int64_t fallback = 0);
uint64_t UInt64(const Json::Value& obj, const char* key, uint64_t fallback = 0);
uint64_t UInt64OrText(const Json::Value& obj, const char* key, uint64_t fallback = 0);
double Number(const Json::Value& obj, const char* key, double fallback = 0.0);
bool Flag(const Json::Value& obj, const char* key);

}  // namespace lenient

}  // namespace json_args
