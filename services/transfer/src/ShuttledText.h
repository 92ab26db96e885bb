#pragma once
// The transfer service's two text conversions. "Wide" text is std::wstring
// (one code point per element on this platform); UTF-8 is the text of files,
// paths and the wire. Malformed input converts to the empty text.
#include <string>

std::string Utf16ToUtf8(const std::wstring& wide);
std::wstring Utf8ToUtf16(const std::string& utf8);
