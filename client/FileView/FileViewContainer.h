#pragma once
// How the explorer hosts a file window: CFileViewContainer is a control of
// the explorer's layout ("FileViewContainer") that creates a CFileViewWnd
// over its own area, keeps it there as the layout and the explorer move,
// gives it the keyboard focus and keeps the explorer's own input handling
// out of the area the file window covers.
#include <string>

#include "CairnInfo.h"
#include "FileViewWnd.h"
#include "HostedFormContainer.h"
#include "ui/UIlib.h"

// While it or the explorer is active, the file window is kept right above
// the explorer (a move may activate it); it handles the system keys itself.
class CFileViewContainer : public CHostedFormContainer {
 public:
  explicit CFileViewContainer(FileViewWndSeams seams = FileViewWndSeams())
      : CHostedFormContainer(L"FileViewContainer", Rules{true, 0, DuiLib::UIEVENT_SYSKEY}), m_seams(std::move(seams)) {}
  DuiLib::LPCTSTR GetClass() const override { return L"FileViewContainer"; }

  // The file window (null when it could not be made; its window frees it).
  CFileViewWnd* Window() const { return static_cast<CFileViewWnd*>(Hosted()); }
  // Posts the number of items selected in the window's current view to the
  // explorer (WM_UM_SELECTION_COUNT).
  void NotifySelectionCount();

 protected:
  CFormUI* CreateHosted(HWND owner, const RECT& rc) override;

 private:
  FileViewWndSeams m_seams;
};

// Fills `record` from the server's details of the item with its id: the
// answer code; on failure, or an answer that is no JSON, the record stays as
// it was.
int FetchItemInfo(CairnInfo& record, const std::string& token);
