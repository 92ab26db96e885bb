#pragma once
// Connects the controller to the parts built beside it: the update check and
// its prompt, the server-address, settings and about forms, the web client's
// pages and the web-token cache. The program's entry makes these seams and
// hands them to the controller it makes; tests make them the same way (and
// may then replace single seams of their own).
//
// The explorer window's seams stay unset: there is no explorer window yet.
#include <functional>
#include <string>

#include "MainDlgSeams.h"
#include "kernel/Message.h"

struct ProgramWiringOptions {
  // Whether another copy of this program runs (the update prompt then only
  // registers the install for the next logon). Unset: another process with
  // this program's executable path.
  std::function<bool()> otherInstanceRunning;
};

CMainDlgSeams ProgramSeams(ProgramWiringOptions options = {});

// Connects the hooks the runtime leaves for this program: the RPC server
// finds windows through the window registry, a "log in again" answer of
// any service becomes the session's relogin request, and the log export
// asks for its target with the desktop's save dialog and the language
// package's texts.
void InstallAppRuntimeHooks();

// The log export's target: the desktop's save dialog (a program of its own),
// starting in the download folder with the proposed name. False when the
// user cancelled. Where no dialog can be shown, the download folder with the
// proposed name.
bool ChooseLogExportTarget(const std::wstring& title, const std::wstring& proposedName, std::wstring& chosen);

// The update prompt of message 1079, owned by `controller`: "update now"
// starts the verified installer and asks the controller to quit (1114);
// "later", a closed box or another running copy register the install for
// the next logon. Window thread.
void RunUpdatePrompt(HWND controller, bool otherInstanceRunning);
