/*
 * Shows one file in a browser control, but only behind a guard made of a hot key and a capture
 * block. CreateControl takes the guard and builds the page's address only if it holds. InitWindow
 * asks for the guard too and notes a refusal, which OnBeginModal turns into a box and the result
 * 1. OnDestroy gives the key back, and the destructor lifts the block. The item, and a token other
 * than the session's, must be set before the controls are created.
 */
#include "FilePreviewDlg.h"
#include "ShownName.h"

#include <algorithm>
#include <cwctype>

#include "CefWebCtrl.h"
#include "FileViewSession.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "capveil/Capveil.h"
#include "context/GLobalData.h"
#include "http/ServerApi.h"

using namespace DuiLib;

namespace {

// A query value with every byte but the unreserved ones (letters, digits,
// "-", ".", "_", "~") percent-encoded, so no value can end its field or the
// query ("&", "=", "#", "?", blanks, control bytes).
std::string QueryValue(const std::string& text) { return PercentEncode(text, "-._~"); }

// "Report.v2.PDF" gives ".pdf"; a name without a dot gives an empty text, which OneOf matches with
// nothing.
std::wstring Extension(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return L"";
  std::wstring ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  return ext;
}

bool OneOf(const std::wstring& ext, std::initializer_list<const wchar_t*> list) {
  if (ext.empty()) return false;
  for (const wchar_t* e : list)
    if (ext == e) return true;
  return false;
}

bool SameClass(const std::wstring& a, const wchar_t* b) {
  return a.size() == wcslen(b) &&
         std::equal(a.begin(), a.end(), b, [](wchar_t x, wchar_t y) { return towlower(x) == towlower(y); });
}

}  // namespace

CFilePerviewDlg::CFilePerviewDlg() : CFilePerviewDlg(CaptureHook(&Capveil_HookAllApps)) {}

CFilePerviewDlg::CFilePerviewDlg(CaptureHook hook) : CFormUI(false), m_hook(std::move(hook)) {
  // An empty hook falls back to the default, so the later calls need no check.
  if (!m_hook) m_hook = &Capveil_HookAllApps;
}

CFilePerviewDlg::~CFilePerviewDlg() {
  // Every (1, 0) is matched by one (0, 0), also when the blocker refused;
  // a window that never asked does not end another preview's block.
  if (m_hookAsked) m_hook(0, 0);
  m_hooked = false;
  m_item.reset();
}

bool CFilePerviewDlg::IsPictureFile(const std::wstring& name) {
  return OneOf(Extension(name), {L".jpg", L".png", L".bmp", L".gif", L".jpeg", L".psd"});
}

bool CFilePerviewDlg::IsPreviewableFile(const std::wstring& name) {
  return OneOf(Extension(name),
               {L".html", L".pdf", L".txt", L".doc", L".docx", L".ppt", L".pptx", L".xls", L".xlsx", L".mp4", L".mp3"});
}

// For xid 7 and version 3, a ".pdf" gets the fields token, xid=7, fileVer=3 and agent, in that
// order; a ".png" has width=1024 and height=768 after the xid. The result is empty when the
// extension is in neither list or make_url leaves the buffer empty.
std::string CFilePerviewDlg::MakePreviewAddress(const CairnInfo& item, const std::string& token,
                                                const std::string& mediaHost, bool useHttps,
                                                const std::string& userAgent) {
  const bool picture = IsPictureFile(item.name);
  if (!picture && !IsPreviewableFile(item.name)) return "";
  char base[2048];
  server_api::make_url(base, sizeof base, mediaHost.c_str(),
                       picture ? server_api::img_thumbnail_get_api : server_api::file_preview_get_api, useHttps);
  if (base[0] == '\0') return "";
  std::string query = "?token=" + QueryValue(token) + "&xid=" + QueryValue(std::to_string(item.xid));
  if (picture)
    query +=
        "&width=" + QueryValue(std::to_string(kPictureWidth)) + "&height=" + QueryValue(std::to_string(kPictureHeight));
  query += "&fileVer=" + QueryValue(std::to_string(item.file_version)) + "&agent=" + QueryValue(userAgent);
  return base + query;
}

// CreateControl and InitWindow both call this, so the attempt is made once and its outcome kept.
// The key comes first: if it cannot be had, the blocker is not asked and the destructor has
// nothing to undo. m_hookAsked is set before the call, so a refused request still gets its
// matching end.
bool CFilePerviewDlg::AcquireGuard() {
  if (!m_guardTried) {
    m_guardTried = true;
    m_hotKey = capveil::RegisterHotKey(m_hWnd, kHotKeyId, 0, capveil::kVkSnapshot);
    if (m_hotKey) {
      m_hookAsked = true;
      m_hooked = m_hook(1, 0) != 0;
    }
  }
  return m_hotKey && m_hooked;
}

CControlUI* CFilePerviewDlg::CreateControl(LPCTSTR pstrClass) {
  if (!SameClass(pstrClass, L"CefWebCtrl")) return nullptr;
  // The guard comes first: without it the browser gets no address, so the
  // file is never fetched.
  const bool guarded = AcquireGuard();
  // A token given through SetToken wins over the session's.
  if (m_token.empty()) m_token = CurrentFileViewSession().token;
  GLobalData& global = GLobalData::GetInstance();
  m_address = guarded && m_item ? MakePreviewAddress(*m_item, m_token, global.GetMediaHost(), global.IsUseHttps(),
                                                     global.GetUserAgent())
                                : std::string();
  // Made even when the guard was refused, then with an empty address; OnBeginModal closes it.
  m_browser = new CCefWebCtrl(m_hWnd, Utf8ToWide(m_address));
  if (guarded) LogTools::LogPrintf("预览者链接打开:%s", secret::Redact(m_address).c_str());
  return m_browser;
}

void CFilePerviewDlg::InitWindow() {
  const int cx = ::GetSystemMetrics(SM_CXSCREEN), cy = ::GetSystemMetrics(SM_CYSCREEN);
  if (cx > 0 && cy > 0) ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, cx, cy, SWP_NOACTIVATE);
  if (!AcquireGuard()) {
    // Only noted here; OnBeginModal shows the box and ends the run.
    m_refused = true;
    return;
  }
  m_titleCtrl = FindControl(L"TitleName");
  if (m_titleCtrl != nullptr && m_item) m_titleCtrl->SetText(ShownName(m_item->name));
}

void CFilePerviewDlg::OnBeginModal() {
  if (!m_refused) return;
  if (m_browser != nullptr) m_browser->GetHandler()->CloseAllBrowsers(true);
  ShowMessageBox(CStringResourceUI::GetString(L"Err_CODE_ PREVIEW_DATA_PRETECTED"), m_hWnd,
                 CStringResourceUI::GetString(L"STR_APPNAME"), 0);
  EndModal(1);
}

bool CFilePerviewDlg::PreTranslateMessage(const MSG& msg) {
  // Returning true drops the key. Windows nested deeper than a direct child are not matched, and
  // their keys go on to the base class.
  if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE) &&
      (msg.hwnd == m_hWnd || (msg.hwnd != nullptr && ::GetParent(msg.hwnd) == m_hWnd)))
    return true;
  return CFormUI::PreTranslateMessage(msg);
}

void CFilePerviewDlg::Notify(TNotifyUI& msg) {
  if (msg.pSender == nullptr || msg.sType != DUI_MSGTYPE_CLICK) return;
  if (msg.pSender->GetName() == L"btnclose") {
    if (m_browser != nullptr) m_browser->GetHandler()->CloseAllBrowsers(true);
    EndModal(2);
  }
}

LRESULT CFilePerviewDlg::OnDestroy(bool& bHandled) {
  // Unregistering needs the window handle, so it happens here and not in the destructor. Clearing
  // the flag also turns HoldsCaptureGuard false, though the capture block itself is only ended by
  // the destructor.
  if (m_hotKey) capveil::UnregisterHotKey(m_hWnd, kHotKeyId);
  m_hotKey = false;
  return CFormUI::OnDestroy(bHandled);
}
