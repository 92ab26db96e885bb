/*
 * Converts text between UTF-8 and wide strings, formats printf-style messages whose formats follow
 * Windows rules, and encodes or decodes hex, Base64, HTML and URL text. The conversions share one
 * strict decoder and one strict encoder, and the "ansi" functions treat their text as UTF-8 too. A
 * failed strict conversion gives an empty string, which a caller cannot tell from empty input;
 * WideToUtf8Lossy puts in a replacement character instead. The formatters first rewrite the format
 * for the C library and then let it do the work.
 */
#include "StringHelper.h"

#include <cwchar>
#include <cwctype>
#include <vector>

// Does no checking of cp. EncodeUtf8 and WideToUtf8Lossy deal with surrogates and values past
// U+10FFFF before they call it.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC takes this branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Decodes UTF-8 strictly; false on malformed input.
bool DecodeUtf8(const std::string& in, std::wstring& out) {
  out.clear();
  // Each code point takes at least one byte, so the byte count is an upper bound for the result's
  // length.
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      // Reached by a continuation byte with no lead byte before it (0x80 to 0xBF) and by 0xF8 and
      // above.
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      // The text ends in the middle of a sequence.
      if (i + k >= n) return false;
      unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each byte adds six bits. For E2 82 AC cp goes from 2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // One wchar_t has to hold a whole code point, which needs the 32-bit wchar_t of Linux; no
    // surrogate pairs are made.
    out.push_back(static_cast<wchar_t>(cp));
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// On false, out still holds the characters before the bad one, so callers must discard it.
bool EncodeUtf8(const std::wstring& in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (wchar_t wc : in) {
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    AppendUtf8(out, cp);
  }
  return true;
}

template <typename Char>
bool IsFlagOrWidth(Char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '.' || c == '*' || (c >= '1' && c <= '9');
}

// Walks a format and rewrites the Windows-only pieces: "%I64" becomes "%ll",
// "%I32" and "%I" become plain; in wide formats "%s"/"%c" become "%ls"/"%lc"
// and "%S"/"%C" the narrow "%s"/"%c". In narrow formats "%S" is "%ls".
template <typename Char>
std::basic_string<Char> Translate(const Char* format, bool wide) {
  std::basic_string<Char> out;
  if (!format) return out;
  for (const Char* p = format; *p;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    out.push_back(*p++);
    // "%%" is copied as a pair, so that its second sign does not start a conversion.
    if (*p == '%') {
      out.push_back(*p++);
      continue;
    }
    while (*p && IsFlagOrWidth(*p)) out.push_back(*p++);
    bool has_length = false;
    // "%I64d" becomes "%lld".
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      out.push_back('l');
      out.push_back('l');
      p += 3;
      has_length = true;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      p += 3;
    } else if (p[0] == 'I' && (p[1] == 'd' || p[1] == 'u' || p[1] == 'x' || p[1] == 'X')) {
      out.push_back('z');
      p += 1;
      has_length = true;
    }
    // An explicit length fixes the argument's width, so has_length keeps the rewriting below away
    // from it: "%hs" and "%ls" stay as they are.
    while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'q') {
      has_length = true;
      out.push_back(*p++);
    }
    // The format ended inside a conversion; what has been copied so far is returned.
    if (!*p) break;
    Char conv = *p++;
    if (!has_length) {
      // In a wide Windows format a plain s or c means a wide argument, which the C library expects
      // as ls or lc: "%-10s" becomes "%-10ls".
      if (wide && (conv == 's' || conv == 'c')) {
        out.push_back('l');
        out.push_back(conv);
        continue;
      }
      if (wide && (conv == 'S' || conv == 'C')) {
        out.push_back(static_cast<Char>(conv == 'S' ? 's' : 'c'));
        continue;
      }
      if (!wide && (conv == 'S' || conv == 'C')) {
        out.push_back('l');
        out.push_back(static_cast<Char>(conv == 'S' ? 's' : 'c'));
        continue;
      }
    }
    out.push_back(conv);
  }
  return out;
}

}  // namespace

// Decoding and encoding again serves as a check: valid UTF-8 comes back unchanged and malformed
// text gives an empty string.
std::string StringToUtf8(const std::string& ansi) {
  std::wstring w;
  if (ansi.empty() || !DecodeUtf8(ansi, w)) return {};
  std::string out;
  return EncodeUtf8(w, out) ? out : std::string();
}

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  return EncodeUtf8(wide, out) ? out : std::string();
}

std::string WideToUtf8Lossy(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    uint32_t cp = static_cast<uint32_t>(wc);
    // U+FFFD takes the place of each bad character, so the rest of the text survives.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    AppendUtf8(out, cp);
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& utf8) {
  std::wstring out;
  return DecodeUtf8(utf8, out) ? out : std::wstring();
}

std::wstring AnsiToWide(const std::string& ansi) { return Utf8ToWide(ansi); }
std::string WideToAnsi(const std::wstring& wide) { return WideToUtf8(wide); }
std::string Utf8ToAnsi(const std::string& utf8) { return StringToUtf8(utf8); }

void ToLowerW(std::wstring& text) {
  // Works one character at a time under the current C locale, so the length never changes.
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

namespace {

template <typename String>
void ReplaceEvery(String& text, const String& search, const String& replacement) {
  // An empty search text would match at every position and the loop would not end.
  if (search.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(search, pos)) != String::npos) {
    text.replace(pos, search.size(), replacement);
    // Going on behind the inserted text keeps it from being searched again, so replacing "a" with
    // "aa" ends.
    pos += replacement.size();
  }
}

}  // namespace

void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  ReplaceEvery(text, search, replacement);
}

void ReplaceAllW(std::wstring& text, const std::wstring& search, const std::wstring& replacement) {
  ReplaceEvery(text, search, replacement);
}

std::string TranslateFormat(const char* format) { return Translate(format, false); }
std::wstring TranslateFormatW(const wchar_t* format) { return Translate(format, true); }

std::string VFormatString(const char* format, va_list args) {
  if (!format) return {};
  std::string fmt = TranslateFormat(format);
  va_list copy;
  // The measuring call uses up its list, so it gets a copy and args stays fresh for the second
  // call.
  va_copy(copy, args);
  int len = std::vsnprintf(nullptr, 0, fmt.c_str(), copy);
  va_end(copy);
  if (len <= 0) return {};
  // The extra byte is for the terminating null that vsnprintf writes; the resize below drops it.
  std::string out(static_cast<size_t>(len) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt.c_str(), args);
  out.resize(static_cast<size_t>(len));
  return out;
}

std::wstring VFormatStringW(const wchar_t* format, va_list args) {
  if (!format) return {};
  std::wstring fmt = TranslateFormatW(format);
  // The wide formatter cannot measure its result, so grow until it fits.
  std::vector<wchar_t> buf(256);
  for (int attempt = 0; attempt < 16; ++attempt) {
    va_list copy;
    // Every attempt needs its own copy, because vswprintf uses up the list it is given.
    va_copy(copy, args);
    int n = std::vswprintf(buf.data(), buf.size(), fmt.c_str(), copy);
    va_end(copy);
    if (n >= 0) return std::wstring(buf.data(), static_cast<size_t>(n));
    // vswprintf also returns a negative value for text it cannot convert, so growth has to stop
    // somewhere. From 256 the size grows fourfold to 2^24 at the ninth attempt, which is the last.
    if (buf.size() >= (1u << 24)) break;
    buf.resize(buf.size() * 4);
  }
  return {};
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VFormatString(format, args);
  va_end(args);
  return out;
}

std::wstring FormatStringW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = VFormatStringW(format, args);
  va_end(args);
  return out;
}

std::string BytesToHex(const unsigned char* bytes, size_t count) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 15]);
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads leading digits only: "12ab" gives 12, while "" and "-5" give 0. A value past 64 bits wraps
// around.
uint64_t StringToUInt64(const std::string& text) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::string UInt64ToString(uint64_t value) { return std::to_string(value); }
std::string Int64ToString(int64_t value) { return std::to_string(value); }
std::string IntToString(int value) { return std::to_string(value); }

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Padding and characters outside the alphabet count as zero bits instead of being reported.
  return 0;
}
}  // namespace

std::string Base64Encode(const unsigned char* data, size_t len) {
  std::string out;
  // Four characters for each started group of three bytes, plus a CRLF for every 57 bytes, which
  // fill a line of 76 characters.
  out.reserve((len + 2) / 3 * 4 + len / 57 * 2);
  size_t line = 0;
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
    line += 4;
    // The break follows every full line, even when no data comes after it, so 57 bytes of input
    // give text that ends in CRLF.
    if (line >= 76) {
      out += "\r\n";
      line = 0;
    }
  }
  size_t rest = len - i;
  if (rest == 1) {
    // The single byte 0x4D becomes 0x4D0000, whose top two groups of six bits are 19 and 16,
    // giving "TQ==".
    uint32_t v = uint32_t(data[i]) << 16;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string Base64Encode(std::string_view data) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// Appends to out and adds to count without resetting either, so the caller sets their starting
// values. Only line breaks are skipped, and a last group of fewer than four characters yields no
// bytes.
void Base64Decode(std::string_view text, std::string& out, size_t& count) {
  char group[4];
  int filled = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    group[filled++] = c;
    if (filled < 4) continue;
    filled = 0;
    uint32_t v = (uint32_t(B64Value(group[0])) << 18) | (uint32_t(B64Value(group[1])) << 12);
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    ++count;
    // Padding ends the group, not the whole text, so a further group after it is still decoded.
    // "TQ==" gives the one byte 0x4D here.
    if (group[2] == '=') continue;
    v |= uint32_t(B64Value(group[2])) << 6;
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    ++count;
    if (group[3] == '=') continue;
    v |= uint32_t(B64Value(group[3]));
    out.push_back(static_cast<char>(v & 0xFF));
    ++count;
  }
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  size_t count = 0;
  Base64Decode(text, out, count);
  return out;
}

// One pass over the input means that the "&" of an inserted entity is not escaped again. With both
// quote characters covered, the result also fits inside a quoted attribute.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string PercentEncode(std::string_view text, std::string_view keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Letters, digits and the bytes in keep pass through. A zero byte is escaped even if keep
    // contains it.
    if (alnum || (c != 0 && keep.find(ch) != std::string_view::npos)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  // Lists what to escape, where PercentEncode lists what to keep. The digits are lower case here,
  // so "a b/c" becomes "a%20b%2fc".
  static const std::string_view kEscaped = " \"%&+./:;<=>[\\]^`{|}";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The text ends at the first zero byte, as a C string would.
    if (c == 0) break;
    if (c >= 0x7F || kEscaped.find(ch) != std::string_view::npos) {
      static const char* hex = "0123456789abcdef";
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Only the exact patterns listed count. 0x11 is level 2, but 0x10 without the lowest bit gives -1,
// and so do six or seven ones in a row: level 6 needs all eight.
int RoleMaskToLevel(uint64_t mask) {
  if (mask >> 32) return -1;
  switch (mask) {
    case 0x0:
      return 0;
    case 0x1:
      return 1;
    case 0x11:
      return 2;
    case 0x111:
      return 3;
    case 0x1111:
      return 4;
    case 0x11111:
      return 5;
    case 0x11111111:
      return 6;
    default:
      return -1;
  }
}
