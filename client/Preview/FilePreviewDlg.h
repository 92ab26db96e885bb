#pragma once
// The document preview window: a full-screen, topmost, modal window whose
// body is an embedded browser showing the media host's preview page of a
// server file the user may only preview. While it is open the window holds
// the PrintScreen key and screen capture is blocked; when either cannot be
// had it shows the "protected" box and ends with 1 without showing the file.
//
// The page's address carries the session token in its query, URL-encoded
// like every other value (a web page is fetched by the browser, which sends
// no headers of ours); the log sees the address with the token masked.
#include <functional>
#include <memory>
#include <string>

#include "CairnInfo.h"
#include "FormUI.h"
#include "ui/UIlib.h"

class CCefWebCtrl;

class CFilePerviewDlg : public CFormUI, public DuiLib::IDialogBuilderCallback {
 public:
  static constexpr int kPictureWidth = 1024;
  static constexpr int kPictureHeight = 768;
  static constexpr int kHotKeyId = 1;

  // The capture blocker's call (enable, reserved) -> non-zero on success;
  // the default is Capveil_HookAllApps.
  using CaptureHook = std::function<int(int, int)>;

  CFilePerviewDlg();
  explicit CFilePerviewDlg(CaptureHook hook);
  ~CFilePerviewDlg() override;

  void SetItem(CairnInfoPtr item) { m_item = std::move(item); }
  // The session token (default: the current session's).
  void SetToken(std::string token) { m_token = std::move(token); }

  DuiLib::CDuiString GetFormName() const override { return L"CFilePerviewDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"FilePreviewDlg.xml"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  void InitWindow() override;
  void OnBeginModal() override;
  // Enter and Escape aimed at the window or its direct children are
  // dropped: only the close box ends a preview.
  bool PreTranslateMessage(const MSG& msg) override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT OnDestroy(bool& bHandled) override;

  // By the text from the last "." on, in lower case.
  static bool IsPictureFile(const std::wstring& name);
  static bool IsPreviewableFile(const std::wstring& name);
  // The preview page of `item` (empty for a name of neither list): the
  // picture page at 1024 x 768 or the document page, every query value
  // URL-encoded.
  static std::string MakePreviewAddress(const CairnInfo& item, const std::string& token, const std::string& mediaHost,
                                        bool useHttps, const std::string& userAgent);

  CCefWebCtrl* GetBrowserControl() const { return m_browser; }
  const std::string& GetAddress() const { return m_address; }
  bool HoldsCaptureGuard() const { return m_hotKey && m_hooked; }
  // The box was shown and the run ends with 1.
  bool WasRefused() const { return m_refused; }

 private:
  // Claims the PrintScreen key, then asks the blocker (once); true when both held.
  bool AcquireGuard();

  CaptureHook m_hook;
  CairnInfoPtr m_item;
  std::string m_token;
  std::string m_address;
  CCefWebCtrl* m_browser = nullptr;
  DuiLib::CControlUI* m_titleCtrl = nullptr;
  bool m_hotKey = false;
  bool m_guardTried = false;
  bool m_refused = false;
  bool m_hookAsked = false;
  bool m_hooked = false;
};
