#pragma once
// The user's text for an error code of the core library or a server answer,
// in the current language (the string table of the loaded language package).
// Codes without a text of their own give the table's general failure text
// with the code in decimal.
#include <functional>
#include <string>

namespace HttpOutcome {
struct PathRefusal;
enum class CaFileDoubt : int;
enum class ProxyDoubt : int;
}  // namespace HttpOutcome

std::wstring ErrorCodeToText(int code);
// The same for a failure whose HTTP status came with it (a transfer's end,
// a service's answer: "http_status"): a failure 3 by a status that refuses
// the request (HttpOutcome::IsRefusal) or by a gateway's time-out (504) says
// so with the status; a CA file that cannot be used (51) names the file the
// settings give; anything else is the code's own text.
std::wstring ErrorCodeToText(int code, int httpStatus);
// The string id a code maps to; null for codes without an entry.
const wchar_t* ErrorCodeStringId(int code);

// The text of a request that ended 48, 49 or 51 with what stood in its way:
// the server's host and why its certificate is not trusted (the TLS
// library's own words where no text of ours says it; one not valid yet says
// that the computer's clock may be wrong, with its date), the proxy's status
// (a wrong proxy user or password, or a Kerberos sign-in with no ticket,
// as such), or
// the CA file and why it cannot be used; the code's own text when the
// refusal tells nothing more.
std::wstring PathRefusalText(const HttpOutcome::PathRefusal& refusal);
// The text of a CA file that cannot be used: the file and why (the code's
// own text without a file).
std::wstring CaFileText(const std::string& file, HttpOutcome::CaFileDoubt doubt);
// The text of a proxy's refusal with its status (0: none known); a 407 asks
// for proxy credentials, or as `doubt` says: the proxy's user or password
// is wrong (it refused the answer to its challenge), or it wants a Kerberos
// sign-in and no ticket is at hand (left out: Asks).
std::wstring ProxyRefusedText(int status, HttpOutcome::ProxyDoubt doubt = {});
// Runs `step` (its requests on this thread) and gives its result (an
// ErrorNo). After a failure `text` receives what the user reads: what stood
// in its way (PathRefusalText: an untrusted certificate with its host and
// why, a proxy's refusal with its status, an unusable CA file and why), else
// the code's text with the HTTP status behind it (ErrorCodeToText; a failure
// 3 by any other status names its number).
int RunSayingWhy(const std::function<int()>& step, std::wstring& text);
