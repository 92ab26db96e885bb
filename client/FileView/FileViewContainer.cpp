#include "FileViewContainer.h"

#include "AppGlobals.h"
#include "AppMessages.h"
#include "RpcEnvelope.h"
#include "operations/FolderInfo.h"

CFileViewContainer::~CFileViewContainer() {
  if (m_filtering && GetManager() != nullptr) GetManager()->RemoveMessageFilter(this);
  if (m_wnd != nullptr && m_wnd->GetHWND() != nullptr) ::DestroyWindow(m_wnd->GetHWND());
}

void* CFileViewContainer::GetInterface(const DuiLib::CDuiString& name) {
  if (name == L"FileViewContainer") return this;
  return CContainerUI::GetInterface(name);
}

void CFileViewContainer::DoInit() {
  CContainerUI::DoInit();
  if (m_wnd == nullptr && GetManager() != nullptr) {
    auto* wnd = new CFileViewWnd(m_seams);
    HWND explorer = GetManager()->GetPaintWindow();
    RECT rc = GetPos();
    POINT tl{rc.left, rc.top};
    ::ClientToScreen(explorer, &tl);
    if (wnd->CreateOver(explorer, RECT{tl.x, tl.y, tl.x + (rc.right - rc.left), tl.y + (rc.bottom - rc.top)}))
      m_wnd = wnd;
    else
      delete wnd;  // no window: the form is still ours
  }
  if (!m_filtering && GetManager() != nullptr) m_filtering = GetManager()->AddMessageFilter(this);
}

void CFileViewContainer::SetPos(RECT rc, bool bNeedInvalidate) {
  CContainerUI::SetPos(rc, bNeedInvalidate);
  if (m_wnd == nullptr || m_wnd->GetHWND() == nullptr || GetManager() == nullptr) return;
  HWND explorer = GetManager()->GetPaintWindow();
  POINT tl{rc.left, rc.top};
  ::ClientToScreen(explorer, &tl);
  const HWND active = ::GetActiveWindow();
  if (active == m_wnd->GetHWND() || active == explorer)
    ::SetWindowPos(m_wnd->GetHWND(), explorer, tl.x, tl.y, rc.right - rc.left, rc.bottom - rc.top, 0);
  else
    ::SetWindowPos(m_wnd->GetHWND(), nullptr, tl.x, tl.y, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOACTIVATE | SWP_NOZORDER);
}

void CFileViewContainer::DoEvent(DuiLib::TEventUI& event) {
  switch (event.Type) {
    case DuiLib::UIEVENT_SETCURSOR:
      if (IsEnabled()) return;
      break;
    case DuiLib::UIEVENT_SETFOCUS:
      if (m_wnd != nullptr && m_wnd->GetHWND() != nullptr) ::SetFocus(m_wnd->GetHWND());
      return;
    case DuiLib::UIEVENT_KEYDOWN:
    case DuiLib::UIEVENT_KEYUP:
    case DuiLib::UIEVENT_CHAR:
    case DuiLib::UIEVENT_SYSKEY:
    case DuiLib::UIEVENT_MOUSEMOVE:
    case DuiLib::UIEVENT_MOUSELEAVE:
    case DuiLib::UIEVENT_MOUSEENTER:
    case DuiLib::UIEVENT_BUTTONDOWN:
    case DuiLib::UIEVENT_BUTTONUP:
    case DuiLib::UIEVENT_DBLCLICK:
      return;  // the file window has its own
    default:
      break;
  }
  CContainerUI::DoEvent(event);
}

LRESULT CFileViewContainer::MessageHandler(UINT uMsg, WPARAM, LPARAM, bool& bHandled) {
  if (uMsg == WM_MOVE) SetPos(GetPos(), false);  // follow the explorer
  bHandled = false;
  return 0;
}

void CFileViewContainer::NotifySelectionCount() {
  if (m_wnd == nullptr) return;
  std::vector<FileItemInfo> selected;
  if (IFileViewUI* view = m_wnd->Control().GetCurrentView()) view->GetSelectedItems(selected);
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
  CairnInfo filled = record;
  if (ReadCairnInfo(parsed["data"], filled)) record = filled;
  return 0;
}
