#include "SecretRedact.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace secret {

namespace {

// Names of values that must never reach a log, compared without case.
constexpr std::array<std::string_view, 31> kSecretNames = {
    "token",         "access_token", "refresh_token", "web_token",   "webtoken",
    "x-auth-token",  "authorization", "password",     "passwd",      "pwd",
    "new_password",  "old_password", "oldpassword",   "newpassword", "hexkey",
    "clientkey",     "client_key",   "transferkey",   "transfer_key", "verifycode",
    "verify_code",   "captcha",
    // login, password change, console MFA login and the transfer key answer
    "userpwd",       "oldpwd",       "newpwd",        "confirmpwd",  "mfa_code",
    "capcode",       "checked_token", "login_token",  "key",
};

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// The closing quote of the string that opens at `open`, stepping over
// escaped characters; npos when the string does not end.
size_t StringEnd(const std::string& s, size_t open) {
  size_t i = open + 1;
  while (i < s.size()) {
    if (s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s[i] == '"') return i;
    ++i;
  }
  return std::string::npos;
}

// "name": "value"  → "name": "***"   (also for a non-string value)
void RedactJson(std::string& s) {
  size_t pos = 0;
  while ((pos = s.find('"', pos)) != std::string::npos) {
    // Whole strings at a time, so that an escaped quote inside a value (a
    // file name, a message) cannot put the scan out of step with the keys.
    size_t end = StringEnd(s, pos);
    if (end == std::string::npos) return;
    std::string_view name(s.data() + pos + 1, end - pos - 1);
    size_t p = end + 1;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p >= s.size() || s[p] != ':' || !IsSecretName(name)) {
      pos = end + 1;
      continue;
    }
    ++p;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
    if (p >= s.size()) return;
    size_t vstart = p, vend;
    if (s[p] == '"') {
      vend = p + 1;
      while (vend < s.size() && s[vend] != '"') vend += (s[vend] == '\\') ? 2 : 1;
      vend = std::min(vend + 1, s.size());
      s.replace(vstart, vend - vstart, std::string("\"") + kMask + "\"");
      pos = vstart + 5;
    } else if (s[p] == '{' || s[p] == '[' || s.compare(p, 4, "null") == 0) {
      pos = p;  // structured or absent values hold nothing to hide themselves
    } else {
      vend = p;
      while (vend < s.size() && s[vend] != ',' && s[vend] != '}' && s[vend] != ']' && s[vend] != '\n') ++vend;
      s.replace(vstart, vend - vstart, kMask);
      pos = vstart + 3;
    }
  }
}

// Header lines "Name: value" up to the line end.
void RedactHeaders(std::string& s) {
  size_t line = 0;
  while (line < s.size()) {
    size_t eol = s.find('\n', line);
    if (eol == std::string::npos) eol = s.size();
    size_t colon = s.find(':', line);
    if (colon != std::string::npos && colon < eol) {
      size_t ns = line;
      while (ns < colon && (s[ns] == ' ' || s[ns] == '\t' || s[ns] == '"' || s[ns] == '[')) ++ns;
      std::string_view name(s.data() + ns, colon - ns);
      bool plain = !name.empty() && std::all_of(name.begin(), name.end(), IsNameChar);
      if (plain && IsSecretName(name)) {
        size_t vs = colon + 1;
        while (vs < eol && s[vs] == ' ') ++vs;
        size_t ve = eol;
        if (ve > vs && s[ve - 1] == '\r') --ve;
        if (ve > vs && s.compare(vs, 3, kMask) != 0 && s[vs] != '"') {
          s.replace(vs, ve - vs, kMask);
          eol = vs + 3 + (eol - ve);
        }
      }
    }
    line = eol + 1;
  }
}

// Form and query fields "name=value" up to "&" or a blank.
void RedactForm(std::string& s) {
  size_t pos = 0;
  while ((pos = s.find('=', pos)) != std::string::npos) {
    size_t ns = pos;
    while (ns > 0 && IsNameChar(s[ns - 1])) --ns;
    std::string_view name(s.data() + ns, pos - ns);
    size_t vs = pos + 1;
    if (!name.empty() && IsSecretName(name)) {
      size_t ve = vs;
      while (ve < s.size() && s[ve] != '&' && s[ve] != ' ' && s[ve] != '\r' && s[ve] != '\n' && s[ve] != '"' &&
             s[ve] != ',')
        ++ve;
      if (ve > vs) s.replace(vs, ve - vs, kMask);
      pos = vs + 3;
    } else {
      pos = vs;
    }
  }
}

bool MayHoldSecret(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kHints = {"token", "auth",   "pass", "pwd", "key",
                                                             "captcha", "verify", "mfa", "capcode"};
  std::string lower(text.size(), '\0');
  std::transform(text.begin(), text.end(), lower.begin(), Lower);
  for (auto h : kHints)
    if (lower.find(h) != std::string::npos) return true;
  return false;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  for (auto n : kSecretNames)
    if (EqualsNoCase(n, name)) return true;
  return false;
}

std::string Redact(std::string_view text) {
  std::string s(text);
  if (!MayHoldSecret(text)) return s;
  RedactJson(s);
  RedactHeaders(s);
  RedactForm(s);
  return s;
}

}  // namespace secret
