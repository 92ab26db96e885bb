#pragma once
// CMessageViewWnd: the message centre, window id 4. A borderless popup
// ("messageview", skin "messageview.xml") that the explorer window lays over
// its message area through CMessageViewContainer. Tab 0 lists the personal
// messages of the message service, tabs 1 and 2 the unread system and
// company notices that the operations daemon fetches from the file service.
//
// Personal messages: the history is loaded after the window is made and at
// every later login (1062); new messages are pushed by the service through
// the program's RPC server (1065, sent); a row can be deleted, the list
// cleared, a row's item shown in the company file window or downloaded.
//
// Notices: a full load after the window is made and at every later login,
// then a poll every 5 minutes. Background work (load, poll, menu delete)
// runs one job at a time off the window thread: a full load asked for while
// a job runs waits for it, a poll or a delete asked for then is dropped.
// The results reach the lists on the window thread. Reading a notice runs in
// the background too, beside the jobs. Each tab is in list mode until a
// notice is opened; the notice's page is a file under Data/temp/ of the
// program home shown in a web view without scripts.
//
// The unread counts are the unread notices a tab lists: a full load that
// replaces a list re-counts it, a notice read, deleted (once the daemon
// confirmed it) or named by the daemon's id list counts no more.
//
// Threads: everything here runs on the window thread; background jobs reach
// the window only through posted calls, which a destroyed window drops.
#include <json/value.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "FormUI.h"
#include "MessageListUI.h"
#include "MessageStore.h"
#include "NoticeData.h"
#include "NoticeUI.h"
#include "RpcEnvelope.h"
#include "ui/UIlib.h"

class CorvantaMenu;

// The facts of the logged-in account the window reads.
struct MessageViewAccount {
  int32_t superType = 0;  // -1: nobody is logged in
  std::wstring domainIdent;
  uint64_t xid = 0;
};

// What a test puts in place of the program's own (the defaults).
struct MessageViewSeams {
  using Clock = std::chrono::steady_clock;
  // Runs background work; false when it cannot (default: the application's
  // thread pool).
  std::function<bool(std::function<void()>)> runInBackground;
  // The clock of the notice poll (default: the steady clock) and how often
  // the poll timer looks at it (default: once per poll period, so that the
  // window sleeps in between; a test that moves the clock looks often).
  std::function<Clock::time_point()> now;
  std::chrono::milliseconds pollCheck{std::chrono::minutes(5)};
  // The account (default: the session's user record, read on the window thread).
  std::function<MessageViewAccount()> account;
  // The operations daemon (default: its caller, time-out 60).
  DaemonInvoke daemon;
  // Whether the daemon holds the session yet (default: the service
  // manager's word). Notices are asked for only then; the controller asks
  // the window again once it does.
  std::function<bool()> daemonReady;
  // The notice pages' folder (default: Data/temp/ of the program folder).
  std::string pageFolder;
};

class CMessageViewWnd : public CAnimatePanelUI, public DuiLib::IDialogBuilderCallback {
 public:
  static constexpr int kAnimateMs = 400;
  static constexpr UINT WM_UM_MSG_HISTORY = 1063;  // lParam heap RPC_COMMON_RETURN
  static constexpr UINT ID_CMD_NOTICE_OPEN = 1124;
  static constexpr UINT ID_CMD_NOTICE_DELETE = 1125;
  static constexpr UINT_PTR kPollTimer = 1024;
  static constexpr std::chrono::minutes kPollPeriod{5};

  explicit CMessageViewWnd(MessageViewSeams seams = {});
  ~CMessageViewWnd() override;

  // Creates the (hidden) window over `rc` of `parent`; false when the skin
  // cannot be built (the form is then still the caller's).
  bool CreateHidden(HWND parent, const RECT& rc);

  DuiLib::CDuiString GetFormName() const override { return L"messageview"; }
  DuiLib::LPCTSTR GetWindowClassName() const override { return L"MessageViewWnd"; }
  bool IsCaptionDragEnabled() const override { return false; }
  DuiLib::CDuiString GetSkinFile() const override { return L"messageview.xml"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
  LRESULT OnCreate(LPARAM lParam, bool& bHandled) override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // ---- what the explorer window reads and calls
  bool HasNewMessages() const { return m_newMessages; }
  void ClearNewMessageFlag() { m_newMessages = false; }
  int GetCurrentTab() const { return m_currentTab; }
  int GetSystemUnreadCount() const { return m_system.records->Unread(); }
  int GetCompanyUnreadCount() const { return m_company.records->Unread(); }
  // Shows or hides the two notice pages' windows for the current tab and
  // mode while this window is visible; hides both while it is not.
  void SyncNoticeWebViews();
  // The three tab hints, then 1066 to the explorer.
  void UpdateUnreadHints();
  // Both notice tabs back to list mode, the messages tab current.
  void SelectMessageTab();

  // ---- personal messages
  void LoadMessageHistory();
  const CMessageRecordStore& GetMessageStore() const { return m_store; }

  // ---- notices
  // The full load: both lists from the first unread notice on, the poll
  // restarted. Nothing without an account (super_type -1).
  void LoadNotices();
  // One poll now (the timer's work): dropped while a notice job runs.
  void PollNotices();
  bool IsNoticeJobRunning() const { return m_noticeBusy; }
  int32_t GetSystemCursor() const { return m_system.cursor; }
  int32_t GetCompanyCursor() const { return m_company.cursor; }
  bool IsNoticeViewMode(int tab) const;
  CNoticeViewUI* GetNoticeView(int tab) const;
  CorvantaMenu* GetNoticeMenu() const { return m_noticeMenu.get(); }

 private:
  struct NoticeTab {
    NoticeKind kind = NoticeKind::System;
    int tabIndex = 1;
    notice_list_ui* list = nullptr;
    std::unique_ptr<CNoticeListSource> records;
    CNoticeViewUI* view = nullptr;
    DuiLib::CControlUI* toolBar1 = nullptr;
    DuiLib::CControlUI* toolBar2 = nullptr;
    DuiLib::CControlUI* op1 = nullptr;
    DuiLib::CControlUI* op2 = nullptr;
    DuiLib::CControlUI* count = nullptr;
    DuiLib::CControlUI* hint = nullptr;
    int32_t cursor = 0;
    bool viewMode = false;
  };
  struct PollResult;

  // personal messages
  void OnHistoryAnswer(const std::string& answer);
  void OnHistoryLoaded(std::unique_ptr<RPC_COMMON_RETURN> response);
  void OnNewMessages(std::unique_ptr<Json::Value> value);
  void AddMessages(const Json::Value& value);
  void RebuildMessageList();
  void UpdateMessageCount();
  void OnClearMessages();
  void OnDeleteMessage(DuiLib::CControlUI* button);
  void OnOpenMessageFile(DuiLib::CControlUI* button);
  void OnDownloadMessageFile(DuiLib::CControlUI* button);
  void OnSelectTab(const DuiLib::CDuiString& sender);
  void OnResetAll();
  bool UnreadSwitchOff(const MessageViewAccount& account) const;

  // notices
  NoticeTab* TabOf(int tab);
  DuiLib::CControlUI* MakeRow(const wchar_t* skin, DuiLib::CDialogBuilder& builder, int minHeight);
  bool RunJob(std::function<void()> work);
  void StartFullLoad();
  void OnFullLoadDone(uint64_t generation, NoticeFetch system, NoticeFetch company);
  void OnPollDone(uint64_t generation, std::shared_ptr<PollResult> result);
  void OnNoticeJobEnded();
  void OnPollTimer();
  void ShowNotice(int index);
  void OnNoticeRead(uint64_t generation, NoticeKind kind, NoticePtr notice, int result, std::string content);
  void OpenSelectedNotice();
  void OnDeleteNoticeCommand();
  void OnNoticeDeleted(uint64_t generation, NoticeKind kind, NoticePtr notice, bool ok);
  void ShowNoticeViewMode(NoticeTab& tab, bool view);
  void BackToNoticeList();
  void UpdateNoticeCount(NoticeTab& tab);
  void NoticesChanged(NoticeTab& tab);
  void OnNoticeMenu(const DuiLib::TNotifyUI& msg);
  void BuildNoticeMenu();
  void DetachLists();

  MessageViewSeams m_seams;
  MessageViewAccount m_account;
  CMessageRecordStore m_store;
  std::unique_ptr<CMessageListSource> m_messageSource;
  message_list_ui* m_msgList = nullptr;
  DuiLib::CControlUI* m_msgCount = nullptr;
  DuiLib::CControlUI* m_msgHint = nullptr;
  DuiLib::COptionUI* m_msgTabButton = nullptr;
  DuiLib::CDialogBuilder m_messageRowBuilder;
  DuiLib::CDialogBuilder m_noticeRowBuilder;
  int m_currentTab = 0;
  bool m_newMessages = false;

  NoticeTab m_system;
  NoticeTab m_company;
  bool m_noticeBusy = false;
  bool m_fullLoadWaiting = false;
  uint64_t m_generation = 0;  // a reset makes the results of earlier jobs stale
  MessageViewSeams::Clock::time_point m_nextPoll{};
  bool m_polling = false;
  std::unique_ptr<CorvantaMenu> m_noticeMenu;
};
