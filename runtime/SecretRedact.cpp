#include "SecretRedact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "StringHelper.h"
#include "win32/JsonText.h"

namespace secret {

namespace {

// Names of values that must never reach a log, compared without case.
constexpr std::array<std::string_view, 31> kSecretNames = {
    "token",
    "access_token",
    "refresh_token",
    "web_token",
    "webtoken",
    "x-auth-token",
    "authorization",
    "password",
    "passwd",
    "pwd",
    "new_password",
    "old_password",
    "oldpassword",
    "newpassword",
    "hexkey",
    "clientkey",
    "client_key",
    "transferkey",
    "transfer_key",
    "verifycode",
    "verify_code",
    "captcha",
    // login, password change, console MFA login and the transfer key answer
    "userpwd",
    "oldpwd",
    "newpwd",
    "confirmpwd",
    "mfa_code",
    "capcode",
    "checked_token",
    "login_token",
    "key",
};

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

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
  static constexpr std::array<std::string_view, 9> kHints = {"token",   "auth",   "pass", "pwd",    "key",
                                                             "captcha", "verify", "mfa",  "capcode"};
  std::string lower(text.size(), '\0');
  std::transform(text.begin(), text.end(), lower.begin(), Lower);
  for (auto h : kHints)
    if (lower.find(h) != std::string::npos) return true;
  return false;
}

// ---- received bodies ----

constexpr size_t kShownBytes = 64;        // of a body that is not JSON
constexpr size_t kJsonBytes = 16 * 1024;  // of a JSON body, whole up to this size
constexpr size_t kTypeBytes = 64;         // of a Content-Type
constexpr size_t kTextProbeBytes = 512;

// A JSON text as RFC 8259 has it, with an object or array at the root and
// nothing after it.
bool IsJsonDocument(std::string_view body) {
  for (unsigned char c : body)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  Json::Value root;
  return jsontext::ParseStrict(body, root);
}

// Length of the well-formed UTF-8 sequence at text[i] of a character that
// prints (no C1 control, no line or paragraph separator); 0 otherwise, also
// when the sequence is cut off by the end of the text.
size_t PrintableUtf8(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (c >= 0xF5 || n == 0 || i + n > text.size()) return 0;
  uint32_t cp = c & (0x3F >> (n - 1));
  for (size_t k = 1; k < n; ++k) {
    unsigned char t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  bool shortest = (n == 2 && cp >= 0x80) || (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000);
  bool valid = shortest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  return valid && cp >= 0xA0 && cp != 0x2028 && cp != 0x2029 ? n : 0;
}

// True when the first bytes read as UTF-8 text: blanks, no other control
// bytes, no malformed sequence.
bool LooksLikeText(std::string_view body) {
  size_t probe = std::min(body.size(), kTextProbeBytes);
  for (size_t i = 0; i < probe;) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (size_t n = PrintableUtf8(body, i)) {  // the last one may cross the probe's end
      i += n;
    } else {
      return false;
    }
  }
  return true;
}

std::string_view GuessType(std::string_view body) {
  using namespace std::string_view_literals;
  auto starts = [&](std::string_view magic) { return body.substr(0, magic.size()) == magic; };
  if (starts("\x1f\x8b"sv)) return "gzip";
  if (starts("\x89PNG\r\n\x1a\n"sv)) return "PNG";
  if (starts("\xff\xd8\xff"sv)) return "JPEG";
  if (starts("PK\x03\x04"sv) || starts("PK\x05\x06"sv) || starts("PK\x07\x08"sv)) return "ZIP";
  if (starts("%PDF-"sv)) return "PDF";
  return LooksLikeText(body) ? "text" : "binary";
}

// Appends at most `limit` bytes of `bytes`, every byte that could break or
// garble the line escaped; well-formed UTF-8 characters stay when `utf8`.
// True when all of `bytes` went in.
bool AppendEscaped(std::string& out, std::string_view bytes, size_t limit, bool utf8) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t n = utf8 && c >= 0x80 ? PrintableUtf8(bytes, i) : 0;
    if (i + std::max<size_t>(n, 1) > limit) break;
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += "\\x" + BytesToHex(&c, 1);
        }
    }
    ++i;
  }
  return i == bytes.size();
}

}  // namespace

// A text that opens the way a JSON object or array does.
bool OpensLikeJson(std::string_view body) {
  size_t i = body.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && (body[i] == '{' || body[i] == '[');
}

std::string BodyForLog(std::string_view body, std::string_view content_type) {
  if (body.empty()) return {};
  if (body.size() <= kJsonBytes && IsJsonDocument(body)) return std::string(body);
  std::string_view type = GuessType(body);
  // A large JSON text shows its start at the length a whole one may have;
  // anything else its first bytes.
  const size_t shown = type == "text" && OpensLikeJson(body) ? kJsonBytes : kShownBytes;
  std::string out = "[" + std::to_string(body.size()) + " bytes, ";
  while (!content_type.empty() && content_type.front() == ' ') content_type.remove_prefix(1);
  if (content_type.empty())
    out.append(type);
  else if (!AppendEscaped(out, content_type, kTypeBytes, false))
    out += "...";
  out += "] \"";
  // Secrets are masked before the escaping, which would hide their names
  // from the log's own masking; a value cut at the end is masked whole.
  const std::string_view probe = body.substr(0, shown + 8);
  const std::string masked = Redact(probe);
  bool whole = AppendEscaped(out, masked, shown, type == "text") && probe.size() == body.size();
  out += '"';
  if (!whole) out += "...";
  return out;
}

bool IsSecretName(std::string_view name) {
  // A flat key with dots ("Env.client_key") is judged by its last part.
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name.remove_prefix(dot + 1);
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
