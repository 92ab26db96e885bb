/*
 * Runs the window that lists uploads, downloads and finished transfers, each kind on a page of its
 * own. Notices of the transfer service arrive as window messages carrying JSON; they are read into
 * plain records and handed to the page of their kind, which changes its tasks. Clicks and menu
 * choices take the other way: they are mostly posted back to the window as messages and then run
 * on the page of the current tab. Progress marks a page dirty and a short timer redraws it, while
 * a second timer counts down failures that wait for a retry. The service is asked to start once
 * per generation.
 */
#include "TransferView.h"

#include <json/value.h>

#include <memory>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "CairnInfo.h"
#include "JsonArgs.h"
#include "LogTools.h"
#include "RpcEnvelope.h"
#include "RpcService.h"
#include "ServiceManager.h"
#include "StringHelper.h"
#include "TransferListItemUI.h"
#include "kernel/Display.h"
#include "kernel/MessagePayload.h"
#include "session/UserContext.h"

using namespace tfview;

namespace {

std::wstring Text(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

// These four tables and m_pages, m_countLabels and m_dirty share one index, the PageType value: 0
// upload, 1 download, 2 completed. m_tab is used as that index too, so a change of order has to be
// made in all of them and in the enum.
const wchar_t* const kTabNames[3] = {L"tf_upload_tab", L"tf_down_tab", L"tf_complete_tab"};
const wchar_t* const kToolBars[3] = {L"up_tool_bar", L"down_tool_bar", L"cmp_tool_bar"};
const wchar_t* const kPageNames[3] = {L"tf_upload_page", L"tf_download_page", L"tf_complete_page"};
const wchar_t* const kCountNames[3] = {L"tf_upload_count", L"tf_download_count", L"tf_complete_count"};

// The page of a service type: 0 download, 1 upload, 2 completed.
int PageOfServiceType(int serviceType) {
  // The service and the pages number uploads and downloads the opposite way round: service type 0
  // gives page 1, service type 1 gives page 0. Only 2 is the same in both.
  switch (serviceType) {
    case 0:
      return PAGE_DOWNLOAD;
    case 1:
      return PAGE_UPLOAD;
    case 2:
      return PAGE_COMPLETE;
    default:
      // Callers test for a page below 0 before they index m_pages with it.
      return -1;
  }
}

}  // namespace

TransferView::TransferView(TransferPageActions actions)
    : CFormUI(false),
      m_actions(std::move(actions)),
      m_serviceReady([] { return ServiceManager::GetInstance().TransferServiceGeneration(); }) {
  // The generation callback set above is asked each time the service may have to be started: 0
  // stands for not ready, and a changed number for a service that was started again.
  SetHasShadow(false);
}

bool TransferView::CreateHidden(HWND parent, const RECT& rc) {
  // Create takes a width and a height, not a right and bottom edge, hence the differences.
  HWND hwnd = Create(parent, L"", kStyle, WS_EX_TOOLWINDOW, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  return hwnd != nullptr;
}

DuiLib::CControlUI* TransferView::CreateControl(DuiLib::LPCTSTR pstrClass) {
  std::wstring tag = pstrClass;
  // The tag is compared in lower case, so "ListPage" in the layout matches however it is written.
  // Null leaves a tag that is not ours without a control from here.
  for (auto& c : tag) c = static_cast<wchar_t>(std::towlower(c));
  if (tag == L"listpage") return new TransferPageUI();
  return nullptr;
}

void TransferView::InitWindow() {
  // A page of the explorer, drawn on it wherever the desktop puts it.
  display::MarkPageOfOwner(m_hWnd);
  ::ShowWindow(m_hWnd, SW_HIDE);
  // A page or label the layout does not have leaves its entry null, so the other methods test the
  // pointer before use.
  for (int i = 0; i < 3; ++i) {
    if (auto* c = m_pm.FindControl(kPageNames[i]))
      m_pages[i] = static_cast<TransferPageUI*>(c->GetInterface(L"ListPage"));
    if (m_pages[i] != nullptr) {
      m_pages[i]->SetPageType(i);
      // Every page gets its own copy, because the window callback is replaced in it and the copy
      // is then moved away. m_actions itself stays whole for StartTransferService.
      TransferPageActions a = m_actions;
      HWND self = m_hWnd;
      a.window = [self] { return self; };
      m_pages[i]->SetActions(std::move(a));
    }
    m_countLabels[i] = m_pm.FindControl(kCountNames[i]);
  }
  m_menu = std::make_shared<CorvantaMenu>(L"transferview_menu.xml");
  const std::pair<const wchar_t*, UINT> kItems[] = {
      {L"menu_pause", ID_CMD_TF_PAUSE},       {L"menu_start", ID_CMD_TF_START},
      {L"menu_Firstly", ID_CMD_TF_FIRST},     {L"menu_delete", ID_CMD_TF_DELETE},
      {L"menu_open_dir", ID_CMD_TF_OPEN_DIR}, {L"menu_open_list_folder", ID_CMD_TF_OPEN_IN_LIST}};
  for (const auto& [item, command] : kItems) {
    const UINT cmd = command;
    // The handler holds only the command number and looks the window up when the item is chosen.
    // It keeps no pointer to this view, and after OnDestroy has unregistered the window the choice
    // does nothing.
    m_menu->AddItemHandler(item, [cmd] {
      if (HWND self = GetWindowRegistry().Lookup(APP_WND_TRANSFERS)) ::PostMessage(self, WM_COMMAND, cmd, 0);
    });
  }
  GetWindowRegistry().Register(APP_WND_TRANSFERS, m_hWnd);
  // Has to come after the loop above: selecting a tab writes the count text through m_countLabels.
  // The ready message is posted last, so the service is started from the message loop, once this
  // method is done.
  SelectTab(0);
  ::PostMessage(m_hWnd, WM_UM_TRANSFER_SERVICE_READY, 0, 0);
}

LRESULT TransferView::OnDestroy(bool& bHandled) {
  ::KillTimer(m_hWnd, kRedrawTimer);
  ::KillTimer(m_hWnd, kRetryTimer);
  // From here on a lookup of the transfer window no longer yields this handle, so menu handlers
  // post nothing to it.
  GetWindowRegistry().Unregister(APP_WND_TRANSFERS, m_hWnd);
  return CFormUI::OnDestroy(bHandled);
}

TransferPageUI* TransferView::Page(int pageType) const {
  // Null for an index out of range as well as for a page the layout lacks; callers need one test
  // for both.
  return pageType >= 0 && pageType < 3 ? m_pages[pageType] : nullptr;
}

bool TransferView::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  switch (uMsg) {
    case WM_UM_TF_EVENT: {
      // The value is this window's whatever the notice.
      std::unique_ptr<Json::Value> v = TakePayload<Json::Value>(lParam);
      if (v) OnTransferEvent(wParam, *v);
      lRes = 0;
      return true;
    }
    case WM_UM_TF_COMPLETED_REMOVED:
      UpdateCountText();
      lRes = 0;
      return true;
    case WM_UM_TF_ALL_COMMAND:
      // wParam names the command: 0 pauses, 1 starts and 2 cancels all tasks of the current tab.
      OnAllCommand(static_cast<int>(wParam));
      lRes = 0;
      return true;
    case WM_UM_TRANSFER_SERVICE_READY:
      StartTransferService();
      lRes = 0;
      return true;
    case WM_UM_TRANSFER_ACCOUNT_SWITCH:
      OnReset();
      lRes = 0;
      return true;
    case WM_UM_TRANSFER_SERVICE_GIVEN_UP:
      OnServiceGivenUp();
      lRes = 0;
      return true;
    case WM_UM_TF_SELECT_TAB:
      SelectTab(static_cast<int>(wParam));
      lRes = 0;
      return true;
    case WM_COMMAND:
      OnMenuCommand(LOWORD(wParam));
      lRes = 0;
      return true;
    case WM_TIMER:
      // Timers with another id go on to the base class, which may have its own.
      if (wParam == kRedrawTimer) {
        FlushRedraw();
        lRes = 0;
        return true;
      }
      if (wParam == kRetryTimer) {
        TickRetries();
        lRes = 0;
        return true;
      }
      break;
    default:
      break;
  }
  return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}

void TransferView::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == kTabNames[0] || name == kTabNames[1] || name == kTabNames[2]) {
      OnTabClick(name);
      return;
    }
    // The upload and download bars post the same command. Which page it acts on is decided by
    // m_tab when the message is handled, not by the button's name.
    if (name == L"up_all_pause_btn" || name == L"down_all_pause_btn") {
      ::PostMessage(m_hWnd, WM_UM_TF_ALL_COMMAND, 0, 0);
      return;
    }
    if (name == L"up_all_run_btn" || name == L"down_all_run_btn") {
      ::PostMessage(m_hWnd, WM_UM_TF_ALL_COMMAND, 1, 0);
      return;
    }
    if (name == L"up_all_cancel_btn" || name == L"down_all_cancel_btn" || name == L"cmp_all_cancel_btn") {
      ::PostMessage(m_hWnd, WM_UM_TF_ALL_COMMAND, 2, 0);
      return;
    }
    if (name == L"btn_pause_resume" || name == L"transfer_del" || name == L"open_folder") {
      // The button sits somewhere inside its line, so the parents are climbed until one answers as
      // a TransferListItem. The page is given the id the line shows at this moment, since a line
      // control is filled anew for other records as the list scrolls.
      for (DuiLib::CControlUI* c = msg.pSender->GetParent(); c != nullptr; c = c->GetParent()) {
        if (auto* line = static_cast<TransferListItemUI*>(c->GetInterface(L"TransferListItem"))) {
          if (line->Page() != nullptr) line->Page()->OnLineButton(line->ShownId(), name, ::GetTickCount());
          UpdateCountText();
          ScheduleRedraw();
          return;
        }
      }
    }
    return;
  }
  if (msg.sType == DUI_MSGTYPE_MENU) {
    // At the pointer: a right click names its screen point; otherwise the
    // last point the window saw.
    POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    if (msg.lParam == 0 || msg.lParam == static_cast<LPARAM>(-1)) {
      pt = msg.ptMouse;
      ::ClientToScreen(m_hWnd, &pt);
    }
    ShowContextMenu(pt);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_ITEMDBCLICK) {
    if (auto* line = static_cast<TransferListItemUI*>(msg.pSender->GetInterface(L"TransferListItem")))
      if (line->Page() != nullptr) line->Page()->OnLineDoubleClick(line->ShownId());
  }
}

void TransferView::OnTabClick(const DuiLib::CDuiString& name) {
  // m_tab is set first because the tool bars, the count text and the tab layout below all follow
  // it. A name that is no tab leaves it as it was.
  for (int i = 0; i < 3; ++i)
    if (name == kTabNames[i]) m_tab = i;
  for (int i = 0; i < 3; ++i)
    if (auto* bar = m_pm.FindControl(kToolBars[i])) bar->SetVisible(i == m_tab);
  UpdateCountText();
  if (auto* tabs = m_pm.FindControl(L"transfer_tab"))
    if (auto* layout = static_cast<DuiLib::CTabLayoutUI*>(tabs->GetInterface(L"TabLayout"))) layout->SelectItem(m_tab);
}

void TransferView::SelectTab(int tab) {
  // The number can come straight from a message's wParam, so it is checked before it indexes the
  // tables.
  if (tab < 0 || tab > 2) return;
  if (auto* c = m_pm.FindControl(kTabNames[tab]))
    if (auto* option = static_cast<DuiLib::COptionUI*>(c->GetInterface(L"Option"))) option->Selected(true, false);
  OnTabClick(kTabNames[tab]);
}

void TransferView::ShowAndSelectTab(bool show) {
  ::ShowWindow(m_hWnd, show ? SW_SHOWNOACTIVATE : SW_HIDE);
  if (!show) return;
  const int u = m_pages[0] ? m_pages[0]->TaskCount() : 0;
  const int d = m_pages[1] ? m_pages[1]->TaskCount() : 0;
  const int c = m_pages[2] ? m_pages[2]->TaskCount() : 0;
  // Moves to another tab only when the choice is clear. With 3 uploads and no downloads it is tab
  // 0; with neither but 5 finished it is tab 2. With both uploads and downloads, or with nothing
  // at all, the tab stays as it is.
  if (u > 0 && d == 0)
    SelectTab(0);
  else if (u == 0 && d > 0)
    SelectTab(1);
  else if (u == 0 && d == 0 && c > 0)
    SelectTab(2);
}

void TransferView::OnTransferEvent(WPARAM kind, const Json::Value& v) {
  if (!v.isObject()) return;
  // Kinds: 0 new rows, 1 progress of one task, 2 the status of one task, 3 an array of statuses, 4
  // the count of uploads or downloads, 5 the answer to a start of all.
  switch (kind) {
    case 0: {
      const int serviceType = json_args::lenient::Int(v, "type", -1);
      const int page = PageOfServiceType(serviceType);
      // The service sends a finished task's row alone, not in an array.
      const Json::Value& data = v["data"];
      if (page >= 0 && data.isArray()) {
        AddRows(page, data, serviceType);
      } else if (page >= 0 && data.isObject()) {
        Json::Value one(Json::arrayValue);
        one.append(data);
        AddRows(page, one, serviceType);
      }
      UpdateCountText();
      PostTaskCount();
      break;
    }
    case 1: {
      ProgressRecord p;
      if (!ReadProgress(v, p)) return;
      // The finished page has no progress, so a type other than 0 or 1 is dropped here.
      const int page = p.type == 0 ? PAGE_DOWNLOAD : p.type == 1 ? PAGE_UPLOAD : -1;
      if (page < 0 || m_pages[page] == nullptr) return;
      if (m_pages[page]->UpdateProgress(p)) {
        // Only marked, not drawn: many notices within one timer interval end in a single redraw of
        // the page.
        m_dirty[page] = true;
        ScheduleRedraw();
      }
      break;
    }
    case 2:
    case 3: {
      const int type = json_args::lenient::Int(v, "type", -1);
      std::vector<StatusRecord> records;
      if (kind == 2) {
        StatusRecord s;
        if (ReadStatus(v, type, s)) records.push_back(s);
      } else if (v["data"].isArray()) {
        for (const Json::Value& one : v["data"]) {
          StatusRecord s;
          // A status that cannot be read is left out by itself; the others of the array still
          // count.
          if (ReadStatus(one, type, s)) records.push_back(s);
        }
      }
      const int page = type == 0 ? PAGE_DOWNLOAD : type == 1 ? PAGE_UPLOAD : -1;
      if (page >= 0 && m_pages[page] != nullptr) {
        bool loginExpired = false;
        const bool emptied = m_pages[page]->CompleteItems(records, kind == 3, loginExpired);
        // Posted, not called, so the tab changes to the finished page only after this notice has
        // been dealt with.
        if (emptied) ::PostMessage(m_hWnd, WM_UM_TF_SELECT_TAB, 2, 0);
        if (loginExpired)
          if (HWND main = GetWindowRegistry().Lookup(APP_WND_MAIN_DLG))
            ::PostMessage(main, WM_COMMAND, ID_CMD_SWITCH_ACCOUNT, 0);
        // One retry waiting for its time is enough to start the timer. m_retryTimer keeps it from
        // being set again while it runs; TickRetries clears the flag when no line waits any more.
        for (const StatusRecord& s : records)
          if (s.status == TASK_FAILED && s.retryIn > 0 && !m_retryTimer) {
            m_retryTimer = true;
            ::SetTimer(m_hWnd, kRetryTimer, kRetryMillis, nullptr);
          }
      }
      UpdateCountText();
      PostTaskCount();
      break;
    }
    case 4: {
      const Json::Value& count = v["count"];
      // Without an integer the last known count stands.
      if (!count.isInt()) return;
      if (json_args::lenient::Int(v, "type", 0) == 1)
        m_uploadCount = count.asInt();
      else
        m_downloadCount = count.asInt();
      UpdateCountText();
      PostTaskCount();
      break;
    }
    case 5:
      if (json_args::lenient::Int(v, "code", -1) == 0) {
        // "page_type" is compared with the PageType numbers, 0 upload and 1 download, and so does
        // not pass through PageOfServiceType as "type" does in kind 0.
        const int page = json_args::lenient::Int(v, "page_type", -1);
        if ((page == PAGE_UPLOAD || page == PAGE_DOWNLOAD) && m_pages[page] != nullptr) m_pages[page]->ResetToWaiting();
      }
      break;
    default:
      break;
  }
}

void TransferView::AddRows(int pageType, const Json::Value& data, int serviceType) {
  // pageType is not checked here; the caller passes 0 to 2 only.
  TransferPageUI* page = m_pages[pageType];
  if (page == nullptr) return;
  std::vector<TransferTask> tasks;
  tasks.reserve(data.size());
  for (const Json::Value& row : data) {
    TransferTask t;
    if (!ReadTask(serviceType, row, t)) {
      LogTools::LogPrintf("TransferView: a row of insert_tf_items (type %d) cannot be read; it is skipped",
                          serviceType);
      continue;
    }
    tasks.push_back(std::move(t));
  }
  // Has to come before AddTasks, which takes the vector by move. Only finished uploads are
  // announced, as they are what adds to the file lists.
  if (pageType == PAGE_COMPLETE)
    for (const TransferTask& t : tasks)
      if (t.ctaskType == 0) AnnounceUpload(t);
  page->AddTasks(std::move(tasks));
}

void TransferView::AnnounceUpload(const TransferTask& t) {
  if (t.spaceType != 0 && t.spaceType != 1) return;
  HWND files = GetWindowRegistry().Lookup(t.spaceType == 1 ? APP_WND_COMPANY_FILES : APP_WND_PERSONAL_FILES);
  if (files == nullptr) return;
  // The record itself crosses to the file window: both windows live in this
  // process, so no JSON form is needed between them.
  auto item = std::make_unique<CairnInfo>();
  item->is_folder = t.fileType == 1 ? 1 : 0;
  item->parent_xid = t.pxid;
  item->xid = t.xid;
  item->name = Utf8ToWide(t.name);
  item->is_share = t.spaceType;
  item->file_version = t.version;
  item->sha1 = t.sha1;
  item->xsize = t.fileSize;
  item->mtime = t.mtime;
  item->ctime = t.ctime;
  // Ownership goes with the message, so item must not be used after this.
  PostPayload(files, WM_UM_TF_UPLOAD_FINISHED, 0, std::move(item));
}

void TransferView::OnAllCommand(int what) {
  // The tab is read when the command is handled, so it acts on the page that is current then.
  TransferPageUI* page = Page(m_tab);
  if (page == nullptr) return;
  switch (what) {
    case 0:
      page->PauseAllTasks();
      break;
    case 1:
      page->StartAllTasks();
      break;
    case 2:
      page->cancel_all();
      UpdateCountText();
      PostTaskCount();
      break;
    default:
      break;
  }
}

void TransferView::OnMenuCommand(UINT id) {
  TransferPageUI* page = Page(m_tab);
  if (page == nullptr) return;
  switch (id) {
    case ID_CMD_TF_PAUSE:
      page->PauseSelected();
      break;
    case ID_CMD_TF_START:
      page->StartSelected();
      break;
    case ID_CMD_TF_DELETE:
      page->DeleteSelected();
      UpdateCountText();
      break;
    case ID_CMD_TF_OPEN_DIR:
      page->OpenSelectedFolder(false);
      break;
    case ID_CMD_TF_OPEN_IN_LIST:
      page->OpenSelectedFolder(true);
      break;
    default:
      break;  // ID_CMD_TF_FIRST: nothing yet
  }
}

std::map<std::wstring, bool> TransferView::MenuState() {
  std::map<std::wstring, bool> state;
  TransferPageUI* page = Page(m_tab);
  const int selected = page != nullptr ? page->GetSelectItemCount() : 0;
  const bool transfers = m_tab != PAGE_COMPLETE && page != nullptr;
  // On the finished page the first three entries are off whatever is selected. Deleting takes one
  // or more lines, opening a folder exactly one: with two paused uploads selected, start and
  // delete are on and both open entries are off.
  state[L"menu_pause"] = transfers && page->HasRunningSelected();
  state[L"menu_start"] = transfers && page->HasPausedSelected();
  state[L"menu_Firstly"] = transfers && page->AllSelectedWaiting();
  state[L"menu_delete"] = selected >= 1;
  state[L"menu_open_dir"] = selected == 1;
  state[L"menu_open_list_folder"] = selected == 1;
  return state;
}

void TransferView::ShowContextMenu(POINT pt) {
  // Without a logged-in account (after a logout) there is nothing to act on.
  if (!m_menu || CUserContext::GetInstance().getUserInfo().super_type == -1) return;
  // The map says what is enabled while DisableItem wants the opposite, hence the negation.
  for (const auto& [item, enabled] : MenuState()) m_menu->DisableItem(item, !enabled);
  // The menu lives while its owner is the foreground window; the transfer
  // window is shown without being activated.
  ::SetForegroundWindow(m_hWnd);
  m_menu->Popup(m_hWnd, pt.x, pt.y);
}

void TransferView::OnReset() {
  m_uploadCount = 0;
  m_downloadCount = 0;
  // All three pages are emptied, the finished one too, unlike after a restart of the service,
  // where that page stays.
  for (TransferPageUI* page : m_pages)
    if (page != nullptr) page->RemoveAllTasks();
  UpdateCountText();
}

void TransferView::StartTransferService() {
  const unsigned generation = m_serviceReady ? m_serviceReady() : 1u;
  // Nothing is recorded on this return, so a later ready message tries again.
  if (generation == 0 || !m_actions.send) return;
  // The window's own word at its creation and the program's can both come
  // after the service is ready: the second is no restart.
  if (generation == m_startedGeneration) return;
  // Example: generation 1 finds 0 here, clears nothing and is recorded. A second message for 1 has
  // already returned above. Generation 2 finds 1, so the old upload and download lines go before
  // the service lists its tasks anew.
  if (m_startedGeneration != 0) {
    // A service started again lists every task it resumes. A line of the old
    // one can be a task that ended after its end was recorded but before it
    // was reported; kept, it would wait forever. The finished page stays.
    m_uploadCount = 0;
    m_downloadCount = 0;
    for (int p : {PAGE_UPLOAD, PAGE_DOWNLOAD})
      if (m_pages[p] != nullptr) m_pages[p]->RemoveAllTasks();
    UpdateCountText();
    PostTaskCount();
  }
  // Recorded before the check below, so that a start made by the program also counts and a
  // repeated message does nothing.
  m_startedGeneration = generation;
  // Started already by the program while this window did not exist yet.
  if (ServiceManager::GetInstance().TransferStartedWithoutWindow() == generation) return;
  Json::Value v(Json::objectValue);
  v["func"] = "startCairnTransferService";
  v["data"] = Json::Value();
  m_actions.send(rpc_envelope::WriteLine(v), nullptr);
}

void TransferView::UpdateCountText() {
  DuiLib::CControlUI* label = m_countLabels[m_tab];
  if (label == nullptr) return;
  static const wchar_t* const kFormats[3] = {L"STR_UPLOAD_COUNT_FORMAT", L"STR_DOWNLOAD_COUNT_FORMAT",
                                             L"STR_FINISH_COUNT_FORMAT"};
  // Uploads and downloads show the numbers the service sent with kind 4, not the lines on the
  // page; the finished page counts its own.
  const long long n = m_tab == 0   ? m_uploadCount
                      : m_tab == 1 ? m_downloadCount
                                   : (m_pages[2] != nullptr ? m_pages[2]->CompletedCount() : 0);
  label->SetText(FormatCount(Text(kFormats[m_tab]), n));
}

void TransferView::PostTaskCount() {
  // Finished tasks are left out: 3 uploads and 2 downloads post 5.
  if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
    ::PostMessage(explorer, WM_UM_TF_COUNT, static_cast<WPARAM>(m_uploadCount + m_downloadCount), 0);
}

void TransferView::TickRetries() {
  const uint64_t now = NowMs();
  bool waiting = false;
  // Both pages are ticked each time, even when the first still waits, so that the seconds go on
  // counting on both.
  for (int p : {PAGE_UPLOAD, PAGE_DOWNLOAD})
    if (m_pages[p] != nullptr && m_pages[p]->TickRetries(now)) waiting = true;
  if (!waiting) {
    ::KillTimer(m_hWnd, kRetryTimer);
    // Cleared together with the timer; were it left set, the next failure with a retry would not
    // start the timer again.
    m_retryTimer = false;
  }
}

void TransferView::OnServiceGivenUp() {
  // The supervisor gave the transfer service up: no line runs or waits any
  // more until the next login starts it again and it lists its tasks anew.
  LogTools::LogPrintf("TransferView: 传输服务已放弃，%d 个上传、%d 个下载任务停止",
                      m_pages[PAGE_UPLOAD] ? m_pages[PAGE_UPLOAD]->TaskCount() : 0,
                      m_pages[PAGE_DOWNLOAD] ? m_pages[PAGE_DOWNLOAD]->TaskCount() : 0);
  for (int p : {PAGE_UPLOAD, PAGE_DOWNLOAD})
    if (m_pages[p] != nullptr) m_pages[p]->ShowServiceGivenUp();
  ::KillTimer(m_hWnd, kRetryTimer);
  m_retryTimer = false;
}

void TransferView::ScheduleRedraw() {
  // A call while a redraw is due must not set the timer again: that would restart its interval,
  // and a steady flow of notices could put the redraw off without end.
  if (m_redrawPending) return;
  m_redrawPending = true;
  ::SetTimer(m_hWnd, kRedrawTimer, kRedrawMillis, nullptr);
}

void TransferView::FlushRedraw() {
  ::KillTimer(m_hWnd, kRedrawTimer);
  // The timer is used for one shot. With the flag cleared, the next change can schedule another
  // redraw.
  m_redrawPending = false;
  for (int i = 0; i < 3; ++i) {
    if (m_dirty[i] && m_pages[i] != nullptr) m_pages[i]->RecordsRedraw();
    // Cleared for a missing page as well, so no mark is carried over to the next round.
    m_dirty[i] = false;
  }
}
