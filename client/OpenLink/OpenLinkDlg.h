#pragma once
// The open-link dialog: takes an inner link (a company link made by the
// share-link dialog), checks it with the file service and hands the item
// behind it over, so that the company file window goes to its folder and
// selects it. Opened with a link (the explorer window's clipboard watch
// found one: the "mode1" look, the link filled in) or without one (the file
// window's "open a link" command: the "mode2" look, the user pastes it).
//
// The check runs off the window thread (its requests may take long); the
// dialog's modal loop keeps running meanwhile, so the notices the services
// send to the program's windows are answered at once. Every failure leaves
// the dialog open with a message, so the user can correct the link; a
// success hands the item over and ends the dialog with 1; "btnclose" ends
// it with 2.
//
// Threads: the window thread, but for the check.
#include <functional>
#include <string>

#include "CairnInfo.h"
#include "FormUI.h"
#include "OpenLinkCheck.h"

class OpenLinkDlg : public CFormUI, public DuiLib::IMessageFilterUI {
 public:
  // Receives the item of a link that was opened (on the window thread).
  using HandOff = std::function<void(const CairnInfoPtr& item)>;

  struct Seams {
    // (text, owner, caption, type) -> the button; ShowMessageBox when empty.
    std::function<int(const std::wstring&, HWND, const std::wstring&, int)> messageBox;
    // Runs the check's work; a thread of the program's thread group when empty.
    std::function<void(std::function<void()>)> runner;
  };

  // `link`: the link handed over (UTF-8), empty when there is none.
  // `handOff`: where the item goes; to the company file window when empty.
  explicit OpenLinkDlg(std::string link = std::string(), HandOff handOff = nullptr);

  DuiLib::CDuiString GetFormName() const override { return L"OpenLinkDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"OpenLinkDlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  void SetSeams(Seams seams) { m_seams = std::move(seams); }
  // The "btn_open_link" action: starts the check of the link in the edit.
  void OpenLink();
  bool Checking() const { return m_checking; }
  const std::string& Link() const { return m_link; }

 private:
  void OnChecked(const openlink::CheckResult& result);
  void SetChecking(bool checking);
  int Box(const std::wstring& text, int type);

  std::string m_link;
  HandOff m_handOff;
  Seams m_seams;
  bool m_checking = false;
  bool m_filterInstalled = false;
};

// Posts a copy of `item` to the company file window (id 2), which goes to
// the item's folder and selects it.
void HandItemToCompanyFiles(const CairnInfoPtr& item);

// Runs the dialog modally over `owner` with `link` (UTF-8, may be empty);
// the item of an opened link goes to `handOff` (the company file window
// when empty). An open-link dialog already open is brought to the front
// instead, keeping what it shows, and 0 is answered; otherwise the dialog's
// result (1 opened, 2 closed), -1 when no window could be made.
int RunOpenLinkDlg(HWND owner, const std::string& link, OpenLinkDlg::HandOff handOff = nullptr);
