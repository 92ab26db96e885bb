#pragma once
// The one rule for server item names that become local files, and the
// characters that must never reach the screen as they are.
//
// A server name is outside input: it may carry characters that reorder the
// text around them (the bidirectional controls, so "\u202Etxt.exe" reads as
// "exe.txt"), invisible ones that make it look like another name
// ("\u200Bzero.txt" looks like "zero.txt"), control characters that cut or
// break a line, or nothing but blanks. Such a name is refused for a file
// written here, like one with a path separator, and shown with those
// characters made visible.
#include <string>

namespace item_names {

// Unicode's format characters (general category Cf): the zero-width spaces
// and joiners, the word joiner and invisible operators, the byte order mark,
// the soft hyphen, the bidirectional marks and controls, tags and the like.
bool IsFormatChar(char32_t c);

// Control characters (C0, DEL, C1), the line and paragraph separators and
// every format character (IsFormatChar): characters that are not seen
// themselves but change what the text around them looks like.
bool IsHiddenControl(char32_t c);

// Why `utf8Name` cannot be one entry of a local folder, or empty when it
// can: it must be valid UTF-8 of 1 to 255 bytes, not "." or "..", not only
// blanks, without "/" or "\" and without any IsHiddenControl character.
std::string WhyNotLocalFileName(const std::string& utf8Name);
inline bool IsLocalFileName(const std::string& utf8Name) { return WhyNotLocalFileName(utf8Name).empty(); }

// Whether `text` is well-formed UTF-8 throughout (no overlong forms, no
// surrogates, nothing above U+10FFFF). A local name need not be: Linux takes
// any bytes but "/" and NUL, and a name in another encoding (Latin-1) is not.
bool IsUtf8(const std::string& text);
// `text` as UTF-8 that can be shown: each byte that starts no well-formed
// character becomes U+FFFD, as desktops show such names; the rest is kept.
std::string ShownAsUtf8(const std::string& text);

}  // namespace item_names
