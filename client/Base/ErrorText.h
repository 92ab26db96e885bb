#pragma once
// The user's text for an error code of the core library or a server answer,
// in the current language (the string table of the loaded language package).
// Codes without a text of their own give the table's general failure text
// with the code in decimal.
#include <string>

std::wstring ErrorCodeToText(int code);
// The string id a code maps to; null for codes without an entry.
const wchar_t* ErrorCodeStringId(int code);
