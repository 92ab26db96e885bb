#pragma once
// The one table that maps a file's extension to the picture every list of
// files shows for it. The picture's name is composed from two texts of the
// language's string table, so each skin places its pictures where it likes:
// the prefix of the size class followed by the text of the type's family.
#include <string>

enum FileIconSize : int {
  FILE_ICON_SMALL = 0,       // "ICON_SMALL"
  FILE_ICON_LARGER = 1,      // "ICON_LARGER"
  FILE_ICON_SMALL_NEW = 2,   // "ICON_SMALL_NEW": lists
  FILE_ICON_LARGER_NEW = 3,  // "ICON_LARGER_NEW": tiles
};

// `name` becomes the picture of `extension` (with its leading dot, any
// case; empty for a name without one) in the size class; it stays empty for
// an unknown size class or a prefix the string table lacks.
void GetFileIconStyle(int sizeClass, std::wstring& name, const std::wstring& extension);

// The string id of the extension's family ("ICON_OTHER" for none or an
// unknown one); any letter case.
const wchar_t* FileIconFamily(const std::wstring& extension);

// The extension of a file name as it is shown (ShownName) from its last "."
// (with the dot); empty when there is none.
std::wstring FileExtensionOf(const std::wstring& fileName);
