// Clipboard text in the forms other X programs offer and ask for: UTF-8
// under the names "UTF8_STRING" and "text/plain;charset=utf-8", and ISO
// Latin-1 under "STRING" (the ICCCM's plain text).
#include <cstdint>

#include "kernel/Display.h"

namespace display {

namespace {

// UTF-8 to Latin-1: code points above U+00FF (and broken sequences) become
// "?", as they have no place in that text.
std::string Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    uint32_t cp = len == 4 ? (c & 0x07u) : len == 3 ? (c & 0x0Fu) : (c & 0x1Fu);
    bool ok = len > 1 && i + len <= utf8.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    out += ok && cp <= 0xFF ? static_cast<char>(cp) : '?';
    i += ok ? len : 1;
  }
  return out;
}

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char ch : latin1) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

const std::vector<std::string>& ClipboardTextTargets() {
  static const std::vector<std::string> targets = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"};
  return targets;
}

ClipboardFormats ClipboardTextFormats(const std::string& utf8) {
  return {{"UTF8_STRING", utf8}, {"text/plain;charset=utf-8", utf8}, {"STRING", Utf8ToLatin1(utf8)}};
}

std::string ClipboardTextFromTarget(const std::string& target, const std::string& bytes) {
  return target == "STRING" ? Latin1ToUtf8(bytes) : bytes;
}

}  // namespace display
