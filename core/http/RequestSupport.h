#pragma once
// Small helpers of the requests, shared by the session and the information
// fetchers above them: the clock, the answer parser, host normalisation and
// the URL builder of the JSON API calls. Answer values are read with
// json_args::lenient (JsonArgs.h).
#include <cstdint>
#include <string>

#include <json/value.h>

#include "http/ErrorNo.h"

namespace request_support {

// Seconds since 1970 (UTC).
int64_t NowSeconds();

// Strict parse of an answer text (object or array root). False when it fails.
bool Parse(const std::string& text, Json::Value& out);

// A server address without the slashes and spaces that end it ("name:port/ "
// as copied from a browser's address bar): paths are appended to it.
std::string TrimAddress(const std::string& address);

// The host in the stored protocol-relative form: "//" is put in front of a
// host that has no scheme and no "//"; a host that names its scheme
// ("http://", "https://", any case) loses it, and `useHttps` follows it.
// Trailing slashes and spaces are dropped first (TrimAddress).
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
