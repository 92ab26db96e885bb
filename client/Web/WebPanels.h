#pragma once
// The older web panels of the interface program: popup windows that stand
// over an area of a window and show a page.
//  - CWebBrowserUI: the browser control of a panel's skin (tag "WebBrowser"),
//    one web view kept in the control's place and visibility.
//  - CWebBrowserHost: what the panel answers its page: navigation events are
//    ignored, no context menu, no downloads, and a host object for scripts
//    with the one method "InvokeCpp" (which does nothing and succeeds).
//  - CWebCtrl ("WebCtrl", skin "WebCtrl.xml") and CWebViewWnd ("WebViewWnd",
//    skin "WebBrowserView.xml"): the panels.
//  - CWebCtrlContainer and CWebViewContainer: controls that make their panel
//    once, as a top-level popup owned by the control's window, and keep it
//    over the control's rectangle as the window moves.
//
// Threads: window thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FormUI.h"
#include "ui/UIlib.h"
#include "web/WebView.h"

class CWebBrowserHost {
 public:
  using HRESULT = int32_t;
  using DISPID = int32_t;
  static constexpr HRESULT kOk = 0;
  static constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
  static constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);
  static constexpr DISPID kInvokeCppId = 1;
  // DOCHOSTUIFLAG_NO3DBORDER | URL_ENCODING_ENABLE_UTF8 | THEME.
  static constexpr uint32_t kHostFlags = 0x42004;

  // The host object's method names, as a page sees them.
  static std::vector<std::string> ExternalMethods() { return {"InvokeCpp"}; }
  // Name to dispatch id, matched ignoring case; kFail for any other name.
  HRESULT GetIDsOfNames(const std::string& name, DISPID& id) const;
  // kOk for InvokeCpp (nothing to do); kInvalidArg for any other id.
  HRESULT Invoke(DISPID id, const std::vector<std::string>& args);
  // A page's call of a host method by name: lookup, then invoke.
  HRESULT Call(const std::string& name, const std::vector<std::string>& args);

  // Answers of the browser's host questions.
  bool ShowContextMenu() const { return true; }  // handled: the page shows no menu
  bool AllowDownload() const { return false; }
  uint32_t GetHostInfoFlags() const { return kHostFlags; }

  HRESULT GetLastCallResult() const { return m_lastResult; }
  int GetInvokeCount() const { return m_invokes; }

 private:
  HRESULT m_lastResult = kOk;
  int m_invokes = 0;
};

class CWebBrowserUI : public DuiLib::CControlUI {
 public:
  CWebBrowserUI();
  ~CWebBrowserUI() override;

  DuiLib::LPCTSTR GetClass() const override { return L"WebBrowserUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void SetVisible(bool bVisible = true) override;
  void SetInternVisible(bool bVisible = true) override;
  void SetAttribute(const DuiLib::CDuiString& name, const DuiLib::CDuiString& value) override;

  // The view (and with the first one in the program the web runtime, its
  // libraries and its processes) is made when the page is first wanted:
  // the control is shown in a shown window, its panel is shown, or it is
  // given a page or a script (a "homepage" attribute included); until then
  // navigations and calls wait.
  void EnsureView();

  // What the page may do, taken when the view is made (EnsureView): run scripts
  // (and with them call the host object), and open local files under
  // `folder` ("" : none besides the page itself).
  void SetScriptsEnabled(bool on) { m_scripts = on; }
  void SetLocalRoot(const std::string& folder) { m_localRoot = folder; }

  void SetWebBrowserEventHandler(CWebBrowserHost* host) { m_host = host; }
  CWebBrowserHost* GetWebBrowserEventHandler() const { return m_host; }
  void Navigate2(const std::wstring& url);
  // Calls the page's script function with string arguments.
  void InvokeMethod(const std::string& name, const std::vector<std::string>& args);
  // The page's view once it exists.
  web::WebViewPtr GetView() const;

 private:
  struct Client;
  void Place();

  CWebBrowserHost* m_host = nullptr;
  bool m_inited = false;     // DoInit ran: the control has its window
  bool m_requested = false;  // the view was asked for (once)
  bool m_scripts = true;
  std::string m_localRoot;
  std::shared_ptr<Client> m_client;
  std::wstring m_homePage;
  std::wstring m_pendingUrl;
  std::vector<std::pair<std::string, std::vector<std::string>>> m_pendingCalls;
};

// The base of the two panels.
class CWebPanelUI : public CAnimatePanelUI, public DuiLib::IDialogBuilderCallback {
 public:
  CWebPanelUI();
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  LRESULT OnCreate(LPARAM lParam, bool& bHandled) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
  void InitWindow() override;

  CWebBrowserUI* GetBrowser() const { return m_browser; }
  CWebBrowserHost& GetHost() { return m_host; }
  virtual DuiLib::CDuiString GetBrowserName() const = 0;

 protected:
  CWebBrowserHost m_host;
  CWebBrowserUI* m_browser = nullptr;
};

class CWebCtrl : public CWebPanelUI {
 public:
  DuiLib::CDuiString GetFormName() const override { return L"WebCtrl"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"WebCtrl.xml"; }
  DuiLib::CDuiString GetBrowserName() const override { return L"WebCtrl"; }
};

class CWebViewWnd : public CWebPanelUI {
 public:
  DuiLib::CDuiString GetFormName() const override { return L"WebViewWnd"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"WebBrowserView.xml"; }
  DuiLib::CDuiString GetBrowserName() const override { return L"web_ctrl"; }
  void Notify(DuiLib::TNotifyUI& msg) override;
};

class CWebPanelContainerUI : public DuiLib::CContainerUI, public DuiLib::IMessageFilterUI {
 public:
  ~CWebPanelContainerUI() override;
  void DoInit() override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  CWebPanelUI* GetPanel() const { return m_panel; }

 protected:
  virtual CWebPanelUI* MakePanel() = 0;
  virtual void OnPanelCreated() {}

  CWebPanelUI* m_panel = nullptr;
  HWND m_panelWnd = nullptr;
  bool m_filterAdded = false;
};

class CWebCtrlContainer : public CWebPanelContainerUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"WebCtrlContainer"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;

 protected:
  CWebPanelUI* MakePanel() override { return new CWebCtrl(); }
};

class CWebViewContainer : public CWebPanelContainerUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"WebViewContainer"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;

 protected:
  CWebPanelUI* MakePanel() override { return new CWebViewWnd(); }
  // Loads the software-centre page in the background: shown, navigated,
  // hidden again (nothing at all when no page is configured).
  void OnPanelCreated() override;
};

// The software-centre page: common/"software_center_url" of config.ini (a
// deployment setting; empty: nothing is loaded).
std::wstring GetSoftwareCenterUrl();
