/*
 * Runs one JSON API call from a filled Request: builds the URL, picks the header list, applies the
 * optional time-out and cancel delegate, and returns the result, raw text and parsed JSON
 * together. The remaining functions copy the session token and prepare JSON for logs or output.
 */
#include "operations/OperationFrame.h"

#include "SecretRedact.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/RequestSupport.h"
#include "session/UserContext.h"

namespace op_frame {

Answer Send(const Request& request) {
  Answer out;
  std::string url = request_support::ApiUrl(request.path);
  if (url.empty()) {
    out.result = Err_ParamError;
    return out;
  }
  HttpHeaderList headers;
  if (request.fullHeaders)
    makeRequestHeaders(headers, request.version);
  else
    makeDefaultRequestHeaders(headers, request.version);
  CJsonRequest call(url, headers, request.body);
  call.setToken(request.token);
  call.setKey("");
  if (request.timeoutMs > 0) call.setTimeout(request.timeoutMs);
  if (request.cancel) call.setCancelDelegate(request.cancel);
  // Text and parsed value are taken whatever the result, so callers can still read a server's
  // error answer.
  out.result = call.perform();
  out.text = call.getStdResult();
  out.parsed = call.getResult();
  return out;
}

std::string SessionToken() { return CUserContext::GetInstance().getToken(); }

std::string BodyForLog(const Json::Value& body) {
  // Masks a copy; the caller's body keeps its real token for sending.
  Json::Value shown = body;
  if (shown.isObject() && shown.isMember("token")) shown["token"] = secret::kMask;
  return CJsonRequest::CompactJson(shown);
}

std::string AnswerForLog(const std::string& answer) { return secret::BodyForLog(answer); }

std::string CompactWithLineFeed(const Json::Value& value) { return CJsonRequest::CompactJson(value) + "\n"; }

}  // namespace op_frame
