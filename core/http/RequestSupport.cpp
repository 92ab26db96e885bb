/*
 * Turns a typed server address into the full URL of an API call and supplies small tools for
 * request code. ApiUrl sends the address through NormaliseHost, which trims it first, and hands
 * the resulting "//name" form to server_api::make_url.
 */
#include "http/RequestSupport.h"

#include <strings.h>

#include <chrono>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "context/GLobalData.h"
#include "http/ServerApi.h"
#include "win32/JsonText.h"

namespace request_support {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool Parse(const std::string& text, Json::Value& out) { return jsontext::ParseStrict(text, out); }

std::string TrimAddress(const std::string& address) {
  const size_t end = address.find_last_not_of("/ \t\r\n");
  return end == std::string::npos ? std::string() : address.substr(0, end + 1);
}

std::string NormaliseHost(const std::string& typed, bool& useHttps) {
  const std::string host = TrimAddress(typed);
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
  // useHttps is a copy here, so a scheme in the host overrides the flag for this URL only.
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
  // A plain memset just before release may be optimised away, OPENSSL_cleanse is not; it must run
  // before clear() sets the size to 0.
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
