#pragma once
// CPopupWnd: a popup (a drop box, a menu) that draws through a paint manager
// of its own and takes no activation, so its owner keeps the focus; and the
// loop step such a popup runs while it is open.
#include <functional>

#include "ui/UIManager.h"
#include "ui/UIWindow.h"

namespace DuiLib {

class CPopupWnd : public CWindowWnd {
 public:
  // The extended style a popup is made with, beside its others.
  static constexpr DWORD kExNoActivate = 0x08000000;

  // Readies the paint manager at WM_CREATE and refuses activation; every
  // other message goes to PopupMessage, then to the paint manager.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) final;
  CPaintManagerUI& GetPaintManager() { return m_pm; }

 protected:
  // The popup's own answer to a message; true when it answered (in `lRes`).
  virtual bool PopupMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) = 0;

  CPaintManagerUI m_pm;
};

// One turn of the loop a popup runs while it is open: waits a little for the
// thread's next message and takes it, unless `endsBefore` says the message
// ends the popup (a press outside it), which is then left queued, so it
// reaches its own window ahead of the release that follows it. WM_QUIT ends
// the popup and is posted again for the outer loops. kIdle: nothing taken
// (look at the popup's state and come again).
enum class PopupTurn { kIdle, kTaken, kEnd };
PopupTurn TakePopupMessage(MSG& msg, const std::function<bool(const MSG&)>& endsBefore);

}  // namespace DuiLib
