// The rule for server item names that become local files: hostile names
// (text-direction characters that disguise an extension, control
// characters, names of blanks only) are refused like path separators.
#include <gtest/gtest.h>

#include <string>

#include "operations/ItemNames.h"

namespace {

TEST(ItemNames, HostileNamesAreNoLocalFileNames) {
  for (const std::string& ok :
       {std::string("a.txt"), std::string("季度报告.docx"), std::string(" x "), std::string("..a"),
        std::string("a b\u00A0c"), std::string("smile \xf0\x9f\x98\x80.png"), std::string(255, 'a')})
    EXPECT_TRUE(item_names::IsLocalFileName(ok)) << ok;
  const std::string bad[] = {
      "",
      ".",
      "..",
      "a/b",
      "a\\b",
      std::string("evil.exe\0.txt", 13),
      "\u202Etxt.exe",  // right-to-left override
      "a\u202Ab",       // left-to-right embedding
      "a\u2066b",       // left-to-right isolate
      "a\u200Fb",       // right-to-left mark
      "a\u061Cb",       // Arabic letter mark
      "a\u0085b",       // next line (C1)
      "a\u2028b",       // line separator
      "tab\tname",
      "del\x7f",
      " ",
      "   ",
      "\u00A0\u3000",  // no-break space, ideographic space
      std::string(256, 'a'),
      "\xc0\xaf",      // overlong "/"
      "\xed\xa0\x80",  // a surrogate
  };
  for (const std::string& name : bad) {
    EXPECT_FALSE(item_names::IsLocalFileName(name)) << name;
    EXPECT_FALSE(item_names::WhyNotLocalFileName(name).empty()) << name;
  }
  EXPECT_EQ(item_names::WhyNotLocalFileName("\u202Etxt.exe"), "the name holds a control or text-direction character");
  EXPECT_EQ(item_names::WhyNotLocalFileName(" "), "the name is only blanks");
}

// A character written with more bytes than it needs (an overlong form) is
// not UTF-8, whatever the character: ordinary letters in 2-, 3- and 4-byte
// forms as well as "/". The shortest forms at each length's lower bound are
// names.
TEST(ItemNames, OverlongFormsAreNotUtf8) {
  const struct {
    const char* what;
    std::string name;
  } overlong[] = {
      {"'a' in 2 bytes", "a\xc1\xa1"},
      {"'A' in 2 bytes", "\xc1\x81.txt"},
      {"'a' in 3 bytes", "\xe0\x81\xa1.txt"},
      {"'a' in 4 bytes", "\xf0\x80\x81\xa1.txt"},
      {"U+00E9 in 3 bytes", "caf\xe0\x83\xa9"},
      {"U+07FF in 3 bytes", "\xe0\x9f\xbf"},
      {"U+4E2D in 4 bytes", "\xf0\x84\xb8\xad.txt"},
      {"U+FFFD in 4 bytes", "\xf0\x8f\xbf\xbd"},
      {"'.' in 2 bytes", "a\xc0\xae"},
  };
  for (const auto& c : overlong) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(item_names::IsLocalFileName(c.name));
    EXPECT_EQ(item_names::WhyNotLocalFileName(c.name), "the name is not UTF-8");
  }
  for (const std::string shortest :
       {"a\xc2\xa9", "caf\xc3\xa9", "\xe0\xa0\x80.txt", "\xe4\xb8\xad.txt", "\xf0\x90\x80\x80.txt"})
    EXPECT_TRUE(item_names::IsLocalFileName(shortest)) << shortest;
}

// UTF-8 of one character.
std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The invisible format characters (Unicode's category Cf) make a name look
// like another one: each is refused, at both ends of every range of the
// category, and the characters just outside a range are not.
TEST(ItemNames, InvisibleFormatCharactersAreRefused) {
  // The ranges of Cf in Unicode 15.0.
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  const char32_t outside[] = {0x00AC, 0x00AE, 0x05FF,  0x0606,  0x180D,  0x180F,  0x2065,  0x2070,  0xFEFE, 0xFF00,
                              0xFFF8, 0xFFFC, 0x1342F, 0x13440, 0x1D172, 0x1D17B, 0xE0000, 0xE0002, 0xE0080};
  for (const auto& [first, last] : ranges)
    for (char32_t c : {first, last}) {
      SCOPED_TRACE(std::to_string(static_cast<unsigned>(c)));
      EXPECT_TRUE(item_names::IsFormatChar(c));
      EXPECT_TRUE(item_names::IsHiddenControl(c));
      EXPECT_FALSE(item_names::IsLocalFileName(Utf8(c) + "zero.txt"));
      EXPECT_FALSE(item_names::IsLocalFileName("zero" + Utf8(c) + ".txt"));
    }
  for (char32_t c : outside) {
    SCOPED_TRACE(std::to_string(static_cast<unsigned>(c)));
    EXPECT_FALSE(item_names::IsFormatChar(c));
    EXPECT_TRUE(item_names::IsLocalFileName("zero" + Utf8(c) + ".txt"));
  }
  EXPECT_EQ(item_names::WhyNotLocalFileName("\u200Bzero.txt"), "the name holds an invisible format character");
  EXPECT_EQ(item_names::WhyNotLocalFileName("\uFEFFzero.txt"), "the name holds an invisible format character");
  // The joiner of an emoji sequence is one of them too.
  EXPECT_FALSE(item_names::IsLocalFileName("family \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9.txt"));
}

}  // namespace

// A local name as a row shows it: each byte that starts no well-formed
// character is one U+FFFD and every other byte stays, so the bytes after a
// stray one (a Latin-1 "é" before ".txt") are not taken into it.
TEST(ItemNames, NamesThatAreNotUtf8AreShownWithOneReplacementPerByte) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string name, shown;
  } cases[] = {
      {"plain \xe4\xb8\xad.txt", "plain \xe4\xb8\xad.txt"},
      {"caf\xe9.txt", "caf" + r + ".txt"},
      {"bad\xff\xfe.txt", "bad" + r + r + ".txt"},
      {"cut\xe4\xb8", "cut" + r + r},
      {"a\xc0\xae", "a" + r + r},
      {"\xed\xa0\x80", r + r + r},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(item_names::ShownAsUtf8(c.name), c.shown);
    EXPECT_EQ(item_names::IsUtf8(c.name), c.name == c.shown);
    EXPECT_TRUE(item_names::IsUtf8(item_names::ShownAsUtf8(c.name)));
  }
}
