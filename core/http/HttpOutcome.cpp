/*
 * Turns libcurl codes, HTTP statuses and the integer "code" of JSON answers into ErrorNo, and
 * gathers what the requests of a transfer met. A result starts from the transport and the status,
 * and MapTransfer or MapJsonRoot then decides whether the body may replace it. Outcomes reach a
 * StatusNote through the free functions, by way of a per-thread pointer that StatusNoteScope sets.
 * Several threads may share one note, so its methods work under its mutex.
 */
#include "http/HttpOutcome.h"

#include <openssl/x509_vfy.h>

#include <algorithm>

#include "win32/JsonText.h"

namespace HttpOutcome {

namespace {

// An integer member (a real number with an integral value in range counts).
bool IntegerCode(const Json::Value& root, int* code) {
  // The const lookup gives a null value for a missing member, which the next check rejects. It
  // needs an object or null as root, so KindOf sorts out the rest first.
  const Json::Value& v = root["code"];
  // So 5 and 5.0 pass, while 5.5, "5" and 3000000000 (beyond int) do not.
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
    case 60:  // CURLE_PEER_FAILED_VERIFICATION, also named CURLE_SSL_CACERT
      return Err_Certificate_Untrusted;
    case 77:  // CURLE_SSL_CACERT_BADFILE
      return Err_CaFile_Unusable;
    default:
      return IsCutOff(curl_code) ? Err_Http_No_return : Err_Curl_ReturnDataErr;
  }
}

ErrorNo FromFailedTransfer(int curl_code, long proxy_status, long status, long verify_error) {
  // The order decides which cause wins when several are present. A proxy's 407 that libcurl
  // reports as code 56 gives 49 here, not the network failure 1.
  if (curl_code == 42) return Err_UserCancel;
  if (IsRefusal(proxy_status)) return Err_Proxy_Refused;
  // CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION
  if (verify_error != X509_V_OK && (curl_code == 35 || curl_code == 60)) return Err_Certificate_Untrusted;
  // Must come before FromCurlCode: a 413 followed by code 92 gives 3, while a 200 or 503 followed
  // by 92 falls through and gives 1.
  if (IsRefusal(status)) return Err_Curl_ReturnDataErr;
  return FromCurlCode(curl_code);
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

bool IsNotNow(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

bool AsksToWait(long status) { return status == 429 || status == 503; }

bool IsRefusal(long status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

// The status counts only for a failure 3: with 503 it yields false, whereas a 48 yields true even
// with status 0.
bool IsRefused(ErrorNo result, long status) {
  return (result == Err_Curl_ReturnDataErr && IsRefusal(status)) || result == Err_Certificate_Untrusted ||
         result == Err_Proxy_Refused || result == Err_Redirect_Refused || result == Err_Redirect_Unfollowable ||
         result == Err_CaFile_Unusable;
}

CertDoubt DoubtOf(long verify_result, const std::string& words) {
  switch (verify_result) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
      // The chain passed; libcurl's own check of the name failed, and its
      // words say so. Anything else it found is left to its words.
      return words.find("host name") != std::string::npos ? CertDoubt::OtherHost : CertDoubt::Other;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CertDoubt::OtherHost;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return CertDoubt::UnknownIssuer;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CertDoubt::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CertDoubt::NotYetValid;
    default:
      return CertDoubt::Other;
  }
}

void StatusNote::Noted(ErrorNo result, long status, const PathRefusal& path) {
  const bool onPath =
      result == Err_Certificate_Untrusted || result == Err_Proxy_Refused || result == Err_CaFile_Unusable;
  // Leaving here on success means that a later good request does not wipe the status of an earlier
  // failed one.
  if (result != Err_Curl_ReturnDataErr && !onPath) return;
  std::lock_guard<std::mutex> g(m_lock);
  // A refusal is never replaced: the transfer ends with it.
  if (m_refused) return;
  if (onPath) {
    // For 48 and 51 the stored status is 0, whatever the caller passed.
    m_status = result == Err_Proxy_Refused ? static_cast<int>(status) : 0;
    m_refused = true;
    m_path = path;
    // Set after the copy, so the code is right even when the caller passed a default PathRefusal.
    m_path.code = result;
    return;
  }
  // A 403 is stored and closes the note to later failures. A 503 is stored but can still be
  // replaced, and a 302 is stored as 0.
  m_status = status >= 400 && status <= 599 ? static_cast<int>(status) : 0;
  m_refused = IsRefusal(m_status);
}

// Bits are only added, so one kind can be both served and diverted; Met::Passing looks for just
// that overlap.
void StatusNote::Answered(AnswerKind kind, bool diverted, bool serverPage) {
  std::lock_guard<std::mutex> g(m_lock);
  (diverted ? m_met.diverted : m_met.served) |= kind;
  if (diverted && serverPage) m_met.serverPages |= kind;
}

void StatusNote::AskedToWait(int seconds) {
  std::lock_guard<std::mutex> g(m_lock);
  // The longest wait wins after clamping: 20, then 900, then 60 leaves 300, and a negative value
  // counts as 0.
  m_met.waitAsked = std::max(m_met.waitAsked, std::clamp(seconds, 0, kLongestWaitAsked));
}

// Returns a copy, so the caller holds a consistent snapshot while other threads go on noting.
Met StatusNote::Answers() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_met;
}

// Status, Refused and Path lock separately, so while requests still run, successive calls may
// describe different moments.
int StatusNote::Status() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_status;
}

bool StatusNote::Refused() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_refused;
}

PathRefusal StatusNote::Path() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_path;
}

// Resetting m_refused is what lets Noted record failures again after a refusal.
void StatusNote::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_status = 0;
  m_refused = false;
  m_path = PathRefusal();
  m_met = Met();
}

int StatusBehind(int result, int status) {
  return result == Err_Curl_ReturnDataErr || result == Err_Proxy_Refused ? status : 0;
}

namespace {
// Null on each thread until a scope is made there, so a worker thread needs its own
// StatusNoteScope to report to a shared note.
thread_local StatusNote* t_note = nullptr;
}  // namespace

// The old pointer is saved before the body replaces it. The note is not owned and must outlive the
// scope, and the scope must end on the thread that made it.
StatusNoteScope::StatusNoteScope(StatusNote* note) : m_previous(t_note) { t_note = note; }

StatusNoteScope::~StatusNoteScope() { t_note = m_previous; }

void NoteOnThisThread(ErrorNo result, long status, const PathRefusal& path) {
  if (t_note) t_note->Noted(result, status, path);
}

void NoteAnswerOnThisThread(AnswerKind kind, bool diverted, bool serverPage) {
  if (t_note && kind != kNoAnswerKind) t_note->Answered(kind, diverted, serverPage);
}

void NoteWaitOnThisThread(int seconds) {
  if (t_note) t_note->AskedToWait(seconds);
}

BodyKind InspectBody(const std::string& body, int* code) {
  if (body.empty()) return BodyKind::Empty;
  Json::Value root;
  if (!jsontext::ParseLenient(body, root)) return BodyKind::NotJson;
  return KindOf(root, code);
}

BodyKind KindOf(const Json::Value& root, int* code) {
  // Null passes this test because it counts as an object without a code, not as a wrong root.
  if (!root.isObject() && !root.isNull()) return BodyKind::NotObject;
  if (root.isNull()) return BodyKind::NoCode;
  int c = 0;
  if (!IntegerCode(root, &c)) return BodyKind::NoCode;
  // Written only for BodyKind::Code; otherwise the caller's value stays as it was.
  if (code) *code = c;
  return BodyKind::Code;
}

ErrorNo MapTransfer(int curl_code, bool status_read, long status, BodyKind kind, int code) {
  if (curl_code != 0) return FromCurlCode(curl_code);
  ErrorNo result = status_read ? FromHttpStatus(status) : Err_Http_No_return;
  if (status_read && IsNotNow(status)) return result;
  // A code of 0 does not turn an HTTP failure into success: a 500 with code 0 stays 3.
  if (kind == BodyKind::Code && code != 0) result = ToErrorNo(code);
  return result;
}

ErrorNo MapTransfer(int curl_code, bool status_read, long status, const std::string& body) {
  int code = 0;
  // After a transport failure the body is not parsed; Empty merely fills the argument, as the
  // other overload returns on curl_code first.
  BodyKind kind = curl_code == 0 ? InspectBody(body, &code) : BodyKind::Empty;
  return MapTransfer(curl_code, status_read, status, kind, code);
}

ErrorNo MapJsonAnswer(ErrorNo transfer_result, long status, const std::string& answer, Json::Value& parsed) {
  if (transfer_result != Err_None && answer.empty()) return transfer_result;
  Json::Value root;
  const bool ok = jsontext::ParseStrict(answer, root);
  // Filled on each successful parse, even when the result is a failure; otherwise the caller's
  // value is untouched.
  if (ok) parsed = root;
  return MapJsonRoot(transfer_result, status, answer.empty(), ok, root);
}

ErrorNo MapJsonRoot(ErrorNo transfer_result, long status, bool empty, bool parsed_ok, const Json::Value& root) {
  if (transfer_result != Err_None && (empty || IsNotNow(status))) return transfer_result;
  // A 403 with an HTML page keeps the transfer's result, while a 403 with a JSON object goes on,
  // so that its "code" can decide.
  if (transfer_result != Err_None && IsRefusal(status) && (!parsed_ok || !root.isObject())) return transfer_result;
  if (!parsed_ok) return Err_Server_Unknown;
  if (!root.isObject()) return Err_Server_Unknown;
  const Json::Value& code = root["code"];
  // Covers both a missing "code" and an explicit null.
  if (code.isNull()) return transfer_result;
  if (!code.isInt()) return Err_Server_Unknown;
  // Unlike in MapTransfer, a code of 0 also replaces the transfer's failure here.
  return ToErrorNo(code.asInt());
}

}  // namespace HttpOutcome
