#pragma once
// Paged listing requests: a parameter record (URL, paging, item) and a
// request object that performs it on the calling thread and keeps the answer
// text unparsed. Both bodies carry the session token (SessionLink), taken
// when the body is built. All types are copyable.
#include <cstdint>
#include <functional>
#include <string>

#include <json/value.h>

#include "http/ErrorNo.h"
#include "http/RequestHeaders.h"

namespace remote_api {

// What both page records hold besides their paging: the URL, the headers
// (the default list of API version "4") and the cancel delegate.
class page_target {
 public:
  page_target();
  void set_url(const std::string& url) { m_url = url; }
  HttpHeaderList headers() const { return m_headers; }
  const std::string& url() const { return m_url; }

  std::function<bool()> cancel;

 private:
  std::string m_url;
  HttpHeaderList m_headers;
};

class snapshot_page : public page_target {
 public:
  // Kept, but the body sends the session's token.
  void set_token(const std::string& token) { m_token = token; }
  // "token", "xid", "opVer", "pageMax", "pageIdx".
  Json::Value to_json() const;
  // The body written compactly, ending in a line feed.
  std::string to_json_string() const;

  std::string m_token;
  uint64_t xid = 0;
  uint64_t opVer = 0;
  int32_t pageMax = 0;
  int32_t pageIdx = 0;
};

class share_root_page : public page_target {
 public:
  // "xid", "token", "sortBy", "order", "pageMax", "pageIdx".
  Json::Value to_json() const;

  uint64_t xid = 0;
  int32_t sortBy = 0;
  int32_t order = 0;
  int32_t pageMax = 0;
  int32_t pageIdx = 0;
};

class snapshot_page_request {
 public:
  explicit snapshot_page_request(const snapshot_page& page) : m_page(page) {}
  // Time-out 180000 ms; the cancel checker (not the record's own delegate)
  // stops the request with 8. The result text is set only on success.
  ErrorNo perform();
  const std::string& result() const { return m_result; }
  void set_cancle_checker(std::function<bool()> checker) { m_checker = std::move(checker); }

 protected:
  bool _is_cancle() { return m_checker ? m_checker() : false; }

 private:
  snapshot_page m_page;
  std::string m_result;
  std::function<bool()> m_checker;
};

class share_root_page_request {
 public:
  explicit share_root_page_request(const share_root_page& page) : m_page(page) {}
  // Default time-out; the record's cancel delegate, when it holds one, stops
  // the request with 8. The result text is set only on success.
  ErrorNo perform();
  const std::string& result() const { return m_result; }

 private:
  share_root_page m_page;
  std::string m_result;
};

}  // namespace remote_api
