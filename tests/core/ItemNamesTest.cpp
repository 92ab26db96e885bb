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
        std::string("a b\u00A0c"), std::string("smile \xf0\x9f\x98\x80.png"),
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

}  // namespace
