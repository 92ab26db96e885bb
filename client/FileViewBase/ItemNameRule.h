#pragma once
// Whether a name typed by the user may be given to a server file or folder.
// The views call it when an in-place rename or a new folder name is
// confirmed, the public-root wizard for a new root's name; the callers turn
// the code into their own messages.
#include <string>

enum ItemNameCheck : int {
  ITEM_NAME_OK = 0,
  ITEM_NAME_TOO_LONG = 2,  // more than 200 bytes in the Chinese code page
  ITEM_NAME_INVALID = 3,   // empty, a forbidden character, a reserved name
};

// `name` is UTF-8. The length bound counts the bytes of the name in the
// Chinese code page (GB18030: two bytes a Chinese character, one an ASCII
// one), so a name of Chinese characters reaches it at 100 characters. The
// name is then matched, lower-cased (ASCII letters only), against the rule:
// 1 to 255 characters, none of \ / : * ? " < > |, and not as a whole one of
// the reserved names pooldeck, con, prn, aux, nul, com0..com9, lpt0..lpt9.
// A text that is not UTF-8 is INVALID.
int IsValidItemName(const std::string& name);

// The number of bytes `utf8` takes in the Chinese code page; -1 when it is not
// UTF-8.
long ChineseCodePageLength(const std::string& utf8);
