#pragma once
// The one place where foreign outcomes become ErrorNo: libcurl codes, HTTP
// statuses and the "code" member of the file service's answers. CHttpBase and
// CJsonRequest use these; nothing else maps foreign codes.
#include <mutex>
#include <string>

#include <json/value.h>

#include "http/ErrorNo.h"

namespace HttpOutcome {

// libcurl failure → ErrorNo: 42 (aborted by a delegate) → 8, 7 → 6, 6 → 7,
// 28 → 28, 60 (the server's certificate failed its check) → 48, 77 (the CA
// file cannot be used) → 51, an answer cut off on the way (IsCutOff) → 1,
// any other non-zero code → 3; 0 → 0.
ErrorNo FromCurlCode(int curl_code);

// Result of a transfer that libcurl ended with a failure (`curl_code` not 0),
// from what had arrived before it: `proxy_status` the forward proxy's answer
// to the tunnel's CONNECT, `status` the server's own (0: none came),
// `verify_error` the first X.509 error of the server certificate's check in
// the handshake (0: none). The caller's stop stays 8; a proxy that refused
// the tunnel (IsRefusal of its status) is 49; a handshake (35) or peer check
// (60) that failed on the certificate is 48, however libcurl worded it; a
// server status that refuses the request (IsRefusal) is the status's own 3
// whatever the transport did after it (an HTTP/2 stream reset while the body
// was still being sent): sent again it is refused again. Anything else is
// FromCurlCode's: a 2xx head followed by a cut body stays a network failure,
// and so does a "not now" status.
ErrorNo FromFailedTransfer(int curl_code, long proxy_status, long status, long verify_error);

// The libcurl codes of a transfer cut off on the way: nothing came back (52),
// a body shorter than its announced length (18), the connection broke while
// sending (55) or receiving (56, a reset among them), or an HTTP/2 stream or
// framing failure (16, 92). Whatever arrived before is no whole answer.
bool IsCutOff(int curl_code);

// HTTP status → ErrorNo: 200 → 0, 400 → 404, anything else → 3.
ErrorNo FromHttpStatus(long status);

// A 429, 502, 503 or 504: the server, or a gateway in front of it, says "not
// now" (a rate limit, a restart, an overload). Whatever body comes with it
// (an HTML page, a JSON object with a "code") is not the service's answer:
// the outcome is the status's own 3, a failure the transfers try again as a
// network failure.
bool IsNotNow(long status);
// A 429 or 503: the server asks the client to come back later, and may say
// when (Retry-After): a passing state, waited out no sooner than it asks.
bool AsksToWait(long status);
// The longest wait a Retry-After is taken for (seconds): a server that asks
// for longer is asked again after this.
constexpr int kLongestWaitAsked = 300;

// A 4xx other than 408 (the server gave up waiting for the request) and 429
// (too many requests): the server, or a gateway in front of it, refuses the
// request itself (a body too large, forbidden, not found). The outcome stays
// the status's own 3, but sent again the request is refused again: a
// transfer ends at once instead of waiting it out as a network failure.
bool IsRefusal(long status);
// A failure that sending the request again would meet again: a failure 3
// whose status IsRefusal says refuses it, the server's certificate not
// trusted (48), the proxy's refusal (49), a redirect that is not or cannot
// be followed (47, 50) and a CA file that cannot be used (51). A transfer
// ends at once on it (a redirect elsewhere in the middle of a transfer the
// server was answering apart: see Met).
bool IsRefused(ErrorNo result, long status);

// Why a server's certificate was not trusted, as far as the TLS check said.
enum class CertDoubt : int {
  Other = 0,          // another reason; libcurl's words say which
  UnknownIssuer = 1,  // no authority the program trusts issued it (a self-signed one among them)
  Expired = 2,
  NotYetValid = 3,
  OtherHost = 4,  // issued for another host name
};
// The doubt behind libcurl's 60 from the X.509 check's result
// (CURLINFO_SSL_VERIFYRESULT) and libcurl's words on it: a chain that passed
// (0, or the 1 libcurl leaves after its own check of the name) failed on
// the host name when its words say so.
CertDoubt DoubtOf(long verify_result, const std::string& words);

// Why the configured CA file cannot be used (CheckCaFile, HttpBase.h).
enum class CaFileDoubt : int {
  Usable = 0,
  Missing = 1,     // nothing of that name
  NotAFile = 2,    // a folder, or anything else that is not a regular file
  Unreadable = 3,  // the program may not read it
  Empty = 4,
  NotPem = 5,  // no readable PEM certificates: other bytes, or a block that cannot be read
};

// Why a proxy's 407 (49) stands, as far as the exchange tells.
enum class ProxyDoubt : int {
  Asks = 0,                // it asks for credentials that were not sent, or in a scheme the program cannot use
  CredentialsRefused = 1,  // it answered the answer to its own challenge with another 407
  // It asks for a Kerberos sign-in (Negotiate) and no ticket for it is at
  // hand (none, or an expired one), and nothing else it offers was answered.
  NoTicket = 2,
};

// What stood between the program and the server when a request ended 48,
// 49 or 51, for the user's text. Holds no secret: the host comes without
// user name or password, and the words are the TLS library's.
struct PathRefusal {
  ErrorNo code = Err_None;  // 48, 49 or 51; Err_None when nothing stood in the way
  std::string host;         // the server's host (and port, when the URL names one)
  CertDoubt doubt = CertDoubt::Other;
  std::string words;                            // 48: libcurl's own words on the failure; may be empty
  int status = 0;                               // 49: the proxy's status
  ProxyDoubt proxyDoubt = ProxyDoubt::Asks;     // 49 with 407: why
  std::string file;                             // 51: the CA file (empty when the anchors came otherwise)
  CaFileDoubt fileDoubt = CaFileDoubt::Usable;  // 51: why it cannot be used
};

// The kinds of answer a request asks for, as bits: the file service's JSON
// answers and the block hosts' blocks (the answer of a block PUT among them).
enum AnswerKind : unsigned { kNoAnswerKind = 0, kApiAnswer = 1, kBlockAnswer = 2 };

// What the requests of one transfer met, by kind (AnswerKind bits): the
// server's own answers (`served`: a JSON answer with its code, a block or a
// block PUT's success), and diversions (`diverted`: a redirect to another
// origin, or a 200 page of HTML where JSON or a block was due). A network
// that diverts every request for a while (a captive portal, its sign-in
// page) does so in the middle of a transfer the server was answering; a
// server that always sends a kind of request elsewhere has never answered
// it.
struct Met {
  unsigned served = 0;
  unsigned diverted = 0;
  // Of the diversions, the kinds whose page came over a connection verified
  // for the server (HTTPS, its certificate checked for its name, no redirect
  // elsewhere): no network in between can make such a page, so it is the
  // server's own answer or its gateway's (a maintenance page), waited out
  // all the same but said as the server's.
  unsigned serverPages = 0;
  // The longest wait (seconds, at most kLongestWaitAsked) a 429 or 503 of
  // the server asked for with its Retry-After; 0 when none asked.
  int waitAsked = 0;
  // A diversion of a kind of request the server had answered, in this
  // transfer or (`servedBefore`) in an earlier run of it: a passing state of
  // the network, to wait out as an outage.
  bool Passing(unsigned servedBefore) const { return (diverted & (served | servedBefore)) != 0; }
};

// The HTTP status behind the failure 3 of one transfer (an engine's run, with
// its requests on several threads): what the transfer's caller needs besides
// the code to tell a refused request (IsRefusal) from one to try again, and a
// gateway's time-out (504) from an answer that cannot be read. It holds the
// status of the last failure 3 of a request noted (0 for one without an
// error status: a transport failure, a 201 or a 3xx), except that a refusal
// stays once noted: a refused request fails its transfer however its other
// requests end. A failure 48, 49 or 51 is such a refusal too; it keeps what
// stood in the way (Path), and for 49 the proxy's status as the status.
// Besides, it gathers what the requests met (Met).
class StatusNote {
 public:
  // A request ended with `result`; `status` its HTTP status (0 when none was
  // read; for 49 the proxy's), `path` what stood in the way of a 48, 49 or
  // 51. Results other than 3, 48, 49 and 51 change nothing.
  void Noted(ErrorNo result, long status, const PathRefusal& path = PathRefusal());
  // A request that asked for an answer of `kind` got the server's own
  // (`diverted` false) or was diverted; `serverPage`: by a page that came
  // over a connection verified for the server (Met::serverPages).
  void Answered(AnswerKind kind, bool diverted, bool serverPage = false);
  // A request was asked to wait `seconds` (AsksToWait, Retry-After).
  void AskedToWait(int seconds);
  int Status() const;
  bool Refused() const;
  // The 48, 49 or 51 noted; its code is Err_None when there was none.
  PathRefusal Path() const;
  Met Answers() const;
  void Clear();

 private:
  mutable std::mutex m_lock;
  int m_status = 0;
  bool m_refused = false;
  PathRefusal m_path;
  Met m_met;
};

// The HTTP status behind a result, as a transfer's end and a service's
// answer carry it ("http_status"): `status` (a StatusNote's) for a failure
// 3 and for a proxy's refusal (49), 0 for any other result.
int StatusBehind(int result, int status);

// While it lives, the requests performed on the constructing thread
// (CHttpBase::perform) tell their outcome to `note` (null: to none, for
// requests whose failure does not fail the transfer). Scopes nest; each
// gives back the one before it.
class StatusNoteScope {
 public:
  explicit StatusNoteScope(StatusNote* note);
  ~StatusNoteScope();
  StatusNoteScope(const StatusNoteScope&) = delete;
  StatusNoteScope& operator=(const StatusNoteScope&) = delete;

 private:
  StatusNote* m_previous;
};

// Tells the calling thread's note (if any) that a request ended.
void NoteOnThisThread(ErrorNo result, long status, const PathRefusal& path = PathRefusal());
// Tells it what a request of `kind` met (StatusNote::Answered).
void NoteAnswerOnThisThread(AnswerKind kind, bool diverted, bool serverPage = false);
// Tells it that a request was asked to wait (StatusNote::AskedToWait).
void NoteWaitOnThisThread(int seconds);

// What the lenient look at an answer body found.
enum class BodyKind {
  Empty,      // nothing received
  NotJson,    // does not parse
  NotObject,  // parses, but the root is an array or a plain value
  NoCode,     // an object (or null) without an integer "code"
  Code,       // an object with an integer "code"
};

// Lenient parse (jsontext::ParseLenient) of a body, as the base request
// reads it; `code` is set for BodyKind::Code.
BodyKind InspectBody(const std::string& body, int* code);
// What InspectBody finds in a body that parsed as `root`.
BodyKind KindOf(const Json::Value& root, int* code);

// Result of a finished transfer (CHttpBase::perform): the transport or HTTP
// failure, replaced by a non-zero integer "code" of an object body (never
// for a status that IsNotNow).
// `status_read` is false when the HTTP status could not be read.
ErrorNo MapTransfer(int curl_code, bool status_read, long status, const std::string& body);
// The same for a body already looked at: `kind` and `code` as InspectBody gave them.
ErrorNo MapTransfer(int curl_code, bool status_read, long status, BodyKind kind, int code);

// Result of a JSON API call (CJsonRequest::perform) whose transfer ended
// (libcurl reported no failure; a transfer that failed is its own result,
// whatever part of an answer came), from the transfer's result and the
// answer text, read strictly (jsontext::ParseStrict): the transfer's failure
// when nothing came back;
// 13 when the answer is not JSON, its root is not an object or its "code" is
// not an integer; otherwise the integer "code"; and when the answer has no
// "code", the transfer's own result (so an HTTP 500 with a code-less body
// stays a failure). `status` is the HTTP status (0 when unread): one that
// IsNotNow gives the transfer's result whatever the answer, and so does one
// that IsRefusal when the answer is no JSON object (a page of the server or
// a gateway in front of it, which tells nothing beyond the status). `parsed`
// receives the parsed answer when it parses.
ErrorNo MapJsonAnswer(ErrorNo transfer_result, long status, const std::string& answer, Json::Value& parsed);
// The same for an answer already read strictly: `empty` when nothing came
// back, `parsed_ok` when it parsed, as `root`.
ErrorNo MapJsonRoot(ErrorNo transfer_result, long status, bool empty, bool parsed_ok, const Json::Value& root);

}  // namespace HttpOutcome
