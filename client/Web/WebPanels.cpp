/*
 * Shows web pages in popup panels that float over an area of a DuiLib window, creating each web
 * view on demand. A container control makes its panel in DoInit; the panel then finds the browser
 * control in its skin and gives it the script host. The browser control queues navigation and
 * script calls until its view arrives, then replays them. Calls made by the page travel back
 * through Client to the host. Layout changes and window moves both end in the container's SetPos,
 * which realigns the popup.
 */
#include "WebPanels.h"

#include <strings.h>

#include "AppSettings.h"
#include "LogTools.h"
#include "StringHelper.h"

using namespace DuiLib;

// ---------------------------------------------------------------- host

CWebBrowserHost::HRESULT CWebBrowserHost::GetIDsOfNames(const std::string& name, DISPID& id) const {
  if (strcasecmp(name.c_str(), "InvokeCpp") == 0) {
    id = kInvokeCppId;
    return kOk;
  }
  return kFail;
}

CWebBrowserHost::HRESULT CWebBrowserHost::Invoke(DISPID id, const std::vector<std::string>&) {
  if (id != kInvokeCppId) return kInvalidArg;
  ++m_invokes;
  return kOk;
}

CWebBrowserHost::HRESULT CWebBrowserHost::Call(const std::string& name, const std::vector<std::string>& args) {
  DISPID id = 0;
  HRESULT hr = GetIDsOfNames(name, id);
  // An unknown name skips Invoke, so kFail is what gets recorded and the invoke count stays as it
  // was.
  if (hr == kOk) hr = Invoke(id, args);
  m_lastResult = hr;
  return hr;
}

// ---------------------------------------------------------------- browser control

// Events of the control's view; the control may be gone before its view
// closes, so it is reached through a pointer the control clears.
struct CWebBrowserUI::Client : web::IWebViewClient {
  CWebBrowserUI* owner = nullptr;
  // Set in OnAfterCreated and cleared in OnBeforeClose. Whether it is set decides if Navigate2 and
  // InvokeMethod act at once or queue.
  web::WebViewPtr view;

  void OnAfterCreated(const web::WebViewPtr& v) override {
    view = v;
    // The control was destroyed while its view was still being created, so the view is closed here
    // instead of being left without an owner.
    if (owner == nullptr) {
      v->CloseBrowser(true);
      return;
    }
    // Needs `view` to be set already; otherwise Place would take its no-view path and position
    // nothing.
    owner->Place();
    // Loaded on top of the home page given at creation, so an address passed to Navigate2 early
    // wins over the homepage attribute. Queued calls follow in the order they were made.
    if (!owner->m_pendingUrl.empty()) {
      v->LoadURL(WideToUtf8(owner->m_pendingUrl));
      owner->m_pendingUrl.clear();
    }
    for (const auto& [name, args] : owner->m_pendingCalls) v->CallFunction(name, args);
    owner->m_pendingCalls.clear();
  }
  void OnExternalCall(const web::WebViewPtr&, const std::string& name, const std::vector<std::string>& args) override {
    if (owner != nullptr && owner->m_host != nullptr) owner->m_host->Call(name, args);
  }
  void OnBeforeClose(const web::WebViewPtr&) override { view.reset(); }
};

CWebBrowserUI::CWebBrowserUI() : m_client(std::make_shared<Client>()) { m_client->owner = this; }

CWebBrowserUI::~CWebBrowserUI() {
  // Cleared before the close is requested, so that callbacks arriving during or after it do not
  // reach a control being destroyed.
  m_client->owner = nullptr;
  if (m_client->view) m_client->view->CloseBrowser(true);
}

void* CWebBrowserUI::GetInterface(const CDuiString& name) {
  if (name == L"WebBrowser") return this;
  return CControlUI::GetInterface(name);
}

void CWebBrowserUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"homepage")
    m_homePage = value;
  else
    CControlUI::SetAttribute(name, value);
}

void CWebBrowserUI::DoInit() {
  if (m_pManager == nullptr || m_pManager->GetPaintWindow() == nullptr) return;
  m_inited = true;
  if (!m_homePage.empty() || (IsVisible() && ::IsWindowVisible(m_pManager->GetPaintWindow()))) EnsureView();
}

void CWebBrowserUI::EnsureView() {
  if (!m_inited || m_requested || m_pManager == nullptr || m_pManager->GetPaintWindow() == nullptr) return;
  // Set before creation, so a layout pass triggered meanwhile cannot request a second view. It
  // stays set after a failure, so creation is attempted once.
  m_requested = true;
  web::WebViewOptions options;
  options.parent = m_pManager->GetPaintWindow();
  options.rect = GetPos();
  options.url = WideToUtf8(m_homePage);
  options.contextMenu = false;  // the host answers the menu request as handled
  options.downloads = false;    // and every download as handled: none starts
  options.javascript = m_scripts;
  options.localRoot = m_localRoot;
  if (m_scripts) options.externalMethods = CWebBrowserHost::ExternalMethods();
  if (!web::CreateWebView(options, m_client)) LogTools::LogPrintf("CWebBrowserUI::DoInit 浏览器创建失败");
}

web::WebViewPtr CWebBrowserUI::GetView() const { return m_client->view; }

void CWebBrowserUI::Place() {
  web::WebViewPtr view = m_client->view;
  if (!view) {
    // This is how a control that becomes visible gets its view. m_inited is tested first because
    // it is set only after DoInit has found m_pManager non-null.
    if (m_inited && IsVisible() && ::IsWindowVisible(m_pManager->GetPaintWindow())) EnsureView();
    return;
  }
  HWND wnd = view->GetWindowHandle();
  const RECT& rc = GetPos();
  ::MoveWindow(wnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  ::ShowWindow(wnd, IsVisible() ? SW_SHOW : SW_HIDE);
}

void CWebBrowserUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // The base class goes first because Place reads the rectangle back through GetPos, and a view
  // created there starts with it.
  CControlUI::SetPos(rc, bNeedInvalidate);
  Place();
}

void CWebBrowserUI::SetVisible(bool bVisible) {
  CControlUI::SetVisible(bVisible);
  Place();
}

void CWebBrowserUI::SetInternVisible(bool bVisible) {
  CControlUI::SetInternVisible(bVisible);
  Place();
}

void CWebBrowserUI::Navigate2(const std::wstring& url) {
  if (m_client->view) {
    m_client->view->LoadURL(WideToUtf8(url));
    return;
  }
  // Holds just the latest address: two calls before the view exists load the second one.
  // InvokeMethod, by contrast, keeps every call.
  m_pendingUrl = url;
  EnsureView();
}

void CWebBrowserUI::InvokeMethod(const std::string& name, const std::vector<std::string>& args) {
  if (m_client->view) {
    m_client->view->CallFunction(name, args);
    return;
  }
  m_pendingCalls.emplace_back(name, args);
  EnsureView();
}

// ---------------------------------------------------------------- panels

CWebPanelUI::CWebPanelUI() {
  SetHasShadow(false);
  SetAnimate(false);
}

CControlUI* CWebPanelUI::CreateControl(LPCTSTR pstrClass) {
  if (pstrClass != nullptr && std::wstring(pstrClass) == L"WebBrowser") return new CWebBrowserUI();
  return nullptr;
}

LRESULT CWebPanelUI::OnCreate(LPARAM lParam, bool& bHandled) {
  // A popup of its own over the owner's area, never a task-bar window.
  LONG_PTR style = ::GetWindowLongPtr(m_hWnd, GWL_STYLE);
  ::SetWindowLongPtr(m_hWnd, GWL_STYLE, (style & 0x393FFFFF) | 0x86000000);
  LONG_PTR ex = ::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE);
  ::SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOPMOST);
  return CAnimatePanelUI::OnCreate(lParam, bHandled);
}

void CWebPanelUI::InitWindow() {
  m_browser = FindControl<CWebBrowserUI>(GetBrowserName());
  // The control keeps a plain pointer to this member, so it must not handle page calls once the
  // panel is gone.
  if (m_browser != nullptr) m_browser->SetWebBrowserEventHandler(&m_host);
}

bool CWebPanelUI::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  switch (uMsg) {
    case WM_DESTROY:
      m_pm.RemoveNotifier(this);
      return false;  // on to the paint manager
    case WM_ACTIVATE: {
      // The owner stays right behind its panel.
      HWND owner = ::GetParent(m_hWnd);
      // SetWindowPos puts its first window directly behind the second, so the owner lands just
      // below the panel. For a popup, GetParent returns the owner.
      if (owner != nullptr) ::SetWindowPos(owner, m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      lRes = 0;
      return true;
    }
    case WM_SHOWWINDOW:
      // Shown: its page is wanted now.
      if (wParam != 0 && m_browser != nullptr) m_browser->EnsureView();
      return CAnimatePanelUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
    // A close request is swallowed; the container ends the panel with DestroyWindow. Answering
    // WM_NCCALCSIZE with 0 makes the client area cover the whole window, leaving no frame.
    case WM_CLOSE:
    case WM_NCCALCSIZE:
      lRes = 0;
      return true;
    case WM_NCACTIVATE:
      // Deactivation (wParam 0) answers 1, which lets it proceed. Default processing, which would
      // redraw the frame, is skipped.
      lRes = wParam == 0;
      return true;
    default:
      return CAnimatePanelUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
  }
}

void CWebViewWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == L"click" && msg.pSender != nullptr && msg.pSender->GetName() == L"TestInvokejsBtn" &&
      m_browser != nullptr)
    m_browser->InvokeMethod("FunForCpp", {"Hello word!"});
}

// ---------------------------------------------------------------- containers

CWebPanelContainerUI::~CWebPanelContainerUI() {
  // The manager holds a pointer to this filter and would otherwise call into a destroyed control.
  if (m_filterAdded && m_pManager != nullptr) m_pManager->RemoveMessageFilter(this);
  // The popup is owned by the container's window, and Windows destroys owned windows with their
  // owner, so it may already be gone.
  if (m_panelWnd != nullptr && ::IsWindow(m_panelWnd)) ::DestroyWindow(m_panelWnd);
}

void CWebPanelContainerUI::DoInit() {
  if (m_pManager == nullptr || m_panel != nullptr) return;
  HWND owner = m_pManager->GetPaintWindow();
  RECT rc = GetPos();
  // Popups are placed in screen coordinates. With the client origin at (100, 200), a control at
  // {10, 50, 410, 350} gets a 400 by 300 popup at (110, 250).
  POINT origin{0, 0};
  ::ClientToScreen(owner, &origin);
  CWebPanelUI* panel = MakePanel();
  m_panelWnd = panel->Create(owner, L"", WS_POPUP, 0, rc.left + origin.x, rc.top + origin.y, rc.right - rc.left,
                             rc.bottom - rc.top);
  if (m_panelWnd == nullptr) {
    delete panel;  // no window: the form is still ours
  } else {
    m_panel = panel;
  }
  m_filterAdded = m_pManager->AddMessageFilter(this);
  if (m_panel != nullptr) OnPanelCreated();
}

void CWebPanelContainerUI::SetPos(RECT rc, bool bNeedInvalidate) {
  CContainerUI::SetPos(rc, bNeedInvalidate);
  // Layout can run before DoInit has made the panel, or after its window has been destroyed.
  if (m_panel == nullptr || m_pManager == nullptr || !::IsWindow(m_panelWnd)) return;
  HWND owner = m_pManager->GetPaintWindow();
  POINT origin{0, 0};
  ::ClientToScreen(owner, &origin);
  const RECT& pos = GetPos();
  const int x = pos.left + origin.x, y = pos.top + origin.y;
  const int cx = pos.right - pos.left, cy = pos.bottom - pos.top;
  // The stacking order is touched only while the panel or its owner is active; otherwise just
  // position and size change, so a layout pass in the background does not restack the owner.
  HWND active = ::GetActiveWindow();
  if (active == m_panelWnd || active == owner) {
    ::SetWindowPos(m_panelWnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // Right above the container's window.
    ::SetWindowPos(owner, m_panelWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else {
    ::SetWindowPos(m_panelWnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void CWebPanelContainerUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SETCURSOR && IsEnabled()) return;
  // Focus given to the container is handed to the popup, where the page is.
  if (event.Type == UIEVENT_SETFOCUS && ::IsWindow(m_panelWnd)) {
    ::SetFocus(m_panelWnd);
    return;
  }
  CContainerUI::DoEvent(event);
}

LRESULT CWebPanelContainerUI::MessageHandler(UINT uMsg, WPARAM, LPARAM, bool& bHandled) {
  if (uMsg == WM_MOVE) {
    // The rectangle is the same, but SetPos converts it again from the window's new screen origin:
    // a window moved 30 pixels right takes its panel 30 pixels right.
    SetPos(GetPos());  // the panel follows its window
    bHandled = true;
  }
  return 0;
}

void* CWebCtrlContainer::GetInterface(const CDuiString& name) {
  if (name == L"WebCtrlContainer") return this;
  return CContainerUI::GetInterface(name);
}

void* CWebViewContainer::GetInterface(const CDuiString& name) {
  if (name == L"WebViewContainer") return this;
  return CContainerUI::GetInterface(name);
}

void CWebViewContainer::OnPanelCreated() {
  // Without a software-centre page there is nothing to load, and no page
  // (nor web runtime) is made until the panel is shown.
  const std::wstring url = GetSoftwareCenterUrl();
  if (url.empty() || m_panel->GetBrowser() == nullptr) return;
  ::ShowWindow(m_panelWnd, SW_SHOW);
  // Showing the panel has already requested the view through WM_SHOWWINDOW. If the view has not
  // arrived yet, the address waits in m_pendingUrl, so hiding the panel straight away does not
  // lose it.
  m_panel->GetBrowser()->Navigate2(url);
  ::ShowWindow(m_panelWnd, SW_HIDE);
}

std::wstring GetSoftwareCenterUrl() { return GetCommonValue(L"software_center_url"); }
