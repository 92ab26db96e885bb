#pragma once
// How a name that came from outside (an item's name from the file service)
// appears in every window, dialog, list row and title of the program.
//
// Control characters and the characters that reorder text (the
// bidirectional overrides, embeddings, isolates and marks) are shown as
// "[U+XXXX]" instead of acting on the text around them: "\u202Etxt.exe" is
// shown "[U+202E]txt.exe", not "exe.txt", and a NUL does not cut the name
// short. Everything else stays as it is. The extension the user sees and
// the icon chosen for it (FileExtensionOf) both come from this form.
#include <string>

std::wstring ShownName(const std::wstring& name);
