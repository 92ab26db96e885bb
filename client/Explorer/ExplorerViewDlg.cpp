/*
 * Runs the explorer's main window, which hosts company files, personal files, transfers, messages
 * and a web page, and routes clicks and window messages to their handlers. InitWindow has to run
 * first: it finds the controls and creates the progress object and the set menu used later.
 * Switching hides the other views, makes the container visible, updates the layout and then shows
 * the hosted window. Dialogs, the menu and server requests go through m_seams, whose empty
 * callables the constructor fills in. m_remembered carries the shown views across a hide, and
 * m_paging the page position between presses.
 */
#include "ExplorerViewDlg.h"

#include <algorithm>
#include <cctype>
#include <cwctype>

#include "AccountCertificationDlg.h"
#include "AppGlobals.h"
#include "AppMessages.h"
#include "AppSettings.h"
#include "CopyPasteState.h"
#include "DuiMenu.h"
#include "FileViewContainer.h"
#include "FormText.h"
#include "GcContainer.h"
#include "ImageUI.h"
#include "LogTools.h"
#include "LoginTask.h"
#include "MessageBox.h"
#include "MessageViewContainer.h"
#include "OpenLinkCheck.h"
#include "OpenLinkDlg.h"
#include "RpcService.h"
#include "StringHelper.h"
#include "TFViewContainer.h"
#include "Tools.h"
#include "WebPanels.h"
#include "WelcomePageDlg.h"
#include "context/GLobalData.h"
#include "operations/FileLock.h"
#include "operations/ShareLinks.h"
#include "session/AccountInfo.h"
#include "session/UserContext.h"

using namespace DuiLib;

namespace {

constexpr const char* kSource = "ExplorerViewDlg";

using form_text::Str;

std::wstring Lower(const wchar_t* text) {
  // A null text becomes an empty string, which matches no class name in CreateControl and so
  // yields no control.
  std::wstring s = text != nullptr ? text : L"";
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

void ShowHwnd(HWND hwnd, bool show) {
  if (hwnd != nullptr) ::ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
}

// The set menu's items and the controller commands they post.
const std::pair<const wchar_t*, UINT> kSetMenuCommands[] = {
    {L"menu_set", ID_CMD_SETTINGS},
    {L"menu_checkupdate", ID_CMD_CHECK_UPDATE},
    {L"menu_open_web", ID_CMD_OPEN_ACCOUNT_PAGE},
    {L"menu_open_down_dir", ID_CMD_OPEN_DOWNLOAD_DIR},
    {L"menu_swith_account", ID_CMD_SWITCH_ACCOUNT},
    {L"menu_export_log", ID_CMD_EXPORT_LOGS},
    {L"menu_web_feedback", ID_CMD_OPEN_FEEDBACK_PAGE},
    {L"menu_web_recycle", ID_CMD_OPEN_ARCHIVE_PAGE},
    {L"menu_exit", ID_CMD_QUIT},
    {L"menu_about", ID_CMD_ABOUT},
};

void PostToController(UINT command) {
  if (HWND main = GetWindowRegistry().Lookup(APP_WND_MAIN_DLG)) ::PostMessage(main, WM_COMMAND, command, 0);
}

// "host:port" of an address ("scheme://host[:port]/…", "//host[:port]/…" or
// "host[:port]/…"), lower-cased, with the port its scheme implies when it
// names none (https for an address without a scheme when `https`); empty
// when it has no host.
std::string Authority(const std::string& address, bool https) {
  std::string rest = address;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    std::string name = rest.substr(0, scheme);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A scheme in the address overrides the caller's default, and any scheme other than https
    // implies port 80.
    https = name == "https";
    rest = rest.substr(scheme + 3);
  } else if (rest.rfind("//", 0) == 0) {
    rest = rest.substr(2);
  }
  // The path is cut before the '@' is looked for; otherwise an '@' inside a path or query would be
  // taken for the end of a user part and the wrong text for the host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  for (auto& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A leading colon is a port without a host, which counts as no address.
  if (rest.empty() || rest.front() == ':') return std::string();
  if (rest.find(':') == std::string::npos) rest += https ? ":443" : ":80";
  return rest;
}

// Whether a copied link points at the server the user is logged in to: its
// API host or the web site that its links are made with. A link of any other
// host is not offered, nor is its code sent anywhere.
bool IsOwnServerLink(const std::string& link) {
  // Host and port are compared together, so a link to host:8080 does not match an own address of
  // host:443. A link without a scheme is read as http, while an own address without one follows
  // the session's https setting.
  const std::string host = Authority(link, false);
  if (host.empty()) return false;
  const bool https = GLobalData::GetInstance().IsUseHttps();
  for (const std::string& own : {GLobalData::GetInstance().GetApiHost(), WideToUtf8(GetCommonValue(L"web_site"))}) {
    const std::string authority = own.empty() ? std::string() : Authority(own, https);
    if (!authority.empty() && authority == host) return true;
  }
  return false;
}

// Runs every function added, first added first, when it goes.
class ScopeGuardList {
 public:
  ~ScopeGuardList() {
    // The functions run inside a destructor, so one that throws would end the program. They may
    // refer to locals only if those were declared before this object.
    for (auto& f : m_functions) f();
  }
  void Add(std::function<void()> f) { m_functions.push_back(std::move(f)); }

 private:
  std::vector<std::function<void()>> m_functions;
};

}  // namespace

CExplorerViewDlg* FindExplorer() {
  // The lookup goes by form name and knows only the base class. The result is null when no such
  // form exists or the one found is of another type.
  return dynamic_cast<CExplorerViewDlg*>(CFormUI::FindFormByName(L"ExplorerViewDlg"));
}

CExplorerViewDlg::CExplorerViewDlg(ExplorerSeams seams) : m_seams(std::move(seams)) {
  // Callables left empty get the program's real action here, so the methods below can call them
  // without a test. The fileView and editProgress seams are not filled in; they are passed on as
  // given.
  if (!m_seams.messageBox) m_seams.messageBox = &ShowMessageBox;
  if (!m_seams.balloon)
    m_seams.balloon = [](const std::wstring& title, const std::wstring& text, int kind, unsigned timeout) {
      GetBalloonMsgSub().SetMessage(title, text, kind, timeout);
    };
  if (!m_seams.spaceInfo)
    m_seams.spaceInfo = [](uint64_t& quota, uint64_t& used) {
      // User and token are read when the request is made, not when the window is constructed, so
      // after an account switch the request is for the account then logged in.
      const CUserContext& uc = CUserContext::GetInstance();
      CUsrSpcaeInfo info(static_cast<uint64_t>(uc.getUserInfo().user_id), uc.getToken());
      return static_cast<int>(info.GetSpaceInfo(quota, used));
    };
  if (!m_seams.popupMenu)
    m_seams.popupMenu = [](CorvantaSetMenu& menu, HWND owner, int x, int y) { menu.Popup(owner, x, y); };
  if (!m_seams.isInnerLink)
    m_seams.isInnerLink = [](const std::string& link) {
      return !openlink::VerifiedInnerLink(link, CUserContext::GetInstance().getToken()).empty();
    };
  if (!m_seams.openLinkDialog)
    m_seams.openLinkDialog = [](const std::string& link, HWND owner) { RunOpenLinkDlg(owner, link); };
  if (!m_seams.isLocked)
    m_seams.isLocked = [](uint64_t xid) {
      // The lock object lives for one request only, and its token is read at the call for the same
      // reason as in spaceInfo.
      CFileLock lock(xid, CUserContext::GetInstance().getToken());
      return lock.IsFileLocked();
    };
  if (!m_seams.setLock)
    m_seams.setLock = [](uint64_t xid, bool locked) {
      CFileLock lock(xid, CUserContext::GetInstance().getToken());
      return lock.ExcuteLock(locked ? CFileLock::LOCK : CFileLock::UNLOCK);
    };
  if (!m_seams.welcomePage)
    m_seams.welcomePage = [](HWND owner) {
      auto* page = new CWelcomePageDlg();
      // Only a page whose window could not be made is deleted here; after ShowModal the pointer is
      // not used again.
      if (page->Create(owner, L"", kModalStyle, WS_EX_APPWINDOW, 0, 0, 0, 0) == nullptr) {
        delete page;
        return;
      }
      page->SetForceForeground(true);
      page->ShowModal();
    };
  if (!m_seams.trayIconShown)
    m_seams.trayIconShown = [] {
      // The controller is asked with SendMessage, so this waits for its answer. Without a
      // controller window the icon counts as not shown, and Close then minimises instead of
      // hiding.
      HWND main = GetWindowRegistry().Lookup(APP_WND_MAIN_DLG);
      return main != nullptr && ::SendMessage(main, WM_UM_TRAY_ICON_SHOWN, 0, 0) != 0;
    };
  if (!m_seams.certificationPage)
    m_seams.certificationPage = [](HWND owner) {
      auto* notice = new CAccountCertificationDlg(GetConsoleServiceUrl());
      if (notice->Create(owner, L"", kModalStyle, WS_EX_APPWINDOW, 0, 0, 0, 0) == nullptr) {
        LogTools::LogPrintf("CExplorerViewDlg: 账号认证提示无法创建");
        delete notice;
        return;
      }
      notice->SetForceForeground(true);
      notice->ShowModal();
    };
  m_paging.Reset();
}

CExplorerViewDlg::~CExplorerViewDlg() = default;

bool CExplorerViewDlg::CreateAndShow() {
  const std::wstring title = Str(L"STR_APPNAME");
  if (Create(nullptr, title.c_str(), 0x06CF0000, 0x00040100, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0) == nullptr)
    return false;
  // The file view shown while this window was being made comes up over it:
  // the windows it hosts are owned by it, and owned windows stay above
  // their owner.
  ::ShowWindow(m_hWnd, SW_SHOW);
  return true;
}

// Makes the custom controls that the skin names. Names are compared in lower case, so the skin's
// spelling may vary in case, but a new class must be added here in lower case or it will never
// match. Null means that this window has no control of that class.
CControlUI* CExplorerViewDlg::CreateControl(LPCTSTR pstrClass) {
  const std::wstring name = Lower(pstrClass);
  if (name == L"msgnumoption") return new CMsgNumOption();
  if (name == L"transfernumoption") return new CTransferNumOption();
  if (name == L"imageui") return new CImageUI();
  if (name == L"messageviewcontainer") return new CMessageViewContainer();
  if (name == L"webviewcontainer") return new CWebViewContainer();
  if (name == L"tfviewcontainer") return new CTFViewContainer();
  if (name == L"fileviewcontainer") return new CFileViewContainer(m_seams.fileView);
  return nullptr;
}

// Looks up the hosted containers and badges once and keeps them as plain pointers. GetInterface
// returns an untyped pointer, so the interface name and the cast have to agree on each line. A
// control missing from the skin leaves its member null, which is why the other methods test these
// members before use.
void CExplorerViewDlg::FindControls() {
  auto as = [this](const wchar_t* name, const wchar_t* iface) -> void* {
    CControlUI* c = m_pm.FindControl(name);
    return c != nullptr ? c->GetInterface(iface) : nullptr;
  };
  m_public = static_cast<CFileViewContainer*>(as(L"fileview_container_public", L"FileViewContainer"));
  m_private = static_cast<CFileViewContainer*>(as(L"fileview_container_private", L"FileViewContainer"));
  m_transfer = static_cast<CTFViewContainer*>(as(L"tf_view_container", L"TFViewContainer"));
  m_messages = static_cast<CMessageViewContainer*>(as(L"msg_view_container", L"MessageViewContainer"));
  m_web = static_cast<CWebViewContainer*>(as(L"web_view_container", L"WebViewContainer"));
  m_tfBadge = static_cast<CTransferNumOption*>(as(L"tflist", L"TransferNumOption"));
  m_msgTab = static_cast<CMsgNumOption*>(as(L"msglist", L"MsgNumOption"));
  m_status = static_cast<CLabelUI*>(as(L"statusBarText", L"Label"));
}

// Lets a file window drive the paging buttons: its control reports when the sub-files display
// comes or goes, which buttons apply, and when a display starts, which puts the paging back to its
// first page. The callbacks hold this window's pointer, so they must not be called after it is
// gone.
void CExplorerViewDlg::ConnectFileWindow(CFileViewContainer* container) {
  if (container == nullptr || container->Window() == nullptr) return;
  CFileViewControl& control = container->Window()->Control();
  control.m_onSubFilesMode = [this](bool show) { SetPagingVisible(show); };
  control.m_onSubFilesPaging = [this](int first, int prev, int next, int last) {
    EnablePaging(PagingButtons{first != 0, prev != 0, next != 0, last != 0});
  };
  control.m_onSubFilesStart = [this] { m_paging.Reset(); };
}

void CExplorerViewDlg::InitWindow() {
  // The controls come first, because connecting the file windows, setting up the spaces and
  // showing the transfer count all read the members set here.
  FindControls();
  ConnectFileWindow(m_public);
  ConnectFileWindow(m_private);
  GetWindowRegistry().Register(APP_WND_EXPLORER, m_hWnd);
  // Needs the finished window as the owner of its dialogs. The seams are handed over before any
  // edit message can be handled.
  m_editProgress = std::make_unique<OnlineEditProgress>(m_hWnd, OnlineEditCancelFlag(), &ProgramEditTaskbar());
  m_editProgress->SetSeams(m_seams.editProgress);
  // The app centre shows a deployment's page; without one there is nothing
  // to show, so its tab is left out.
  if (CControlUI* soft = m_pm.FindControl(L"soft_center")) soft->SetVisible(!GetSoftwareCenterUrl().empty());
  InitSpaceViews();
  SetOpaqueRect(9, 13, 9, 8);
  const std::wstring title = Str(L"STR_APPNAME");
  ::SetWindowText(m_hWnd, title.c_str());
  m_setMenu = std::make_shared<CorvantaSetMenu>(L"set_menu.xml");
  for (const auto& [item, command] : kSetMenuCommands) {
    const UINT cmd = command;
    m_setMenu->AddItemHandler(item, [cmd] { PostToController(cmd); });
  }
  SetTransferCount(0);
  if (m_public != nullptr) m_pm.SetFocusNeeded(m_public);
  CenterWindow();
  // Sent as a click so that the start takes the same way through Notify and OnSelectHome as a
  // user's own choice. A transfers-only session has hidden this tab in InitSpaceViews and so keeps
  // its transfer view.
  if (CControlUI* home = m_pm.FindControl(L"public_home"); home != nullptr && home->IsVisible())
    m_pm.SendNotify(home, DUI_MSGTYPE_CLICK);
}

LRESULT CExplorerViewDlg::OnClose(bool& bHandled) {
  // The request is answered here and not passed to the base class, so closing does not destroy the
  // window; Close hides or minimises it.
  Close();
  bHandled = true;
  return 0;
}

LRESULT CExplorerViewDlg::OnDestroy(bool& bHandled) {
  // Unregistered first, so lookups stop returning a window that is going away. The progress object
  // is released here rather than with the form, while the window that owns its dialog still
  // exists.
  GetWindowRegistry().Unregister(APP_WND_EXPLORER, m_hWnd);
  m_editProgress.reset();
  return CLayeredFormUI::OnDestroy(bHandled);
}

bool CExplorerViewDlg::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  lRes = 0;
  // The progress object sees each message first, because it takes over the payloads of its own.
  // The null test covers messages that arrive before InitWindow has made it or after OnDestroy has
  // released it.
  if (m_editProgress != nullptr && m_editProgress->HandleMessage(uMsg, wParam, lParam, lRes)) return true;
  switch (uMsg) {
    case WM_UM_TF_BADGE_CLICK:
      OnTransferingDlg();
      return true;
    case WM_UM_SHOW_MSG_VIEW:
      OnMsgListDlg();
      return true;
    case WM_UM_SHOW_SOFT_CENTER:
      OnSoftCenterDlg();
      return true;
    case WM_UM_SELECTION_COUNT:
      SetStatusCount(static_cast<int>(wParam));
      return true;
    case WM_UM_TF_COUNT:
      SetTransferCount(static_cast<int>(wParam));
      return true;
    case WM_TIMER:
      // Timers with another id are left to the base class.
      if (wParam != kHeldCountTimer) break;
      // While a menu is still open the timer is left running, so the question is asked again at
      // the next tick.
      if (!CDuiMenu::IsAnyMenuOpen()) {
        ::KillTimer(m_hWnd, kHeldCountTimer);
        // A held value of -1 means that a newer count has been shown directly in the meantime, and
        // the tick only stops the timer.
        if (m_heldTransferCount >= 0) SetTransferCount(m_heldTransferCount);
      }
      return true;
    case WM_UM_ONLINE_EDIT_STATUS_CHANGE:
      OnEditStatusChange(lParam);
      return true;
    case WM_UM_MSG_UNREAD:
    case WM_UM_MSG_REMOVED:
    case WM_UM_MSG_LIST_EMPTY:
      UpdateMessageDot();
      return true;
    case WM_UM_SELECT_SPACE:
      OnSelectSpace(wParam);
      return true;
    case WM_UM_SUB_FILE_COUNT:
      OnSubItemsPage(static_cast<int>(wParam));
      return true;
    case WM_UM_SUB_FILES_RESET:
      // The paging goes back to index 0 from the front before the load, since an index from the
      // earlier listing may not exist in the new one.
      m_paging.Reset();
      LoadPage();
      return true;
    case WM_UM_SHOW_WELCOME:
      ShowWelcomePage();
      return true;
    case WM_UM_SHOW_CERTIFICATION:
      ShowAccountCertification();
      return true;
    case WM_UM_DAEMON_READY:
      OnDaemonReady();
      return true;
    case WM_UM_SWITCH_TRANSFER_VIEW:
      OnSwitchToTransferView(wParam);
      return true;
    case WM_SIZE:
      FollowMaximizedState();
      break;  // the layout follows too
    default:
      break;
  }
  return CLayeredFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}

void CExplorerViewDlg::Notify(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const std::wstring name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == L"btnclose") {
      Close();
    } else if (name == L"btnset") {
      ShowSetMenu();
    } else if (name == L"btnmax" || name == L"btn_restore") {
      ToggleMaximize();
    } else if (name == L"btnmin") {
      ::PostMessage(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == L"public_home" || name == L"personal_home" || name == L"soft_center") {
      OnSelectHome(name);
    } else if (name == L"tflist_option") {
      OnTransferingDlg();
    } else if (name == L"btn_page_first") {
      OnPagingButton(ExplorerPaging::Button::kFirst);
    } else if (name == L"btn_page_prev") {
      OnPagingButton(ExplorerPaging::Button::kPrev);
    } else if (name == L"btn_page_next") {
      OnPagingButton(ExplorerPaging::Button::kNext);
    } else if (name == L"btn_page_last") {
      OnPagingButton(ExplorerPaging::Button::kLast);
    }
  } else if (msg.sType == DUI_MSGTYPE_LINK) {
    // The app centre tab can report a link as well as a click; both end in OnSelectHome.
    if (name == L"soft_center")
      OnSelectHome(name);
    else if (name == L"user_account")
      PostToController(ID_CMD_SWITCH_ACCOUNT);
  }
}

// ---------------------------------------------------------------- spaces and views

void CExplorerViewDlg::SelectNavOption(const wchar_t* name, bool selected) {
  // The false keeps the option from raising its own event, so marking a tab does not start the
  // switch it stands for.
  if (CControlUI* c = m_pm.FindControl(name))
    if (auto* option = static_cast<COptionUI*>(c->GetInterface(L"Option"))) option->Selected(selected, false);
}

void CExplorerViewDlg::SelectOnlyNav(const wchar_t* name) {
  // Clears the four other tabs along with marking the named one. A null name clears all five.
  for (const wchar_t* n : {L"public_home", L"personal_home", L"tflist_option", L"msglist_option", L"soft_center"})
    SelectNavOption(n, name != nullptr && std::wstring(n) == name);
}

// Sets the window up for the logged-in user: a super_type of -1 leaves only the transfers, and
// anyone else starts in the company files. It also lets OnDaemonReady act once more and replaces
// what RestoreViews would bring back.
void CExplorerViewDlg::InitSpaceViews() {
  const UserInfo user = CUserContext::GetInstance().getUserInfo();
  auto show = [this](const wchar_t* name, bool visible) {
    if (CControlUI* c = m_pm.FindControl(name)) c->SetVisible(visible);
  };
  CTextUI* account = static_cast<CTextUI*>(m_pm.FindControl(L"user_account"));
  CControlUI* company = m_pm.FindControl(L"company_name");
  if (user.super_type == -1) {
    // A session made from the web for a download: transfers only.
    show(L"personal_home", false);
    show(L"public_home", false);
    show(L"msglist", false);
    if (account != nullptr) account->SetText(L"");
    if (company != nullptr) company->SetText(Str(L"STR_EXPLORER_VIRTUAL_PRODUCT"));
    // Hidden here although OnTransferingDlg hides the same views, because that method returns at
    // once when the transfer view is already shown. The tab is marked again below for the same
    // reason.
    for (View v : {View::kCompany, View::kPersonal, View::kMessages, View::kWeb}) HideView(v);
    OnTransferingDlg();
    SelectOnlyNav(L"tflist_option");
  } else {
    show(L"public_home", true);
    show(L"msglist", true);
    show(L"personal_home", true);
    // Space type 1 is the company space and 0 the personal one; OnDaemonReady sets the same pair
    // again to have both listed anew.
    if (m_public != nullptr && m_public->Window() != nullptr) m_public->Window()->SetSpaceType(1);
    if (m_private != nullptr && m_private->Window() != nullptr) m_private->Window()->SetSpaceType(0);
    if (account != nullptr) account->SetText(Utf8ToWide(user.user_name));
    if (company != nullptr) company->SetText(user.domain_name);
    for (View v : {View::kPersonal, View::kTransfer, View::kMessages, View::kWeb}) HideView(v);
    ShowFileView(true);
    SelectOnlyNav(L"public_home");
  }
  m_daemonReadySeen = false;
  m_remembered = {{View::kCompany, true},
                  {View::kPersonal, false},
                  {View::kTransfer, false},
                  {View::kMessages, false},
                  {View::kWeb, false}};
}

CFileViewWnd* CExplorerViewDlg::FileWindow(bool company) const {
  CFileViewContainer* c = company ? m_public : m_private;
  return c != nullptr ? c->Window() : nullptr;
}

CMessageViewWnd* CExplorerViewDlg::MessageWindow() const {
  return m_messages != nullptr ? m_messages->View() : nullptr;
}

// Gives the window hosted by a view, or null when the container or its content is missing.
// ShowHwnd accepts that null, so the switching methods pass the result straight on.
HWND CExplorerViewDlg::ViewWindow(View view) const {
  switch (view) {
    case View::kCompany:
    case View::kPersonal: {
      CFileViewWnd* w = FileWindow(view == View::kCompany);
      return w != nullptr ? w->GetHWND() : nullptr;
    }
    case View::kTransfer:
      return m_transfer != nullptr && m_transfer->View() != nullptr ? m_transfer->View()->GetHWND() : nullptr;
    case View::kMessages:
      return MessageWindow() != nullptr ? MessageWindow()->GetHWND() : nullptr;
    case View::kWeb:
      return m_web != nullptr && m_web->GetPanel() != nullptr ? m_web->GetPanel()->GetHWND() : nullptr;
  }
  return nullptr;
}

// The views are judged by different signs: file views by their container, transfers by the
// container's own state, and messages and web by whether the hosted window is visible. A change in
// how a view is hidden must keep its sign here right, or HideAllViews will remember the wrong
// state.
bool CExplorerViewDlg::IsViewShown(View view) const {
  switch (view) {
    case View::kCompany:
      return m_public != nullptr && m_public->IsVisible();
    case View::kPersonal:
      return m_private != nullptr && m_private->IsVisible();
    case View::kTransfer:
      return m_transfer != nullptr && m_transfer->IsShown();
    case View::kMessages:
    case View::kWeb: {
      HWND hwnd = ViewWindow(view);
      return hwnd != nullptr && ::IsWindowVisible(hwnd);
    }
  }
  return false;
}

// The container and the hosted window are hidden separately, since hiding one is not relied on to
// hide the other. The method is also called for views that are already hidden, as OnTransferingDlg
// and OnMsgListDlg do not ask first, so repeating it must stay harmless.
void CExplorerViewDlg::HideView(View view) {
  switch (view) {
    case View::kCompany:
    case View::kPersonal: {
      CFileViewContainer* c = view == View::kCompany ? m_public : m_private;
      if (c != nullptr) c->SetVisible(false);
      ShowHwnd(ViewWindow(view), false);
      break;
    }
    case View::kTransfer:
      if (m_transfer != nullptr) m_transfer->ShowTransferView(false);
      break;
    case View::kMessages:
      if (m_messages != nullptr) m_messages->SetVisible(false);
      ShowHwnd(ViewWindow(view), false);
      // Done after the hide, so the message window updates its notice web views and unread hints
      // for the hidden state.
      if (CMessageViewWnd* w = MessageWindow()) {
        w->SyncNoticeWebViews();
        w->UpdateUnreadHints();
      }
      break;
    case View::kWeb:
      if (m_web != nullptr) m_web->SetVisible(false);
      ShowHwnd(ViewWindow(view), false);
      break;
  }
}

void CExplorerViewDlg::ShowFileView(bool company) {
  CFileViewContainer* c = company ? m_public : m_private;
  if (c == nullptr) return;
  c->SetVisible(true);
  m_pm.UpdateLayout();  // the window goes where its container now is
  ShowHwnd(ViewWindow(company ? View::kCompany : View::kPersonal), true);
  if (CFileViewWnd* w = c->Window()) w->RefreshFolderState();
  // The status bar has one count for all views, so the container reports its own selection and the
  // number of the view just left does not remain.
  c->NotifySelectionCount();
}

void CExplorerViewDlg::OnSelectHome(const std::wstring& sender) {
  // Posted rather than called, so the switch happens in OnSoftCenterDlg after this notification
  // has been handled.
  if (sender == L"soft_center") {
    ::PostMessage(m_hWnd, WM_UM_SHOW_SOFT_CENTER, 0, 0);
    return;
  }
  const bool company = sender == L"public_home";
  for (View v : {View::kMessages, View::kTransfer, View::kWeb})
    if (IsViewShown(v)) HideView(v);
  // Only the other file view is hidden. Choosing the space that is already shown goes through
  // ShowFileView again, which refreshes its folder state.
  HideView(company ? View::kPersonal : View::kCompany);
  ShowFileView(company);
  SelectOnlyNav(company ? L"public_home" : L"personal_home");
  CopyPasteState::Instance().SetCurrentSpace(company ? 0 : 1);
  LOG_ERROR_LINE_AT(company ? "切换到公司文件" : "切换到个人文件", kSource, "CExplorerViewDlg::OnSelectHome");
}

void CExplorerViewDlg::OnTransferingDlg() {
  // Returns when the transfers are already shown, so a repeated click neither hides anything nor
  // resets the status count.
  if (m_transfer == nullptr || m_transfer->IsShown()) return;
  for (View v : {View::kCompany, View::kPersonal, View::kMessages, View::kWeb}) HideView(v);
  m_transfer->ShowTransferView(true);
  // The zero selection count posted next empties the status text, which would otherwise keep the
  // number from a file view.
  m_pm.UpdateLayout();
  ::PostMessage(m_hWnd, WM_UM_SELECTION_COUNT, 0, 0);
  SelectOnlyNav(L"tflist_option");
  LOG_ERROR_LINE_AT("切换到传输视图", kSource, "CExplorerViewDlg::OnTransferingDlg");
}

void CExplorerViewDlg::OnMsgListDlg() {
  CMessageViewWnd* w = MessageWindow();
  // The switch is skipped when the messages are already visible; only the dot is brought up to
  // date at the end.
  if (w != nullptr && !::IsWindowVisible(w->GetHWND())) {
    for (View v : {View::kCompany, View::kPersonal, View::kTransfer, View::kWeb}) HideView(v);
    m_messages->SetVisible(true);
    m_pm.UpdateLayout();
    ShowHwnd(w->GetHWND(), true);
    // The new-message flag is cleared only when tab 0 is in front; with another tab showing, it
    // stays as it was.
    if (w->GetCurrentTab() == 0) w->ClearNewMessageFlag();
    w->SyncNoticeWebViews();
    w->UpdateUnreadHints();
    ::PostMessage(m_hWnd, WM_UM_SELECTION_COUNT, 0, 0);
    SelectOnlyNav(L"msglist_option");
    LOG_ERROR_LINE_AT("切换到消息视图", kSource, "CExplorerViewDlg::OnMsgListDlg");
  }
  // Runs last and on every path, so the dot reflects a flag cleared just above.
  UpdateMessageDot();
}

void CExplorerViewDlg::OnSoftCenterDlg() {
  if (m_web == nullptr || IsViewShown(View::kWeb)) return;
  for (View v : {View::kCompany, View::kPersonal, View::kTransfer, View::kMessages}) HideView(v);
  m_web->SetVisible(true);
  // The container gets its place before the web window is shown, so the window does not appear at
  // its old position.
  m_pm.UpdateLayout();
  ShowHwnd(ViewWindow(View::kWeb), true);
  SelectOnlyNav(L"soft_center");
  ::PostMessage(m_hWnd, WM_UM_SELECTION_COUNT, 0, 0);
  LOG_ERROR_LINE_AT("切换到应用中心", kSource, "CExplorerViewDlg::OnSoftCenterDlg");
}

void CExplorerViewDlg::OnSelectSpace(WPARAM which) {
  // 1 selects the company space and 0 the personal one, through a click so that Notify does the
  // switching. Any other value only marks the company tab and changes no view.
  if (which == 1 || which == 0) {
    const wchar_t* name = which == 1 ? L"public_home" : L"personal_home";
    if (CControlUI* c = m_pm.FindControl(name)) m_pm.SendNotify(c, DUI_MSGTYPE_CLICK);
    SelectNavOption(name, true);
    SelectNavOption(which == 1 ? L"personal_home" : L"public_home", false);
    return;
  }
  SelectNavOption(L"public_home", true);
  SelectNavOption(L"personal_home", false);
}

void CExplorerViewDlg::OnSwitchToTransferView(WPARAM tab) {
  LOG_ERROR_LINE_AT("切换到传输视图", kSource, "CExplorerViewDlg::OnSwitchToTransferView");
  // From the hidden state the remembered views come back first; the badge click posted below then
  // replaces them with the transfer view.
  if (!::IsWindowVisible(m_hWnd)) RestoreViews();
  BringToFront();
  ::PostMessage(m_hWnd, WM_UM_TF_BADGE_CLICK, 0, 0);
  // Only the low byte names the tab, so 0x102 selects tab 2. The message goes straight to the
  // transfer window when one is registered.
  if (HWND transfers = GetWindowRegistry().Lookup(APP_WND_TRANSFERS))
    ::PostMessage(transfers, WM_UM_TF_SELECT_TAB, tab & 0xFF, 0);
  if (HWND main = GetWindowRegistry().Lookup(APP_WND_MAIN_DLG)) ::PostMessage(main, WM_UM_WELCOME_CHECK, 0, 0);
}

void CExplorerViewDlg::HideAllViews() {
  ::ShowWindow(m_hWnd, SW_HIDE);
  // The record has to be complete before the loop below hides the views; filled any later, it
  // would hold nothing to restore.
  m_remembered.clear();
  for (View v : {View::kCompany, View::kPersonal, View::kTransfer, View::kMessages, View::kWeb})
    m_remembered[v] = IsViewShown(v);
  for (View v : {View::kCompany, View::kPersonal, View::kTransfer, View::kMessages, View::kWeb}) HideView(v);
  if (CMessageViewWnd* w = MessageWindow()) w->SelectMessageTab();
}

void CExplorerViewDlg::RestoreViews() {
  bool any = false;
  // With no view recorded as shown, as after two hides in a row, the window would come up empty.
  // The start view of the session is chosen instead: transfers for a super_type of -1, company
  // files for anyone else.
  for (const auto& [view, shown] : m_remembered) any = any || shown;
  if (!any)
    m_remembered[CUserContext::GetInstance().getUserInfo().super_type == -1 ? View::kTransfer : View::kCompany] = true;
  ::ShowWindow(m_hWnd, SW_SHOW);
  for (const auto& [view, shown] : m_remembered) {
    // Views recorded as hidden are hidden explicitly, because one may have been shown since the
    // record was made.
    if (!shown) {
      HideView(view);
      continue;
    }
    switch (view) {
      case View::kCompany:
      case View::kPersonal:
        ShowFileView(view == View::kCompany);
        break;
      case View::kTransfer:
        if (m_transfer != nullptr) m_transfer->ShowTransferView(true);
        break;
      case View::kMessages:
        if (m_messages != nullptr) m_messages->SetVisible(true);
        // Laid out between container and window, in the same order as when the view is chosen by
        // hand.
        m_pm.UpdateLayout();
        ShowHwnd(ViewWindow(view), true);
        if (CMessageViewWnd* w = MessageWindow()) w->SelectMessageTab();
        break;
      case View::kWeb:
        if (m_web != nullptr) m_web->SetVisible(true);
        m_pm.UpdateLayout();
        ShowHwnd(ViewWindow(view), true);
        break;
    }
  }
}

void CExplorerViewDlg::OnDaemonReady() {
  // The file windows opened their spaces at login, when the daemon may not
  // have had the session yet: they list again, and the message centre loads
  // its notices again.
  if (m_daemonReadySeen || CUserContext::GetInstance().getUserInfo().super_type == -1) return;
  m_daemonReadySeen = true;  // a later restart of the daemon leaves the folders as they are
  for (bool company : {true, false})
    if (CFileViewWnd* w = FileWindow(company)) w->SetSpaceType(company ? 1 : 0);
  if (HWND messages = GetWindowRegistry().Lookup(APP_WND_MESSAGES))
    ::PostMessage(messages, WM_UM_RELOGIN_MSG_VIEW, 0, 0);
}

// Drops what belongs to the account before: the transfer count and the files being opened. The
// message dot is worked out again rather than cleared. The views themselves are set up by
// InitSpaceViews, not here.
void CExplorerViewDlg::ResetForAccountSwitch() {
  UpdateMessageDot();
  SetTransferCount(0);
  for (bool company : {true, false})
    if (CFileViewWnd* w = FileWindow(company)) w->ClearOpeningFiles();
}

// ---------------------------------------------------------------- title area, status, badges

void CExplorerViewDlg::ToggleMaximize() {
  // The buttons follow from the size change (WM_SIZE), as they do after the
  // window manager's maximise or restore.
  ::ShowWindow(m_hWnd, ::IsZoomed(m_hWnd) ? SW_RESTORE : SW_MAXIMIZE);
}

void CExplorerViewDlg::FollowMaximizedState() {
  // A minimised window keeps the buttons of the state its restore brings
  // back.
  if (::IsIconic(m_hWnd)) return;
  // The two buttons share one place in turn: exactly one of them is visible after this, maximise
  // in the normal state and restore in the maximised one.
  const bool zoomed = ::IsZoomed(m_hWnd) != FALSE;
  if (CControlUI* max = m_pm.FindControl(L"btnmax")) max->SetVisible(!zoomed);
  if (CControlUI* restore = m_pm.FindControl(L"btn_restore")) restore->SetVisible(zoomed);
  // WM_SIZE comes for every resize, but the loading indicator is laid out again here only when the
  // maximised state has changed. m_maximized must therefore be updated after this test.
  if (zoomed != m_maximized)
    if (CFileViewWnd* w = FileWindow(true)) w->LayoutLoadingIndicator();
  m_maximized = zoomed;
}

void CExplorerViewDlg::Close() {
  // Asked at each close instead of once, since the icon can go away while the program runs.
  // KeepReachable handles the case that it goes while the window is hidden.
  if (m_seams.trayIconShown()) {
    HideAllViews();
    return;
  }
  // Hidden, with no tray icon to bring it back, the program would have no
  // window and no task-bar entry left: it goes to the task bar instead.
  LogTools::LogPrintf("CExplorerViewDlg: 没有托盘图标，关闭改为最小化");
  ::PostMessage(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void CExplorerViewDlg::KeepReachable() {
  // A minimised window also counts as visible to Windows, so this acts only on a window that is
  // really hidden.
  if (::IsWindowVisible(m_hWnd)) return;
  LogTools::LogPrintf("CExplorerViewDlg: 托盘图标已不在，主界面最小化到任务栏");
  // Minimised first: the views shown again stay off the screen with it.
  ::ShowWindow(m_hWnd, SW_SHOWMINNOACTIVE);
  // RestoreViews shows the main window with SW_SHOW, which leaves a minimised window minimised.
  RestoreViews();
}

void CExplorerViewDlg::ShowSetMenu() {
  CControlUI* set = m_pm.FindControl(L"btnset");
  POINT pt{0, 0};
  // The button's position is in client coordinates and is converted to the screen below. Without
  // the button the menu is placed from the client area's corner.
  if (set != nullptr) pt = POINT{set->GetPos().left, set->GetPos().bottom};
  ::ClientToScreen(m_hWnd, &pt);
  // Below the button, its right edge at the button's.
  pt.x -= 165;
  // For a button whose left edge is at 700 and bottom at 40 on the screen, the menu opens at 535,
  // 44.
  pt.y += 4;
  uint64_t quota = 0, used = 0;
  // Asked each time the menu is opened, so the figures are current, but the menu does not appear
  // until the answer is there.
  const int code = m_seams.spaceInfo(quota, used);
  if (code == 0) {
    // Written as every size of the program is (the file list, the transfers).
    m_spaceText = Tools::FormatSizeW(used) + L"/" + Tools::FormatSizeW(quota);
    m_setMenu->SetSpaceText(m_spaceText);
  } else {
    // A failure is no reason to withhold the menu: it opens with whatever space text it had
    // before.
    LogTools::LogPrintf("查询用户空间失败! 错误码:%d", code);
  }
  // The menu belongs to this window: it closes when the explorer stops being
  // the foreground window (a hosted view may hold the focus now).
  ::SetForegroundWindow(m_hWnd);
  m_seams.popupMenu(*m_setMenu, m_hWnd, pt.x, pt.y);
}

void CExplorerViewDlg::SetStatusCount(int count) {
  if (m_status == nullptr) return;
  // With nothing selected the text is emptied and the label itself stays as it is.
  if (count >= 1) {
    m_status->SetText(FormatStringW(Str(L"STR_SELECT_ITEM_COUNT_FMT").c_str(), count));
    m_status->SetVisible(true);
  } else {
    m_status->SetText(L"");
  }
}

void CExplorerViewDlg::SetTransferCount(int count) {
  // A running menu holds the badge back; the count is shown once the menu
  // has gone, or the badge would go on showing one that is over.
  if (CDuiMenu::IsAnyMenuOpen()) {
    // Only the newest count is kept. Setting the timer again with the same id restarts it and does
    // not add a second one.
    m_heldTransferCount = count;
    ::SetTimer(m_hWnd, kHeldCountTimer, 200, nullptr);
    return;
  }
  // Nothing is held from here on, so a tick that is still due cannot put an older count over this
  // one.
  m_heldTransferCount = -1;
  if (m_tfBadge == nullptr) return;
  CControlUI* number = m_pm.FindSubControlByName(m_tfBadge, L"tf_count_overlap_btn");
  // The badge keeps the count last sent, shown or not.
  m_tfBadge->SetCount(std::max(count, 0));
  // The number is hidden at 0, while the badge itself still stores the count.
  if (number != nullptr) number->SetVisible(count >= 1);
}

void CExplorerViewDlg::UpdateMessageDot() {
  CMessageViewWnd* w = MessageWindow();
  // Without a message window there is nothing unread to report, and the dot is switched off.
  if (m_msgTab != nullptr) m_msgTab->ShowDot(w != nullptr && MessageViewHasUnread(*w));
}

// ---------------------------------------------------------------- paging

void CExplorerViewDlg::SetPagingVisible(bool visible) {
  for (const wchar_t* name : {L"btn_page_first", L"btn_page_prev", L"btn_page_next", L"btn_page_last"})
    if (CControlUI* c = m_pm.FindControl(name)) c->SetVisible(visible);
}

void CExplorerViewDlg::EnablePaging(const PagingButtons& b) {
  const std::pair<const wchar_t*, bool> states[] = {
      {L"btn_page_first", b.first}, {L"btn_page_prev", b.prev}, {L"btn_page_next", b.next}, {L"btn_page_last", b.last}};
  // Buttons missing from the skin are passed over, so a skin may leave some out.
  for (const auto& [name, on] : states)
    if (CControlUI* c = m_pm.FindControl(name)) c->SetEnabled(on);
}

void CExplorerViewDlg::OnPagingButton(ExplorerPaging::Button button) {
  // On kLoad the paging object has already moved to the new page; at either end it has not moved,
  // so the boxes need no undoing and the buttons stay as they were.
  switch (m_paging.OnButton(button)) {
    case ExplorerPaging::Press::kFrontEnd:
      Box(Str(L"STR_DISPLAY_SUBITEM_RESULT_REACH_FRONT_END"), 16);
      return;
    case ExplorerPaging::Press::kLastEnd:
      Box(Str(L"STR_DISPLAY_SUBITEM_RESULT_REACH_LAST_END"), 16);
      return;
    case ExplorerPaging::Press::kLoad:
      break;
  }
  LoadPage();
  // All four are disabled while the page is on its way, so a second press cannot move the position
  // again. OnSubItemsPage enables the ones that apply when the count arrives.
  EnablePaging(PagingButtons{});
}

void CExplorerViewDlg::LoadPage() {
  // Read at every load, so a changed sort order takes effect with the next page. 1 is the same
  // default that ExplorerPaging::Reset sets.
  intptr_t sortKey = 1;
  GetGcContainer()->GetNumber(GC_ID_SORT_BY, sortKey);
  m_paging.SetSortKey(static_cast<int>(sortKey));
  CFileViewWnd* target = nullptr;
  // The page goes to the file view on show, with the company files tried first. When neither
  // container is visible, nothing is requested.
  if (m_public != nullptr && m_public->IsVisible())
    target = m_public->Window();
  else if (m_private != nullptr && m_private->IsVisible())
    target = m_private->Window();
  if (target != nullptr) target->OnShowSubFiles(m_paging.Index(), m_paging.SortKey(), m_paging.Direction(), nullptr);
}

// Ends the wait begun in OnPagingButton. For the first page from the front, a count of 255 enables
// next and last, while a count of 90 leaves all four off.
void CExplorerViewDlg::OnSubItemsPage(int count) { EnablePaging(m_paging.OnPageLoaded(count)); }

// ---------------------------------------------------------------- clipboard, welcome

void CExplorerViewDlg::ClicpBoardChanged(const std::string& text) {
  // The dialog opened at the end can wait on the user, and another clipboard change may arrive
  // while this call is still running. Such a change is dropped, not queued.
  if (m_clipboardBusy) return;
  m_clipboardBusy = true;
  HWND main = GetWindowRegistry().Lookup(APP_WND_MAIN_DLG);
  if (main != nullptr) ::PostMessage(main, WM_UM_CLIPBOARD_WATCH_OFF, 0, 0);
  ScopeGuardList onLeave;
  // Added before the first of the returns below, so each of them clears the flag and asks for the
  // watch again. The controller's handle is kept from the start, so both requests go to the same
  // window.
  onLeave.Add([this, main] {
    m_clipboardBusy = false;
    if (main != nullptr) ::PostMessage(main, WM_UM_CLIPBOARD_WATCH_ON, 0, 0);
    LogTools::LogPrintf("CExplorerViewDlg::ClicpBoardChanged  结束");
  });
  // A copied text may hold more than the address (our own share-link dialog
  // copies a label, the web link and the client link): only the address is
  // checked and offered, and only once.
  const std::string link = openlink::FindInnerLink(text);
  // m_lastLink is the last link that passed the checks, so copying it again right away offers
  // nothing. It holds one link only: copying A, B and then A offers all three times.
  if (link.empty() || link == m_lastLink) return;
  // This test must stay before isInnerLink, whose default action works with the user's token.
  if (!IsOwnServerLink(link)) {
    LogTools::LogPrintf("CExplorerViewDlg::ClicpBoardChanged: a link of another host is not offered");
    return;
  }
  if (!m_seams.isInnerLink(link)) return;
  // Remembered only after the check, so a link that failed it is tried again when next copied, and
  // before the dialog, so dismissing the dialog does not bring the same link back.
  m_lastLink = link;
  BringToFront();
  // A dialog that is already open is only brought to the front; the new link is not handed to it.
  if (CFormUI* open = CFormUI::FindFormByName(L"OpenLinkDlg")) {
    open->BringToFront();
    return;
  }
  LogTools::LogPrintf("CExplorerViewDlg::ClicpBoardChanged OpenLinkDlg Modal");
  m_seams.openLinkDialog(link, GetWindowRegistry().Lookup(APP_WND_COMPANY_FILES));
}

void CExplorerViewDlg::SetEnabledFileWindows(bool enabled) {
  // Looked up at every call, so a file window that is not registered is simply passed over.
  for (int id : {APP_WND_COMPANY_FILES, APP_WND_PERSONAL_FILES})
    if (HWND w = GetWindowRegistry().Lookup(id)) ::EnableWindow(w, enabled);
}

void CExplorerViewDlg::ShowWelcomePage() { ShowModalOverViews(m_seams.welcomePage); }

void CExplorerViewDlg::ShowAccountCertification() {
  LogTools::LogPrintf("CExplorerViewDlg: 显示账号认证提示");
  ShowModalOverViews(m_seams.certificationPage);
}

void CExplorerViewDlg::ShowModalOverViews(const std::function<void(HWND owner)>& run) {
  // The file windows are separate windows owned by the explorer, and disabling the owner does not
  // disable them, so they are handled on their own.
  SetEnabledFileWindows(false);
  ::EnableWindow(m_hWnd, FALSE);
  HWND owner = nullptr;
  // The first view on show becomes the owner, so the dialog stays above that view's window. The
  // owner is null when no view is shown.
  for (View v : {View::kCompany, View::kPersonal, View::kTransfer, View::kMessages, View::kWeb})
    if (IsViewShown(v)) {
      owner = ViewWindow(v);
      break;
    }
  run(owner);
  // The windows are enabled as soon as run returns, so run must not return before its dialog has
  // been closed.
  SetEnabledFileWindows(true);
  ::EnableWindow(m_hWnd, TRUE);
}

int CExplorerViewDlg::Box(const std::wstring& text, int type) {
  return m_seams.messageBox(text, m_hWnd, Str(L"STR_APPNAME"), type);
}

void CExplorerViewDlg::Balloon(const std::wstring& title, const std::wstring& text, int kind) {
  m_seams.balloon(title, text, kind, 1000);
}
