/*
 * Keeps the task records of one transfer page, supplies them to the list's virtual rows and turns
 * clicks into service requests. A record is held both by m_tasks, which gives the line order, and
 * by m_byId, which finds it by id; the two must change together, followed by RecordsMoved so that
 * the list and the lazy line index catch up. A change inside a record needs only RecordsRedraw.
 * Pause and start alter the record at once and then send the request, while a cancelled transfer
 * stays listed until CompleteItems hears of it.
 */
#include "TransferPageUI.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "RpcService.h"
#include "SkinRow.h"
#include "StringHelper.h"
#include "TransferListItemUI.h"
#include "VornHoldProgressUI.h"
#include "kernel/MessagePayload.h"
#include "win32/OpenGuard.h"
#include "win32/Process.h"

using namespace tfview;
namespace fs = std::filesystem;

namespace {

std::wstring Text(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

// The window is looked up at the moment of posting. When there is none, nothing is posted and the
// value is freed on return.
void PostJson(int windowId, UINT msg, std::unique_ptr<Json::Value> value) {
  if (HWND hwnd = GetWindowRegistry().Lookup(windowId)) PostPayload(hwnd, msg, 0, std::move(value));
}

// Shows the item in the file list of its space: the explorer switches to
// the space, the space's file window to the item.
void LocateInFileList(uint64_t xid, bool company) {
  // The switch of space is posted first, so it is also handled first when both windows belong to
  // the same thread.
  if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
    PostMessage(explorer, WM_UM_SELECT_SPACE, company ? 1 : 0, 0);
  auto v = std::make_unique<Json::Value>(Json::objectValue);
  (*v)["XID"] = Json::UInt64(xid);
  PostJson(company ? APP_WND_COMPANY_FILES : APP_WND_PERSONAL_FILES, WM_UM_LOCATE_ITEM, std::move(v));
}

}  // namespace

TransferPageActions DefaultPageActions() {
  TransferPageActions a;
  a.send = TransferServiceSender();
  a.open = [](const std::string& path) {
    std::string error;
    if (win32::ShellOpen(path, &error)) return true;
    LogTools::LogPrintf("TransferPageUI: the desktop cannot open %s: %s", path.c_str(), error.c_str());
    return false;
  };
  a.warn = [](const std::wstring& text) { ShowMessageBox(text, nullptr, Text(L"STR_APPNAME"), 48); };
  // The handle is looked up on each call and not stored, since these actions are made in the
  // page's constructor and the window may be registered later.
  a.window = [] { return GetWindowRegistry().Lookup(APP_WND_TRANSFERS); };
  return a;
}

TransferPageUI::TransferPageUI() : m_actions(DefaultPageActions()) {
  SetMultiSelect(true);
  // The page is its own data source: the list calls back GetRecordCount, CreateRow and BindRow on
  // this same object.
  SetDataSource(this);
}

// The source is taken away while the records still exist. The base list is destroyed after this
// class's members and must not ask for records then.
TransferPageUI::~TransferPageUI() { SetDataSource(nullptr); }

void* TransferPageUI::GetInterface(const DuiLib::CDuiString& name) {
  if (name == L"ListPage") return this;
  return CListUI::GetInterface(name);
}

void TransferPageUI::DoInit() { CListUI::DoInit(); }

TransferTask* TransferPageUI::Find(uint64_t id) {
  auto it = m_byId.find(id);
  return it == m_byId.end() ? nullptr : it->second.get();
}

// Maps each id to its line: records 7, 9, 4 from the top give 7 to 0, 9 to 1 and 4 to 2. It is
// const and works on mutable members so that FindRecord can call it.
void TransferPageUI::RebuildIndex() const {
  m_index.clear();
  m_index.reserve(m_tasks.size());
  for (size_t i = 0; i < m_tasks.size(); ++i) m_index[m_tasks[i]->id] = static_cast<int>(i);
  m_indexDirty = false;
}

int TransferPageUI::FindRecord(uint64_t id) const {
  // The index is rebuilt on the first lookup after a change, so several changes in a row cost one
  // pass over the records.
  if (m_indexDirty) RebuildIndex();
  auto it = m_index.find(id);
  return it == m_index.end() ? -1 : it->second;
}

void TransferPageUI::RecordsMoved() {
  // The flag is set before the list is told, because the list may call FindRecord from within the
  // notification.
  m_indexDirty = true;
  NotifyDataChanged();
}

void TransferPageUI::RecordsRedraw() {
  // Order and ids are unchanged here, so the index stays valid. An empty page has no range to
  // report.
  if (!m_tasks.empty()) NotifyRecordsChanged(0, TaskCount());
}

void TransferPageUI::AddTasks(std::vector<TransferTask> tasks) {
  if (tasks.empty()) return;
  // A task listed again replaces its line.
  std::unordered_set<uint64_t> again;
  // The ids already listed are gathered first, so that the old lines go in one pass over m_tasks
  // and not in one pass per task.
  for (const auto& t : tasks)
    if (m_byId.count(t.id)) again.insert(t.id);
  if (!again.empty()) {
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(), [&](const auto& p) { return again.count(p->id) > 0; }),
                  m_tasks.end());
    for (uint64_t id : again) m_byId.erase(id);
  }
  if (m_type == PAGE_COMPLETE) {
    // Newest on top: the batch is inserted in reverse so its last record
    // ends at index 0; the page keeps at most the limit.
    std::vector<std::shared_ptr<TransferTask>> fresh;
    fresh.reserve(tasks.size());
    for (auto& t : tasks) {
      ShowComplete(t);
      // The count rises for every task in the batch, including those that the limit cuts off
      // below.
      ++m_completedCount;
      fresh.push_back(std::make_shared<TransferTask>(std::move(t)));
    }
    std::reverse(fresh.begin(), fresh.end());
    // This cut must come before the subtraction in the next step, which is unsigned and would wrap
    // if the batch were larger than the limit. After the reversal the newest come first, so a
    // batch of 250 loses its 50 oldest.
    if (fresh.size() > static_cast<size_t>(kCompletedLimit)) fresh.resize(kCompletedLimit);
    // With 198 lines and a batch of 5, keep is min(198, 195) = 195: the three bottom lines go and
    // the page ends at 200.
    const size_t keep = std::min(m_tasks.size(), static_cast<size_t>(kCompletedLimit) - fresh.size());
    // The ids leave the map while m_tasks can still name them; an entry left behind would keep its
    // record alive and findable without a line.
    for (size_t i = keep; i < m_tasks.size(); ++i) m_byId.erase(m_tasks[i]->id);
    m_tasks.resize(keep);
    for (auto& p : fresh) m_byId[p->id] = p;
    m_tasks.insert(m_tasks.begin(), fresh.begin(), fresh.end());
  } else {
    m_tasks.reserve(m_tasks.size() + tasks.size());
    for (auto& t : tasks) {
      BindAsTransfer(t);
      auto p = std::make_shared<TransferTask>(std::move(t));
      // The map takes its copy of the pointer before p is moved into m_tasks, since the move
      // leaves p empty.
      m_byId[p->id] = p;
      m_tasks.push_back(std::move(p));
    }
  }
  RecordsMoved();
}

bool TransferPageUI::UpdateProgress(const ProgressRecord& p) {
  TransferTask* t = Find(p.taskid);
  if (t == nullptr) return false;
  // The list is not told, so a caller can apply many notices and then call RecordsRedraw once.
  ApplyProgress(*t, p);
  return true;
}

// Ids that are not listed do no harm. Once both containers have let go of a record it may be
// freed, so pointers from Find or SelectedTasks to a removed task must not be used afterwards.
void TransferPageUI::RemoveIds(const std::vector<uint64_t>& ids) {
  if (ids.empty()) return;
  std::unordered_set<uint64_t> gone(ids.begin(), ids.end());
  m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(), [&](const auto& p) { return gone.count(p->id) > 0; }),
                m_tasks.end());
  for (uint64_t id : ids) m_byId.erase(id);
  RecordsMoved();
}

bool TransferPageUI::CompleteItems(const std::vector<StatusRecord>& records, bool batch, bool& loginExpired) {
  loginExpired = false;
  std::vector<uint64_t> leaving;
  bool changed = false;
  for (const StatusRecord& s : records) {
    TransferTask* t = Find(s.taskid);
    if (t == nullptr) {
      if (batch)
        LogTools::LogPrintf("find_node_by_taskid无法找到对应task xid的任务txid：%llu,task_type:%d",
                            static_cast<unsigned long long>(s.taskid), s.type);
      continue;
    }
    if (s.status == TASK_DONE || s.status == TASK_CANCELLED) {
      // Tasks to remove are only noted here and removed together after the loop, which keeps t
      // valid and costs one pass over the page.
      leaving.push_back(s.taskid);
    } else if (s.status == TASK_PAUSED || s.status == TASK_FAILED) {
      // One expired login in the batch is enough; later records do not clear the flag.
      if (ApplyStatus(*t, s)) loginExpired = true;
      changed = true;
    }
  }
  // Taken before the removal, so that the result is true only when this call emptied the page. A
  // page that was already empty gives false.
  const bool hadRows = !m_tasks.empty();
  RemoveIds(leaving);
  // RemoveIds has already told the list of the change when lines left, so a separate redraw is
  // needed only when none did.
  if (changed && leaving.empty()) RecordsRedraw();
  return hadRows && !leaving.empty() && m_tasks.empty();
}

bool TransferPageUI::TickRetries(uint64_t nowMs) {
  bool waiting = false;
  for (auto& t : m_tasks) {
    // A retry time of 0 means that the line is not waiting. The test comes before ShowRetry, so a
    // line that had a time at the start of this tick still counts as waiting in the result.
    if (t->retryAtMs == 0) continue;
    ShowRetry(*t, nowMs);
    waiting = true;
  }
  if (waiting) RecordsRedraw();
  return waiting;
}

void TransferPageUI::ShowServiceGivenUp() {
  // The namespace is written out because the member of the same name hides the free function;
  // ResetToWaiting needs it for the same reason.
  for (auto& t : m_tasks) tfview::ShowServiceGivenUp(*t);
  RecordsRedraw();
}

void TransferPageUI::RemoveAllTasks() {
  m_tasks.clear();
  m_byId.clear();
  m_completedCount = 0;
  RecordsMoved();
}

std::vector<TransferTask*> TransferPageUI::SelectedTasks() {
  std::vector<TransferTask*> out;
  // The list's indices are checked against the records before use. The pointers returned are
  // borrowed and last only until their records are removed.
  for (int index : GetSelectedItems())
    if (index >= 0 && index < TaskCount()) out.push_back(m_tasks[index].get());
  return out;
}

void TransferPageUI::Send(Command c, uint64_t id) {
  if (m_actions.send) m_actions.send(TaskRequest(c, m_type, {id}), nullptr);
}

// The record shows the pause at once, without waiting for the service. The redraw is left to the
// caller, so that pausing fifty selected lines redraws once; StartOne works the same way.
void TransferPageUI::PauseOne(TransferTask& t) {
  ShowPausedByUser(t);
  Send(Command::kPause, t.id);
}

void TransferPageUI::StartOne(TransferTask& t) {
  ShowStartedByUser(t);
  Send(Command::kStart, t.id);
}

void TransferPageUI::RemoveOne(TransferTask& t) {
  if (m_type == PAGE_COMPLETE) {
    // The id is copied because t refers into the record, which RemoveIds may free.
    const uint64_t id = t.id;
    RemoveIds({id});
    // TaskCount is already one lower here. With a count of 250 over 200 lines, removing one gives
    // min(249, 199) = 199, so the count drops to the lines that are left.
    m_completedCount = std::min(m_completedCount - 1, TaskCount());
    if (m_completedCount < 0) m_completedCount = 0;
    if (HWND w = m_actions.window ? m_actions.window() : nullptr) PostMessage(w, WM_UM_TF_COMPLETED_REMOVED, 0, 0);
    return;
  }
  // The line goes when the service reports the task cancelled.
  Send(Command::kCancel, t.id);
}

void TransferPageUI::PauseSelected() {
  if (m_type == PAGE_COMPLETE) return;
  for (TransferTask* t : SelectedTasks()) PauseOne(*t);
  RecordsRedraw();
}

void TransferPageUI::StartSelected() {
  if (m_type == PAGE_COMPLETE) return;
  for (TransferTask* t : SelectedTasks()) StartOne(*t);
  RecordsRedraw();
}

void TransferPageUI::DeleteSelected() {
  // Removing lines changes the selection: the tasks are named first.
  std::vector<uint64_t> ids;
  for (TransferTask* t : SelectedTasks()) ids.push_back(t->id);
  // Each id is looked up again, because on the completed page every removal may free a record and
  // a pointer kept from before would dangle.
  for (uint64_t id : ids)
    if (TransferTask* t = Find(id)) RemoveOne(*t);
}

bool TransferPageUI::HasRunningSelected() {
  for (TransferTask* t : SelectedTasks())
    if (t->buttonState == BUTTON_RUNNING) return true;
  return false;
}

bool TransferPageUI::HasPausedSelected() {
  for (TransferTask* t : SelectedTasks())
    if (t->buttonState == BUTTON_PAUSED) return true;
  return false;
}

bool TransferPageUI::AllSelectedWaiting() {
  auto selected = SelectedTasks();
  // Without this test an empty selection would pass the loop and count as all waiting.
  if (selected.empty()) return false;
  for (TransferTask* t : selected)
    if (t->status != TASK_WAITING) return false;
  return true;
}

void TransferPageUI::OpenSelectedFolder(bool inFileList) {
  auto selected = SelectedTasks();
  if (selected.size() != 1) return;
  const TransferTask& t = *selected[0];
  if (inFileList) {
    // An upload is located by its pxid, other tasks by their xid; a spaceType of 1 selects the
    // company space.
    LocateInFileList(m_type == PAGE_UPLOAD ? t.pxid : t.xid, t.spaceType == 1);
    return;
  }
  if (m_type == PAGE_DOWNLOAD) {
    // The download may not have made its file yet: the nearest folder that
    // exists is opened.
    fs::path p = fs::u8path(t.path);
    // For D:\a\b\c.txt with only D:\a present, the loop climbs twice and stops at D:\a. A root is
    // its own parent, so the last comparison ends the loop when even the drive is missing. With
    // ec, a check that fails counts as not existing and does not throw.
    std::error_code ec;
    while (!fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    if (m_actions.open) m_actions.open(p.string());
    return;
  }
  // Upload and completed pages: the path is handed over to be shown in its
  // folder as it is, with no check of our own; the file manager tells what
  // it finds (a folder task shows the folder itself).
  if (t.path.empty() || !m_actions.open) return;
  const fs::path p = fs::u8path(t.path);
  std::error_code ec;
  // The whole "or" is the condition: a folder, or a bare name without a parent, is opened as it
  // is, and anything else opens its parent folder.
  m_actions.open(fs::is_directory(p, ec) || !p.has_parent_path() ? p.string() : p.parent_path().string());
}

bool TransferPageUI::OpenLocalPath(const std::string& path, bool select) {
  std::error_code ec;
  const fs::path p = fs::u8path(path);
  if (path.empty() || !fs::exists(p, ec)) {
    if (m_actions.warn) m_actions.warn(Text(L"STR_MSG_OPENFILE_NOT_EXIST"));
    return false;
  }
  if (!m_actions.open) return false;
  std::string reason;
  if (select || fs::is_directory(p, ec)) {
    // Shown in its folder (a folder task: the folder itself).
    if (select && !fs::is_directory(p, ec)) return m_actions.open(p.parent_path().string());
    return m_actions.open(p.string());
  }
  // Only a file that is to be opened itself gets this far, since folders and calls with select
  // have returned above. On a refusal the result tells whether the folder could be opened.
  if (!win32::MayOpenDownloaded(path, reason)) {
    LogTools::LogPrintf("TransferPageUI::OpenLocalPath: %s is not opened (%s); its folder is shown", path.c_str(),
                        reason.c_str());
    return m_actions.open(p.parent_path().string());
  }
  return m_actions.open(p.string());
}

void TransferPageUI::PauseAllTasks() {
  if (m_type == PAGE_COMPLETE || !m_actions.send) return;
  // Nothing waits for the answer: the sender logs a call that brought none.
  m_actions.send(AllRequest(Command::kPause, m_type), nullptr);
}

void TransferPageUI::StartAllTasks() {
  if (m_type == PAGE_COMPLETE || !m_actions.send) return;
  // The type is copied so that the callback holds no pointer to the page, which may be gone when
  // the answer arrives.
  const int type = m_type;
  // The answer goes to the window that asked, and to no later one.
  const WindowAnswer window(m_actions.window ? m_actions.window() : nullptr);
  // Runs on the caller's queue thread: it touches no line, it posts.
  m_actions.send(AllRequest(Command::kStart, type), [type, window](const RpcResult& result) {
    if (!result.answered()) return;
    const std::string& answer = result.text;
    auto v = std::make_unique<Json::Value>();
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    // An empty answer, broken JSON or anything but an object is dropped. The object test is needed
    // because adding a member by name to an array or a number is an error in jsoncpp.
    if (answer.empty() || !reader->parse(answer.data(), answer.data() + answer.size(), v.get(), &errs) ||
        !v->isObject())
      return;
    (*v)["page_type"] = type;
    window.Post(WM_UM_TF_EVENT, 5, std::move(v));
  });
}

void TransferPageUI::cancel_all() {
  LogTools::LogPrintf("TransferPageUI::cancel_all开始调用");
  // Completed tasks are cleared here without a request. On the other pages the lines stay until
  // the service reports their tasks cancelled.
  if (m_type == PAGE_COMPLETE) {
    RemoveAllTasks();
  } else if (m_actions.send) {
    m_actions.send(AllRequest(Command::kCancel, m_type), [](const RpcResult& result) {
      LogTools::LogPrintf("TransferPageUI::cancel_all invoke_calcel_all回调函数调用");
      if (!result.answered()) LogTools::LogPrintf("cancel all: no answer (%s)", RpcKindName(result.kind));
    });
  }
  LogTools::LogPrintf("TransferPageUI::cancel_all结束调用");
}

void TransferPageUI::ResetToWaiting() {
  for (auto& t : m_tasks) tfview::ResetToWaiting(*t);
  RecordsRedraw();
}

void TransferPageUI::OnLineButton(uint64_t id, const DuiLib::CDuiString& name, DWORD tick) {
  TransferTask* t = Find(id);
  if (t == nullptr) return;
  if (name == L"btn_pause_resume") {
    // A click that AcceptClick turns down neither changes the record nor sends anything.
    if (!AcceptClick(*t, tick)) return;
    if (t->buttonState == BUTTON_RUNNING)
      PauseOne(*t);
    else if (t->buttonState == BUTTON_PAUSED)
      StartOne(*t);
    RecordsRedraw();
  } else if (name == L"transfer_del") {
    // On the completed page this may free the record, so t must not be used after it.
    RemoveOne(*t);
  } else if (name == L"open_folder") {
    OpenLocalPath(t->path, true);
  }
}

void TransferPageUI::OnLineDoubleClick(uint64_t id) {
  // A finished task leaves the download page, so a line still on it may stand for an incomplete
  // file, and a double click does not open it.
  if (m_type == PAGE_DOWNLOAD) return;
  if (TransferTask* t = Find(id)) OpenLocalPath(t->path, false);
}

DuiLib::CControlUI* TransferPageUI::CreateControl(DuiLib::LPCTSTR pstrClass) {
  std::wstring tag = pstrClass;
  // The tag is lowered first, so "VornHoldProgress" in the skin matches the lower-case name below.
  // Any new name added here must be written in lower case.
  ToLowerW(tag);
  if (tag == L"list_item") return new TransferListItemUI(this);
  if (tag == L"vornholdprogress") return new CVornHoldProgressUI();
  return nullptr;
}

DuiLib::CControlUI* TransferPageUI::CreateRow() {
  return BuildSkinRow<TransferListItemUI>(L"TFItem.xml", L"TransferListItem", this);
}

void TransferPageUI::BindRow(DuiLib::CControlUI* row, int index) {
  auto* line = static_cast<TransferListItemUI*>(row->GetInterface(L"TransferListItem"));
  // An index outside the records leaves the line showing what it had.
  if (line != nullptr && index >= 0 && index < TaskCount()) line->Show(*m_tasks[index], m_type);
}
