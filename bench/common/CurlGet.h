#pragma once
// A plain GET with curl for the benchmarks that set the program's engines
// beside the plainest client: the whole answer kept in memory.
#include <curl/curl.h>

#include <string>
#include <vector>

namespace benchcurl {

// curl write callback: appends to the std::string behind `out`.
inline size_t Keep(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

// GET `url` on handle `c` with `headers`; the answer goes to `body` (emptied
// first, room made for `expected` bytes). The HTTP status, 0 when the
// transfer failed.
inline long Get(CURL* c, const std::string& url, const std::vector<std::string>& headers, std::string& body,
                size_t expected) {
  body.clear();
  body.reserve(expected);
  curl_slist* hl = nullptr;
  for (const auto& h : headers) hl = curl_slist_append(hl, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(hl);
  return status;
}

}  // namespace benchcurl
