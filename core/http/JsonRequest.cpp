#include "http/JsonRequest.h"

#include <sstream>

#include "LogTools.h"
#include "SecretRedact.h"
#include "context/GLobalData.h"
#include "http/AnswerBounds.h"
#include "http/HttpOutcome.h"
#include "http/SessionLink.h"
#include "win32/JsonText.h"

CJsonRequest::CJsonRequest(const std::string& url, const HttpHeaderList& headers, const Json::Value& body)
    : m_headerText(headers.str()), m_body(body) {
  setURL(url.c_str());
  m_answerKind = HttpOutcome::kApiAnswer;
  // Callers that know how much they asked for bound it tighter.
  setAnswerLimit(answer_bounds::kAnyAnswerBytes);
}

HttpOutcome::BodyKind CJsonRequest::inspectAnswer(int* code) {
  m_inspected = true;
  Json::Value root;
  m_strictOk = !m_recvData.empty() && jsontext::ParseStrict(m_recvData, root);
  if (!m_strictOk) return CHttpPost::inspectAnswer(code);
  m_result = std::move(root);
  return HttpOutcome::KindOf(m_result, code);
}

std::string CJsonRequest::CompactJson(const Json::Value& value) {
  return value.isNull() ? std::string() : jsontext::WriteCompact(value);
}

ErrorNo CJsonRequest::perform() {
  std::string bodyText = CompactJson(m_body);
  setSendHeader(m_headerText.c_str());
  SetPostData(bodyText);
  bool security = IsSecurityCallInterface();
  bool debug = GLobalData::GetInstance().EnableDebugLog();

  m_inspected = false;
  ErrorNo transfer = CHttpPost::perform();
  m_answer = getRecvData();

  if ((debug && !security) || (transfer != Err_None && !IsNotRealErrorCallInterface(transfer))) {
    LogTools::LogPrintf(
        "CJsonRequest::perform调用接口【url=%s】输入参数【PostData=%s\nHeader=%s】,返回值=%d,返回数据=%s\n%s",
        getURL().c_str(), bodyText.c_str(), m_headerText.c_str(), static_cast<int>(transfer),
        secret::BodyForLog(m_answer).c_str(), "-------------------------------------------");
  }

  // A transfer that failed on the way (cut off, reset, timed out) brought
  // no whole answer: whatever part of one came is not read, and the call
  // fails as the transfer did. So does an answer that sent the call to
  // another origin, or where it cannot follow, whatever its body says.
  ErrorNo result = transfer;
  if (getCurlCode() != 0 || redirectRefused() || transfer == Err_Redirect_Unfollowable)
    m_result = Json::Value();
  else
    result = m_inspected ? HttpOutcome::MapJsonRoot(transfer, getHttpCode(), m_answer.empty(), m_strictOk, m_result)
                         : HttpOutcome::MapJsonAnswer(transfer, getHttpCode(), m_answer, m_result);
  if (result == Err_Login_Required) {
    LogTools::LogPrintf("CJsonRequest::perform返回LOGIN_REQUIRED,通知token过期");
    session_link::NotifyTokenExpired();
  }
  return result;
}
