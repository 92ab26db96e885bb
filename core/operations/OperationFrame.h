#pragma once
// The shared frame of the item operations, fetchers, shares, links and
// notices: one JSON API call with the default (or full) header list of an API
// version, the URL built from the API host of GLobalData, an optional
// time-out and cancel delegate, run synchronously on the calling thread.
// Internal to the core library.
#include <cstdint>
#include <functional>
#include <string>

#include <json/value.h>

#include "http/ErrorNo.h"

namespace op_frame {

struct Request {
  const char* path = nullptr;
  Json::Value body{Json::objectValue};
  const char* version = "2";
  // The token handed to the request's setToken (what is sent is the body).
  std::string token;
  // 0 keeps the request's default time-out (the API time-out of GLobalData).
  int timeoutMs = 0;
  // The full header list (OS version, user id, device id) instead of the
  // default one.
  bool fullHeaders = false;
  std::function<bool()> cancel;
};

struct Answer {
  ErrorNo result = Err_None;
  std::string text;    // the raw answer text; empty after a transport failure
  Json::Value parsed;  // the parsed answer; null when the text is no JSON
};

// Sends the request. A URL that cannot be built (no API host, or longer than
// 260 characters) gives Err_ParamError without a request.
Answer Send(const Request& request);

// The session token of CUserContext, copied now: the token refresh may
// replace it at any time.
std::string SessionToken();

// A JSON body as a log line may show it: compact, with the token masked.
std::string BodyForLog(const Json::Value& body);

// An answer text as a log line may show it (secret::BodyForLog).
std::string AnswerForLog(const std::string& answer);

// Compact JSON text of the compact writer, ending in a line feed.
std::string CompactWithLineFeed(const Json::Value& value);

}  // namespace op_frame
