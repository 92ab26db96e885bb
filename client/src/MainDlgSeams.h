#pragma once
// The windows and checks the controller (CMainDlg) calls but does not build.
// The program's wiring (ProgramWiring.h) makes them and hands them to the
// controller when it is made; tests and test builds hand their own.
#include <functional>
#include <string>

#include "kernel/Message.h"

// What the login sequence calls of windows that are built elsewhere. An
// unset one only logs.
struct CMainDlgSeams {
  // Step 12: the explorer window. `existing` is true when it is already open
  // (it rebuilds its views for the new account) .
  std::function<void(bool existing)> showExplorer;
  // Whether the explorer window is open.
  std::function<bool()> explorerOpen;
  // Explorer commands of the show and account-switch sequences: show its
  // views again and bring it to the front; hide everything and reset it for
  // another account.
  std::function<void()> restoreExplorer;
  // The clipboard now holds this text (watch on, explorer open): the
  // explorer looks for share links in it.
  std::function<void(const std::wstring& text)> clipboardText;
  std::function<void()> resetExplorerForAccountSwitch;
  // The desktop's tray went with the icon: a hidden explorer comes back
  // where the task bar can bring it back.
  std::function<void()> keepExplorerReachable;
  // Forms built elsewhere: the server-address form (its modal result), the
  // about and settings forms (shown modally), the web pages of commands
  // 1116, 1121, 1122 (page type 0, 1, 2; runs on the controller's pool).
  std::function<int(HWND owner)> serverAddressForm;
  std::function<void(HWND owner)> aboutForm;
  std::function<void(HWND owner)> settingsForm;
  std::function<void(int pageType)> openWebPage;
  // The update check (timer 1154): runs the updater and reports through
  // `done`(result code, package path) from any thread.
  std::function<void(std::function<void(int code, const std::string& package)> done)> checkUpdate;
  // The prompt for an available update (1079).
  std::function<void()> updateAvailable;
  // Step 2 of a type-0 web download: the session token for the web token
  // (the web-token cache); empty when it cannot be had.
  std::function<std::string(const std::string& webToken, const std::string& agent)> webTokenFor;
  // Asks the user whether the web request's item may be downloaded (window
  // thread). Unset: a yes/no message box, the shipped program's way; only
  // tests answer here.
  std::function<bool(const std::wstring& name, bool folder)> confirmWebDownload;
};
