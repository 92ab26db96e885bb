#pragma once
// How a name that came from outside (an item's name from the file service)
// appears in every window, dialog, list row and title of the program.
//
// Control characters, the characters that reorder text (the bidirectional
// overrides, embeddings, isolates and marks) and the other invisible format
// characters are shown as "[U+XXXX]" instead of acting on the text around
// them: "\u202Etxt.exe" is shown "[U+202E]txt.exe", not "exe.txt",
// "\u200Bzero.txt" is "[U+200B]zero.txt", not a second "zero.txt", and a NUL
// does not cut the name short. Everything else stays as it is. The extension the user sees and
// the icon chosen for it (FileExtensionOf) both come from this form.
#include <string>

std::wstring ShownName(const std::wstring& name);
