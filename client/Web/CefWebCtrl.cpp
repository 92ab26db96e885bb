/*
 * Places a native browser window inside a DuiLib form and keeps it matched to a control that the
 * layout moves and hides. The control requests the view in its constructor, and the view arrives
 * later in the handler's OnAfterCreated. Until then, position and visibility are stored in the
 * handler; afterwards the control moves and shows the first browser's window directly. The
 * handler's lock guards the browser list and the stored placement, and is released before window
 * calls.
 */
#include "CefWebCtrl.h"

#include "LogTools.h"
#include "SecretRedact.h"
#include "StringHelper.h"

using namespace DuiLib;

// ---------------------------------------------------------------- handler

void CVCefHandler::OnAfterCreated(const web::WebViewPtr& browser) {
  RECT rc;
  bool visible = false, first = false;
  {
    // The placement is copied here and applied after the lock is released: window calls can send
    // messages straight back into this code, and taking the non-recursive m_lock again would
    // deadlock.
    std::lock_guard<std::mutex> lk(m_lock);
    // Must be read before push_back. A browser that arrives after the list has emptied again also
    // counts as first and takes the stored placement.
    first = m_browsers.empty();
    rc = m_initialRect;
    visible = m_initialVisible;
    m_browsers.push_back(browser);
    ++m_browserCount;
  }
  if (first) {
    HWND wnd = browser->GetWindowHandle();
    ::ShowWindow(wnd, visible ? SW_SHOW : SW_HIDE);
    ::MoveWindow(wnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  }
}

bool CVCefHandler::DoClose(const web::WebViewPtr&) {
  std::lock_guard<std::mutex> lk(m_lock);
  // The closing browser is still listed, since OnBeforeClose is what removes it, so a size of 1
  // means the last one is going.
  if (m_browsers.size() == 1) m_closing = true;
  return false;
}

void CVCefHandler::OnBeforeClose(const web::WebViewPtr& browser) {
  std::lock_guard<std::mutex> lk(m_lock);
  for (auto it = m_browsers.begin(); it != m_browsers.end(); ++it) {
    // Matched by identity through IsSame, not by comparing handles. A browser that is not listed
    // changes nothing.
    if ((*it)->IsSame(*browser)) {
      m_browsers.erase(it);
      break;
    }
  }
  // The browser runtime's thread serves the whole program and stops with it
  // (web::ShutdownRuntime): the last browser of a handler ends nothing more.
}

void CVCefHandler::OnLoadError(const web::WebViewPtr& browser, int errorCode, const std::string& errorText,
                               const std::string& failedUrl) {
  // Loading the error page in this case would replace the newer navigation.
  if (errorCode == -3) return;  // aborted: a newer navigation took over
  browser->LoadString(MakeErrorPage(failedUrl, errorText, errorCode), failedUrl);
}

void CVCefHandler::OnTitleChange(const web::WebViewPtr& browser, const std::string& title) {
  HWND wnd = browser->GetWindowHandle();
  if (wnd != nullptr) ::SetWindowText(wnd, Utf8ToWide(title).c_str());
}

void CVCefHandler::CloseAllBrowsers(bool force) {
  std::vector<web::WebViewPtr> browsers;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    // Closing works on a copy because DoClose and OnBeforeClose take m_lock and the latter erases
    // from the list; holding the lock or walking the live list could deadlock or break the loop.
    browsers = m_browsers;
  }
  // Each close is posted to the browser's own window thread.
  for (const auto& b : browsers) b->CloseBrowser(force);
}

web::WebViewPtr CVCefHandler::GetBrowser() const {
  std::lock_guard<std::mutex> lk(m_lock);
  // Null before the first OnAfterCreated and after the last OnBeforeClose. When the front browser
  // closes, the next oldest takes its place.
  return m_browsers.empty() ? nullptr : m_browsers.front();
}

size_t CVCefHandler::GetBrowserCount() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_browsers.size();
}

bool CVCefHandler::IsClosing() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_closing;
}

void CVCefHandler::SetInitialRect(const RECT& rc) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_initialRect = rc;
}

void CVCefHandler::SetInitialVisible(bool visible) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_initialVisible = visible;
}

RECT CVCefHandler::GetInitialRect() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_initialRect;
}

// The address is masked before it is escaped, so the masking works on the original text and not on
// HTML entities.
std::string CVCefHandler::MakeErrorPage(const std::string& failedUrl, const std::string& errorText, int errorCode) {
  // Preview addresses carry the session token in their query: the page shows
  // the address with its secrets masked, as the log would.
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + HtmlEscape(secret::Redact(failedUrl)) +
         " with error " + HtmlEscape(errorText) + " (" + std::to_string(errorCode) + ").</h2></body></html>";
}

// ---------------------------------------------------------------- control

CCefWebCtrl::CCefWebCtrl(HWND parent, const std::wstring& url) : m_parent(parent), m_url(url) { CreateBrowser(); }

CCefWebCtrl::~CCefWebCtrl() = default;

LPCTSTR CCefWebCtrl::GetClass() const { return L"CefWebCtrl"; }

void* CCefWebCtrl::GetInterface(const CDuiString& name) {
  if (name == L"CefWebCtrl") return this;
  return CControlUI::GetInterface(name);
}

void CCefWebCtrl::CreateBrowser() {
  // An 800 by 600 client area gives {3, 40, 797, 597}. This is just the starting place:
  // OnAfterCreated moves the first browser to the handler's stored rectangle.
  RECT client{};
  ::GetClientRect(m_parent, &client);
  // Below the form's caption, inside its border.
  RECT rc{client.left + 3, client.top + 40, client.right - 3, client.bottom - 3};
  m_handler = std::make_shared<CVCefHandler>();
  web::WebViewOptions options;
  options.parent = m_parent;
  options.rect = rc;
  options.url = WideToUtf8(m_url);
  m_requested = web::CreateWebView(options, m_handler);
  if (!m_requested) LogTools::LogPrintf("CCefWebCtrl::CreateBrowser 浏览器创建失败");
}

void CCefWebCtrl::SetPos(RECT rc, bool bNeedInvalidate) {
  CControlUI::SetPos(rc, bNeedInvalidate);
  web::WebViewPtr browser = m_handler->GetBrowser();
  if (browser == nullptr) {
    // Kept for OnAfterCreated, which applies the last rectangle stored before the browser existed.
    m_handler->SetInitialRect(rc);
    return;
  }
  ::MoveWindow(browser->GetWindowHandle(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

void CCefWebCtrl::SetVisible(bool bVisible) {
  CControlUI::SetVisible(bVisible);
  ApplyVisibility();
}

// A page inside a hidden tab or panel is hidden with it.
void CCefWebCtrl::SetInternVisible(bool bVisible) {
  CControlUI::SetInternVisible(bVisible);
  ApplyVisibility();
}

void CCefWebCtrl::ApplyVisibility() {
  // Read after the base class has stored the new flag. IsVisible combines the control's own flag
  // with the inherited one, so showing a control inside a hidden tab leaves the page hidden.
  const bool visible = IsVisible();
  web::WebViewPtr browser = m_handler ? m_handler->GetBrowser() : nullptr;
  if (browser == nullptr) {
    if (m_handler) m_handler->SetInitialVisible(visible);
    return;
  }
  ::ShowWindow(browser->GetWindowHandle(), visible ? SW_SHOW : SW_HIDE);
}
