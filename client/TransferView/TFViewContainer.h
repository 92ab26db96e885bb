#pragma once
// How the explorer window hosts the transfer window: CTFViewContainer is a
// control of the explorer's layout that creates the transfer window over its
// own area and keeps it there as the layout and the explorer move;
// CTransferNumOption is the badge with the number of unfinished tasks.
#include "TransferView.h"
#include "ui/UIlib.h"

class CTFViewContainer : public DuiLib::CContainerUI, public DuiLib::IMessageFilterUI {
 public:
  CTFViewContainer() = default;
  ~CTFViewContainer() override;
  DuiLib::LPCTSTR GetClass() const override { return L"TFViewContainer"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // Shows or hides the transfer window with the container; showing tells
  // the explorer that nothing is selected.
  void ShowTransferView(bool show);
  TransferView* View() const { return m_view; }
  bool IsShown() const { return m_shown; }

 private:
  TransferView* m_view = nullptr;  // its window frees it
  bool m_shown = false;
  bool m_filtering = false;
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
