#pragma once
// One line of a transfer page ("TFItem.xml"): name and icon, sizes, speed or
// state, remaining time, a progress bar, and the pause/resume, delete and
// open-folder buttons. The page makes a line control for each line in view
// and shows a task record in it (Show); as the page scrolls, the same control
// shows other records. A line never holds a pointer to its record: its
// buttons name the task by id and the page looks it up, so a record that
// went away meanwhile is simply not found.
#include <cstdint>
#include <string>

#include "TransferTask.h"
#include "ui/UIlib.h"

class TransferPageUI;
class CVornHoldProgressUI;

class TransferListItemUI : public DuiLib::CListContainerElementUI {
 public:
  explicit TransferListItemUI(TransferPageUI* page) : m_page(page) {}
  DuiLib::LPCTSTR GetClass() const override { return L"TransferListItemUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  // A right-button-down with Ctrl toggles the line's selection as a left one
  // does, while at most one line is selected; otherwise the list's handling.
  void DoEvent(DuiLib::TEventUI& event) override;

  // Finds the line's controls by name; once, right after the line is built.
  void InitControls();
  // Shows the record as a line of a page of `pageType`.
  void Show(const tfview::TransferTask& task, int pageType);

  TransferPageUI* Page() const { return m_page; }
  // The task shown; 0 before the first Show.
  uint64_t ShownId() const { return m_id; }

  // The line's parts (null when the skin lacks one).
  CVornHoldProgressUI* Progress() const { return m_progress; }
  DuiLib::CControlUI* Part(const wchar_t* name) const;

 private:
  TransferPageUI* m_page;
  uint64_t m_id = 0;
  int m_shownButton = -1;  // the button state shown now
  int m_shownKind = -1;    // the page type the line was laid out for
  CVornHoldProgressUI* m_progress = nullptr;
  DuiLib::CControlUI* m_name = nullptr;
  DuiLib::CControlUI* m_size = nullptr;
  DuiLib::CControlUI* m_rest = nullptr;
  DuiLib::CLabelUI* m_state = nullptr;
  DuiLib::CControlUI* m_progressLayout = nullptr;
  DuiLib::CControlUI* m_icon = nullptr;
  DuiLib::CControlUI* m_delete = nullptr;
  DuiLib::CControlUI* m_pauseResume = nullptr;
  DuiLib::CControlUI* m_taskType = nullptr;
  DuiLib::CControlUI* m_taskTypeSep = nullptr;
  DuiLib::CControlUI* m_openFolder = nullptr;
  std::wstring m_iconShown;
  int m_taskKindShown = -2;
};
