#pragma once
// Masks secret values (tokens, passwords, keys, verification codes) in texts
// on their way into a log: JSON members, HTTP header lines and form or query
// fields whose name is a known secret name.
#include <string>
#include <string_view>

namespace secret {

constexpr const char* kMask = "***";

// True when `name` (compared without regard to case) names a secret; a name
// with dots is judged by the part after the last one.
bool IsSecretName(std::string_view name);

// The text with every secret value replaced by kMask.
std::string Redact(std::string_view text);

// A received body as a log line may show it. A JSON object or array is
// returned as it is (Redact masks its secrets on the way into the log); the
// empty body stays empty; anything else (file contents, pictures, compressed
// streams, error pages) becomes one bounded line:
//   [<length> bytes, <type>] "<at most 64 bytes>"...
// where the type is `content_type` when given, else a guess from the first
// bytes (gzip, PNG, JPEG, ZIP, PDF, text, binary), control and other
// unprintable bytes are escaped (\n, \t, \xNN) and "..." marks a cut.
std::string BodyForLog(std::string_view body, std::string_view content_type = {});

}  // namespace secret
