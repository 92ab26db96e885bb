#include "FileDetailsViewDlg.h"
#include "ShownName.h"

#include <json/json.h>

#include <algorithm>
#include <vector>

#include "AppMessages.h"
#include "FileViewSession.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "RpcEnvelope.h"
#include "SpaceRoots.h"
#include "StringHelper.h"
#include "operations/FolderInfo.h"

std::unique_ptr<CairnInfo> TakeCairnInfoPayload(LPARAM lParam) {
  return std::unique_ptr<CairnInfo>(reinterpret_cast<CairnInfo*>(lParam));
}

std::wstring CFileDetailsViewDlg::ExpandTemplate(const std::wstring& text, const std::wstring& path) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'#') out += path;
    else out += c;
  }
  return out;
}

void CFileDetailsViewDlg::InitWindow() {
  InstallKeyFilter();
  // The details have a caption of their own (not the history's).
  ::SetWindowText(m_hWnd, filedlg::Str(L"STR_FD_DETAILS_TITLE").c_str());
  DuiLib::CControlUI* icon = FindControl(L"TitlefileIcon");
  DuiLib::CControlUI* name = FindControl(L"TitleFileName");
  DuiLib::CControlUI* details = FindControl(L"file_details");
  DuiLib::CControlUI* nav = FindControl(L"btn_nav");
  DuiLib::CControlUI* cancel = FindControl(L"btncancel");
  if (m_item) {
    if (icon) icon->SetBkImage(filedlg::ItemIconImage(*m_item));
    if (name) name->SetText(ShownName(m_item->name));
    ResolveLocation();
  }
  if (details) {
    details->SetText(ExpandTemplate(std::wstring(details->GetText()), m_path));
    if (!m_path.empty()) details->SetToolTip(m_path);
  }
  if (m_hideNavigation) {
    if (cancel) cancel->SetVisible(false);
    if (nav) nav->SetVisible(false);
  }
  CenterWindow();
}

void CFileDetailsViewDlg::ResolveLocation() {
  const FileViewSession session = CurrentFileViewSession();
  auto root = std::make_shared<CairnInfo>();
  std::wstring rootText;
  if (m_item->is_share == 0) {
    rootText = filedlg::Str(L"STR_PERSONAL_SPACE");
    FillPersonalSpaceRootInfo(*root);
  } else {
    rootText = filedlg::Str(L"STR_PUBLIC_SPACE");
    FillShareSpaceRootInfo(*root);
  }
  root->is_folder = 1;  // the file window opens it as a folder
  ErrorNo result = Err_None;
  const std::string answer = CFileAncestorInfoFetch(m_item->xid, session.token).GetInfo(result);
  if (result != Err_None) {
    LogTools::LogPrintf("CFileDetailsViewDlg: the ancestors of xid=%llu could not be read (%d)",
                        static_cast<unsigned long long>(m_item->xid), static_cast<int>(result));
    return;
  }
  // An answer that is no JSON, or has no list, counts as an empty list.
  Json::Value parsed;
  Json::Value chain(Json::arrayValue);
  if (rpc_envelope::ReadStrict(answer, parsed) && parsed.isObject() && parsed["data"].isArray())
    chain = parsed["data"];
  if (chain.size() <= 2) {
    // The item lies directly in the root of its space.
    m_location = root;
    m_path = rootText;
    return;
  }
  auto parent = std::make_shared<CairnInfo>();
  if (!ReadCairnInfo(chain[1], *parent)) {
    LogTools::LogPrintf("CFileDetailsViewDlg: the parent folder in the ancestor answer is unreadable");
    m_location = root;
    m_path = rootText;
    return;
  }
  parent->is_share = m_item->is_share;
  m_location = parent;
  // Elements 1 up to the last but one, top folder first.
  std::vector<std::wstring> names;
  for (Json::ArrayIndex i = 1; i + 1 < chain.size(); ++i) {
    const Json::Value& n = chain[i].isObject() ? chain[i]["name"] : Json::Value::nullSingleton();
    names.push_back(ShownName(Utf8ToWide(n.isString() ? n.asString() : std::string())));
  }
  std::reverse(names.begin(), names.end());
  m_path = rootText;
  for (const std::wstring& n : names) m_path += L"/" + n;
}

void CFileDetailsViewDlg::Navigate() {
  if (m_target == nullptr || !m_location) return;
  const FileViewSession session = CurrentFileViewSession();
  bool reachable = m_location->xid == session.companyRoot || m_location->xid == session.personalRoot;
  if (!reachable) {
    ErrorNo result = Err_None;
    const std::string answer = CFileInfoFetch(m_location->xid, session.token).GetInfo(result);
    Json::Value parsed;
    if (result == Err_None && rpc_envelope::ReadStrict(answer, parsed) && parsed.isObject()) {
      CairnInfo fresh = *m_location;
      if (ReadCairnInfo(parsed["data"], fresh)) {
        *m_location = fresh;
        reachable = true;
      }
    }
  }
  if (reachable) {
    auto* copy = new CairnInfo(*m_location);
    if (!::PostMessage(m_target, WM_UM_VIEW_ITEM_IN_FILEVIEW, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
    return;
  }
  ShowMessageBox(filedlg::Str(L"STR_FD_PATH_ERROR"), m_hWnd, filedlg::Str(L"STR_APPNAME"), 0x30);
}

void CFileDetailsViewDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.pSender == nullptr || msg.sType != DUI_MSGTYPE_CLICK) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"btnclose" || name == L"btncancel") {
    EndModal(2);
  } else if (name == L"btn_nav") {
    Navigate();
    EndModal(1);
  }
}

int ShowFileDetails(HWND target, const CairnInfoPtr& item, bool hideNavigation) {
  auto* dlg = new CFileDetailsViewDlg(target);
  dlg->SetItem(item);
  dlg->SetHideNavigation(hideNavigation);
  const int result = dlg->DoModal(::GetActiveWindow(), filedlg::Str(L"STR_FD_DETAILS_TITLE").c_str());
  if (result < 0) delete dlg;
  return result;
}
