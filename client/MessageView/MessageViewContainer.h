#pragma once
// How the explorer window hosts the message centre: CMessageViewContainer is
// a control of the explorer's layout that creates the message window over
// its own area and keeps it there as the layout and the explorer move;
// CMsgNumOption is the explorer's message tab button with its unread dot.
#include "HostedFormContainer.h"
#include "MessageViewWnd.h"
#include "ui/UIlib.h"

// The message window keeps its place in the order when the explorer moves.
class CMessageViewContainer : public CHostedFormContainer {
 public:
  CMessageViewContainer()
      : CHostedFormContainer(L"MessageViewContainer", Rules{false, 0, DuiLib::UIEVENT_RBUTTONDOWN}) {}
  DuiLib::LPCTSTR GetClass() const override { return L"MesssageViewContainer"; }

  CMessageViewWnd* View() const { return static_cast<CMessageViewWnd*>(Hosted()); }

 protected:
  CFormUI* CreateHosted(HWND owner, const RECT& rc) override { return CreateHiddenForm<CMessageViewWnd>(owner, rc); }
};

// A click on the option or on the dot posts WM_UM_SHOW_MSG_VIEW to the
// explorer; the explorer shows the dot while something is unread.
class CMsgNumOption : public DuiLib::CHorizontalLayoutUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"MsgNumOption"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void Notify(const DuiLib::TNotifyUI& msg);
  void ShowDot(bool show);
  bool IsDotShown() const;

 private:
  DuiLib::CControlUI* m_dot = nullptr;
  DuiLib::CControlUI* m_option = nullptr;
};

// What the explorer's dot shows: a new message or an unread notice.
bool MessageViewHasUnread(const CMessageViewWnd& view);
