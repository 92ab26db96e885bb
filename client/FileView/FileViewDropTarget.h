#pragma once
// The drop target of a file window: local files dragged from the desktop's
// file manager and dropped on the window are split into files and folders
// and posted to the window (WM_UM_FILES_DROPPED), which uploads them.
//
// It is an object of its own, shared with the display layer, and knows only
// the window's handle: a drop that arrives after the window is gone posts to
// no one and frees its record. Its calls come from the display layer's event
// thread; the effect under the pointer is asked of the window thread with a
// sent message (WM_UM_DROP_EFFECT) that gives up after a short time.
#include <string>
#include <vector>

#include "kernel/DragDrop.h"

// The record of WM_UM_FILES_DROPPED (UTF-8 paths, in the order dropped).
struct DroppedPaths {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

// Splits paths into folders (directories, links to them not followed) and
// files, keeping their order.
DroppedPaths SplitDroppedPaths(const std::vector<std::string>& paths);

// The format a drag of the program's own items carries.
inline constexpr const char* kItemDragFormat = "CF_PLOVANEFILEINFO";

class FileViewDropTarget : public IDropTarget {
 public:
  DWORD DragEnter(HWND hwnd, const DragData& data, POINT screen) override;
  DWORD DragOver(HWND hwnd, POINT screen) override;
  void DragLeave(HWND hwnd) override;
  DWORD Drop(HWND hwnd, const DragData& data, const std::vector<std::string>& paths, POINT screen) override;

 private:
  bool m_internal = false;  // the drag carries the program's own items
};
