#pragma once
// Text conversion, formatting and encoding helpers. Narrow text is UTF-8
// ("ANSI" text is UTF-8 too on this platform); wide text is std::wstring.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

std::string StringToUtf8(const std::string& ansi);
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);
std::wstring AnsiToWide(const std::string& ansi);
std::string WideToAnsi(const std::wstring& wide);
std::string Utf8ToAnsi(const std::string& utf8);
// `wide` as UTF-8 with every character that is no text (a lone surrogate, a
// value past U+10FFFF) as U+FFFD: for texts shown to the user, where one bad
// character must not cost the rest (WideToUtf8 gives nothing then).
std::string WideToUtf8Lossy(const std::wstring& wide);
// Appends the UTF-8 bytes of code point `cp` as they are: what a surrogate
// or a value past U+10FFFF becomes is the caller's choice.
void AppendUtf8(std::string& out, uint32_t cp);

void ToLowerW(std::wstring& text);
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
// Continues after each inserted replacement, so a replacement that holds the
// search text is fine.
void ReplaceAllW(std::wstring& text, const std::wstring& search, const std::wstring& replacement);

// printf-style formatting. The wide form reads its format the way the wide
// Windows formatter does ("%s" wide, "%S" narrow); both accept "%I64d"/"%I64u".
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring FormatStringW(const wchar_t* format, ...);
std::string VFormatString(const char* format, va_list args);
std::wstring VFormatStringW(const wchar_t* format, va_list args);
// Rewrites a Windows-style format for this platform's formatter.
std::string TranslateFormat(const char* format);
std::wstring TranslateFormatW(const wchar_t* format);

std::string BytesToHex(const unsigned char* bytes, size_t count);
// The value 0..15 of one hex digit of either case; -1 for any other character.
int HexDigitValue(char c);
uint64_t StringToUInt64(const std::string& text);
std::string UInt64ToString(uint64_t value);
std::string Int64ToString(int64_t value);
std::string IntToString(int value);

// Base64 with the standard alphabet; the encoder breaks lines ("\r\n") after
// every 76 characters of full groups.
std::string Base64Encode(const unsigned char* data, size_t len);
std::string Base64Encode(std::string_view data);
// Appends the decoded bytes to `out` and adds their number to `count`.
void Base64Decode(std::string_view text, std::string& out, size_t& count);
std::string Base64Decode(std::string_view text);

std::string UrlEncode(std::string_view text);
// Text for HTML: & < > " ' as character references.
std::string HtmlEscape(std::string_view text);
// Every byte but ASCII letters, digits and those in `keep` as "%XX" (upper-case
// hex). File names built from account names rely on exactly this form.
std::string PercentEncode(std::string_view text, std::string_view keep);

// Role mask of the file service to a level 0..6; -1 for any other mask.
int RoleMaskToLevel(uint64_t mask);
