#pragma once
// One remembered account in the login form's drop-down: the account name
// and a delete button that shows while the pointer is over the row.
#include "ui/UIlib.h"

class CUserItem : public DuiLib::CListContainerElementUI {
 public:
  static constexpr uint32_t kHotTextColor = 0xFFFFFFFF;
  static constexpr uint32_t kTextColor = 0xFF6F645A;

  DuiLib::LPCTSTR GetClass() const override { return L"UserItemUI"; }
  void DoInit() override;
  void DoEvent(DuiLib::TEventUI& event) override;
  void SetText(const DuiLib::CDuiString& text) override;
  DuiLib::CDuiString GetText() const override;

  DuiLib::CButtonUI* DeleteButton() const { return m_del; }

 private:
  DuiLib::CButtonUI* m_del = nullptr;
  DuiLib::CLabelUI* m_tip = nullptr;
  DuiLib::CLabelUI* m_user = nullptr;
  DuiLib::CDuiString m_pendingText;
};
