#pragma once
// A row of a list that shows its own selection (a check box, a frame): after
// every change of it, by a single or a multiple selection, ShowSelection runs.
// Window thread only.
#include "ui/UIlib.h"

class CSelectionRowUI : public DuiLib::CListContainerElementUI {
 public:
  bool Select(bool bSelect = true, bool bTriggerEvent = true) override {
    const bool ok = CListContainerElementUI::Select(bSelect, bTriggerEvent);
    ShowSelection();
    return ok;
  }
  bool SelectMulti(bool bSelect = true) override {
    const bool ok = CListContainerElementUI::SelectMulti(bSelect);
    ShowSelection();
    return ok;
  }

 protected:
  virtual void ShowSelection() = 0;
};
