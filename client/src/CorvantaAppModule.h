#pragma once
// The application module of the interface program: the language package (the
// skins and "strings.xml" of the chosen language), the platform settings
// fetched from the server, and the hidden controller dialog. Init runs once
// before the message loop, Term once after it, both on the main thread.
//
// Language packages are zip files "locales/<name>.zip": zh-cn (default),
// english (common/"last_language" 2) and zh-tw (1). They are looked for in the
// program home first and then beside the executable.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "MainDlgSeams.h"
#include "TaskBase.h"

class CMainDlg;
namespace win32 {
class SingleInstance;
}

class CCorvantaAppModule {
 public:
  static CCorvantaAppModule& GetInstance();

  // 0 on success; 1 on any failure (reported inside). The controller it
  // makes gets `seams` (the program's wiring, ProgramSeams).
  int Init(win32::SingleInstance* instance = nullptr, CMainDlgSeams seams = {});
  // 1 when the language package and its strings were loaded, else 0.
  int InitLanguage();
  // 1 when the platform settings were fetched; otherwise the result of the
  // server-address form: -1 (no form), 2 (cancelled) or its other result.
  int InitPlatform();
  // The form's modal result, or -1 when there is no form.
  int ShowServerAddressPage(int errorCode, const std::wstring& errorText);
  bool DownloadLoginLogo(const std::wstring& path, const std::string& url);
  void Term();

  // Runs `fn` on the controller's pool; 0 (and nothing runs) while the
  // controller dialog does not exist.
  int AsyncRun(std::function<void()> fn, const wchar_t* taskName = nullptr);
  // Adds the task to the controller's pool; without the dialog it is only
  // released.
  void PostTask(const CTaskPtr& task);

  CMainDlg* MainDlg() const { return m_mainDlgSeen.load(); }
  // The language package file that InitLanguage loaded.
  const std::string& LanguagePackage() const { return m_languagePackage; }

  // The server-address form: called with the error code of the failed
  // platform fetch (0 when no address is stored) and the text to show for
  // it (empty for none); answers the form's result. Without one, there is no
  // form (-1).
  static void SetServerAddressPage(std::function<int(int errorCode, const std::wstring& errorText)> page);
  // How a start-up failure is shown to the user (title, text), besides the
  // log and standard error, where it always goes.
  static void SetStartupMessageBox(std::function<void(const std::wstring&, const std::wstring&)> box);
  // Shows a start-up failure that way (and logs it).
  static void ShowStartupMessage(const std::wstring& title, const std::wstring& text);

 private:
  CCorvantaAppModule() = default;

  std::unique_ptr<CMainDlg> m_mainDlg;  // window thread only
  // What other threads see of it (AsyncRun may be called from any thread).
  std::atomic<CMainDlg*> m_mainDlgSeen{nullptr};
  std::string m_languagePackage;
};

// The language package file for a "last_language" value.
std::string LanguagePackageName(int lastLanguage);
// The locale the desktop's own dialogs (the folder chooser) speak for a
// "last_language" value.
std::string DesktopLocaleName(int lastLanguage);
