#include "http/HttpOutcome.h"

#include "win32/JsonText.h"

namespace HttpOutcome {

namespace {

// An integer member (a real number with an integral value in range counts).
bool IntegerCode(const Json::Value& root, int* code) {
  const Json::Value& v = root["code"];
  if (!v.isInt()) return false;
  *code = v.asInt();
  return true;
}

}  // namespace

ErrorNo FromCurlCode(int curl_code) {
  switch (curl_code) {
    case 0:
      return Err_None;
    case 42:
      return Err_UserCancel;
    case 7:
      return Err_Curl_CouldntConnect;
    case 6:
      return Err_Curl_CouldntResolveHost;
    case 28:
      return Err_Curl_Operation_Timedout;
    default:
      return IsCutOff(curl_code) ? Err_Http_No_return : Err_Curl_ReturnDataErr;
  }
}

bool IsCutOff(int curl_code) {
  switch (curl_code) {
    case 16:  // CURLE_HTTP2
    case 18:  // CURLE_PARTIAL_FILE
    case 52:  // CURLE_GOT_NOTHING
    case 55:  // CURLE_SEND_ERROR
    case 56:  // CURLE_RECV_ERROR
    case 92:  // CURLE_HTTP2_STREAM
      return true;
    default:
      return false;
  }
}

ErrorNo FromHttpStatus(long status) {
  if (status == 200) return Err_None;
  if (status == 400) return Err_Curl_PageNotFound;
  return Err_Curl_ReturnDataErr;
}

bool IsNotNow(long status) { return status == 502 || status == 503 || status == 504; }

bool IsRefusal(long status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

bool IsRefused(ErrorNo result, long status) { return result == Err_Curl_ReturnDataErr && IsRefusal(status); }

void StatusNote::Noted(ErrorNo result, long status) {
  if (result != Err_Curl_ReturnDataErr) return;
  const int now = status >= 400 && status <= 599 ? static_cast<int>(status) : 0;
  int before = m_status.load();
  // A refusal is never replaced: the transfer ends with it.
  while (!IsRefusal(before) && !m_status.compare_exchange_weak(before, now)) {
  }
}

int StatusBehind(int result, int status) { return result == Err_Curl_ReturnDataErr ? status : 0; }

namespace {
thread_local StatusNote* t_note = nullptr;
}  // namespace

StatusNoteScope::StatusNoteScope(StatusNote* note) : m_previous(t_note) { t_note = note; }

StatusNoteScope::~StatusNoteScope() { t_note = m_previous; }

void NoteOnThisThread(ErrorNo result, long status) {
  if (t_note) t_note->Noted(result, status);
}

BodyKind InspectBody(const std::string& body, int* code) {
  if (body.empty()) return BodyKind::Empty;
  Json::Value root;
  if (!jsontext::ParseLenient(body, root)) return BodyKind::NotJson;
  return KindOf(root, code);
}

BodyKind KindOf(const Json::Value& root, int* code) {
  if (!root.isObject() && !root.isNull()) return BodyKind::NotObject;
  if (root.isNull()) return BodyKind::NoCode;
  int c = 0;
  if (!IntegerCode(root, &c)) return BodyKind::NoCode;
  if (code) *code = c;
  return BodyKind::Code;
}

ErrorNo MapTransfer(int curl_code, bool status_read, long status, BodyKind kind, int code) {
  if (curl_code != 0) return FromCurlCode(curl_code);
  ErrorNo result = status_read ? FromHttpStatus(status) : Err_Http_No_return;
  if (status_read && IsNotNow(status)) return result;
  if (kind == BodyKind::Code && code != 0) result = ToErrorNo(code);
  return result;
}

ErrorNo MapTransfer(int curl_code, bool status_read, long status, const std::string& body) {
  int code = 0;
  BodyKind kind = curl_code == 0 ? InspectBody(body, &code) : BodyKind::Empty;
  return MapTransfer(curl_code, status_read, status, kind, code);
}

ErrorNo MapJsonAnswer(ErrorNo transfer_result, long status, const std::string& answer, Json::Value& parsed) {
  if (transfer_result != Err_None && answer.empty()) return transfer_result;
  Json::Value root;
  const bool ok = jsontext::ParseStrict(answer, root);
  if (ok) parsed = root;
  return MapJsonRoot(transfer_result, status, answer.empty(), ok, root);
}

ErrorNo MapJsonRoot(ErrorNo transfer_result, long status, bool empty, bool parsed_ok, const Json::Value& root) {
  if (transfer_result != Err_None && (empty || IsNotNow(status))) return transfer_result;
  if (transfer_result != Err_None && IsRefusal(status) && (!parsed_ok || !root.isObject())) return transfer_result;
  if (!parsed_ok) return Err_Server_Unknown;
  if (!root.isObject()) return Err_Server_Unknown;
  const Json::Value& code = root["code"];
  if (code.isNull()) return transfer_result;
  if (!code.isInt()) return Err_Server_Unknown;
  return ToErrorNo(code.asInt());
}

}  // namespace HttpOutcome
