#pragma once
// A call of the file service's JSON API: a POST of a compactly written JSON
// body with a header list, whose answer's integer "code" is the result.
// Code 2001 (login required) also tells the session through its handler.
#include <string>

#include <json/value.h>

#include "http/HttpRequests.h"
#include "http/RequestHeaders.h"

class CJsonRequest : public CHttpPost {
 public:
  CJsonRequest(const std::string& url, const HttpHeaderList& headers, const Json::Value& body);
  CJsonRequest(const CJsonRequest&) = default;
  CJsonRequest& operator=(const CJsonRequest&) = default;

  // A transport failure as it is, whatever part of an answer came before it
  // (a cut answer is a network failure, never a malformed one); 47 or 50 for
  // a redirect elsewhere or one that cannot be followed; an HTTP failure when
  // nothing came back, or when a refusing status came with a page in place
  // of the service's answer; 13 for an answer that arrived whole and
  // is not a JSON object or whose "code" is not an integer, or that is
  // larger than the answer limit (answer_bounds::kAnyAnswerBytes unless the
  // caller sets another; such an answer is not read); else the answer's
  // "code" (the transfer's own result when it has none).
  ErrorNo perform() override;

  const Json::Value& getResult() const { return m_result; }
  // The parsed answer handed over: the request is not read again after it.
  Json::Value takeResult() { return std::move(m_result); }
  const std::string& getStdResult() const { return m_answer; }
  void setTimeoutSec(unsigned seconds) { setTimeout(static_cast<int>(seconds * 1000u)); }
  void doSetTimeoutSec(unsigned seconds) { setTimeoutSec(seconds); }
  void setToken(const std::string& token) { m_token = token; }
  void setKey(const std::string& key) { m_key = key; }

  // The body as sent: compact JSON, members in ascending byte order, no line
  // feed at the end; the empty text for null.
  static std::string CompactJson(const Json::Value& value);

 protected:
  // The answer read strictly, once: its kind for the transfer's result and
  // the parsed value for the call's. Only an answer the strict reading
  // refuses is read again, leniently, for its kind.
  HttpOutcome::BodyKind inspectAnswer(int* code) override;

 private:
  bool m_inspected = false;  // inspectAnswer ran for this perform
  bool m_strictOk = false;   // and the answer parsed strictly
  std::string m_headerText;
  Json::Value m_body;
  Json::Value m_result;
  std::string m_token;
  std::string m_key;
  std::string m_answer;
};
