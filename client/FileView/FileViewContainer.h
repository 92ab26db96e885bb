#pragma once
// How the explorer hosts a file window: CFileViewContainer is a control of
// the explorer's layout ("FileViewContainer") that creates a CFileViewWnd
// over its own area, keeps it there as the layout and the explorer move,
// gives it the keyboard focus and keeps the explorer's own input handling
// out of the area the file window covers.
#include <string>

#include "CairnInfo.h"
#include "FileViewWnd.h"
#include "ui/UIlib.h"

class CFileViewContainer : public DuiLib::CContainerUI, public DuiLib::IMessageFilterUI {
 public:
  explicit CFileViewContainer(FileViewWndSeams seams = FileViewWndSeams()) : m_seams(std::move(seams)) {}
  ~CFileViewContainer() override;
  DuiLib::LPCTSTR GetClass() const override { return L"FileViewContainer"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // The file window (null when it could not be made; its window frees it).
  CFileViewWnd* Window() const { return m_wnd; }
  // Posts the number of items selected in the window's current view to the
  // explorer (WM_UM_SELECTION_COUNT).
  void NotifySelectionCount();

 private:
  FileViewWndSeams m_seams;
  CFileViewWnd* m_wnd = nullptr;
  bool m_filtering = false;
};

// Fills `record` from the server's details of the item with its id: the
// answer code; on failure, or an answer that is no JSON, the record stays as
// it was.
int FetchItemInfo(CairnInfo& record, const std::string& token);
