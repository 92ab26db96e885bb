#include "ShuttledText.h"

#include "StringHelper.h"

// One converter for the whole runtime: a fix there reaches these too.
std::string Utf16ToUtf8(const std::wstring& wide) { return WideToUtf8(wide); }
std::wstring Utf8ToUtf16(const std::string& utf8) { return Utf8ToWide(utf8); }
