/*
 * Answers a drag with the effect to show and turns a drop of local paths into a record posted to
 * the window. DragEnter notes whether the drag carries the program's own items, and the later
 * calls go by that flag until DragLeave or Drop clears it.
 */
#include "FileViewDropTarget.h"

#include <sys/stat.h>

#include <memory>

#include "AppMessages.h"
#include "LogTools.h"
#include "kernel/MessagePayload.h"

namespace {
// The window answers at once; a window thread that is busy (a modal box)
// refuses the drag rather than hold the display's event thread.
constexpr DWORD kEffectQueryMillis = 200;
}  // namespace

DroppedPaths SplitDroppedPaths(const std::vector<std::string>& paths) {
  DroppedPaths out;
  for (const std::string& p : paths) {
    struct stat st {};
    // A path that lstat cannot read counts as a file, so no dropped path is lost here.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      out.folders.push_back(p);
    else
      out.files.push_back(p);
  }
  return out;
}

DWORD FileViewDropTarget::DragEnter(HWND, const DragData& data, POINT) {
  m_internal = data.HasType(kItemDragFormat);
  if (m_internal) return DROPEFFECT_MOVE;
  return data.HasType("text/uri-list") ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

DWORD FileViewDropTarget::DragOver(HWND hwnd, POINT screen) {
  if (m_internal) return DROPEFFECT_MOVE;
  POINT client = screen;
  ::ScreenToClient(hwnd, &client);
  ULONG_PTR effect = DROPEFFECT_NONE;
  // The point travels in client coordinates, packed into one LPARAM.
  if (!::SendMessageTimeout(hwnd, WM_UM_DROP_EFFECT, 0, MAKELPARAM(client.x, client.y), SMTO_ABORTIFHUNG,
                            kEffectQueryMillis, &effect))
    return DROPEFFECT_NONE;
  return static_cast<DWORD>(effect);
}

void FileViewDropTarget::DragLeave(HWND) { m_internal = false; }

DWORD FileViewDropTarget::Drop(HWND hwnd, const DragData& data, const std::vector<std::string>& paths, POINT) {
  // The format is tested again, so the answer holds even when the flag is not set.
  const bool internal = m_internal || data.HasType(kItemDragFormat);
  m_internal = false;
  if (internal || paths.empty()) return DROPEFFECT_NONE;
  LogTools::LogPrintf("拖入文件到视图");
  auto record = std::make_unique<DroppedPaths>(SplitDroppedPaths(paths));
  // The record's ownership passes on with the message, and the copy effect is returned without
  // waiting for the upload.
  PostPayload(hwnd, WM_UM_FILES_DROPPED, 0, std::move(record));
  return DROPEFFECT_COPY;
}
