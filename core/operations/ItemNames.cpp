#include "operations/ItemNames.h"

#include <cstdint>

namespace item_names {

namespace {

// Decodes one well-formed UTF-8 character at `i` (no overlong forms, no
// surrogates, nothing above U+10FFFF) and moves past it; false when the bytes
// are not one.
bool NextChar(const std::string& s, size_t& i, char32_t& out) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  uint32_t cp = 0;
  if (c < 0x80) {
    out = c;
    ++i;
    return true;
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
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  out = cp;
  i += n + 1;
  return true;
}

// The blanks of Unicode (White_Space) that are not control characters.
bool IsBlank(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Unicode's format characters, general category Cf (Unicode 15.0): not
// seen themselves, they join, part, hyphenate or reorder what stands around
// them, so "\u200Bzero.txt" looks exactly like "zero.txt".
struct CharRange {
  char32_t first, last;
};
constexpr CharRange kFormatChars[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// The controls (C0, DEL, C1), the bidirectional embeddings, overrides,
// isolates and marks, and the line and paragraph separators.
bool IsControlOrDirection(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

}  // namespace

bool IsFormatChar(char32_t c) {
  for (const CharRange& r : kFormatChars)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

bool IsHiddenControl(char32_t c) { return IsControlOrDirection(c) || IsFormatChar(c); }

std::string WhyNotLocalFileName(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > 255) return "the name is longer than 255 bytes";
  if (name == "." || name == "..") return "the name is . or ..";
  bool blanksOnly = true;
  for (size_t i = 0; i < name.size();) {
    char32_t c = 0;
    if (!NextChar(name, i, c)) return "the name is not UTF-8";
    if (c == '/' || c == '\\') return "the name holds a path separator";
    if (IsControlOrDirection(c)) return "the name holds a control or text-direction character";
    if (IsFormatChar(c)) return "the name holds an invisible format character";
    blanksOnly = blanksOnly && IsBlank(c);
  }
  if (blanksOnly) return "the name is only blanks";
  return std::string();
}

bool IsUtf8(const std::string& text) {
  char32_t c = 0;
  for (size_t i = 0; i < text.size();)
    if (!NextChar(text, i, c)) return false;
  return true;
}

std::string ShownAsUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char32_t c = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t from = i;
    if (NextChar(text, i, c)) {
      out.append(text, from, i - from);
    } else {
      out += "\xEF\xBF\xBD";
      i = from + 1;
    }
  }
  return out;
}

}  // namespace item_names
