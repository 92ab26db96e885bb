#pragma once
// SettingServerAddressDlg: the modal form in which the user types the
// address of the company's file service and chooses the interface language.
// On "OK" a worker fetches the platform settings for the typed address; only
// when that succeeds are the address and the settings stored and the form
// closed with 1. A changed language is stored and asks the controller
// (window id 0) to restart the program.
//
// Addresses: a typed address is stored with "//" in front (HTTPS), or as it
// is when it names its scheme ("https://…", or "http://…" for a server that
// is reached over plain HTTP on purpose).
//
// Threads: the worker gets a copy of the typed text, fetches, writes
// config.ini, and reaches the form only through the posted messages 1039-1042
// (a message that finds no window frees its payload). Only the window thread
// touches controls. The form never waits for the worker.
//
// Modal results: 1 address stored, 2 cancelled or closed.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "FormUI.h"
#include "WorkRunner.h"
#include "kernel/MessagePayload.h"

class SettingServerAddressDlg : public CFormUI {
 public:
  static constexpr UINT WM_UM_ADDR_ERROR = 1039;
  static constexpr UINT WM_UM_ADDR_DONE = 1040;
  static constexpr UINT WM_UM_ADDR_BUSY = 1041;
  static constexpr UINT WM_UM_ADDR_IDLE = 1042;
  static constexpr UINT WM_UM_RESTART_APP = 1078;

  // `errorCode`: the failure that opened the form, 0 none; the form shows
  // `errorText`, or the code's own text when that is empty.
  explicit SettingServerAddressDlg(int errorCode = 0, std::wstring errorText = std::wstring());

  DuiLib::CDuiString GetFormName() const override { return L"SettingServerAddressDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"setting_server_address_dlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;

  bool IsBusy() const { return m_busy->load(); }
  int ChosenLanguage() const { return m_chosenLanguage; }
  int LanguageAtOpen() const { return m_languageAtOpen; }
  const std::wstring& ErrorText() const { return m_errorText; }

  void OnOK();
  void OnLanguageSelect();

  // Makes the form with `errorCode` (and `errorText`, as the constructor
  // takes them) and runs it modally, owned by `owner` (the active window
  // when null): its result, or -1 when it has no window. Start-up (the
  // application module's page) and the controller's server-address command
  // both open it this way.
  static int Run(int errorCode, HWND owner = nullptr, std::wstring errorText = std::wstring());

  // Runs the worker: a thread of the program's group by default (it holds
  // only copies and the form's window handle, so it may outlive the form;
  // the program joins it before it ends). Tests may run it on threads they
  // join.
  using Runner = CWorkRunner::Runner;
  static void SetRunner(Runner runner);

  // "//" + address, or the address as it is when it names its scheme.
  static std::wstring StoredAddressOf(const std::wstring& typed);
  // The language a stored "last_language" value stands for: 1 or 2 as they
  // are, anything else (the system locale id when nothing is stored) 0.
  static int NormalisedLanguage(int stored);

 private:
  LRESULT OnErrorText(LPARAM lParam);
  void OnResourceReady();
  void SetLabels(int language);
  static void initialize_resource_thread(WindowAnswer form, std::wstring typed,
                                         std::shared_ptr<std::atomic<bool>> busy);

  std::wstring m_errorText;
  std::shared_ptr<std::atomic<bool>> m_busy = std::make_shared<std::atomic<bool>>(false);
  int m_chosenLanguage = 0;
  int m_languageAtOpen = 0;

  DuiLib::CEditUI* m_address = nullptr;
  DuiLib::CEditUI* m_domainName = nullptr;
  DuiLib::CLabelUI* m_errorTip = nullptr;
  DuiLib::CComboUI* m_language = nullptr;
  DuiLib::CControlUI* m_languageShown = nullptr;
};
