#pragma once
// The user's text for an error code of the core library or a server answer,
// in the current language (the string table of the loaded language package).
// Codes without a text give "未定义的错误：" and the code in decimal.
#include <string>

std::wstring ErrorCodeToText(int code);
// The string id a code maps to; empty for code 100 (a literal text) and for
// codes without an entry.
const wchar_t* ErrorCodeStringId(int code);
