#include "FileViewRecords.h"

#include "FileViewControl.h"

namespace fileview {

namespace {

constexpr WPARAM kCopyCommand = 1130;
constexpr WPARAM kCutCommand = 1131;

}  // namespace

void PostClipboardCommand(const std::function<void(const std::vector<FileItemInfo>&, ItemRights&)>& selectionRights,
                          const std::vector<FileItemInfo>& selection, HWND owner, bool cut) {
  if (!selectionRights) return;
  ItemRights rights;
  rights.flags.fill(true);
  selectionRights(selection, rights);
  if (rights.Has(cut ? RIGHT_CUT : RIGHT_COPY) && owner != nullptr)
    ::PostMessage(owner, WM_COMMAND, cut ? kCutCommand : kCopyCommand, 0);
}

}  // namespace fileview
