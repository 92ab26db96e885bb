#pragma once
// Small helpers of the requests, shared by the session and the information
// fetchers above them: tolerant readers of answer values (a value of the
// wrong JSON type reads as empty or 0 instead of throwing), the clock,
// host normalisation and the URL builder of the JSON API calls.
#include <cstdint>
#include <string>

#include <json/value.h>

#include "http/ErrorNo.h"

namespace request_support {

// Seconds since 1970 (UTC).
int64_t NowSeconds();

// Member `key` of `obj`, or null when `obj` is no object or has no such member.
const Json::Value& Member(const Json::Value& obj, const char* key);

// Text of a member: strings as they are, true/false as "true"/"false",
// numbers in decimal; objects, arrays, null and absent members read as "".
std::string Str(const Json::Value& obj, const char* key);
// Integer members; a string, object, array or a value out of range reads as 0,
// booleans as 0/1, reals truncated.
int32_t Int(const Json::Value& obj, const char* key);
int64_t Int64(const Json::Value& obj, const char* key);
uint64_t UInt64(const Json::Value& obj, const char* key);
// Non-zero numbers and true are true.
bool Bool(const Json::Value& obj, const char* key);

// Strict parse of an answer text (object or array root). False when it fails.
bool Parse(const std::string& text, Json::Value& out);

// The host in the stored protocol-relative form: "//" is put in front of a
// host that has no scheme and no "//"; a host that names its scheme
// ("http://", "https://", any case) loses it, and `useHttps` follows it.
std::string NormaliseHost(const std::string& host, bool& useHttps);

// URL of a JSON API call: the normalised host, then server_api::make_url.
// Empty when the host is empty or the URL does not fit 260 characters.
std::string ApiUrl(const std::string& host, const char* path, bool useHttps);
// The same with the API host and the HTTPS flag of GLobalData.
std::string ApiUrl(const char* path);

// Overwrites the characters of a secret before it is released.
void Wipe(std::string& secret);

// Body of an HTML form: name=value pairs joined by "&", values URL-encoded.
std::string FormField(const char* name, const std::string& value);

}  // namespace request_support
