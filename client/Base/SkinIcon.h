#pragma once
// The program's icon as desktops want it: pixels decoded from a picture of
// the loaded skin. SetProgramWindowIcon gives every window of the program
// the skin's logo (64 and 32 pixels).
#include <cstdint>
#include <string>
#include <vector>

// The skin's picture `name` ("image/logo.png") as straight ARGB pixels; false
// when the skin has no such picture or it does not decode.
bool LoadSkinIcon(const std::wstring& name, int& width, int& height, std::vector<uint32_t>& argb);

// Installs the skin's logo as the icon of the program's windows.
void SetProgramWindowIcon();
