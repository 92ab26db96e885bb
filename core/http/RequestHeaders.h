#pragma once
// Request header lists of the file service's API: lines "Name:value" joined by
// single line feeds, no line feed after the last line. A line whose value is
// empty ends with the colon; libcurl then sends no such header (so "Expect:"
// removes the "Expect: 100-continue" it would add to a POST).
#include <string>

namespace HttpHlp {

struct TraitsHttpHeaders {
  static constexpr char kLineSeparator = '\n';
  static constexpr char kNameValueSeparator = ':';
};

template <class Traits>
class KeyValueParams {
 public:
  KeyValueParams() = default;
  explicit KeyValueParams(std::string text) : m_text(std::move(text)) {}

  // Appends one line to `list`: a separator when the list is not empty, the
  // name, the name-value separator and the value when it is given.
  static void Add(std::string& list, const char* value, const char* name) {
    if (!list.empty()) list += Traits::kLineSeparator;
    list += name ? name : "";
    list += Traits::kNameValueSeparator;
    if (value != nullptr && *value != '\0') list += value;
  }
  void Add(const char* value, const char* name) { Add(m_text, value, name); }

  const std::string& str() const { return m_text; }
  const char* c_str() const { return m_text.c_str(); }
  bool empty() const { return m_text.empty(); }
  void clear() { m_text.clear(); }

 private:
  std::string m_text;
};

}  // namespace HttpHlp

using HttpHeaderList = HttpHlp::KeyValueParams<HttpHlp::TraitsHttpHeaders>;

// The fourteen header lines of a request, for the given API version ("1",
// "2" or "4"). Most requests use the default list; the item-information
// request the full one; the token refresh the refresh list, which sends the
// identity text as device id and User-Agent.
HttpHeaderList& makeRequestHeaders(HttpHeaderList& list, std::string version);
HttpHeaderList& makeDefaultRequestHeaders(HttpHeaderList& list, std::string version);
HttpHeaderList& makeRefreshRequestHeaders(HttpHeaderList& list, std::string version, const std::string& identity);
