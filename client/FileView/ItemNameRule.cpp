/*
 * Two separate checks on names. IsValidItemName measures a name in GB18030 bytes and matches it
 * against a pattern of reserved words and forbidden characters, giving a code that tells invalid
 * from too long. IsLocalFileName looks at the raw UTF-8 bytes and answers yes or no.
 */
#include "ItemNameRule.h"

#include <cstdint>

#include <iconv.h>

#include <cerrno>

#include <regex>

#include "FileViewNames.h"
#include "StringHelper.h"

long ChineseCodePageLength(const std::string& utf8) {
  iconv_t cd = ::iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  long total = 0;
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char buffer[512];
  // Each round converts at most one buffer. E2BIG only says the buffer is full: iconv has moved in
  // and inLeft on, so the next round continues there.
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    const size_t r = ::iconv(cd, &in, &inLeft, &out, &outLeft);
    total += static_cast<long>(sizeof buffer - outLeft);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      total = -1;  // not UTF-8 (or cut inside a character)
      break;
    }
  }
  ::iconv_close(cd);
  return total;
}

int IsValidItemName(const std::string& name) {
  const long bytes = ChineseCodePageLength(name);
  // A converter that can't be opened ends here too. An empty name counts 0 bytes, passes both
  // limits and fails the pattern, which wants at least one character.
  if (bytes < 0) return ITEM_NAME_INVALID;
  if (bytes > 200) return ITEM_NAME_TOO_LONG;
  std::wstring lower = Utf8ToWide(name);
  for (auto& ch : lower)
    if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
  // Counted in characters; the look-ahead rejects a reserved word only when
  // it is the whole name.
  static const std::wregex kRule(
      L"(?!((pooldeck$)|(^(con)$)|(^(prn)$)|(^(aux)$)|(^(nul)$)|(^(com)[0-9]$)|(^(lpt)[0-9]$)))"
      L"(^[^\\\\/:*?\"<>|]{1,255}$)");
  return std::regex_match(lower, kRule) ? ITEM_NAME_OK : ITEM_NAME_INVALID;
}

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The least code point for n following bytes; less is overlong. C0 AF decodes to 0x2F with n =
    // 1, below 0x80, and is refused.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

// The limit counts bytes: 85 three-byte characters (255) pass, 86 do not.
bool IsLocalFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return IsUtf8(name);
}
