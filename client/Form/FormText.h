#pragma once
// The text of a string id in the loaded language package, as the forms show
// it. One definition for every form, so that sources compiled together in
// one batch do not each bring their own.
#include <string>

#include "ui/UIResource.h"

namespace form_text {

inline std::wstring Str(const wchar_t* id) { return std::wstring(DuiLib::CStringResourceUI::GetString(id)); }

}  // namespace form_text
