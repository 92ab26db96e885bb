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
        std::string("a b\xc2\xa0" "c"), std::string("smile \xf0\x9f\x98\x80.png"),
        std::string("family \xe2\x80\x8d.txt"),  // a zero-width joiner does not reorder anything
        std::string(255, 'a')})
    EXPECT_TRUE(item_names::IsLocalFileName(ok)) << ok;
  const std::string bad[] = {
      "",
      ".",
      "..",
      "a/b",
      "a\\b",
      std::string("evil.exe\0.txt", 13),
      "\xe2\x80\xae" "txt.exe",   // U+202E right-to-left override
      "a\xe2\x80\xaa" "b",        // U+202A left-to-right embedding
      "a\xe2\x81\xa6" "b",        // U+2066 left-to-right isolate
      "a\xe2\x80\x8f" "b",        // U+200F right-to-left mark
      "a\xd8\x9c" "b",            // U+061C Arabic letter mark
      "a\xc2\x85" "b",            // U+0085 next line (C1)
      "a\xe2\x80\xa8" "b",        // U+2028 line separator
      "tab\tname",
      "del\x7f",
      " ",
      "   ",
      "\xc2\xa0\xe3\x80\x80",     // no-break space, ideographic space
      std::string(256, 'a'),
      "\xc0\xaf",                 // overlong "/"
      "\xed\xa0\x80",             // a surrogate
  };
  for (const std::string& name : bad) {
    EXPECT_FALSE(item_names::IsLocalFileName(name)) << name;
    EXPECT_FALSE(item_names::WhyNotLocalFileName(name).empty()) << name;
  }
  EXPECT_EQ(item_names::WhyNotLocalFileName("\xe2\x80\xae" "txt.exe"),
            "the name holds a control or text-direction character");
  EXPECT_EQ(item_names::WhyNotLocalFileName(" "), "the name is only blanks");
}

}  // namespace
