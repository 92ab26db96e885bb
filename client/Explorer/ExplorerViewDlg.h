#pragma once
// CExplorerViewDlg: the main window after login (window id 3). One resizable
// window that hosts five views in one place and shows one of them at a time:
// the company and personal file windows, the transfer window, the message
// centre and the app centre's web view. The title area holds the space
// buttons, the transfer and message tabs with their badges, the user's and
// the company's names, the set menu (with the user's space usage) and the
// window buttons; the status bar holds the selection count and the paging
// buttons of the file windows' sub-files display.
//
// The controller makes it once after the first login and keeps it for the
// life of the process; closing it only hides it (HideAllViews), and the
// controller's "show" brings it back (RestoreViews). Without a tray icon to
// bring it back, closing minimises it instead. A later login rebuilds
// the spaces and the title (InitSpaceViews).
//
// It also watches the clipboard for inside share links (the controller hands
// it the clipboard's text) and handles the online-edit service's notices
// (ExplorerEditNotices.cpp).
//
// Threads: everything here runs on the window thread. The online-edit notices
// arrive as messages sent from the program's RPC thread; a handler that shows
// a box answers the sender first (ReplyMessage), so the service never waits
// on the user.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ExplorerPaging.h"
#include "FileViewWnd.h"
#include "FormUI.h"
#include "OnlineEditProgress.h"
#include "ui/UIlib.h"

class CFileViewContainer;
class CTFViewContainer;
class CMessageViewContainer;
class CMessageViewWnd;
class CWebViewContainer;
class CTransferNumOption;
class CMsgNumOption;
class CorvantaSetMenu;
struct CairnInfo;

// Messages the explorer takes besides those of AppMessages.h.
constexpr UINT WM_UM_SHOW_SOFT_CENTER = 1027;

// What the explorer needs from the world, each with the program's default.
struct ExplorerSeams {
  // The message box (text, owner, caption, type) -> the button.
  std::function<int(const std::wstring&, HWND, const std::wstring&, int)> messageBox;
  // The balloon (title, text, kind, time-out); default: the tray's subject.
  std::function<void(const std::wstring&, const std::wstring&, int, unsigned)> balloon;
  // The user's space: (quota, used) -> error code; default: the file service.
  std::function<int(uint64_t& quota, uint64_t& used)> spaceInfo;
  // Shows the set menu at a screen point; default: a popup menu run.
  std::function<void(CorvantaSetMenu& menu, HWND owner, int x, int y)> popupMenu;
  // Whether the inside-link address found in a copied text is one the file
  // service confirms for this user.
  std::function<bool(const std::string& link)> isInnerLink;
  // Opens the open-link dialog for a link, owned by the company file window;
  // default: RunOpenLinkDlg.
  std::function<void(const std::string& link, HWND owner)> openLinkDialog;
  // The item's lock on the server: whether it is locked, and (un)locking it.
  std::function<bool(uint64_t xid)> isLocked;
  std::function<bool(uint64_t xid, bool lock)> setLock;
  // The online-edit progress (its message box and file windows).
  OnlineEditProgress::Seams editProgress;
  // Runs the welcome page modally over `owner`.
  std::function<void(HWND owner)> welcomePage;
  // Runs the account certification notice modally over `owner`.
  std::function<void(HWND owner)> certificationPage;
  // Whether the desktop shows the program's tray icon now (a close hides
  // the window only then); default: the controller's answer.
  std::function<bool()> trayIconShown;
  // The file windows' seams (tests).
  FileViewWndSeams fileView;
};

class CExplorerViewDlg : public CLayeredFormUI, public DuiLib::IDialogBuilderCallback {
 public:
  explicit CExplorerViewDlg(ExplorerSeams seams = {});
  ~CExplorerViewDlg() override;

  // Creates the window (top-level, no owner, the product's name as title)
  // and shows it centred; false when the skin cannot be built.
  bool CreateAndShow();

  DuiLib::CDuiString GetFormName() const override { return L"ExplorerViewDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"ExplorerView.xml"; }
  DuiLib::LPCTSTR GetWindowClassName() const override { return L"ExplorerViewDlg"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  void InitWindow() override;
  LRESULT OnClose(bool& bHandled) override;
  LRESULT OnDestroy(bool& bHandled) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // ---- the controller's operations
  void InitSpaceViews();
  void HideAllViews();
  void RestoreViews();
  void ResetForAccountSwitch();
  // The operations daemon now holds the session (WM_UM_DAEMON_READY).
  void OnDaemonReady();
  void ClicpBoardChanged(const std::string& text);

  // ---- views
  enum class View { kCompany, kPersonal, kTransfer, kMessages, kWeb };
  void OnSelectHome(const std::wstring& sender);
  void OnTransferingDlg();
  void OnMsgListDlg();
  void OnSoftCenterDlg();
  void OnSelectSpace(WPARAM which);
  void OnSwitchToTransferView(WPARAM tab);
  bool IsViewShown(View view) const;
  // The one view shown, for tests and the welcome page's owner.
  HWND ViewWindow(View view) const;
  CFileViewWnd* FileWindow(bool company) const;
  CMessageViewWnd* MessageWindow() const;

  // The window's close (its close button, the window manager's): hidden
  // while the tray icon can bring it back, else minimised.
  void Close();
  // The tray icon went away: a hidden window comes back minimised, with its
  // views, so the task bar can bring it back.
  void KeepReachable();

  // ---- title area and status bar
  void ToggleMaximize();
  // The maximise and restore buttons (and the company file window's loading
  // indicator) follow the window's state, whoever changed it.
  void FollowMaximizedState();
  void ShowSetMenu();
  void SetStatusCount(int count);
  void SetTransferCount(int count);
  void UpdateMessageDot();
  const std::wstring& SpaceText() const { return m_spaceText; }

  // ---- paging
  void OnPagingButton(ExplorerPaging::Button button);
  void OnSubItemsPage(int count);
  const ExplorerPaging& Paging() const { return m_paging; }

  // ---- welcome page and account certification (1093, 1094): modal over
  // the first view shown, with the file windows and the explorer disabled
  void ShowWelcomePage();
  void ShowAccountCertification();

  // ---- online-edit notices: the progress dialog (1057 to 1060) through
  // OnlineEditProgress, the end state of an edit (1109, lParam a heap
  // Json::Value) in ExplorerEditNotices.cpp
  void OnEditStatusChange(LPARAM payload);
  OnlineEditProgress* EditProgress() const { return m_editProgress.get(); }

 private:
  void FindControls();
  void HideView(View view);
  void ShowFileView(bool company);
  void SetPagingVisible(bool visible);
  void EnablePaging(const PagingButtons& buttons);
  void LoadPage();
  int Box(const std::wstring& text, int type);
  void Balloon(const std::wstring& title, const std::wstring& text, int kind);
  void ConnectFileWindow(CFileViewContainer* container);
  void SelectNavOption(const wchar_t* name, bool selected);
  // Selects the one tab (null: none) and unselects the other tabs.
  void SelectOnlyNav(const wchar_t* name);
  void SetEnabledFileWindows(bool enabled);
  // Runs a modal form over the first view shown, everything else disabled.
  void ShowModalOverViews(const std::function<void(HWND owner)>& run);

  ExplorerSeams m_seams;
  CFileViewContainer* m_public = nullptr;
  CFileViewContainer* m_private = nullptr;
  CTFViewContainer* m_transfer = nullptr;
  CMessageViewContainer* m_messages = nullptr;
  CWebViewContainer* m_web = nullptr;
  CTransferNumOption* m_tfBadge = nullptr;
  // A transfer count that came while a menu ran, shown once no menu runs
  // (-1: none held). The timer looks again while one does.
  static constexpr UINT_PTR kHeldCountTimer = 7301;
  int m_heldTransferCount = -1;
  CMsgNumOption* m_msgTab = nullptr;
  DuiLib::CLabelUI* m_status = nullptr;
  std::shared_ptr<CorvantaSetMenu> m_setMenu;
  std::wstring m_spaceText;
  std::map<View, bool> m_remembered;
  ExplorerPaging m_paging;
  bool m_maximized = false;
  std::string m_lastLink;
  bool m_clipboardBusy = false;
  bool m_daemonReadySeen = false;
  std::unique_ptr<OnlineEditProgress> m_editProgress;
};

// The explorer window when it is open (found by its form name), else null.
CExplorerViewDlg* FindExplorer();
