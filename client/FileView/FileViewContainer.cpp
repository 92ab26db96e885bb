/*
 * Creates the file window over the container's area in the explorer and posts the number of
 * selected items to the explorer's window; apart from both, it fills a single record from the
 * server's answer.
 */
#include "FileViewContainer.h"

#include "AppGlobals.h"
#include "AppMessages.h"
#include "RpcEnvelope.h"
#include "operations/FolderInfo.h"

CFormUI* CFileViewContainer::CreateHosted(HWND owner, const RECT& rc) {
  auto* wnd = new CFileViewWnd(m_seams);
  POINT tl{rc.left, rc.top};
  ::ClientToScreen(owner, &tl);
  // The window is placed in screen coordinates: with the owner's client origin at (100, 50), an
  // area at (10, 20) starts at (110, 70).
  if (wnd->CreateOver(owner, RECT{tl.x, tl.y, tl.x + (rc.right - rc.left), tl.y + (rc.bottom - rc.top)})) return wnd;
  delete wnd;  // no window: the form is still ours
  return nullptr;
}

void CFileViewContainer::NotifySelectionCount() {
  CFileViewWnd* wnd = Window();
  if (wnd == nullptr) return;
  std::vector<FileItemInfo> selected;
  if (IFileViewUI* view = wnd->Control().GetCurrentView()) view->GetSelectedItems(selected);
  if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
    ::PostMessage(explorer, WM_UM_SELECTION_COUNT, static_cast<WPARAM>(selected.size()), 0);
}

int FetchItemInfo(CairnInfo& record, const std::string& token) {
  ErrorNo result = Err_None;
  CFileInfoFetch fetch(record.xid, token);
  const std::string answer = fetch.GetInfo(result);
  if (result != Err_None) return static_cast<int>(result);
  Json::Value parsed;
  if (!rpc_envelope::ReadStrict(answer, parsed) || !parsed.isObject()) return 0;  // the record stays as it was
  // Reading goes into a copy, so a failed read cannot leave the caller's record half filled.
  CairnInfo filled = record;
  if (ReadCairnInfo(parsed["data"], filled)) record = filled;
  return 0;
}
