#pragma once
// The embedded browser of the interface program's windows (document previews
// above all), on the web view layer:
//  - CVCefApp: the application object given to the browser runtime at start;
//    it changes none of the runtime's defaults.
//  - CVCefHandler: the client of a control's browsers. It keeps them in
//    creation order, places and shows the first one as the control asked
//    before it existed, shows an error page for a failed load and copies the
//    page title to the browser's window.
//  - CCefWebCtrl: a control that creates its browser as a child window of a
//    form at once and keeps it in the control's place and visibility.
//
// Threads: every handler callback runs on the window thread that created the
// control (the view layer posts them there). CloseAllBrowsers may be called
// from any thread; the closes run on the window thread.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/UIlib.h"
#include "web/WebView.h"

class CVCefApp {
 public:
  // The application object is its own browser-process handler.
  CVCefApp* GetBrowserProcessHandler() { return this; }
};

class CVCefHandler : public web::IWebViewClient {
 public:
  CVCefHandler() = default;

  void OnAfterCreated(const web::WebViewPtr& browser) override;
  bool DoClose(const web::WebViewPtr& browser) override;
  void OnBeforeClose(const web::WebViewPtr& browser) override;
  void OnLoadError(const web::WebViewPtr& browser, int errorCode, const std::string& errorText,
                   const std::string& failedUrl) override;
  void OnTitleChange(const web::WebViewPtr& browser, const std::string& title) override;

  // Asks every browser to close (`force`: without the page's say).
  void CloseAllBrowsers(bool force);
  // The first browser, or null.
  web::WebViewPtr GetBrowser() const;
  size_t GetBrowserCount() const;
  bool IsClosing() const;
  // Where and whether the first browser shows once it exists.
  void SetInitialRect(const RECT& rc);
  void SetInitialVisible(bool visible);
  RECT GetInitialRect() const;

  // The page shown for a failed load; the address and the text are escaped.
  static std::string MakeErrorPage(const std::string& failedUrl, const std::string& errorText, int errorCode);

 private:
  mutable std::mutex m_lock;  // the list: CloseAllBrowsers may come from any thread
  std::vector<web::WebViewPtr> m_browsers;
  int m_browserCount = 0;
  bool m_closing = false;
  RECT m_initialRect{0, 0, 500, 500};
  bool m_initialVisible = true;
};

class CCefWebCtrl : public DuiLib::CControlUI {
 public:
  // Stores both and starts the browser's creation at once.
  CCefWebCtrl(HWND parent, const std::wstring& url);
  ~CCefWebCtrl() override;

  DuiLib::LPCTSTR GetClass() const override;
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void SetVisible(bool bVisible = true) override;
  void SetInternVisible(bool bVisible = true) override;

  const std::shared_ptr<CVCefHandler>& GetHandler() const { return m_handler; }
  // False when the runtime could not start the browser.
  bool IsBrowserRequested() const { return m_requested; }

 private:
  void CreateBrowser();
  void ApplyVisibility();

  std::shared_ptr<CVCefHandler> m_handler;
  HWND m_parent = nullptr;
  std::wstring m_url;
  bool m_requested = false;
};
