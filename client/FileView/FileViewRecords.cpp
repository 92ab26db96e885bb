/*
 * Orders records for a sorted view and turns the copy and cut keys into window commands once the
 * window's rights callback has had its say. It also splits a mixed selection into files and
 * folders for callers that treat the two separately.
 */
#include "FileViewRecords.h"

#include "FileViewControl.h"

namespace fileview {

namespace {

constexpr WPARAM kCopyCommand = 1130;
constexpr WPARAM kCutCommand = 1131;

std::wstring AsciiLower(const std::wstring& s) {
  std::wstring out = s;
  for (wchar_t& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return out;
}

}  // namespace

bool SortsBefore(const CairnInfo& a, const CairnInfo& b, int sortBy, bool descending) {
  const bool folderA = a.is_folder == 1, folderB = b.is_folder == 1;
  if (folderA != folderB) return folderA;
  int c = 0;
  if (sortBy == 2 || sortBy == 3) {
    const uint64_t x = sortBy == 2 ? a.xsize : a.mtime, y = sortBy == 2 ? b.xsize : b.mtime;
    c = x < y ? -1 : x > y ? 1 : 0;
  } else {
    c = AsciiLower(a.name).compare(AsciiLower(b.name));
    // Names that differ only in ASCII case still get a fixed order: "A" comes before "a", since
    // 0x41 is less than 0x61.
    if (c == 0) c = a.name.compare(b.name);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (c == 0) c = a.xid < b.xid ? -1 : a.xid > b.xid ? 1 : 0;
  // Equal records give false in both directions, the strict ordering std::upper_bound needs in
  // OrderedPosition.
  return descending ? c > 0 : c < 0;
}

void PostClipboardCommand(const std::function<void(const std::vector<FileItemInfo>&, ItemRights&)>& selectionRights,
                          const std::vector<FileItemInfo>& selection, HWND owner, bool cut) {
  if (!selectionRights) return;
  ItemRights rights;
  // Rights start out granted, so one the callback leaves untouched counts as allowed.
  rights.flags.fill(true);
  selectionRights(selection, rights);
  if (rights.Has(cut ? RIGHT_CUT : RIGHT_COPY) && owner != nullptr)
    ::PostMessage(owner, WM_COMMAND, cut ? kCutCommand : kCopyCommand, 0);
}

}  // namespace fileview

void IFileViewUI::GetSelectedFilesAndFolders(std::vector<FileItemInfo>& files, std::vector<FileItemInfo>& folders) {
  std::vector<FileItemInfo> all;
  GetSelectedItems(all);
  fileview::SplitFilesAndFolders(all, files, folders);
}
