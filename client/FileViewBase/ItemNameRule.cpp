/*
 * Judges a typed name in two steps: its length through a conversion to GB18030, then its
 * characters and reserved words through a regular expression on a lower-cased copy.
 */
#include "ItemNameRule.h"

#include <cstdint>

#include <iconv.h>

#include <cerrno>

#include <regex>

#include "FileViewNames.h"
#include "StringHelper.h"
#include "operations/ItemNames.h"

long ChineseCodePageLength(const std::string& utf8) {
  iconv_t cd = ::iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  long total = 0;
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char buffer[512];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    const size_t r = ::iconv(cd, &in, &inLeft, &out, &outLeft);
    total += static_cast<long>(sizeof buffer - outLeft);
    // E2BIG only means that the 512-byte buffer is full; those bytes are counted and the next
    // round goes on where `in` stopped.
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
  // An empty name counts 0 bytes and passes here; the rule's {1,255} rejects it.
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
  // Example: "CON" becomes "con" and is rejected, while "con.txt" passes.
  return std::regex_match(lower, kRule) ? ITEM_NAME_OK : ITEM_NAME_INVALID;
}

bool IsLocalFileName(const std::string& name) { return item_names::IsLocalFileName(name); }
