/*
 * Pins the exact output of the string helpers: Base64, two percent encoders with different rules,
 * HTML escaping, wide and UTF-8 conversion, formatting and replacement. The tests share no state
 * and pass fixed inputs to free functions, so each can be read alone.
 */
#include <gtest/gtest.h>

#include "StringHelper.h"

TEST(StringHelperTest, Base64) {
  const unsigned char ff[] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Base64Encode(ff, 3), "////");
  // 57 bytes make 76 characters, and CRLF follows them. The 58th byte makes a last group ending in
  // ==, with no CRLF after it.
  std::string b57(57, 'a'), b58(58, 'a');
  std::string e57 = Base64Encode(b57), e58 = Base64Encode(b58);
  EXPECT_EQ(e57.substr(e57.size() - 2), "\r\n");
  EXPECT_EQ(e58.substr(e58.size() - 2), "==");
  EXPECT_EQ(Base64Decode(e58), b58);
  EXPECT_EQ(Base64Encode(std::string_view("ab")), "YWI=");
  // Decoding appends to out and adds to count: "x" with 1 becomes "xaba" with 4. It also carries
  // on past padding and a line break into the next group.
  std::string out = "x";
  size_t count = 1;
  Base64Decode("YWI=\r\nYQ==", out, count);
  EXPECT_EQ(out, "xaba");
  EXPECT_EQ(count, 4u);
}

TEST(StringHelperTest, UrlEncode) {
  EXPECT_EQ(UrlEncode("a b/c.d?e"), "a%20b%2fc%2ed?e");
  EXPECT_EQ(UrlEncode("-_~#@"), "-_~#@");
  EXPECT_EQ(UrlEncode("中"), "%e4%b8%ad");
  EXPECT_EQ(UrlEncode("=&+"), "%3d%26%2b");
}

TEST(StringHelperTest, HtmlEscape) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">Tom & 'Jerry'</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("中文"), "中文");
}

TEST(StringHelperTest, PercentEncode) {
  EXPECT_EQ(PercentEncode("ann.lee@corp-1_x", "._@-"), "ann.lee@corp-1_x");
  // The second argument lists extra characters to leave alone. Unlike UrlEncode, the hex digits
  // are uppercase.
  EXPECT_EQ(PercentEncode("a b/../c", "._@-"), "a%20b%2F..%2Fc");
  EXPECT_EQ(PercentEncode("中~", "._@-"), "%E4%B8%AD%7E");
  EXPECT_EQ(PercentEncode("~@", "._~-"), "~%40");
  // The explicit lengths keep the zero bytes in the views. A zero byte is escaped even when the
  // second argument lists it.
  EXPECT_EQ(PercentEncode(std::string_view("a\0b", 3), std::string_view("\0", 1)), "a%00b");
}

TEST(StringHelperTest, RoleMaskToLevel) {
  // Levels 1 to 5 need that many low hex digits of 1, and level 6 needs eight, so six digits give
  // -1. The last mask would look like 0 if it were cut to 32 bits.
  const std::pair<uint64_t, int> cases[] = {{0, 0},          {0x1, 1},       {0x11, 2},
                                            {0x111, 3},      {0x1111, 4},    {0x11111, 5},
                                            {0x11111111, 6}, {0x111111, -1}, {0x100000000ull, -1}};
  for (auto [mask, level] : cases) EXPECT_EQ(RoleMaskToLevel(mask), level) << std::hex << mask;
}

TEST(StringHelperTest, ConversionsAndFormatting) {
  EXPECT_EQ(WideToUtf8(L"中文abc"), "中文abc");
  EXPECT_EQ(Utf8ToWide("中文abc"), L"中文abc");
  EXPECT_EQ(Utf8ToWide("\xff\xfe"), L"");
  EXPECT_EQ(StringToUtf8("\xc0\x80"), "");  // overlong form
  EXPECT_EQ(StringToUInt64("123abc"), 123u);
  EXPECT_EQ(StringToUInt64("x"), 0u);
  EXPECT_EQ(UInt64ToString(18446744073709551615ull), "18446744073709551615");
  const unsigned char b[] = {0x00, 0xab, 0x10};
  EXPECT_EQ(BytesToHex(b, 3), "00ab10");
  // I64 becomes ll with flags and width kept, while %% is a literal percent sign, so the I64d
  // after it is plain text and stays.
  EXPECT_EQ(TranslateFormat("%I64d|%-5I64u|%s|%%I64d"), "%lld|%-5llu|%s|%%I64d");
  EXPECT_EQ(FormatStringW(L"%s-%S-%d-%I64d", L"宽", "narrow", 4, (long long)9), L"宽-narrow-4-9");
  std::wstring long_text = FormatStringW(L"%s", std::wstring(5000, L'z').c_str());
  EXPECT_EQ(long_text.size(), 5000u);
}

// Shown text keeps what it can: a character that is no text becomes U+FFFD
// where the strict conversion gives nothing at all.
TEST(StringHelperTest, LossyConversionReplacesOnlyWhatIsNoText) {
  const std::pair<std::wstring, std::string> cases[] = {
      {L"中文abc", "中文abc"},
      {std::wstring(L"a") + wchar_t(0xD800) + L"b",
       "a\xEF\xBF\xBD"
       "b"},                                                      // a lone surrogate
      {std::wstring(L"x") + wchar_t(0x110000), "x\xEF\xBF\xBD"},  // past U+10FFFF
      {std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
  };
  for (const auto& [wide, utf8] : cases) EXPECT_EQ(WideToUtf8Lossy(wide), utf8);
  EXPECT_EQ(WideToUtf8(std::wstring(L"a") + wchar_t(0xD800)), "");
  std::string raw;
  AppendUtf8(raw, 0xDC00);  // as it stands: the caller decides
  EXPECT_EQ(raw, "\xED\xB0\x80");
}

TEST(StringHelperTest, ReplaceAllContinuesAfterReplacement) {
  std::wstring w = L"a.b.c";
  // The replacement contains the search text, so scanning it again would never end.
  ReplaceAllW(w, L".", L"..");
  EXPECT_EQ(w, L"a..b..c");
  std::string s = "%D%P";
  ReplaceAll(s, "%D", "%%D");
  EXPECT_EQ(s, "%%D%P");
}
