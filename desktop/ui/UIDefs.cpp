/*
 * Runs the handler lists of controls and turns attribute text from skins into colours, numbers,
 * rectangles, sizes, flags and name/value pairs. The parsers report no errors: text they cannot
 * read gives zeros, false, opaque black or a shorter list. ParseRect and ParseSize share one
 * number scanner.
 */
#include "ui/UIDefs.h"

#include <array>
#include <cwchar>
#include <cwctype>

namespace DuiLib {

void CEventSource::Remove(int token) {
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if (it->first == token) {
      handlers_.erase(it);
      return;
    }
  }
}

bool CEventSource::operator()(void* param) {
  // A handler may remove itself: iterate over a copy.
  auto copy = handlers_;
  // A handler removed by an earlier one still runs in this round, and one added now first runs in
  // the next.
  for (auto& h : copy) {
    if (!h.second(param)) return false;
  }
  return true;
}

uint32_t ParseColor(const CDuiString& value) {
  const wchar_t* p = value.c_str();
  while (*p == L' ') ++p;
  if (*p == L'#')
    ++p;
  else if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X'))
    p += 2;
  size_t digits = 0;
  while (std::iswxdigit(p[digits])) ++digits;
  uint32_t c = static_cast<uint32_t>(std::wcstoul(p, nullptr, 16));
  // The digits are counted because the number alone cannot show a missing alpha: "#FF0000" becomes
  // 0xFFFF0000, while "#00FF0000" stays fully transparent.
  if (digits <= 6) c |= 0xFF000000;  // no alpha given: opaque
  return c;
}

// The first N whole numbers of `value`, separated by commas or spaces; those
// missing are 0.
template <size_t N>
static std::array<LONG, N> ParseLongs(const CDuiString& value) {
  std::array<LONG, N> out{};
  const wchar_t* p = value.c_str();
  for (LONG& v : out) {
    wchar_t* end = nullptr;
    v = std::wcstol(p, &end, 10);
    // Where no number is found, end equals p and the scan stays there: "4,x,7" gives 4, 0, 0, 0.
    p = end;
    while (*p == L',' || *p == L' ') ++p;
  }
  return out;
}

RECT ParseRect(const CDuiString& value) {
  const auto n = ParseLongs<4>(value);
  return RECT{n[0], n[1], n[2], n[3]};
}

SIZE ParseSize(const CDuiString& value) {
  const auto n = ParseLongs<2>(value);
  return SIZE{n[0], n[1]};
}

bool ParseBool(const CDuiString& value) {
  return value == L"true" || value == L"TRUE" || value == L"True" || value == L"1";
}

LONG ParseLong(const CDuiString& value) { return std::wcstol(value.c_str(), nullptr, 10); }

std::vector<std::pair<CDuiString, CDuiString>> ParseAttributeList(const CDuiString& list) {
  std::vector<std::pair<CDuiString, CDuiString>> out;
  size_t i = 0, n = list.size();
  while (i < n) {
    while (i < n && std::iswspace(list[i])) ++i;
    size_t nameStart = i;
    while (i < n && list[i] != L'=' && !std::iswspace(list[i])) ++i;
    CDuiString name = list.substr(nameStart, i - nameStart);
    while (i < n && std::iswspace(list[i])) ++i;
    // A malformed entry ends the scan, but the pairs read before it are kept.
    if (i >= n || list[i] != L'=') break;
    ++i;
    while (i < n && std::iswspace(list[i])) ++i;
    if (i >= n || (list[i] != L'"' && list[i] != L'\'')) break;
    wchar_t quote = list[i++];
    size_t valueStart = i;
    while (i < n && list[i] != quote) ++i;
    CDuiString value = list.substr(valueStart, i - valueStart);
    // Without a closing quote the value runs to the end of the list.
    if (i < n) ++i;
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace DuiLib
