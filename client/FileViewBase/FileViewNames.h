#pragma once
// Whether a server item's name can become one entry of a local folder
// (item_names::IsLocalFileName: no path separator, control or text-direction
// character, not only blanks, valid UTF-8 of at most 255 bytes). The transfer
// and online-edit services make the same check; the file browser makes it
// before it asks them, so that the user is told instead of the request
// vanishing.
#include <string>

// The code a transfer or edit request gets for an item whose name fails.
constexpr int kUnsafeItemName = 9;

bool IsLocalFileName(const std::string& utf8Name);
