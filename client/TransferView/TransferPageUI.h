#pragma once
// One page of the transfer window ("ListPage" in its skin): the uploads, the
// downloads or the completed tasks. The page keeps its tasks as plain records
// (TransferTask) and shows them through the list's virtual mode: a line
// control ("TFItem.xml") exists only for the lines in view and is bound to
// whichever record scrolls into it. Tens of thousands of tasks cost records,
// not controls.
//
// Everything here runs on the window thread; the requests it sends go to the
// transfer service's own queue and are not waited for.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "TransferRequests.h"
#include "TransferTask.h"
#include "ui/UIlib.h"

class TransferListItemUI;

// What a page does outside itself: the requests to the transfer service, the
// desktop's opener and the warning box. The window hands its own in; tests
// hand theirs.
struct TransferPageActions {
  tfview::RequestSender send;
  // Opens a local file or folder with the desktop (the path as one argument).
  std::function<bool(const std::string& path)> open;
  // Warns the user (text of the string table).
  std::function<void(const std::wstring& text)> warn;
  // The transfer window's handle, for the start-all answer.
  std::function<HWND()> window;
};

// The default actions: the transfer service's caller, the desktop's opener,
// the program's message box.
TransferPageActions DefaultPageActions();

class TransferPageUI : public DuiLib::CListUI, public DuiLib::IListDataSourceUI, public DuiLib::IDialogBuilderCallback {
 public:
  static constexpr int kCompletedLimit = 200;

  TransferPageUI();
  ~TransferPageUI() override;
  DuiLib::LPCTSTR GetClass() const override { return L"TransferPageUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;

  void SetPageType(int type) { m_type = type; }
  int PageType() const { return m_type; }
  void SetActions(TransferPageActions actions) { m_actions = std::move(actions); }

  // The records (index 0 at the top).
  int TaskCount() const { return static_cast<int>(m_tasks.size()); }
  const tfview::TransferTask& TaskAt(int index) const { return *m_tasks[index]; }
  tfview::TransferTask* Find(uint64_t id);

  // New tasks of the page's kind: appended at the bottom on the upload and
  // download pages; on the completed page each goes on top, the bottom
  // (oldest) lines going first while the page holds the limit, and the
  // completed count rises by one each. A task already listed is replaced.
  void AddTasks(std::vector<tfview::TransferTask> tasks);
  // A progress notice; false when no line shows the task.
  bool UpdateProgress(const tfview::ProgressRecord& p);
  // Status changes: done and cancelled tasks leave, paused and failed ones
  // show it. True when a change emptied the page. `loginExpired` is set
  // when a failure says the login has expired. A batch logs tasks it does
  // not find.
  bool CompleteItems(const std::vector<tfview::StatusRecord>& records, bool batch, bool& loginExpired);
  void RemoveAllTasks();
  // The lines waiting for the service's retry of a network failure show the
  // time left; false when no line waits (the window's timer then stops).
  bool TickRetries(uint64_t nowMs);
  // Every line: the transfer service was given up.
  void ShowServiceGivenUp();

  // The completed page's count (can exceed its lines once trimmed).
  int CompletedCount() const { return m_completedCount; }
  void SetCompletedCount(int n) { m_completedCount = n; }

  // The selected tasks (in selection order).
  std::vector<tfview::TransferTask*> SelectedTasks();
  void PauseSelected();
  void StartSelected();
  void DeleteSelected();
  bool HasRunningSelected();
  bool HasPausedSelected();
  bool AllSelectedWaiting();
  void OpenSelectedFolder(bool inFileList);

  void PauseAllTasks();
  void StartAllTasks();
  void cancel_all();
  void ResetToWaiting();

  // A line's button ("btn_pause_resume", "transfer_del", "open_folder")
  // for the task shown in it; `tick` the time of the click.
  void OnLineButton(uint64_t id, const DuiLib::CDuiString& name, DWORD tick);
  // A double click on a line.
  void OnLineDoubleClick(uint64_t id);
  // Opens a local path (select: show it in its folder). A path that is not
  // there gets the warning; a downloaded program or script is never run
  // but shown in its folder.
  bool OpenLocalPath(const std::string& path, bool select);

  // IListDataSourceUI
  int GetRecordCount() const override { return static_cast<int>(m_tasks.size()); }
  DuiLib::CControlUI* CreateRow() override;
  void BindRow(DuiLib::CControlUI* row, int index) override;
  uint64_t GetRecordId(int index) const override { return m_tasks[index]->id; }
  int FindRecord(uint64_t id) const override;
  // IDialogBuilderCallback ("list_item", "VornHoldProgress").
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;

  // Tells the list that records came, went or moved / that what some show
  // changed (the window calls these after a batch).
  void RecordsMoved();
  void RecordsRedraw();

 private:
  void Send(tfview::Command c, uint64_t id);
  void RemoveIds(const std::vector<uint64_t>& ids);
  void RebuildIndex() const;
  void PauseOne(tfview::TransferTask& t);
  void StartOne(tfview::TransferTask& t);
  void RemoveOne(tfview::TransferTask& t);

  int m_type = 0;
  TransferPageActions m_actions;
  std::vector<std::shared_ptr<tfview::TransferTask>> m_tasks;
  std::unordered_map<uint64_t, std::shared_ptr<tfview::TransferTask>> m_byId;
  mutable std::unordered_map<uint64_t, int> m_index;
  mutable bool m_indexDirty = false;
  int m_completedCount = 0;
};
