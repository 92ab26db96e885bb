#pragma once
// The user's text for an error code of the core library or a server answer,
// in the current language (the string table of the loaded language package).
// Codes without a text of their own give the table's general failure text
// with the code in decimal.
#include <string>

std::wstring ErrorCodeToText(int code);
// The same for a failure whose HTTP status came with it (a transfer's end,
// a service's answer: "http_status"): a failure 3 by a status that refuses
// the request (HttpOutcome::IsRefusal) or by a gateway's time-out (504) says
// so with the status; anything else is the code's own text.
std::wstring ErrorCodeToText(int code, int httpStatus);
// The string id a code maps to; null for codes without an entry.
const wchar_t* ErrorCodeStringId(int code);
