#pragma once
// The file-type picture of a file, and the records of the two space roots.
//
// GetFileIconStyle composes a picture name from two texts of the language's
// string table: the folder of a size class ("ICON_SMALL", "ICON_LARGER",
// "ICON_SMALL_NEW", "ICON_LARGER_NEW" for classes 0..3; the file views use 2
// for lists and 3 for tiles) followed by the picture of the extension's
// family ("ICON_WORD", …, "ICON_OTHER"). Each skin places its pictures where
// its strings say. Any thread may call it (the string table has its own lock).
#include <string>

#include "CairnInfo.h"

// `extension` with its leading dot (".docx"; callers take the text from the
// last "." of the name), any letter case; an empty one is "no extension".
// `out` is emptied, then holds the size class's folder text and, when that is
// not empty, the family's picture text. An unknown size class, or a folder
// text the string table lacks, leaves `out` empty.
void GetFileIconStyle(int sizeClass, std::wstring& out, const std::wstring& extension);

// The string id of the extension's family ("ICON_OTHER" for none).
const wchar_t* FileIconFamily(const std::wstring& extension);

// The roots of the company space and of the personal space: name, parent 0,
// the space flag, owner's rights, and the session's root id (the account's
// share_home or private_home, read from the session on the calling thread).
// Other fields are left as they are.
void FillShareSpaceRootInfo(CairnInfo& record);
void FillPersonalSpaceRootInfo(CairnInfo& record);
