/*
 * Produces the text, markup and icon names the views show for an item, and judges names typed for
 * renames and new folders. Text from the server or from item names is escaped piece by piece
 * before colour marks are put around it. The name helpers build on each other: trimming and the
 * check for a taken name feed JudgeNewName, whose verdict becomes a notification name for the
 * window.
 */
#include "FileViewText.h"

#include <ctime>
#include <cwctype>
#include <vector>

#include "FileIconStyle.h"
#include "ItemNameRule.h"
#include "StringHelper.h"
#include "ui/UIRender.h"
#include "ui/UIResource.h"

namespace fileview {

namespace {

const wchar_t kRedOpen[] = L"<c #ff0000>";
const wchar_t kRedClose[] = L"</c>";

// Converts character by character, so the length stays the same; HighlightKeywords relies on this
// to use positions found in the lowered text on the original.
std::wstring Lower(std::wstring s) {
  for (auto& ch : s) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  return s;
}

std::wstring Escape(const std::wstring& s) { return DuiLib::EscapeHtmlText(s); }

}  // namespace

std::wstring UiText(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

std::wstring EmToMarkup(const std::wstring& serverText) {
  // The server's text is outside input: only its <em> marks become markup.
  std::wstring out;
  size_t pos = 0;
  while (pos < serverText.size()) {
    const size_t open = serverText.find(L"<em>", pos);
    const size_t close = serverText.find(L"</em>", pos);
    // npos is the largest value, so if one mark is missing the other wins, and npos remains only
    // when neither is left.
    const size_t next = std::min(open, close);
    if (next == std::wstring::npos) break;
    out += Escape(serverText.substr(pos, next - pos));
    if (next == open) {
      out += kRedOpen;
      // Steps over the four characters of the opening mark; the closing one has five.
      pos = next + 4;
    } else {
      out += kRedClose;
      pos = next + 5;
    }
  }
  if (pos < serverText.size()) out += Escape(serverText.substr(pos));
  return out;
}

std::wstring HighlightKeywords(const std::wstring& name, const std::set<std::wstring>& keywords) {
  // Marks are kept as a per-character flag so that keywords found one after
  // the other never split each other's markup.
  std::vector<char> hit(name.size(), 0);
  const std::wstring lowerName = Lower(name);
  for (const auto& k : keywords) {
    // An empty keyword would match without advancing, and a lone space would colour the gaps
    // between words.
    if (k.empty() || k == L" ") continue;
    const std::wstring lk = Lower(k);
    // The search resumes behind each match, so "aa" in "aaa" marks positions 0 and 1 only.
    for (size_t at = lowerName.find(lk); at != std::wstring::npos; at = lowerName.find(lk, at + lk.size()))
      for (size_t i = at; i < at + lk.size(); ++i) hit[i] = 1;
  }
  std::wstring out;
  size_t i = 0;
  // Neighbouring characters with the same flag form one run. In "report" the keywords "rep" and
  // "epo" flag positions 0 to 3, giving one red "repo" and a plain "rt".
  while (i < name.size()) {
    size_t j = i;
    while (j < name.size() && hit[j] == hit[i]) ++j;
    // Escaped only now, since escaping can lengthen the text and would shift the flag positions.
    const std::wstring part = Escape(name.substr(i, j - i));
    out += hit[i] ? kRedOpen + part + kRedClose : part;
    i = j;
  }
  return out;
}

std::wstring RoleText(int level) {
  static const wchar_t* const kIds[] = {L"ORV_FILE_ROLE_HIDE",   L"ORV_FILE_ROLE_PREVIEW",  L"ORV_FILE_ROLE_VIEWER",
                                        L"ORV_FILE_ROLE_EDITOR", L"ORV_FILE_ROLE_OPERATOR", L"ORV_FILE_ROLE_ADMIN",
                                        L"ORV_FILE_ROLE_OWNER"};
  return UiText(level >= 0 && level <= 6 ? kIds[level] : L"ORV_FILE_ROLE_UNKNOWN");
}

std::wstring TimeText(uint64_t mtime) {
  const time_t t = static_cast<time_t>(mtime);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return std::wstring();
  // "2024/01/31 09:05" takes 16 characters and the terminator. A result too long for the buffer
  // makes strftime return 0, and the text stays empty.
  char buf[20] = {0};
  if (strftime(buf, sizeof buf, "%Y/%m/%d %H:%M", &local) == 0) return std::wstring();
  return Utf8ToWide(buf);
}

std::wstring ListIconOf(const CairnInfo& item) {
  if (item.is_folder == 1) {
    std::wstring icon = UiText(L"ICON_SMALL_NEW");
    // Without the base icon there is nothing to add the folder kind to, so no icon is returned.
    if (icon.empty()) return icon;
    if (item.is_share == 1)
      return icon + UiText(item.subscribe == 1 ? L"ICON_SHARE_SPACE_FOLDER_SUBSCRIBED" : L"ICON_SHARE_SPACE_FOLDER");
    return icon + UiText(L"ICON_ORDINARY");
  }
  std::wstring icon;
  GetFileIconStyle(FILE_ICON_SMALL_NEW, icon, FileExtensionOf(item.name));
  return icon;
}

std::wstring TileIconOf(const CairnInfo& item) {
  if (item.is_folder == 1) {
    if (item.is_share == 1)
      return item.subscribe == 1 ? L"image_new/LargerIconNew/subscribe.png"
                                 : L"image_new/LargerIconNew/icon_folder_share.png";
    return L"image_new/LargerIconNew/icon_folder_personal.png";
  }
  std::wstring icon;
  GetFileIconStyle(FILE_ICON_LARGER_NEW, icon, FileExtensionOf(item.name));
  return icon;
}

std::wstring CutIconName(const std::wstring& icon) {
  // The last four characters are taken as the extension: "file.png" becomes "file_cut.png". A name
  // that already contains the mark is returned as it is, so a second call changes nothing.
  if (icon.size() < 4 || icon.find(L"_cut") != std::wstring::npos) return icon;
  return icon.substr(0, icon.size() - 4) + L"_cut" + icon.substr(icon.size() - 4);
}

bool IsPictureName(const std::wstring& name) {
  if (name.size() < 4) return false;
  const std::wstring tail = Lower(name.substr(name.size() - 4));
  return tail == L".jpg" || tail == L".png" || tail == L".bmp" || tail == L".gif";
}

std::wstring TrimWhite(const std::wstring& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::iswspace(static_cast<wint_t>(text[b]))) ++b;
  while (e > b && std::iswspace(static_cast<wint_t>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::wstring NewFolderName(const std::function<bool(const std::wstring&)>& taken) {
  std::wstring name = UiText(L"STR_NEW_FOLDER");
  const std::wstring fmt = UiText(L"STR_NEW_FOLDER_FMT");
  // With a format of "X (%d)", a taken plain name and a taken "X (2)" lead to "X (3)". The limit
  // ends the loop even if taken keeps saying yes, in which case the last name tried is returned.
  for (int n = 2; taken(name) && n < 100000; ++n) {
    std::wstring next = fmt;
    const size_t at = next.find(L"%d");
    // A format without a placeholder gets the number appended, so successive tries still differ.
    if (at == std::wstring::npos)
      next += L" " + std::to_wstring(n);
    else
      next.replace(at, 2, std::to_wstring(n));
    name = next;
  }
  return name;
}

// Describes a folder that exists only in the view so far; no id is set here. It takes its space
// from the parent, or 0 without one.
CairnInfoPtr NewFolderRecord(const CairnInfoPtr& parent, const std::wstring& name, int roleLevel) {
  auto r = std::make_shared<CairnInfo>();
  r->is_folder = 1;
  r->name = name;
  r->is_share = parent ? parent->is_share : 0;
  r->SetRoleLevel(roleLevel);
  r->mtime = r->ctime = static_cast<uint64_t>(std::time(nullptr));
  return r;
}

bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

// The order of the tests decides the answer. An unchanged name passes before the rules are
// applied, so " Report " over "Report" ends quietly; a placeholder skips that step because its
// suggested name still has to be judged. A leading dot counts as empty.
NameVerdict JudgeNewName(const std::wstring& typed, const std::wstring& shown, bool isPlaceholder,
                         const std::function<bool(const std::wstring&)>& otherHas) {
  const std::wstring name = TrimWhite(typed);
  if (!isPlaceholder && name == shown) return NameVerdict::Unchanged;
  if (name.empty() || name[0] == L'.') return NameVerdict::Empty;
  if (otherHas && otherHas(name)) return NameVerdict::Exists;
  switch (IsValidItemName(WideToUtf8(name))) {
    case ITEM_NAME_OK:
      return NameVerdict::Accepted;
    case ITEM_NAME_TOO_LONG:
      return NameVerdict::TooLong;
    default:
      return NameVerdict::Invalid;
  }
}

const wchar_t* VerdictNotification(NameVerdict v) {
  switch (v) {
    case NameVerdict::Accepted:
      return L"editComplete";
    case NameVerdict::Empty:
      return L"emptyNameConflict";
    case NameVerdict::Exists:
      return L"existNameConflict";
    case NameVerdict::Invalid:
      return L"existInvalidName";
    case NameVerdict::TooLong:
      return L"name_overlength";
    // Reached by Unchanged, for which EndRename returns before it sends a notification.
    default:
      return L"";
  }
}

}  // namespace fileview
