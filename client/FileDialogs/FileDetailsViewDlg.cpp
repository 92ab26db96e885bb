/*
 * Shows where a file or folder lies and can take the user there. Opening the dialog starts a
 * background request that turns the item's ancestor chain into a display path and a record of the
 * containing folder; both come back to the window thread and are kept for the navigation button.
 * Navigating checks a non-root folder with the server once more, then posts a copy of its record
 * to the target window and closes. The modal result is 1 after an attempt to navigate and 2 after
 * a plain close.
 */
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
#include "kernel/MessagePayload.h"
#include "operations/FolderInfo.h"

// Each '#' in the text becomes the whole path. The inserted path is not scanned again, so a '#' in
// a folder name survives: "In #" with "Space/A#1" gives "In Space/A#1".
std::wstring CFileDetailsViewDlg::ExpandTemplate(const std::wstring& text, const std::wstring& path) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'#')
      out += path;
    else
      out += c;
  }
  return out;
}

void CFileDetailsViewDlg::InitWindow() {
  // The details have a caption of their own (not the history's).
  InitWindowTitle(L"STR_FD_DETAILS_TITLE", m_item.get());
  DuiLib::CControlUI* nav = FindControl(L"btn_nav");
  DuiLib::CControlUI* cancel = FindControl(L"btncancel");
  // The template must be saved before ResolveLocation, because OnBusyChanged overwrites this
  // control with the loading text.
  if (DuiLib::CControlUI* details = FindControl(L"file_details")) m_template = std::wstring(details->GetText());
  if (m_item)
    ResolveLocation();
  else
    ShowPath();
  if (m_hideNavigation) {
    if (cancel) cancel->SetVisible(false);
    if (nav) nav->SetVisible(false);
  }
  CenterWindow();
}

void CFileDetailsViewDlg::OnBusyChanged(bool busy) {
  // While the path is read the button waits for it; while the folder is
  // checked a second press does nothing.
  if (DuiLib::CControlUI* nav = FindControl(L"btn_nav")) nav->SetEnabled(!busy);
  // Only the first request replaces the path with the loading text; during Navigate's later check
  // m_resolved is set and the path stays readable.
  if (busy && !m_resolved)
    if (DuiLib::CControlUI* details = FindControl(L"file_details")) {
      details->SetText(filedlg::Str(L"STR_FD_LOADING"));
      details->SetToolTip(L"");
    }
}

void CFileDetailsViewDlg::ShowPath() {
  DuiLib::CControlUI* details = FindControl(L"file_details");
  if (details == nullptr) return;
  details->SetText(ExpandTemplate(m_template, m_path));
  details->SetToolTip(m_path);
}

// Works on its arguments alone and touches no member or control, so it can run off the window
// thread. A failed request returns a null folder and an empty path, which makes Navigate just
// close.
CFileDetailsViewDlg::Location CFileDetailsViewDlg::ReadLocation(const CairnInfo& item, const std::string& token,
                                                                const CairnInfo& rootRecord,
                                                                const std::wstring& rootText) {
  Location out;
  auto root = std::make_shared<CairnInfo>(rootRecord);
  ErrorNo result = Err_None;
  const std::string answer = CFileAncestorInfoFetch(item.xid, token).GetInfo(result);
  if (result != Err_None) {
    LogTools::LogPrintf("CFileDetailsViewDlg: the ancestors of xid=%llu could not be read (%d)",
                        static_cast<unsigned long long>(item.xid), static_cast<int>(result));
    return out;
  }
  // An answer that is no JSON, or has no list, counts as an empty list.
  Json::Value parsed;
  Json::Value chain(Json::arrayValue);
  if (rpc_envelope::ReadStrict(answer, parsed) && parsed.isObject() && parsed["data"].isArray()) chain = parsed["data"];
  if (chain.size() <= 2) {
    // The item lies directly in the root of its space.
    out.folder = root;
    out.path = rootText;
    return out;
  }
  auto parent = std::make_shared<CairnInfo>();
  if (!ReadCairnInfo(chain[1], *parent)) {
    LogTools::LogPrintf("CFileDetailsViewDlg: the parent folder in the ancestor answer is unreadable");
    out.folder = root;
    out.path = rootText;
    return out;
  }
  // The parent lies in the same space as the item, so it takes the item's space flag.
  parent->is_share = item.is_share;
  out.folder = parent;
  // Elements 1 up to the last but one, top folder first.
  std::vector<std::wstring> names;
  // The chain runs from the item up to the root. With [file, B, A, root], i takes 1 and 2 and
  // collects B, A; reversed, the path becomes rootText/A/B. The root's own name is left out
  // because rootText stands for it.
  for (Json::ArrayIndex i = 1; i + 1 < chain.size(); ++i) {
    const Json::Value& n = chain[i].isObject() ? chain[i]["name"] : Json::Value::nullSingleton();
    names.push_back(ShownName(Utf8ToWide(n.isString() ? n.asString() : std::string())));
  }
  std::reverse(names.begin(), names.end());
  out.path = rootText;
  for (const std::wstring& n : names) out.path += L"/" + n;
  return out;
}

void CFileDetailsViewDlg::ResolveLocation() {
  // The space's root and its text are read here, on the window thread.
  CairnInfo root;
  std::wstring rootText;
  if (m_item->is_share == 0) {
    rootText = filedlg::Str(L"STR_PERSONAL_SPACE");
    FillPersonalSpaceRootInfo(root);
  } else {
    rootText = filedlg::Str(L"STR_PUBLIC_SPACE");
    FillShareSpaceRootInfo(root);
  }
  root.is_folder = 1;  // the file window opens it as a folder
  const CairnInfo item = *m_item;
  const std::string token = CurrentFileViewSession().token;
  // The request captures copies by value, so it does not read dialog members while the window
  // thread may use them.
  RunRequest<Location>([item, token, root, rootText] { return ReadLocation(item, token, root, rootText); },
                       [this](Location& found) {
                         m_location = found.folder;
                         m_path = found.path;
                         m_resolved = true;
                         ShowPath();
                       });
}

void CFileDetailsViewDlg::Navigate() {
  if (m_target == nullptr || !m_location) {
    EndModal(1);
    return;
  }
  const FileViewSession session = CurrentFileViewSession();
  // The two space roots skip the server check and are opened from the record already held.
  if (m_location->xid == session.companyRoot || m_location->xid == session.personalRoot) {
    Arrive(*m_location);
    return;
  }
  // Confirmed by the server first, off the window thread.
  const CairnInfo location = *m_location;
  const std::string token = session.token;
  RunRequest<std::shared_ptr<CairnInfo>>(
      [location, token]() -> std::shared_ptr<CairnInfo> {
        ErrorNo result = Err_None;
        const std::string answer = CFileInfoFetch(location.xid, token).GetInfo(result);
        Json::Value parsed;
        if (result != Err_None || !rpc_envelope::ReadStrict(answer, parsed) || !parsed.isObject()) return nullptr;
        // Starting from the known record means a field the reader does not set keeps its earlier
        // value.
        auto fresh = std::make_shared<CairnInfo>(location);
        return ReadCairnInfo(parsed["data"], *fresh) ? fresh : nullptr;
      },
      [this](std::shared_ptr<CairnInfo>& fresh) {
        if (fresh) {
          *m_location = *fresh;
          Arrive(*m_location);
          return;
        }
        ShowMessageBox(filedlg::Str(L"STR_FD_PATH_ERROR"), m_hWnd, filedlg::Str(L"STR_APPNAME"), 0x30);
        EndModal(1);
      });
}

// The target gets its own copy through a posted message, so nothing it receives depends on this
// dialog, which ends right after.
void CFileDetailsViewDlg::Arrive(const CairnInfo& folder) {
  PostPayload(m_target, WM_UM_VIEW_ITEM_IN_FILEVIEW, 0, std::make_unique<CairnInfo>(folder));
  EndModal(1);
}

void CFileDetailsViewDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.pSender == nullptr || msg.sType != DUI_MSGTYPE_CLICK) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"btnclose" || name == L"btncancel") {
    EndModal(2);
  } else if (name == L"btn_nav" && !Busy()) {
    Navigate();
  }
}

int ShowFileDetails(HWND target, const CairnInfoPtr& item, bool hideNavigation) {
  auto* dlg = new CFileDetailsViewDlg(target);
  dlg->SetItem(item);
  dlg->SetHideNavigation(hideNavigation);
  const int result = dlg->DoModal(::GetActiveWindow(), filedlg::Str(L"STR_FD_DETAILS_TITLE").c_str());
  // Only a negative result leaves the dialog to be deleted here; after any other the pointer is
  // not used again.
  if (result < 0) delete dlg;
  return result;
}
