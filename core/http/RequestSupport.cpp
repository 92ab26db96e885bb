#include "http/RequestSupport.h"

#include <strings.h>

#include <chrono>
#include <limits>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "context/GLobalData.h"
#include "http/ServerApi.h"
#include "win32/JsonText.h"

namespace request_support {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const Json::Value& Member(const Json::Value& obj, const char* key) {
  static const Json::Value kNull;
  if (!obj.isObject()) return kNull;
  const Json::Value* v = obj.find(key, key + std::char_traits<char>::length(key));
  return v ? *v : kNull;
}

std::string Str(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  if (v.isDouble()) return v.asString();
  return std::string();
}

int64_t Int64(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isInt64()) return v.asInt64();
  if (v.isDouble()) {
    double d = v.asDouble();
    if (d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
  }
  return 0;
}

int32_t Int(const Json::Value& obj, const char* key) {
  int64_t v = Int64(obj, key);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(v);
}

uint64_t UInt64(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isUInt64()) return v.asUInt64();
  if (v.isDouble()) {
    double d = v.asDouble();
    if (d >= 0 && d <= 1.8e19) return static_cast<uint64_t>(d);
  }
  return 0;
}

bool Bool(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  if (v.isBool()) return v.asBool();
  if (v.isNumeric()) return v.asDouble() != 0.0;
  return false;
}

bool Parse(const std::string& text, Json::Value& out) { return jsontext::ParseStrict(text, out); }

std::string NormaliseHost(const std::string& host, bool& useHttps) {
  if (host.empty()) return host;
  if (strncasecmp(host.c_str(), "https://", 8) == 0) {
    useHttps = true;
    return host.substr(6);
  }
  if (strncasecmp(host.c_str(), "http://", 7) == 0) {
    useHttps = false;
    return host.substr(5);
  }
  if (host.compare(0, 2, "//") == 0) return host;
  return "//" + host;
}

std::string ApiUrl(const std::string& host, const char* path, bool useHttps) {
  std::string h = NormaliseHost(host, useHttps);
  if (h.empty()) return std::string();
  char buffer[260];
  server_api::make_url(buffer, sizeof buffer, h.c_str(), path, useHttps);
  return buffer;
}

std::string ApiUrl(const char* path) {
  const GLobalData& g = GLobalData::GetInstance();
  return ApiUrl(g.GetApiHost(), path, g.IsUseHttps());
}

void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

std::string FormField(const char* name, const std::string& value) {
  std::string out = std::string(name) + "=";
  char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
  if (escaped) {
    out += escaped;
    curl_free(escaped);
  }
  return out;
}

}  // namespace request_support
