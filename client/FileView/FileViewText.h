#pragma once
// What the icon view and the list view show of an item and how they judge a
// name typed into them: texts, icons, search-hit markup, the default name of
// a new folder and the checks of an in-place rename. Window thread only (the
// texts come from the language's string table).
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "CairnInfo.h"

namespace fileview {

// A text of the language's string table.
std::wstring UiText(const wchar_t* id);

// A text from the server with its search hits marked by <em>…</em>, as label
// markup: the hits in red, everything else shown as it stands.
std::wstring EmToMarkup(const std::wstring& serverText);
// `name` as label markup with every occurrence of each keyword (compared
// lower-cased, keywords in the set's order, empty ones and a single blank
// skipped) in red, keeping the name's own letters.
std::wstring HighlightKeywords(const std::wstring& name, const std::set<std::wstring>& keywords);

// The role text of a level 0..6 ("ORV_FILE_ROLE_UNKNOWN" for any other).
std::wstring RoleText(int level);
// The modification time as local time, "%Y/%m/%d %H:%M".
std::wstring TimeText(uint64_t mtime);
// The small (list) and the large (tile) picture of an item.
std::wstring ListIconOf(const CairnInfo& item);
std::wstring TileIconOf(const CairnInfo& item);
// The dimmed picture of a cut item: "_cut" before the last four characters
// (before ".png"); a name that has it already is kept.
std::wstring CutIconName(const std::wstring& icon);
// A picture the views fetch thumbnails of: ".jpg", ".png", ".bmp", ".gif".
bool IsPictureName(const std::wstring& name);
// The text with white space removed at both ends.
std::wstring TrimWhite(const std::wstring& text);

// "STR_NEW_FOLDER", or "STR_NEW_FOLDER_FMT" with 2, 3, … while `taken`
// says the name is carried by an item (exactly).
std::wstring NewFolderName(const std::function<bool(const std::wstring&)>& taken);
// A folder record being named (id 0, parent 0) under `parent`.
CairnInfoPtr NewFolderRecord(const CairnInfoPtr& parent, const std::wstring& name, int roleLevel);
// The placeholder of a folder the user is creating.
inline bool IsPlaceholder(const CairnInfo& item) {
  return item.is_folder == 1 && item.xid == 0 && item.parent_xid == 0;
}

// The verdict on a name typed into a rename box.
enum class NameVerdict {
  Unchanged,  // nothing to do: the rename simply ends
  Accepted,   // the record takes the new name, "editComplete"
  Empty,      // "emptyNameConflict": empty or beginning with "."
  Exists,     // "existNameConflict": another item carries it (any case)
  Invalid,    // "existInvalidName": the name rule refuses it
  TooLong,    // "name_overlength": the rename stays open
};
// `typed` is the edit's text; `shown` the name shown before; `isPlaceholder`
// a folder being created (checked even when unchanged); `otherHas` whether
// another item carries a name, ignoring case.
NameVerdict JudgeNewName(const std::wstring& typed, const std::wstring& shown, bool isPlaceholder,
                         const std::function<bool(const std::wstring&)>& otherHas);
// The notification a verdict sends (empty for Unchanged).
const wchar_t* VerdictNotification(NameVerdict v);

// Case-insensitive equality of two names (the way the views compare them).
bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b);

}  // namespace fileview
