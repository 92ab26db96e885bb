#pragma once
// Masks secret values (tokens, passwords, keys, verification codes) in texts
// on their way into a log: JSON members, HTTP header lines and form or query
// fields whose name is a known secret name.
#include <string>
#include <string_view>

namespace secret {

constexpr const char* kMask = "***";

// True when `name` (compared without regard to case) names a secret.
bool IsSecretName(std::string_view name);

// The text with every secret value replaced by kMask.
std::string Redact(std::string_view text);

}  // namespace secret
