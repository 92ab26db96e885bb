/*
 * Shows the stored download folder in an edit and, on OK, writes a changed one to the settings and
 * to the running client. Notify sends the clicks on to OnOK and OnBrowse; browsing only changes
 * the edit, so nothing is stored until OK. The chooser's start folder is shared by the whole
 * process behind a mutex and outlives the dialog.
 */
#include "SettingDlg.h"

#include <mutex>

#include "AppSettings.h"
#include "FormText.h"
#include "MessageBox.h"
#include "StringHelper.h"
#include "Tools.h"
#include "context/ClientContext.h"
#include "kernel/FolderBrowser.h"
#include "operations/FileHelper.h"

namespace {

constexpr int kMbIconError = 0x10;

// Guards both variables below. The flag is separate from the folder because an empty edit is also
// a start folder worth remembering.
std::mutex g_startLock;
bool g_startSet = false;
std::wstring g_startFolder;

using form_text::Str;

}  // namespace

std::wstring CSettingDlg::BrowseStartFolder() {
  std::lock_guard<std::mutex> lk(g_startLock);
  return g_startFolder;
}

void CSettingDlg::ResetBrowseStartFolder() {
  std::lock_guard<std::mutex> lk(g_startLock);
  g_startSet = false;
  g_startFolder.clear();
}

void CSettingDlg::InitWindow() {
  ::SetWindowText(m_hWnd, Str(L"STR_SET_DEFAULT_DWONLOAD_DIR").c_str());
  m_bindPath = FindControl<DuiLib::CEditUI>(L"bindpath");
  if (m_bindPath) m_bindPath->SetText(GetBindPath());
  CenterWindow();
}

void CSettingDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.pSender == nullptr || msg.sType != DUI_MSGTYPE_CLICK) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"btnclose" || name == L"btncancel")
    EndModal(2);
  else if (name == L"btnok")
    OnOK();
  else if (name == L"btnbrowse")
    OnBrowse();
}

void CSettingDlg::OnOK() {
  const std::wstring path = m_bindPath ? std::wstring(m_bindPath->GetText()) : std::wstring();
  // Paths are compared as they are: on this system two spellings that differ
  // in case are two folders.
  if (path != GetBindPath()) {
    // A folder that can't be created leaves the dialog open and all three stores below untouched,
    // so the user can correct the path.
    if (!Tools::PathIsDirectoryW(path) && FileHelper::createFolder(path) != Err_None) {
      ShowMessageBox(Str(L"STR_CREATE_FOLDER_ERROR"), m_hWnd, Str(L"STR_APPNAME"), kMbIconError);
      return;
    }
    GetIniAppSettings().SetItem(L"user", L"BindPath", path);
    SetCommonValue(L"DownLoadPath", path);
    ClientContext::GetInstance().set_downloaddir(path);
  }
  EndModal(1);
}

void CSettingDlg::OnBrowse() {
  win32::BrowseFolderRequest request;
  {
    // The lock ends with this block, before the modal chooser opens; held longer, it would block
    // BrowseStartFolder for as long as the user browses.
    std::lock_guard<std::mutex> lk(g_startLock);
    if (!g_startSet) {
      g_startFolder = m_bindPath ? std::wstring(m_bindPath->GetText()) : std::wstring();
      g_startSet = true;
    }
    request.startFolder = WideToUtf8(g_startFolder);
  }
  request.owner = ::GetActiveWindow();
  if (request.owner == nullptr) request.owner = m_hWnd;
  request.title = WideToUtf8(Str(L"STR_SELECT_DEFAULT_DWONLOAD_DIR"));
  std::string chosen;
  // A cancelled chooser leaves the edit's text as it was.
  if (win32::BrowseForFolder(request, chosen) && m_bindPath) m_bindPath->SetText(Utf8ToWide(chosen));
}
