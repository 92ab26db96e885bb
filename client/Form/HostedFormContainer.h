#pragma once
// A control of a window's layout that hosts a form of its own over the
// control's area (the explorer hosts its file, message and transfer windows
// so): the form is made when the control is initialised, follows the layout
// and the owner window as they move, takes the focus that comes to the
// control, and the owner's own input handling stays out of the area the form
// covers. Window thread only.
#include "FormUI.h"
#include "ui/UIlib.h"

class CHostedFormContainer : public DuiLib::CContainerUI, public DuiLib::IMessageFilterUI {
 public:
  struct Rules {
    // While the form or its owner is the active window, a move puts the form
    // right above the owner with these SetWindowPos flags; without
    // `raiseOverOwner` the form keeps its place in the order and is never
    // activated by a move.
    bool raiseOverOwner = false;
    UINT raiseFlags = 0;
    // The event besides the keys and the mouse buttons and moves that the
    // form handles itself (0: none).
    int alsoOwnEvent = 0;
  };

  // `interfaceName`: what GetInterface answers with this control.
  CHostedFormContainer(const wchar_t* interfaceName, Rules rules) : m_interfaceName(interfaceName), m_rules(rules) {}
  ~CHostedFormContainer() override;
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 protected:
  // Makes the form over `owner` (this control's area `rc` is in the owner's
  // client coordinates); null when it could not be made (the subclass frees
  // what it made then). Once made, its window frees it.
  virtual CFormUI* CreateHosted(HWND owner, const RECT& rc) = 0;
  // The form while its window lives (null once the window, and with it the
  // form, is gone: an owner's windows go before its layout does).
  CFormUI* Hosted() const { return HostedWindow() != nullptr ? m_hosted : nullptr; }
  // A `Form` made hidden over `owner` at `rc` (its CreateHidden); null when
  // its window could not be made.
  template <class Form>
  static CFormUI* CreateHiddenForm(HWND owner, const RECT& rc) {
    auto* form = new Form();
    if (form->CreateHidden(owner, rc)) return form;
    delete form;  // no window: the form is still ours
    return nullptr;
  }

 private:
  const wchar_t* m_interfaceName;
  Rules m_rules;
  HWND HostedWindow() const { return m_hostedWnd != nullptr && ::IsWindow(m_hostedWnd) ? m_hostedWnd : nullptr; }

  CFormUI* m_hosted = nullptr;
  HWND m_hostedWnd = nullptr;  // the form is reached only while this exists
  bool m_filtering = false;
};
