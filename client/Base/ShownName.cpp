/*
 * Rewrites a name for display, replacing each hidden control character by its visible code.
 */
#include "ShownName.h"

#include <cwchar>

#include "operations/ItemNames.h"

std::wstring ShownName(const std::wstring& name) {
  std::wstring shown;
  shown.reserve(name.size());
  for (wchar_t c : name) {
    if (!item_names::IsHiddenControl(static_cast<char32_t>(c))) {
      shown += c;
      continue;
    }
    // Room enough: even "[U+10FFFF]" takes 10 characters and the terminator.
    wchar_t code[16];
    std::swprintf(code, sizeof code / sizeof code[0], L"[U+%04X]", static_cast<unsigned>(c));
    shown += code;
  }
  return shown;
}
