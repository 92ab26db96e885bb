/*
 * Runs the message window: one tab of personal messages kept in the record store and two tabs of
 * notices kept in list sources. Service calls and notice jobs run in the background and post their
 * results back, so the records, counts and hints change on the window's thread. InitWindow binds
 * the controls and data sources first and starts the loads after that. A full load, a poll and a
 * delete exclude each other through m_noticeBusy, while reading a notice runs beside them. Notice
 * jobs carry the generation they began in, and OnResetAll raises it so that late results are
 * dropped.
 */
#include "MessageViewWnd.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "AppSettings.h"
#include "DuiMenu.h"
#include "LogTools.h"
#include "ProgramPool.h"
#include "RPC_Caller.h"
#include "RpcService.h"
#include "SecretRedact.h"
#include "ServiceCalls.h"
#include "ServiceManager.h"
#include "StringHelper.h"
#include "TextExUI.h"
#include "context/ClientContext.h"
#include "kernel/Display.h"
#include "kernel/MessagePayload.h"
#include "session/UserContext.h"

using namespace DuiLib;

namespace {

constexpr LONG_PTR kDlgFrame = 0x00400000;  // WS_DLGFRAME

// When the registry has no window for the id the message is dropped silently, and the caller is
// not told.
void PostToWindow(int id, UINT msg, WPARAM wParam) {
  if (HWND target = GetWindowRegistry().Lookup(id)) ::PostMessage(target, msg, wParam, 0);
}

// Posts a copy of `value`, which the receiver takes (or the kernel frees,
// when it is never delivered).
void PostJsonToWindow(int id, UINT msg, const Json::Value& value) {
  if (HWND target = GetWindowRegistry().Lookup(id)) PostPayload(target, msg, 0, std::make_unique<Json::Value>(value));
}

// Gives the JSON text of a service call; a null `data` is passed where the function takes no
// arguments.
std::string Envelope(const char* func, const Json::Value& data) {
  RPC_COMMON_CALL call;
  call.func = func;
  call.m_InputData = data;
  return call.ToJsonString();
}

// Copies the three fields out of the session, so the caller's account stays as it was when the
// session changes later.
MessageViewAccount SessionAccount() {
  const UserInfo& info = CUserContext::GetInstance().getUserInfo();
  MessageViewAccount a;
  a.superType = info.super_type;
  a.domainIdent = info.domain_ident;
  a.xid = info.xid;
  return a;
}

// Ignores case, so a skin may write the tag either way; a null class name matches nothing.
bool IsClass(LPCTSTR cls, const wchar_t* name) { return cls != nullptr && ::wcscasecmp(cls, name) == 0; }

}  // namespace

// Each seam the caller left empty gets its real counterpart here, so a caller can replace just
// some of them. The methods below call the seams without testing them again.
CMessageViewWnd::CMessageViewWnd(MessageViewSeams seams) : m_seams(std::move(seams)) {
  if (!m_seams.runInBackground)
    m_seams.runInBackground = [](std::function<void()> fn) {
      return RunOnProgramPool(std::move(fn), L"CMessageViewWnd 公告任务");
    };
  if (!m_seams.now) m_seams.now = [] { return MessageViewSeams::Clock::now(); };
  // Keeps the tick above zero and no longer than kPollPeriod; a value outside that range becomes
  // the period itself. OnPollTimer relies on this when it decides whether to look at the clock.
  if (m_seams.pollCheck.count() <= 0 || m_seams.pollCheck > kPollPeriod) m_seams.pollCheck = kPollPeriod;
  if (!m_seams.account) m_seams.account = &SessionAccount;
  if (!m_seams.daemon) m_seams.daemon = DefaultDaemonInvoke();
  if (!m_seams.daemonReady) m_seams.daemonReady = [] { return ServiceManager::GetInstance().DaemonHoldsSession(); };
  if (m_seams.pageFolder.empty())
    m_seams.pageFolder = WideToUtf8(ClientContext::GetInstance().modulePath()) + "Data/temp/";
  SetAnimateDuration(kAnimateMs);
  SetHasShadow(false);

  m_messageSource = std::make_unique<CMessageListSource>(m_store, [this] {
    return MakeRow(L"messagelistitem.xml", m_messageRowBuilder, message_list_item_ui::kMinHeight);
  });
  // Both notice tabs use this one factory and so share one builder, which is possible because
  // their rows come from the same skin.
  auto noticeRow = [this] { return MakeRow(L"NoticeListItem.xml", m_noticeRowBuilder, CNoticeItemUI::kMinHeight); };
  m_system.kind = NoticeKind::System;
  m_system.tabIndex = 1;
  m_system.records = std::make_unique<CNoticeListSource>(noticeRow);
  m_company.kind = NoticeKind::Company;
  m_company.tabIndex = 2;
  m_company.records = std::make_unique<CNoticeListSource>(noticeRow);
}

// The lists borrow the sources this object owns, so they must let go of them before the members
// are destroyed. After WM_DESTROY the list pointers are already null and the call does nothing.
CMessageViewWnd::~CMessageViewWnd() {
  DetachLists();
  m_noticeMenu.reset();
}

// Maps the tags used in the skins to this window's own controls; null means the tag is none of
// these. The notice view takes the page folder from the seams, which the constructor has filled by
// then.
CControlUI* CMessageViewWnd::CreateControl(LPCTSTR pstrClass) {
  if (IsClass(pstrClass, L"TaskListItem")) return new message_list_item_ui();
  if (IsClass(pstrClass, L"message_list")) return new message_list_ui();
  if (IsClass(pstrClass, L"NoticeListItem")) return new CNoticeItemUI();
  if (IsClass(pstrClass, L"notice_list")) return new notice_list_ui();
  if (IsClass(pstrClass, L"TextEx")) return new CTextExUI();
  if (IsClass(pstrClass, L"notice_view")) return new CNoticeViewUI(m_seams.pageFolder);
  return nullptr;
}

// The first call loads the skin into the builder and later calls build from what is loaded. A
// builder must therefore stay with one skin: with another name it would still give rows of the
// first.
CControlUI* CMessageViewWnd::MakeRow(const wchar_t* skin, CDialogBuilder& builder, int minHeight) {
  CControlUI* row = builder.IsLoaded() ? builder.Create(this, &m_pm, nullptr) : builder.Create(skin, L"", this, &m_pm);
  if (row == nullptr) {
    LogTools::WriteLogW(
        std::wstring(L"CMessageViewWnd: row skin ") + skin + L" gives no row: " + builder.GetLastErrorMessage(),
        LogTools::LOG_ERROR);
    return nullptr;
  }
  row->SetMinHeight(minHeight);
  return row;
}

// ---------------------------------------------------------------- window

bool CMessageViewWnd::CreateHidden(HWND parent, const RECT& rc) {
  return Create(parent, L"", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW, rc.left, rc.top,
                rc.right - rc.left, rc.bottom - rc.top) != nullptr;
}

LRESULT CMessageViewWnd::OnCreate(LPARAM lParam, bool& bHandled) {
  const LONG_PTR style = ::GetWindowLongPtr(m_hWnd, GWL_STYLE);
  // WS_BORDER (0x00800000) and kDlgFrame (0x00400000) together make up WS_CAPTION (0x00C00000), so
  // clearing both leaves the window without a title bar whatever style it was created with.
  const LONG_PTR wantedStyle =
      (style & ~static_cast<LONG_PTR>(WS_CHILD | WS_BORDER | kDlgFrame)) | WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (wantedStyle != style) ::SetWindowLongPtr(m_hWnd, GWL_STYLE, wantedStyle);
  const LONG_PTR ex = ::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE);
  const LONG_PTR wantedEx = (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOPMOST;
  if (wantedEx != ex) ::SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, wantedEx);
  return CAnimatePanelUI::OnCreate(lParam, bHandled);
}

void CMessageViewWnd::InitWindow() {
  // A page of the explorer, drawn on it wherever the desktop puts it.
  display::MarkPageOfOwner(m_hWnd);
  GetWindowRegistry().Register(APP_WND_MESSAGES, m_hWnd);

  // A control the skin lacks leaves a null pointer here, and the methods that use these pointers
  // test them first.
  m_msgList = FindControl<message_list_ui>(L"msglist");
  m_msgCount = FindControl(L"MsgCount");
  m_msgHint = FindControl(L"MsgUnreadHint");
  CControlUI* tabButton = FindControl(L"MsgCountxxx");
  // GetInterface answers null when the control of that name is of another class; a plain cast from
  // CControlUI would not notice.
  m_msgTabButton = tabButton != nullptr ? static_cast<COptionUI*>(tabButton->GetInterface(L"Option")) : nullptr;
  // One row of names per notice tab, so both tabs go through the same lookups and a new control
  // needs one more column.
  const struct {
    NoticeTab* tab;
    const wchar_t *list, *view, *bar1, *bar2, *op1, *op2, *count, *hint;
  } names[] = {
      {&m_system, L"SystemList", L"SysNoticeView", L"SysToolBar1", L"SysToolBar2", L"SysNoticeOp1", L"SysNoticeOp2",
       L"SysNoticeCount", L"SystemUnreadHint"},
      {&m_company, L"CompanyList", L"ComNoticeView", L"ComToolBar1", L"ComToolBar2", L"ComNoticeOp1", L"ComNoticeOp2",
       L"ComNoticeCount", L"CompanyUnreadHint"},
  };
  for (const auto& n : names) {
    NoticeTab& t = *n.tab;
    CControlUI* list = FindControl(n.list);
    t.list = list != nullptr ? static_cast<notice_list_ui*>(list->GetInterface(L"List")) : nullptr;
    CControlUI* view = FindControl(n.view);
    t.view = view != nullptr ? static_cast<CNoticeViewUI*>(view->GetInterface(L"NoticeView")) : nullptr;
    t.toolBar1 = FindControl(n.bar1);
    t.toolBar2 = FindControl(n.bar2);
    t.op1 = FindControl(n.op1);
    t.op2 = FindControl(n.op2);
    t.count = FindControl(n.count);
    t.hint = FindControl(n.hint);
  }
  if (m_company.view != nullptr) m_company.view->SetSystemView(false);

  if (m_msgList != nullptr) m_msgList->SetDataSource(m_messageSource.get());
  for (NoticeTab* t : {&m_system, &m_company}) {
    if (t->list == nullptr) continue;
    t->list->SetDataSource(t->records.get());
    // The lists have no columns: their header is kept out of sight.
    t->list->GetHeader()->SetMaxHeight(1);
  }
  // The stores are still empty at this point; this shows their counts before the first answer
  // arrives.
  UpdateMessageCount();
  for (NoticeTab* t : {&m_system, &m_company}) UpdateNoticeCount(*t);

  LoadMessageHistory();
  LoadNotices();
  BuildNoticeMenu();
}

// Clears both sides of the link: the list forgets its source and this window forgets the list.
// Results that arrive afterwards still change the records, but find no list to refresh.
void CMessageViewWnd::DetachLists() {
  if (m_msgList != nullptr) m_msgList->SetDataSource(nullptr);
  for (NoticeTab* t : {&m_system, &m_company})
    if (t->list != nullptr) t->list->SetDataSource(nullptr);
  m_msgList = nullptr;
  m_system.list = m_company.list = nullptr;
}

// A message handled here sets lRes and returns true; the others go on to the base class. For
// WM_UM_MSG_HISTORY and WM_UM_MSG_NEW lParam carries a payload that TakePayload turns into an
// owning pointer, so it may be taken just once and must have been posted as a payload.
bool CMessageViewWnd::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  switch (uMsg) {
    case WM_CLOSE:  // the window lives as long as the program
    // Answering 0 leaves the whole window rectangle as client area, so no frame is set aside.
    case WM_NCCALCSIZE:
      lRes = 0;
      return true;
    case WM_NCACTIVATE:
      // For a deactivation (wParam 0) the answer 1 lets it go ahead; for an activation the system
      // ignores the value. Not passing the message on keeps the default caption painting away.
      lRes = wParam == 0 ? 1 : 0;
      return true;
    case WM_ACTIVATE: {
      // The owner stays right behind this window.
      if (HWND owner = ::GetParent(m_hWnd))
        ::SetWindowPos(owner, m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      lRes = 0;
      return true;
    }
    case WM_DESTROY:
      // All of this happens before the base class sees the message, while the window handle and
      // the controls still exist.
      m_pm.RemoveNotifier(this);
      GetWindowRegistry().Unregister(APP_WND_MESSAGES, m_hWnd);
      ::KillTimer(m_hWnd, kPollTimer);
      m_polling = false;
      DetachLists();
      return CAnimatePanelUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
    case WM_UM_RELOGIN_MSG_VIEW:
      LoadMessageHistory();
      LoadNotices();
      lRes = 0;
      return true;
    case WM_UM_MSG_HISTORY:
      OnHistoryLoaded(TakePayload<RPC_COMMON_RETURN>(lParam));
      lRes = 0;
      return true;
    case WM_UM_MSG_NEW:
      OnNewMessages(TakePayload<Json::Value>(lParam));
      lRes = 0;
      return true;
    case WM_UM_MSG_RESET:
      OnResetAll();
      lRes = 0;
      return true;
    case WM_TIMER:
      // Timers with other ids are left to the base class.
      if (wParam != kPollTimer) break;
      OnPollTimer();
      lRes = 0;
      return true;
    case WM_COMMAND:
      // The handlers set up in BuildNoticeMenu post these two commands; other command ids go to
      // the base class.
      if (LOWORD(wParam) == ID_CMD_NOTICE_OPEN) {
        OpenSelectedNotice();
      } else if (LOWORD(wParam) == ID_CMD_NOTICE_DELETE) {
        OnDeleteNoticeCommand();
      } else {
        break;
      }
      lRes = 0;
      return true;
    default:
      break;
  }
  return CAnimatePanelUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}

// Routes by the sender's name. The buttons inside the message rows have the same names in every
// row, so their handlers receive the sender itself and find the row from it.
void CMessageViewWnd::Notify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  const CDuiString name = sender != nullptr ? sender->GetName() : CDuiString();
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  if (click && name == L"btnClear") {
    OnClearMessages();
  } else if (click && name == L"delete") {
    OnDeleteMessage(sender);
  } else if (click && name == L"openfile") {
    OnOpenMessageFile(sender);
  } else if (click && name == L"download") {
    OnDownloadMessageFile(sender);
  } else if (click && (name == L"MsgCountxxx" || name == L"SystemNotice" || name == L"CompanyNotice")) {
    OnSelectTab(name);
  } else if (click && (name == L"SysNoticeViewBack" || name == L"ComNoticeViewBack")) {
    BackToNoticeList();
  } else if (msg.sType == DUI_MSGTYPE_MENU) {
    OnNoticeMenu(msg);
  } else if (msg.sType == CNoticeItemUI::kClickNotification && sender != nullptr) {
    // The index is good only for now, since a poll can shift the rows; ShowNotice turns it into a
    // notice at once.
    auto* row = static_cast<CNoticeItemUI*>(sender->GetInterface(L"NoticeItem"));
    if (row != nullptr) ShowNotice(row->GetIndex());
  }
}

// ---------------------------------------------------------------- personal messages

void CMessageViewWnd::LoadMessageHistory() {
  // The callback captures this answer object and not the window's pointer, so it touches no member
  // from wherever it runs.
  const WindowAnswer self(m_hWnd);
  DefaultServiceCalls().Queue(
      ClientService::Message, Envelope("message_load_history", Json::Value()), [self](const RpcResult& answer) {
        LogTools::LogPrintf("读取历史消息接口返回：%s", secret::BodyForLog(answer.text).c_str());
        auto response = std::make_unique<RPC_COMMON_RETURN>();
        // The code stays -1 when the call got no answer. A response is posted even then, with its
        // data never filled.
        response->code = -1;
        if (answer.answered()) RPC_COMMON_RETURN::Parse(answer.text, *response);
        self.Post(WM_UM_MSG_HISTORY, 0, std::move(response));
      });
}

bool CMessageViewWnd::UnreadSwitchOff(const MessageViewAccount& account) const {
  // For the domain "corp" and the xid 42 the key is "corpmsg_unread__42". Only the exact value "0"
  // switches the count off; a missing entry reads as the empty default and leaves it on.
  const std::wstring key = account.domainIdent + L"msg_unread__" + std::to_wstring(account.xid);
  return GetIniAppSettings().GetItem(L"common", key, L"", 260) == L"0";
}

void CMessageViewWnd::OnHistoryLoaded(std::unique_ptr<RPC_COMMON_RETURN> owned) {
  if (!owned) return;
  // Counts what the answer carries, not what the store keeps: an answer of 600 records reports 600
  // to the explorer although the store trims to 500.
  const size_t n = CMessageRecordStore::ElementCount(owned->data);
  if (!UnreadSwitchOff(m_seams.account())) PostToWindow(APP_WND_EXPLORER, WM_UM_MSG_UNREAD, n);
  AddMessages(owned->data);
}

void CMessageViewWnd::OnNewMessages(std::unique_ptr<Json::Value> owned) {
  // A missing payload is handled as JSON null, which counts as 0 elements and puts nothing in the
  // store. Unlike the history, a push is reported without asking UnreadSwitchOff.
  const Json::Value& pushed = owned ? *owned : Json::Value::nullSingleton();
  LogTools::LogPrintf("CMessageViewWnd: 收到新消息 %zu 条", CMessageRecordStore::ElementCount(pushed));
  PostToWindow(APP_WND_EXPLORER, WM_UM_MSG_UNREAD, CMessageRecordStore::ElementCount(pushed));
  AddMessages(pushed);
  m_newMessages = true;
  UpdateUnreadHints();
}

// The store changes first and the list is told right after, because the entries it got from
// NewestFirst are valid only until that change.
void CMessageViewWnd::AddMessages(const Json::Value& value) {
  m_store.Insert(value);
  RebuildMessageList();
  UpdateMessageCount();
}

void CMessageViewWnd::RebuildMessageList() {
  if (m_msgList != nullptr) m_msgList->NotifyDataChanged();
}

void CMessageViewWnd::UpdateMessageCount() {
  if (m_msgCount != nullptr)
    m_msgCount->SetText(CStringResourceUI::GetString(L"STR_MSG_COUNT") + std::to_wstring(m_store.Size()));
}

// The window empties at once. The service call is queued without a callback, so its outcome has no
// effect on what is shown here.
void CMessageViewWnd::OnClearMessages() {
  m_store.Clear();
  RebuildMessageList();
  DefaultServiceCalls().Queue(ClientService::Message, Envelope("message_clear_all", Json::Value()), nullptr);
  PostToWindow(APP_WND_EXPLORER, WM_UM_MSG_LIST_EMPTY, 0);
  UpdateMessageCount();
}

void CMessageViewWnd::OnDeleteMessage(CControlUI* button) {
  message_list_item_ui* row = message_list_item_ui::FromButton(button);
  if (row == nullptr) return;
  // Taken as a copy, because RemoveFirstEqual erases the stored record while the ID is still to be
  // read.
  const Json::Value record = row->GetData();
  m_store.RemoveFirstEqual(record);
  const Json::Value& id = record.isObject() ? record["ID"] : Json::Value::nullSingleton();
  Json::Value data(Json::objectValue);
  // The service gets a 32-bit id: 7 goes out as 7, a wider number keeps its low 32 bits
  // (4294967298 becomes 2), and a missing or non-integral ID goes out as 0.
  data["id"] = id.isInt() ? id.asInt() : (id.isIntegral() ? static_cast<int32_t>(id.asLargestInt()) : 0);
  DefaultServiceCalls().Queue(ClientService::Message, Envelope("message_delete_one", data), nullptr);
  PostToWindow(APP_WND_EXPLORER, WM_UM_MSG_REMOVED, 0);
  RebuildMessageList();
  if (m_store.Size() == 0) PostToWindow(APP_WND_EXPLORER, WM_UM_MSG_LIST_EMPTY, 0);
  UpdateMessageCount();
}

void CMessageViewWnd::OnOpenMessageFile(CControlUI* button) {
  message_list_item_ui* row = message_list_item_ui::FromButton(button);
  if (row == nullptr) return;
  const Json::Value& xid = row->GetData().isObject() ? row->GetData()["XID"] : Json::Value::nullSingleton();
  Json::Value locate(Json::objectValue);
  // A missing, negative or non-integral XID becomes 0, and the locate request is posted all the
  // same. The explorer is told to switch its space before the file window is told what to locate.
  locate["XID"] = static_cast<Json::UInt64>(xid.isUInt64() ? xid.asUInt64() : 0);
  PostToWindow(APP_WND_EXPLORER, WM_UM_SELECT_SPACE, 1);
  PostJsonToWindow(APP_WND_COMPANY_FILES, WM_UM_LOCATE_ITEM, locate);
}

void CMessageViewWnd::OnDownloadMessageFile(CControlUI* button) {
  message_list_item_ui* row = message_list_item_ui::FromButton(button);
  if (row == nullptr) return;
  // The whole record goes along, where opening a file sends just its XID.
  PostJsonToWindow(APP_WND_COMPANY_FILES, WM_UM_DOWNLOAD_FROM_MESSAGE, row->GetData());
}

// Notify lets three names through to here, so the last branch is CompanyNotice. Opening the
// personal tab is what counts as having seen the new messages; the notice tabs leave that flag
// alone.
void CMessageViewWnd::OnSelectTab(const CDuiString& sender) {
  if (sender == L"MsgCountxxx") {
    m_currentTab = 0;
    m_newMessages = false;
  } else if (sender == L"SystemNotice") {
    m_currentTab = 1;
  } else {
    m_currentTab = 2;
  }
  if (auto* tabs = static_cast<CTabLayoutUI*>(FindControl(L"MsgTab"))) tabs->SelectItem(m_currentTab);
  SyncNoticeWebViews();
  UpdateUnreadHints();
}

void CMessageViewWnd::OnResetAll() {
  // A running job is not stopped: m_noticeBusy stays set until its end is posted, and a load asked
  // for before then waits.
  ++m_generation;  // results of jobs still running belong to the account before
  m_store.Clear();
  RebuildMessageList();
  m_newMessages = false;
  for (NoticeTab* t : {&m_system, &m_company}) {
    t->records->Clear();
    t->cursor = 0;
    if (t->list != nullptr) t->list->NotifyDataChanged();
    // The account before may not be shown a page it left open.
    ShowNoticeViewMode(*t, false);
    if (t->view != nullptr) t->view->HideWeb();
  }
  UpdateMessageCount();
  for (NoticeTab* t : {&m_system, &m_company}) UpdateNoticeCount(*t);
  ::KillTimer(m_hWnd, kPollTimer);
  m_polling = false;
  // Otherwise the end of a running job would start the load that was waiting for the account
  // before.
  m_fullLoadWaiting = false;
}

// ---------------------------------------------------------------- notices

struct CMessageViewWnd::PollResult {
  NoticeFetch system, company;
  // An id set is used only when its result is 0; with another value OnPollDone removes nothing.
  int systemIdsResult = 0, companyIdsResult = 0;
  std::set<int32_t> systemIds, companyIds;
};

// Tab 0, the personal messages, has no notice tab. The callers return on null, so notice commands
// do nothing there.
CMessageViewWnd::NoticeTab* CMessageViewWnd::TabOf(int tab) {
  if (tab == 1) return &m_system;
  if (tab == 2) return &m_company;
  return nullptr;
}

bool CMessageViewWnd::IsNoticeViewMode(int tab) const {
  if (tab == 1) return m_system.viewMode;
  if (tab == 2) return m_company.viewMode;
  return false;
}

CNoticeViewUI* CMessageViewWnd::GetNoticeView(int tab) const {
  if (tab == 1) return m_system.view;
  if (tab == 2) return m_company.view;
  return nullptr;
}

// Admits one job at a time and answers false when the work will not run. The flag is set and
// cleared on the window's thread, by the posted OnNoticeJobEnded or below when queuing fails, so
// it needs no lock. The work itself must leave members alone and post its result.
bool CMessageViewWnd::RunJob(std::function<void()> work) {
  if (m_noticeBusy) return false;
  m_noticeBusy = true;
  const WindowAnswer self(m_hWnd);
  const bool queued = m_seams.runInBackground([this, self, work = std::move(work)] {
    work();
    // After the job's own result, which it posted first.
    PostCallToForm(self, [this] { OnNoticeJobEnded(); });
  });
  if (!queued) {
    m_noticeBusy = false;
    LogTools::LogPrintf("CMessageViewWnd: 公告任务无法排队");
  }
  return queued;
}

void CMessageViewWnd::OnNoticeJobEnded() {
  // Must come before the waiting load starts, or RunJob would refuse it.
  m_noticeBusy = false;
  if (m_fullLoadWaiting) StartFullLoad();
}

void CMessageViewWnd::LoadNotices() {
  m_account = m_seams.account();
  // With a super type of -1 neither the load nor the timer is started.
  if (m_account.superType == -1) return;
  if (!m_seams.daemonReady()) {
    // Before the daemon has the session the file service is out of its
    // reach; the controller asks again once it is in.
    LogTools::LogPrintf("CMessageViewWnd: 常用服务尚未就绪，公告稍后获取");
    return;
  }
  // The full load brings what a poll would, so the first poll is due a whole period from now.
  m_nextPoll = m_seams.now() + kPollPeriod;
  m_polling = true;
  // Setting a timer with the same id replaces the running one, so a new login does not add a
  // second.
  if (m_hWnd != nullptr) ::SetTimer(m_hWnd, kPollTimer, static_cast<UINT>(m_seams.pollCheck.count()), nullptr);
  if (m_noticeBusy) {
    // The running job goes first; the load follows it.
    m_fullLoadWaiting = true;
    return;
  }
  StartFullLoad();
}

void CMessageViewWnd::StartFullLoad() {
  m_fullLoadWaiting = false;
  // Everything the job needs is copied here, on the window's thread. The job captures `this` just
  // to pass it on to the posted call.
  const uint64_t generation = m_generation;
  const std::wstring product = CStringResourceUI::GetString(L"STR_PRODUCTNAME");
  const DaemonInvoke daemon = m_seams.daemon;
  const WindowAnswer self(m_hWnd);
  RunJob([this, self, generation, product, daemon] {
    NoticeFetch system = FetchNotices(NoticeKind::System, 0, product, daemon);
    NoticeFetch company = FetchNotices(NoticeKind::Company, 0, product, daemon);
    PostCallToForm(self, [this, generation, system = std::move(system), company = std::move(company)]() mutable {
      this->OnFullLoadDone(generation, std::move(system), std::move(company));
    });
  });
}

namespace {

// Oldest first, so that adding each at the top leaves the newest first.
void SortByTime(std::vector<NoticePtr>& notices) {
  // Times 30, 10, 20 are sorted to 10, 20, 30, and adding them one by one at the top shows 30, 20,
  // 10. The sort is stable, so of two equal times the one fetched later ends up above.
  std::stable_sort(notices.begin(), notices.end(), [](const NoticePtr& a, const NoticePtr& b) {
    return static_cast<int64_t>(a->ctime) < static_cast<int64_t>(b->ctime);
  });
}

}  // namespace

void CMessageViewWnd::OnFullLoadDone(uint64_t generation, NoticeFetch system, NoticeFetch company) {
  if (generation != m_generation) return;
  for (auto [tab, fetch] : {std::pair{&m_system, &system}, std::pair{&m_company, &company}}) {
    // The cursor restarts with the load; pages that came before a failed
    // one are shown all the same (they are what the service holds).
    tab->cursor = fetch->cursor;
    // An empty fetch leaves the rows already shown in place.
    if (fetch->notices.empty()) continue;
    SortByTime(fetch->notices);
    // A full load starts from cursor 0 and so replaces the rows; adding to them would show notices
    // twice.
    tab->records->Clear();
    for (auto& n : fetch->notices) tab->records->AddTop(std::move(n));
    NoticesChanged(*tab);
  }
  // Also refreshes a tab the loop skipped, for which NoticesChanged did not run.
  UpdateNoticeCount(m_system);
  UpdateNoticeCount(m_company);
}

void CMessageViewWnd::OnPollTimer() {
  // A WM_TIMER already in the queue can still arrive after KillTimer.
  if (!m_polling) return;
  const auto now = m_seams.now();
  // A timer at the poll period is the clock itself (a tick may come a little
  // before the clock's mark); a faster one looks at the clock.
  if (m_seams.pollCheck < kPollPeriod && now < m_nextPoll) return;
  // Counted from now and not from the old mark, so missed periods are not made up: after a pause
  // of five periods one poll runs, not five.
  m_nextPoll = now + kPollPeriod;
  PollNotices();
}

// A poll that meets a running job is dropped, where a full load would wait. Nothing is lost by it,
// because the next poll asks from the cursor the tab has by then.
void CMessageViewWnd::PollNotices() {
  if (m_noticeBusy) {
    LogTools::LogPrintf("CMessageViewWnd: 公告任务进行中，本次轮询跳过");
    return;
  }
  const uint64_t generation = m_generation;
  const std::wstring product = CStringResourceUI::GetString(L"STR_PRODUCTNAME");
  const DaemonInvoke daemon = m_seams.daemon;
  const int32_t systemCursor = m_system.cursor, companyCursor = m_company.cursor;
  const WindowAnswer self(m_hWnd);
  RunJob([this, self, generation, product, daemon, systemCursor, companyCursor] {
    auto result = std::make_shared<PollResult>();
    result->system = FetchNotices(NoticeKind::System, systemCursor, product, daemon);
    result->company = FetchNotices(NoticeKind::Company, companyCursor, product, daemon);
    result->systemIdsResult = FetchNoticeIds(NoticeKind::System, result->systemIds, daemon);
    result->companyIdsResult = FetchNoticeIds(NoticeKind::Company, result->companyIds, daemon);
    PostCallToForm(self, [this, generation, result] { this->OnPollDone(generation, result); });
  });
}

void CMessageViewWnd::OnPollDone(uint64_t generation, std::shared_ptr<PollResult> result) {
  if (generation != m_generation || !result) return;
  const struct {
    NoticeTab* tab;
    NoticeFetch* fetch;
    int idsResult;
    const std::set<int32_t>* ids;
  } parts[] = {{&m_system, &result->system, result->systemIdsResult, &result->systemIds},
               {&m_company, &result->company, result->companyIdsResult, &result->companyIds}};
  for (const auto& p : parts) {
    // A poll may move the cursor forward but not back: with the tab at 40, a fetch that reports 0
    // leaves it at 40. A full load, by contrast, overwrites it.
    p.tab->cursor = std::max(p.tab->cursor, p.fetch->cursor);
    SortByTime(p.fetch->notices);
    // Adding comes before removing, so a notice that is new and also named in the id set does not
    // stay in the list.
    for (auto& n : p.fetch->notices) p.tab->records->AddTop(std::move(n));
    // The notices the service names have left the user's list.
    if (p.idsResult == 0 && !p.ids->empty()) p.tab->records->RemoveIds(*p.ids);
    NoticesChanged(*p.tab);
  }
}

void CMessageViewWnd::ShowNotice(int index) {
  NoticeTab* tab = TabOf(m_currentTab);
  if (tab == nullptr) return;
  NoticePtr notice = tab->records->At(index);
  if (!notice) return;
  // The read goes straight to the background without RunJob, so a notice can be opened while a
  // load or poll is running. The captured NoticePtr keeps the notice alive even if the list drops
  // it meanwhile.
  const uint64_t generation = m_generation;
  const NoticeKind kind = tab->kind;
  const int32_t id = notice->id;
  const DaemonInvoke daemon = m_seams.daemon;
  const WindowAnswer self(m_hWnd);
  const bool queued = m_seams.runInBackground([this, self, generation, kind, id, daemon, notice] {
    std::string content;
    const int result = ReadNotice(kind, id, content, daemon);
    PostCallToForm(self, [this, generation, kind, notice, result, content = std::move(content)] {
      this->OnNoticeRead(generation, kind, notice, result, content);
    });
  });
  if (!queued) LogTools::LogPrintf("CMessageViewWnd: 读取公告无法排队");
}

void CMessageViewWnd::OnNoticeRead(uint64_t generation, NoticeKind kind, NoticePtr notice, int result,
                                   std::string content) {
  // A failed read changes nothing: the notice stays unread and the list stays in front.
  if (generation != m_generation || result != 0 || !notice) return;
  NoticeTab& tab = kind == NoticeKind::System ? m_system : m_company;
  notice->read = true;
  // Looked up again by pointer, because a poll may have moved the row since the click. When the
  // notice has left the list no row is refreshed, but its page is still shown.
  const int index = tab.records->IndexOf(notice.get());
  if (index >= 0 && tab.list != nullptr) tab.list->NotifyRecordsChanged(index, 1);
  ShowNoticeViewMode(tab, true);
  if (tab.view != nullptr) {
    tab.view->SetTitle(notice->title);
    tab.view->SetOwnerLine(notice->issuer, notice->ctime);
    tab.view->SetContent(content);
    tab.view->ShowContent();
  }
  // The user may have changed the tab while the read was running; this hides the page again if its
  // tab is not in front. It has to follow the switch to view mode, which it reads.
  SyncNoticeWebViews();
  UpdateNoticeCount(tab);
}

void CMessageViewWnd::OpenSelectedNotice() {
  NoticeTab* tab = TabOf(m_currentTab);
  if (tab == nullptr || tab->list == nullptr) return;
  const int index = tab->list->GetCurSel();
  if (index >= 0) ShowNotice(index);
}

// Takes the selected notice of the current tab and asks the service to delete it; the row stays
// until OnNoticeDeleted runs.
void CMessageViewWnd::OnDeleteNoticeCommand() {
  NoticeTab* tab = TabOf(m_currentTab);
  if (tab == nullptr || tab->list == nullptr) return;
  NoticePtr notice = tab->records->At(tab->list->GetCurSel());
  if (!notice) return;
  // The command is dropped and not kept for later, so it has to be given again once the job is
  // done.
  if (m_noticeBusy) {
    LogTools::LogPrintf("CMessageViewWnd: 公告任务进行中，不删除");
    return;
  }
  const uint64_t generation = m_generation;
  const NoticeKind kind = tab->kind;
  const DaemonInvoke daemon = m_seams.daemon;
  const WindowAnswer self(m_hWnd);
  RunJob([this, self, generation, kind, daemon, notice] {
    const bool ok = DeleteNotice(kind, notice->id, daemon);
    PostCallToForm(self, [this, generation, kind, notice, ok] { this->OnNoticeDeleted(generation, kind, notice, ok); });
  });
}

void CMessageViewWnd::OnNoticeDeleted(uint64_t generation, NoticeKind kind, NoticePtr notice, bool ok) {
  // A refused delete leaves the row and the count as they were. The notice is then removed by
  // pointer, since the selection may have changed since the command.
  if (generation != m_generation || !ok || !notice) return;
  NoticeTab& tab = kind == NoticeKind::System ? m_system : m_company;
  // The count drops only now, with the row, once the service confirmed it.
  if (tab.records->Remove(notice.get())) NoticesChanged(tab);
}

// Swaps two sets of controls: toolBar1 and op1 go with the list, toolBar2 and op2 with an open
// notice. The web page is not touched, so callers must hide or show it themselves.
void CMessageViewWnd::ShowNoticeViewMode(NoticeTab& tab, bool view) {
  tab.viewMode = view;
  for (CControlUI* c : {tab.toolBar1, tab.op1})
    if (c != nullptr) c->SetVisible(!view);
  for (CControlUI* c : {tab.toolBar2, tab.op2})
    if (c != nullptr) c->SetVisible(view);
}

void CMessageViewWnd::BackToNoticeList() {
  NoticeTab* tab = TabOf(m_currentTab);
  if (tab == nullptr) return;
  ShowNoticeViewMode(*tab, false);
  if (tab->view != nullptr) tab->view->HideWeb();
}

void CMessageViewWnd::SyncNoticeWebViews() {
  // A page is shown only if the window is visible, its tab is in front and a notice is open there.
  // viewMode survives a change of tab, so returning to the tab brings its page back. A tab in
  // front without an open notice is left alone, as BackToNoticeList has already hidden its page.
  const bool shown = m_hWnd != nullptr && ::IsWindowVisible(m_hWnd);
  for (NoticeTab* t : {&m_system, &m_company}) {
    if (t->view == nullptr) continue;
    if (!shown || m_currentTab != t->tabIndex)
      t->view->ShowWeb(false);
    else if (t->viewMode)
      t->view->ShowWeb(true);
  }
}

void CMessageViewWnd::UpdateNoticeCount(NoticeTab& tab) {
  // The number shown is that of all notices held, read or not; the hint is what follows the unread
  // ones.
  if (tab.count != nullptr) tab.count->SetText(std::to_wstring(tab.records->GetRecordCount()));
  UpdateUnreadHints();
}

// To be called after a notice tab's records were added or removed; a change within one row, such
// as its read mark, goes through NotifyRecordsChanged instead.
void CMessageViewWnd::NoticesChanged(NoticeTab& tab) {
  if (tab.list != nullptr) tab.list->NotifyDataChanged();
  UpdateNoticeCount(tab);
}

void CMessageViewWnd::UpdateUnreadHints() {
  if (m_system.hint != nullptr) m_system.hint->SetVisible(m_system.records->Unread() > 0);
  if (m_company.hint != nullptr) m_company.hint->SetVisible(m_company.records->Unread() > 0);
  if (m_msgHint != nullptr) m_msgHint->SetVisible(m_newMessages);
  // Sent with 0 because nothing new is counted here; OnHistoryLoaded and OnNewMessages send the
  // same message with their number of elements.
  PostToWindow(APP_WND_EXPLORER, WM_UM_MSG_UNREAD, 0);
}

// Brings the window back to the personal messages and closes a notice left open on either tab.
// Unlike OnSelectTab it leaves m_newMessages as it is, so the hint stays until the user clicks the
// tab.
void CMessageViewWnd::SelectMessageTab() {
  for (NoticeTab* t : {&m_system, &m_company}) {
    ShowNoticeViewMode(*t, false);
    if (t->view != nullptr) t->view->HideWeb();
  }
  if (m_msgTabButton != nullptr) m_msgTabButton->Selected(true, false);
  m_currentTab = 0;
  if (auto* tabs = static_cast<CTabLayoutUI*>(FindControl(L"MsgTab"))) tabs->SelectItem(0);
}

void CMessageViewWnd::BuildNoticeMenu() {
  m_noticeMenu = std::make_unique<CorvantaMenu>(L"noticemenu.xml");
  // The handlers keep the window handle and not `this`, and they post: opening or deleting starts
  // from the message loop, after the menu's handler has returned.
  HWND self = m_hWnd;
  m_noticeMenu->AddItemHandler(L"menu_notice_open", [self] { ::PostMessage(self, WM_COMMAND, ID_CMD_NOTICE_OPEN, 0); });
  m_noticeMenu->AddItemHandler(L"menu_notice_delete",
                               [self] { ::PostMessage(self, WM_COMMAND, ID_CMD_NOTICE_DELETE, 0); });
}

void CMessageViewWnd::OnNoticeMenu(const TNotifyUI&) {
  // The menu holds notice commands, so a menu request on the personal tab is ignored.
  if (m_noticeMenu == nullptr || m_currentTab == 0) return;
  BringToFront();
  m_noticeMenu->PopupAtPointer(m_hWnd);
}
