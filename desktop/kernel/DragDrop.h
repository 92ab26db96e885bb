#pragma once
// Dropping onto a window from another program. A window that registers a
// drop target is offered the drags that pass over it; on X11 this is the
// XDND protocol, and the display layer hands on the local files of a drop
// ("file://" entries of "text/uri-list") as paths. Nothing is dragged out of
// the program. Headless nothing is ever dropped.
//
// Threads: the target's calls come from the display layer's event thread,
// never from the window's thread, one call at a time. A target therefore
// keeps no pointer into its window: it posts what was dropped, and where it
// needs the window's state (which control lies under the pointer) it sends
// the window a message with a short time-out.
#include <memory>
#include <string>
#include <vector>

#include "kernel/Message.h"

enum : DWORD {
  DROPEFFECT_NONE = 0,
  DROPEFFECT_COPY = 1,
  DROPEFFECT_MOVE = 2,
};

// The formats a drag offers (MIME types, e.g. "text/uri-list").
struct DragData {
  std::vector<std::string> types;
  bool HasType(const std::string& type) const;
};

class IDropTarget {
 public:
  virtual ~IDropTarget() = default;
  // Each answers the effect the drop would have; the point is in screen
  // co-ordinates.
  virtual DWORD DragEnter(HWND hwnd, const DragData& data, POINT screen) = 0;
  virtual DWORD DragOver(HWND hwnd, POINT screen) = 0;
  virtual void DragLeave(HWND hwnd) = 0;
  // `paths`: the local files of the drop (UTF-8), in the order offered;
  // empty when the drag offered no local file.
  virtual DWORD Drop(HWND hwnd, const DragData& data, const std::vector<std::string>& paths, POINT screen) = 0;
};

// Replaces the window's target; false for a null window or target.
bool RegisterDragDrop(HWND hwnd, std::shared_ptr<IDropTarget> target);
// Removes the window's target (also when none is registered).
void RevokeDragDrop(HWND hwnd);
// The window's target; null when none (any thread).
std::shared_ptr<IDropTarget> DropTargetOf(HWND hwnd);

// The local paths of a "text/uri-list": "file://" entries with an empty or
// "localhost" host, percent-decoded; comments, other schemes and remote
// hosts are left out.
std::vector<std::string> LocalPathsFromUriList(const std::string& text);
