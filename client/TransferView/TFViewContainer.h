#pragma once
// How the explorer window hosts the transfer window: CTFViewContainer is a
// control of the explorer's layout that creates the transfer window over its
// own area and keeps it there as the layout and the explorer move;
// CTransferNumOption is the badge with the number of unfinished tasks.
#include "HostedFormContainer.h"
#include "TransferView.h"
#include "ui/UIlib.h"

// While it or the explorer is active, the transfer window is kept right above
// the explorer without being activated by a move.
class CTFViewContainer : public CHostedFormContainer {
 public:
  CTFViewContainer()
      : CHostedFormContainer(L"TFViewContainer", Rules{true, SWP_NOACTIVATE, DuiLib::UIEVENT_RBUTTONDOWN}) {}
  DuiLib::LPCTSTR GetClass() const override { return L"TFViewContainer"; }

  // Shows or hides the transfer window with the container; showing tells
  // the explorer that nothing is selected.
  void ShowTransferView(bool show);
  TransferView* View() const { return static_cast<TransferView*>(Hosted()); }
  bool IsShown() const { return m_shown; }

 protected:
  CFormUI* CreateHosted(HWND owner, const RECT& rc) override { return CreateHiddenForm<TransferView>(owner, rc); }

 private:
  bool m_shown = false;
};

class CTransferNumOption : public DuiLib::CHorizontalLayoutUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"TransferNumOption"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void DoEvent(DuiLib::TEventUI& event) override;
  // "%d", or "99+" from 100 on; the small picture below 10.
  void SetCount(int n);
  int Count() const { return m_count; }

 private:
  DuiLib::CLabelUI* m_label = nullptr;
  int m_count = 0;
};
